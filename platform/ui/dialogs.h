// Message box, input box and the common dialogs (open, save, colour, font, folder). On a desktop
// the common dialogs are GTK's choosers and the boxes are forms of this layer; without one, and
// first whenever the host or a test queued an answer, they take their answers from the window
// system's input queue. Not thread-safe: used on the thread of the window system.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

class WindowSystem;

enum class DialogKind : uint8_t {
  kMessageBox,
  kInputBox,
  kOpenFile,
  kSaveFile,
  kColour,
  kFont,
  kFolder,
  kHelp
};
[[nodiscard]] const char* DialogKindName(DialogKind kind);

// A font chosen in the font dialog.
struct FontChoice {
  std::string face;
  int32_t pointSizeTenths = 80;  // 105 = 10.5 points
  int32_t weight = 400;          // 700 = bold
  bool italic = false;
  friend bool operator==(const FontChoice&, const FontChoice&) = default;
};

// An answer for a dialog, queued before the dialog is shown.
struct DialogAnswer {
  DialogKind kind = DialogKind::kMessageBox;
  bool confirmed = true;   // false: the user cancelled
  int32_t button = kIdOk;  // message box: kIdOk .. kIdNo
  std::string text;        // input box text, folder, save path
  // open: the chosen files. Paths of files and folders are handed on in their Windows form
  // (ToWindowsPath), as the desktop's chooser gives them, whatever form the answer has.
  std::vector<std::string> files;
  Colour colour = 0;
  FontChoice font;

  static DialogAnswer MessageBoxButton(int32_t button);
  static DialogAnswer InputText(std::string text);
  static DialogAnswer OpenFiles(std::vector<std::string> files);
  static DialogAnswer SaveFile(std::string path);
  static DialogAnswer ColourChoice(Colour colour);
  static DialogAnswer Font(FontChoice font);
  static DialogAnswer Folder(std::string path);
  static DialogAnswer Cancel(DialogKind kind);
};

// What a dialog was asked and where its answer came from (tests read the log).
struct DialogRecord {
  enum class Source : uint8_t { kQueue, kDisplay, kForm, kUnanswered };
  DialogKind kind = DialogKind::kMessageBox;
  std::string title;
  std::string prompt;         // message and input boxes
  std::string filter;         // file dialogs, as given (NUL-separated pairs)
  std::string initialFolder;  // file and folder dialogs
  uint32_t flags = 0;         // file, colour and font dialogs; message box style
  Source source = Source::kUnanswered;
  bool confirmed = false;
};

// ----- Message box and input box -----
// Shows a message box (style: buttons + icon + default button) and answers the button pressed
// (kIdOk ..). A queued answer is taken first; otherwise the box is a modal form of this layer,
// driven by queued input or the desktop. Headless with nothing queued, the default button answers
// and the log marks the box unanswered.
int32_t MessageBox(WindowSystem& system, Hwnd owner, const std::string& prompt,
                   const std::string& title, int32_t style);
// MessageBox on the calling thread's window system, with no owner, as an entry point found by
// name (kMessageBoxEntry in kWindowSystemLibrary): code that shows a box only inside forms of the
// form engine, which brings this library into the process, looks it up when it shows one and
// links no window system of its own.
extern "C" __attribute__((visibility("default"))) int32_t VeldraUiMessageBox(const char* prompt,
                                                                             const char* title,
                                                                             int32_t style);
inline constexpr char kWindowSystemLibrary[] = "libveldra_platform_ui.so";
inline constexpr char kMessageBoxEntry[] = "VeldraUiMessageBox";
using MessageBoxEntry = int32_t (*)(const char* prompt, const char* title, int32_t style);
// Shows an input box; true with the text on OK, false on Cancel (headless with nothing queued:
// false, unanswered).
bool InputBox(WindowSystem& system, const std::string& prompt, const std::string& title,
              const std::string& defaultText, std::string* answer);

// ----- Common dialogs -----
inline constexpr uint32_t kOfnOverwritePrompt = 0x00000002;
inline constexpr uint32_t kOfnHideReadOnly = 0x00000004;
inline constexpr uint32_t kOfnAllowMultiSelect = 0x00000200;
inline constexpr uint32_t kOfnPathMustExist = 0x00000800;
inline constexpr uint32_t kOfnFileMustExist = 0x00001000;
inline constexpr uint32_t kOfnExplorer = 0x00080000;

struct FileDialogRequest {
  Hwnd owner = 0;
  bool save = false;
  // Description and pattern pairs, each followed by NUL, the whole ended by a second NUL:
  // "Text files (*.txt)\0*.txt\0\0"; a pattern may list several with ";".
  std::string filter;
  int32_t filterIndex = 1;
  std::string initialFolder;  // Windows form
  std::string title;
  uint32_t flags = 0;
  std::string fileName;   // the name proposed
  int32_t maxFile = 261;  // size of the caller's buffer in characters
};
// The description/pattern pairs of a filter string.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> ParseFilter(
    const std::string& filter);
// The result as the common dialog leaves it in the caller's buffer: one file "path NUL NUL";
// several files (multiple selection) "folder NUL name NUL name NUL NUL", all in Windows form.
[[nodiscard]] std::string FileDialogResult(const std::vector<std::string>& files);
// Shows the open or save dialog; true with the result in *result. False when cancelled, or when
// the result does not fit maxFile characters (as the common dialog fails then).
bool GetFileName(WindowSystem& system, const FileDialogRequest& request, std::string* result);

inline constexpr uint32_t kCcRgbInit = 0x00000001;
inline constexpr uint32_t kCcFullOpen = 0x00000002;
inline constexpr uint32_t kCcAnyColor = 0x00000100;
// Shows the colour dialog on `initial`; true with the colour chosen (0x00BBGGRR).
bool ChooseColour(WindowSystem& system, Hwnd owner, Colour initial, uint32_t flags, Colour* chosen);
// Shows the font dialog; true with the font chosen.
bool ChooseFont(WindowSystem& system, Hwnd owner, uint32_t flags, FontChoice* chosen);
// Shows the folder browser; true with the folder chosen (Windows form, no trailing "\" except a
// drive's root).
bool BrowseForFolder(WindowSystem& system, Hwnd owner, const std::string& title,
                     const std::string& startFolder, std::string* folder);

// ----- Help -----
// Opens a help file with the desktop's opener (live display only; the viewer runs on its own and
// is not waited for). The request is logged with the system's command line as its prompt and the
// file as its folder; headless it is only logged (unanswered). True when a viewer was started.
bool OpenHelp(WindowSystem& system, const std::string& commandLine, const std::string& file);

// The Windows form of an operating-system path: a path under the drive root becomes "C:\..."
// (ToOsPath of platform/base turns it back).
[[nodiscard]] std::string ToWindowsPath(const std::string& osPath);

}  // namespace QUARLO::Veldra::Platform::Ui
