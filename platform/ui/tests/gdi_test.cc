// Device contexts and drawing objects: off-screen drawing copied into a picture box (as the
// slider and the colour swatches do), text extents on a window's device context, PNG pictures.
#include "platform/ui/gdi.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/render.h"
#include "platform/ui/window_system.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Draws through GDI-style calls and checks the result pixel by pixel in a rendering of the whole
// form. The fixture shows a form with one blue picture box, and both have border style 0, so a
// point (x, y) of the box appears at (10 + x, 10 + y) in the rendered form. The tests take device
// contexts from these two windows, or write a picture to a temporary file and read it back.
class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "F", [](Form& f) {
      f.SetBorderStyle(0);
      f.SetClientSize(120, 60);
      PictureBox& box = f.Add<PictureBox>("pic");
      box.SetBorderStyle(0);
      box.SetBounds(RectPx{10, 10, 110, 30});
      box.SetBackColor(Rgb(0, 0, 255));
    });
    form_->Show();
  }
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  std::unique_ptr<Form> form_;
};

TEST_F(GdiTest, OffScreenDrawingCopiedIntoAPictureBox) {
  auto& box = form_->Control<PictureBox>("pic");
  const Hdc target = box.hDC();
  const Hdc memory = CreateCompatibleDC(target);
  const Hgdiobj bitmap = CreateCompatibleBitmap(target, 40, 9);
  // The context's original bitmap is kept so that it can be selected back in before the new bitmap
  // is deleted.
  const Hgdiobj oldBitmap = SelectObject(memory, bitmap);
  EXPECT_NE(oldBitmap, 0u);
  const Hgdiobj brush = GetSysColorBrush(kColorBtnFace);
  EXPECT_EQ(FillRect(memory, RectPx{0, 0, 40, 9}, brush), 1);
  const Hgdiobj pen = CreatePen(kPsSolid, 1, Rgb(0, 0, 0));
  SelectObject(memory, pen);
  MoveToEx(memory, 7, 0, nullptr);
  LineTo(memory, 33, 0);  // the end point is not drawn
  EXPECT_EQ(GetPixel(memory, 7, 0), Rgb(0, 0, 0));
  EXPECT_EQ(GetPixel(memory, 32, 0), Rgb(0, 0, 0));
  // One past the last drawn pixel, the button-face fill still shows, which proves that the line
  // stops at 32.
  EXPECT_EQ(GetPixel(memory, 33, 0), Rgb(212, 208, 200));
  // Pixel (7, 0) of the memory context lands at (12, 2) in the box, and so at (22, 12) in the
  // rendered form, the point checked below.
  EXPECT_TRUE(BitBlt(target, 5, 2, 40, 9, memory, 0, 0, kSrcCopy));
  SelectObject(memory, oldBitmap);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(brush));  // a system colour brush stays
  EXPECT_TRUE(DeleteDC(memory));

  const Picture picture = RenderWindow(*form_);
  // The box's back colour, then what was drawn on its device context.
  EXPECT_EQ(PixelColour(*picture, 12, 12), Rgb(0, 0, 255));
  EXPECT_EQ(PixelColour(*picture, 10 + 5 + 7, 10 + 2), Rgb(0, 0, 0));
  EXPECT_EQ(PixelColour(*picture, 10 + 5 + 1, 10 + 4), Rgb(212, 208, 200));
  box.Cls();
  // Cls wipes what was drawn on the device context, so a fresh rendering shows the back colour
  // where the line was.
  EXPECT_EQ(PixelColour(*RenderWindow(*form_), 10 + 5 + 7, 10 + 2), Rgb(0, 0, 255));
}

TEST_F(GdiTest, TextExtentsOnAWindowsDeviceContextUseItsFont) {
  auto& box = form_->Control<PictureBox>("pic");
  FontSpec bold = box.Font();
  bold.bold = true;
  box.SetFont(bold);
  SizePx size;
  // The box's font was made bold beforehand, so the extent has to match the bold measurement and
  // not that of the font it started with.
  ASSERT_TRUE(GetTextExtentPoint32(GetDC(box.hWnd()), "Description: ", &size));
  EXPECT_EQ(size, MeasureText(bold, "Description: "));
  ASSERT_TRUE(GetTextExtentPoint32(form_->hDC(), "IJ", &size));
  EXPECT_EQ(size.cy, LineHeight(form_->Font()));
  // A number that is not a device context handle gives a false answer, not an error.
  EXPECT_FALSE(GetTextExtentPoint32(999999, "x", &size));
}

TEST_F(GdiTest, PicturesRoundTripThroughPng) {
  Picture picture = CreatePicture(3, 2, Rgb(10, 20, 30));
  // Pixels are stored row by row, three to a row here, so index 5 is 1 * 3 + 2.
  picture->pixels[5] = 0xFFFF0000u;  // red at (2, 1)
  const TestSupport::TempFolder folder("veldra-gdi");
  const std::string path = folder.File("round_trip.png");
  ASSERT_TRUE(SavePicture(picture, path));
  const Picture back = LoadPicture(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(PixelColour(*back, 0, 0), Rgb(10, 20, 30));
  EXPECT_EQ(PixelColour(*back, 2, 1), Rgb(255, 0, 0));
  std::remove(path.c_str());
  // Loading a file that is no longer there gives a null picture.
  EXPECT_EQ(LoadPicture(path), nullptr);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
