/*
 * Runs the modal dialogs of the forms runtime and logs one DialogRecord per request, telling where
 * the answer came from. An answer waiting in the input queue for that kind of dialog is used
 * first; help has no such step. Failing that, message and input boxes are built as ordinary forms
 * from the runtime's own controls, while the file, colour, font and folder dialogs go to the live
 * display. With neither at hand the request is logged as unanswered and returns at once, so a
 * program without a desktop does not hang on a modal box. Output parameters are written only on
 * confirmation.
 */
#include "platform/ui/dialogs.h"

#include <algorithm>

#include "platform/base/os_path.h"
#include "platform/process/process.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/render.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// One button to be built: its caption, a string literal that needs no owner, and the id returned
// when it is clicked.
struct BoxButton {
  const char* caption;
  int32_t id;
};

// The low four bits of the style select the button set, and an unknown set falls back to OK alone.
// The list is never empty, which CancelAnswer and the default button calculation in MessageBox
// rely on.
std::vector<BoxButton> ButtonsOf(int32_t style) {
  switch (style & 0x0F) {
    case kMbOkCancel:
      return {{"OK", kIdOk}, {"Cancel", kIdCancel}};
    case kMbAbortRetryIgnore:
      return {{"&Abort", kIdAbort}, {"&Retry", kIdRetry}, {"&Ignore", kIdIgnore}};
    case kMbYesNoCancel:
      return {{"&Yes", kIdYes}, {"&No", kIdNo}, {"Cancel", kIdCancel}};
    case kMbYesNo:
      return {{"&Yes", kIdYes}, {"&No", kIdNo}};
    case kMbRetryCancel:
      return {{"&Retry", kIdRetry}, {"Cancel", kIdCancel}};
    default:
      return {{"OK", kIdOk}};
  }
}

// The answer Esc and the close box give: Cancel when the box has it, OK for a box with OK alone,
// none (0) otherwise.
int32_t CancelAnswer(const std::vector<BoxButton>& buttons) {
  for (const BoxButton& b : buttons) {
    if (b.id == kIdCancel) return kIdCancel;
  }
  // Yes/No has two buttons and no Cancel, so it gives 0; a box with OK alone gives kIdOk.
  return buttons.size() == 1 ? buttons.front().id : 0;
}

// A box runs as a form only when the desktop can answer or queued input drives it.
bool CanRunForm(WindowSystem& system) {
  // Only the front item counts: the form needs an action to run next, and an item without one
  // cannot drive it.
  const InputQueue::Item* front = system.Input().Front();
  return system.IsLive() || (front != nullptr && front->action);
}

// Centres the form on the owner's top-level window, or on the screen when the owner is unknown or
// not shown. The form must already have its final size. An owner 400 wide at left 100 puts a box
// 300 wide at 100 + 50 = 150.
void PlaceOver(WindowSystem& system, Hwnd owner, Form& form) {
  Window* ownerWindow = system.FromHandle(owner);
  // The handle may belong to a control inside a form, so the box is placed over the window that
  // contains it.
  if (ownerWindow != nullptr) ownerWindow = ownerWindow->TopLevel();
  if (ownerWindow == nullptr || !ownerWindow->IsShown()) {
    form.CenterOnScreen();
    return;
  }
  const RectPx o = ownerWindow->ScreenRect();
  const RectPx b = form.Bounds();
  const int32_t x = o.left + (o.Width() - b.Width()) / 2;
  const int32_t y = o.top + (o.Height() - b.Height()) / 2;
  form.SetBounds(RectPx{x, y, x + b.Width(), y + b.Height()});
}

// Gives the form that Show takes as the modal box's owner; a handle that names no window falls
// back to the active form.
Form* OwnerFormOf(WindowSystem& system, Hwnd owner) {
  Window* window = system.FromHandle(owner);
  if (window == nullptr) return system.ActiveForm();
  return window->TopLevel()->OwnerForm();
}

}  // namespace

DialogAnswer DialogAnswer::MessageBoxButton(int32_t button) {
  DialogAnswer a;
  a.kind = DialogKind::kMessageBox;
  a.button = button;
  return a;
}

DialogAnswer DialogAnswer::InputText(std::string text) {
  DialogAnswer a;
  a.kind = DialogKind::kInputBox;
  a.text = std::move(text);
  return a;
}

DialogAnswer DialogAnswer::OpenFiles(std::vector<std::string> files) {
  DialogAnswer a;
  a.kind = DialogKind::kOpenFile;
  a.files = std::move(files);
  return a;
}

// Fills both files, which GetFileName reads, and text. The copy into files must come before the
// move, which empties the parameter.
DialogAnswer DialogAnswer::SaveFile(std::string path) {
  DialogAnswer a;
  a.kind = DialogKind::kSaveFile;
  a.files = {path};
  a.text = std::move(path);
  return a;
}

DialogAnswer DialogAnswer::ColourChoice(Colour colour) {
  DialogAnswer a;
  a.kind = DialogKind::kColour;
  a.colour = colour;
  return a;
}

DialogAnswer DialogAnswer::Font(FontChoice font) {
  DialogAnswer a;
  a.kind = DialogKind::kFont;
  a.font = std::move(font);
  return a;
}

DialogAnswer DialogAnswer::Folder(std::string path) {
  DialogAnswer a;
  a.kind = DialogKind::kFolder;
  a.text = std::move(path);
  return a;
}

// MessageBox returns the button without looking at confirmed, so kIdCancel is set here as well;
// the other dialogs go by confirmed.
DialogAnswer DialogAnswer::Cancel(DialogKind kind) {
  DialogAnswer a;
  a.kind = kind;
  a.confirmed = false;
  a.button = kIdCancel;
  return a;
}

// ----- Message box -----

int32_t MessageBox(WindowSystem& system, Hwnd owner, const std::string& prompt,
                   const std::string& title, int32_t style) {
  DialogRecord record;
  record.kind = DialogKind::kMessageBox;
  record.title = title;
  record.prompt = prompt;
  record.flags = static_cast<uint32_t>(style);
  const std::vector<BoxButton> buttons = ButtonsOf(style);
  // Bits 8 to 11 hold the default button's index: 0x100 gives 1, the second button. An index past
  // the end is held to the last button, so 0x200 on a Yes/No box gives 1.
  const size_t defaultIndex =
      std::min(static_cast<size_t>((style & 0xF00) >> 8), buttons.size() - 1);
  // The queued button is returned as it is, without checking that this style shows it.
  if (std::optional<DialogAnswer> answer = system.Input().TakeAnswer(DialogKind::kMessageBox)) {
    record.source = DialogRecord::Source::kQueue;
    record.confirmed = true;
    system.LogDialog(record);
    return answer->button;
  }
  // Nobody could press a button, so the default button's id is the answer.
  if (!CanRunForm(system)) {
    record.source = DialogRecord::Source::kUnanswered;
    system.LogDialog(record);
    return buttons[defaultIndex].id;
  }
  const int32_t cancelAnswer = CancelAnswer(buttons);
  // 0 means that no button has been chosen; the unload handler and the code after Show both test
  // for it.
  int32_t result = 0;
  const int32_t icon = style & 0x70;
  // The builder and the handlers below capture locals by reference, so those locals are declared
  // before the box and outlive it.
  Form box(system, "MsgBox", [&](Form& form) {
    form.SetBorderStyle(3);
    form.SetCaption(title);
    int32_t textLeft = 12;
    int32_t contentBottom = 12;
    if (icon != 0) {
      Image& image = form.Add<Image>("icon");
      image.SetPicture(MessageIcon(style));
      image.SetBounds(RectPx{12, 12, 44, 44});
      // The icon takes 12 to 44 in both directions, and the text starts 12 pixels to its right.
      textLeft = 56;
      contentBottom = 44;
    }
    Label& label = form.Add<Label>("prompt");
    label.SetBackStyle(0);
    label.SetUseMnemonic(false);
    const SizePx text = MeasureWrapped(label.Font(), prompt, 420);
    // Text shorter than the 32-pixel icon is centred beside it: a height of 16 gives 12 + 8 = 20.
    // Taller text starts at 12.
    const int32_t textTop = icon != 0 ? std::max(12, 12 + (32 - text.cy) / 2) : 12;
    label.SetBounds(RectPx{textLeft, textTop, textLeft + text.cx + 2, textTop + text.cy});
    label.SetCaption(prompt);
    contentBottom = std::max(contentBottom, textTop + text.cy);
    const int32_t buttonWidth = 75;
    // Each button takes 75 pixels and a gap of 6, less the gap after the last: three buttons give
    // 3 * 81 - 6 = 237.
    const int32_t rowWidth = static_cast<int32_t>(buttons.size()) * (buttonWidth + 6) - 6;
    // The wider of text and button row decides. Text 100 wide without an icon needs 126, three
    // buttons need 237 + 24 = 261, so the client is 261 wide and the row starts at 12.
    const int32_t clientWidth = std::max(textLeft + text.cx + 14, rowWidth + 24);
    const int32_t buttonTop = contentBottom + 16;
    int32_t x = (clientWidth - rowWidth) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
      // The buttons share one name and differ by index, so a single Click handler serves them all
      // and tells them apart by control id.
      CommandButton& button = form.Add<CommandButton>("button", nullptr, static_cast<int16_t>(i));
      button.SetCaption(buttons[i].caption);
      button.SetBounds(RectPx{x, buttonTop, x + buttonWidth, buttonTop + 23});
      button.SetControlId(buttons[i].id);
      if (i == defaultIndex) {
        button.SetDefault(true);
        form.SetActiveControl(&button);
      }
      // With OK alone the same button is both default and cancel; when cancelAnswer is 0 no button
      // answers Esc.
      if (buttons[i].id == cancelAnswer) button.SetCancel(true);
      x += buttonWidth + 6;
    }
    form.SetClientSize(clientWidth, buttonTop + 23 + 12);
    // Placing comes after SetClientSize because PlaceOver centres by the form's bounds.
    PlaceOver(system, owner, form);
  });
  box.On("button", Ev::kClick, [&](EventArgs& e) {
    // The result is stored before Unload so that the unload handler sees a choice and leaves it
    // alone.
    result = e.source->ControlId();
    box.Unload();
  });
  box.On(Ev::kQueryUnload, [&](EventArgs& e) {
    // Steps in only when the user closes the box from its control menu or close box before
    // choosing a button.
    if (result != 0 || e.unloadMode != kFormControlMenu) return;
    if (cancelAnswer == 0) {
      // A box such as Yes/No has no answer that means cancel, so it stays open until a button is
      // pressed.
      e.cancel = 1;
    } else {
      result = cancelAnswer;
    }
  });
  box.Show(kModal, OwnerFormOf(system, owner));
  box.Unload();
  record.source = system.IsLive() ? DialogRecord::Source::kDisplay : DialogRecord::Source::kForm;
  record.confirmed = result != 0;
  system.LogDialog(record);
  // A box that ended without a choice still returns a valid button, the default one, though the
  // record says it was not confirmed.
  return result != 0 ? result : buttons[defaultIndex].id;
}

// Entry point for C callers. Null strings become empty ones, since a std::string must not be built
// from a null pointer, and the owner handle is 0.
extern "C" int32_t VeldraUiMessageBox(const char* prompt, const char* title, int32_t style) {
  return MessageBox(WindowSystem::Current(), 0, prompt != nullptr ? prompt : "",
                    title != nullptr ? title : "", style);
}

// ----- Input box -----

bool InputBox(WindowSystem& system, const std::string& prompt, const std::string& title,
              const std::string& defaultText, std::string* answer) {
  // Returns false when cancelled or unanswered and then leaves *answer untouched, so a caller can
  // tell that from an empty text that was confirmed.
  DialogRecord record;
  record.kind = DialogKind::kInputBox;
  record.title = title;
  record.prompt = prompt;
  if (std::optional<DialogAnswer> queued = system.Input().TakeAnswer(DialogKind::kInputBox)) {
    record.source = DialogRecord::Source::kQueue;
    record.confirmed = queued->confirmed;
    system.LogDialog(record);
    if (queued->confirmed && answer != nullptr) *answer = queued->text;
    return queued->confirmed;
  }
  if (!CanRunForm(system)) {
    record.source = DialogRecord::Source::kUnanswered;
    system.LogDialog(record);
    return false;
  }
  bool confirmed = false;
  std::string typed;
  Form box(system, "InputBox", [&](Form& form) {
    form.SetBorderStyle(3);
    form.SetCaption(title);
    Label& label = form.Add<Label>("prompt");
    label.SetBackStyle(0);
    label.SetUseMnemonic(false);
    label.SetBounds(RectPx{8, 10, 260, 90});
    label.SetCaption(prompt);
    CommandButton& ok = form.Add<CommandButton>("ok");
    ok.SetCaption("OK");
    ok.SetBounds(RectPx{272, 10, 347, 33});
    ok.SetDefault(true);
    CommandButton& cancel = form.Add<CommandButton>("cancel");
    cancel.SetCaption("Cancel");
    cancel.SetBounds(RectPx{272, 40, 347, 63});
    cancel.SetCancel(true);
    TextBox& text = form.Add<TextBox>("text");
    text.SetBounds(RectPx{8, 96, 347, 117});
    text.SetText(defaultText);
    // The text box is added last but comes first in the tab order, ahead of the buttons.
    text.SetTabIndex(0);
    form.SetClientSize(355, 126);
    form.CenterOnScreen();
  });
  box.On("ok", Ev::kClick, [&](EventArgs&) {
    // Only OK sets this, so Cancel, Esc and the close box all count as cancelled. The text is
    // copied before Unload, while the control is still there to be read.
    confirmed = true;
    typed = box.Control<TextBox>("text").Text();
    box.Unload();
  });
  box.On("cancel", Ev::kClick, [&](EventArgs&) { box.Unload(); });
  box.Show(kModal, system.ActiveForm());
  box.Unload();
  record.source = system.IsLive() ? DialogRecord::Source::kDisplay : DialogRecord::Source::kForm;
  record.confirmed = confirmed;
  system.LogDialog(record);
  if (confirmed && answer != nullptr) *answer = typed;
  return confirmed;
}

// ----- Common dialogs -----

std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter) {
  // Splits the NUL-separated list of descriptions and patterns: "Text\0*.txt\0All\0*.*\0\0" gives
  // (Text, *.txt) and (All, *.*). An empty piece ends the list, and the last piece may lack its
  // NUL.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < filter.size()) {
    const size_t end = filter.find('\0', start);
    const std::string piece =
        filter.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (piece.empty()) break;
    pieces.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // A description without a pattern at the end is dropped. Testing i + 1 rather than size() - 1
  // keeps an empty list from wrapping around.
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) pairs.emplace_back(pieces[i], pieces[i + 1]);
  return pairs;
}

// Builds the result buffer in the common dialog's layout. One file is its full path and two NULs;
// several are the folder, then the bare names, each ended by a NUL, and a last NUL:
// "C:\docs\0a.txt\0b.txt\0\0".
std::string FileDialogResult(const std::vector<std::string>& files) {
  std::string result;
  if (files.empty()) return result;
  if (files.size() == 1) {
    result = files.front();
    result.push_back('\0');
    result.push_back('\0');
    return result;
  }
  // The folder is taken from the first file alone, so all files must lie in the same folder.
  const std::string& first = files.front();
  const size_t slash = first.find_last_of("\\/");
  std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash);
  // For "C:\a.txt" the cut leaves "C:", which would mean the drive's current folder; the backslash
  // makes it the root again.
  if (folder.size() == 2 && folder[1] == ':') folder += "\\";
  result = folder;
  result.push_back('\0');
  for (const std::string& file : files) {
    const size_t at = file.find_last_of("\\/");
    result += at == std::string::npos ? file : file.substr(at + 1);
    result.push_back('\0');
  }
  result.push_back('\0');
  return result;
}

bool GetFileName(WindowSystem& system, const FileDialogRequest& request, std::string* result) {
  DialogRecord record;
  record.kind = request.save ? DialogKind::kSaveFile : DialogKind::kOpenFile;
  record.title = request.title;
  record.filter = request.filter;
  record.initialFolder = request.initialFolder;
  record.flags = request.flags;
  std::vector<std::string> files;
  // The queue is asked for the exact kind, so an answer meant for saving is not used up by an open
  // dialog.
  if (std::optional<DialogAnswer> answer = system.Input().TakeAnswer(record.kind)) {
    record.source = DialogRecord::Source::kQueue;
    if (!answer->confirmed) {
      system.LogDialog(record);
      return false;
    }
    files = answer->files;
    for (std::string& file : files) file = ToWindowsPath(file);
  } else if (system.IsLive()) {
    record.source = DialogRecord::Source::kDisplay;
    if (!system.Live()->FileDialog(request, &files)) {
      system.LogDialog(record);
      return false;
    }
  } else {
    record.source = DialogRecord::Source::kUnanswered;
    system.LogDialog(record);
    return false;
  }
  if (files.empty()) {
    system.LogDialog(record);
    return false;
  }
  // One file is kept unless several are allowed, and saving takes one whatever the flags say. The
  // empty list was turned away above, so resize only shortens.
  if ((request.flags & kOfnAllowMultiSelect) == 0 || request.save) files.resize(1);
  const std::string buffer = FileDialogResult(files);
  // The size includes the closing NULs: "C:\a.txt" has 8 characters and needs a maxFile of at
  // least 10.
  if (static_cast<int32_t>(buffer.size()) > request.maxFile) {
    // The caller's buffer is too small: the dialog fails as the common dialog does.
    system.LogDialog(record);
    return false;
  }
  record.confirmed = true;
  system.LogDialog(record);
  if (result != nullptr) *result = buffer;
  return true;
}

// The flags are only recorded; the display gets the owner and the initial colour.
bool ChooseColour(WindowSystem& system, Hwnd owner, Colour initial, uint32_t flags,
                  Colour* chosen) {
  DialogRecord record;
  record.kind = DialogKind::kColour;
  record.flags = flags;
  Colour colour = initial;
  if (std::optional<DialogAnswer> answer = system.Input().TakeAnswer(DialogKind::kColour)) {
    record.source = DialogRecord::Source::kQueue;
    record.confirmed = answer->confirmed;
    colour = answer->colour;
  } else if (system.IsLive()) {
    record.source = DialogRecord::Source::kDisplay;
    record.confirmed = system.Live()->ColourDialog(owner, initial, &colour);
  } else {
    record.source = DialogRecord::Source::kUnanswered;
  }
  system.LogDialog(record);
  // Keeps the 24 colour bits and clears the top byte.
  if (record.confirmed && chosen != nullptr) *chosen = colour & 0x00FFFFFF;
  return record.confirmed;
}

bool ChooseFont(WindowSystem& system, Hwnd owner, uint32_t flags, FontChoice* chosen) {
  DialogRecord record;
  record.kind = DialogKind::kFont;
  record.flags = flags;
  // Starts from the defaults of FontChoice, not from *chosen, which is only written to.
  FontChoice font;
  if (std::optional<DialogAnswer> answer = system.Input().TakeAnswer(DialogKind::kFont)) {
    record.source = DialogRecord::Source::kQueue;
    record.confirmed = answer->confirmed;
    font = answer->font;
  } else if (system.IsLive()) {
    record.source = DialogRecord::Source::kDisplay;
    record.confirmed = system.Live()->FontDialog(owner, &font);
  } else {
    record.source = DialogRecord::Source::kUnanswered;
  }
  system.LogDialog(record);
  if (record.confirmed && chosen != nullptr) *chosen = font;
  return record.confirmed;
}

bool BrowseForFolder(WindowSystem& system, Hwnd owner, const std::string& title,
                     const std::string& startFolder, std::string* folder) {
  DialogRecord record;
  record.kind = DialogKind::kFolder;
  record.title = title;
  record.initialFolder = startFolder;
  std::string chosen;
  if (std::optional<DialogAnswer> answer = system.Input().TakeAnswer(DialogKind::kFolder)) {
    record.source = DialogRecord::Source::kQueue;
    record.confirmed = answer->confirmed;
    chosen = ToWindowsPath(answer->text);
  } else if (system.IsLive()) {
    record.source = DialogRecord::Source::kDisplay;
    record.confirmed = system.Live()->FolderDialog(owner, title, startFolder, &chosen);
  } else {
    record.source = DialogRecord::Source::kUnanswered;
  }
  // A folder keeps no trailing separator, except a drive's root ("C:\").
  while (chosen.size() > 3 && (chosen.back() == '\\' || chosen.back() == '/')) chosen.pop_back();
  // A confirmed answer without a path counts as cancelled, so true always comes with a folder.
  if (record.confirmed && chosen.empty()) record.confirmed = false;
  system.LogDialog(record);
  if (record.confirmed && folder != nullptr) *folder = chosen;
  return record.confirmed;
}

// Opens the file in the desktop's own viewer; the command line is only recorded. True means that
// the viewer was started, not that it could show the file.
bool OpenHelp(WindowSystem& system, const std::string& commandLine, const std::string& file) {
  DialogRecord record;
  record.kind = DialogKind::kHelp;
  record.prompt = commandLine;
  record.initialFolder = file;
  if (system.IsLive()) {
    record.source = DialogRecord::Source::kDisplay;
    ProcessStartOptions options;
    // A session of its own and no standard streams keep the viewer apart from this program's
    // terminal.
    options.newSession = true;
    options.nullStdio = true;
    Process viewer;
    record.confirmed = Process::Start("xdg-open", {ToOsPath(file)}, options, &viewer) == 0;
    // Lets go of the viewer, which is not waited for.
    viewer.Detach();
  } else {
    record.source = DialogRecord::Source::kUnanswered;
  }
  system.LogDialog(record);
  return record.confirmed;
}

// Maps a path below the drive root to drive C. With the root "/srv/c", "/srv/c/docs/a.txt" becomes
// "C:\docs\a.txt".
std::string ToWindowsPath(const std::string& osPath) {
  std::string root = DriveRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string rest;
  if (root == "/") {
    rest = osPath;
  } else if (osPath == root) {
    // The root itself becomes "C:\", not a bare "C:".
    rest = "/";
  } else if (osPath.size() > root.size() && osPath.compare(0, root.size(), root) == 0 &&
             osPath[root.size()] == '/') {
    // The slash test after the prefix keeps a sibling out: "/srv/c2/a" begins with "/srv/c" but
    // does not lie below it.
    rest = osPath.substr(root.size());
  } else {
    // A path outside the root gets backslashes but no drive letter; one already in Windows form
    // passes through unchanged.
    std::string same = osPath;
    std::replace(same.begin(), same.end(), '/', '\\');
    return same;
  }
  // Reached only when the root is "/": an empty or relative path, or one that already has a drive
  // letter, is returned as it came.
  if (rest.empty() || rest.front() != '/') return osPath;
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return "C:" + rest;
}

}  // namespace QUARLO::Veldra::Platform::Ui
