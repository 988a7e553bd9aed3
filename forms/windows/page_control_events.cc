// The dialog page's control events: each edit goes into the model at once, script events run,
// the focus is recorded, colour swatches, group selectors, reload triggers and tabs follow; the
// tab visibility, list values, recent lists and group keys they share.
#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "forms/atom_table.h"
#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/thread_state.h"
#include "forms/user_locale.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "forms/windows/page.h"
#include "platform/base/debug_output.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::CheckBox;
using Platform::Ui::ComboBox;
using Platform::Ui::Ev;
using Platform::Ui::EventArgs;
using Platform::Ui::Hwnd;
using Platform::Ui::ListBox;
using Platform::Ui::TextBox;
using Platform::Ui::Window;

// Handlers are bound to whole control arrays by name, and the element concerned arrives in the
// event as its index or source. Longer reactions are methods of their own, and short ones stay
// here as lambdas.
void xmlWin::BindControlHandlers() {
  const auto focusRecord = [](EventArgs& e) {
    if (e.source != nullptr) ThreadState().g_hLastFocusWnd = e.source->hWnd();
  };
  // The combo boxes of ctrl_cb, the text boxes and the tab strip are not in this list because they
  // get GotFocus handlers of their own below.
  for (const char* array :
       {"ctrl_btn", "ctrl_cb_ns", "ctrl_chk", "ctrl_lst", "ctrl_mtxt", "ctrl_pic"}) {
    On(array, Ev::kGotFocus, focusRecord);
  }
  On("ctrl_cb", Ev::kGotFocus, [this](EventArgs& e) {
    if (e.source == nullptr) return;
    ThreadState().g_hLastFocusWnd = e.source->hWnd();
    RaiseControlEvent(*e.source, "OnGotFocus");
  });
  On("ctrl_txt", Ev::kGotFocus, [](EventArgs& e) {
    if (e.source == nullptr) return;
    auto& text = static_cast<TextBox&>(*e.source);
    // The selection starts after the last character, so typing continues at the end of the text.
    text.SetSelStart(static_cast<int32_t>(text.Text().size()));
  });
  On("ctrl_txt", Ev::kChange, [this](EventArgs& e) { ctrl_txt_Change(e.index); });
  const auto storeText = [this](EventArgs& e) {
    // A control without a Tag has no name or path to store under, so its change is ignored.
    if (e.source == nullptr || m_clsGlobals == nullptr || e.source->Tag().empty()) return;
    std::string value = e.source->WindowText();
    xMain::StoreCtrlValue(*this, *e.source, TagField(*e.source, kTagName), value, "",
                          TagField(*e.source, kTagPath), *m_clsGlobals);
  };
  On("ctrl_mtxt", Ev::kChange, storeText);
  On("ctrl_cb_ns", Ev::kChange, storeText);
  On("ctrl_cb", Ev::kClick, [this](EventArgs& e) { ctrl_cb_Click(e.index); });
  On("ctrl_cb_ns", Ev::kClick, [this](EventArgs& e) { ctrl_cb_ns_Click(e.index); });
  // Enter in a group's key combo selects the entry whose text equals what was typed, which leads
  // on to that entry's values. Text that is not listed changes nothing here, and an entry that is
  // already current is not selected again.
  On("ctrl_cb_ns", Ev::kKeyPress, [this](EventArgs& e) {
    if (e.keyAscii != 13 || e.source == nullptr) return;
    int16_t marker = 0;
    (void)xMain::GetCtrlGroupIndex(e.source->Tag(), &marker);
    if (marker != kGroupKeyCombo) return;
    auto& combo = static_cast<ComboBox&>(*e.source);
    const std::string typed = TrimBlanks(combo.Text());
    if (typed.empty()) return;
    for (int32_t i = 0; i < combo.ListCount(); ++i) {
      if (combo.List(i) != typed) continue;
      if (i != combo.ListIndex()) combo.SetListIndex(i);
      break;
    }
  });
  On("ctrl_chk", Ev::kClick, [this](EventArgs& e) { ctrl_chk_Click(e.index); });
  On("ctrl_btn", Ev::kClick, [this](EventArgs& e) { ctrl_btn_Click(e.index); });
  On("ctrl_lst", Ev::kClick, [this](EventArgs& e) { ctrl_lst_Click(e.index); });
  On("ctrl_pic", Ev::kClick, [this](EventArgs& e) { ctrl_pic_Click(e.index); });
  On("ctrl_pic", Ev::kKeyDown, [this](EventArgs& e) {
    if (e.keyCode == 13 || e.keyCode == 32) ctrl_pic_Click(e.index);
  });
  // The slider's value is committed and applied when the mouse button is released, so that
  // dragging does not apply each step on the way.
  On("ctrl_sldr", Ev::kMouseUp, [this](EventArgs&) {
    CommitChanges();
    if (events_ != nullptr) events_->Apply();
  });
  On("ctrl_tab", Ev::kClick, [this](EventArgs&) { ctrl_tab_Click(); });
  On("ctrl_tab", Ev::kGotFocus, [this](EventArgs&) {
    // Focus that arrives while pending messages are being processed is not recorded, so the last
    // control the user was in stays known.
    if (!ThreadState().g_bInDoEvents) ThreadState().g_hLastFocusWnd = ctrl_tab().hWnd();
  });
  On("ctrl_tab", Ev::kKeyDown, [this](EventArgs& e) {
    // Key codes 33 and 34 are Page Up and Page Down; the strip passes them on and leaves other
    // keys alone.
    if (e.keyCode != 33 && e.keyCode != 34) return;
    // The page's visible vertical scroll bar among the tab strip's siblings scrolls the page.
    Hwnd parent = Platform::Ui::GetParent(ctrl_tab().hWnd());
    for (Hwnd w = Platform::Ui::GetWindow(parent, Platform::Ui::kGwChild); w != 0;
         w = Platform::Ui::GetWindow(w, Platform::Ui::kGwHwndNext)) {
      // The class is matched by a part of its name, and hidden scroll bars are passed over. The
      // first visible one gets the key, and the search ends there.
      if (Platform::Ui::GetClassName(w).find("VScrollBar") == std::string::npos ||
          !Platform::Ui::IsWindowVisible(w)) {
        continue;
      }
      const bool down = e.keyCode == 34;
      (void)Platform::Ui::PostMessage(w, Platform::Ui::Msg::kKeyDown, down ? 34 : 33,
                                      down ? 0x41510001 : 0x41490001);
      break;
    }
  });
  On("ctrl_txt", Ev::kLostFocus, [this](EventArgs& e) { ctrl_txt_LostFocus(e.index); });
  On("ctrl_cb", Ev::kLostFocus, [this](EventArgs& e) { ctrl_cb_LostFocus(e.index); });
  On("ctrl_cb_ns", Ev::kLostFocus, [this](EventArgs& e) { ctrl_cb_ns_LostFocus(e.index); });
  On("ctrl_chk", Ev::kLostFocus, [this](EventArgs& e) { ctrl_chk_LostFocus(e.index); });
  // Buttons and pictures serve as companions of text boxes. Moving from the text to its own picker
  // puts the entry check off, and it is made up for when the picker loses the focus.
  const auto deferred = [this](EventArgs& e) {
    if (e.source != nullptr) CheckDeferredEntry(*e.source);
  };
  On("ctrl_btn", Ev::kLostFocus, deferred);
  On("ctrl_pic", Ev::kLostFocus, deferred);
}

xmlInstance* xmlWin::VisibleInstance() const {
  if (m_clsGlobals == nullptr) return nullptr;
  // The tab index counts from 1 and the collection from 0, with values below 1 taken as 1: 0 and 1
  // both give element 0, and 3 gives element 2. An index past the end gives null, so callers have
  // to test the result.
  const size_t index = static_cast<size_t>(std::max<int16_t>(1, m_nVisibleTabIndex) - 1);
  if (index >= m_clsGlobals->colNodes_.size()) return nullptr;
  return m_clsGlobals->colNodes_[index].get();
}

// ----- Write-back -----

void xmlWin::ctrl_txt_Change(int16_t index) {
  auto* text = dynamic_cast<TextBox*>(FindControl("ctrl_txt", index));
  if (text == nullptr || m_clsGlobals == nullptr) return;
  const std::string tag = text->Tag();
  if (tag.empty()) return;
  std::string value = text->Text();
  // This text box is the free entry of a list box, whose window handle is in its path field. The
  // selected entries and the typed text are stored together under the list's name: A and C
  // selected with X typed gives "A;C;X". The return skips the text box's own storing and its
  // OnChange event.
  if (ContainsNoCase(tag, "USER_TYPE")) {
    const Hwnd listWindow = HandleInText(TagField(*text, kTagPath));
    Window* list = nullptr;
    if (Platform::Ui::IsWindow(listWindow) && xMain::FindCtrlByHwnd(*this, listWindow, &list) &&
        list->GetKind() == Platform::Ui::Kind::kListBox) {
      std::string combined = GetSelectedListText(static_cast<ListBox&>(*list));
      if (!value.empty()) combined += ";" + value;
      xMain::StoreCtrlValue(*this, *list, TagField(*list, kTagName), combined, "",
                            TagField(*list, kTagPath), *m_clsGlobals);
      return;
    }
  } else {
    // Otherwise the box may have a colour swatch, named by the handle in its picker field, which
    // is repainted as the text changes.
    const Hwnd swatchWindow = HandleInText(TagField(*text, kTagPickerWindow));
    Window* swatch = nullptr;
    if (Platform::Ui::IsWindow(swatchWindow) &&
        xMain::FindCtrlByHwnd(*this, swatchWindow, &swatch) &&
        ToUpper(swatch->TypeName()) == "PICTUREBOX") {
      int64_t number = 0;
      double leading = 0;
      const std::string trimmed = TrimBlanks(value);
      char* end = nullptr;
      leading = std::strtod(trimmed.c_str(), &end);
      // The leading number of the text counts, so "255 x" reads as 255. Text without a number, or
      // one outside the 32-bit range, gives 0; the range test has to come before the cast.
      if (end != trimmed.c_str() && leading <= std::numeric_limits<int32_t>::max() &&
          leading >= std::numeric_limits<int32_t>::min()) {
        number = static_cast<int64_t>(leading);
      }
      // Red is the lowest byte: 255 paints red and 16711680 (0xFF0000) paints blue. The mask keeps
      // 24 bits, so -1 becomes white. Empty text shows the window background colour instead of
      // black.
      const uint32_t colour = static_cast<uint32_t>(number) & 0xFFFFFF;
      swatch->SetBackColor(trimmed.empty() ? Platform::Ui::SystemColour(Platform::Ui::kColorWindow)
                                           : Platform::Ui::Rgb(colour & 0xFF, (colour >> 8) & 0xFF,
                                                               (colour >> 16) & 0xFF));
    }
  }
  // The value is stored before the script event is raised, so a script that reads the model finds
  // the new text.
  xMain::StoreCtrlValue(*this, *text, TagField(*text, kTagName), value, "", TagField(*text, kTagPath),
                        *m_clsGlobals);
  RaiseControlEvent(*text, "OnChange");
}

void xmlWin::ctrl_cb_Click(int16_t index) {
  auto* combo = dynamic_cast<ComboBox*>(FindControl("ctrl_cb", index));
  if (combo == nullptr || m_clsGlobals == nullptr || combo->Tag().empty()) return;
  clssGlobals_& g = *m_clsGlobals;
  const int32_t selected = combo->ListIndex();
  int16_t marker = 0;
  (void)xMain::GetCtrlGroupIndex(combo->Tag(), &marker);
  // A group's key combo stores nothing; it loads the values of the chosen entry into the group's
  // controls. Entries count from 1 there, so list index 2 loads entry 3. The flag marks the
  // loading as an internal change, so that filling the controls does not mark the form changed.
  if (marker == kGroupKeyCombo) {
    g.g_IsIntrnChange = true;
    int16_t occurrence = static_cast<int16_t>(selected + 1);
    xMain::LoadCtrlValues(*this, occurrence, true, TagField(*combo, kTagPath), g);
    g.g_IsIntrnChange = false;
    return;
  }
  std::string value = combo->Text();
  // An entry with item data has a stored value that differs from its text, so the text is resolved
  // first. Without a selection or item data, the text itself is stored.
  const int32_t atom = selected >= 0 ? combo->ItemData(selected) : 0;
  if (atom != 0) {
    bool done = false;
    std::string resolved;
    ResolveListValue(*combo, value, &resolved, &done);
    value = resolved;
  }
  // A combo that triggers a conditional reload must not make the form count as edited. Its value
  // is stored under the internal-change flag, and the dirty flag is put back afterwards to what it
  // was here.
  const bool savedDirty = g.g_bIsDirty;
  std::string id;
  const bool trigger = xMain::HasCachedValue(combo->Tag(), &id, g);
  const bool savedInternal = g.g_IsIntrnChange;
  if (trigger) g.g_IsIntrnChange = true;
  xMain::StoreCtrlValue(*this, *combo, TagField(*combo, kTagName), value, "", TagField(*combo, kTagPath),
                        g);
  if (trigger) g.g_IsIntrnChange = savedInternal;
  // For an ordinary combo the id comes from its Tag; without one there is no event to raise.
  if (!trigger) id = TagField(*combo, kTagId);
  if (id.empty()) return;
  if (trigger) {
    g.g_bIsDirty = savedDirty;
    int16_t answer = -1;
    // Pending messages are handled before the event goes out, and the handler may let the page go.
    // That is why IsLoaded is asked before the page's window is used.
    System().DoEvents();
    std::string tag = combo->Tag();
    if (events_ != nullptr) events_->CmbClick(combo->hWnd(), tag, value, answer);
    // An answer of 255 closes the frame. The message is posted rather than sent, so this handler
    // returns before the window is closed.
    if (answer == 255 && IsLoaded()) {
      (void)Platform::Ui::PostMessage(Platform::Ui::GetParent(hWnd()), Platform::Ui::Msg::kClose, 0,
                                      0);
    }
    return;
  }
  std::string scriptId;
  if (GetScriptId(*combo, &scriptId)) {
    std::string args;
    int32_t code = 0;
    int32_t result = 0;
    bool done = false;
    RaiseScriptEvent(scriptId, "OnClick", args, code, result, combo, done);
  }
}

void xmlWin::ctrl_cb_ns_Click(int16_t index) {
  auto* combo = dynamic_cast<ComboBox*>(FindControl("ctrl_cb_ns", index));
  if (combo == nullptr || m_clsGlobals == nullptr || combo->Tag().empty()) return;
  clssGlobals_& g = *m_clsGlobals;
  std::string id;
  const bool hasScript = GetScriptId(*combo, &id);
  const int32_t selected = combo->ListIndex();
  // The list position is kept because RenameGroupKey needs to know the entry being renamed, and
  // typing a new key no longer tells it.
  m_nCbNsIndex = static_cast<int16_t>(selected);
  const auto raiseClick = [&] {
    if (!hasScript) return;
    std::string args;
    int32_t code = 0;
    int32_t result = 0;
    bool done = false;
    RaiseScriptEvent(id, "OnClick", args, code, result, combo, done);
  };
  int16_t marker = 0;
  (void)xMain::GetCtrlGroupIndex(combo->Tag(), &marker);
  // Selecting a key loads the entry's values first, so the script's OnClick runs with the group
  // already showing the new entry.
  if (marker == kGroupKeyCombo) {
    int16_t occurrence = static_cast<int16_t>(selected + 1);
    xMain::LoadCtrlValues(*this, occurrence, true, TagField(*combo, kTagPath), g);
    raiseClick();
    return;
  }
  std::string value = combo->Text();
  if (EqualsNoCase(TagField(*combo, kTagListStyle), "M_NS")) {
    // Multiple selection: the clicked entry joins the field's list of values.
    std::string stored;
    // The list so far comes from the entry its key combo selects when the field is a group member,
    // and from the visible instance otherwise.
    if (marker >= 1) {
      (void)GetGroupMemberValue(*combo, &stored);
    } else if (xmlInstance* instance = VisibleInstance()) {
      ModelRecord record;
      if (xMain::FindNodeInfo(TagField(*combo, kTagName), *instance, &record,
                              TagField(*combo, kTagPath))) {
        stored = record.Value();
      }
    }
    // Stored values use a full stop as decimal sign while the list shows the user's one, so "1.5"
    // has to become "1,5" where the comma is used before the two can match.
    std::string separator;
    if (xMain::GetLocaleString(kLocaleDecimal, &separator) && !separator.empty()) {
      stored = ReplaceAll(stored, ".", separator);
    }
    std::string shown;
    (void)xMain::SelectListValues(*combo, stored, &shown, g);
    const std::string clicked = combo->Text();
    std::string newText = clicked;
    if (!shown.empty()) {
      // An entry joins the list once, compared without regard to case: "A;B" with C clicked
      // becomes "A;B;C", and with b clicked it stays "A;B".
      bool present = false;
      for (const std::string& part : SplitText(shown, ";"))
        present = present || EqualsNoCase(part, clicked);
      newText = present ? shown : shown + ";" + clicked;
      // Here the field takes the combo's index in its control array, not the list position set
      // above. It and the joined text are set before the focus moves to tmp_btn, so they are in
      // place when that button receives it.
      m_nCbNsIndex = index;
      m_szCbNsText = newText;
      tmp_btn().SetFocus();
    }
    value = newText;
  }
  std::string resolved;
  bool done = false;
  ResolveListValue(*combo, value, &resolved, &done);
  value = resolved;
  // The script's OnClick comes before the value is stored, so a script that reads the model at
  // this point still finds the old value.
  raiseClick();
  xMain::StoreCtrlValue(*this, *combo, TagField(*combo, kTagName), value, "", TagField(*combo, kTagPath),
                        g);
}

// The box keeps the word pair its field already uses. A stored "No" is answered with yes or no, a
// stored "off" with ON or OFF, and anything else with true or false. Quotation marks around the
// stored word are ignored when the pair is chosen.
void xmlWin::ctrl_chk_Click(int16_t index) {
  auto* box = dynamic_cast<CheckBox*>(FindControl("ctrl_chk", index));
  if (box == nullptr || m_clsGlobals == nullptr || box->Tag().empty()) return;
  int16_t marker = 0;
  const bool grouped = xMain::GetCtrlGroupIndex(box->Tag(), &marker);
  std::string yes = "true";
  std::string no = "false";
  ModelRecord record;
  xmlInstance* instance = VisibleInstance();
  if (instance != nullptr &&
      xMain::FindNodeInfo(TagField(*box, kTagName), *instance, &record, TagField(*box, kTagPath))) {
    const std::string current = ToUpper(ReplaceAll(record.Value(), "\"", ""));
    if (current == "YES" || current == "NO") {
      yes = "yes";
      no = "no";
    } else if (current == "ON" || current == "OFF") {
      yes = "ON";
      no = "OFF";
    }
    // A field found in the visible instance is written directly through its record. A hidden box
    // still stores its value but does not mark the form changed.
    record.SetValue(box->Value() == 1 ? yes : no);
    if (box->Visible()) (void)MarkChanged();
  } else if (grouped) {
    std::string value = box->Value() == 1 ? "true" : "false";
    xMain::StoreCtrlValue(*this, *box, TagField(*box, kTagName), value, "", TagField(*box, kTagPath),
                          *m_clsGlobals);
  }
  RaiseControlEvent(*box, "OnClick");
}

void xmlWin::ctrl_lst_Click(int16_t index) {
  auto* list = dynamic_cast<ListBox*>(FindControl("ctrl_lst", index));
  if (list == nullptr || m_clsGlobals == nullptr || list->Tag().empty()) return;
  if (list->ListCount() == 0) return;
  const std::string joined = GetSelectedListText(*list);
  std::string resolved;
  xMain::ResolveListValues(*list, joined, &resolved);
  // When the selected texts have no separate stored values, the joined texts themselves are
  // stored.
  std::string value = resolved.empty() ? joined : resolved;
  xMain::StoreCtrlValue(*this, *list, TagField(*list, kTagName), value, "", TagField(*list, kTagPath),
                        *m_clsGlobals);
}

void xmlWin::ctrl_pic_Click(int16_t index) {
  try {
    Window* swatch = FindControl("ctrl_pic", index);
    if (swatch == nullptr) return;
    const Hwnd owner = HandleInText(TagField(*swatch, 0));
    if (!Platform::Ui::IsWindow(owner)) return;
    // The owner's number is the starting colour, held to 24 bits as for the COLOR button. The
    // swatch is not painted here; ctrl_txt_Change does that when the owner's text changes.
    if (xMain::GetTagField(swatch->Tag(), kTagPath, nullptr) == "COLOR") {
      const std::string text = Platform::Ui::GetWindowText(owner);
      const auto number = ParseInteger(text, 0, INT64_MAX);
      const Platform::Ui::Colour initial =
          number ? static_cast<Platform::Ui::Colour>(std::min<int64_t>(*number, 16777215)) : 0;
      Platform::Ui::Colour chosen = 0;
      if (Platform::Ui::ChooseColour(System(), hWnd(), initial, 0x103, &chosen)) {
        (void)Platform::Ui::SetWindowText(owner, std::to_string(chosen));
      }
    }
    // The owner is clicked after a cancelled dialog too, and for swatches whose action is not
    // COLOR.
    xMain::ClickWindow(owner);
  } catch (const std::exception&) {
  }
}

void xmlWin::ctrl_tab_Click() {
  Platform::Ui::TabStrip& tabs = ctrl_tab();
  const int32_t selected = tabs.SelectedIndex();
  // A click on the tab that is already shown must not reload the values.
  if (selected == m_nCurTab) return;
  showGrpCtrls_(selected);
  // A tab whose Tag is not a whole number, or no tab at all, gives scroll range 0.
  const auto tabNumber =
      selected >= 1 ? ParseInteger(tabs.TabAt(selected).tag, INT16_MIN, INT16_MAX) : std::nullopt;
  RaiseScrollRange(tabNumber ? static_cast<int16_t>(*tabNumber) : 0);
  // The new tab starts at its first instance, and the index is reset before the values are loaded
  // because it supplies the occurrence.
  m_nVisibleTabIndex = 1;
  m_nCurTab = static_cast<int16_t>(selected);
  if (m_clsGlobals == nullptr) return;
  // Loading writes into controls whose change events store values, so it runs as an internal
  // change and the form does not count as edited.
  m_clsGlobals->g_IsIntrnChange = true;
  int16_t occurrence = m_nVisibleTabIndex;
  xMain::LoadCtrlValues(*this, occurrence, selected != 0, "", *m_clsGlobals);
  m_clsGlobals->g_IsIntrnChange = false;
}

// ----- Tab visibility, list values, recent lists -----

void xmlWin::showGrpCtrls_(int32_t tab) {
  if (m_clsGlobals == nullptr) return;
  Platform::Ui::TabStrip& tabs = ctrl_tab();
  // Tabs count from 1. An index outside the strip, or a Tag without a page number, leaves the
  // visibility of the controls as it was.
  if (tab < 1 || tab > tabs.TabCount()) return;
  const std::string tag = xMain::GetTagField(tabs.TabAt(tab).tag, 0, nullptr);
  if (tag.empty()) return;
  const auto page = ParseInteger(tag, INT16_MIN, INT16_MAX);
  if (!page) return;
  for (const auto& group : m_clsGlobals->colVisibleCtrls_) {
    if (!group) continue;
    for (const auto& names : group->colNames()) {
      for (const auto& record : names->colNames()) {
        const auto& info = record->cVInfo_;
        // A control can belong to several pages: with pages 1 and 3 in its list, it shows on the
        // tabs of both and is hidden on page 2.
        const bool visible = std::find(info->colGrpIndx.begin(), info->colGrpIndx.end(),
                                       static_cast<int16_t>(*page)) != info->colGrpIndx.end();
        for (const clsVInfo::Control& entry : info->colhWnd_) {
          // The guard is inside the loop, so a control that fails does not keep the rest from
          // being shown or hidden. Controls that are gone are skipped.
          try {
            Window* control = entry.Existing();
            if (control != nullptr && control->IsAlive()) control->SetVisible(visible);
          } catch (const std::exception&) {
          }
        }
      }
    }
  }
}

// Starts from the stored value of the text and then treats spatial references specially. When
// something throws, *done keeps the value the caller gave it.
void xmlWin::ResolveListValue(ComboBox& combo, const std::string& text, std::string* value,
                              bool* done) {
  try {
    xMain::ResolveListValues(combo, text, value);
    // A value containing "{SRS}" is a key into the shared parameters and is replaced by the
    // definition held there; when there is none, the key itself stays.
    if (ContainsNoCase(*value, "{SRS}")) {
      std::string definition;
      if (m_clsGlobals != nullptr && m_clsGlobals->colSP.Get(*value, &definition)) {
        *value = definition;
      }
    } else if (xMain::HasTagFlag(combo.Tag(), kTagFlagSpatialReference) &&
               m_clsGlobals != nullptr) {
      std::string name;
      std::string middle;
      std::string rest;
      if (xMain::ParseSRSItem(text, &name, &middle, &rest)) {
        std::string shown;
        if (xMain::AddSRSToCombo(combo, text, *m_clsGlobals, &shown)) *value = text;
      }
    }
    *done = true;
  } catch (const std::exception&) {
  }
}

std::string xmlWin::GetSelectedListText(const ListBox& list) {
  std::string text;
  for (int32_t i = 0; i < list.ListCount(); ++i) {
    // Each selected entry is written with a ";" after it and the last one is taken off again: A
    // and C give "A;C". With nothing selected the text is empty.
    if (list.Selected(i)) text += list.List(i) + ";";
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// ----- Group keys -----

bool xmlWin::RenameGroupKey(ComboBox& combo) {
  try {
    if (m_clsGlobals == nullptr) return false;
    clssGlobals_& g = *m_clsGlobals;
    const std::string text = TrimBlanks(combo.Text());
    if (text.empty()) return false;
    // Text equal to a listed key is a choice or a duplicate, not a rename, so false is returned
    // and no question is asked.
    for (int32_t i = 0; i < combo.ListCount(); ++i) {
      if (combo.List(i) == text) return false;
    }
    const std::vector<std::string>& paths = g.colGrps_xml->getColxPaths();
    if (paths.empty()) return true;
    const std::string path = TagField(combo, kTagPath);
    size_t k = paths.size();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == path) {
        k = i + 1;
        break;
      }
    }
    const std::string& groupPath = paths[k - 1];
    std::shared_ptr<clsColNames> definition;
    if (!g.colGrps_xad->getColGrp(groupPath, &definition) || !definition ||
        definition->getColxmlInst().empty()) {
      return true;
    }
    const xmlInstance& keyed = *definition->getColxmlInst().front();
    // Both low flag bits mark a keyed group, as in GroupEntryCommand; in other groups there is no
    // key to rename.
    if ((keyed.nFlags & 3) != 3) return true;
    std::shared_ptr<clsColNames> entries;
    if (!g.colGrps_xml->getColGrp(groupPath, &entries) || !entries) return true;
    const auto& list = entries->getColxmlInst();
    // The position is the one ctrl_cb_ns_Click kept. Without a selection it is -1, and adding 1 to
    // the converted value wraps to 0, which the next test turns away.
    const size_t entry = static_cast<size_t>(m_nCbNsIndex) + 1;
    if (entry < 1 || entry > list.size() || !list[entry - 1]) return true;
    std::shared_ptr<NodeInfo> key;
    for (const auto& node : list[entry - 1]->cNodes_) {
      if (node && node->szName == keyed.szKey) {
        key = node;
        break;
      }
    }
    if (!key) return true;
    constexpr int32_t kYesNoQuestion = 4 | 32;
    // The question shows both keys, as in "(old -> new)", after the resource text.
    const int32_t answer =
        ShowMessageBox(modCom::LoadResText(112) + " (" + key->szValue + " -> " + text + ")",
                       kYesNoQuestion, kApplicationTitle);
    if (answer == kIdYes) {
      // The model's key and the combo's list text change together, because entries are labelled by
      // their key. On any other answer the combo goes back to the old key, and the model is
      // untouched.
      key->szValue = text;
      combo.SetList(m_nCbNsIndex, text);
      combo.SetListIndex(m_nCbNsIndex);
    } else {
      combo.SetText(key->szValue);
    }
    xMain::ClickWindow(combo.hWnd());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool xmlWin::GetGroupMemberValue(ComboBox& combo, std::string* value) {
  try {
    if (m_clsGlobals == nullptr) return false;
    clssGlobals_& g = *m_clsGlobals;
    if (TrimBlanks(combo.Text()).empty()) return false;
    const std::vector<std::string>& paths = g.colGrps_xml->getColxPaths();
    // With no groups registered the call still returns true and leaves *value alone, so callers
    // should set it beforehand.
    if (paths.empty()) return true;
    std::string parent;
    if (!xMain::GetParentPath(&parent, TagField(combo, kTagPath))) return false;
    // The last character is taken off before the comparison, as the registered group paths do not
    // carry it.
    parent.pop_back();
    if (std::find(paths.begin(), paths.end(), parent) == paths.end()) return false;
    ComboBox* key = nullptr;
    if (!xMain::FindParentCombo(combo, *this, &key) || key == nullptr || key->ListCount() == 0) {
      return false;
    }
    // The key combo's position counts from 0 and entries from 1. No selection gives entry 0, which
    // the range test below refuses.
    const int32_t entry = key->ListIndex() + 1;
    std::shared_ptr<clsColNames> entries;
    if (!g.colGrps_xml->getColGrp(parent, &entries) || !entries) return false;
    const auto& list = entries->getColxmlInst();
    if (entry < 1 || static_cast<size_t>(entry) > list.size() || !list[entry - 1]) return false;
    for (const auto& node : list[entry - 1]->cNodes_) {
      // When no member has the field's name, *value stays as it was and the result is still true.
      if (node && node->szName == TagField(combo, kTagName)) {
        *value = node->szValue;
        break;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void xmlWin::GetXadAttribute(const Window& control, const std::string& name, std::string* value,
                             bool* found) const {
  *found = false;
  if (m_clsGlobals == nullptr || !m_clsGlobals->xad_) return;
  const std::string path = TagField(control, kTagPath);
  if (path.empty() || path.find("/#document") == std::string::npos) return;
  // Dropping the 10 characters of "/#document" and adding a slash turns "/#document/form/size"
  // into "//form/size", which matches at any depth of the definition.
  const std::string xpath = "/" + path.substr(10);
  // Anything from the first colon on is cut off: "//form/size:2" looks up "//form/size". Without a
  // colon, find gives npos and the whole path is used.
  const Platform::Xml::Node node =
      m_clsGlobals->xad_->SelectSingleNode(xpath.substr(0, xpath.find(':')));
  if (node.IsNull() || node.Attributes().empty()) return;
  const Platform::Xml::Node attribute = node.AttributeNode(name);
  if (attribute.IsNull()) {
    // A missing attribute is only traced; *found stays false and *value keeps what the caller put
    // there.
    Platform::OutputDebugString("*Attribute {" + name + "} not found!");
    return;
  }
  *value = attribute.Text();
  *found = true;
}

}  // namespace QUARLO::Veldra::Formulo
