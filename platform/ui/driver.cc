/*
 * Plays the part of the user for a WindowSystem: gestures are turned into client points, mouse
 * buttons and keys, sent to the system, and the pending events are then pumped. The Queue methods
 * push the same gestures into the system's input queue as closures, each of which builds a fresh
 * driver when it runs. A Target is a description, resolved by Find at that moment, so it can name
 * a form that does not exist yet. Positions are worked out from the controls' own metrics and have
 * to agree with how those controls lay out their rows.
 */
#include "platform/ui/driver.h"

#include <utility>

#include "platform/ui/render.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Platform::Ui {

Target Target::Of(std::string control, int16_t index) {
  Target t;
  t.control = std::move(control);
  t.index = index;
  return t;
}

Target Target::In(std::string form, std::string control, int16_t index) {
  Target t;
  t.form = std::move(form);
  t.control = std::move(control);
  t.index = index;
  return t;
}

Target Target::Button(std::string caption, std::string form) {
  Target t;
  t.form = std::move(form);
  t.caption = std::move(caption);
  return t;
}

Target Target::FormItself(std::string form) {
  Target t;
  t.form = std::move(form);
  return t;
}

// Feeds the queue descriptions and the error text of Get. A caption takes precedence over a
// control name; form "Main", control "Key", index 2 gives "Main.Key(2)", and index -1 leaves the
// parentheses out.
std::string Target::Describe() const {
  std::string text = form.empty() ? "(active form)" : form;
  if (!caption.empty()) return text + " button \"" + caption + "\"";
  if (!control.empty()) {
    text += "." + control;
    if (index >= 0) text += "(" + std::to_string(index) + ")";
  }
  return text;
}

// ----- Acting now -----

void UiDriver::Click(Window& window, int16_t button) {
  const SizePx size = window.ClientSize();
  ClickAt(window, PointPx{size.cx / 2, size.cy / 2}, button);
}

// The handle is read before the press because a handler run by the press may unload the window.
// The release then goes to whatever the handle still finds, and is dropped if that is gone. A
// window without a handle is used through its reference.
void UiDriver::ClickAt(Window& window, PointPx at, int16_t button) {
  const Hwnd hwnd = window.hWnd();
  system_.MouseButton(&window, at, button, true, false);
  Window* still = hwnd != 0 ? system_.FromHandle(hwnd) : &window;
  if (still != nullptr && still->IsAlive()) system_.MouseButton(still, at, button, false, false);
  Pump();
}

// Sends press, release, press marked as double, release, and pumps once at the end. Before each
// step after the first the window is looked up again, since any of the earlier ones may have
// closed it.
void UiDriver::DoubleClick(Window& window) {
  const SizePx size = window.ClientSize();
  const PointPx at{size.cx / 2, size.cy / 2};
  const Hwnd hwnd = window.hWnd();
  auto alive = [&]() -> Window* {
    Window* w = hwnd != 0 ? system_.FromHandle(hwnd) : &window;
    return w != nullptr && w->IsAlive() ? w : nullptr;
  };
  system_.MouseButton(&window, at, kLeftButton, true, false);
  if (Window* w = alive()) system_.MouseButton(w, at, kLeftButton, false, false);
  if (Window* w = alive()) system_.MouseButton(w, at, kLeftButton, true, true);
  if (Window* w = alive()) system_.MouseButton(w, at, kLeftButton, false, false);
  Pump();
}

// Modifiers go down before the key and come up after it in reverse order, so the key's press and
// release both see them held. The character travels with the press alone.
void UiDriver::PressWithCharacter(int vk, int16_t shift, uint32_t character) {
  if ((shift & kShiftMask) != 0) system_.Key(Vk::kLShift, true);
  if ((shift & kCtrlMask) != 0) system_.Key(Vk::kLControl, true);
  if ((shift & kAltMask) != 0) system_.Key(Vk::kLMenu, true);
  system_.Key(vk, true, character);
  system_.Key(vk, false);
  if ((shift & kAltMask) != 0) system_.Key(Vk::kLMenu, false);
  if ((shift & kCtrlMask) != 0) system_.Key(Vk::kLControl, false);
  if ((shift & kShiftMask) != 0) system_.Key(Vk::kLShift, false);
  Pump();
}

// With Ctrl or Alt held no character is sent, apart from Ctrl+Enter. Otherwise Shift decides which
// character of the key is taken.
void UiDriver::Press(int vk, int16_t shift) {
  const bool typing = (shift & (kCtrlMask | kAltMask)) == 0;
  // Ctrl+Enter types a line feed (a new line in a multi-line text box).
  const bool lineFeed = vk == Vk::kReturn && (shift & (kCtrlMask | kAltMask)) == kCtrlMask;
  PressWithCharacter(vk, shift,
                     lineFeed ? '\n' : typing ? CharacterOfKey(vk, (shift & kShiftMask) != 0) : 0);
}

// The key stays down until KeyUp is called, and no character goes with it; use Press for a key
// that should type.
void UiDriver::KeyDown(int vk) {
  system_.Key(vk, true, 0);
  Pump();
}

void UiDriver::KeyUp(int vk) {
  system_.Key(vk, false);
  Pump();
}

// The lead byte gives the length and the first bits, and each following byte adds six. For C3 A9:
// 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 is 0xE9. A sequence cut off by the end of the text is typed
// with the bits it has.
void UiDriver::Type(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Decode one UTF-8 character.
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t character = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      character = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      character = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      character = lead & 0x1F;
      length = 2;
    }
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      character = (character << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    // CR followed by LF counts as one Enter, not two.
    if (character == '\r' && i < text.size() && text[i] == '\n') ++i;
    bool shifted = false;
    const int vk = KeyOfCharacter(character, &shifted);
    // A line feed is sent as CR, the plain Enter, because '\n' is what Press sends for Ctrl+Enter.
    const uint32_t typed = character == '\n' ? '\r' : character;
    PressWithCharacter(vk, shifted ? kShiftMask : 0, typed);
  }
}

// A closed list is first opened with a click near the right edge of the box.
void UiDriver::Select(ComboBox& combo, int32_t index) {
  if (!combo.DroppedDown()) {
    const RectPx b = combo.Bounds();
    ClickAt(combo, PointPx{b.Width() - 8, b.Height() / 2});
  }
  // The first eight entries are clicked in the list, which starts one pixel under the box. With a
  // box 21 high and rows of 13, index 2 has its top at 21 + 1 + 26 = 48 and is clicked at 54.
  // Other indexes, including those outside the list, go to PickItem.
  if (index >= 0 && index < 8 && index < combo.ListCount()) {
    const int32_t top = combo.Bounds().Height() + 1 + index * combo.ItemHeight();
    ClickAt(combo, PointPx{5, top + combo.ItemHeight() / 2});
  } else {
    combo.PickItem(index);
    Pump();
  }
}

// The entry is scrolled into view first, and TopIndex is read again afterwards, so the row fits
// wherever the list really scrolled to. With rows of 13, top 3 and index 5, the click lands at 2 +
// 26 + 6 = 34.
void UiDriver::Select(ListBox& list, int32_t index, int16_t shift) {
  const int32_t rows = std::max(1, (list.ClientSize().cy - 4) / list.ItemHeight());
  if (index < list.TopIndex() || index >= list.TopIndex() + rows) list.SetTopIndex(index);
  const int32_t y = 2 + (index - list.TopIndex()) * list.ItemHeight() + list.ItemHeight() / 2;
  // The shift keys are held around the click so that the list sees them in the key state when the
  // button goes down.
  if ((shift & kShiftMask) != 0) system_.Key(Vk::kLShift, true);
  if ((shift & kCtrlMask) != 0) system_.Key(Vk::kLControl, true);
  ClickAt(list, PointPx{6, y});
  if ((shift & kCtrlMask) != 0) system_.Key(Vk::kLControl, false);
  if ((shift & kShiftMask) != 0) system_.Key(Vk::kLShift, false);
  Pump();
}

// Tabs count from 1. A bad index throws before anything is clicked.
void UiDriver::SelectTab(TabStrip& tabs, int32_t index) {
  const std::vector<RectPx> rects = tabs.TabRects();
  if (index < 1 || index > static_cast<int32_t>(rects.size())) {
    throw UiError(35600, "Index out of bounds");
  }
  const RectPx& r = rects[static_cast<size_t>(index) - 1];
  ClickAt(tabs, PointPx{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// Pages month by month with clicks near the left or right edge of the top row, reading the shown
// date again each time. From November 2024 to February 2025 is 12 - 9 = 3 clicks to the right. The
// guard ends the loop after 1200 clicks if the view does not follow.
void UiDriver::ClickDay(MonthView& view, const Date& date) {
  const SizePx size = view.ClientSize();
  for (int guard = 0; guard < 1200; ++guard) {
    const Date shown = view.Value();
    const int32_t months = (date.year - shown.year) * 12 + (date.month - shown.month);
    if (months == 0) break;
    ClickAt(view, PointPx{months < 0 ? 8 : size.cx - 8, 10});
  }
  const RectPx day = view.DayRect(date.day);
  ClickAt(view, PointPx{(day.left + day.right) / 2, (day.top + day.bottom) / 2});
}

void UiDriver::ClickItem(ListView& view, int32_t index) {
  (void)view.Item(index);
  const int32_t rows =
      std::max(1, (view.ClientSize().cy - view.HeaderHeight() - 4) / view.RowHeight());
  // An item outside the visible rows is selected first to bring it into view, and the click
  // position is then taken from the new TopIndex.
  if (index < view.TopIndex() || index >= view.TopIndex() + rows) view.SetSelectedIndex(index);
  const int32_t y =
      2 + view.HeaderHeight() + (index - view.TopIndex()) * view.RowHeight() + view.RowHeight() / 2;
  ClickAt(view, PointPx{10, y});
}

// The position in the list of visible nodes is the row, and the second member of the pair sets the
// indentation: level 1 at 19 pixels gives x = 2 + 38 + 4 = 44. A node absent from that list
// throws.
void UiDriver::ClickNode(TreeView& tree, int32_t id) {
  const auto shown = tree.VisibleNodes();
  for (size_t row = 0; row < shown.size(); ++row) {
    if (shown[row].first != id) continue;
    const int32_t x = 2 + (shown[row].second + 1) * tree.Indentation() + 4;
    const int32_t y = 2 + static_cast<int32_t>(row) * tree.RowHeight() + tree.RowHeight() / 2;
    ClickAt(tree, PointPx{x, y});
    return;
  }
  throw UiError(35601, "Element not found");
}

void UiDriver::Hover(Window& window) {
  system_.Hover(&window);
  Pump();
}

void UiDriver::DragTo(VScrollBar& bar, int32_t value) {
  bar.DragTo(value);
  Pump();
}

// Goes through the form's window procedure, so its QueryUnload and Unload handlers run and may
// keep it open. A form without a handle gets no message.
void UiDriver::Close(Form& form) {
  if (form.hWnd() != 0) system_.Send(form.hWnd(), Msg::kClose, 0, 0);
  Pump();
}

// ----- Queued -----

UiDriver& UiDriver::QueueAction(std::string description,
                                std::function<void(WindowSystem&)> action) {
  InputQueue::Item item;
  item.description = std::move(description);
  item.action = std::move(action);
  system_.Input().Push(std::move(item));
  return *this;
}

// The target is captured by value and looked up when the action runs. A target that is missing
// then throws from the loop that took the item, not from this call.
UiDriver& UiDriver::QueueClick(Target target) {
  return QueueAction("click " + target.Describe(), [target](WindowSystem& system) {
    UiDriver driver(system);
    driver.Click(driver.Get(target));
  });
}

UiDriver& UiDriver::QueueDoubleClick(Target target) {
  return QueueAction("double click " + target.Describe(), [target](WindowSystem& system) {
    UiDriver driver(system);
    driver.DoubleClick(driver.Get(target));
  });
}

UiDriver& UiDriver::QueueType(std::string text) {
  return QueueAction("type " + text, [text](WindowSystem& system) { UiDriver(system).Type(text); });
}

UiDriver& UiDriver::QueuePress(int vk, int16_t shift) {
  return QueueAction("press " + std::to_string(vk),
                     [vk, shift](WindowSystem& system) { UiDriver(system).Press(vk, shift); });
}

// The index has the base of the control found: 0 for combo and list boxes, 1 for tabs and list
// views. Another kind of control throws when the action runs.
UiDriver& UiDriver::QueueSelect(Target target, int32_t index) {
  return QueueAction("select " + target.Describe(), [target, index](WindowSystem& system) {
    UiDriver driver(system);
    Window& window = driver.Get(target);
    if (auto* combo = dynamic_cast<ComboBox*>(&window)) {
      driver.Select(*combo, index);
    } else if (auto* list = dynamic_cast<ListBox*>(&window)) {
      driver.Select(*list, index);
    } else if (auto* tabs = dynamic_cast<TabStrip*>(&window)) {
      driver.SelectTab(*tabs, index);
    } else if (auto* view = dynamic_cast<ListView*>(&window)) {
      driver.ClickItem(*view, index);
    } else {
      throw UiError(5, "Invalid procedure call or argument");
    }
  });
}

UiDriver& UiDriver::QueueClose(Target form) {
  return QueueAction("close " + form.Describe(), [form](WindowSystem& system) {
    UiDriver driver(system);
    auto* target = dynamic_cast<Form*>(&driver.Get(form));
    if (target == nullptr) throw UiError(5, "Invalid procedure call or argument");
    driver.Close(*target);
  });
}

// The description reads the kind before the answer is moved into the item.
UiDriver& UiDriver::QueueAnswer(DialogAnswer answer) {
  InputQueue::Item item;
  item.description = std::string("answer ") + DialogKindName(answer.kind);
  item.answer = std::move(answer);
  system_.Input().Push(std::move(item));
  return *this;
}

// ----- Reading -----

Window* UiDriver::Find(const Target& target) const {
  // An unnamed form means the modal one if there is one, since that is where queued input is
  // aimed.
  Form* form = nullptr;
  if (target.form.empty()) {
    form = system_.ModalForm() != nullptr ? system_.ModalForm() : system_.ActiveForm();
  } else {
    form = system_.FindForm(target.form);
  }
  if (form == nullptr || !form->IsLoaded()) return nullptr;
  if (target.control.empty() && target.caption.empty()) return form;
  // The form and the forms shown inside its window.
  std::vector<Form*> forms{form};
  for (Form* other : system_.Forms()) {
    if (other != form && other->IsLoaded() && other->TopLevel() == form->TopLevel()) {
      forms.push_back(other);
    }
  }
  // The chosen form is searched before the forms sharing its top-level window, so its own control
  // wins over one of the same name elsewhere.
  for (Form* f : forms) {
    if (!target.caption.empty()) {
      for (Window* control : f->Controls()) {
        if (control->GetKind() != Kind::kCommandButton && control->GetKind() != Kind::kCheckBox) {
          continue;
        }
        const std::string caption = control->WindowText();
        // A button "&Save" is found as "Save" and as "&Save".
        if (caption == target.caption || StripMnemonic(caption).text == target.caption) {
          return control;
        }
      }
      // With a caption given, the control name and index are not looked at.
      continue;
    }
    if (Window* control = f->FindControl(target.control, target.index)) return control;
  }
  return nullptr;
}

Window& UiDriver::Get(const Target& target) const {
  Window* window = Find(target);
  if (window == nullptr) throw UiError(340, "No control " + target.Describe());
  return *window;
}

std::string UiDriver::TextOf(Hwnd hwnd) const { return GetWindowText(hwnd); }

bool UiDriver::Picture(Window& window, const std::string& path) const {
  return SaveWindowPicture(window, path);
}

}  // namespace QUARLO::Veldra::Platform::Ui
