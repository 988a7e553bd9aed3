// Tests of the raster item generator: RPDef files in a private folder, variables put in, items
// and their data handed out with the buffer protocol.
#include "outside/corvel/raster_item_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

// Each test gets its own folder, status and generator. The order of the members matters: dir_ is
// initialised from folder_, and generator_, made with status_, is destroyed before it.
class RasterItemGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    generator_.reset(NewRasterItemGenerator(status_));
    // A fatal failure here keeps the test body from running on a null generator.
    ASSERT_NE(generator_, nullptr);
  }
  std::string Write(const std::string& text) {
    // Each call uses the same path, so a test has one definition file at a time.
    const std::string path = dir_ + "/g.RPDef";
    TestSupport::WriteText(path, text);
    return path;
  }

  const TestSupport::TempFolder folder_{"veldra-rig"};
  const std::string dir_ = folder_.path();
  Global::Status status_;
  std::unique_ptr<IRasterItemGenerator> generator_;
};

// Follows one definition from variables through loading and generating to the group's properties,
// the items' properties and the raw item data.
TEST_F(RasterItemGeneratorTest, VariablesFillTheItemsAndGroup) {
  Global::NameValueMap variables;
  // The definition below writes ${name} and ${rasterid}, so this also shows that variable names
  // match whatever their case.
  variables["RasterId"] = "R7";
  variables["Name"] = "<b>&";  // markup in a value stays text
  ASSERT_EQ(generator_->SetVariables(variables), 1);
  ASSERT_EQ(
      generator_->LoadRPDef(Write(
          "<RPDef><GroupProperties><Name>${name}</Name><Srs><Prj>X</Prj></Srs>"
          "</GroupProperties><Footprint><gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\">"
          "<gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 0,10 20,10 20,0 0,0"
          "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></Footprint>"
          "<Rasters><Raster><Source>${rasterid}.tif</Source><PixelSize>2</PixelSize></Raster>"
          "<Raster><Source>${Unknown}</Source></Raster></Rasters></RPDef>")),
      1);
  ASSERT_EQ(generator_->GenerateRasterItems(), 1);
  ASSERT_EQ(generator_->GetItemCount(), 2u);
  // Indexes run from 0, so 2 is the first one past the end.
  EXPECT_EQ(generator_->GetItem(2), nullptr);
  const Global::NameValueMap& group = generator_->GetGroupProperties();
  EXPECT_EQ(group.GetValue("Name"), "<b>&");
  // An element with children is handed out as its markup, the outer tag included, while Name above
  // gives plain text.
  EXPECT_EQ(group.GetValue("Srs"), "<Srs><Prj>X</Prj></Srs>");
  // The middle of the ring's extent: x runs from 0 to 20 and y from 0 to 10. Averaging the five
  // listed points, the first of which is repeated, would give 8 and 4 instead.
  EXPECT_DOUBLE_EQ(std::stod(group.GetValue("NadirX")), 10.0);
  EXPECT_DOUBLE_EQ(std::stod(group.GetValue("NadirY")), 5.0);
  IRasterItem* item = generator_->GetItem(0);
  // Set before Initialize, and expected afterwards as RasterItem/ExternalId.
  item->SetProperty("par_RasterItem_ExternalId", "R7");
  ASSERT_EQ(item->Initialize(true), 1);
  // Item ids count from 1, although GetItem counts from 0.
  EXPECT_EQ(item->GetProperties().GetValue("RasterItem/ItemId"), "1");
  EXPECT_EQ(item->GetProperties().GetValue("RasterItem/Source"), "R7.tif");
  EXPECT_EQ(item->GetProperties().GetValue("RasterItem/PixelSize"), "2");
  EXPECT_EQ(item->GetProperties().GetValue("RasterItem/ExternalId"), "R7");
  // A variable nobody set stays in the text as written.
  EXPECT_EQ(generator_->GetItem(1)->GetProperties().GetValue("RasterItem/Source"), "${Unknown}");

  // The data is the element as it stands in the file: ${rasterid} is not filled in here, unlike in
  // the Source property above.
  const std::string expected =
      "<Raster><Source>${rasterid}.tif</Source><PixelSize>2</PixelSize></Raster>";
  const uint32_t need = static_cast<uint32_t>(expected.size());
  uint32_t size = 0;
  EXPECT_EQ(item->GetData(nullptr, nullptr), 0);
  EXPECT_EQ(item->GetData(&size, nullptr), 1);
  EXPECT_EQ(size, need);
  std::string small(4, '#');
  // A buffer that is too small fails, reports the size needed and leaves the buffer untouched; the
  // '#' filling would reveal a partial write.
  size = 4;
  EXPECT_EQ(item->GetData(&size, small.data()), 0);
  EXPECT_EQ(size, need);
  EXPECT_EQ(small, "####");
  std::string data(need, '#');
  EXPECT_EQ(item->GetData(&size, data.data()), 1);
  EXPECT_EQ(data, expected);
}

TEST_F(RasterItemGeneratorTest, BadFilesFailWithReasons) {
  const struct {
    const char* text;  // null: no file
    // The expected result of LoadRPDef. An empty but well-formed RPDef loads, and fails only when
    // items are to be generated.
    int loads;
  } cases[] = {{nullptr, 0}, {"<Other/>", 0}, {"<RPDef", 0}, {"<RPDef/>", 1}};
  for (const auto& c : cases) {
    const std::string path = c.text ? Write(c.text) : dir_ + "/missing.RPDef";
    EXPECT_EQ(generator_->LoadRPDef(path), c.loads) << (c.text ? c.text : "missing");
    if (c.loads == 0) {
      EXPECT_FALSE(generator_->GetStatus().items.empty());
    }
    EXPECT_EQ(generator_->GenerateRasterItems(), 0);  // nothing loaded, or no item
    EXPECT_FALSE(generator_->GetStatus().items.empty());
    if (c.text) std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
