// Where the Windows special folders (documents, application data, ...) are on this system.
// Thread-safe: reads the environment on each call and keeps no state.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Platform {

// Shell folder ids of the folders the system asks for.
inline constexpr int32_t kFolderDesktop = 0x0000;
inline constexpr int32_t kFolderPersonal = 0x0005;  // the user's documents
inline constexpr int32_t kFolderAppData = 0x001a;
inline constexpr int32_t kFolderLocalAppData = 0x001c;
inline constexpr int32_t kFolderCommonAppData = 0x0023;
inline constexpr int32_t kFolderProgramFiles = 0x0026;
inline constexpr int32_t kFolderProgramFilesCommon = 0x002b;
inline constexpr int32_t kFolderCommonDocuments = 0x002e;

// The folder for a shell folder id, without a trailing separator; empty for an id this system
// does not know or when $HOME is needed and not set. $VELDRA_FOLDER_<id in decimal> overrides
// any folder (for example VELDRA_FOLDER_35 for the common application data). Defaults:
// desktop $XDG_DESKTOP_DIR or ~/Desktop; documents and common documents $XDG_DOCUMENTS_DIR or
// ~/Documents; application data $XDG_CONFIG_HOME or ~/.config; local and common application
// data $XDG_DATA_HOME or ~/.local/share; program files and common program files /usr/local/lib.
[[nodiscard]] std::string SpecialFolder(int32_t folderId);

}  // namespace QUARLO::Veldra::Platform
