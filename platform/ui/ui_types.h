// Values of the window system: handles, messages, styles, keys, colours, metrics and the errors
// that the forms runtime raises. Thread-safe: constants and plain value types only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace QUARLO::Veldra::Platform::Ui {

// A window handle: a positive 32-bit number while the window exists, 0 for none. Windowless
// controls (labels, lines, images) have none.
using Hwnd = int32_t;
// Handles of device contexts and drawing objects (bitmaps, pens, brushes).
using Hdc = uint32_t;
using Hgdiobj = uint32_t;
// A window procedure and a message hook procedure.
using WndProc = intptr_t (*)(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
using HookProc = intptr_t (*)(int32_t code, uintptr_t wParam, intptr_t lParam);
using Hhook = uint32_t;

// Colours are 0x00BBGGRR; a value with the top bit set names a system colour (0x80000000 | index),
// as the forms runtime writes them.
using Colour = uint32_t;
[[nodiscard]] constexpr Colour Rgb(uint32_t r, uint32_t g, uint32_t b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
[[nodiscard]] constexpr Colour SystemColour(int index) {
  return 0x80000000u | static_cast<uint32_t>(index);
}

// Screen geometry: 96 dots per inch, so 15 twips per pixel in both directions.
inline constexpr int32_t kTwipsPerPixel = 15;
inline constexpr int32_t kDotsPerInch = 96;
[[nodiscard]] int32_t TwipsToPixelsRounded(double twips);
[[nodiscard]] constexpr double PixelsToTwipsExact(int32_t pixels) {
  return static_cast<double>(pixels) * kTwipsPerPixel;
}

struct PointPx {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PointPx&, const PointPx&) = default;
};
struct SizePx {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const SizePx&, const SizePx&) = default;
};
// A rectangle with exclusive right and bottom edges, as the window system reports them.
struct RectPx {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  [[nodiscard]] int32_t Width() const { return right - left; }
  [[nodiscard]] int32_t Height() const { return bottom - top; }
  [[nodiscard]] bool Contains(PointPx p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  friend bool operator==(const RectPx&, const RectPx&) = default;
};

// A calendar date.
struct Date {
  int32_t year = 2000;
  int32_t month = 1;
  int32_t day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

// A run-time error of the forms runtime, with its number (340 "Control array element ... doesn't
// exist", 360 "Object already loaded", 362 "Can't unload controls created at design time", 380
// "Invalid property value", 400 "Form already displayed; can't show modally", 5 "Invalid procedure
// call or argument", 35600 "Index out of bounds").
class UiError : public std::runtime_error {
 public:
  UiError(int32_t number, const std::string& text) : std::runtime_error(text), number_(number) {}
  [[nodiscard]] int32_t Number() const { return number_; }

 private:
  int32_t number_;
};

namespace Msg {
inline constexpr uint32_t kDestroy = 0x0002;
inline constexpr uint32_t kMove = 0x0003;
inline constexpr uint32_t kSize = 0x0005;
inline constexpr uint32_t kSetFocus = 0x0007;
inline constexpr uint32_t kKillFocus = 0x0008;
inline constexpr uint32_t kEnable = 0x000A;
inline constexpr uint32_t kSetText = 0x000C;
inline constexpr uint32_t kGetText = 0x000D;
inline constexpr uint32_t kGetTextLength = 0x000E;
inline constexpr uint32_t kPaint = 0x000F;
inline constexpr uint32_t kClose = 0x0010;
inline constexpr uint32_t kShowWindow = 0x0018;
inline constexpr uint32_t kKeyDown = 0x0100;
inline constexpr uint32_t kKeyUp = 0x0101;
inline constexpr uint32_t kChar = 0x0102;
inline constexpr uint32_t kSysKeyDown = 0x0104;
inline constexpr uint32_t kSysKeyUp = 0x0105;
inline constexpr uint32_t kSysChar = 0x0106;
inline constexpr uint32_t kCommand = 0x0111;
inline constexpr uint32_t kVScroll = 0x0115;
inline constexpr uint32_t kMouseMove = 0x0200;
inline constexpr uint32_t kLButtonDown = 0x0201;
inline constexpr uint32_t kLButtonUp = 0x0202;
inline constexpr uint32_t kLButtonDblClk = 0x0203;
inline constexpr uint32_t kRButtonDown = 0x0204;
inline constexpr uint32_t kRButtonUp = 0x0205;
inline constexpr uint32_t kRButtonDblClk = 0x0206;
inline constexpr uint32_t kMButtonDown = 0x0207;
inline constexpr uint32_t kMButtonUp = 0x0208;
inline constexpr uint32_t kParentNotify = 0x0210;
// Edit controls.
inline constexpr uint32_t kEmGetSel = 0x00B0;
inline constexpr uint32_t kEmSetSel = 0x00B1;
inline constexpr uint32_t kEmSetLimitText = 0x00C5;
inline constexpr uint32_t kEmSetReadOnly = 0x00CF;
// Buttons.
inline constexpr uint32_t kBmGetCheck = 0x00F0;
inline constexpr uint32_t kBmSetCheck = 0x00F1;
inline constexpr uint32_t kBmClick = 0x00F5;
// Combo boxes.
inline constexpr uint32_t kCbAddString = 0x0143;
inline constexpr uint32_t kCbDeleteString = 0x0144;
inline constexpr uint32_t kCbGetCount = 0x0146;
inline constexpr uint32_t kCbGetCurSel = 0x0147;
inline constexpr uint32_t kCbGetLbText = 0x0148;
inline constexpr uint32_t kCbGetLbTextLen = 0x0149;
inline constexpr uint32_t kCbInsertString = 0x014A;
inline constexpr uint32_t kCbResetContent = 0x014B;
inline constexpr uint32_t kCbFindString = 0x014C;
inline constexpr uint32_t kCbSelectString = 0x014D;
inline constexpr uint32_t kCbSetCurSel = 0x014E;
inline constexpr uint32_t kCbShowDropDown = 0x014F;
inline constexpr uint32_t kCbGetItemData = 0x0150;
inline constexpr uint32_t kCbSetItemData = 0x0151;
inline constexpr uint32_t kCbGetDroppedState = 0x0157;
inline constexpr uint32_t kCbFindStringExact = 0x0158;
inline constexpr uint32_t kCbGetDroppedWidth = 0x015F;
inline constexpr uint32_t kCbSetDroppedWidth = 0x0160;
// List boxes.
inline constexpr uint32_t kLbAddString = 0x0180;
inline constexpr uint32_t kLbInsertString = 0x0181;
inline constexpr uint32_t kLbDeleteString = 0x0182;
inline constexpr uint32_t kLbResetContent = 0x0184;
inline constexpr uint32_t kLbSetSel = 0x0185;
inline constexpr uint32_t kLbSetCurSel = 0x0186;
inline constexpr uint32_t kLbGetSel = 0x0187;
inline constexpr uint32_t kLbGetCurSel = 0x0188;
inline constexpr uint32_t kLbGetText = 0x0189;
inline constexpr uint32_t kLbGetTextLen = 0x018A;
inline constexpr uint32_t kLbGetCount = 0x018B;
inline constexpr uint32_t kLbSelectString = 0x018C;
inline constexpr uint32_t kLbFindString = 0x018F;
inline constexpr uint32_t kLbGetSelCount = 0x0190;
inline constexpr uint32_t kLbGetItemData = 0x0199;
inline constexpr uint32_t kLbSetItemData = 0x019A;
inline constexpr uint32_t kLbFindStringExact = 0x01A2;
}  // namespace Msg

// Answers of combo and list box messages.
inline constexpr intptr_t kCbErr = -1;
inline constexpr intptr_t kLbErr = -1;
// Mouse key flags of mouse messages; lParam of a mouse message holds x in its low and y in its
// high 16 bits (client pixels).
inline constexpr uintptr_t kMkLButton = 0x0001;
inline constexpr uintptr_t kMkRButton = 0x0002;
inline constexpr uintptr_t kMkShift = 0x0004;
inline constexpr uintptr_t kMkControl = 0x0008;
inline constexpr uintptr_t kMkMButton = 0x0010;
[[nodiscard]] constexpr intptr_t MakeLParam(int32_t low, int32_t high) {
  return static_cast<intptr_t>(
      static_cast<uint32_t>((low & 0xFFFF) | (static_cast<uint32_t>(high & 0xFFFF) << 16)));
}
[[nodiscard]] constexpr int16_t LowWord(intptr_t value) {
  return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFF);
}
[[nodiscard]] constexpr int16_t HighWord(intptr_t value) {
  return static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
}

namespace Style {
inline constexpr uint32_t kPopup = 0x80000000;
inline constexpr uint32_t kChild = 0x40000000;
inline constexpr uint32_t kVisible = 0x10000000;
inline constexpr uint32_t kDisabled = 0x08000000;
inline constexpr uint32_t kClipSiblings = 0x04000000;
inline constexpr uint32_t kClipChildren = 0x02000000;
inline constexpr uint32_t kCaption = 0x00C00000;
inline constexpr uint32_t kBorder = 0x00800000;
inline constexpr uint32_t kDlgFrame = 0x00400000;
inline constexpr uint32_t kVScroll = 0x00200000;
inline constexpr uint32_t kSysMenu = 0x00080000;
inline constexpr uint32_t kThickFrame = 0x00040000;
inline constexpr uint32_t kMinimizeBox = 0x00020000;
inline constexpr uint32_t kMaximizeBox = 0x00010000;
inline constexpr uint32_t kGroup = 0x00020000;
inline constexpr uint32_t kTabStop = 0x00010000;
}  // namespace Style

namespace ExStyle {
inline constexpr uint32_t kDlgModalFrame = 0x00000001;
inline constexpr uint32_t kNoParentNotify = 0x00000004;
inline constexpr uint32_t kTopmost = 0x00000008;
inline constexpr uint32_t kToolWindow = 0x00000080;
inline constexpr uint32_t kClientEdge = 0x00000200;
inline constexpr uint32_t kControlParent = 0x00010000;
}  // namespace ExStyle

// GetWindowLong / SetWindowLong indexes.
inline constexpr int32_t kGwlWndProc = -4;
inline constexpr int32_t kGwlHwndParent = -8;
inline constexpr int32_t kGwlId = -12;
inline constexpr int32_t kGwlStyle = -16;
inline constexpr int32_t kGwlExStyle = -20;
inline constexpr int32_t kGwlUserData = -21;
// GetWindow relations.
inline constexpr uint32_t kGwHwndFirst = 0;
inline constexpr uint32_t kGwHwndLast = 1;
inline constexpr uint32_t kGwHwndNext = 2;
inline constexpr uint32_t kGwHwndPrev = 3;
inline constexpr uint32_t kGwOwner = 4;
inline constexpr uint32_t kGwChild = 5;
// ShowWindow commands.
inline constexpr int32_t kSwHide = 0;
inline constexpr int32_t kSwShowNormal = 1;
inline constexpr int32_t kSwShowNoActivate = 4;
inline constexpr int32_t kSwShow = 5;
inline constexpr int32_t kSwShowNa = 8;
// SetWindowPos flags and insert-after values.
inline constexpr uint32_t kSwpNoSize = 0x0001;
inline constexpr uint32_t kSwpNoMove = 0x0002;
inline constexpr uint32_t kSwpNoZOrder = 0x0004;
inline constexpr uint32_t kSwpNoActivate = 0x0010;
inline constexpr uint32_t kSwpShowWindow = 0x0040;
inline constexpr uint32_t kSwpHideWindow = 0x0080;
inline constexpr Hwnd kHwndTop = 0;
inline constexpr Hwnd kHwndBottom = 1;

// GetSystemMetrics indexes (values of the classic look at 96 dots per inch).
inline constexpr int32_t kSmCxScreen = 0;
inline constexpr int32_t kSmCyScreen = 1;
inline constexpr int32_t kSmCxVScroll = 2;
inline constexpr int32_t kSmCyHScroll = 3;
inline constexpr int32_t kSmCyCaption = 4;
inline constexpr int32_t kSmCxBorder = 5;
inline constexpr int32_t kSmCyBorder = 6;
inline constexpr int32_t kSmCxDlgFrame = 7;
inline constexpr int32_t kSmCyDlgFrame = 8;
inline constexpr int32_t kSmCyVThumb = 9;
inline constexpr int32_t kSmCxHThumb = 10;
inline constexpr int32_t kSmCxFrame = 32;
inline constexpr int32_t kSmCyFrame = 33;
// GetDeviceCaps indexes.
inline constexpr int32_t kHorzRes = 8;
inline constexpr int32_t kVertRes = 10;
inline constexpr int32_t kBitsPixel = 12;
inline constexpr int32_t kLogPixelsX = 88;
inline constexpr int32_t kLogPixelsY = 90;

// System colour indexes.
inline constexpr int kColorScrollbar = 0;
inline constexpr int kColorBackground = 1;
inline constexpr int kColorActiveCaption = 2;
inline constexpr int kColorInactiveCaption = 3;
inline constexpr int kColorMenu = 4;
inline constexpr int kColorWindow = 5;
inline constexpr int kColorWindowFrame = 6;
inline constexpr int kColorMenuText = 7;
inline constexpr int kColorWindowText = 8;
inline constexpr int kColorCaptionText = 9;
inline constexpr int kColorActiveBorder = 10;
inline constexpr int kColorInactiveBorder = 11;
inline constexpr int kColorAppWorkspace = 12;
inline constexpr int kColorHighlight = 13;
inline constexpr int kColorHighlightText = 14;
inline constexpr int kColorBtnFace = 15;
inline constexpr int kColorBtnShadow = 16;
inline constexpr int kColorGrayText = 17;
inline constexpr int kColorBtnText = 18;
inline constexpr int kColorInactiveCaptionText = 19;
inline constexpr int kColorBtnHighlight = 20;
inline constexpr int kColor3dDkShadow = 21;
inline constexpr int kColor3dLight = 22;
inline constexpr int kColorInfoText = 23;
inline constexpr int kColorInfoBk = 24;
// The RGB value of a colour (a system colour resolved from the classic colour table).
[[nodiscard]] Colour ResolveColour(Colour colour);

// Virtual keys.
namespace Vk {
inline constexpr int kLButton = 0x01;
inline constexpr int kRButton = 0x02;
inline constexpr int kMButton = 0x04;
inline constexpr int kBack = 0x08;
inline constexpr int kTab = 0x09;
inline constexpr int kReturn = 0x0D;
inline constexpr int kShift = 0x10;
inline constexpr int kControl = 0x11;
inline constexpr int kMenu = 0x12;
inline constexpr int kEscape = 0x1B;
inline constexpr int kSpace = 0x20;
inline constexpr int kPrior = 0x21;
inline constexpr int kNext = 0x22;
inline constexpr int kEnd = 0x23;
inline constexpr int kHome = 0x24;
inline constexpr int kLeft = 0x25;
inline constexpr int kUp = 0x26;
inline constexpr int kRight = 0x27;
inline constexpr int kDown = 0x28;
inline constexpr int kInsert = 0x2D;
inline constexpr int kDelete = 0x2E;
inline constexpr int kF1 = 0x70;
inline constexpr int kF12 = 0x7B;
inline constexpr int kLShift = 0xA0;
inline constexpr int kRShift = 0xA1;
inline constexpr int kLControl = 0xA2;
inline constexpr int kRControl = 0xA3;
inline constexpr int kLMenu = 0xA4;
inline constexpr int kRMenu = 0xA5;
inline constexpr int kPacket = 0xE7;  // a typed character without a key of its own
}  // namespace Vk

// The key (on a US keyboard) that types a character, and whether Shift goes with it; Vk::kPacket
// for characters without a key. The character a key types with or without Shift; 0 for none.
[[nodiscard]] int KeyOfCharacter(uint32_t character, bool* shift);
[[nodiscard]] uint32_t CharacterOfKey(int vk, bool shift);

// Shift states of key and mouse events, and mouse buttons of mouse events.
inline constexpr int16_t kShiftMask = 1;
inline constexpr int16_t kCtrlMask = 2;
inline constexpr int16_t kAltMask = 4;
inline constexpr int16_t kLeftButton = 1;
inline constexpr int16_t kRightButton = 2;
inline constexpr int16_t kMiddleButton = 4;

// Show styles, unload modes and mouse pointers of the forms runtime.
inline constexpr int16_t kModeless = 0;
inline constexpr int16_t kModal = 1;
inline constexpr int16_t kFormControlMenu = 0;
inline constexpr int16_t kFormCode = 1;
inline constexpr int16_t kFormOwner = 5;
inline constexpr int16_t kPointerDefault = 0;
inline constexpr int16_t kPointerHourglass = 11;

// Message box styles and answers.
inline constexpr int32_t kMbOk = 0;
inline constexpr int32_t kMbOkCancel = 1;
inline constexpr int32_t kMbAbortRetryIgnore = 2;
inline constexpr int32_t kMbYesNoCancel = 3;
inline constexpr int32_t kMbYesNo = 4;
inline constexpr int32_t kMbRetryCancel = 5;
inline constexpr int32_t kMbIconStop = 16;
inline constexpr int32_t kMbIconQuestion = 32;
inline constexpr int32_t kMbIconExclamation = 48;
inline constexpr int32_t kMbIconInformation = 64;
inline constexpr int32_t kMbDefButton2 = 256;
inline constexpr int32_t kMbDefButton3 = 512;
inline constexpr int32_t kIdOk = 1;
inline constexpr int32_t kIdCancel = 2;
inline constexpr int32_t kIdAbort = 3;
inline constexpr int32_t kIdRetry = 4;
inline constexpr int32_t kIdIgnore = 5;
inline constexpr int32_t kIdYes = 6;
inline constexpr int32_t kIdNo = 7;

// Message hooks.
inline constexpr int32_t kWhGetMessage = 3;
inline constexpr int32_t kWhCallWndProc = 4;
inline constexpr int32_t kHcAction = 0;
// What a WH_CALLWNDPROC hook receives (lParam points at it) and what a WH_GETMESSAGE hook
// receives (lParam points at a PostedMessage, which it may change).
struct CallWndProcInfo {
  intptr_t lParam;
  uintptr_t wParam;
  uint32_t message;
  Hwnd hwnd;
};
struct PostedMessage {
  Hwnd hwnd = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

}  // namespace QUARLO::Veldra::Platform::Ui
