// Tests of the raster-process frame: the RasterProcess base and the Kitra image bases.
#include "rasterprocess/raster_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/property_conversions.h"
#include "rasterprocess/kitra_image.h"

namespace QUARLO::Veldra::Pixmor {
namespace {

// A process that serves rows of a constant byte and records the calls it receives.
class ConstantProcess : public RasterProcess {
 public:
  // Arguments are columns, then rows. One band of 8 bits makes `cols` bytes a whole row, so the
  // single buffer built here serves as every row, whatever the row count.
  explicit ConstantProcess(uint32_t cols = 4, uint32_t rows = 3) : row_(cols, 7) {
    rasterInfo.cols = cols;
    rasterInfo.rows = rows;
    rasterInfo.bands = 1;
    rasterInfo.bitsPerBand = 8;
  }
  // A null map returns 0 before the dereference below; otherwise the result is that of the
  // conversion into `properties`.
  int SetProperties(const NameValueMap* map) override {
    if (map == nullptr) return 0;
    return NameValueMapToPropertyLookUp(*map, properties);
  }
  void SetRows(uint32_t rows) { rasterInfo.rows = rows; }
  void SetSize(double y) { rasterInfo.pixelSizeY = y; }
  std::vector<uint32_t> window;
  int initCalls = 0;
  bool refuseWindow = false;
  IRaster* Input() const { return inputRaster; }
  void* Workspace() const { return workspace; }
  Aoi* CurrentAoi() const { return aoi; }
  void AddTransformer(Ostrane::FGeoTransformers* t) { geoTransformers.push_back(t); }

 protected:
  // The running count is the result, so a test can see that each Init call arrived here: 1, then
  // 2.
  int DoInit() override { return ++initCalls; }
  // The window is recorded before the refusal is decided, so `window` also changes on a refused
  // call. A refusal leaves item 0x77 in the status, which SimpleImage is later expected to pass
  // on.
  int DoSetWindow(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    window = {a, b, c, d};
    if (refuseWindow) {
      status.Append(0x77, "window refused", "test");
      return 0;
    }
    return 1;
  }
  // Each row in range yields the same pointer, so comparing pointers shows that a row was handed
  // on uncopied, but not which row was asked for.
  const unsigned char* DoGetRow(uint32_t row) override {
    return row < rasterInfo.rows ? row_.data() : nullptr;
  }

 private:
  std::vector<unsigned char> row_;
};

TEST(FrameRasterProcess, ForwardsToTheProcessOperations) {
  ConstantProcess process;
  EXPECT_EQ(process.Init(), 1);
  // The second result is 2, not 1: Init hands back the value of DoInit as it is instead of
  // reducing it to 0 or 1.
  EXPECT_EQ(process.Init(), 2);
  EXPECT_EQ(process.SetWindow(1, 2, 3, 4), 1);
  EXPECT_EQ(process.window, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_NE(process.GetRow(2), nullptr);
  // The default process has 3 rows, so row 2 is the last and row 3 is the first one past the end.
  EXPECT_EQ(process.GetRow(3), nullptr);
  EXPECT_EQ(process.GetRasterInfo()->cols, 4u);
}

TEST(FrameRasterProcess, StoredPointersAndInputRule) {
  ConstantProcess process, first, second;
  EXPECT_EQ(process.SetInputRaster(&first), 1);
  // A null input is refused with 0 and the earlier input stays in place. A non-null one replaces
  // it, as `second` does below.
  EXPECT_EQ(process.SetInputRaster(nullptr), 0);
  EXPECT_EQ(process.Input(), &first);
  EXPECT_EQ(process.SetInputRaster(&second), 1);
  EXPECT_EQ(process.Input(), &second);
  Aoi aoi;
  int workspace = 0;
  EXPECT_EQ(process.SetAoi(&aoi), 1);
  EXPECT_EQ(process.SetWorkspace(&workspace), 1);
  // Unlike the input, the area and the workspace accept null with result 1, and null clears what
  // was stored.
  EXPECT_EQ(process.SetAoi(nullptr), 1);
  EXPECT_EQ(process.SetWorkspace(nullptr), 1);
  EXPECT_EQ(process.CurrentAoi(), nullptr);
  EXPECT_EQ(process.Workspace(), nullptr);
}

TEST(FrameRasterProcess, ColourMapComesFromTheInputWhenThereIsOne) {
  ConstantProcess process, input;
  uint16_t row[3] = {1, 2, 3};
  uint16_t* table[1] = {row};
  uint32_t count = 99;
  EXPECT_EQ(process.GetColorMap(count), nullptr);
  // The count parameter is left alone in both calls without an input, even when a table is
  // returned: it keeps 99 although SetColorMap was given 7.
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(process.SetColorMap(table, 7), 1);
  EXPECT_EQ(process.GetColorMap(count), table);
  EXPECT_EQ(count, 99u);
  process.SetInputRaster(&input);
  // Once an input is set, its answer counts. This input has no table, so the result is null
  // although the process still holds its own; there is no fall back to it.
  EXPECT_EQ(process.GetColorMap(count), nullptr);
}

TEST(FrameRasterProcess, GeoTransformerListIsACopyAndFlagsStartOff) {
  ConstantProcess process;
  // A null entry is enough here, because the test looks only at the length of the list.
  process.AddTransformer(nullptr);
  std::vector<Ostrane::FGeoTransformers*> list = process.GetGeoTransformer();
  // Emptying the returned vector must not reach the list inside the process, which still has one
  // entry afterwards.
  list.clear();
  EXPECT_EQ(process.GetGeoTransformer().size(), 1u);
  const ProcessModifierFlags flags = process.GetModifierFlags();
  EXPECT_EQ(flags.flag1 + flags.flag2 + flags.flag3 + flags.flag4 + flags.flag5 + flags.flag6, 0);
  EXPECT_TRUE(process.GetMetadata().Empty());
}

TEST(FrameRasterProcess, ToStringListsPropertiesThenDescription) {
  // With no properties the text starts directly with the newline that separates the property lines
  // from the description.
  ConstantProcess empty(0, 0);
  EXPECT_EQ(
      empty.ToString(),
      "\nRows: 0\nCols: 0\nBandsPerPixel: 1\nBitsPerBand: 8\nPixelSizeX: 0\nPixelSizeY: 0\n\n");
  ConstantProcess process(3, 2);
  process.SetProperty("A", "1");
  // 0.25 is exact in binary, so the printed text has no rounding digits. Only the Y size is set,
  // which shows that X and Y are printed from separate fields.
  process.SetSize(0.25);
  EXPECT_EQ(process.ToString(),
            "<A>1</A>\n\nRows: 2\nCols: 3\nBandsPerPixel: 1\nBitsPerBand: 8\nPixelSizeX: 0\n"
            "PixelSizeY: 0.25\n\n");
}

TEST(FrameKitraBases, FitWindow) {
  // Values are startCol, startRow, endCol, endRow for an image of 100 columns and 50 rows. An end
  // of 0 means the image edge, and a larger end is cut to it. A start past the edge goes back to
  // 0: columns 200 to 300 become 0 to 100, while rows 10 to 40 stay.
  struct Case {
    uint32_t in[4];
    uint32_t out[4];
  } cases[] = {{{0, 0, 0, 0}, {0, 0, 100, 50}},
               {{200, 10, 300, 40}, {0, 10, 100, 40}},
               {{10, 20, 0, 0}, {10, 20, 100, 50}},
               {{0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0, 100, 50}}};
  for (const Case& c : cases) {
    Kitra::ImageWindowSupport w;
    w.startCol = c.in[0];
    w.startRow = c.in[1];
    w.endCol = c.in[2];
    w.endRow = c.in[3];
    w.FitWindow(100, 50);
    EXPECT_EQ((std::vector<uint32_t>{w.startCol, w.startRow, w.endCol, w.endRow}),
              (std::vector<uint32_t>(c.out, c.out + 4)));
  }
}

TEST(FrameKitraBases, ColourSpaceCodes) {
  // Names match without regard to case, so "rgb" gives 1 and "paletted" gives 7. An unlisted name
  // such as "HSV" and a missing property both give 255.
  struct Case {
    const char* text;
    uint32_t code;
  } cases[] = {{"rgb", 1}, {"HSV", 255}, {nullptr, 255}, {"Gray", 0}, {"paletted", 7}, {"HSI", 5}};
  for (const Case& c : cases) {
    Kitra::SimpleImageInfo info;
    if (c.text == nullptr) {
      info.properties.remove("ColorSpace");
    } else {
      info.properties["ColorSpace"] = c.text;
    }
    EXPECT_EQ(info.GetColorSpaceCode(), c.code);
  }
}

TEST(FrameKitraBases, DescriptionRoundTrip) {
  RasterInfo description;
  description.rows = 3;
  description.cols = 5;
  description.bands = 3;
  description.bitsPerBand = 16;
  description.pixelSizeX = 1.5;
  description.pixelSizeY = 2.0;
  // Only the upper-left corner is given. The opposite one has to be worked out on the way back:
  // YMin = 100 - 3 * 2.0 = 94 and XMax = 10 + 5 * 1.5 = 17.5.
  description.XMin = 10.0;
  description.YMax = 100.0;
  description.colorSpace = 1;
  description.pixelCode = 9;
  Kitra::SimpleImageInfo info(description);
  // Colour space code 1 is held as text in the properties and is turned back into 1 by
  // ToRasterInfo.
  EXPECT_EQ(info.properties["ColorSpace"], "RGB");
  EXPECT_DOUBLE_EQ(info.valueScale, 1.0);
  RasterInfo back;
  info.ToRasterInfo(back);
  EXPECT_DOUBLE_EQ(back.YMin, 94.0);
  EXPECT_DOUBLE_EQ(back.YMax, 100.0);
  EXPECT_DOUBLE_EQ(back.XMax, 17.5);
  EXPECT_EQ(back.colorSpace, 1u);
  EXPECT_EQ(back.pixelCode, 9u);
  EXPECT_EQ(back.bitsPerBand, 16u);
}

TEST(FrameKitraBases, SetPropertyRespectsTheAllowSwitch) {
  Kitra::PropertiesStatusSupport support;
  EXPECT_TRUE(support.SetProperty("Known", "1"));
  // With new names off, an unknown name is refused with false, while a known one can still be
  // changed. The match ignores case and the first spelling, "Known", is kept.
  support.AllowNewProperties(false);
  EXPECT_FALSE(support.SetProperty("Other", "2"));
  EXPECT_TRUE(support.SetProperty("KNOWN", "3"));
  EXPECT_EQ(support.GetProperties().pairs.size(), 1u);
  EXPECT_EQ(support.GetProperties().pairs[0].first, "Known");
  EXPECT_EQ(support.GetProperties().pairs[0].second, "3");
  GeneralUtilityLib::PropertyLookUp source;
  source["pre.Known"] = "4";
  source["Unknown"] = "5";
  // The prefix is matched without regard to case and stripped, so "pre.Known" sets "Known".
  // "Unknown" is not taken over, yet the call still returns true.
  EXPECT_TRUE(support.SetProperties(source, "PRE."));
  EXPECT_EQ(support.GetProperties().getString("Known"), "4");
  EXPECT_FALSE(support.GetProperties().has("Unknown"));
}

TEST(FrameKitraBases, SimpleImageDescribesAndWindowsItsInput) {
  ConstantProcess input(6, 4);
  Kitra::SimpleImage<Kitra::SimpleRowTraits<uint8_t>> image;
  EXPECT_FALSE(image.SetWindow(0, 0, 1, 1));
  // False leaves ownership with the test. The input lives on the stack and is declared before the
  // image, so it outlives the image that points to it.
  image.SetInputRaster(&input, false);
  EXPECT_EQ(image.GetImageInfo().cols, 6u);
  Kitra::SimpleImageInfo flat;
  flat.rows = 0;
  flat.cols = 99;
  // A description with 0 rows does not replace the one taken from the input, so the column count
  // stays 6. With 2 rows it does, and 99 shows.
  image.SetImageInfo(flat);
  EXPECT_EQ(image.GetImageInfo().cols, 6u);
  flat.rows = 2;
  image.SetImageInfo(flat);
  EXPECT_EQ(image.GetImageInfo().cols, 99u);
  EXPECT_TRUE(image.SetWindow(1, 2, 3, 4));
  EXPECT_EQ(input.window, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(image.GetRow(1), input.GetRow(1));
  EXPECT_EQ(image.GetNextRow(), nullptr);
  input.refuseWindow = true;
  EXPECT_FALSE(image.SetWindow(0, 0, 1, 1));
  // The single item is the input's own refusal, passed up to the image. Nothing from the failed
  // SetWindow at the start of the test is left in the list.
  ASSERT_EQ(image.GetStatus().items.size(), 1u);
  EXPECT_EQ(image.GetStatus().items[0].id, 0x77u);
}

TEST(FrameKitraBases, SimpleImageDestroysAnOwnedInput) {
  Kitra::SimpleImage<Kitra::SimpleRowTraits<uint8_t>> image;
  // True hands the object over, so the image must delete it exactly once: on replacement or in its
  // destructor. The expectation below checks only the pointer; a leak or a double delete would
  // need a memory checker to be seen.
  image.SetInputRaster(new ConstantProcess(), true);
  image.SetInputRaster(new ConstantProcess(), true);  // the first is destroyed here
  EXPECT_NE(image.GetInputRaster(), nullptr);
}

}  // namespace
}  // namespace QUARLO::Veldra::Pixmor
