/*
 * Carries values between a form's data records and the controls of a page. Loading finds each
 * control's value through its tag, gives it the user's date, time or decimal form, and matches
 * list values against the atoms kept as item data; storing undoes the formatting and writes the
 * record. Spatial references are also kept in state.colSP, one entry per reference plus the text
 * "SRS" with the newest first. The state object is shared by these steps, and loading and storing
 * do nothing until colNodes_ has a first instance.
 */
#include "forms/control_binding.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <vector>

#include "forms/atom_table.h"
#include "forms/control_tag.h"
#include "forms/form_object.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/user_locale.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo::xMain {

using Platform::Ui::ComboBox;
using Platform::Ui::Kind;
using Platform::Ui::ListBox;
using Platform::Ui::Window;

namespace {

// SelectListValues cuts this prefix off with a literal 5, its length, so the two must change
// together.
constexpr const char* kSrsMarker = "{SRS}";

// A tag whose kind field is not a number counts as a string control.
int32_t KindOf(const std::string& tag) {
  const auto kind = ParseInteger(GetTagField(tag, kTagKind, nullptr), INT32_MIN, INT32_MAX);
  return kind ? static_cast<int32_t>(*kind) : kKindString;
}

// The entries of a list or combo box with their texts and item data.
struct ListAccess {
  // ListOf sets one of the two pointers. The accessors use list whenever combo is null, so they
  // may be called only after ListOf has returned true.
  ComboBox* combo = nullptr;
  ListBox* list = nullptr;
  [[nodiscard]] int32_t Count() const {
    return combo != nullptr ? combo->ListCount() : list->ListCount();
  }
  [[nodiscard]] const std::string& Text(int32_t i) const {
    return combo != nullptr ? combo->List(i) : list->List(i);
  }
  [[nodiscard]] int32_t Data(int32_t i) const {
    return combo != nullptr ? combo->ItemData(i) : list->ItemData(i);
  }
};

bool ListOf(Window& control, ListAccess* access) {
  if (control.GetKind() == Kind::kComboBox) {
    access->combo = static_cast<ComboBox*>(&control);
    return true;
  }
  if (control.GetKind() == Kind::kListBox) {
    access->list = static_cast<ListBox*>(&control);
    return true;
  }
  return false;
}

bool AtomOf(int32_t data, std::string* text) {
  // The range is tested before narrowing to 16 bits; without that, item data 65537 would pass as
  // atom 1.
  return data > 0 && data <= 0xFFFF && GetAtomName(static_cast<uint16_t>(data), text);
}

// The leading number of a text ("50%" -> 50); false without one.
bool NumberOf(const std::string& text, double* number) {
  const std::string trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  *number = std::strtod(trimmed.c_str(), &end);
  // strtod leaves end at the start when it finds no number; text behind a number is ignored.
  return end != trimmed.c_str();
}

std::string DecimalSeparator() {
  std::string separator;
  if (!GetLocaleString(kLocaleDecimal, &separator)) separator.clear();
  return separator;
}

std::string WithSeparator(const std::string& value, const std::string& separator) {
  // With "," as separator "0.6" becomes "0,6"; an unknown separator leaves the value as it is.
  if (separator.empty() || separator == ".") return value;
  return ReplaceAll(value, ".", separator);
}

}  // namespace

void SetDirty(clssGlobals_& state) {
  // The save button is enabled only on the step from unchanged to changed; later calls return
  // here.
  if (state.g_bIsDirty) return;
  state.g_bIsDirty = true;
  if (state.gWndSaveBtn != 0) (void)Platform::Ui::EnableWindow(state.gWndSaveBtn, true);
}

// The id is handed back as soon as the tag has that field, even when the result is false because
// nothing is cached under it.
bool HasCachedValue(const std::string& tag, std::string* id, const clssGlobals_& state) {
  const std::vector<std::string> fields = SplitText(tag, ",");
  if (fields.size() <= static_cast<size_t>(kTagId)) return false;
  *id = fields[kTagId];
  std::string item;
  return TryGetItem(*id, state.colJmpID, &item);
}

bool TryGetItem(const std::string& key, const KeyedTexts& collection, std::string* value) {
  std::string item;
  // An empty entry counts as absent, and *value is then left untouched.
  if (!collection.Get(key, &item) || item.empty()) return false;
  *value = item;
  return true;
}

// For GEOGCS["WGS 84",DATUM["D"]] the quotes are at 7 and 14, so the name is WGS 84 and the rest
// starts at the bracket at 6. Text without a quote, or starting with one, is refused with name and
// rest emptied. On success middle comes back empty.
bool ParseSRSItem(const std::string& text, std::string* name, std::string* middle,
                  std::string* rest) {
  name->clear();
  rest->clear();
  const size_t quote = text.find('"');
  if (quote == std::string::npos || quote == 0) return false;
  const size_t second = text.find('"', quote + 1);
  const size_t bracket = text.find('[');
  // With a single quote there is no closed name, so the text before the bracket serves, or the
  // whole text when there is no bracket.
  if (second != std::string::npos) {
    *name = text.substr(quote + 1, second - quote - 1);
  } else {
    *name = text.substr(0, bracket);
  }
  *name = TrimBlanks(*name);
  middle->clear();
  if (bracket != std::string::npos) *rest = text.substr(bracket);
  return true;
}

bool AddSRSToCombo(ComboBox& combo, const std::string& text, clssGlobals_& state,
                   std::string* displayText) {
  std::string name;
  std::string middle;
  std::string rest;
  if (!ParseSRSItem(text, &name, &middle, &rest)) return false;
  const int32_t existing = combo.FindString(name, -1, true);
  // A name already listed is only selected. False then means that nothing was added and
  // *displayText was not written, so callers keep their own text.
  if (existing >= 0) {
    combo.SetListIndex(existing);
    return false;
  }
  try {
    const std::string key = std::string(kSrsMarker) + name;
    if (state.colSP.Contains(key)) {
      // Known from an earlier form: listed again, and selected.
      combo.AddItem(name);
      combo.SetListIndex(combo.NewIndex());
    } else {
      combo.AddItem(name);
      // The position is read back rather than taken as the last one, since a combo may place a new
      // entry elsewhere; the item data and the selection both depend on it.
      const int32_t added = combo.NewIndex();
      modAPIIMP::FitComboDropWidth(combo.hWnd());
      combo.SetItemData(added, AddAtom(key));
      std::string previous;
      (void)state.colSP.Get("SRS", &previous);
      // The new text goes in front without a separator, so it must bring its own line end; the
      // callers here append CR LF.
      state.colSP.Put("SRS", text + previous);
      (void)state.colSP.Add(key, text);
      combo.SetListIndex(added);
    }
  } catch (const std::exception&) {
  }
  *displayText = name;
  return true;
}

bool MoveSRSEntryToTop(const clssGlobals_& state, int32_t line, std::string* list) {
  std::string text;
  if (!state.colSP.Get("SRS", &text)) return false;
  const std::vector<std::string> lines = SplitText(text, "\r\n");
  if (line < 1 || static_cast<size_t>(line) >= lines.size()) return false;
  std::string result = TrimBlanks(lines[static_cast<size_t>(line)]);
  for (int32_t i = 0; i < line; ++i) result += "\r\n" + TrimBlanks(lines[static_cast<size_t>(i)]);
  for (size_t i = static_cast<size_t>(line) + 1; i < lines.size(); ++i) {
    result += "\r\n" + lines[i];
  }
  *list = result;
  return true;
}

// Turns stored values, separated by ";", into the texts the list shows, in the same order.
// Selecting them is left to the caller, except for a reference that gets added here. A control
// that is no list gives an empty text, and the result is true either way.
bool SelectListValues(Window& control, const std::string& values, std::string* shown,
                      clssGlobals_& state) {
  ListAccess access;
  if (!ListOf(control, &access)) {
    shown->clear();
    return true;
  }
  const int32_t kind = KindOf(control.Tag());
  const std::string separator = DecimalSeparator();
  const std::vector<std::string> parts = SplitText(values, ";");
  std::vector<std::string> results;
  bool lastMatched = false;
  for (const std::string& v : parts) {
    std::string result = v;
    // Reset for each part, so after the loop it tells only whether the last part was matched.
    lastMatched = false;
    for (int32_t i = 0; i < access.Count() && !lastMatched; ++i) {
      std::string atom;
      // Entries without an atom cannot match here; their value goes back unchanged, and a caller
      // can still find it by its text.
      if (!AtomOf(access.Data(i), &atom)) continue;
      if (kind == kKindInt) {
        double a = 0;
        double b = 0;
        // Whole-number fields compare without the percent sign and the fraction: "12.7" matches an
        // entry stored as "12%".
        if (NumberOf(ReplaceAll(v, "%", ""), &a) && NumberOf(ReplaceAll(atom, "%", ""), &b) &&
            std::trunc(a) == std::trunc(b)) {
          result = access.Text(i);
          lastMatched = true;
        }
      } else if (kind == kKindFloat) {
        std::string stored = atom;
        if (!separator.empty()) stored = ReplaceAll(stored, separator, ".");
        double a = 0;
        double b = 0;
        if (NumberOf(ReplaceAll(v, "%", ""), &a) && NumberOf(ReplaceAll(stored, "%", ""), &b) &&
            a == b) {
          result = access.Text(i);
          lastMatched = true;
        }
      } else {
        // Only the part of the atom before the first comma is compared; an atom without a comma is
        // taken whole.
        const std::string first = atom.substr(0, atom.find(','));
        if (ContainsNoCase(first, kSrsMarker)) {
          const std::string reference = first.size() > 5 ? first.substr(5) : std::string();
          std::string name;
          std::string middle;
          std::string rest;
          if (ParseSRSItem(v, &name, &middle, &rest) && EqualsNoCase(name, reference)) {
            // A reference is shown by the name in its atom, not by the entry's text, and whatever
            // follows the atom's comma is put back behind it.
            result = reference;
            const size_t comma = atom.find(',');
            if (comma != std::string::npos) result += "," + atom.substr(comma + 1);
            lastMatched = true;
          }
        } else if (EqualsNoCase(first, v)) {
          result = access.Text(i);
          lastMatched = true;
        }
      }
    }
    results.push_back(result);
  }
  std::string joined;
  for (size_t i = 0; i < results.size(); ++i) joined += (i > 0 ? ";" : "") + results[i];
  std::string name;
  std::string middle;
  std::string rest;
  if (!lastMatched && access.combo != nullptr && ParseSRSItem(joined, &name, &middle, &rest)) {
    std::string display;
    if (AddSRSToCombo(*access.combo, joined + "\r\n", state, &display)) joined = display;
  }
  *shown = joined;
  return true;
}

// The way back from SelectListValues: each shown text becomes the atom of the first entry with
// exactly that text. An entry without an atom gives its text, and a value not in the list is kept
// as it is.
void ResolveListValues(Window& control, const std::string& values, std::string* result) {
  ListAccess access;
  if (!ListOf(control, &access)) {
    result->clear();
    return;
  }
  std::string joined;
  bool first = true;
  for (const std::string& v : SplitText(values, ";")) {
    std::string stored = v;
    for (int32_t i = 0; i < access.Count(); ++i) {
      if (access.Text(i) != v) continue;
      std::string atom;
      stored = AtomOf(access.Data(i), &atom) ? atom : access.Text(i);
      break;
    }
    joined += (first ? "" : ";") + stored;
    first = false;
  }
  *result = joined;
}

// False means only that an exception was caught. When no combo is found the result is true and
// *combo is not written, so the caller must set it to null beforehand.
bool FindParentCombo(Window& control, const Platform::Ui::Form& page, ComboBox** combo) {
  try {
    int16_t marker = 0;
    if (!control.Visible() || !GetCtrlGroupIndex(control.Tag(), &marker)) return true;
    const std::string path = GetTagField(control.Tag(), kTagPath, nullptr);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return true;
    // The slash is kept and also added to the combo's path below: /Job/Grp/Name gives /Job/Grp/,
    // which a combo at /Job/Grp matches.
    const std::string parent = path.substr(0, slash + 1);
    for (Window* candidate : page.Controls()) {
      if (candidate->GetKind() != Kind::kComboBox || candidate->Tag().empty()) continue;
      if (GetTagField(candidate->Tag(), kTagPath, nullptr) + "/" == parent) {
        *combo = static_cast<ComboBox*>(candidate);
        return true;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Occurrence is 1-based and groupPath has no slash at its end. Once the page has grouped controls,
// state.colGrps_xml must be set, as it is dereferenced for them.
void LoadCtrlValues(Platform::Ui::Form& page, int16_t& occurrence, bool onlyGroup,
                    const std::string& groupPath, clssGlobals_& state) {
  if (state.colNodes_.empty() || !state.colNodes_.front()) return;
  const std::string separator = DecimalSeparator();
  const xmlInstance& instance = *state.colNodes_.front();
  const bool reloading = CurrentReloadRequest().pending;
  // A copy of the list, so the loop keeps its place if setting a value alters the page's own list;
  // the controls themselves must stay alive.
  const std::vector<Window*> controls = page.Controls();
  for (Window* control : controls) {
    const std::string tag = control->Tag();
    if (tag.empty() || ContainsNoCase(tag, "USER_TYPE")) continue;
    const int32_t kind = KindOf(tag);
    if (kind == kKindButton || kind == kKindCommand) continue;
    const std::string name = GetTagField(tag, kTagName, nullptr);
    const std::string path = GetTagField(tag, kTagPath, nullptr);
    int16_t marker = 0;
    const bool grouped = GetCtrlGroupIndex(tag, &marker);
    std::string value;
    std::string parent;
    if (grouped) {
      const size_t colon = path.find(':');
      const std::string elementPath = path.substr(0, colon);
      const std::string attribName = colon == std::string::npos ? "" : path.substr(colon + 1);
      const bool hasParent = GetParentPath(&parent, elementPath);
      int32_t use = occurrence;
      // The requested occurrence applies only to direct members of groupPath; other grouped
      // controls read their first one.
      if (groupPath.empty() || !hasParent || parent != groupPath + "/") use = 1;
      ModelRecord record;
      (void)GetGroupXADAttrib(*state.colGrps_xml, name, elementPath, attribName, use, &value, state,
                              &record);
      // This test covers grouped controls only: those outside a group are loaded even when
      // onlyGroup is set.
      if (onlyGroup && (marker != 1 || parent != groupPath + "/")) continue;
    } else {
      ModelRecord record;
      // When no record is found the value stays empty, which clears a text box.
      if (FindNodeInfo(name, instance, &record, path)) value = record.Value();
    }
    const std::string type = ToUpper(control->TypeName());
    if (type == "TEXTBOX") {
      std::string shown = value;
      if (kind == kKindDate || kind == kKindDateNR) {
        (void)FormatDate(&shown);
      } else if (kind == kKindTime || kind == kKindTimeNR) {
        (void)FormatTime(&shown, state);
      } else if (kind == kKindFloat) {
        shown = WithSeparator(shown, separator);
      }
      static_cast<Platform::Ui::TextBox*>(control)->SetText(shown);
    } else if (type == "CHECKBOX") {
      static_cast<Platform::Ui::CheckBox*>(control)->SetValue(modAPIIMP::IsTrue(value) ? 1 : 0);
    } else if (type == "LISTBOX") {
      auto* list = static_cast<ListBox*>(control);
      // Old selections are removed first because the parts below are selected one by one and would
      // add to them. An empty value therefore leaves nothing selected.
      for (int32_t i = 0; i < list->ListCount(); ++i) {
        if (list->Selected(i)) list->SetSelected(i, false);
      }
      if (value.empty()) continue;
      const std::string stored = kind == kKindFloat ? WithSeparator(value, separator) : value;
      std::string shown;
      (void)SelectListValues(*control, stored, &shown, state);
      for (const std::string& part : SplitText(shown, ";")) {
        const int32_t index = list->FindString(part, -1, true);
        if (index >= 0) list->SetSelected(index, true);
      }
    } else if (type == "COMBOBOX") {
      auto* combo = static_cast<ComboBox*>(control);
      // The group's key combo shows which occurrence is loaded, not a value: occurrence 3 selects
      // index 2. A number outside the list leaves the selection alone.
      if (marker == kGroupKeyCombo) {
        if (occurrence - 1 >= 0 && occurrence - 1 < combo->ListCount()) {
          combo->SetListIndex(occurrence - 1);
        }
        continue;
      }
      const std::string stored = kind == kKindFloat ? WithSeparator(value, separator) : value;
      std::string shown;
      (void)SelectListValues(*control, stored, &shown, state);
      std::string name2;
      std::string middle;
      std::string rest;
      if (shown == stored && ParseSRSItem(stored, &name2, &middle, &rest)) {
        std::string display;
        if (AddSRSToCombo(*combo, stored + "\r\n", state, &display)) shown = display;
      }
      std::string id;
      int32_t index = combo->FindString(shown, -1, true);
      // Unless a reload is pending, a cached value for this control makes the first entry win over
      // the one that matched.
      if (!reloading && HasCachedValue(tag, &id, state) && combo->ListCount() > 0) index = 0;
      if (index >= 0) {
        combo->SetListIndex(index);
      } else if (combo->Style() == ComboBox::kDropdownCombo) {
        combo->SetText(shown);
      }
    }
  }
}

// Value is converted in place when a record is found directly, so the caller then sees the stored
// form too.
void StoreCtrlValue(Platform::Ui::Form& page, Window& control, const std::string& name,
                    std::string& value, const std::string& extra, const std::string& path,
                    clssGlobals_& state) {
  (void)extra;
  if (state.colNodes_.empty() || !state.colNodes_.front()) return;
  const std::string tag = control.Tag();
  const int32_t kind = KindOf(tag);
  ModelRecord record;
  if (FindNodeInfo(name, *state.colNodes_.front(), &record, path)) {
    if (kind == kKindDate || kind == kKindDateNR) {
      // A date already in stored form must not be converted a second time.
      if (!IsValidStoredDate(value)) (void)UnformatDate(&value);
    } else if (kind == kKindTime || kind == kKindTimeNR) {
      (void)UnformatTime(&value, state);
    } else if (kind == kKindFloat) {
      const std::string separator = DecimalSeparator();
      if (!separator.empty()) value = ReplaceAll(value, separator, ".");
    }
    try {
      // A hidden control still has its value stored below, but it does not become the control
      // waiting for its check, nor does it mark the form as changed.
      if (control.Visible()) {
        state.g_ctrlAtPrompt = control.hWnd();
        if (!state.g_IsIntrnChange) SetDirty(state);
      }
    } catch (const std::exception&) {
    }
    // Placed after the try block, so the value is written even if the bookkeeping above throws.
    record.SetValue(value);
    return;
  }
  int16_t marker = 0;
  // Without a direct record only a visible member of a group can be stored; its occurrence comes
  // from the combo at the parent path.
  if (!control.Visible() || !GetCtrlGroupIndex(tag, &marker)) return;
  const std::string field = GetTagField(tag, kTagPath, nullptr);
  const size_t colon = field.find(':');
  const std::string elementPath = field.substr(0, colon);
  const std::string attribName = colon == std::string::npos ? "" : field.substr(colon + 1);
  std::string parent;
  if (!GetParentPath(&parent, elementPath)) return;
  for (Window* candidate : page.Controls()) {
    if (candidate->GetKind() != Kind::kComboBox || candidate->Tag().empty()) continue;
    if (GetTagField(candidate->Tag(), kTagPath, nullptr) + "/" != parent) continue;
    // List positions start at 0 and occurrences at 1, so the third entry, index 2, writes to
    // occurrence 3.
    const int32_t occurrence = static_cast<ComboBox*>(candidate)->ListIndex() + 1;
    std::string found;
    ModelRecord groupRecord;
    if (GetGroupXADAttrib(*state.colGrps_xml, GetTagField(tag, kTagName, nullptr), elementPath,
                          attribName, occurrence, &found, state, &groupRecord)) {
      groupRecord.SetValue(value);
      // A member's entry waits for its check like any other: a commit checks it first.
      state.g_ctrlAtPrompt = control.hWnd();
    }
    SetDirty(state);
  }
}

}  // namespace QUARLO::Veldra::Formulo::xMain
