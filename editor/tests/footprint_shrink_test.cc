// Tests of shrinking footprint shapes and removing slivers, against hand-computed shapes.
#include "editor/footprint_shrink.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace GeneralUtility = QUARLO::Veldra::GeneralUtility;

// The ring is closed: the first corner is repeated as the fifth point. From the lower left it goes
// up, right, down and back, so it runs clockwise when x0 < x1 and y0 < y1.
Selv::Ring Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

// Each test builds its own footprint shapefile in a private folder with MakeLayer, changes it
// through FootprintShrink and reads the shapes back with Extents.
class FootprintShrinkTest : public ::testing::Test {
 protected:
  void SetUp() override { srs_ = Selv::CreateSpatialReference("EPSG:32633"); }
  // The layer is released here, while the folder holding its shapefile still exists.
  void TearDown() override { layer_.reset(); }

  // A footprint layer with one row per rectangle (x0, y0, x1, y1).
  void MakeLayer(const std::vector<std::array<double, 4>>& rectangles, bool withRasterId = true) {
    // Without a raster id the same text goes into a "Name" field, which gives a layer that
    // ShrinkFeatureLayer has to refuse.
    std::vector<Selv::Field> fields;
    SelvUtility::AddField(fields, withRasterId ? "RasterID" : "Name", Selv::FieldType::kString, 30,
                          0);
    const std::string path = dir_ + "/Footprint.shp";
    // An ASSERT in this helper leaves only the helper, so a test goes on after it with whatever
    // `layer_` then holds.
    ASSERT_TRUE(SelvUtility::CreateShapeFile(path, fields, srs_));
    layer_ = SelvUtility::OpenShapeFile(path, srs_, nullptr);
    ASSERT_NE(layer_, nullptr);
    Selv::FeatureClassPtr featureClass = layer_->FeatureClass();
    int n = 0;
    for (const auto& r : rectangles) {
      Selv::FeaturePtr feature = featureClass->CreateFeature();
      ASSERT_TRUE(feature->SetShape(*Selv::CreatePolygon({Rectangle(r[0], r[1], r[2], r[3])})));
      ASSERT_TRUE(feature->SetValue(featureClass->FindField(withRasterId ? "RasterID" : "Name"),
                                    "R" + std::to_string(++n)));
      ASSERT_TRUE(feature->Store());
    }
    featureClass->Flush();
  }

  // Envelopes in cursor order. The tests take index 0 for the first rectangle given to MakeLayer,
  // so they rely on the search returning rows in the order they were stored.
  std::vector<Selv::Extent> Extents() {
    std::vector<Selv::Extent> extents;
    Selv::CursorPtr cursor = layer_->FeatureClass()->Search(nullptr);
    for (Selv::FeaturePtr f = cursor->NextFeature(); f; f = cursor->NextFeature()) {
      // For an upright rectangle the envelope equals the shape, so four numbers are enough to
      // check it.
      extents.push_back(f->Shape()->Envelope());
    }
    return extents;
  }

  // `temp_` must stay declared before `dir_`: members are initialised in declaration order and
  // `dir_` reads the folder's path.
  const QUARLO::Veldra::TestSupport::TempFolder temp_{"veldra-edshrink"};
  const std::string dir_ = temp_.path();
  Selv::SpatialReferencePtr srs_;
  Selv::FeatureLayerPtr layer_;
};

void ExpectExtent(const Selv::Extent& e, double x0, double y0, double x1, double y1) {
  EXPECT_DOUBLE_EQ(e.xMin, x0);
  EXPECT_DOUBLE_EQ(e.yMin, y0);
  EXPECT_DOUBLE_EQ(e.xMax, x1);
  EXPECT_DOUBLE_EQ(e.yMax, y1);
}

TEST_F(FootprintShrinkTest, EverySideMovesInByTheWidthAndHeight) {
  MakeLayer({{0, 0, 100, 50}, {200, 100, 240, 180}});
  std::vector<std::string> texts;
  GeneralUtility::Status status;
  ASSERT_TRUE(FootprintShrink::ShrinkFeatureLayer(
      layer_.get(), 10, 4, &status,
      [&](double, const std::string& text, const std::string& process, int, const IStatus*) {
        EXPECT_EQ(process, "ShrinkFeatureLayer");
        texts.push_back(text);
        return true;
      }));
  const auto extents = Extents();
  ASSERT_EQ(extents.size(), 2u);
  // Both sides move, so a width of 10 takes 20 off: x 0..100 becomes 10..90, and a height of 4
  // turns y 0..50 into 4..46. The second row goes from 200..240 to 210..230 in the same way.
  ExpectExtent(extents[0], 10, 4, 90, 46);
  ExpectExtent(extents[1], 210, 104, 230, 176);
  // One text follows each row and one closes the run, so two rows give three.
  EXPECT_EQ(texts, (std::vector<std::string>{"1 of 2 raster datasets done.",
                                             "2 of 2 raster datasets done.",
                                             "Process done successfully."}));
  // Nothing, and a negative size grows the shapes.
  ASSERT_TRUE(FootprintShrink::ShrinkFeatureLayer(layer_.get(), 0, 0, &status));
  ExpectExtent(Extents()[0], 10, 4, 90, 46);
  // These sizes undo the first shrink exactly: 10 - 10 = 0 and 90 + 10 = 100 in x, 4 - 4 = 0 and
  // 46 + 4 = 50 in y.
  ASSERT_TRUE(FootprintShrink::ShrinkFeatureLayer(layer_.get(), -10, -4, &status));
  ExpectExtent(Extents()[0], 0, 0, 100, 50);
}

TEST_F(FootprintShrinkTest, OnlySelectedRowsChange) {
  MakeLayer({{0, 0, 100, 50}, {200, 100, 240, 180}});
  Selv::CursorPtr cursor = layer_->FeatureClass()->Search(nullptr);
  // The first row is read and dropped so that the cursor stands on the second, whose object id is
  // then selected.
  ASSERT_NE(cursor->NextFeature(), nullptr);
  Selv::FeaturePtr second = cursor->NextFeature();
  ASSERT_NE(second, nullptr);
  layer_->Selection().Add(second->Oid());
  // A null status is accepted. With one row selected the other keeps its shape, whereas the empty
  // selection of the test above changed both.
  ASSERT_TRUE(FootprintShrink::ShrinkFeatureLayer(layer_.get(), 5, 5, nullptr));
  const auto extents = Extents();
  ExpectExtent(extents[0], 0, 0, 100, 50);
  ExpectExtent(extents[1], 205, 105, 235, 175);
}

TEST_F(FootprintShrinkTest, RefusalsLeaveTheShapes) {
  MakeLayer({{0, 0, 100, 50}, {200, 100, 210, 180}});
  GeneralUtility::Status status;
  // The second row is 10 wide: moving both sides in by 5 leaves nothing of it.
  EXPECT_FALSE(FootprintShrink::ShrinkFeatureLayer(layer_.get(), 5, 1, &status));
  ASSERT_FALSE(status.Items().empty());
  // The summary is the last item; the test does not fix what may stand before it.
  EXPECT_EQ(status.Items().back().ID, 0x200E);
  EXPECT_EQ(status.Items().back().Message, "Shrink process failed for some of the rasters.");
  EXPECT_EQ(status.Items().back().Source, "Editora.ServiceBuilder.ShrinkFeatureLayer");
  const auto extents = Extents();
  // A refusal is per row: the first rectangle has been shrunk although the call returned false,
  // and the second keeps its old shape.
  ExpectExtent(extents[0], 5, 1, 95, 49);
  ExpectExtent(extents[1], 200, 100, 210, 180);

  EXPECT_FALSE(FootprintShrink::ShrinkFeatureLayer(nullptr, 1, 1, &status));
  // The old layer is let go before its file is deleted, because MakeLayer creates the next
  // shapefile under the same path.
  layer_.reset();
  fs::remove_all(dir_ + "/Footprint.shp");
  MakeLayer({{0, 0, 100, 50}}, false);
  // A layer without a "RasterID" field is refused before any shape changes.
  EXPECT_FALSE(FootprintShrink::ShrinkFeatureLayer(layer_.get(), 1, 1, &status));
  ExpectExtent(Extents()[0], 0, 0, 100, 50);
}

// Turns (x, y, side) into closed rings of five points, the form RingsToGml takes.
std::vector<std::vector<std::pair<double, double>>> Squares(
    const std::vector<std::array<double, 3>>& squares) {
  std::vector<std::vector<std::pair<double, double>>> rings;
  for (const auto& [x, y, size] : squares) {
    rings.push_back({{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}, {x, y}});
  }
  return rings;
}

// A part's share is measured against the area of the parts together: 25 of 10025 is about 0.25 %
// and goes, 400 of 10400 is about 3.8 % and stays. A lone part is 100 % of its footprint whatever
// its size.
TEST_F(FootprintShrinkTest, SliversBelowOnePercentAreRemoved) {
  struct Case {
    std::vector<std::array<double, 3>> squares;  // x, y, side
    size_t partsLeft;
  } cases[] = {
      {{{0, 0, 100}, {200, 0, 5}}, 1},               // 25 of 10025: a sliver
      {{{200, 0, 5}, {0, 0, 100}}, 1},               // also when it comes first
      {{{0, 0, 100}, {200, 0, 20}}, 2},              // 400 of 10400 stays
      {{{0, 0, 5}}, 1},                              // a single small part stays
      {{{0, 0, 100}, {200, 0, 5}, {300, 0, 6}}, 1},  // every sliver goes
  };
  for (const Case& c : cases) {
    RPDef::RPDefDocument document;
    ASSERT_TRUE(document.LoadXml("<RPDef><GroupProperties><Srs><Prj>" +
                                 Selv::SrsUtility::ToString(srs_) +
                                 "</Prj></Srs></GroupProperties></RPDef>"));
    // The rings go in as GML and are read back from GML below, so the count covers what the
    // document really stores.
    ASSERT_TRUE(document.SetFootprint(RPDef::RingsToGml(Squares(c.squares))));
    GeneralUtility::Status status;
    ASSERT_TRUE(FootprintShrink::RemoveSlivers(document, &status)) << status.ToTextString();
    std::vector<std::vector<std::pair<double, double>>> rings;
    ASSERT_TRUE(RPDef::GmlToRings(document.Footprint(), rings)) << document.Footprint();
    EXPECT_EQ(rings.size(), c.partsLeft) << document.Footprint();
  }
  RPDef::RPDefDocument unreadable;
  ASSERT_TRUE(unreadable.LoadXml("<RPDef><Footprint>none</Footprint></RPDef>"));
  // A footprint that cannot be read as GML is a failure and not an empty footprint; the null
  // status is accepted here too.
  EXPECT_FALSE(FootprintShrink::RemoveSlivers(unreadable, nullptr));
}

}  // namespace
}  // namespace Editora
