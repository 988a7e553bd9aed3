/*
 * Paints 16 x 16 pictures in code, one for a button face and one for a list row's icon code. Each
 * drawing function starts a new Canvas, lays filled rectangles and single pixels on it and returns
 * its picture, so no state is kept between calls. Later strokes cover earlier ones, which makes
 * the drawing order part of the design: surfaces come first, then edges and marks. Pixels that no
 * stroke reaches stay transparent.
 */
#include "forms/windows/button_faces.h"

#include <cstdlib>

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Colour;
using Platform::Ui::Picture;
using Platform::Ui::Rgb;

namespace {

// Draws on a transparent 16 x 16 picture.
class Canvas {
 public:
  Canvas() : picture_(Platform::Ui::CreatePicture(16, 16, 0, false)) {}
  // Points outside the 16 x 16 square are dropped, so a shape may run over the border without
  // writing past the pixel array.
  void Put(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x > 15 || y > 15) return;
    const Colour rgb = colour;
    // Pixels lie row by row. The lowest and third colour bytes change places, the second stays and
    // the top byte becomes 0xFF for opaque: 0x005AD6FF is stored as 0xFFFFD65A.
    picture_->pixels[static_cast<size_t>(y * 16 + x)] =
        0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  }
  // Both corners belong to the rectangle, so (1, 3) to (6, 3) paints six pixels. A second corner
  // left of or above the first paints nothing.
  void Fill(int x0, int y0, int x1, int y1, Colour colour) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) Put(x, y, colour);
    }
  }
  [[nodiscard]] Picture Take() { return picture_; }

 private:
  Picture picture_;
};

constexpr Colour kBlack = Rgb(0, 0, 0);
constexpr Colour kWhite = Rgb(255, 255, 255);
constexpr Colour kBlue = Rgb(0, 0, 160);
constexpr Colour kFolderYellow = Rgb(255, 214, 90);
constexpr Colour kFolderEdge = Rgb(150, 110, 20);
constexpr Colour kRed = Rgb(190, 0, 0);
constexpr Colour kGreen = Rgb(0, 128, 0);

void Folder(Canvas& c, bool open) {
  c.Fill(1, 3, 6, 3, kFolderYellow);
  c.Fill(1, 4, 14, 13, kFolderYellow);
  c.Fill(1, 13, 14, 13, kFolderEdge);
  c.Fill(14, 4, 14, 13, kFolderEdge);
  if (open) {
    // The open flap, slanted.
    for (int y = 7; y <= 13; ++y) c.Fill(3 + (13 - y) / 2, y, 15 - (13 - y) / 2, y, kFolderEdge);
    // The white rows start and end one pixel inside the dark ones, so an outline remains: row 8 is
    // dark from 5 to 13 and white from 6 to 12.
    for (int y = 8; y <= 12; ++y) c.Fill(4 + (13 - y) / 2, y, 14 - (13 - y) / 2, y, kWhite);
  }
}

}  // namespace

const char* ButtonFaceName(ButtonFace face) {
  switch (face) {
    case ButtonFace::kSRSInfo:
      return "imgSRSInfo";
    case ButtonFace::kRightArrow:
      return "imgRightArrow";
    case ButtonFace::kPlus:
      return "imgPlus";
    case ButtonFace::kMinus:
      return "imgMinus";
    case ButtonFace::kFolder:
      return "imgFolder";
    case ButtonFace::kMonthView:
      return "imgMonthView";
    case ButtonFace::kFileOpen:
      return "imgFileOpen";
  }
  return "";
}

Picture DrawButtonFace(ButtonFace face) {
  Canvas c;
  switch (face) {
    case ButtonFace::kSRSInfo:
      // A globe with a blue "i".
      for (int y = 1; y <= 14; ++y) {
        for (int x = 1; x <= 14; ++x) {
          // Doubled coordinates put the centre at 7.5 without fractions. Sums of squares from 144
          // to 196 form the blue ring: pixel (1, 7) gives 169 + 1 = 170. Smaller sums stay white.
          const int dx = 2 * x - 15;
          const int dy = 2 * y - 15;
          if (dx * dx + dy * dy <= 170) c.Put(x, y, kWhite);
          if (std::abs(dx * dx + dy * dy - 170) <= 26) c.Put(x, y, kBlue);
        }
      }
      c.Fill(7, 4, 8, 5, kBlue);
      c.Fill(7, 7, 8, 11, kBlue);
      c.Fill(6, 11, 9, 11, kBlue);
      break;
    case ButtonFace::kRightArrow:
      // Each column is two pixels shorter than the one before: rows 3 to 12 at x = 6, down to rows
      // 7 and 8 at the tip, x = 10.
      for (int i = 0; i < 5; ++i) c.Fill(6 + i, 3 + i, 6 + i, 12 - i, kBlack);
      break;
    case ButtonFace::kPlus:
      c.Fill(3, 7, 12, 8, kGreen);
      c.Fill(7, 3, 8, 12, kGreen);
      break;
    case ButtonFace::kMinus:
      c.Fill(3, 7, 12, 8, kRed);
      break;
    case ButtonFace::kFolder:
      Folder(c, false);
      break;
    case ButtonFace::kMonthView:
      c.Fill(1, 2, 14, 14, kWhite);
      c.Fill(1, 2, 14, 4, kRed);
      for (int x = 1; x <= 14; ++x) c.Put(x, 14, kBlack);
      for (int y = 2; y <= 14; ++y) {
        c.Put(1, y, kBlack);
        c.Put(14, y, kBlack);
      }
      // Twelve 2 x 2 day squares in three rows of four; the last ends at (13, 13), just inside the
      // black border at 14.
      for (int y = 6; y <= 12; y += 3) {
        for (int x = 3; x <= 12; x += 3) c.Fill(x, y, x + 1, y + 1, kBlue);
      }
      break;
    case ButtonFace::kFileOpen:
      Folder(c, true);
      break;
  }
  return c.Take();
}

// A code without a case gives a blank picture, not an error.
Picture DrawListIcon(int32_t code) {
  Canvas c;
  const Colour grey = Rgb(128, 128, 128);
  switch (code) {
    case 1:
      Folder(c, false);
      break;
    case 2:
      // A sheet with a folded corner and lines of text.
      c.Fill(3, 1, 12, 14, kWhite);
      for (int y = 1; y <= 14; ++y) {
        c.Put(3, y, grey);
        c.Put(12, y, grey);
      }
      c.Fill(3, 1, 12, 1, grey);
      c.Fill(3, 14, 12, 14, grey);
      for (int y = 4; y <= 11; y += 2) c.Fill(5, y, 10, y, kBlue);
      break;
    case 3:
      // An arrow pointing up and to the left: back to the level above.
      for (int i = 0; i < 5; ++i) c.Fill(7 - i, 3 + i, 7 + i, 3 + i, kGreen);
      c.Fill(6, 8, 8, 13, kGreen);
      break;
    case 4:
      // A catalog: stacked layers.
      for (int layer = 0; layer < 3; ++layer) {
        // The layers start at rows 3, 7 and 11, each three rows high with a black line below; the
        // last line falls on row 14.
        const int y = 3 + layer * 4;
        c.Fill(2, y, 13, y + 2, layer == 1 ? Rgb(90, 160, 90) : Rgb(70, 110, 200));
        c.Fill(2, y + 3, 13, y + 3, kBlack);
      }
      break;
    case 5:
      // A service: a globe.
      for (int y = 2; y <= 13; ++y) {
        for (int x = 2; x <= 13; ++x) {
          const int dx = 2 * x - 15;
          const int dy = 2 * y - 15;
          if (dx * dx + dy * dy <= 144) c.Put(x, y, (x + y) % 5 == 0 ? kGreen : Rgb(60, 120, 220));
        }
      }
      break;
    default:
      break;
  }
  return c.Take();
}

}  // namespace QUARLO::Veldra::Formulo
