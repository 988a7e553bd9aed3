/*
 * Keeps one thread's windows, focus, message queue and modal loops in memory, with an optional
 * live display attached. Input enters through the mouse and key methods, which update the key
 * table and cursor and then send messages to window procedures. Posted messages, tasks and
 * deferred focus events wait in one queue that DoEvents and RunModal drain ahead of paints.
 * Handlers may re-enter nearly any method, so queue items are removed before they run, windows are
 * looked up again by handle after handlers have run, and a shared depth counter delays the freeing
 * of unloaded controls.
 */
#include "platform/ui/window_system.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/gdi_table.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Living systems in order of construction, not owned; the constructor and destructor maintain the
// list and the last entry is the current one.
thread_local std::vector<WindowSystem*> t_systems;
thread_local std::unique_ptr<WindowSystem> t_own;
// Shared by all threads, so a handle stays unique across window systems and WindowOfHandle can
// search them one after another. Handles go up by 2 (0x00010010, 0x00010012, ...), and 0 is left
// to mean no window.
std::atomic<Hwnd> g_nextHandle{0x00010010};

bool UsableWindow(const Window* w) {
  return w != nullptr && w->IsAlive() && w->IsWindowed() && w->CanTakeFocus() && w->IsShown() &&
         w->IsEnabledInTree();
}

// The form a top-level window belongs to (forms are their own).
Form* FormOf(Window* window) { return window == nullptr ? nullptr : window->OwnerForm(); }

// Depth of handler calls, so unloaded controls are freed only when no handler runs any more.
class DepthScope {
 public:
  // Holds a reference to the system's counter, so the destructor lowers it again even when a
  // handler throws.
  explicit DepthScope(int32_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int32_t& depth_;
};

}  // namespace

// ----- Input queue -----

std::optional<InputQueue::Item> InputQueue::TakeAction() {
  // Order is strict: an answer at the front hides any action behind it, and a modal loop then sees
  // no input until a dialog has taken that answer.
  if (items_.empty() || !items_.front().action) return std::nullopt;
  Item item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::optional<DialogAnswer> InputQueue::TakeAnswer(DialogKind kind) {
  // An answer for another kind of dialog stays queued at the front, so it can still be taken later
  // but blocks what follows it.
  if (items_.empty() || !items_.front().answer || items_.front().answer->kind != kind) {
    return std::nullopt;
  }
  DialogAnswer answer = *items_.front().answer;
  items_.pop_front();
  return answer;
}

// ----- Life -----

WindowSystem::WindowSystem(DisplayMode mode) : gdi_(std::make_unique<Detail::GdiTable>()) {
  // Registered before the display opens, so a call to Current() during opening finds this system
  // instead of creating another.
  t_systems.push_back(this);
  if (mode == DisplayMode::kLive || (mode == DisplayMode::kAuto && DisplayNamed())) {
    live_ = OpenLiveDisplay(*this);
    if (live_ == nullptr && mode == DisplayMode::kLive) {
      // The destructor does not run when a constructor throws, so the entry must be taken out here
      // or the list would keep a dangling pointer. In kAuto mode a failed opening simply leaves
      // the system headless.
      t_systems.pop_back();
      throw UiError(5, "No display can be opened");
    }
  }
}

WindowSystem::~WindowSystem() {
  // Walks a copy, because RemoveForm edits forms_ and would invalidate the iteration.
  const std::vector<Form*> forms = forms_;
  for (Form* form : forms) form->DestroyQuietly();
  // Buried controls are destroyed while the display and the thread's list entry still exist, so
  // their destructors can still reach this system.
  graveyard_.clear();
  live_.reset();
  // Erases by value rather than popping the last entry, so systems need not end in reverse order
  // of creation.
  t_systems.erase(std::remove(t_systems.begin(), t_systems.end(), this), t_systems.end());
}

WindowSystem& WindowSystem::Current() {
  if (!t_systems.empty()) return *t_systems.back();
  // The constructor adds the new system to t_systems, so later calls return it from the list until
  // a newer one is built on top.
  if (t_own == nullptr) t_own = std::make_unique<WindowSystem>(DisplayMode::kAuto);
  return *t_own;
}

Window* WindowSystem::WindowOfHandle(Hwnd hwnd) {
  for (auto it = t_systems.rbegin(); it != t_systems.rend(); ++it) {
    if (Window* w = (*it)->FromHandle(hwnd)) return w;
  }
  return nullptr;
}

// ----- Windows -----

Window* WindowSystem::FromHandle(Hwnd hwnd) const {
  if (hwnd == 0) return nullptr;
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

// Compares names byte by byte without regard to case, after a cheap length test; the first match
// in the order the forms were added wins. The casts to unsigned char are required because tolower
// is undefined for negative values.
Form* WindowSystem::FindForm(std::string_view name) const {
  for (Form* form : forms_) {
    const std::string& n = form->Name();
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(n[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return form;
  }
  return nullptr;
}

Form* WindowSystem::ActiveForm() const {
  return activeForm_ != nullptr && activeForm_->IsLoaded() ? activeForm_ : nullptr;
}

Hwnd WindowSystem::Register(Window* window) {
  const Hwnd hwnd = g_nextHandle.fetch_add(2);
  windows_[hwnd] = window;
  return hwnd;
}

// Looks the entry up by the window's handle, so it must be called before that handle is cleared.
void WindowSystem::Unregister(Window* window) { windows_.erase(window->hWnd()); }

void WindowSystem::AddForm(Form* form) { forms_.push_back(form); }

void WindowSystem::RemoveForm(Form* form) {
  // The raw pointer has to leave the form, paint and modal lists and the active slot together,
  // since later loops dereference what they find there. Entries in lastFocus_ are keyed by handle
  // and are dropped by ForgetWindow.
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  paints_.erase(std::remove(paints_.begin(), paints_.end(), form), paints_.end());
  modalStack_.erase(std::remove(modalStack_.begin(), modalStack_.end(), form), modalStack_.end());
  if (activeForm_ == form) activeForm_ = nullptr;
}

void WindowSystem::AddToolTip(ToolTipWindow* tip) { tips_.push_back(tip); }

void WindowSystem::RemoveToolTip(ToolTipWindow* tip) {
  tips_.erase(std::remove(tips_.begin(), tips_.end(), tip), tips_.end());
}

void WindowSystem::ForgetWindow(Window* window) {
  const Hwnd hwnd = window->hWnd();
  // Clears the focus silently, with no kill-focus message. The test for 0 matters because 0 also
  // stands for no focus and no capture.
  if (hwnd != 0 && focus_ == hwnd) focus_ = 0;
  for (auto it = lastFocus_.begin(); it != lastFocus_.end();) {
    // The window may be the top-level key or the remembered control, so both sides of the entry
    // are compared.
    if (hwnd != 0 && (it->first == hwnd || it->second == hwnd)) {
      it = lastFocus_.erase(it);
    } else {
      ++it;
    }
  }
  if (hwnd != 0 && capture_ == hwnd) capture_ = 0;
  if (hwnd != 0) gdi_->Forget(hwnd);
}

// Takes ownership; the control is freed by DoEvents or RunModal once the handler depth is 0, or by
// the destructor.
void WindowSystem::Bury(std::unique_ptr<Window> window) { graveyard_.push_back(std::move(window)); }

void WindowSystem::WindowShown(Window& window) {
  if (live_) live_->Shown(window);
}

void WindowSystem::WindowHidden(Window& window) {
  if (live_) live_->Hidden(window);
}

void WindowSystem::WindowChanged(Window& window) {
  if (live_ && window.IsShown()) live_->Changed(window);
}

void WindowSystem::Redraw() {
  if (live_) live_->Redraw();
}

// ----- Focus -----

Window* WindowSystem::FocusWindow() const { return FromHandle(focus_); }

Window* WindowSystem::FocusControl() const {
  Window* w = FocusWindow();
  if (w != nullptr && w->GetKind() == Kind::kComboEdit) {
    return &static_cast<ComboEdit*>(w)->Combo();
  }
  return w;
}

// Resolves the real target, activates its form when the top-level window changes, records the
// active control, then moves focus_ and sends the kill and set messages. Returns true when the
// target already has the focus, without raising anything.
bool WindowSystem::SetFocus(Window* window) {
  Window* target = window;
  // A combo box with an edit field never holds the focus itself; the edit field does, and
  // FocusControl maps it back to the combo box.
  if (target != nullptr && target->GetKind() == Kind::kComboBox) {
    auto* combo = static_cast<ComboBox*>(target);
    if (combo->Edit() != nullptr) target = combo->Edit();
  }
  if (target != nullptr && !UsableWindow(target)) {
    // An edit field that fails the test by itself is still accepted when its combo box could take
    // the focus.
    if (target->GetKind() != Kind::kComboEdit ||
        !UsableWindow(&static_cast<ComboEdit*>(target)->Combo())) {
      return false;
    }
  }
  Window* old = FocusWindow();
  if (old == target) return true;
  const Hwnd oldHandle = focus_;
  Window* oldTop = old != nullptr ? old->TopLevel() : nullptr;
  Window* newTop = target != nullptr ? target->TopLevel() : nullptr;
  // Remembers where the focus was in the window being left, so ReturnFocusTo can restore it later.
  if (oldTop != nullptr && newTop != oldTop) lastFocus_[oldTop->hWnd()] = oldHandle;
  if (newTop != nullptr && newTop != oldTop) {
    ActivateForm(FormOf(newTop));
    if (focus_ != oldHandle) return true;  // the Activate handler placed the focus itself
  }
  Window* control = target;
  if (target != nullptr && target->GetKind() == Kind::kComboEdit) {
    control = &static_cast<ComboEdit*>(target)->Combo();
  }
  Form* form = FormOf(control);
  // The form's active control is updated before the focus messages go out, so handlers already see
  // the new one. A form that takes the focus itself is not its own active control.
  if (form != nullptr && form != control && form->ActiveControl() != control) {
    form->SetActiveControl(control);
    form->MarkActiveChanged();
  }
  // Changed before the kill message is sent, so a handler that asks for the focus gets the new
  // window.
  focus_ = target != nullptr ? target->hWnd() : 0;
  if (old != nullptr) Send(oldHandle, Msg::kKillFocus, static_cast<uintptr_t>(focus_), 0);
  // The kill-focus handler may have moved the focus elsewhere; the set message is then skipped,
  // because the target no longer holds it.
  if (target != nullptr && target->hWnd() == focus_) {
    Send(focus_, Msg::kSetFocus, static_cast<uintptr_t>(oldHandle), 0);
  }
  RunFocusEvents();
  Redraw();
  return true;
}

void WindowSystem::ActivateForm(Form* form) {
  if (form == activeForm_) return;
  Form* old = activeForm_;
  // Stored before the events are raised, so a handler that activates the same form again returns
  // at the first test instead of recursing.
  activeForm_ = form;
  if (old != nullptr && old->IsLoaded() && old->Visible()) {
    old->Raise(Ev::kDeactivate);
    WindowChanged(*old);
  }
  if (form != nullptr && form->IsLoaded()) {
    form->CountActivation();
    form->Raise(Ev::kActivate);
    WindowChanged(*form);
  }
}

// Drops a focus inside the vanished form without sending messages, then looks for a form to
// receive it. A form nested in another window stops after the first part, since its top-level
// window stays active.
void WindowSystem::FormGone(Form* form) {
  Window* focused = FocusWindow();
  bool focusInside = false;
  for (Window* w = focused; w != nullptr; w = w->Parent()) {
    if (w == form) focusInside = true;
  }
  if (focusInside) {
    // For a nested form the outer top-level window remembers the lost focus, in case the form is
    // shown again.
    if (Window* top = focused->TopLevel(); top != form && top->hWnd() != 0) {
      lastFocus_[top->hWnd()] = focus_;
    }
    focus_ = 0;
  }
  if (form->Parent() != nullptr) return;
  const bool wasActive = activeForm_ == form;
  if (wasActive) activeForm_ = nullptr;
  // A form that held neither the focus nor the active slot has nothing to hand on.
  if (!focusInside && !wasActive) return;
  Form* next = form->OwnerFormOf();
  if (next == nullptr || !next->IsLoaded() || !next->IsShown() || next->Parent() != nullptr ||
      std::find(forms_.begin(), forms_.end(), next) == forms_.end()) {
    next = nullptr;
    // Without a usable owner, the most recently added form that is loaded, visible and top-level
    // is chosen.
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
      Form* candidate = *it;
      if (candidate != form && candidate->IsLoaded() && candidate->Visible() &&
          candidate->Parent() == nullptr) {
        next = candidate;
        break;
      }
    }
  }
  if (next == nullptr) return;
  RequestPaint(next);
  if (!next->IsEnabledInTree()) return;  // a modal loop hands the focus back when it ends
  ReturnFocusTo(next);
}

// Tries the remembered window first, then the form's active control, and finally activates the
// form with no control focused. SetFocus may refuse either window, which is why its result decides
// whether to go on.
void WindowSystem::ReturnFocusTo(Form* form) {
  auto last = lastFocus_.find(form->hWnd());
  Window* window = last != lastFocus_.end() ? FromHandle(last->second) : nullptr;
  if (window != nullptr && window->TopLevel() == form && SetFocus(window)) return;
  Window* control = form->ActiveControl();
  if (control != nullptr && SetFocus(control)) return;
  ActivateForm(form);
}

void WindowSystem::PostFocusEvent(Window* window, Ev kind) {
  Window* eventWindow = window->EventTarget();
  const Hwnd hwnd = eventWindow->hWnd();
  // The same work goes into two queues, and this shared flag makes it run once, whichever queue
  // reaches it first. It is set before the event is raised, so a handler that calls DoEvents
  // cannot run its own event again. The handle is captured instead of the pointer, so a window
  // that has gone gets no event.
  auto done = std::make_shared<bool>(false);
  auto work = [this, hwnd, kind, done] {
    if (*done) return;
    *done = true;
    if (Window* w = FromHandle(hwnd)) {
      DepthScope scope(depth_);
      w->Raise(kind);
    }
  };
  queue_.push_back(Queued{PostedMessage{hwnd, 0, 0, 0}, work, done});
  focusWork_.push_back(work);
}

void WindowSystem::RunFocusEvents() {
  while (!focusWork_.empty()) {
    // Taken out before it runs, so a nested call from a handler continues with the remaining
    // events.
    std::function<void()> work = std::move(focusWork_.front());
    focusWork_.pop_front();
    work();
  }
}

bool WindowSystem::KeyIsDown(int vk) const { return vk >= 0 && vk < 256 && keys_[vk]; }

int16_t WindowSystem::ShiftState() const {
  int16_t shift = 0;
  if (keys_[Vk::kShift]) shift |= kShiftMask;
  if (keys_[Vk::kControl]) shift |= kCtrlMask;
  if (keys_[Vk::kMenu]) shift |= kAltMask;
  return shift;
}

// Keeps the left, right and generic entries of Shift, Ctrl and Alt consistent; values outside 0 to
// 255 are ignored.
void WindowSystem::SetKeyState(int vk, bool down) {
  if (vk < 0 || vk >= 256) return;
  keys_[vk] = down;
  auto generic = [this](int g, int left, int right, int vkIn, bool isDown) {
    // A generic press counts as the left key, and a generic release lifts both sides. The generic
    // state is then derived: with both Shift keys down, releasing the left gives false || true, so
    // Shift stays held.
    if (vkIn == g) {
      keys_[left] = isDown;
      if (!isDown) keys_[right] = false;
    }
    keys_[g] = keys_[left] || keys_[right];
  };
  if (vk == Vk::kShift || vk == Vk::kLShift || vk == Vk::kRShift) {
    generic(Vk::kShift, Vk::kLShift, Vk::kRShift, vk, down);
  } else if (vk == Vk::kControl || vk == Vk::kLControl || vk == Vk::kRControl) {
    generic(Vk::kControl, Vk::kLControl, Vk::kRControl, vk, down);
  } else if (vk == Vk::kMenu || vk == Vk::kLMenu || vk == Vk::kRMenu) {
    generic(Vk::kMenu, Vk::kLMenu, Vk::kRMenu, vk, down);
  }
}

// ----- Messages -----

intptr_t WindowSystem::Send(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Window* window = FromHandle(hwnd);
  if (window == nullptr) return 0;
  DepthScope scope(depth_);
  // The newest matching hook alone is called; older ones run if it passes the call on through
  // CallNextHook. The hook gets a copy of the arguments, so changes it makes there do not reach
  // the window.
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    if (it->kind != kWhCallWndProc) continue;
    CallWndProcInfo info{lParam, wParam, message, hwnd};
    it->proc(kHcAction, 0, reinterpret_cast<intptr_t>(&info));
    break;
  }
  return window->Procedure()(hwnd, message, wParam, lParam);
}

bool WindowSystem::Post(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (FromHandle(hwnd) == nullptr) return false;
  queue_.push_back(Queued{PostedMessage{hwnd, message, wParam, lParam}, nullptr, nullptr});
  return true;
}

void WindowSystem::PostTask(Hwnd hwnd, std::function<void()> task) {
  queue_.push_back(Queued{PostedMessage{hwnd, 0, 0, 0}, std::move(task), nullptr});
}

// Takes one item from the queue. True means an item was consumed, even if its event had already
// run or its window was gone, so callers keep draining.
bool WindowSystem::RunOne() {
  if (queue_.empty()) return false;
  Queued item = std::move(queue_.front());
  // Removed before it runs, so a handler that calls DoEvents goes on with the next item instead of
  // repeating this one.
  queue_.pop_front();
  if (item.done && *item.done) return true;
  if (item.task) {
    // A task queued with handle 0 belongs to no window and runs unconditionally.
    if (item.message.hwnd == 0 || FromHandle(item.message.hwnd) != nullptr) {
      DepthScope scope(depth_);
      item.task();
    }
    return true;
  }
  PostedMessage message = item.message;
  for (auto it = hooks_.rbegin(); it != hooks_.rend(); ++it) {
    if (it->kind != kWhGetMessage) continue;
    // The hook receives the address of the message that is dispatched below, so its changes take
    // effect, including a changed handle. Dispatch goes through Send, so kWhCallWndProc hooks see
    // posted messages too.
    it->proc(kHcAction, 1, reinterpret_cast<intptr_t>(&message));
    break;
  }
  if (FromHandle(message.hwnd) != nullptr) {
    Send(message.hwnd, message.message, message.wParam, message.lParam);
  }
  return true;
}

// Queues the form and the loaded forms nested at any depth inside it. A form already waiting is
// not added twice, so many requests before the next round give one Paint event.
void WindowSystem::RequestPaint(Form* form) {
  auto add = [this](Form* f) {
    if (std::find(paints_.begin(), paints_.end(), f) == paints_.end()) paints_.push_back(f);
  };
  add(form);
  for (Form* inner : forms_) {
    if (inner == form || !inner->IsLoaded()) continue;
    for (Window* w = inner->Parent(); w != nullptr; w = w->Parent()) {
      if (w == form) {
        add(inner);
        break;
      }
    }
  }
}

bool WindowSystem::RunPaints() {
  if (paints_.empty()) return false;
  std::vector<Form*> due;
  // Swapping the list out first sends requests made by Paint handlers to the next round and keeps
  // this iteration valid.
  due.swap(paints_);
  for (Form* form : due) {
    // The form may have been removed by an earlier Paint handler, so the pointer is compared with
    // the living forms before it is used.
    if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) continue;
    if (!form->IsLoaded() || !form->IsShown()) continue;
    DepthScope scope(depth_);
    form->Raise(Ev::kPaint);
  }
  return true;
}

bool WindowSystem::HasPending() const { return !queue_.empty() || !paints_.empty(); }

bool WindowSystem::DoEvents() {
  bool any = false;
  // The bound stops handlers that keep queuing work, such as a Paint handler that requests its own
  // repaint, from holding the caller forever. Paints run only when the queue is empty, and the
  // display is pumped only when both are.
  for (int guard = 0; guard < 100000; ++guard) {
    if (RunOne() || RunPaints()) {
      any = true;
      continue;
    }
    if (live_ && live_->Pump()) {
      any = true;
      continue;
    }
    break;
  }
  // When called from inside a handler the depth is above 0, and buried controls stay until an
  // outer loop or a later call frees them.
  if (depth_ == 0) graveyard_.clear();
  return any;
}

Hhook WindowSystem::SetHook(int32_t kind, HookProc proc) {
  // Ids start at 1, so 0 can report an unknown kind or a missing procedure.
  if (proc == nullptr || (kind != kWhCallWndProc && kind != kWhGetMessage)) return 0;
  const Hhook id = nextHook_++;
  hooks_.push_back(Hook{id, kind, proc});
  return id;
}

bool WindowSystem::Unhook(Hhook hook) {
  const auto before = hooks_.size();
  hooks_.erase(
      std::remove_if(hooks_.begin(), hooks_.end(), [hook](const Hook& h) { return h.id == hook; }),
      hooks_.end());
  return hooks_.size() != before;
}

intptr_t WindowSystem::CallNextHook(Hhook hook, int32_t code, uintptr_t wParam, intptr_t lParam) {
  auto at =
      std::find_if(hooks_.begin(), hooks_.end(), [hook](const Hook& h) { return h.id == hook; });
  if (at == hooks_.end()) return 0;
  const int32_t kind = at->kind;
  // A reverse iterator refers to the element before its base, so the search starts at the next
  // older hook. With hooks 1, 2 and 3 of one kind, a call from 3 reaches 2, a call from 2 reaches
  // 1, and a call from 1 returns 0.
  for (auto it = std::make_reverse_iterator(at); it != hooks_.rend(); ++it) {
    if (it->kind == kind) return it->proc(code, wParam, lParam);
  }
  return 0;
}

// ----- Modal loops -----

void WindowSystem::RunModal(Form& form) {
  capture_ = 0;  // a press in progress ends with no click
  PushModal(&form);
  // Records just the forms this loop disables. A nested dialog finds the outer forms disabled
  // already and skips them, so they stay disabled when it ends and are enabled by the outer loop.
  std::vector<Form*> disabled;
  for (Form* other : forms_) {
    if (other == &form || !other->IsLoaded() || !other->Visible() || other->Parent() != nullptr ||
        !other->Enabled()) {
      continue;
    }
    other->SetEnabled(false);
    disabled.push_back(other);
  }
  form.SetVisible(true);
  const auto start = std::chrono::steady_clock::now();
  bool abandoned = false;
  bool closeSent = false;
  while (form.IsLoaded() && form.Visible()) {
    if (depth_ == 0) graveyard_.clear();
    if (RunOne() || RunPaints()) continue;
    // Takes one action per round, so messages, events and paints caused by a click or key are
    // finished before the next input arrives.
    if (std::optional<InputQueue::Item> item = input_.TakeAction()) {
      DepthScope scope(depth_);
      item->action(*this);
      continue;
    }
    if (live_) {
      if (live_->Pump()) continue;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      // Waits in slices of at most 100 ms, shortened near the limit: with a limit of 250 ms and
      // 200 ms elapsed, the wait is min(100, 50) = 50 ms.
      if (modalLimit_.count() == 0 || elapsed < modalLimit_) {
        auto wait = std::chrono::milliseconds(100);
        if (modalLimit_.count() != 0) wait = std::min(wait, modalLimit_ - elapsed);
        live_->Wait(wait);
        continue;
      }
    }
    // Nothing will come: the loop gives up as a user closing the dialog would.
    if (!abandoned) {
      abandoned = true;
      ++abandonedModals_;
    }
    if (!closeSent) {
      // The close message is sent once. If the form refuses it and stays visible, a later idle
      // round reaches Hide below; work queued by the close handlers still runs in between.
      closeSent = true;
      Send(form.hWnd(), Msg::kClose, 0, 0);
      continue;
    }
    form.Hide();
  }
  // Must come before the focus is returned, because SetFocus refuses windows that are disabled in
  // the tree. Forms unloaded during the loop are found missing from forms_ and are not touched.
  for (Form* other : disabled) {
    if (std::find(forms_.begin(), forms_.end(), other) != forms_.end() && other->IsLoaded()) {
      other->SetEnabled(true);
    }
  }
  PopModal(&form);
  // The focus goes back to the form the dialog was shown over, now that it takes input again.
  Window* focused = FocusWindow();
  // A handler may have placed the focus on a shown window already, and that choice is kept.
  if (focused == nullptr || !focused->IsShown()) {
    Form* owner = form.OwnerFormOf();
    if (owner == nullptr || std::find(forms_.begin(), forms_.end(), owner) == forms_.end() ||
        !owner->IsLoaded() || !owner->IsShown()) {
      owner = nullptr;
      for (auto it = forms_.rbegin(); it != forms_.rend() && owner == nullptr; ++it) {
        if (*it != &form && (*it)->IsLoaded() && (*it)->Visible() && (*it)->Parent() == nullptr) {
          owner = *it;
        }
      }
    }
    if (owner != nullptr) {
      RequestPaint(owner);
      ReturnFocusTo(owner);
    }
  }
}

void WindowSystem::PopModal(Form* form) {
  auto it = std::find(modalStack_.rbegin(), modalStack_.rend(), form);
  // Turns the reverse iterator into a forward one for the same element. The innermost entry is
  // removed, and nothing happens if RemoveForm has already taken the form out.
  if (it != modalStack_.rend()) modalStack_.erase(std::next(it).base());
}

// ----- Input -----

Window* WindowSystem::Capture() const { return FromHandle(capture_); }

// Descends one level per round into the first stacked child that contains the point, without
// trying its siblings afterwards. Disabled children are found as well; MouseButton then drops the
// press.
Window* WindowSystem::HitTest(Window& window, PointPx at, PointPx* local) const {
  Window* found = &window;
  PointPx point = at;
  bool descended = true;
  while (descended) {
    descended = false;
    // A combo box is treated as one piece, so its inner windows are never returned.
    if (found->GetKind() == Kind::kComboBox) break;
    for (Window* child : found->StackedChildren()) {
      if (!child->IsAlive() || !child->Visible()) continue;
      const Kind k = child->GetKind();
      if (k == Kind::kLine || k == Kind::kImageList || k == Kind::kComboEdit) continue;
      if (!child->Bounds().Contains(point)) continue;
      const Insets nc = child->NonClient();
      // Moves the point from the parent's client area into the child's: for (50, 40), a child at
      // left 10, top 20 and non-client insets of 2 give (38, 18).
      point =
          PointPx{point.x - child->Bounds().left - nc.left, point.y - child->Bounds().top - nc.top};
      found = child;
      descended = true;
      break;
    }
  }
  if (local != nullptr) *local = point;
  return found;
}

namespace {

// The middle button has no double-click message here, and an unknown button value counts as the
// left one.
uint32_t DownMessage(int16_t button, bool doubleClick) {
  if (button == kRightButton) return doubleClick ? Msg::kRButtonDblClk : Msg::kRButtonDown;
  if (button == kMiddleButton) return Msg::kMButtonDown;
  return doubleClick ? Msg::kLButtonDblClk : Msg::kLButtonDown;
}

uint32_t UpMessage(int16_t button) {
  if (button == kRightButton) return Msg::kRButtonUp;
  if (button == kMiddleButton) return Msg::kMButtonUp;
  return Msg::kLButtonUp;
}

int ButtonKey(int16_t button) {
  if (button == kRightButton) return Vk::kRButton;
  if (button == kMiddleButton) return Vk::kMButton;
  return Vk::kLButton;
}

}  // namespace

void WindowSystem::MouseButton(Window* target, PointPx at, int16_t button, bool down,
                               bool doubleClick) {
  if (target == nullptr || !target->IsAlive()) return;
  DepthScope scope(depth_);
  const PointPx origin = target->ClientOrigin();
  cursor_ = PointPx{origin.x + at.x, origin.y + at.y};
  // Updated before the flags are built, so a press includes its own button in them and a release
  // does not.
  SetKeyState(ButtonKey(button), down);
  for (ToolTipWindow* tip : tips_) tip->Pop();
  uintptr_t flags = 0;
  if (KeyIsDown(Vk::kLButton)) flags |= kMkLButton;
  if (KeyIsDown(Vk::kRButton)) flags |= kMkRButton;
  if (KeyIsDown(Vk::kMButton)) flags |= kMkMButton;
  if (KeyIsDown(Vk::kShift)) flags |= kMkShift;
  if (KeyIsDown(Vk::kControl)) flags |= kMkControl;
  if (down) {
    // A hidden or disabled target gets no press, but the cursor, key state and tooltips have been
    // updated by then.
    if (!target->IsShown() || !target->IsEnabledInTree()) return;
    const uint32_t message = DownMessage(button, doubleClick);
    if (target->IsWindowed()) {
      const Hwnd hwnd = target->hWnd();
      // Tells each ancestor of the press until the top is reached or a window has the
      // kNoParentNotify style.
      for (Window* w = target;
           w->Parent() != nullptr && (w->ExtendedStyle() & ExStyle::kNoParentNotify) == 0;
           w = w->Parent()) {
        const PointPx parentOrigin = w->Parent()->ClientOrigin();
        // The low 16 bits hold the message and the next 16 the control id: a message value of
        // 0x0201 and id 5 give 0x00050201.
        const uintptr_t wParam =
            (message & 0xFFFF) | (static_cast<uintptr_t>(w->ControlId() & 0xFFFF) << 16);
        Send(w->Parent()->hWnd(), Msg::kParentNotify, wParam,
             MakeLParam(cursor_.x - parentOrigin.x, cursor_.y - parentOrigin.y));
        // A parent's handler may have destroyed the pressed window, and the press must then not be
        // delivered.
        if (FromHandle(hwnd) == nullptr) return;
      }
    }
    target->Send(message, flags, MakeLParam(at.x, at.y));
  } else {
    // A release goes to the window that captured the mouse, even when the pointer has left it.
    // Coordinates are recomputed for it: cursor (105, 105) and a receiver origin of (80, 90) give
    // (25, 15).
    Window* receiver = Capture() != nullptr ? Capture() : target;
    const PointPx receiverOrigin = receiver->ClientOrigin();
    receiver->Send(UpMessage(button), flags,
                   MakeLParam(cursor_.x - receiverOrigin.x, cursor_.y - receiverOrigin.y));
  }
}

void WindowSystem::MouseMove(Window* target, PointPx at) {
  if (target == nullptr || !target->IsAlive()) return;
  DepthScope scope(depth_);
  const PointPx origin = target->ClientOrigin();
  cursor_ = PointPx{origin.x + at.x, origin.y + at.y};
  uintptr_t flags = 0;
  if (KeyIsDown(Vk::kLButton)) flags |= kMkLButton;
  if (KeyIsDown(Vk::kRButton)) flags |= kMkRButton;
  if (KeyIsDown(Vk::kShift)) flags |= kMkShift;
  if (KeyIsDown(Vk::kControl)) flags |= kMkControl;
  // As with a release, a captured mouse sends its moves to the capturing window, in that window's
  // own coordinates.
  Window* receiver = Capture() != nullptr ? Capture() : target;
  const PointPx receiverOrigin = receiver->ClientOrigin();
  receiver->Send(Msg::kMouseMove, flags,
                 MakeLParam(cursor_.x - receiverOrigin.x, cursor_.y - receiverOrigin.y));
}

void WindowSystem::Hover(Window* target) {
  if (target == nullptr) return;
  const RectPx screen = target->ScreenRect();
  // The pointer is placed at the middle of the window: edges at 100 and 180 give 140.
  cursor_ = PointPx{(screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2};
  for (ToolTipWindow* tip : tips_) tip->PopFor(target->hWnd(), cursor_);
}

void WindowSystem::Key(int vk, bool down, uint32_t character) {
  DepthScope scope(depth_);
  SetKeyState(vk, down);
  // The key table tells left from right, but messages carry the generic modifier key.
  int messageVk = vk;
  if (vk == Vk::kLShift || vk == Vk::kRShift) messageVk = Vk::kShift;
  if (vk == Vk::kLControl || vk == Vk::kRControl) messageVk = Vk::kControl;
  if (vk == Vk::kLMenu || vk == Vk::kRMenu) messageVk = Vk::kMenu;
  Window* target = FocusWindow();
  // Without a focused window, keys go to the active form; with neither, the key state is all that
  // changes.
  if (target == nullptr) {
    Form* active = ActiveForm();
    if (active == nullptr || !active->IsAlive()) return;
    target = active;
  }
  const bool alt = KeyIsDown(Vk::kMenu);
  if (!down) {
    target->Send(alt || messageVk == Vk::kMenu ? Msg::kSysKeyUp : Msg::kKeyUp,
                 static_cast<uintptr_t>(messageVk), 0);
    return;
  }
  // Order matters: an open list gets Enter and Esc first, then the system keys, and what remains
  // becomes a key message. A key taken by either step produces neither a key-down nor a character.
  if (DroppedListTakesKey(messageVk)) return;
  if (HandleSystemKey(messageVk, character)) return;
  const Hwnd hwnd = target->hWnd();
  target->Send(alt ? Msg::kSysKeyDown : Msg::kKeyDown, static_cast<uintptr_t>(messageVk), 0);
  // With Ctrl held only the line feed of Ctrl+Enter is typed.
  if (character != 0 && !alt && (!KeyIsDown(Vk::kControl) || character == '\n')) {
    // The key-down handler may have destroyed the window, so it is looked up again. The character
    // goes to the window that got the key-down, even if the focus has moved since.
    Window* still = hwnd != 0 ? FromHandle(hwnd) : target;
    if (still != nullptr) still->Send(Msg::kChar, character, 0);
  }
}

bool WindowSystem::DroppedListTakesKey(int vk) {
  // An open list answers Enter (the entry under the caret stays chosen) and Esc by closing
  // itself, before the form or its default and cancel buttons see the key.
  if (vk != Vk::kReturn && vk != Vk::kEscape) return false;
  if (KeyIsDown(Vk::kMenu)) return false;
  ComboBox* combo = DroppedCombo();
  // A list left open by a combo box without the focus does not intercept keys.
  if (combo == nullptr || combo != FocusControl()) return false;
  combo->SetDropped(false);
  return true;
}

// Returns true when the key is used up; false lets Key send it to the focused window.
bool WindowSystem::HandleSystemKey(int vk, uint32_t) {
  Window* control = FocusControl();
  Form* form = control != nullptr ? control->OwnerForm() : ActiveForm();
  if (form == nullptr || !form->IsAlive()) return false;
  const int16_t shift = ShiftState();
  const bool ctrl = (shift & kCtrlMask) != 0;
  const bool alt = (shift & kAltMask) != 0;
  if (alt && !ctrl && std::isalnum(vk) != 0 && vk < 128) {
    return Accelerator(*form, static_cast<char>(vk));
  }
  if (vk == Vk::kTab && !ctrl && !alt) {
    // On a form without tab stops, Tab is delivered as an ordinary key.
    if (!form->HasTabStops()) return false;
    Window* from = control == form ? nullptr : control;
    Window* next = form->NextTabStop(from, (shift & kShiftMask) == 0);
    if (next != nullptr && next != control) {
      SetFocus(next);
      // Entering a text or combo box with Tab selects its whole text, so typing replaces it.
      if (next->GetKind() == Kind::kTextBox) {
        auto* text = static_cast<TextBox*>(next);
        text->SetSelStart(0);
        text->SetSelLength(static_cast<int32_t>(text->Text().size()));
      } else if (next->GetKind() == Kind::kComboBox) {
        auto* combo = static_cast<ComboBox*>(next);
        combo->SetEditSelection(0, static_cast<int32_t>(combo->Text().size()));
      }
    }
    // Tab is used up even when there is no other control to move to.
    return true;
  }
  if ((vk == Vk::kReturn || vk == Vk::kEscape) && !ctrl && !alt) {
    if (vk == Vk::kReturn && control != nullptr) {
      // A focused button handles Enter itself, and a multi-line text box needs it for a line
      // break. Esc is not affected by these exceptions.
      if (control->GetKind() == Kind::kCommandButton) return false;
      if (control->GetKind() == Kind::kTextBox && static_cast<TextBox*>(control)->MultiLine()) {
        return false;
      }
    }
    CommandButton* button = vk == Vk::kReturn ? form->DefaultButton() : form->CancelButton();
    if (button == nullptr || !button->IsShown() || !button->IsEnabledInTree()) return false;
    button->PerformClick();
    return true;
  }
  return false;
}

// Searches the tab order for a caption with the wanted letter, beginning after the focused
// control. Controls sharing a letter therefore take turns on repeated presses.
bool WindowSystem::Accelerator(Form& form, char letter) {
  const std::vector<Window*> order = form.TabOrder();
  const int32_t count = static_cast<int32_t>(order.size());
  if (count == 0) return false;
  // Stays -1 when the focused control is not in the tab order, which makes the search begin at
  // index 0.
  int32_t start = -1;
  Window* control = FocusControl();
  for (int32_t i = 0; i < count; ++i) {
    if (order[static_cast<size_t>(i)] == control) start = i;
  }
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (int32_t step = 1; step <= count; ++step) {
    // Adding count keeps the dividend positive. With 4 controls and start 2 the indexes tried are
    // 3, 0, 1, 2, so the focused control comes last.
    const int32_t i = (start + step + count) % count;
    Window* candidate = order[static_cast<size_t>(i)];
    const Kind kind = candidate->GetKind();
    if (kind != Kind::kCommandButton && kind != Kind::kCheckBox && kind != Kind::kLabel &&
        kind != Kind::kFrame) {
      continue;
    }
    if (kind == Kind::kLabel && !static_cast<Label*>(candidate)->UseMnemonic()) continue;
    if (!candidate->IsShown() || !candidate->IsEnabledInTree()) continue;
    if (AcceleratorOf(candidate->WindowText()) != wanted) continue;
    if (kind == Kind::kCommandButton) {
      // The focus moves before the click, so the focus events of the control being left run ahead
      // of the click.
      SetFocus(candidate);
      static_cast<CommandButton*>(candidate)->PerformClick();
    } else if (kind == Kind::kCheckBox) {
      SetFocus(candidate);
      static_cast<CheckBox*>(candidate)->Toggle();
    } else {
      // A label or frame hands the focus to the next control that takes it.
      for (int32_t next = 1; next < count; ++next) {
        Window* after = order[static_cast<size_t>((i + next) % count)];
        if (after->GetKind() != Kind::kLabel && after->GetKind() != Kind::kFrame &&
            UsableWindow(after)) {
          SetFocus(after);
          break;
        }
      }
    }
    // The letter counts as handled even when no control after a label or frame could take the
    // focus.
    return true;
  }
  return false;
}

// ----- Screen and clock -----

SizePx WindowSystem::ScreenSize() const { return live_ ? live_->ScreenSize() : screen_; }

Date WindowSystem::Today() const {
  // A date set by SetToday wins over the clock, which makes results repeatable.
  if (today_) return *today_;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 mean
  // January 2000.
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// ----- Trace -----

void WindowSystem::Trace(std::string entry) {
  if (tracing_) trace_.push_back(std::move(entry));
}

std::vector<std::string> WindowSystem::TakeTrace() {
  std::vector<std::string> taken;
  // Swapping hands over the entries and leaves the trace empty, so the next call returns what was
  // recorded since this one.
  taken.swap(trace_);
  return taken;
}

}  // namespace QUARLO::Veldra::Platform::Ui
