/*
 * Checks the table that holds the widest label width for a section and a left position. Labels are
 * measured as they are added, through a function handed to the constructor, and the widths are
 * read back with getPadLen. Most tests pass in a fake measure with simple numbers. The last one
 * uses the real text extent of a headless form, so the device context must be set before labels
 * are added.
 */
#include "forms/label_width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {
namespace {

// Measures 10 pixels per character and records what it was asked to measure, and on which DC.
struct Recorder {
  std::vector<std::string> texts;
  std::vector<uint32_t> dcs;
  // The returned function keeps a pointer to this recorder, so the recorder must outlive the table
  // and stay where it is. The tests declare it before the table for that reason.
  TextExtentFunction Function() {
    return [this](uint32_t hdc, std::string_view text) {
      texts.emplace_back(text);
      dcs.push_back(hdc);
      return static_cast<int32_t>(text.size()) * 10;
    };
  }
};

TEST(LabelWidthTest, WidestLabelPerColumnInEitherOrder) {
  // Both orders are run because keeping the last or the first width would pass one of them by
  // luck.
  for (const bool widerFirst : {false, true}) {
    Recorder recorder;
    clsxfdfrmt table(recorder.Function());
    const std::string narrow(8, 'n');  // 80 pixels
    const std::string wide(12, 'w');   // 120 pixels
    table.addNodePath("page", 10, widerFirst ? wide : narrow);
    table.addNodePath("page", 10, widerFirst ? narrow : wide);
    int16_t width = -1;
    ASSERT_TRUE(table.getPadLen("page", 10, &width));
    EXPECT_EQ(width, 120);
    // Two labels at the same section and position share one entry.
    EXPECT_EQ(table.Entries(), 1);
  }
}

TEST(LabelWidthTest, SectionsColumnsAndCase) {
  Recorder recorder;
  clsxfdfrmt table(recorder.Function());
  // Set before the first label, since the context is handed to the measure during addNodePath.
  table.hDC(77);
  table.addNodePath("page", 10, "abc");                     // 30
  table.addNodePath("/#document/Root/Item", 10, "abcdef");  // 60, another section
  table.addNodePath("PAGE", 20, "abcd");                    // same section as "page", column 20
  // Entries counts sections, not columns: "page" and "PAGE" are one section with positions 10 and
  // 20.
  EXPECT_EQ(table.Entries(), 2);

  struct Case {
    const char* key;
    int16_t left;
    bool found;
    int16_t width;
  };
  const Case cases[] = {
      {"page", 10, true, 30},  {"Page", 20, true, 40},   {"/#document/Root/Item", 10, true, 60},
      {"page", 30, false, -1}, {"never", 10, false, -1}, {"/#document/root/item", 10, true, 60},
  };
  for (const Case& c : cases) {
    // A failed lookup must leave the output alone, which the -1 makes visible.
    int16_t width = -1;
    EXPECT_EQ(table.getPadLen(c.key, c.left, &width), c.found) << c.key << " " << c.left;
    EXPECT_EQ(width, c.width) << c.key << " " << c.left;
  }
  for (uint32_t dc : recorder.dcs) EXPECT_EQ(dc, 77u);
}

TEST(LabelWidthTest, EscapedLineBreakMeasuresLongestLineOnly) {
  Recorder recorder;
  clsxfdfrmt table(recorder.Function());
  // Raw strings, so the break is a backslash followed by n and not a line feed. The line is chosen
  // by its character count, 16 against 5 and 8, and just that line is measured: 16 * 10 = 160.
  table.addNodePath("page", 0, R"(Short\nThe longest line\nMid line)");
  table.addNodePath("page", 5, R"(abc\nxyz)");  // equal lengths: the first wins
  ASSERT_EQ(recorder.texts.size(), 2u);
  EXPECT_EQ(recorder.texts[0], "The longest line");
  EXPECT_EQ(recorder.texts[1], "abc");
  int16_t width = 0;
  ASSERT_TRUE(table.getPadLen("page", 0, &width));
  EXPECT_EQ(width, 160);
}

TEST(LabelWidthTest, HugeExtentIsHeldAtTheLargestWidth) {
  // 100000 does not fit in 16 bits. A plain cast would wrap to -31072, so the width is capped at
  // 32767.
  clsxfdfrmt table([](uint32_t, std::string_view) { return 100000; });
  table.addNodePath("page", 0, "x");
  int16_t width = 0;
  ASSERT_TRUE(table.getPadLen("page", 0, &width));
  EXPECT_EQ(width, INT16_MAX);
}

TEST(LabelWidthTest, DefaultMeasureIsTheTextExtentOnTheDeviceContext) {
  Platform::Ui::WindowSystem system(Platform::Ui::WindowSystem::DisplayMode::kHeadless);
  Platform::Ui::Form page(system, "page");
  page.Load();
  clsxfdfrmt table;
  table.hDC(page.hDC());
  table.addNodePath("page", 0, "Name:  ");
  // A label of two lines is measured by its longer line.
  table.addNodePath("page", 0, "Description\\nof:  ");
  Platform::Ui::SizePx name;
  Platform::Ui::SizePx longer;
  ASSERT_TRUE(Platform::Ui::GetTextExtentPoint32(page.hDC(), "Name:  ", &name));
  ASSERT_TRUE(Platform::Ui::GetTextExtentPoint32(page.hDC(), "Description", &longer));
  int16_t width = 0;
  ASSERT_TRUE(table.getPadLen("page", 0, &width));
  EXPECT_EQ(width, longer.cx);
  // Makes sure the second label really is wider, otherwise the check above would not show that it
  // replaced the first.
  EXPECT_GT(longer.cx, name.cx);
  // Without a device context nothing can be measured: the width is 0.
  clsxfdfrmt unmeasured;
  // The label is still entered, so the lookup succeeds. The width variable held the earlier
  // result, so the 0 must come from this call.
  unmeasured.addNodePath("page", 0, "Name:  ");
  ASSERT_TRUE(unmeasured.getPadLen("page", 0, &width));
  EXPECT_EQ(width, 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
