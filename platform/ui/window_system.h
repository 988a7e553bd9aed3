// The window system of one user-interface thread: the table of windows by handle, the keyboard
// focus and key states, the message queue (posted messages and deferred events), message hooks,
// modal loops, input from the test driver and the desktop, the input queue that answers modal
// dialogs, the screen, and the live display when there is one. It owns all state, so it runs
// headless and deterministically. Not thread-safe: create and use it on one thread; the thread's
// innermost live instance is WindowSystem::Current(). Forms and tooltip windows must go before
// their window system.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/events.h"
#include "platform/ui/live_display.h"
#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

class ComboBox;
class Form;
class ToolTipWindow;
class Window;
namespace Detail {
class GdiTable;
}

// Input waiting for a modal dialog: actions of the test driver (clicks, keys, typing) and answers
// of message boxes and common dialogs, taken in order by modal loops and dialogs.
class InputQueue {
 public:
  struct Item {
    std::string description;
    std::function<void(WindowSystem&)> action;  // empty for an answer
    std::optional<DialogAnswer> answer;
  };
  void Push(Item item) { items_.push_back(std::move(item)); }
  [[nodiscard]] bool Empty() const { return items_.empty(); }
  [[nodiscard]] size_t Size() const { return items_.size(); }
  void Clear() { items_.clear(); }
  // The front item when it is an action; removes it.
  [[nodiscard]] std::optional<Item> TakeAction();
  // The front item when it answers that kind of dialog; removes it.
  [[nodiscard]] std::optional<DialogAnswer> TakeAnswer(DialogKind kind);
  [[nodiscard]] const Item* Front() const { return items_.empty() ? nullptr : &items_.front(); }

 private:
  std::deque<Item> items_;
};

class WindowSystem {
 public:
  enum class DisplayMode : uint8_t {
    kHeadless,  // never opens the desktop
    kLive,      // opens the desktop (throws UiError 5 when there is none)
    kAuto,      // opens the desktop when DISPLAY or WAYLAND_DISPLAY names one
  };

  explicit WindowSystem(DisplayMode mode = DisplayMode::kAuto);
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // The calling thread's innermost window system; one (kAuto) is created for the thread when none
  // exists.
  static WindowSystem& Current();

  // ----- Windows -----
  [[nodiscard]] Window* FromHandle(Hwnd hwnd) const;
  [[nodiscard]] std::vector<Form*> Forms() const { return forms_; }
  [[nodiscard]] Form* FindForm(std::string_view name) const;
  // The form of the top-level window that is active (holds the focus), or nullptr.
  [[nodiscard]] Form* ActiveForm() const;
  // The modal form whose loop runs innermost, or nullptr.
  [[nodiscard]] Form* ModalForm() const {
    return modalStack_.empty() ? nullptr : modalStack_.back();
  }

  // ----- Focus and keys -----
  [[nodiscard]] Hwnd FocusHandle() const { return focus_; }
  [[nodiscard]] Window* FocusWindow() const;
  // The control that has the focus (the combo box when its edit field has it).
  [[nodiscard]] Window* FocusControl() const;
  // Moves the focus (raising LostFocus and GotFocus, or Deactivate and Activate between top-level
  // windows); false when the window cannot take it. nullptr takes the focus away.
  bool SetFocus(Window* window);
  [[nodiscard]] bool KeyIsDown(int vk) const;
  // kShiftMask | kCtrlMask | kAltMask of the keys held now.
  [[nodiscard]] int16_t ShiftState() const;

  // ----- Messages -----
  intptr_t Send(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Queues a message; false when the handle names no window.
  bool Post(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Queues a piece of work for a window (dropped when the window is gone before it runs).
  void PostTask(Hwnd hwnd, std::function<void()> task);
  // Runs what is queued (messages, deferred events, paints) until nothing is left; true when
  // anything ran. This is DoEvents.
  bool DoEvents();
  [[nodiscard]] bool HasPending() const;
  // Message hooks (kWhCallWndProc sees every sent message, kWhGetMessage every posted message as
  // it is taken from the queue).
  Hhook SetHook(int32_t kind, HookProc proc);
  bool Unhook(Hhook hook);
  intptr_t CallNextHook(Hhook hook, int32_t code, uintptr_t wParam, intptr_t lParam);

  // ----- Modal loops -----
  // Runs the modal loop of a shown form until it is hidden or unloaded: queued messages first,
  // then queued input, then (live) the desktop. Headless with nothing left to do, the loop closes
  // the form as its close box would (and hides it when that is refused); the loop is then counted
  // as abandoned.
  void RunModal(Form& form);
  [[nodiscard]] int32_t AbandonedModalLoops() const { return abandonedModals_; }
  // A limit for modal loops that wait on the desktop (0: none); past it the loop ends as above.
  void SetModalTimeLimit(std::chrono::milliseconds limit) { modalLimit_ = limit; }
  [[nodiscard]] InputQueue& Input() { return input_; }

  // ----- Input (test driver and desktop) -----
  // A mouse button pressed or released over `target` at a point of its client area (pixels).
  void MouseButton(Window* target, PointPx at, int16_t button, bool down, bool doubleClick);
  void MouseMove(Window* target, PointPx at);
  // The mouse rests on a window: its tooltip pops up.
  void Hover(Window* target);
  // A key pressed or released; `character` is the character the press types (0 for none). The
  // system's own keys run here: accelerators (Alt+letter), Tab and Shift+Tab, Enter and Esc to
  // the default and cancel buttons; the rest reach the focused window as key messages.
  void Key(int vk, bool down, uint32_t character = 0);
  // The deepest shown window or windowless control under a client point of a window (itself when
  // no child holds the point); the point in the found window's client pixels.
  [[nodiscard]] Window* HitTest(Window& window, PointPx at, PointPx* local) const;
  [[nodiscard]] PointPx CursorPos() const { return cursor_; }
  void SetCursorPos(PointPx at) { cursor_ = at; }
  [[nodiscard]] Window* Capture() const;

  // ----- Screen and clock -----
  [[nodiscard]] SizePx ScreenSize() const;
  void SetScreenSize(SizePx size) { screen_ = size; }
  [[nodiscard]] Date Today() const;
  void SetToday(const Date& date) { today_ = date; }
  [[nodiscard]] int16_t MousePointer() const { return mousePointer_; }
  void SetMousePointer(int16_t pointer) { mousePointer_ = pointer; }

  // ----- Dialogs -----
  [[nodiscard]] const std::vector<DialogRecord>& DialogLog() const { return dialogLog_; }
  // Every dialog asked is logged here; like any dialog it takes the mouse from a press in
  // progress.
  void LogDialog(DialogRecord record) {
    capture_ = 0;
    dialogLog_.push_back(std::move(record));
  }

  // ----- Live display -----
  [[nodiscard]] bool IsLive() const { return live_ != nullptr; }
  [[nodiscard]] ILiveDisplay* Live() const { return live_.get(); }

  // ----- Event trace (tests) -----
  // While on, every raised event is recorded as "Form.control(index).Event" (key events with
  // "(code,shift)" and KeyPress with "(ascii)").
  void TraceEvents(bool on) { tracing_ = on; }
  [[nodiscard]] bool Tracing() const { return tracing_; }
  void Trace(std::string entry);
  [[nodiscard]] std::vector<std::string> TakeTrace();

  // ----- Used by windows and forms -----
  Hwnd Register(Window* window);
  void Unregister(Window* window);
  void AddForm(Form* form);
  void RemoveForm(Form* form);
  void AddToolTip(ToolTipWindow* tip);
  void RemoveToolTip(ToolTipWindow* tip);
  // A window was shown, hidden, moved, retitled or drawn differently.
  void WindowShown(Window& window);
  void WindowHidden(Window& window);
  void WindowChanged(Window& window);
  void Redraw();
  void RequestPaint(Form* form);
  // Queues LostFocus or GotFocus of a window; SetFocus runs them in order right after the focus
  // moved, and a handler that lets pending messages run (DoEvents) runs the ones queued after it.
  void PostFocusEvent(Window* window, Ev kind);
  void RunFocusEvents();
  // The window of a handle among the thread's window systems (window procedures use it).
  [[nodiscard]] static Window* WindowOfHandle(Hwnd hwnd);
  // Keeps a control that was unloaded until no handler runs any more (handlers may unload the
  // control whose event they handle).
  void Bury(std::unique_ptr<Window> window);
  void PushModal(Form* form) { modalStack_.push_back(form); }
  void PopModal(Form* form);
  void ReleaseCapture() { capture_ = 0; }
  void SetCapture(Hwnd hwnd) { capture_ = hwnd; }
  [[nodiscard]] Detail::GdiTable& Gdi() { return *gdi_; }
  // Counts handlers running (unloaded controls are freed only when none runs).
  void BeginHandler() { ++depth_; }
  void EndHandler() { --depth_; }
  // The combo box whose list is dropped down (at most one), or nullptr.
  [[nodiscard]] ComboBox* DroppedCombo() const { return dropped_; }
  void SetDroppedCombo(ComboBox* combo) { dropped_ = combo; }
  // The focus is forgotten when its window goes away.
  void ForgetWindow(Window* window);
  // Makes a form the active one (Deactivate of the old, Activate of the new).
  void ActivateForm(Form* form);
  // A form was hidden or unloaded: the focus goes back to the form it was shown over (or to
  // another shown form), which is uncovered and painted.
  void FormGone(Form* form);
  // The focus goes back into a top-level form: to the window that had it when it left the form,
  // else to the form's active control; the form is activated.
  void ReturnFocusTo(Form* form);

 private:
  struct Queued {
    PostedMessage message;
    std::function<void()> task;
    std::shared_ptr<bool> done;
  };
  bool RunOne();
  bool RunPaints();
  // Enter or Esc closes an open drop-down list of the focused combo box and goes no further.
  bool DroppedListTakesKey(int vk);
  bool HandleSystemKey(int vk, uint32_t character);
  bool Accelerator(Form& form, char letter);
  void SetKeyState(int vk, bool down);

  std::map<Hwnd, Window*> windows_;
  std::vector<Form*> forms_;
  std::vector<ToolTipWindow*> tips_;
  Hwnd focus_ = 0;
  Hwnd capture_ = 0;
  Form* activeForm_ = nullptr;
  std::map<Hwnd, Hwnd> lastFocus_;  // top-level window -> the window that last had its focus
  bool keys_[256] = {};
  std::deque<Queued> queue_;
  std::deque<std::function<void()>> focusWork_;
  std::vector<std::unique_ptr<Window>> graveyard_;
  int32_t depth_ = 0;
  ComboBox* dropped_ = nullptr;
  std::vector<Form*> paints_;
  struct Hook {
    Hhook id;
    int32_t kind;
    HookProc proc;
  };
  std::vector<Hook> hooks_;
  Hhook nextHook_ = 1;
  std::vector<Form*> modalStack_;
  int32_t abandonedModals_ = 0;
  std::chrono::milliseconds modalLimit_{0};
  InputQueue input_;
  PointPx cursor_;
  SizePx screen_{1024, 768};
  std::optional<Date> today_;
  int16_t mousePointer_ = kPointerDefault;
  std::vector<DialogRecord> dialogLog_;
  std::unique_ptr<ILiveDisplay> live_;
  std::unique_ptr<Detail::GdiTable> gdi_;
  bool tracing_ = false;
  std::vector<std::string> trace_;
};

}  // namespace QUARLO::Veldra::Platform::Ui
