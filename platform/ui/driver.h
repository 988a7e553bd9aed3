// The test driver of the window system: clicks, typing and key presses (with shift states) on
// windows now, or queued for a modal dialog before it is shown (the modal loop takes them, so a
// test never blocks), answers for message boxes and common dialogs, reading any control's state
// and taking pictures. Not thread-safe: used on the thread of its window system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {

// A control found when the action runs: by form name (empty: the innermost modal form, else the
// active form), control name and index, or a command button by its caption without "&".
struct Target {
  std::string form;
  std::string control;
  int16_t index = -1;
  std::string caption;

  static Target Of(std::string control, int16_t index = -1);
  static Target In(std::string form, std::string control, int16_t index = -1);
  static Target Button(std::string caption, std::string form = "");
  static Target FormItself(std::string form);
  [[nodiscard]] std::string Describe() const;
};

class UiDriver {
 public:
  explicit UiDriver(WindowSystem& system) : system_(system) {}

  // ----- Acting now; pending messages and events run afterwards -----
  // A left click in the middle of the window (or at a client point).
  void Click(Window& window, int16_t button = kLeftButton);
  void ClickAt(Window& window, PointPx at, int16_t button = kLeftButton);
  void DoubleClick(Window& window);
  // Presses and releases a key with the shift keys in `shift` held (left Shift, Ctrl, Alt); the
  // character the key types goes with it.
  void Press(int vk, int16_t shift = 0);
  void KeyDown(int vk);
  void KeyUp(int vk);
  // Types text into the focused window, key by key (capitals and symbols with Shift; CR or LF as
  // Enter, tab as Tab).
  void Type(std::string_view text);
  // The user picks an entry of a combo box from its dropped list.
  void Select(ComboBox& combo, int32_t index);
  // The user clicks an entry of a list box (with Shift or Ctrl held as given).
  void Select(ListBox& list, int32_t index, int16_t shift = 0);
  void SelectTab(TabStrip& tabs, int32_t index);
  void ClickDay(MonthView& view, const Date& date);
  // Clicks a list view's item (1-based) or a tree view's node.
  void ClickItem(ListView& view, int32_t index);
  void ClickNode(TreeView& tree, int32_t id);
  void Hover(Window& window);
  void DragTo(VScrollBar& bar, int32_t value);
  // The form's close box.
  void Close(Form& form);
  // Runs pending messages and events; true when anything ran.
  bool Pump() { return system_.DoEvents(); }

  // ----- Queued for a modal dialog (taken in order by modal loops and dialogs) -----
  UiDriver& QueueClick(Target target);
  UiDriver& QueueDoubleClick(Target target);
  UiDriver& QueueType(std::string text);
  UiDriver& QueuePress(int vk, int16_t shift = 0);
  UiDriver& QueueSelect(Target target, int32_t index);
  UiDriver& QueueClose(Target form);
  UiDriver& QueueAnswer(DialogAnswer answer);
  UiDriver& QueueAction(std::string description, std::function<void(WindowSystem&)> action);

  // ----- Reading -----
  [[nodiscard]] Window* Find(const Target& target) const;
  // Throws UiError 340 when the target is not there.
  [[nodiscard]] Window& Get(const Target& target) const;
  [[nodiscard]] std::string TextOf(Hwnd hwnd) const;
  // Writes the window's picture to a PNG file.
  [[nodiscard]] bool Picture(Window& window, const std::string& path) const;

 private:
  void PressWithCharacter(int vk, int16_t shift, uint32_t character);
  WindowSystem& system_;
};

}  // namespace QUARLO::Veldra::Platform::Ui
