// The slider mSlider: orientation from its shape, the value's scaling and limits, dragging with
// the left button, its events and drawing, and what a disabled slider does.
#include "forms/windows/slider.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {
namespace {

namespace Ui = Platform::Ui;

// The log in events_ takes Scroll and MouseUp in the order they are raised. Messages are sent
// straight to the slider, in pixels of its own client area, so a test controls the exact position
// and button state.
class SliderTest : public ::testing::Test {
 protected:
  // Shows a form holding one slider of the given client size.
  mSlider& Make(int32_t width, int32_t height) {
    // The slider gets its bounds while the form is being built; its shape at that time settles the
    // orientation.
    form_ = std::make_unique<Ui::Form>(system_, "Host", [&](Ui::Form& f) {
      f.SetClientSize(300, 300);
      f.Add<mSlider>("sldr").SetBounds(Ui::RectPx{10, 10, 10 + width, 10 + height});
    });
    form_->On("sldr", Ui::Ev::kScroll, [this](Ui::EventArgs&) { events_.push_back("Scroll"); });
    form_->On("sldr", Ui::Ev::kMouseUp, [this](Ui::EventArgs& e) {
      events_.push_back("MouseUp " + std::to_string(e.button) + " " +
                        std::to_string(static_cast<int>(e.x)));
    });
    form_->Show();
    driver_.Pump();
    return form_->Control<mSlider>("sldr");
  }
  void Press(mSlider& slider, uint32_t down, uintptr_t keys, int32_t x, int32_t y) {
    (void)slider.Send(down, keys, Ui::MakeLParam(x, y));
  }

  // The driver and the form both use the window system, so it is declared first and destroyed
  // last.
  Ui::WindowSystem system_{Ui::WindowSystem::DisplayMode::kHeadless};
  Ui::UiDriver driver_{system_};
  std::unique_ptr<Ui::Form> form_;
  std::vector<std::string> events_;
};

TEST_F(SliderTest, AWideSliderIsHorizontalAndScalesItsValue) {
  mSlider& slider = Make(200, 20);
  EXPECT_EQ(slider.Orientation(), 0);
  // The track is the width less 16 pixels for the thumb: 200 - 16 = 184. Until a scale is set, the
  // value runs over the same range.
  EXPECT_EQ(slider.Max(), 184);
  EXPECT_EQ(slider.Length(), 184);
  // A value above the maximum is cut to it, not refused.
  slider.SetValue(300);
  EXPECT_EQ(slider.Value(), 184);
  slider.SetScale(100);
  EXPECT_EQ(slider.Max(), 100);
  struct Case {
    int16_t set;
    int16_t thumb;
    int16_t value;
  };
  // The thumb is at value * 184 / 100, rounded: 50 gives 92, and 1 gives 1.84, so 2. Read back, 2
  // * 100 / 184 is 1.09, which gives 1 again. 101 and -5 are cut to the ends of the scale before
  // the thumb is placed.
  for (const Case& c : {Case{50, 92, 50}, Case{101, 184, 100}, Case{-5, 0, 0}, Case{1, 2, 1}}) {
    SCOPED_TRACE(c.set);
    slider.SetValue(c.set);
    EXPECT_EQ(slider.ThumbPosition(), c.thumb);
    EXPECT_EQ(slider.Value(), c.value);
  }
  // CurrValue does not follow SetValue: it is still 0 while Value is 1.
  EXPECT_EQ(slider.CurrValue(), 0);
}

TEST_F(SliderTest, ATallSliderIsVerticalAndGrowsUpwards) {
  mSlider& slider = Make(20, 200);
  EXPECT_EQ(slider.Orientation(), 1);
  slider.SetValue(0);
  // Thumb positions count from the top, so the value 0 lies at the far end of the track, 184, and
  // the largest value at 0.
  EXPECT_EQ(slider.ThumbPosition(), 184);
  slider.SetValue(184);
  EXPECT_EQ(slider.ThumbPosition(), 0);
  EXPECT_EQ(slider.Value(), 184);
  // Made wider than high later, it stays vertical with the width as its length.
  slider.SetBounds(Ui::RectPx{10, 10, 130, 30});
  EXPECT_EQ(slider.Orientation(), 1);
  // The new width is 120 pixels, less 16 for the thumb.
  EXPECT_EQ(slider.Length(), 104);
}

TEST_F(SliderTest, TheLeftButtonDragsTheThumbAndRaisesScroll) {
  mSlider& slider = Make(200, 20);
  Press(slider, Ui::Msg::kLButtonDown, Ui::kMkLButton, 50, 5);
  // The thumb is centred under the pointer, 8 pixels back from it: 50 - 8 = 42.
  EXPECT_EQ(slider.ThumbPosition(), 42);
  Press(slider, Ui::Msg::kMouseMove, Ui::kMkLButton, 100, 5);
  EXPECT_EQ(slider.ThumbPosition(), 92);
  Press(slider, Ui::Msg::kMouseMove, Ui::kMkLButton, 3, 5);
  // 3 - 8 is negative and stops at 0; a pointer at 250 would give 242 and stops at 184.
  EXPECT_EQ(slider.ThumbPosition(), 0);
  Press(slider, Ui::Msg::kMouseMove, Ui::kMkLButton, 250, 5);
  EXPECT_EQ(slider.ThumbPosition(), 184);
  Press(slider, Ui::Msg::kLButtonUp, 0, 250, 5);
  // Moves with the right button, or with no button, do nothing.
  Press(slider, Ui::Msg::kMouseMove, Ui::kMkRButton, 60, 5);
  Press(slider, Ui::Msg::kMouseMove, 0, 60, 5);
  EXPECT_EQ(slider.ThumbPosition(), 184);
  // The press and the three moves with the left button each raise Scroll. The release adds only
  // MouseUp, with the pointer's own x of 250 rather than the limited thumb position.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"Scroll", "Scroll", "Scroll", "Scroll", "MouseUp 1 250"}));
}

TEST_F(SliderTest, ADisabledSliderIgnoresTheMouseButKeepsItsValue) {
  mSlider& slider = Make(200, 20);
  slider.SetSliderEnabled(false);
  Press(slider, Ui::Msg::kLButtonDown, Ui::kMkLButton, 100, 5);
  Press(slider, Ui::Msg::kLButtonUp, 0, 100, 5);
  EXPECT_EQ(slider.ThumbPosition(), 0);
  EXPECT_TRUE(events_.empty());
  // Disabling blocks the mouse only; the host can still set the value.
  slider.SetValue(40);
  EXPECT_EQ(slider.Value(), 40);
}

TEST_F(SliderTest, TheThumbIsDrawnFromTheHostsBitmap) {
  mSlider& slider = Make(200, 20);
  // A red thumb bitmap.
  const Ui::Hgdiobj thumb =
      Ui::CreateBitmapFromPicture(Ui::CreatePicture(16, 8, Ui::Rgb(255, 0, 0)));
  slider.SetBitmap(thumb);
  slider.SetValue(92);
  const Ui::Hdc dc = slider.hDC();
  // The thumb is 16 pixels wide and starts at 92, so 92 + 8 is its middle.
  EXPECT_EQ(Ui::GetPixel(dc, 92 + 8, 4), Ui::Rgb(255, 0, 0));
  EXPECT_NE(Ui::GetPixel(dc, 40, 4), Ui::Rgb(255, 0, 0));
  EXPECT_EQ(Ui::GetPixel(dc, 40, 0), Ui::Rgb(0, 0, 0));  // the track line
  // Moving the thumb must also erase it from its old place: x = 100 was red before and may not be
  // afterwards.
  slider.SetValue(0);
  EXPECT_EQ(Ui::GetPixel(dc, 8, 4), Ui::Rgb(255, 0, 0));
  EXPECT_NE(Ui::GetPixel(dc, 100, 4), Ui::Rgb(255, 0, 0));
  (void)Ui::DeleteObject(thumb);
}

TEST_F(SliderTest, AScaleOnATrackOfLengthZeroIsAnError) {
  // 16 pixels of width less 16 for the thumb leave a track of length 0. Setting the scale is still
  // accepted; reading the value, which divides by the length, throws.
  mSlider& slider = Make(16, 10);
  slider.SetScale(10);
  EXPECT_THROW((void)slider.Value(), std::domain_error);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
