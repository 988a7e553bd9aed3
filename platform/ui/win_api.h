// The window calls the form engine makes with window handles, in the shape of the Windows calls
// they stand in for: messages, focus, window tree, text, styles, rectangles and positions, key
// states, system metrics and colours, subclassing and message hooks. Not thread-safe: each call
// works on the window system of the calling thread (the one that holds the handle).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

// ----- Messages -----
intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, const std::string& text);
// Queues a message for the window; false when the handle names no window.
bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Lets queued messages and events run.
void DoEvents();

// ----- Windows -----
[[nodiscard]] bool IsWindow(Hwnd hwnd);
// Visible itself and in every parent.
[[nodiscard]] bool IsWindowVisible(Hwnd hwnd);
[[nodiscard]] bool IsWindowEnabled(Hwnd hwnd);
// Answers whether the window was disabled before.
bool EnableWindow(Hwnd hwnd, bool enable);
// kSwHide hides, any other command shows; answers whether the window was visible before.
bool ShowWindow(Hwnd hwnd, int32_t command);
[[nodiscard]] Hwnd GetFocus();
// Answers the window that had the focus, or 0 when the window cannot take it.
Hwnd SetFocus(Hwnd hwnd);
// The parent of a child window, the owner of a top-level window; 0 for none.
[[nodiscard]] Hwnd GetParent(Hwnd hwnd);
// Makes the window a child of `parent` (0: a top-level window); answers the old parent.
Hwnd SetParent(Hwnd hwnd, Hwnd parent);
[[nodiscard]] bool IsChild(Hwnd parent, Hwnd hwnd);
// kGwChild, kGwHwndNext, kGwHwndPrev, kGwHwndFirst, kGwHwndLast, kGwOwner; windowless controls
// are not windows and are passed over.
[[nodiscard]] Hwnd GetWindow(Hwnd hwnd, uint32_t command);
[[nodiscard]] std::string GetClassName(Hwnd hwnd);
[[nodiscard]] std::string GetWindowText(Hwnd hwnd);
bool SetWindowText(Hwnd hwnd, const std::string& text);
[[nodiscard]] int32_t GetDlgCtrlID(Hwnd hwnd);

// ----- Window longs: kGwlStyle, kGwlExStyle, kGwlId, kGwlWndProc, kGwlHwndParent, kGwlUserData.
[[nodiscard]] intptr_t GetWindowLong(Hwnd hwnd, int32_t index);
// Answers the previous value.
intptr_t SetWindowLong(Hwnd hwnd, int32_t index, intptr_t value);
// Hands a message to a window procedure (the previous procedure of a subclassed window).
intptr_t CallWindowProc(WndProc proc, Hwnd hwnd, uint32_t message, uintptr_t wParam,
                        intptr_t lParam);

// ----- Rectangles and positions (pixels) -----
bool GetWindowRect(Hwnd hwnd, RectPx* rect);
bool GetClientRect(Hwnd hwnd, RectPx* rect);
// Moves, sizes and orders a window (kSwpNoSize, kSwpNoMove, kSwpNoZOrder; kHwndTop, kHwndBottom);
// x and y count from the parent's client area.
bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags);
bool MoveWindow(Hwnd hwnd, int32_t x, int32_t y, int32_t width, int32_t height);
bool ClientToScreen(Hwnd hwnd, PointPx* point);
bool ScreenToClient(Hwnd hwnd, PointPx* point);
bool GetCursorPos(PointPx* point);

// ----- Keys, metrics, colours -----
// Negative (the top bit set) while the key is down.
[[nodiscard]] int16_t GetKeyState(int32_t vk);
[[nodiscard]] int16_t GetAsyncKeyState(int32_t vk);
[[nodiscard]] int32_t GetSystemMetrics(int32_t index);
[[nodiscard]] Colour GetSysColor(int32_t index);

// ----- Message hooks -----
Hhook SetWindowsHookEx(int32_t kind, HookProc proc);
bool UnhookWindowsHookEx(Hhook hook);
intptr_t CallNextHookEx(Hhook hook, int32_t code, uintptr_t wParam, intptr_t lParam);

}  // namespace QUARLO::Veldra::Platform::Ui
