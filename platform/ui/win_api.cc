/*
 * Turns a window handle into a Window object and passes the call to it or to the window system it
 * belongs to. A handle that names no window gives 0, false or empty text, not an exception, so a
 * caller cannot always tell a failure from a plain zero answer. Calls without a handle, such as
 * those for focus, cursor, keys and hooks, go to WindowSystem::Current(). Window text travels as
 * messages, while styles, bounds and visibility are read and set on the object directly. Calls
 * that answer an old state read it before they make the change.
 */
#include "platform/ui/win_api.h"

#include <algorithm>

#include "platform/ui/common_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

Window* Find(Hwnd hwnd) { return WindowSystem::WindowOfHandle(hwnd); }

// The owner of a top-level window: a form's modal owner, a tooltip's form.
Window* OwnerOf(Window& window) {
  // A child window has a parent and no owner; GetParent relies on this to give one or the other.
  if (window.Parent() != nullptr) return nullptr;
  // The kind check is what makes the cast to Form valid.
  if (window.GetKind() == Kind::kForm) return static_cast<Form&>(window).OwnerFormOf();
  if (window.GetKind() == Kind::kToolTip) return window.OwnerForm();
  return nullptr;
}

// The windows that are siblings of a window, in window order (top-level windows: the forms and
// tooltips of its window system).
std::vector<Window*> SiblingsOf(Window& window) {
  std::vector<Window*> siblings;
  if (window.Parent() != nullptr) {
    for (Window* w : window.Parent()->Children()) {
      // Windowless controls have handle 0. Left in the list, they would make GetWindow answer 0
      // halfway, which a caller walking the siblings takes for the end.
      if (w->IsWindowed() && w->hWnd() != 0) siblings.push_back(w);
    }
    return siblings;
  }
  for (Form* form : window.System().Forms()) {
    if (form->Parent() == nullptr && form->hWnd() != 0) siblings.push_back(form);
  }
  // The tooltip itself goes in last, after the forms, so that GetWindow can find its place in the
  // list.
  if (window.Parent() == nullptr && window.GetKind() == Kind::kToolTip) siblings.push_back(&window);
  return siblings;
}

}  // namespace

intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Window* window = Find(hwnd);
  return window == nullptr ? 0 : window->System().Send(hwnd, message, wParam, lParam);
}

intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, const std::string& text) {
  // The receiver gets a pointer into text that holds only for the length of this call, so a
  // handler must copy what it wants to keep.
  return SendMessage(hwnd, message, wParam, reinterpret_cast<intptr_t>(text.c_str()));
}

bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Window* window = Find(hwnd);
  return window != nullptr && window->System().Post(hwnd, message, wParam, lParam);
}

void DoEvents() { WindowSystem::Current().DoEvents(); }

bool IsWindow(Hwnd hwnd) { return Find(hwnd) != nullptr; }

bool IsWindowVisible(Hwnd hwnd) {
  Window* window = Find(hwnd);
  return window != nullptr && window->IsShown();
}

bool IsWindowEnabled(Hwnd hwnd) {
  Window* window = Find(hwnd);
  return window != nullptr && window->Enabled();
}

bool EnableWindow(Hwnd hwnd, bool enable) {
  Window* window = Find(hwnd);
  if (window == nullptr) return false;
  const bool wasDisabled = !window->Enabled();
  window->SetEnabled(enable);
  return wasDisabled;
}

bool ShowWindow(Hwnd hwnd, int32_t command) {
  Window* window = Find(hwnd);
  if (window == nullptr) return false;
  // This is the window's own flag, not IsShown as in IsWindowVisible, so a visible window inside a
  // hidden parent still counts as visible.
  const bool wasVisible = window->Visible();
  window->SetVisible(command != kSwHide);
  return wasVisible;
}

Hwnd GetFocus() { return WindowSystem::Current().FocusHandle(); }

Hwnd SetFocus(Hwnd hwnd) {
  WindowSystem& system = WindowSystem::Current();
  const Hwnd previous = system.FocusHandle();
  // Handle 0 is a valid request here: it takes the focus away without giving it to another window.
  if (hwnd == 0) {
    system.SetFocus(nullptr);
    return previous;
  }
  Window* window = Find(hwnd);
  // A success also answers 0 when no window had the focus before, so only GetFocus can tell the
  // two apart.
  if (window == nullptr || !window->System().SetFocus(window)) return 0;
  return previous;
}

Hwnd GetParent(Hwnd hwnd) {
  Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  if (window->Parent() != nullptr) return window->Parent()->hWnd();
  Window* owner = OwnerOf(*window);
  return owner != nullptr ? owner->hWnd() : 0;
}

Hwnd SetParent(Hwnd hwnd, Hwnd parent) {
  Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  Window* newParent = parent == 0 ? nullptr : Find(parent);
  // Parent 0 asks for a top-level window, but any other handle must name a window; this check
  // comes before anything is changed.
  if (parent != 0 && newParent == nullptr) return 0;
  const Hwnd old = window->Parent() != nullptr ? window->Parent()->hWnd() : 0;
  window->SetParentWindow(newParent);
  return old;
}

bool IsChild(Hwnd parent, Hwnd hwnd) {
  Window* window = Find(hwnd);
  // The walk starts at the parent, so a window is not its own child, and an ancestor at any depth
  // counts.
  for (Window* w = window != nullptr ? window->Parent() : nullptr; w != nullptr; w = w->Parent()) {
    if (w->hWnd() == parent) return true;
  }
  return false;
}

Hwnd GetWindow(Hwnd hwnd, uint32_t command) {
  Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  if (command == kGwChild) {
    for (Window* child : window->Children()) {
      if (child->IsWindowed() && child->hWnd() != 0) return child->hWnd();
    }
    return 0;
  }
  if (command == kGwOwner) {
    Window* owner = OwnerOf(*window);
    return owner != nullptr ? owner->hWnd() : 0;
  }
  const std::vector<Window*> siblings = SiblingsOf(*window);
  if (siblings.empty()) return 0;
  // The position may be the end of the list, and stepping from there is undefined, so both
  // neighbour cases test for it. With siblings A, B, C, the next of A is B, while the previous of
  // A and the next of C are 0.
  const auto at = std::find(siblings.begin(), siblings.end(), window);
  switch (command) {
    case kGwHwndFirst:
      return siblings.front()->hWnd();
    case kGwHwndLast:
      return siblings.back()->hWnd();
    case kGwHwndNext:
      return at == siblings.end() || at + 1 == siblings.end() ? 0 : (*(at + 1))->hWnd();
    case kGwHwndPrev:
      return at == siblings.end() || at == siblings.begin() ? 0 : (*(at - 1))->hWnd();
    default:
      return 0;
  }
}

std::string GetClassName(Hwnd hwnd) {
  Window* window = Find(hwnd);
  return window == nullptr ? std::string() : window->ClassName();
}

std::string GetWindowText(Hwnd hwnd) {
  Window* window = Find(hwnd);
  if (window == nullptr) return {};
  const auto length = static_cast<size_t>(SendMessage(hwnd, Msg::kGetTextLength, 0, 0));
  // The extra character is room for the closing null, which the size in wParam includes. For
  // "Save" the length is 4, the buffer 5 and the copied count 4. The final resize drops the null
  // and keeps the result within the length first reported, even if the procedure answers a larger
  // count.
  std::string text(length + 1, '\0');
  const auto copied = static_cast<size_t>(
      SendMessage(hwnd, Msg::kGetText, length + 1, reinterpret_cast<intptr_t>(text.data())));
  text.resize(std::min(copied, length));
  return text;
}

bool SetWindowText(Hwnd hwnd, const std::string& text) {
  if (!IsWindow(hwnd)) return false;
  return SendMessage(hwnd, Msg::kSetText, 0, text) != 0;
}

int32_t GetDlgCtrlID(Hwnd hwnd) {
  Window* window = Find(hwnd);
  return window == nullptr ? 0 : window->ControlId();
}

intptr_t GetWindowLong(Hwnd hwnd, int32_t index) {
  Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  switch (index) {
    case kGwlStyle: {
      // Visible, disabled and tab stop are kept as window properties, so their bits are merged in
      // at each read.
      uint32_t style = window->WindowStyle();
      if (window->Visible()) style |= Style::kVisible;
      if (!window->Enabled()) style |= Style::kDisabled;
      // kTabStop has the same value as kMaximizeBox, 0x00010000, so on a form the bit would read
      // as a maximize box.
      if (window->GetKind() != Kind::kForm && window->TabStop()) style |= Style::kTabStop;
      return static_cast<intptr_t>(style);
    }
    case kGwlExStyle:
      return static_cast<intptr_t>(window->ExtendedStyle());
    case kGwlId:
      return window->ControlId();
    case kGwlWndProc:
      return reinterpret_cast<intptr_t>(window->Procedure());
    case kGwlHwndParent:
      return GetParent(hwnd);
    case kGwlUserData:
      return window->UserData();
    default:
      return 0;
  }
}

intptr_t SetWindowLong(Hwnd hwnd, int32_t index, intptr_t value) {
  Window* window = Find(hwnd);
  if (window == nullptr) return 0;
  // For kGwlStyle this includes the merged state bits. A caller that reads the style, changes one
  // bit and writes it back passes those bits to SetWindowStyle too.
  const intptr_t previous = GetWindowLong(hwnd, index);
  switch (index) {
    case kGwlStyle:
      window->SetWindowStyle(static_cast<uint32_t>(value));
      break;
    case kGwlExStyle:
      window->SetExtendedStyle(static_cast<uint32_t>(value));
      break;
    case kGwlId:
      window->SetControlId(static_cast<int32_t>(value));
      break;
    case kGwlWndProc:
      // A null procedure is refused and the window keeps its present one.
      if (value == 0) return 0;
      window->SetProcedure(reinterpret_cast<WndProc>(value));
      break;
    case kGwlHwndParent:
      // Only a form without a parent takes a new owner; other windows stay as they are. The handle
      // may name a control, since the form is found through its top-level window. Handle 0 or an
      // unknown one clears the owner.
      if (window->Parent() == nullptr && window->GetKind() == Kind::kForm) {
        Window* owner = Find(static_cast<Hwnd>(value));
        static_cast<Form*>(window)->SetOwner(owner != nullptr ? owner->TopLevel()->OwnerForm()
                                                              : nullptr);
      }
      break;
    case kGwlUserData:
      window->SetUserData(value);
      break;
    default:
      return 0;
  }
  return previous;
}

intptr_t CallWindowProc(WndProc proc, Hwnd hwnd, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) {
  // Calls the procedure directly with no handle lookup, so a subclassing procedure can pass a
  // message on without it coming back to itself.
  return proc == nullptr ? 0 : proc(hwnd, message, wParam, lParam);
}

bool GetWindowRect(Hwnd hwnd, RectPx* rect) {
  Window* window = Find(hwnd);
  if (window == nullptr || rect == nullptr) return false;
  *rect = window->ScreenRect();
  return true;
}

bool GetClientRect(Hwnd hwnd, RectPx* rect) {
  Window* window = Find(hwnd);
  if (window == nullptr || rect == nullptr) return false;
  const SizePx size = window->ClientSize();
  *rect = RectPx{0, 0, size.cx, size.cy};
  return true;
}

bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
  Window* window = Find(hwnd);
  if (window == nullptr) return false;
  // Starting from the present bounds keeps whichever part the flags exclude. Bounds 10,10,110,60
  // moved to 50,20 become 50,20,150,70.
  RectPx bounds = window->Bounds();
  if ((flags & kSwpNoMove) == 0) {
    bounds = RectPx{x, y, x + bounds.Width(), y + bounds.Height()};
  }
  if ((flags & kSwpNoSize) == 0) {
    // Must follow the move, as the new edges count from the new left and top. A negative size
    // becomes 0, so right never falls below left.
    bounds.right = bounds.left + std::max(0, width);
    bounds.bottom = bounds.top + std::max(0, height);
  }
  window->SetBounds(bounds);
  // Only kHwndBottom is told apart; a sibling's handle acts like kHwndTop.
  if ((flags & kSwpNoZOrder) == 0) window->ZOrder(insertAfter == kHwndBottom ? 1 : 0);
  if ((flags & kSwpShowWindow) != 0) window->SetVisible(true);
  // With both show and hide flags set, hiding comes last and wins.
  if ((flags & kSwpHideWindow) != 0) window->SetVisible(false);
  return true;
}

bool MoveWindow(Hwnd hwnd, int32_t x, int32_t y, int32_t width, int32_t height) {
  // kSwpNoZOrder matters here: without it the 0 would count as kHwndTop and reorder the window.
  return SetWindowPos(hwnd, 0, x, y, width, height, kSwpNoZOrder);
}

bool ClientToScreen(Hwnd hwnd, PointPx* point) {
  Window* window = Find(hwnd);
  if (window == nullptr || point == nullptr) return false;
  // The point is changed in place. With the client origin at 100,50, point 5,5 becomes 105,55, and
  // ScreenToClient takes it back.
  const PointPx origin = window->ClientOrigin();
  point->x += origin.x;
  point->y += origin.y;
  return true;
}

bool ScreenToClient(Hwnd hwnd, PointPx* point) {
  Window* window = Find(hwnd);
  if (window == nullptr || point == nullptr) return false;
  const PointPx origin = window->ClientOrigin();
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}

bool GetCursorPos(PointPx* point) {
  if (point == nullptr) return false;
  *point = WindowSystem::Current().CursorPos();
  return true;
}

int16_t GetKeyState(int32_t vk) {
  // As 16 bits, -128 is 0xFF80: negative, with the low bit clear, so the toggle state of keys like
  // Caps Lock is not reported.
  return WindowSystem::Current().KeyIsDown(vk) ? static_cast<int16_t>(-128) : 0;
}

int16_t GetAsyncKeyState(int32_t vk) {
  // This is 0x8000, the top bit alone, from the same key state that GetKeyState reads.
  return WindowSystem::Current().KeyIsDown(vk) ? static_cast<int16_t>(-32768) : 0;
}

int32_t GetSystemMetrics(int32_t index) {
  switch (index) {
    case kSmCxScreen:
      return WindowSystem::Current().ScreenSize().cx;
    case kSmCyScreen:
      return WindowSystem::Current().ScreenSize().cy;
    case kSmCxVScroll:
    case kSmCyHScroll:
    case kSmCyVThumb:
    case kSmCxHThumb:
      return 16;
    case kSmCyCaption:
      return 19;
    case kSmCxBorder:
    case kSmCyBorder:
      return 1;
    case kSmCxDlgFrame:
    case kSmCyDlgFrame:
      return 3;
    case kSmCxFrame:
    case kSmCyFrame:
      return 4;
    default:
      return 0;
  }
}

// The system colour bit makes index 15 into 0x8000000F; a bare 15 would mean a very dark red.
Colour GetSysColor(int32_t index) { return ResolveColour(SystemColour(index)); }

Hhook SetWindowsHookEx(int32_t kind, HookProc proc) {
  // The hook belongs to the calling thread's window system, so it must be removed and chained on
  // that thread.
  return WindowSystem::Current().SetHook(kind, proc);
}

bool UnhookWindowsHookEx(Hhook hook) { return WindowSystem::Current().Unhook(hook); }

intptr_t CallNextHookEx(Hhook hook, int32_t code, uintptr_t wParam, intptr_t lParam) {
  return WindowSystem::Current().CallNextHook(hook, code, wParam, lParam);
}

}  // namespace QUARLO::Veldra::Platform::Ui
