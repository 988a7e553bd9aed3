/*
 * Answers questions about the installation and the machine from the product's registry key, the
 * platform layer and composed paths. Folder lookups meet in GetInstallFolder, which calls itself
 * until it reaches the "Home" value or a system folder, then appends one name per level on the way
 * back. Registry text comes through GetRegistryString, which turns a missing key, an oversized
 * value and an exception alike into an empty text, so callers put their own default on top.
 * Nothing is cached between calls, so a changed registry value shows at the next call. The MD5
 * digest is handed out as a raw buffer that the caller must give back to FreeMD5.
 */
#include "utility/system_utils.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/base/special_folders.h"
#include "platform/base/win_error.h"
#include "platform/crypto/crypto.h"
#include "platform/net/host.h"
#include "platform/registry/registry.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace Reg = Platform::Registry;

namespace {

// Limit for a local value, terminator included for string types: 511 bytes of string data are
// accepted, 512 are refused.
constexpr size_t kRegistryBufferBytes = 512;
// Limit for the remote "CommonHome" value. Going over it is reported as an error code, not just as
// an empty text.
constexpr size_t kRemoteBufferBytes = 260;

// An empty folder stays empty; adding the separator would turn "no folder" into a lone "\", which
// names the root of the current drive.
std::string WithTrailing(std::string folder, char separator) {
  if (!folder.empty() && folder.back() != separator) folder += separator;
  return folder;
}

// A folder in the system's form: every "/" turned into "\", ending with "\" (empty stays empty).
std::string Normalise(std::string folder) {
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  return WithTrailing(std::move(folder), '\\');
}

// The base is not checked for a separator, so it must already end with one: "C:\App\" and "Bin"
// give "C:\App\Bin\". The result ends with "\" too and can serve as the base of the next level.
std::string Compose(const std::string& base, const char* name) {
  return StringUtility::printToString("%s%s%s", base.c_str(), name, "\\");
}

// The bytes a caller with a buffer of bufferBytes would get: nothing when the value and the
// terminator of a string type do not fit.
bool FitsBuffer(const Reg::Value& value, size_t bufferBytes) {
  // The string types need one more byte for the terminator; a value of another type may fill the
  // buffer exactly.
  const bool isString = value.type == Reg::ValueType::kString ||
                        value.type == Reg::ValueType::kExpandString ||
                        value.type == Reg::ValueType::kMultiString;
  return value.data.size() + (isString ? 1 : 0) <= bufferBytes;
}

std::string SpecialFolderPath(int32_t id) { return Normalise(GetSpecialFolderPath(id)); }

}  // namespace

std::string GetRegistryString(const std::string& keyPath, const std::string& valueName) {
  try {
    Reg::RegistryKey key;
    if (Reg::RegistryKey::Open(Reg::RootKey::kLocalMachine, keyPath, Reg::Access::kRead, &key) !=
        Reg::kSuccess) {
      return std::string();
    }
    Reg::Value value;
    if (key.QueryValue(valueName, &value) != Reg::kSuccess) return std::string();
    // A value that is too long is dropped whole, so a caller does not go on with a path that was
    // cut in the middle.
    if (!FitsBuffer(value, kRegistryBufferBytes)) return std::string();
    return value.AsText();
  } catch (...) {
    return std::string();
  }
}

std::string GetProductVersion() {
  // Since each failure arrives as an empty text, a missing key, a missing value and an oversized
  // one all end in the same default.
  return StringUtility::defaultIfEmpty(GetRegistryString(kProductRegistryKey, "Version"),
                                       "0.0.0.0");
}

std::string GetClientVersion() {
  return StringUtility::defaultIfEmpty(GetRegistryString(kProductRegistryKey, "ClientVersion"),
                                       "0.0.0.0");
}

std::string GetHomeFolder() { return GetInstallFolder(kFolderHome); }
std::string GetHomeFolderOrDefault() { return GetInstallFolder(kFolderHomeOrDefault); }
std::string GetDefinitionsFolder() { return GetInstallFolder(kFolderDefinitions); }
std::string GetCommonDataFolder() { return GetInstallFolder(kFolderCommonData); }
std::string GetCommonProductDataFolder() { return GetInstallFolder(kFolderCommonProductData); }
std::string GetUserProductDocumentsFolder() { return GetInstallFolder(kFolderUserProductDocs); }

std::string GetUserDocumentsFolder() {
  return Compose(SpecialFolderPath(Platform::kFolderPersonal), "QUARLO");
}

std::string GetCommonFilesFolder() {
  try {
    // No name is appended here, so an empty system folder stays empty, whereas a composed folder
    // would still carry its own name.
    return SpecialFolderPath(Platform::kFolderProgramFilesCommon);
  } catch (...) {
    return std::string();
  }
}

// Resolves an id by way of its parent. With "Home" set to "C:/App", kFolderDefRasterFormats asks
// for kFolderDefinitions, which asks for kFolderHome: "C:\App\" grows to "C:\App\XADefs\" and then
// to "C:\App\XADefs\Raster Formats\". A new case must lead to "Home" or a system folder in the
// end, otherwise the recursion does not stop.
std::string GetInstallFolder(uint32_t id) {
  try {
    switch (id) {
      case kFolderHome:
        return Normalise(GetRegistryString(kProductRegistryKey, "Home"));
      case kFolderHomeOrDefault: {
        // Slashes inside the value are kept here: "C:/App" becomes "C:/App\", while kFolderHome
        // gives "C:\App\".
        std::string home = WithTrailing(GetRegistryString(kProductRegistryKey, "Home"), '\\');
        return home.empty() ? GetInstallFolder(kFolderHome) : home;
      }
      case kFolderDefinitions:
        return Compose(GetInstallFolder(kFolderHome), "XADefs");
      case kFolderDefRpdefGenerators:
        return Compose(GetInstallFolder(kFolderDefinitions), "RPDef Generators");
      case kFolderRpdefGenerators:
        return Compose(GetInstallFolder(kFolderHome), "RPDef Generators");
      case kFolderDefRasterFormats:
        return Compose(GetInstallFolder(kFolderDefinitions), "Raster Formats");
      case kFolderRasterFormats:
        return Compose(GetInstallFolder(kFolderHome), "Raster Formats");
      case kFolderDefRasterProcesses:
        return Compose(GetInstallFolder(kFolderDefinitions), "Raster Processes");
      case kFolderRasterProcesses:
        return Compose(GetInstallFolder(kFolderHome), "Raster Processes");
      case kFolderCommonData:
        return Compose(SpecialFolderPath(Platform::kFolderCommonAppData), "QUARLO");
      case kFolderCommonProductData:
        return Compose(GetInstallFolder(kFolderCommonData), "Veldra");
      case kFolderFormatRuntimeData:
        return Compose(GetInstallFolder(kFolderHome), "Format Runtime Data");
      case kFolderUserProductDocs:
        // GetUserDocumentsFolder already ends in "QUARLO\", so a single level is added.
        return Compose(GetUserDocumentsFolder(), "Veldra");
      case kFolderLogs:
        return Compose(GetInstallFolder(kFolderCommonProductData), "Logs");
      case kFolderGeoTransformers:
        return Compose(GetInstallFolder(kFolderDefinitions), "GeoTransformers");
      case kFolderSymbology:
        return Compose(GetInstallFolder(kFolderHome), "Symbology");
      case kFolderHelp:
        return Compose(GetInstallFolder(kFolderHome), "Help");
      case kFolderBitmaps:
        return Compose(GetInstallFolder(kFolderHome), "Bitmaps");
      case kFolderConfig:
        return Compose(GetInstallFolder(kFolderCommonProductData), "Config");
      case kFolderPeData:
        return Compose(GetInstallFolder(kFolderHome), "pedata");
      case kFolderBin:
        return Compose(GetInstallFolder(kFolderHome), "Bin");
      default:
        return std::string();
    }
  } catch (...) {
    // Nested calls pass through this handler as well: if the lookup of the common data folder
    // throws, the inner call returns an empty base and the outer one still appends its name to it.
    return std::string();
  }
}

// Connects, opens the product key and reads the value, in that order, as each step needs the
// handle of the one before. errorCode is overwritten after each step, so it tells the result of
// the step that stopped the call.
std::string GetRemoteCommonHome(const std::string& machine, int32_t& errorCode,
                                std::string& errorText) {
  // Cleared first so that a successful call does not leave the text of an earlier failure behind.
  errorText.clear();
  try {
    Reg::RegistryKey root;
    uint32_t code = Reg::RegistryKey::Connect(machine, Reg::RootKey::kLocalMachine, &root);
    errorCode = static_cast<int32_t>(code);
    if (code != Reg::kSuccess) {
      errorText =
          code == Platform::kErrorBadNetPath
              ? StringUtility::printToString("The machine '%s' is not reachable.", machine.c_str())
              : GetErrorMessage(code);
      return std::string();
    }
    Reg::RegistryKey key;
    code = root.OpenSubKey(kProductRegistryKey, Reg::Access::kRead, &key);
    errorCode = static_cast<int32_t>(code);
    if (code != Reg::kSuccess) {
      errorText = code == Platform::kErrorAccessDenied
                      ? "Access to machine '" + machine +
                            "' is denied. Please check if you have administrative rights on the "
                            "machine"
                      : GetErrorMessage(code);
      return std::string();
    }
    Reg::Value value;
    code = key.QueryValue("CommonHome", &value);
    // Turned into an error code so that an oversized value takes the same exit as a failed read.
    if (code == Reg::kSuccess && !FitsBuffer(value, kRemoteBufferBytes)) {
      code = Platform::kErrorMoreData;
    }
    errorCode = static_cast<int32_t>(code);
    if (code != Reg::kSuccess) {
      errorText = GetErrorMessage(code);
      return std::string();
    }
    std::string home = chopSpaces(value.AsText());
    for (char& c : home) {
      if (c == '\\') c = '/';
    }
    // The empty test comes first because back() must not be called on an empty string. An empty
    // value yields "/", so a successful result is not empty.
    if (home.empty() || home.back() != '/') home += '/';
    return home;
  } catch (...) {
    return std::string();
  }
}

std::string CreateUUID() {
  try {
    return Platform::Crypto::NewUuid();
  } catch (...) {
    return std::string();
  }
}

std::string GetErrorMessage(uint32_t code) {
  try {
    return chopSpaces(Platform::WinErrorMessage(code));
  } catch (...) {
    return std::string();
  }
}

std::string GetLastErrorMessage() {
  // Fetched before any other work, since later system calls on this thread may replace it. Code 0
  // is sorted out because Windows has a message for success too.
  const uint32_t code = Platform::GetLastError();
  return code == 0 ? std::string() : GetErrorMessage(code);
}

std::string GetHostName() {
  try {
    return Platform::Net::HostName();
  } catch (...) {
    return std::string();
  }
}

std::string GetFullComputerName() {
  try {
    return Platform::Net::FullyQualifiedHostName();
  } catch (...) {
    return std::string();
  }
}

std::string GetIPAddress() {
  try {
    const auto addresses = Platform::Net::HostAddresses(Platform::Net::HostName());
    return addresses.empty() ? std::string() : addresses.front();
  } catch (...) {
    return std::string();
  }
}

std::string GetCurrentUserName() {
  try {
    return Platform::Net::CurrentUserName();
  } catch (...) {
    return std::string();
  }
}

void ComputeMD5(const char* text, uint8_t** digest, uint32_t* length) {
  if (text == nullptr || digest == nullptr || length == nullptr) return;
  // The extra byte is the terminating NUL. Leaving it out would change each digest, and digests
  // kept from earlier would no longer match.
  const auto hash = Platform::Crypto::Md5(text, std::strlen(text) + 1);
  if (!hash) return;
  // Allocated with the C library because FreeMD5 releases it with free. The outputs are set only
  // once the copy is complete, which leaves them untouched on failure.
  auto* buffer = static_cast<uint8_t*>(std::calloc(hash->size(), 1));
  if (buffer == nullptr) return;
  std::memcpy(buffer, hash->data(), hash->size());
  *digest = buffer;
  *length = static_cast<uint32_t>(hash->size());
}

void FreeMD5(uint8_t** digest) {
  if (digest == nullptr || *digest == nullptr) return;
  std::free(*digest);
  *digest = nullptr;
}

std::string GetExecutableName() {
  try {
    const std::string path = Platform::Net::ExecutablePath();
    // Both separators count: "C:\App/run.exe" gives "run.exe". A path without one is returned
    // whole.
    const size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? path : path.substr(last + 1);
  } catch (...) {
    return std::string();
  }
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
