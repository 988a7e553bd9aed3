// The dialog page's entry checks when a control is left: the check by value kind and rule, its
// message and status, the focus brought back to a refused entry, scripts' lost-focus answers,
// and the recent spatial references and folders kept up to date.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "forms/atom_table.h"
#include "forms/control_access.h"
#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/thread_state.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "forms/windows/page.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::ComboBox;
using Platform::Ui::Hwnd;
using Platform::Ui::TextBox;
using Platform::Ui::Window;

namespace {

// The message of a code and its format line.
std::string EntryMessage(int32_t code) {
  // Codes 2 to 8 are the control's own kind number; 14, 15 and 16 are set by ReportEntryError for
  // the rules "_%_", "_N%_" and "_CD_".
  switch (code) {
    case 2:
      return "expecting a number";
    case 3:
      return "expecting an integer number";
    case 4:
      return "expecting a valid date\r\nFormat: DD/MM/YYYY";
    case 5:
      return "expecting a valid date or N/R\r\nFormat: DD/MM/YYYY / N/R";
    case 6:
      return "expecting a valid time\r\nFormat: HH:MM:SSSS";
    case 7:
      return "expecting a valid time or N/R\r\nFormat: HH:MM:SSSS / N/R";
    case 8:
      return "expecting a valid date and time\r\nFormat: YYYYMMDDTHHMMSS";
    case 14:
      return "expecting a number with '%' at the end";
    case 15:
      return "expecting a number with or without '%' at the end";
    case 16:
      return "expecting a number/comma delimited list of numbers";
    // A code without a message leaves just the lead text that ShowEntryError puts in front.
    default:
      return "";
  }
}

// Reads the number at the start of the text and ignores what follows, so "12 mm" gives 12. Text
// that starts with no number gives 0.
double NumberOf(const std::string& text) {
  const std::string trimmed = TrimBlanks(text);
  return std::strtod(trimmed.c_str(), nullptr);
}

}  // namespace

// Picks one check for the entry: a script rule, a date or time test, a number test with its rules,
// or the overwrite question for other text boxes. A refused entry is reported, then the focus goes
// back to the control and the result is true. The handlers in this file ignore the result, as the
// focus has been dealt with by then.
bool xmlWin::CheckCtrlValue(Window& control) {
  if (m_clsGlobals == nullptr) return false;
  clssGlobals_& g = *m_clsGlobals;
  // A user on the way to the Cancel button must be able to leave with a bad entry.
  if (g.gWndCancelBtn != 0 && Platform::Ui::GetFocus() == g.gWndCancelBtn) return false;
  const std::string tag = control.Tag();
  if (tag.empty() || ContainsNoCase(tag, "USER_TYPE")) return false;
  const std::string rule = TagField(control, kTagValidationRule);
  std::string text = DefaultPropertyText(control);
  // A colon marks a script procedure, which replaces all the checks below. A result other than 0
  // ends the check with false. With result 0, a code other than 0 brings the focus back, but no
  // message is shown here.
  if (rule.find(':') != std::string::npos) {
    int32_t code = 0;
    int32_t result = 0;
    if (events_ != nullptr) events_->DoScript(rule, text, "", code, result);
    if (result != 0) return false;
    if (code != 0) xMain::ClickWindow(control.hWnd());
    return true;
  }
  const auto kindValue = ParseInteger(TagField(control, kTagKind), INT32_MIN, INT32_MAX);
  // A kind that is missing or not a number counts as 0.
  const int32_t kind = kindValue ? static_cast<int32_t>(*kindValue) : 0;
  bool failure = false;
  int32_t failureKind = 0;
  std::string rangeText;
  if (kind >= kKindDate && kind <= kKindDateTime) {
    // An empty date or time is accepted without a test.
    if (!text.empty()) {
      g.gxfdVisible = false;
      const bool ok = xMain::IsValidValue(text, kind, g);
      g.gxfdVisible = true;
      // The N/R kinds have no minimum length, since "N/R" has just three characters. A plain time
      // needs at least 8, as in "12:30:00", and the others at least 10, so "1/2/2024" with its 8
      // is refused even if IsValidValue accepts it.
      if (kind == kKindDateNR || kind == kKindTimeNR) {
        failure = !ok;
      } else if (kind == kKindTime) {
        failure = text.size() < 8 || !ok;
      } else {
        failure = text.size() < 10 || !ok;
      }
    }
  } else if (kind == kKindFloat || kind == kKindInt) {
    if (control.GetKind() == Platform::Ui::Kind::kComboBox) {
      auto& combo = static_cast<ComboBox&>(control);
      // A list entry with item data carries an atom, whose text is checked in place of the text
      // shown in the combo box.
      if (combo.ListIndex() >= 0 && combo.ItemData(combo.ListIndex()) != 0) {
        (void)modAPIIMP::GetAtomText(combo.ItemData(combo.ListIndex()), &text);
      }
    }
    const bool pct = rule == "_%_" || rule == "_N%_";
    const bool optional = rule == "_N%_";
    const bool list = rule == "_CD_";
    const size_t percent = text.find('%');
    const bool hasPercent = pct && percent != std::string::npos;
    // A percent sign is taken off only at the very end, so "12%" is tested as "12", while "1%2" is
    // tested as it stands.
    if (pct && percent != std::string::npos && percent + 1 == text.size()) text.pop_back();
    bool allOk = true;
    if (list) {
      // Each part is tested by itself and the first bad one ends the loop: "1,x,3" stops at "x".
      for (const std::string& part : SplitText(text, ",")) {
        if (!xMain::IsValidValue(part, kind, g)) {
          allOk = false;
          break;
        }
      }
    }
    const bool ok = xMain::IsValidValue(text, kind, g);
    // The verdict on the whole text does not count for a list, because "1,2,3" is not one number;
    // allOk decides there.
    if (!ok && !list) {
      failure = true;
    } else {
      if (pct) {
        if (hasPercent) {
          text += "%";
        } else if (!text.empty() && !optional) {
          // "5" fails under "_%_" but passes under "_N%_", where the sign is optional. An empty
          // text does not fail at this point.
          failure = true;
        }
      } else if (list && !allOk) {
        failure = true;
      }
      // The other rules are compared as a whole but this one by a part of its text, so a range
      // rule is never a percent or list rule as well.
      if (rule.find("_RANGE_") != std::string::npos) {
        std::string xpath;
        std::string last;
        const std::string path = TagField(control, kTagPath);
        if (path.rfind("/#document", 0) == 0 && xMain::DocPathToXPath(path, &xpath, &last) &&
            g.xad_) {
          // An error during the lookup leaves the range untested and does not refuse the entry.
          try {
            const Platform::Xml::Node node = g.xad_->SelectSingleNode(xpath);
            const Platform::Xml::Node attribute =
                node.IsNull() ? Platform::Xml::Node() : node.AttributeNode(last + "_LIST_");
            if (!attribute.IsNull()) {
              // The limits come from the attribute named by the last path part plus "_LIST_". "[1
              // - 10]" becomes "[1-10]", which the message shows, and then the bounds 1 and 10.
              // Both bounds are allowed: 10 passes and 11 fails.
              rangeText = ReplaceAll(attribute.Text(), " ", "");
              const std::vector<std::string> bounds =
                  SplitText(ReplaceAll(ReplaceAll(rangeText, "[", ""), "]", ""), "-");
              if (bounds.size() >= 2) {
                const double v = NumberOf(text);
                if (v < NumberOf(bounds[0]) || v > NumberOf(bounds[1])) {
                  failure = true;
                  // Kind 1 makes the report use the range text; kind 2, set below, stands for a
                  // cancelled overwrite.
                  failureKind = 1;
                }
              }
            }
          } catch (const std::exception&) {
          }
        }
      }
    }
  } else if (control.GetKind() == Platform::Ui::Kind::kTextBox) {
    bool cancel = false;
    if (ConfirmOverwrite(static_cast<TextBox&>(control), &cancel) && cancel) {
      failure = true;
      failureKind = 2;
    }
  }
  if (!failure) return false;
  // A cancelled overwrite gets no entry message, only the return of the focus.
  if (failureKind != 2) {
    bool done = false;
    ReportEntryError(control, failureKind, rangeText, &done);
  }
  // The old handle is cleared before the focus is moved. If that move fails, the
  // kRefusedEntryFocus marker takes its place, and ctrl_txt_LostFocus looks for it when a tab
  // strip is the active control.
  ThreadState().g_hLastFocusWnd = 0;
  if (!SetTabFocusToCurrent()) ThreadState().g_hLastFocusWnd = kRefusedEntryFocus;
  xMain::ClickWindow(control.hWnd());
  return true;
}

// Sets done only after the message was shown; an exception on the way leaves the caller's value
// alone.
void xmlWin::ReportEntryError(const Window& control, int32_t rangeFlag,
                              const std::string& rangeText, bool* done) {
  try {
    const auto kindValue = ParseInteger(TagField(control, kTagKind), INT32_MIN, INT32_MAX);
    int32_t code = kindValue ? static_cast<int32_t>(*kindValue) : 0;
    const std::string rule = TagField(control, kTagValidationRule);
    // A percent or list rule says more about the expected format than the kind does, so its code
    // replaces the kind number.
    if (rule == "_%_") code = 14;
    if (rule == "_N%_") code = 15;
    if (rule == "_CD_") code = 16;
    std::string text;
    bool found = false;
    GetXadAttribute(control,
                    xMain::GetLocalizedAttribName(TagField(control, kTagName), "_VALIDATIONTEXT_"),
                    &text, &found);
    bool useText = found;
    // A validation text found for the control wins over the built-in range message.
    if (rangeFlag == 1 && !found) {
      useText = true;
      text = "Value out of range, please enter a value between " + rangeText;
    }
    ShowEntryError(code, useText, text);
    *done = true;
  } catch (const std::exception&) {
  }
}

void xmlWin::ShowEntryError(int32_t code, bool useGivenText, const std::string& text) {
  if (m_clsGlobals == nullptr) return;
  clssGlobals_& g = *m_clsGlobals;
  // The text stays in the globals as the status, with code 100, as well as being shown. A given
  // text is used as it is, with no lead text.
  g.gszStatusString = useGivenText ? text : modCom::LoadResText(108) + " " + EntryMessage(code);
  g.gnStatusCode = 100;
  xMain::ShowMessage(g.gszStatusString, kMbIconInformation, g, modCom::LoadResText(113));
}

// A companion's Tag starts with the window handle of its owner, up to the first comma. Without a
// comma, or when that window no longer exists, both answers are false, so isOwn is never true
// without hasOwner.
void xmlWin::IsCompanionOf(const Window& companion, const Window& textBox, bool* isOwn,
                           bool* hasOwner) {
  *isOwn = false;
  *hasOwner = false;
  const std::string tag = companion.Tag();
  const size_t comma = tag.find(',');
  if (comma == std::string::npos) return;
  const Hwnd owner = HandleInText(tag.substr(0, comma));
  if (!Platform::Ui::IsWindow(owner)) return;
  *hasOwner = true;
  *isOwn = owner == textBox.hWnd();
}

// Takes up the entry that ctrl_txt_LostFocus or ctrl_cb_ns_LostFocus noted in m_ctlLastText when
// the focus went to a button. A group combo box may have its key renamed here; other controls get
// the value check they were spared.
void xmlWin::CheckDeferredEntry(const Window& companion) {
  Hwnd focus = Platform::Ui::GetFocus();
  const Hwnd focusParent = Platform::Ui::GetParent(focus);
  if (Platform::Ui::IsWindow(focusParent)) {
    Hwnd sibling = Platform::Ui::GetWindow(focusParent, Platform::Ui::kGwHwndFirst);
    if (sibling == 0) sibling = focusParent;
    Hwnd found = focusParent;
    // The focus can sit in a window inside a combo box, so the combo box found around it stands in
    // for the focus in the tests below.
    if (xMain::FindSiblingWindow(&found, "THUNDER", "COMBOBOX", -1)) focus = found;
  }
  Window* last = m_ctlLastText != 0 ? System().FromHandle(m_ctlLastText) : nullptr;
  int16_t marker = 0;
  Window* focused = nullptr;
  if (last != nullptr && ToUpper(last->TypeName()) == "COMBOBOX" &&
      xMain::GetCtrlGroupIndex(last->Tag(), &marker) &&
      xMain::FindCtrlByHwnd(*this, focus, &focused)) {
    if (TagField(companion, kTagPath) == "GROUP") {
      auto& combo = static_cast<ComboBox&>(*last);
      // The key stays as it is unless the focus is on a control owned by this same combo box.
      if (HandleInText(TagField(*focused, 0)) != combo.hWnd()) return;
      const std::string typed = TrimBlanks(combo.Text());
      for (int32_t i = 0; i < combo.ListCount(); ++i) {
        // Text equal to a listed entry, ignoring case, is a choice and not a new name, so nothing
        // is renamed.
        if (EqualsNoCase(combo.List(i), typed)) return;
      }
      (void)RenameGroupKey(combo);
    }
    // Group combo boxes stop here and never reach the value check below.
    return;
  }
  // The check runs only while the focus stays under the companion's own parent window and the
  // companion belongs to the noted control.
  if (last != nullptr &&
      Platform::Ui::GetParent(companion.hWnd()) == Platform::Ui::GetParent(focus)) {
    bool isOwn = false;
    bool hasOwner = false;
    IsCompanionOf(companion, *last, &isOwn, &hasOwner);
    if (isOwn && hasOwner) (void)CheckCtrlValue(*last);
  }
}

// Waits for the focus to settle, asks the script, and then acts on its answer or runs the built-in
// check. The check is put off when the focus went to the text box's own button or picture.
void xmlWin::ctrl_txt_LostFocus(int16_t index) {
  Window* text = FindControl("ctrl_txt", index);
  if (text == nullptr || m_clsGlobals == nullptr) return;
  FormThreadState& thread = ThreadState();
  thread.g_bInDoEvents = true;
  System().DoEvents();
  thread.g_bInDoEvents = false;
  // Events handled during DoEvents may have destroyed the control or unloaded the page, so both
  // are tested again before use.
  if (!text->IsAlive() || !IsLoaded()) return;
  Window* active = ActiveControl();
  // After a refused entry whose focus could not be restored, a tab strip may be active; the text
  // box then takes the focus back and nothing is checked again.
  if (active != nullptr && EqualsNoCase(active->TypeName(), "TabStrip") &&
      thread.g_hLastFocusWnd == kRefusedEntryFocus) {
    if (!SetTabFocusToCurrent() && text->Enabled() && text->IsShown()) {
      text->SetFocus();
      return;
    }
  }
  const Hwnd focus = Platform::Ui::GetFocus();
  bool toScript = true;
  const Hwnd pageParent = Platform::Ui::GetParent(hWnd());
  // When the focus went to a window beside the page, under the same parent, the script is told
  // only if that window or one after it in the window order is a command button.
  if (focus != 0 && Platform::Ui::GetParent(focus) == pageParent && pageParent != 0) {
    toScript = false;
    for (Hwnd w = focus; w != 0; w = Platform::Ui::GetWindow(w, Platform::Ui::kGwHwndNext)) {
      const std::string name = Platform::Ui::GetClassName(w);
      if (ContainsNoCase(name, "THUNDER") && ContainsNoCase(name, "COMMANDBUTTON") &&
          Platform::Ui::GetParent(w) == pageParent) {
        toScript = true;
        break;
      }
    }
  }
  if (m_clsGlobals->nCtrlTxt == 0) return;
  int32_t code = 0;
  int32_t result = 0;
  // If the script is not asked, code and result stay 0 and the built-in check still runs.
  if (toScript) RaiseControlEvent(*text, "OnLostFocus", &code, &result);
  // Code 100 means the script decided. With -1 the focus returns to the last window, with 1 the
  // new focus stands, and with 2 the standard message comes first and then the focus returns. None
  // of the three runs the built-in check.
  if (code == 100) {
    if (result == -1) {
      xMain::ClickWindow(thread.g_hLastFocusWnd);
      (void)SetTabFocusToCurrent();
      return;
    }
    if (result == 1) {
      thread.g_hLastFocusWnd = focus;
      // A control of this page can take the focus itself; any other window has to be clicked
      // through its handle.
      if (active != nullptr && active->hWnd() == focus) {
        active->SetFocus();
      } else {
        xMain::ClickWindow(focus);
      }
      return;
    }
    if (result == 2) {
      Window* refused = nullptr;
      if (xMain::FindCtrlByHwnd(*this, thread.g_hLastFocusWnd, &refused)) {
        bool done = false;
        ReportEntryError(*refused, 0, "", &done);
        (void)SetTabFocusToCurrent();
        xMain::ClickWindow(thread.g_hLastFocusWnd);
      }
      return;
    }
  }
  if (active != nullptr &&
      (EqualsNoCase(active->Name(), "CTRL_BTN") || EqualsNoCase(active->Name(), "CTRL_PIC"))) {
    m_ctlLastText = text->hWnd();
    bool isOwn = false;
    bool hasOwner = false;
    IsCompanionOf(*active, *text, &isOwn, &hasOwner);
    // The text box's own companion leaves the check to CheckDeferredEntry, and a button without an
    // owner triggers none. Only a button of another control leads to the check here.
    if (isOwn || !hasOwner || result != 0) return;
    (void)CheckCtrlValue(*text);
    return;
  }
  // A result other than 0 tells the page to leave the value unchecked.
  if (result == 0) (void)CheckCtrlValue(*text);
}

// Runs the value check first and the script event last. A refusal does not stop the later steps.
void xmlWin::ctrl_cb_LostFocus(int16_t index) {
  Window* control = FindControl("ctrl_cb", index);
  if (control == nullptr || m_clsGlobals == nullptr) return;
  auto& combo = static_cast<ComboBox&>(*control);
  (void)CheckCtrlValue(combo);
  if (xMain::HasTagFlag(combo.Tag(), kTagFlagSpatialReference)) {
    try {
      std::string list;
      if (m_clsGlobals->colSP.Get("SRS", &list) && !list.empty()) {
        const std::vector<std::string> entries = SplitText(list, "\r\n");
        // The entry whose name matches the combo box text goes to the top of the recent list, and
        // the new order is stored under "SRS". Entries that ParseSRSItem cannot read are passed
        // over.
        for (size_t i = 0; i < entries.size(); ++i) {
          std::string name;
          std::string middle;
          std::string rest;
          if (!xMain::ParseSRSItem(entries[i], &name, &middle, &rest)) continue;
          if (!EqualsNoCase(name, combo.Text())) continue;
          std::string moved;
          if (xMain::MoveSRSEntryToTop(*m_clsGlobals, static_cast<int32_t>(i), &moved)) {
            m_clsGlobals->colSP.Put("SRS", moved);
          }
        }
      }
    } catch (const std::exception&) {
    }
  }
  RaiseControlEvent(combo, "OnLostFocus");
}

// Here the script is asked before the value check, so its answer can replace the check. For a
// group combo box a rename of the key follows.
void xmlWin::ctrl_cb_ns_LostFocus(int16_t index) {
  Window* control = FindControl("ctrl_cb_ns", index);
  if (control == nullptr || m_clsGlobals == nullptr) return;
  // While the focus is on tmp_btn, the entry does not count as left: no cache update, event or
  // check.
  if (Platform::Ui::GetFocus() == tmp_btn().hWnd()) return;
  auto& combo = static_cast<ComboBox&>(*control);
  Platform::Ui::CommandButton* button = nullptr;
  bool found = false;
  FindCompanionButton(&combo, &button, &found);
  if (found && ToUpper(TagField(*button, kTagPath)) == "DIR") {
    // The recent folders: a typed folder joins the cache (and the list while the cache is empty).
    const std::string text = ReplaceAll(combo.Text(), "\"", "");
    bool listed = false;
    for (int32_t i = 0; i < combo.ListCount(); ++i)
      listed = listed || EqualsNoCase(combo.List(i), text);
    if (!listed) {
      std::string cache;
      std::string updated;
      if (xMain::TryGetItem("DIR_CACHE", m_clsGlobals->colSP, &cache)) {
        // The newest folder goes in front: with "C:\A\r\n" cached, "C:\B" gives
        // "C:\B\r\nC:\A\r\n".
        updated = text + "\r\n" + cache;
      } else {
        updated = text + "\r\n";
        combo.AddItem(text, 0);
      }
      m_clsGlobals->colSP.Put("DIR_CACHE", updated);
    }
  }
  int32_t code = 0;
  int32_t result = 0;
  RaiseControlEvent(combo, "OnLostFocus", &code, &result);
  if (code == 100 && result == -1) {
    xMain::ClickWindow(combo.hWnd());
    return;
  }
  // An accepting script ends the handler, which skips the group rename as well as the check.
  if (code == 100 && result == 1) return;
  if (result == 0) (void)CheckCtrlValue(combo);
  int16_t marker = 0;
  (void)xMain::GetCtrlGroupIndex(combo.Tag(), &marker);
  if (marker != kGroupKeyCombo) return;
  Platform::Ui::CommandButton* focused = nullptr;
  bool onButton = false;
  GetFocusedButton(&focused, &onButton);
  if (onButton) {
    const Hwnd owner = HandleInText(TagField(*focused, 0));
    if (Platform::Ui::IsWindow(owner) && owner == combo.hWnd()) {
      // The focus went to the combo box's own button, so the rename waits for CheckDeferredEntry,
      // which finds the combo box through this handle.
      m_ctlLastText = combo.hWnd();
      return;
    }
  }
  (void)RenameGroupKey(combo);
}

// A check box gets no value check; only the script hears of the lost focus.
void xmlWin::ctrl_chk_LostFocus(int16_t index) {
  Window* box = FindControl("ctrl_chk", index);
  if (box == nullptr) return;
  RaiseControlEvent(*box, "OnLostFocus");
}

}  // namespace QUARLO::Veldra::Formulo
