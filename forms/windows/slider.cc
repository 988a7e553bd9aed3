/*
 * Turns mouse input and host-set values into one number, the thumb's pixel offset along the track,
 * and draws the strip from it. A bounds change sets the track length that both conversions and the
 * mouse handling rely on. A mouse press or move ends in MouseMove, which stores the offset,
 * redraws and raises Scroll; a release ends in MouseUp. Vertical sliders keep the offset from the
 * top, so values are mirrored on the way in and out.
 */
#include "forms/windows/slider.h"

#include <cmath>
#include <stdexcept>

#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

namespace Ui = Platform::Ui;

namespace {

// The integer nearest to the value, halves going to the even neighbour.
int16_t NearestEven(double value) { return static_cast<int16_t>(std::nearbyint(value)); }

// A release must be read from the message itself, as wParam no longer flags the released button.
// For a move the held buttons are combined, so left and right together differ from kLeftButton and
// MouseMove ignores them.
int16_t ButtonOfMessage(uint32_t message, uintptr_t wParam) {
  switch (message) {
    case Ui::Msg::kLButtonDown:
    case Ui::Msg::kLButtonUp:
      return Ui::kLeftButton;
    case Ui::Msg::kRButtonDown:
    case Ui::Msg::kRButtonUp:
      return Ui::kRightButton;
    case Ui::Msg::kMButtonDown:
    case Ui::Msg::kMButtonUp:
      return Ui::kMiddleButton;
    default:
      break;
  }
  int16_t button = 0;
  if ((wParam & Ui::kMkLButton) != 0) button |= Ui::kLeftButton;
  if ((wParam & Ui::kMkRButton) != 0) button |= Ui::kRightButton;
  if ((wParam & Ui::kMkMButton) != 0) button |= Ui::kMiddleButton;
  return button;
}

}  // namespace

mSlider::mSlider(Ui::Form& form) : PictureBox(form) {
  SetBorderStyle(0);
  SetScaleInPixels(true);
}

mSlider::~mSlider() {
  if (thumbDc_ != 0) (void)Ui::DeleteDC(thumbDc_);
}

std::unique_ptr<Ui::Window> mSlider::CreateSame(Ui::Form& form) const {
  return std::make_unique<mSlider>(form);
}

// A later bounds change replaces both numbers with those of the client area.
void mSlider::SetWidth(int16_t width) {
  length_ = width;
  track_ = static_cast<int16_t>(width - kThumbLength);
}

void mSlider::SetBitmap(Ui::Hgdiobj bitmap) {
  thumbBitmap_ = bitmap;
  // The old context goes first: GDI lets a bitmap be selected into only one memory context at a
  // time, and the host may pass the same bitmap again.
  if (thumbDc_ != 0) (void)Ui::DeleteDC(thumbDc_);
  thumbDc_ = Ui::CreateCompatibleDC(hDC());
  (void)Ui::SelectObject(thumbDc_, bitmap);
}

void mSlider::SetValue(int16_t value) {
  const int16_t maximum = Max();
  if (value > maximum) {
    value = maximum;
  } else if (value < 0) {
    value = 0;
  }
  position_ = value;
  // With a scale of 100 and a track of 184, 25 gives 25 / 100 * 184 = 46; a vertical slider then
  // stores 184 - 46 = 138.
  if (scale_ != 0) {
    position_ = NearestEven(static_cast<double>(value) / scale_ * track_);
  }
  if (vertical_) position_ = static_cast<int16_t>(track_ - position_);
  if (enabled_) Paint();
}

// Works back from the stored pixel, so a range finer than the track is not returned exactly: with
// a scale of 1000 and a track of 184, 3 is stored as pixel 1 and read as 5.
int16_t mSlider::Value() const {
  const int16_t p = vertical_ ? static_cast<int16_t>(track_ - position_) : position_;
  if (scale_ == 0) return p;
  if (track_ == 0) throw std::domain_error("slider: division by zero");
  return NearestEven(static_cast<double>(p) / track_ * scale_);
}

void mSlider::OnBoundsChanged() {
  PictureBox::OnBoundsChanged();
  const Ui::SizePx inner = ClientSize();
  if (inner.cx < inner.cy) {
    vertical_ = true;
    length_ = static_cast<int16_t>(inner.cy);
  } else {
    length_ = static_cast<int16_t>(inner.cx);
  }
  track_ = static_cast<int16_t>(length_ - kThumbLength);
  // The system repaints a resized window.
  if (IsShown()) Paint();
}

void mSlider::MouseMove(int16_t button, float x, float y) {
  if (button != Ui::kLeftButton || !enabled_) return;
  const int32_t c = static_cast<int32_t>(std::nearbyint(vertical_ ? y : x));
  // Taking off 8, half the thumb's length, centres the thumb on the pointer. The lower limit comes
  // last, so a strip shorter than the thumb, with a negative track_, still gives 0.
  int32_t position = c - 8 - left_;
  if (position > track_) position = track_;
  if (position < 0) position = 0;
  position_ = static_cast<int16_t>(position);
  Paint();
  Raise(Ui::Ev::kScroll);
}

void mSlider::UserControl_MouseUp(int16_t& button, int16_t& shift, float& x, float& y) {
  if (!enabled_) return;
  Ui::EventArgs e;
  e.kind = Ui::Ev::kMouseUp;
  e.button = button;
  e.shift = shift;
  e.x = x;
  e.y = y;
  Raise(e);
  button = e.button;
  shift = e.shift;
  x = e.x;
  y = e.y;
}

intptr_t mSlider::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case Ui::Msg::kLButtonDown:
    case Ui::Msg::kRButtonDown:
    case Ui::Msg::kMButtonDown:
    case Ui::Msg::kMouseMove:
    case Ui::Msg::kLButtonUp:
    case Ui::Msg::kRButtonUp:
    case Ui::Msg::kMButtonUp:
      break;
    default:
      return PictureBox::WindowProc(message, wParam, lParam);
  }
  // Mouse coordinates in the slider's own scale: pixels from its origin.
  float x = static_cast<float>(Ui::LowWord(lParam) + left_);
  float y = static_cast<float>(Ui::HighWord(lParam) + top_);
  int16_t button = ButtonOfMessage(message, wParam);
  int16_t shift = 0;
  if ((wParam & Ui::kMkShift) != 0) shift |= Ui::kShiftMask;
  if ((wParam & Ui::kMkControl) != 0) shift |= Ui::kCtrlMask;
  // Mouse messages flag Shift and Control in wParam but not Alt, hence the separate query.
  shift |= static_cast<int16_t>(System().ShiftState() & Ui::kAltMask);
  if (message == Ui::Msg::kLButtonUp || message == Ui::Msg::kRButtonUp ||
      message == Ui::Msg::kMButtonUp) {
    System().ReleaseCapture();
    UserControl_MouseUp(button, shift, x, y);
    return 0;
  }
  // A press is handled as a move to the same point: a left click moves the thumb there.
  if (message != Ui::Msg::kMouseMove) System().SetCapture(hWnd());
  MouseMove(button, x, y);
  return 0;
}

// Composes the strip in a memory bitmap and copies it over in one step, so no half-drawn state
// shows. Objects are selected out of the context before they are deleted, as GDI requires.
void mSlider::Paint() {
  int32_t x = left_;
  int32_t y = top_;
  int32_t w = length_;
  int32_t h = thick_;
  if (vertical_) {
    x = top_;
    y = left_;
    w = thick_;
    h = length_;
  }
  if (w <= 0 || h <= 0) return;
  const Ui::Hdc target = hDC();
  const Ui::Hdc offscreen = Ui::CreateCompatibleDC(target);
  // Made from the target, because a new memory context holds a monochrome bitmap. The extra row
  // takes the last line of a horizontal thumb, which starts at row 1 to leave the track line
  // visible.
  const Ui::Hgdiobj bitmap =
      Ui::CreateCompatibleBitmap(target, vertical_ ? w + 1 : w, vertical_ ? h : h + 1);
  const Ui::Hgdiobj oldBitmap = Ui::SelectObject(offscreen, bitmap);
  const Ui::Hgdiobj pen = Ui::CreatePen(Ui::kPsSolid, 1, Ui::Rgb(0, 0, 0));
  const Ui::Hgdiobj oldPen = Ui::SelectObject(offscreen, pen);
  const Ui::Hgdiobj brush = Ui::CreateSolidBrush(Ui::GetSysColor(Ui::kColorBtnFace));
  (void)Ui::FillRect(offscreen, Ui::RectPx{0, 0, w, h}, brush);
  if (!vertical_) {
    (void)Ui::MoveToEx(offscreen, 7, 0, nullptr);
    (void)Ui::LineTo(offscreen, w - 7, 0);
    if (thumbDc_ != 0) {
      (void)Ui::BitBlt(offscreen, position_, 1, kThumbLength, h, thumbDc_, 0, 0, Ui::kSrcCopy);
    }
  } else {
    if (thumbDc_ != 0) {
      (void)Ui::BitBlt(offscreen, 0, position_, w, kThumbLength, thumbDc_, 0, 0, Ui::kSrcCopy);
    }
    (void)Ui::MoveToEx(offscreen, 7, 7, nullptr);
    (void)Ui::LineTo(offscreen, 7, h - 7);
  }
  // The control's coordinates start at its origin.
  (void)Ui::BitBlt(target, x - left_, y - top_, w, h, offscreen, 0, 0, Ui::kSrcCopy);
  (void)Ui::SelectObject(offscreen, oldPen);
  (void)Ui::SelectObject(offscreen, oldBitmap);
  (void)Ui::DeleteObject(pen);
  (void)Ui::DeleteObject(brush);
  (void)Ui::DeleteObject(bitmap);
  (void)Ui::DeleteDC(offscreen);
  Invalidate();
}

}  // namespace QUARLO::Veldra::Formulo
