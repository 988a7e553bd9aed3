// Special folders mapped to XDG folders and settings.
#include "platform/base/special_folders.h"

#include <cstdlib>

namespace QUARLO::Veldra::Platform {

namespace {

// Unset and set to nothing both come back as the empty string, so callers treat a blank variable
// as not set.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A non-empty XDG value wins as it stands. Without it and without $HOME the result is empty, not a
// path at the root such as "/Documents".
std::string FromHome(const char* xdgVariable, const char* underHome) {
  std::string value = Env(xdgVariable);
  if (!value.empty()) return value;
  const std::string home = Env("HOME");
  if (home.empty()) return std::string();
  return home + underHome;
}

// Stops at one character, so "/" stays "/", while "/data//" becomes "/data".
std::string StripTrailingSeparator(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

std::string SpecialFolder(int32_t folderId) {
  // Looked up before the switch, so an override also works for an id the switch does not list.
  const std::string override = Env(("VELDRA_FOLDER_" + std::to_string(folderId)).c_str());
  if (!override.empty()) return StripTrailingSeparator(override);
  switch (folderId) {
    case kFolderDesktop:
      return StripTrailingSeparator(FromHome("XDG_DESKTOP_DIR", "/Desktop"));
    case kFolderPersonal:
    case kFolderCommonDocuments:
      return StripTrailingSeparator(FromHome("XDG_DOCUMENTS_DIR", "/Documents"));
    case kFolderAppData:
      return StripTrailingSeparator(FromHome("XDG_CONFIG_HOME", "/.config"));
    case kFolderLocalAppData:
    case kFolderCommonAppData:
      return StripTrailingSeparator(FromHome("XDG_DATA_HOME", "/.local/share"));
    case kFolderProgramFiles:
    case kFolderProgramFilesCommon:
      // Fixed, so these two ids give a result even when $HOME is unset.
      return "/usr/local/lib";
    default:
      return std::string();
  }
}

}  // namespace QUARLO::Veldra::Platform
