// Small system helpers: files, folders, file URLs, twips, message boxes, registry, strings.
// Thread-safe; the message-box handler and screen measures are set once at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/shared_state.h"
#include "platform/registry/registry.h"

namespace QUARLO::Veldra::Formulo {

// Message box styles and answers in the system's numbering.
inline constexpr int32_t kMbOk = 0x0;
inline constexpr int32_t kMbIconInformation = 0x40;
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdYes = 6;
inline constexpr int32_t kIdNo = 7;

// The title of the engine's message boxes when a caller gives none.
inline constexpr const char* kApplicationTitle = "Formulo";

// Shows a message box of the thread's window system and returns the button pressed (an answer
// queued in its input queue first; headless with nothing queued, the default button).
int32_t ShowMessageBox(const std::string& prompt, int32_t style, const std::string& title);

// The screen's twips per pixel in each direction: the window system's (15 at 96 dots per inch)
// unless set otherwise.
void SetScreenTwipsPerPixel(double horizontal, double vertical);
[[nodiscard]] double ScreenTwipsPerPixel(bool vertical);

namespace modAPIIMP {

// The file name with its extension of a path; every "/" of the caller's path becomes "\" first.
// Empty for a path that names no file (empty, or ending in a separator).
[[nodiscard]] std::string GetFileTitleOf(std::string* path);
// The temporary folder (with its trailing separator), followed by name and extension when the
// name is not empty (a blank extension becomes ".tmp"). A name that is not a plain file name
// (holding "\", "/" or being "." or "..") gives the empty text.
[[nodiscard]] std::string GetTempFilePath(std::string_view name, std::string_view extension);
// The path of a special folder (shell folder id); true when it is not empty.
[[nodiscard]] bool GetSpecialFolderPath(int32_t folderId, std::string* path);
// Creates the folder and every missing folder above it; true when the folder exists at the end.
[[nodiscard]] bool CreateDirectoryPath(const std::string& path);
// True for an existing folder; otherwise false and, when asked, an information message box
// "Invalid directory!", CR LF and the path.
[[nodiscard]] bool IsValidDirectory(const std::string& path, bool showMessage);
// value divided (truncating) by the screen's twips per pixel rounded to a whole number.
[[nodiscard]] int32_t TwipsToPixels(int32_t value, bool vertical);
// value times the screen's twips per pixel, rounded half to even (saturated to 32 bits).
[[nodiscard]] int32_t PixelsToTwips(int32_t value, bool vertical);

}  // namespace modAPIIMP

// True for an existing regular file (a link is followed); false for an empty path or a folder.
[[nodiscard]] bool IsExistingFile(const std::string& path);

// Pixels as twips and twips as pixels in one direction (modAPIIMP::PixelsToTwips and
// TwipsToPixels); twips are cut to whole twips first.
[[nodiscard]] int32_t TwipsX(int32_t pixels);
[[nodiscard]] int32_t TwipsY(int32_t pixels);
[[nodiscard]] int32_t PixelsX(double twips);
[[nodiscard]] int32_t PixelsY(double twips);

namespace xMain {

// "file:///C:/My%20Data/a.xml" -> "\"C:\My Data\a.xml\"": the scheme prefix is skipped, "/"
// becomes "\" and "%20" a blank, and the result is wrapped in double quotes; empty on failure.
[[nodiscard]] std::string FileUrlToPath(std::string_view url);
// A message box only when the form allows pop-ups; an empty title becomes the application title.
void ShowMessage(const std::string& prompt, int32_t buttons, const clssGlobals_& state,
                 const std::string& title);

}  // namespace xMain

namespace modRegs {

// A REG_SZ value's text up to its first NUL, a REG_DWORD value's decimal text; the default for
// any other type, a missing key or value, or any failure.
[[nodiscard]] std::string QueryRegValue(Platform::Registry::RootKey root, const std::string& key,
                                        const std::string& valueName,
                                        const std::string& defaultValue = "");

}  // namespace modRegs

namespace modCom {

// String resource 101 to 114 in the user's language (German or English tables), every
// backslash-n escape turned into CR LF; empty for an unknown identifier.
[[nodiscard]] std::string LoadResText(int32_t id);

}  // namespace modCom
}  // namespace QUARLO::Veldra::Formulo
