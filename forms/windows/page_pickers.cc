// The dialog page's file and spatial-reference pickers.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/system_helpers.h"
#include "forms/window_helpers.h"
#include "forms/windows/page.h"
#include "forms/windows/vorn_dialog.h"
#include "platform/base/debug_output.h"
#include "platform/base/os_path.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Hwnd;
using Platform::Ui::Window;

namespace {

// The error_code overload makes a failed lookup count as missing instead of throwing.
bool Exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(Platform::ToOsPath(path), error);
}

// The choices a file picker button's Tag makes for its dialog.
struct FileDialogOptions {
  std::string title = "Select file";
  // A single NUL is an empty filter list; real filters hold name and pattern pairs separated by
  // NULs and closed by an extra one.
  std::string filter = std::string(1, '\0');
  bool multiSelect = false;
  bool overwritePrompt = false;
  bool titleOnly = false;
  bool saveDialog = false;
  // The contents of the chosen files are returned to the caller, instead of their paths being
  // written into the companion.
  bool prjToFile = false;
  // Keeps the word in its original case with its bracketed filter name. If not empty, the catalog
  // dialog runs in place of the file dialog.
  std::string vornWord;
};

// The folder the dialog starts in: the button's, the host's default, or where the text
// companion's path points; spatial references start in the installed coordinate systems.
[[nodiscard]] std::string FileDialogStart(clssGlobals_& g, const std::string& tag,
                                          const Window* textCompanion, bool spatialMode) {
  // Later sources override earlier ones: the Tag's field 3, then the host's default, then an
  // existing path or folder from the text companion, and in spatial mode the coordinate systems
  // folder over all of them.
  std::string start = xMain::GetTagField(tag, 3, nullptr);
  std::string fixed;
  if (xMain::TryGetItem("DEFAULTFILEOPENSTARTUP", g.colSP, &fixed)) start = fixed;
  if (textCompanion != nullptr) {
    const std::string text = ReplaceAll(TrimBlanks(textCompanion->WindowText()), "/", "\\");
    if (!text.empty()) {
      if (Exists(text)) {
        start = text;
      } else if (text.find('\\') != std::string::npos) {
        // The text may name a file still to be created, so its folder is tried next. If
        // "C:/data/new.txt" does not exist but its folder does, the start becomes "C:\data\" and
        // the step below drops the last backslash.
        const std::string folder = text.substr(0, text.rfind('\\') + 1);
        if (Exists(folder)) start = folder;
      }
    }
    if (start.size() > 1 && start.back() == '\\') start.pop_back();
    const size_t slash = start.rfind('\\');
    // A path ending in .velxdef, which is 8 characters long, is replaced by the folder that holds
    // it: "C:\maps\roads.velxdef" gives "C:\maps".
    if (start.size() >= 8 && EqualsNoCase(start.substr(start.size() - 8), ".velxdef") &&
        slash != std::string::npos && slash > 0) {
      start = start.substr(0, slash);
    }
  }
  if (spatialMode) {
    clsVornDialog platform;
    const std::string installed = platform.SelvixIntallDir();
    if (!installed.empty()) {
      // The installed folder is joined without a separator, so it has to end in a backslash; the
      // fallback below brings its own.
      start = installed + "Coordinate Systems\\";
    } else {
      std::string programs;
      (void)modAPIIMP::GetSpecialFolderPath(38, &programs);
      start = programs + "\\Selvix\\Coordinate Systems\\";
    }
  }
  return start;
}

// The title, filter and option words of the button's Tag.
[[nodiscard]] FileDialogOptions ReadFileDialogOptions(const std::string& tag, bool spatialMode) {
  FileDialogOptions options;
  if (spatialMode) {
    options.title = "Select spatial reference file";
    // The NULs are added as single characters because one inside a literal would end the text
    // there when it is converted to a string.
    options.filter = std::string("Coordinate Systems file (*.prj)") + '\0' + "*.prj" + '\0' +
                     "All files (*.*)" + '\0' + "*.*" + '\0' + '\0';
  }
  // A filter in the Tag also replaces the spatial one. "Text (*.txt) | *.txt" is trimmed piece by
  // piece and becomes "Text (*.txt)", NUL, "*.txt" and two closing NULs.
  const std::string filterField = xMain::GetTagField(tag, 4, nullptr);
  if (!filterField.empty()) {
    std::string joined;
    for (const std::string& piece : SplitText(filterField, "|")) {
      joined += (joined.empty() ? "" : "|") + TrimBlanks(piece);
    }
    options.filter = ReplaceAll(joined, "|", std::string(1, '\0')) + std::string(2, '\0');
  }
  // The option words are not read in spatial mode, so multiple selection there is switched on by
  // ShowFileDialog and the catalog dialog is not used.
  if (spatialMode) return options;
  for (const std::string& raw : SplitText(xMain::GetTagField(tag, 5, nullptr), ";")) {
    const std::string word = ToUpper(TrimBlanks(raw));
    if (word == "ALLOWMULTISELECT") {
      options.multiSelect = true;
    } else if (word == "OVERWRITEPROMPT") {
      options.overwritePrompt = true;
    } else if (word == "FILETITLEONLY") {
      options.titleOnly = true;
    } else if (word == "SAVEFILEDIALOG") {
      options.saveDialog = true;
      options.title = "Save As";
    } else if (word == "PRJ2FILE") {
      // This word carries its filter in brackets, so it is searched for rather than compared. The
      // raw spelling is kept because the catalog receives the filter name as written.
      options.prjToFile = true;
    } else if (word.find("VORNDIALOG") != std::string::npos) {
      options.vornWord = TrimBlanks(raw);
    }
  }
  return options;
}

// The GIS catalog dialog named by a VORNDIALOG[filter] word; the catalog's starting folders are
// remembered per filter. False when the word is malformed or the user cancelled.
[[nodiscard]] bool RunCatalogDialog(clssGlobals_& g, Hwnd owner, const FileDialogOptions& options,
                                    uint32_t flags, const std::string& initialDir,
                                    const Window* control, std::string* raw, bool* spatialChosen) {
  clsVornDialog catalog;
  if ((flags & Platform::Ui::kOfnAllowMultiSelect) != 0) catalog.AllowMultiSelect(true);
  const std::string& vornWord = options.vornWord;
  // In "VORNDIALOG[abc]" the brackets are at 10 and 14, which gives the filter name "abc". Without
  // a closing bracket after the opening one no dialog is shown.
  const size_t open = vornWord.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : vornWord.find(']', open);
  if (close == std::string::npos) return false;
  const std::string filterName = vornWord.substr(open + 1, close - open - 1);
  catalog.filter(filterName);
  catalog.Title(options.title);
  const bool srsFilter = ToUpper(filterName) == "VORNFILTERSPATIALREFERENCES";
  std::string folder;
  // Spatial references and all other filters each have their own remembered folder in colSP. A
  // remembered folder takes precedence over initialDir, which counts only the first time.
  if (srsFilter) {
    if (xMain::TryGetItem("VORNFILTERSPATIALREFERENCES_FLDR", g.colSP, &folder)) {
      catalog.StartingLocation(folder);
    } else {
      const std::string systems = modRegs::QueryRegValue(Platform::Registry::RootKey::kLocalMachine,
                                                         "SOFTWARE\\QUARLO\\SelvCatalog\\Settings",
                                                         "CoordinateSystemsDir", "");
      // Without the registry value no starting location is set and nothing is remembered, even if
      // initialDir is filled.
      if (!systems.empty()) {
        const std::string location = initialDir.empty() ? systems : initialDir;
        g.colSP.Put("VORNFILTERSPATIALREFERENCES_FLDR", location);
        catalog.StartingLocation(location);
      }
    }
    catalog.NewSRSDialog(true);
  } else if (xMain::TryGetItem("VORNFILTERDATASETS_FLDR", g.colSP, &folder)) {
    catalog.StartingLocation(folder);
  } else {
    catalog.StartingLocation(initialDir.empty() ? "C:\\" : initialDir);
    g.colSP.Put("VORNFILTERDATASETS_FLDR", catalog.StartingLocation());
  }
  // Must come after the flag test at the top, since saving takes one name and has to undo a
  // multiple selection allowed there.
  if (options.saveDialog) {
    catalog.AllowMultiSelect(false);
    catalog.OpenMode(1);
  }
  if (control != nullptr && control->GetKind() == Platform::Ui::Kind::kComboBox &&
      !control->WindowText().empty()) {
    std::string definition;
    // Definitions are kept in colSP under "{SRS}" plus the name shown in the combo. If the current
    // name has one, the catalog opens with it loaded.
    if (g.colSP.Get("{SRS}" + control->WindowText(), &definition)) {
      catalog.LoadSRS(true);
      catalog.SRSString(definition);
    }
  }
  if (!catalog.DoModalRun(owner)) return false;
  // Reached only when the dialog was confirmed, so cancelling does not replace the remembered
  // folder with the one browsed to.
  g.colSP.Put(srsFilter ? "VORNFILTERSPATIALREFERENCES_FLDR" : "VORNFILTERDATASETS_FLDR",
              catalog.SelectedLocation());
  *raw = catalog.Selection();
  *spatialChosen = catalog.NewSRSDialog();
  return true;
}

// The chosen paths of a dialog's result (a folder then NUL-separated names when several were
// chosen), NUL-separated, as titles only when asked. False when the result is too long.
[[nodiscard]] bool ChosenPaths(const std::string& raw, bool titleOnly, std::string* paths) {
  // Two NULs in a row end the list. If there are none, find returns npos and substr keeps the
  // whole text.
  const size_t end = raw.find(std::string(2, '\0'));
  const std::string chosen = raw.substr(0, end);
  if (chosen.size() > 2000) return false;
  const std::vector<std::string> pieces = SplitText(chosen, std::string(1, '\0'));
  std::string value;
  if (pieces.size() == 1) {
    std::string piece = pieces.front();
    value = titleOnly ? modAPIIMP::GetFileTitleOf(&piece) : piece;
  } else {
    // Piece 0 is the folder and the names follow. "C:\d", "a.txt", "b.txt" gives "C:\d\a.txt" and
    // "C:\d\b.txt" with a NUL between them, or only the two names when titles are asked for.
    for (size_t i = 1; i < pieces.size(); ++i) {
      if (!value.empty()) value += '\0';
      value += titleOnly ? pieces[i] : pieces.front() + "\\" + pieces[i];
    }
  }
  *paths = TrimBlanks(value);
  return true;
}

}  // namespace

// Returns true once a choice has been handled, but result is filled only for spatial references
// and for PRJ2FILE. An ordinary choice goes straight into the companion's window text and leaves
// result untouched.
bool xmlWin::ShowFileDialog(Platform::Ui::CommandButton& button, bool spatialMode,
                            std::string* result) {
  if (m_clsGlobals == nullptr) return false;
  clssGlobals_& g = *m_clsGlobals;
  const std::string tag = button.Tag();
  const auto owner = ParseInteger(xMain::GetTagField(tag, 0, nullptr), INT32_MIN, INT32_MAX);
  // Field 0 of the button's Tag is the companion's window handle. It is checked because the Tag is
  // only text and the window may be gone by now.
  if (!owner || !Platform::Ui::IsWindow(static_cast<Hwnd>(*owner))) return false;
  const Hwnd companion = static_cast<Hwnd>(*owner);
  Window* control = nullptr;
  const bool textCompanion = xMain::FindCtrlByHwnd(*this, companion, &control) &&
                             control->GetKind() == Platform::Ui::Kind::kTextBox;
  std::string initialDir = FileDialogStart(g, tag, textCompanion ? control : nullptr, spatialMode);
  const FileDialogOptions options = ReadFileDialogOptions(tag, spatialMode);
  // Last resort when no other start was found: the folder part of the companion's text, this time
  // without checking that it exists.
  if (initialDir.empty() && textCompanion) {
    const std::string text = TrimBlanks(control->WindowText());
    if (text.find('\\') != std::string::npos) initialDir = text.substr(0, text.rfind('\\') + 1);
  }
  uint32_t flags =
      Platform::Ui::kOfnExplorer | Platform::Ui::kOfnFileMustExist | Platform::Ui::kOfnHideReadOnly;
  if (spatialMode || options.multiSelect) flags |= Platform::Ui::kOfnAllowMultiSelect;
  if (options.overwritePrompt) flags |= Platform::Ui::kOfnOverwritePrompt;
  // A file to be saved may not exist yet, so the flag set above is taken out again.
  if (options.saveDialog) flags &= ~Platform::Ui::kOfnFileMustExist;
  std::string raw;
  bool vornSpatial = false;
  if (!options.vornWord.empty()) {
    if (!RunCatalogDialog(g, hWnd(), options, flags, initialDir, control, &raw, &vornSpatial))
      return false;
  } else {
    Platform::Ui::FileDialogRequest request;
    request.owner = hWnd();
    request.save = options.saveDialog;
    request.filter = options.filter;
    request.initialFolder = initialDir;
    request.title = options.title;
    request.flags = flags;
    request.maxFile = 261;
    if (!Platform::Ui::GetFileName(System(), request, &raw)) return false;
  }
  if (!raw.empty() && raw.front() == '{') return false;
  // The catalog returned the definition itself and not a path. The line end is added because
  // SRSSMnu expects each definition to be closed by one.
  if (vornSpatial) {
    *result = raw + "\r\n";
    return true;
  }
  std::string value;
  if (!ChosenPaths(raw, options.titleOnly, &value)) return false;
  if (!spatialMode && !options.prjToFile) {
    // Several paths are shown in the companion separated by commas.
    const std::string listed = ReplaceAll(value, std::string(1, '\0'), ",");
    (void)Platform::Ui::SetWindowText(companion, listed);
    // Remembers the chosen file under the companion's handle, such as "1312 SFE". ConfirmOverwrite
    // finds it there and does not ask a second time about a file the save dialog has already asked
    // about.
    if (options.overwritePrompt && Exists(listed))
      g.colSP.Put(std::to_string(companion) + " SFE", listed);
    return true;
  }
  std::string texts;
  for (const std::string& file : SplitText(value, std::string(1, '\0'))) {
    std::string text;
    bool ok = false;
    ReadSRSFile(file, &text, &ok);
    // A file that cannot be read is left out and the others still count, so the call can succeed
    // with an empty text.
    if (ok) texts += text;
  }
  *result = texts;
  return true;
}

// Reads the whole file and ends each line with CR LF, whatever it used before. "a", LF, "b"
// becomes "a", CR LF, "b", CR LF. An empty file succeeds with empty text; on failure text is left
// untouched.
void xmlWin::ReadSRSFile(const std::string& path, std::string* text, bool* ok) {
  *ok = false;
  // Binary mode keeps the line ends as they are in the file, so the loop below sees each CR and LF
  // itself.
  std::ifstream in(Platform::ToOsPath(path), std::ios::binary);
  if (!in) {
    Platform::OutputDebugString("Reading SRS file failed!");
    return;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string lines;
  std::string line;
  for (size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\r' || c == '\n') {
      lines += line + "\r\n";
      line.clear();
      // Skips the LF of a CR LF pair, which would otherwise add an empty line.
      if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines += line + "\r\n";
  *text = lines;
  *ok = true;
}

// Mode 0 picks spatial reference files, mode 2 runs the dialog with the button's own options, and
// mode 1 shows the definition behind the companion's current text. Other modes do nothing.
void xmlWin::SRSSMnu(Platform::Ui::CommandButton& button, int16_t mode) {
  if (m_clsGlobals == nullptr) return;
  const auto owner =
      ParseInteger(xMain::GetTagField(button.Tag(), 0, nullptr), INT32_MIN, INT32_MAX);
  if (!owner || !Platform::Ui::IsWindow(static_cast<Hwnd>(*owner))) return;
  Window* companion = nullptr;
  if (!xMain::FindCtrlByHwnd(*this, static_cast<Hwnd>(*owner), &companion)) {
    Platform::OutputDebugString("Error: hWndtoCtrl fn failed in SRSSMnu");
    return;
  }
  if (mode == 0 || mode == 2) {
    std::string text;
    if (!ShowFileDialog(button, mode == 0, &text)) return;
    if (companion->GetKind() != Platform::Ui::Kind::kComboBox) return;
    const std::vector<std::string> pieces = SplitText(text, "\r\n");
    // The text ends in CR LF, so the last piece of the split is empty and is left out: two closed
    // lines give three pieces and two additions. The line end lost in the split is put back for
    // AddSRSToCombo.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      std::string shown;
      (void)xMain::AddSRSToCombo(static_cast<Platform::Ui::ComboBox&>(*companion),
                                 pieces[i] + "\r\n", *m_clsGlobals, &shown);
    }
  } else if (mode == 1) {
    const std::string key = "{SRS}" + companion->WindowText();
    std::string definition;
    if (!m_clsGlobals->colSP.Get(key, &definition)) {
      Platform::OutputDebugString("Error: <SRS key, " + key + " not found!");
      definition = "Information not available.";
    }
    // A definition is one long line, so a break after each comma makes it readable in the message
    // box.
    ShowMessageBox(ReplaceAll(definition, ",", ",\r\n"), kMbOk | kMbIconInformation,
                   "Spatial Reference System");
  }
}

// Returns true when the text box belongs to a save-file button and holds a path, whether or not
// the user was asked. cancel is set only when the user declines and is never reset here, so the
// caller must start it at false.
bool xmlWin::ConfirmOverwrite(const Platform::Ui::TextBox& textBox, bool* cancel) {
  if (m_clsGlobals == nullptr) return false;
  Window* button = nullptr;
  for (int16_t i = 0; i < m_clsGlobals->nCtrlBtn; ++i) {
    Window* candidate = FindControl("ctrl_btn", i);
    if (candidate == nullptr) continue;
    const auto owner =
        ParseInteger(xMain::GetTagField(candidate->Tag(), 0, nullptr), INT32_MIN, INT32_MAX);
    if (owner && Platform::Ui::IsWindow(static_cast<Hwnd>(*owner)) &&
        static_cast<Hwnd>(*owner) == textBox.hWnd()) {
      button = candidate;
      break;
    }
  }
  if (button == nullptr) return false;
  if (ToUpper(xMain::GetTagField(button->Tag(), 2, nullptr)) != "FILE") return false;
  const std::string path = TrimBlanks(textBox.Text());
  if (path.empty()) return false;
  const std::string options = ToUpper(xMain::GetTagField(button->Tag(), 5, nullptr));
  if (options.find("SAVEFILEDIALOG") == std::string::npos) return false;
  // Without this option word the box still counts as a save field, but an existing file raises no
  // question.
  if (options.find("OVERWRITEPROMPT") == std::string::npos) return true;
  const std::string key = std::to_string(textBox.hWnd()) + " SFE";
  std::string remembered;
  const bool hasRemembered = m_clsGlobals->colSP.Get(key, &remembered);
  std::error_code error;
  if (std::filesystem::exists(Platform::ToOsPath(path), error)) {
    // This exact path was already confirmed, here or in the save dialog. The comparison is by
    // exact text, so a different spelling of the same file asks again.
    if (hasRemembered && remembered == path) return true;
    constexpr int32_t kYesNoWarning = 4 | 48;
    const int32_t answer =
        ShowMessageBox(ReplaceAll(modCom::LoadResText(114), "%", path), kYesNoWarning, "Save As");
    if (answer != kIdYes) {
      *cancel = true;
      return true;
    }
    // Stores the agreed path so that the next check of the same text passes without a question.
    m_clsGlobals->colSP.Put(key, path);
    return true;
  }
  // The file does not exist, so an earlier consent is dropped. If a file appears under that name
  // later, the user is asked again.
  if (hasRemembered) m_clsGlobals->colSP.Remove(key);
  return true;
}

}  // namespace QUARLO::Veldra::Formulo
