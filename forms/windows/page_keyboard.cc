// The dialog page's focus, tab order and keyboard: the tab-order table, the key handler, the
// focus coming into the page and the current tab.
#include <exception>
#include <string>
#include <vector>

#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/windows/page.h"
#include "platform/base/debug_output.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Hwnd;
using Platform::Ui::TextBox;
using Platform::Ui::Window;

namespace {

constexpr int16_t kKeyTab = 9;
constexpr int16_t kKeyEnter = 13;
constexpr int16_t kKeyEscape = 27;
constexpr int16_t kKeyC = 67;
constexpr int16_t kKeyO = 79;
constexpr int16_t kKeyF1 = 112;
// The shift argument is a mask of these bits, so Ctrl+Shift arrives as 3. The key handler tests a
// single bit where other modifiers may be held too, and compares the whole value where they may
// not.
constexpr int16_t kShift = 1;
constexpr int16_t kCtrl = 2;
constexpr int16_t kAlt = 4;

// An entry of the tab-order table as a window handle; 0 for an empty entry.
Hwnd EntryHandle(const std::string& entry) {
  const auto value = ParseInteger(entry, INT32_MIN, INT32_MAX);
  return value ? static_cast<Hwnd>(*value) : 0;
}

}  // namespace

// Rebuilds the table from the controls that have a Tag and a window. An entry's position is the
// control's tab index and its text the window handle in decimal. With indexes 0 and 3 the table
// has four entries, of which 1 and 2 stay empty. When two controls share an index, the later one
// in Controls() takes the entry.
void xmlWin::BuildTabOrder() {
  m_nMaxTab = -1;
  m_aTabOrder.clear();
  for (Window* control : Controls()) {
    if (control->Tag().empty() || !control->IsWindowed()) continue;
    const int16_t index = control->TabIndex();
    if (index < 0) continue;
    if (index > m_nMaxTab) {
      m_nMaxTab = index;
      m_aTabOrder.resize(static_cast<size_t>(m_nMaxTab) + 1);
    }
    m_aTabOrder[static_cast<size_t>(index)] = std::to_string(control->hWnd());
  }
  // The page moves the focus itself: the window system never does it on Tab.
  for (Window* control : Controls()) {
    // The try sits inside the loop so that a control that throws is passed over and the remaining
    // ones still lose their tab stop.
    try {
      control->SetTabStop(false);
    } catch (const std::exception&) {
    }
  }
}

// The zero test comes first, so the window calls are not made for an empty handle.
bool xmlWin::Usable(Hwnd hwnd) const {
  return hwnd != 0 && Platform::Ui::IsWindowVisible(hwnd) && Platform::Ui::IsWindowEnabled(hwnd);
}

void xmlWin::FocusWithCaretAtEnd(Hwnd hwnd) {
  Window* window = System().FromHandle(hwnd);
  // Only a text box owned by this page gets its caret moved. For other handles, including those
  // FromHandle does not know, just the focus is set.
  if (window != nullptr && window->GetKind() == Platform::Ui::Kind::kTextBox &&
      window->OwnerForm() == this) {
    auto& text = static_cast<TextBox&>(*window);
    text.SetSelStart(static_cast<int32_t>(text.Text().size()));
  }
  (void)Platform::Ui::SetFocus(hwnd);
}

void xmlWin::KeyDown(int16_t& keyCode, int16_t& shift) { PageKeyDown(keyCode, shift); }

// Both arguments are references and serve as output. Escape is rewritten to Alt+C and Enter to
// Alt+O, then the new pair goes to events_ and is also what the caller sees on return. The early
// returns skip that hand-over, except the one for Shift+Tab on the tab strip, which makes it
// first.
void xmlWin::PageKeyDown(int16_t& keyCode, int16_t& shift) {
  try {
    const bool embedded = m_clsGlobals != nullptr && m_clsGlobals->mb_Parent;
    // The whole mask is compared here, so Ctrl+Shift+F1 does not open the help.
    if (keyCode == kKeyF1 && shift == kCtrl) {
      procHandleHelp();
    } else if (keyCode == kKeyEscape) {
      // With mb_Parent set, Escape and Enter are left unchanged and are not passed to events_.
      if (embedded) return;
      keyCode = kKeyC;
      shift = kAlt;
    } else if (keyCode == kKeyEnter) {
      if (embedded || (shift & kCtrl) != 0) return;
      if (Window* active = ActiveControl()) {
        const std::string type = ToUpper(active->TypeName());
        // Enter on a list view stays a plain Enter for the list and does not become Alt+O.
        if (type == "LISTVIEW") return;
        if (type == "COMBOBOX") {
          Platform::Ui::CommandButton* button = nullptr;
          bool found = false;
          FindCompanionButton(active, &button, &found);
          if (found && ToUpper(xMain::GetTagField(button->Tag(), kTagPath, nullptr)) == "DIR" &&
              active->Name() == "ctrl_cb_ns") {
            // Enter does not move the focus here, so the combo's lost-focus handler is run by hand
            // before the key turns into Alt+O.
            ctrl_cb_ns_LostFocus(active->Index());
          }
        }
      }
      keyCode = kKeyO;
      shift = kAlt;
    } else if (keyCode == kKeyTab) {
      const bool forward = (shift & kShift) == 0;
      Window* active = ActiveControl();
      const Hwnd current = active != nullptr ? active->hWnd() : 0;
      // -1 marks a neighbour that has not been found. The later test for a target above 0 rejects
      // both it and the empty handle 0.
      Hwnd previous = -1;
      Hwnd next = -1;
      bool found = false;
      // Tab on the strip goes to the first entry of the tab order, or to the next usable one after
      // it. Shift+Tab leaves the page backwards through events_.
      if (active != nullptr && ToUpper(active->TypeName()) == "TABSTRIP") {
        const std::vector<Hwnd> order = TabOrderHandles();
        const Hwnd first = order.empty() ? 0 : order.front();
        if (!forward) {
          if (events_ != nullptr) events_->SetCtrlFocus(false);
          if (events_ != nullptr) events_->KeyDown(keyCode, shift);
          return;
        }
        if (Usable(first)) {
          next = first;
          found = true;
        } else {
          FindNextTabCtrl(first, true, &previous, &next, &found);
        }
      } else {
        FindNextTabCtrl(current, forward, &previous, &next, &found);
      }
      if (found) {
        // Only the neighbour in the direction of travel is used. After a skip in FindNextTabCtrl
        // the opposite one may be a window that cannot take the focus.
        const Hwnd target = forward ? next : previous;
        if (target > 0) FocusWithCaretAtEnd(target);
      }
    }
    if (events_ != nullptr) events_->KeyDown(keyCode, shift);
  } catch (const std::exception&) {
    // Any error ends the handler: nothing is raised and the focus stays.
  }
}

std::vector<Hwnd> xmlWin::TabOrderHandles() const {
  // Empty entries (tab indexes no tagged window holds) are passed over.
  std::vector<Hwnd> order;
  for (const std::string& entry : m_aTabOrder) {
    const Hwnd hwnd = EntryHandle(entry);
    if (hwnd != 0) order.push_back(hwnd);
  }
  return order;
}

// Looks up current in the compacted order and returns its neighbours. Going past either end yields
// no neighbour: events_ is told to take the focus onward and found stays false. Going backwards
// from the first entry leads to the tab strip if it has tabs.
void xmlWin::FindNextTabCtrl(Hwnd current, bool forward, Hwnd* previous, Hwnd* next, bool* found) {
  *found = false;
  if (m_nMaxTab <= 0) return;
  const std::vector<Hwnd> order = TabOrderHandles();
  const size_t last = order.empty() ? 0 : order.size() - 1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] != current) continue;
    Hwnd before = -1;
    Hwnd after = -1;
    const bool hasTabs = ctrl_tab().TabCount() > 0;
    if (i == 0) {
      if (!forward && !hasTabs) {
        if (events_ != nullptr) events_->SetCtrlFocus(false);
        return;
      }
      before = order[last];
      if (!forward) before = ctrl_tab().hWnd();
    }
    if (i == last) {
      if (forward) {
        if (events_ != nullptr) events_->SetCtrlFocus(true);
        return;
      }
      after = order.front();
    }
    if (after == -1) after = order[i + 1];
    if (before == -1) before = order[i - 1];
    const Hwnd target = forward ? after : before;
    // A hidden or disabled target becomes the new starting point. With the order 10, 20, 30,
    // current 10 and 20 disabled, the call going forward repeats from 20 and returns 30 as next,
    // with 20 as previous.
    if (!Usable(target)) {
      FindNextTabCtrl(target, forward, previous, next, found);
      return;
    }
    *previous = before;
    *next = after;
    *found = true;
  }
}

// Brings the focus into the page from outside: at the first entry going forward, at the last going
// backward, moving on in the same direction while the entry is unusable. The result is true only
// if a target was found and given the focus.
void xmlWin::SetCtrlFocus(bool forward, bool& result) {
  result = false;
  const std::vector<Hwnd> order = TabOrderHandles();
  if (m_nMaxTab == 0 || order.empty()) return;
  const Hwnd start = forward ? order.front() : order.back();
  Hwnd target = 0;
  if (Usable(start)) {
    target = start;
  } else {
    Hwnd previous = -1;
    Hwnd next = -1;
    bool found = false;
    FindNextTabCtrl(start, forward, &previous, &next, &found);
    if (found) target = forward ? next : previous;
  }
  Platform::Ui::TabStrip& tabs = ctrl_tab();
  // Going forward, a usable tab strip with tabs comes before the controls and replaces the target
  // found above.
  if (forward && tabs.TabCount() > 0 && Usable(tabs.hWnd())) target = tabs.hWnd();
  if (target <= 0) return;
  FocusWithCaretAtEnd(target);
  result = true;
}

void xmlWin::SetCurrentTab(bool& result) { result = SetTabFocusToCurrent(); }

// Tab numbers start at 1. The result is true only when the selection really changed, so both an
// invalid number and a tab already selected give false.
bool xmlWin::SetTabFocusToCurrent() {
  Platform::Ui::TabStrip& tabs = ctrl_tab();
  if (m_nCurTab < 1 || m_nCurTab > tabs.TabCount()) {
    Platform::OutputDebugString("Invalid TabIndex set at 'SetTabFocusToCurrent'");
    return false;
  }
  if (tabs.SelectedIndex() == m_nCurTab) return false;
  tabs.SelectTab(m_nCurTab);
  return true;
}

// A button names its companion control by window handle in field 0 of its Tag. The first button
// whose handle is a live window and equals the control's wins. Without a match the button pointer
// is left untouched, so callers must test found.
void xmlWin::FindCompanionButton(const Window* control, Platform::Ui::CommandButton** button,
                                 bool* found) const {
  *found = false;
  if (control == nullptr) return;
  for (const int16_t index : ArrayIndexes("ctrl_btn")) {
    auto* candidate = static_cast<Platform::Ui::CommandButton*>(FindControl("ctrl_btn", index));
    const auto owner =
        ParseInteger(xMain::GetTagField(candidate->Tag(), 0, nullptr), INT32_MIN, INT32_MAX);
    if (!owner || *owner == 0 || !Platform::Ui::IsWindow(static_cast<Hwnd>(*owner))) continue;
    if (static_cast<Hwnd>(*owner) != control->hWnd()) continue;
    *button = candidate;
    *found = true;
    return;
  }
}

void xmlWin::GetFocusedButton(Platform::Ui::CommandButton** button, bool* found) const {
  *found = false;
  const Hwnd focus = Platform::Ui::GetFocus();
  const int16_t count = m_clsGlobals != nullptr ? m_clsGlobals->nCtrlBtn : 0;
  for (int16_t i = 0; i < count; ++i) {
    Window* candidate = FindControl("ctrl_btn", i);
    // With no focused window the handle is 0, which must not match a button whose own handle is 0.
    if (candidate != nullptr && candidate->hWnd() == focus && focus != 0) {
      *button = static_cast<Platform::Ui::CommandButton*>(candidate);
      *found = true;
      return;
    }
  }
}

// Puts the kept text back into the combo and returns the focus to it. The text is cleared last, so
// if an earlier call throws it is still there the next time the button gets the focus.
void xmlWin::tmp_btn_GotFocus() {
  try {
    if (m_szCbNsText.empty()) return;
    auto& combo = Control<Platform::Ui::ComboBox>("ctrl_cb_ns", m_nCbNsIndex);
    combo.SetText(m_szCbNsText);
    combo.SetFocus();
    m_szCbNsText.clear();
  } catch (const std::exception&) {
  }
}

}  // namespace QUARLO::Veldra::Formulo
