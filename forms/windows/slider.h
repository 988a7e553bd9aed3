// `mSlider`, the form engine's own slider: an owner-drawn strip with a thumb from a bitmap that
// the host supplies, horizontal or vertical by its shape, whose value is the thumb's pixel
// position or that position scaled to 0 .. a maximum; it tracks the left button itself and
// raises Scroll after each move and MouseUp when a button is released.
// Not thread-safe: a control of the calling thread's window system; the thumb bitmap stays the
// host's (the slider deletes only its own memory device context).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::Formulo {

class mSlider : public Platform::Ui::PictureBox {
 public:
  explicit mSlider(Platform::Ui::Form& form);
  ~mSlider() override;

  // The strip's length along the track (the usable track is 16 pixels shorter). No repaint.
  void SetWidth(int16_t width);
  // The thumb: copied from the bitmap's top-left corner, 16 x 8 (8 x 16 when vertical).
  void SetBitmap(Platform::Ui::Hgdiobj bitmap);
  // Whether the slider reacts to the mouse and repaints when its value changes.
  [[nodiscard]] bool SliderEnabled() const { return enabled_; }
  void SetSliderEnabled(bool on) { enabled_ = on; }
  // 1 vertical, 0 horizontal.
  [[nodiscard]] int16_t Orientation() const { return vertical_ ? 1 : 0; }
  [[nodiscard]] Platform::Ui::Hwnd hWnd_() const { return hWnd(); }
  // The origin of the slider's coordinates (where the strip is drawn). No repaint.
  void SetOriginTop(int16_t top) { top_ = top; }
  void SetOriginLeft(int16_t left) { left_ = left; }
  // The maximum of the value range; 0: the value is the thumb's pixel position.
  void SetScale(int16_t maximum) { scale_ = maximum; }
  [[nodiscard]] int16_t Max() const { return scale_ != 0 ? scale_ : track_; }
  [[nodiscard]] int16_t Length() const { return static_cast<int16_t>(length_ - kThumbLength); }
  // The value: limited to 0 .. Max; vertical sliders grow upwards. Throws std::domain_error when
  // a scale is set on a track of length 0.
  [[nodiscard]] int16_t Value() const;
  void SetValue(int16_t value);
  [[nodiscard]] int16_t CurrValue() const { return 0; }
  // The button-up handling: raises MouseUp when the slider is enabled.
  void UserControl_MouseUp(int16_t& button, int16_t& shift, float& x, float& y);

  // The thumb's position in pixels from the start of the strip (for tests and drawing).
  [[nodiscard]] int16_t ThumbPosition() const { return position_; }
  // Draws the strip and thumb into the control's surface.
  void Paint();

  static constexpr int16_t kThumbLength = 16;

 protected:
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void OnBoundsChanged() override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Platform::Ui::Form& form) const override;

 private:
  void MouseMove(int16_t button, float x, float y);

  Platform::Ui::Hgdiobj thumbBitmap_ = 0;
  Platform::Ui::Hdc thumbDc_ = 0;
  int16_t left_ = 0;
  int16_t top_ = 0;
  int16_t length_ = 0;
  int16_t thick_ = 8;
  int16_t track_ = 0;
  int16_t position_ = 0;
  bool vertical_ = false;
  bool enabled_ = true;
  int16_t scale_ = 0;
};

}  // namespace QUARLO::Veldra::Formulo
