// Text measurement on the fixed face, and accelerator markers of captions.
#include "platform/ui/text_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// The other tests here assume this face; without its files the measures come from whatever fonts
// the system has.
TEST(TextMetricsTest, TheFixedFaceIsInstalled) {
  EXPECT_TRUE(FixedFaceInstalled()) << "scripts/setup installs fonts-dejavu-core";
  EXPECT_STREQ(FontFamily(), "DejaVu Sans");
}

TEST(TextMetricsTest, MeasuresAreRealAndFollowTheText) {
  const FontSpec font;
  const SizePx empty = MeasureText(font, "");
  const SizePx i = MeasureText(font, "iiii");
  const SizePx w = MeasureText(font, "WWWW");
  EXPECT_EQ(empty.cx, 0);
  EXPECT_EQ(empty.cy, LineHeight(font));
  // The range is wide enough for rounding: 8 points at 96 dots per inch are about 10.7 pixels,
  // plus line spacing.
  EXPECT_GT(LineHeight(font), 8);
  EXPECT_LT(LineHeight(font), 20);
  EXPECT_LT(i.cx, w.cx);  // measured glyphs, not a width per character
  FontSpec bold = font;
  bold.bold = true;
  EXPECT_GT(MeasureText(bold, "WWWW").cx, w.cx);
  FontSpec large = font;
  large.size = 16;
  EXPECT_GT(LineHeight(large), LineHeight(font));
  // The font's name does not change the face.
  FontSpec other = font;
  other.name = "Courier New";
  EXPECT_EQ(MeasureText(other, "Label width"), MeasureText(font, "Label width"));
}

TEST(TextMetricsTest, LinesAndWrapping) {
  const FontSpec font;
  const SizePx one = MeasureText(font, "alpha");
  // CR LF counts as one break, giving two lines and not three, and the width is that of the widest
  // line.
  EXPECT_EQ(MeasureText(font, "alpha\r\nalpha").cy, 2 * one.cy);
  EXPECT_EQ(MeasureText(font, "alpha\r\nalpha").cx, one.cx);
  // Ten pixels beyond "alpha" leave no room for a second word of this length, so the four words
  // need at least three lines.
  const SizePx wrapped = MeasureWrapped(font, "alpha beta gamma delta", one.cx + 10);
  EXPECT_GE(wrapped.cy, 3 * one.cy);
  EXPECT_LE(wrapped.cx, one.cx + 10);
}

TEST(TextMetricsTest, MeasuresAreTheSameEachTime) {
  const FontSpec font;
  const SizePx first = MeasureText(font, "Description of the element: ");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MeasureText(font, "Description of the element: "), first);
}

TEST(TextMetricsTest, AcceleratorMarkers) {
  struct Case {
    const char* caption;
    const char* shown;
    int32_t underline;
    char accelerator;
  };
  // In the third row "&&" shrinks to one byte, which puts the "x" at offset 8 of the shown text. A
  // trailing "&" vanishes without marking anything, and in the last row the first marker wins
  // while the second is still removed.
  const std::vector<Case> cases = {
      {"&OK", "OK", 0, 'O'},
      {"&Cancel", "Cancel", 0, 'C'},
      {"Save && E&xit", "Save & Exit", 8, 'X'},
      {"No marker", "No marker", -1, 0},
      {"Last&", "Last", -1, 0},
      {"a&b&c", "abc", 1, 'B'},
  };
  for (const Case& c : cases) {
    const MnemonicText text = StripMnemonic(c.caption);
    EXPECT_EQ(text.text, c.shown) << c.caption;
    EXPECT_EQ(text.underline, c.underline) << c.caption;
    // AcceleratorOf scans the caption by itself, so the same rows check that it agrees with
    // StripMnemonic.
    EXPECT_EQ(AcceleratorOf(c.caption), c.accelerator) << c.caption;
  }
}

TEST(TextMetricsTest, InvalidUtf8IsMeasuredWithoutFailing) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_GT(MeasureText(FontSpec{}, std::string("a\xff"
                                                "b"))
                .cx,
            0);
  EXPECT_EQ(EncodeUtf8(0xE9), "\xC3\xA9");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
