// Filling combo and list boxes from a list value: number ranges, file lists, table files, the
// recent spatial references and folders, and plain lists of stored and shown texts.
#include <fnmatch.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "forms/atom_table.h"
#include "forms/builder/builder_numbers.h"
#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/object/xfdef.h"
#include "forms/text_escapes.h"
#include "forms/user_locale.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "platform/base/os_path.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::ComboBox;
using Platform::Ui::Kind;
using Platform::Ui::ListBox;
using Platform::Ui::Window;

namespace {

// Fills a combo box or list box from one list value. ListTarget hides which of the two it is; one
// pointer must be set before use, since the list pointer is followed whenever combo is null.
// FillListControl first swaps a table reference for the table's contents, then tries the bracketed
// number range and file list, and treats what is left as a plain list. The stored text behind a
// shown one travels as an atom in the row's item data.
struct ListTarget {
  ComboBox* combo = nullptr;
  ListBox* list = nullptr;
  int32_t Add(const std::string& text) {
    if (combo != nullptr) {
      combo->AddItem(text);
      return combo->NewIndex();
    }
    list->AddItem(text);
    return list->NewIndex();
  }
  void SetData(int32_t index, int32_t data) {
    if (combo != nullptr) {
      combo->SetItemData(index, data);
    } else {
      list->SetItemData(index, data);
    }
  }
  [[nodiscard]] bool Contains(const std::string& text) const {
    return (combo != nullptr ? combo->FindString(text, -1, true)
                             : list->FindString(text, -1, true)) >= 0;
  }
  // Selects the first entry of a combo box (CB_SETCURSEL 0).
  void SelectFirst() {
    if (combo != nullptr) {
      (void)Platform::Ui::SendMessage(combo->hWnd(), Platform::Ui::Msg::kCbSetCurSel, 0, 0);
    }
  }
};

// The names of the normal files that match a pattern such as "C:\data\*.xml" (letter case
// ignored, as the file system the definitions were written for ignores it).
std::vector<std::string> MatchingFiles(const std::string& pattern) {
  std::vector<std::string> names;
  const size_t cut = pattern.find_last_of("\\/");
  // A pattern without a separator searches the current folder; one such as \*.txt leaves an empty
  // folder text, which stands for the root.
  const std::string folder = cut == std::string::npos ? "." : pattern.substr(0, cut);
  const std::string glob = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  std::error_code error;
  std::filesystem::directory_iterator it(Platform::ToOsPath(folder.empty() ? "\\" : folder), error);
  if (error) return names;
  for (const auto& entry : it) {
    std::error_code statError;
    if (!entry.is_regular_file(statError)) continue;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;  // hidden
    if (::fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
  }
  // The names come in directory order, which the standard library leaves unspecified.
  return names;
}

}  // namespace

// Adds to what the control already holds, so a caller that wants a fresh list clears it first. The
// kind matters only for floating-point fields, whose entries take the user's decimal separator.
void XFDef::FillListControl(Window& control, const std::string& listValue, int32_t kind) {
  ListTarget target;
  if (control.GetKind() == Kind::kComboBox) {
    target.combo = static_cast<ComboBox*>(&control);
  } else if (control.GetKind() == Kind::kListBox) {
    target.list = static_cast<ListBox*>(&control);
  } else {
    return;
  }
  std::string source;
  modAPIIMP::UnescapeBackslashes(listValue, &source);
  // The plain list works on the raw text, because its escapes must survive until the split at the
  // colon: x\:y then shows as x:y instead of breaking in two. The bracketed forms use the
  // unescaped copy.
  std::string listed = listValue;
  bool fromTable = false;
  std::string pickerKind;
  std::string parameter;
  if (IsPopupEntry(TrimBlanks(listValue), true, &pickerKind, &parameter) &&
      !TrimBlanks(parameter).empty()) {
    // A table file: an item of the parameter that names a file, else the file a node of the
    // attribute definition (selected by an item as an XPath) names.
    std::string path;
    for (const std::string& raw : SplitText(parameter, ",")) {
      const std::string item = TrimBlanks(raw);
      std::error_code error;
      if (!item.empty() && std::filesystem::is_regular_file(Platform::ToOsPath(item), error)) {
        path = item;
        break;
      }
    }
    if (path.empty() && Globals().xad_) {
      for (const std::string& raw : SplitText(parameter, ",")) {
        try {
          const Platform::Xml::Node node = Globals().xad_->SelectSingleNode(TrimBlanks(raw));
          if (!node.IsNull() && !TrimBlanks(node.Text()).empty()) {
            path = TrimBlanks(node.Text());
            break;
          }
        } catch (const std::exception&) {
        }
      }
    }
    std::string values;
    if (path.empty() || !ReadTpdList(path, parameter, &values)) return;
    source = values;
    listed = values;
    // Keeps table contents that happen to start with [ and end with ] from being read as a range
    // or file list.
    fromTable = true;
  }
  bool done = false;
  if (!fromTable && source.size() >= 3 && source.front() == '[' && source.back() == ']') {
    const std::string inner = ToUpper(TrimBlanks(source.substr(1, source.size() - 2)));
    const std::vector<std::string> range = SplitText(inner, "-");
    // [1-3] gives two parts and the rows 1, 2 and 3. [-2-2] gives three parts and falls through to
    // the plain list as literal text. [3-1] is accepted but adds no row.
    if (range.size() == 2) {
      // The limits are held to 16 bits, so a range adds at most 65536 rows, and the 32-bit counter
      // can pass 32767 to end the loop.
      const auto clamp16 = [](int32_t v) { return std::clamp<int32_t>(v, INT16_MIN, INT16_MAX); };
      const int32_t lo = clamp16(BuilderNumbers::LeadingInt(range[0]));
      const int32_t hi = clamp16(BuilderNumbers::LeadingInt(range[1]));
      for (int32_t v = lo; v <= hi; ++v) (void)target.Add(std::to_string(v));
      target.SelectFirst();
      done = true;
    } else if (inner.find('=') != std::string::npos) {
      const std::vector<std::string> parts = SplitText(inner, "=");
      if (parts.size() == 2) {
        if (parts[0] == "FILE_LIST") {
          // The keyword compares in upper case; the folder keeps its letters, for a file system
          // that tells them apart (names match the pattern in either case).
          const std::string written = TrimBlanks(source.substr(1, source.size() - 2));
          const std::string pattern = TrimBlanks(written.substr(written.find('=') + 1));
          for (const std::string& name : MatchingFiles(pattern)) (void)target.Add(name);
        }
        // Set for an unknown keyword too, so [A=B] leaves the list empty rather than showing its
        // own text.
        done = true;
      }
    }
  }
  if (!done) {
    const bool srs = ContainsNoCase(listed, "SRS");
    const bool cache = ContainsNoCase(listed, "DIR_CACHE");
    std::vector<std::string> items;
    if (!listed.empty()) items = SplitText(listed, srs || cache ? "\r\n" : ";");
    std::string separator;
    const bool hasSeparator = kind == kKindFloat &&
                              xMain::GetLocaleString(kLocaleDecimal, &separator) &&
                              !separator.empty();
    std::string stored;
    for (size_t i = 0; i < items.size(); ++i) {
      std::string entry = TrimBlanks(items[i]);
      if (hasSeparator) entry = ReplaceAll(entry, ".", separator);
      // In the two caches the first line is the marker, not an entry.
      if ((srs || cache) && (entry.empty() || i == 0)) continue;
      if (srs) {
        std::string name;
        std::string middle;
        std::string rest;
        // The appended name gives a recognised definition its shown text: GEOGCS["WGS
        // 84",DATUM["D"]] appears as WGS 84.
        if (xMain::ParseSRSItem(entry, &name, &middle, &rest)) entry += ":" + name;
      }
      std::string shown;
      // A cached folder is kept whole, because the colon in C:\a would otherwise split it.
      if (cache && !srs) {
        stored = entry;
      } else if (!entry.empty()) {
        (void)xMain::SplitAtUnescaped(entry, ":", &stored, &shown);
      }
      if (!shown.empty()) {
        const int32_t index = target.Add(TrimBlanks(shown));
        if (srs) {
          // The atom holds only a key such as {SRS}WGS 84; the full definition is kept as a form
          // property under that key.
          target.SetData(index, AddAtom("{SRS}" + shown));
          (void)setProperty("{SRS}" + shown, TrimBlanks(stored));
        } else {
          target.SetData(index, AddAtom(TrimBlanks(stored)));
        }
      } else if (!target.Contains(TrimBlanks(stored))) {
        (void)target.Add(TrimBlanks(stored));
      }
    }
    if (!items.empty()) target.SelectFirst();
  }
  if (target.combo != nullptr) modAPIIMP::FitComboDropWidth(target.combo->hWnd());
}

}  // namespace QUARLO::Veldra::Formulo
