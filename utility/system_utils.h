// Installation and machine facts: product registry values and folders, host, user, errors, MD5.
// Thread-safe: no state is kept; each function returns a new text (empty or a default on failure).
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::GeneralUtilityLib {

// The product's key below HKEY_LOCAL_MACHINE and its values.
inline constexpr char kProductRegistryKey[] = "SOFTWARE\\QUARLO\\Veldra";

// Install folder ids of GetInstallFolder.
enum InstallFolder : uint32_t {
  kFolderDefinitions = 0,         // Home + "XADefs\"
  kFolderHome = 1,                // the "Home" value, "/" turned into "\", ending in "\"
  kFolderDefRpdefGenerators = 2,  // definitions + "RPDef Generators\"
  kFolderRpdefGenerators = 3,     // Home + "RPDef Generators\"
  kFolderDefRasterFormats = 4,    // definitions + "Raster Formats\"
  kFolderRasterFormats = 5,       // Home + "Raster Formats\"
  kFolderDefRasterProcesses = 6,  // definitions + "Raster Processes\"
  kFolderRasterProcesses = 7,     // Home + "Raster Processes\"
  kFolderCommonData = 8,          // common application data + "QUARLO\"
  kFolderCommonProductData = 9,   // folder 8 + "Veldra\"
  kFolderFormatRuntimeData = 10,  // Home + "Format Runtime Data\"
  kFolderUserProductDocs = 11,    // documents + "QUARLO\Veldra\"
  kFolderLogs = 12,               // folder 9 + "Logs\"
  kFolderGeoTransformers = 13,    // definitions + "GeoTransformers\"
  kFolderSymbology = 14,          // Home + "Symbology\"
  kFolderHomeOrDefault = 15,      // the "Home" value as written + "\", else folder 1
  kFolderHelp = 16,               // Home + "Help\"
  kFolderBitmaps = 17,            // Home + "Bitmaps\"
  kFolderConfig = 18,             // folder 9 + "Config\"
  kFolderPeData = 19,             // Home + "pedata\"
  kFolderBin = 20,                // Home + "Bin\"
};

// A value of an HKEY_LOCAL_MACHINE key read as text (of any registry type, up to its first NUL);
// empty when the key or value is missing or the value does not fit 512 bytes with its terminator.
[[nodiscard]] std::string GetRegistryString(const std::string& keyPath,
                                            const std::string& valueName);
// "Version" / "ClientVersion" of the product key; "0.0.0.0" when empty.
[[nodiscard]] std::string GetProductVersion();
[[nodiscard]] std::string GetClientVersion();

[[nodiscard]] std::string GetHomeFolder();                  // install folder 1
[[nodiscard]] std::string GetHomeFolderOrDefault();         // install folder 15
[[nodiscard]] std::string GetDefinitionsFolder();           // install folder 0
[[nodiscard]] std::string GetCommonDataFolder();            // install folder 8
[[nodiscard]] std::string GetCommonProductDataFolder();     // install folder 9
[[nodiscard]] std::string GetUserDocumentsFolder();         // documents + "QUARLO\"
[[nodiscard]] std::string GetUserProductDocumentsFolder();  // install folder 11
// The common program files folder, ending in "\"; empty when the system does not report it.
[[nodiscard]] std::string GetCommonFilesFolder();
// The folder of an id of the table above; every folder that is not empty ends with "\". An
// unknown id gives an empty text; without "Home" the folders built on it are relative names.
[[nodiscard]] std::string GetInstallFolder(uint32_t id);

// "CommonHome" of the product key on another machine, with "\" turned into "/" and a trailing "/".
// errorCode receives the code of the last step; on failure the result is empty and errorText
// says why ("The machine '<m>' is not reachable." for a machine that cannot be reached).
[[nodiscard]] std::string GetRemoteCommonHome(const std::string& machine, int32_t& errorCode,
                                              std::string& errorText);

// A new UUID: 36 lower-case hexadecimal characters with hyphens, no braces.
[[nodiscard]] std::string CreateUUID();

// The system's text for an error code, trimmed; empty when there is none.
[[nodiscard]] std::string GetErrorMessage(uint32_t code);
// GetErrorMessage of the calling thread's last error; empty when that is 0.
[[nodiscard]] std::string GetLastErrorMessage();

[[nodiscard]] std::string GetHostName();
[[nodiscard]] std::string GetFullComputerName();
// The first address of this host's name, as numeric text; empty on failure.
[[nodiscard]] std::string GetIPAddress();
[[nodiscard]] std::string GetCurrentUserName();

// The MD5 digest of the text's bytes and its terminating NUL (so "abc" hashes 61 62 63 00).
// Hands out a buffer from malloc and its size (16); release it with FreeMD5. A null text, or a
// failure, hands out nothing and leaves both outputs as they were.
void ComputeMD5(const char* text, uint8_t** digest, uint32_t* length);
// Frees a digest of ComputeMD5 and sets the pointer to null; nothing for null.
void FreeMD5(uint8_t** digest);

// The running program's file name, without its folder.
[[nodiscard]] std::string GetExecutableName();

}  // namespace QUARLO::Veldra::GeneralUtilityLib
