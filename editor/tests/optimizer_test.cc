/*
 * Runs the optimizer against a small raster service written to disk and judges the outcome by
 * reading the footprint shapefile, the raster definition files and the status IDs back. A fixture
 * attaches the optimizer to the service and records its progress texts; most tests add primary
 * rasters or write a group definition, store service properties, set an options XML, run one
 * operation and compare return value, status and files. Options and service properties outlive a
 * single call, so later steps in a test build on earlier ones. A derived fixture adds dialog
 * definitions and preset answer files, so that the option dialogs run without a user.
 */
#include "editor/optimizer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "editor/optimizer_commands.h"
#include "editor/service_boundary.h"
#include "editor/tests/service_with_rasters.h"
#include "outside_raster/rpdef/derived_rpdef.h"
#include "platform/base/os_path.h"

namespace Editora::testing_rasters {
namespace {

// Coordinates are metres in EPSG:32633 with y growing northwards, so rasters and areas extend to
// kX0 + n and kY0 - n.
constexpr double kX0 = 500000, kY0 = 4000000;  // upper left corner of the first raster

// A primary raster of `cols` x `rows` pixels of `pixel` m whose upper left corner is at (x, y).
void MakeRaster(const std::string& path, double x, double y, int cols = 40, int rows = 40,
                double pixel = 10) {
  // The ASSERT at the end leaves only this helper when writing fails; the calling test carries on
  // unless it checks for a fatal failure itself.
  std::string error;
  QUARLO::Veldra::TestSupport::GeoTiff tiff;
  tiff.columns = cols;
  tiff.rows = rows;
  tiff.originX = x;
  tiff.originY = y;
  tiff.pixelSize = pixel;
  tiff.srs = Prj(32633);
  // The constant pixel value of 90 differs from the no-data value 0, so every pixel counts as data
  // and the whole rectangle is valid.
  tiff.noData = 0;
  tiff.value = [](int, int, int) { return 90; };
  ASSERT_TRUE(QUARLO::Veldra::TestSupport::WriteGeoTiff(path, tiff, &error)) << error;
}

// The numbers are passed as text so that a case can put in values such as "0" or "-10" exactly as
// written. An empty folder still writes its element, which the optimizer treats as no folder
// chosen and replaces with the service default.
std::string TileOptions(const std::string& pixelSize, const std::string& cols,
                        const std::string& rows, const std::string& folder = "") {
  return "<OptimizeOptions><PixelSize>" + pixelSize + "</PixelSize><OptimumNCols>" + cols +
         "</OptimumNCols><OptimumNRows>" + rows + "</OptimumNRows><DerivedImagesOutputFolder>" +
         folder +
         "</DerivedImagesOutputFolder><FormatName>TIFF</FormatName><SamplingMethod>Bilinear"
         "</SamplingMethod><CompressionMethod>None</CompressionMethod><CompressionQuality>75"
         "</CompressionQuality><InternalTileSize>256</InternalTileSize></OptimizeOptions>";
}

// The corners run lower left, upper left, upper right, lower right without repeating the first
// point. Callers pass the smaller y first, for example kY0 - 800 and then kY0, and the spatial
// reference matches the one MakeRaster writes.
std::shared_ptr<const Selv::IGeometry> Area(double x0, double y0, double x1, double y1) {
  return Selv::CreatePolygon({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}},
                             Selv::CreateSpatialReference("EPSG:32633"));
}

// Ties an Optimizer to the service of the base fixture and offers readers that look at the files
// on disk rather than at the optimizer's memory, so a change that was never saved shows up as a
// failure.
class OptimizerTest : public ServiceWithRasters {
 protected:
  void SetUp() override {
    ServiceWithRasters::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // here before the service is used.
    if (HasFatalFailure()) return;
    optimizer_.Init(service_);
    // Subscribing happens before any operation runs, so the final text of each run ends up last in
    // texts_.
    optimizer_.OptimizeProgressing().Add(
        [this](void*, ProcessProgressEventArgs& args) { texts_.push_back(args.ProgressText); });
  }

  // A 2 x 2 block of rasters of `cols` pixels of `pixel` m from the corner (kX0, kY0) down.
  void AddPrimaryRasters(int cols = 40, double pixel = 10) {
    // The raster index gives column i % 2 and row i / 2 in integer division. With the defaults a
    // side is 40 * 10 = 400 m, so raster 3 starts at (kX0 + 400, kY0 - 400) and the block is 800 m
    // wide and high without overlaps.
    std::vector<RasterEntry> entries;
    const double side = cols * pixel;
    for (int i = 0; i < 4; ++i) {
      const std::string path = dir_ + "/r" + std::to_string(i) + ".tif";
      MakeRaster(path, kX0 + side * (i % 2), kY0 - side * (i / 2), cols, cols, pixel);
      entries.push_back(Generated(path));
    }
    // AddRaster takes all four entries in one call and reports success as 1. A failure here ends
    // only the helper, which is why some tests check HasFatalFailure after calling it.
    ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  }

  // The tiles of a type: raster id -> footprint row.
  std::map<std::string, Row> Tiles(const std::string& type) {
    // Keys are the IDs as text, so the map is in text order ("10" before "9") and begin() is not
    // necessarily the lowest number. Comparing the keys of two calls shows which tiles were added
    // between them.
    std::map<std::string, Row> tiles;
    for (const Row& row : FootprintsOf(type)) tiles[row.values.at("RasterID")] = row;
    return tiles;
  }

  // The first raster of a tile's definition: element name -> text.
  std::map<std::string, std::string> TileDefinition(const Row& row) {
    // RasterSrc is relative to the service's home folder. Only direct child elements are collected
    // by name; a child that holds nested elements instead of text yields an empty string.
    pugi::xml_document doc;
    const std::string path = Posix(home_ + "/" + row.values.at("RasterSrc"));
    // A function that returns a value cannot use ASSERT, so a file that does not load is reported
    // here and the map then comes back with empty values.
    EXPECT_TRUE(doc.load_file(path.c_str())) << path;
    std::map<std::string, std::string> values;
    for (pugi::xml_node child : doc.select_node("//Rasters/Raster").node().children()) {
      values[child.name()] = child.child_value();
    }
    // The corner lies deeper than the direct children and gets a prefixed key. In tile definitions
    // it sits directly under Veldra, whereas derived raster entries keep it under
    // RasterProperties, which Entries reads.
    values["Veldra.XMin"] =
        doc.select_node("//Raster/DerivationProcess/Veldra/XMin").node().child_value();
    values["Veldra.YMax"] =
        doc.select_node("//Raster/DerivationProcess/Veldra/YMax").node().child_value();
    return values;
  }

  // The shapefile is read again on each call, so a result held in a variable is a snapshot from
  // before later operations.
  std::vector<Row> Footprints() { return ReadShapefile(home_ + "/Footprint.shp"); }
  std::vector<Row> FootprintsOf(const std::string& type) {
    std::vector<Row> rows;
    // Compares the exact RasterType text; the tests use "Raster" for primaries and "DerivedTile"
    // or "ServiceOverview" for what the optimizer makes.
    for (const Row& row : Footprints()) {
      if (row.values.at("RasterType") == type) rows.push_back(row);
    }
    return rows;
  }
  // The definition is saved only if the property was accepted. Values stay in the service until
  // set again, so a loop over cases must set each property it depends on in every turn.
  bool Set(const std::string& path, const std::string& value) {
    return service_->SetServiceProperty(path, value) && service_->SaveServiceDefinition();
  }

  Optimizer optimizer_;
  // Progress texts in order of arrival, never cleared between runs; the tests look only at the
  // last one.
  std::vector<std::string> texts_;
};

// Uses no fixture because the point is an optimizer on which Init was never called. Methods
// returning a number answer -1, yes/no methods false, and size queries an empty optional.
TEST(OptimizerWithoutServiceTest, EveryMemberFailsUntilInitialised) {
  Optimizer optimizer;
  // Exactly one status item is expected although many calls share one optimizer, so each call must
  // start its status afresh. The Source has to name the very method that was called.
  const auto notInitialised = [&](const char* member) {
    ASSERT_EQ(optimizer.GetStatus().Items().size(), 1u) << member;
    EXPECT_EQ(optimizer.GetStatus().Items()[0].ID, 0x1F02) << member;
    EXPECT_EQ(optimizer.GetStatus().Items()[0].Source, std::string("Editora.Optimizer.") + member);
  };
  EXPECT_EQ(optimizer.GenerateDerivedTiles({Area(0, 0, 1, 1)}), -1);
  notInitialised("GenerateDerivedTiles");
  // The raw pointer comes from a temporary shared pointer that lives until the end of the full
  // expression, so the polygon outlasts the call.
  EXPECT_EQ(optimizer.AddDerivedTiles(Area(0, 0, 1, 1).get(), 1), -1);
  notInitialised("AddDerivedTiles");
  EXPECT_FALSE(optimizer.FilterForDerivedTiles());
  notInitialised("FilterForDerivedTiles");
  EXPECT_FALSE(optimizer.GetUniquePixelSizeForDerivedTiles().has_value());
  EXPECT_FALSE(optimizer.GetPixelSizePyramidForServiceOverviews().has_value());
  EXPECT_EQ(optimizer.RemoveDerivedTiles({1}), -1);
  EXPECT_EQ(optimizer.GenerateServiceOverview(), -1);
  notInitialised("GenerateServiceOverview");
  EXPECT_EQ(optimizer.GenerateDerivedRasters(), -1);
  EXPECT_EQ(optimizer.GenerateRasterOverviews(), -1);
  EXPECT_EQ(optimizer.RemoveDerivedRasters(false), -1);
  EXPECT_EQ(optimizer.UpdateDerivedRasterDefFile("a.RPDef", {}, "RasterOverview"), -1);
  EXPECT_EQ(optimizer.GetExistingDerivedRasterId("a.RPDef", "1"), -1);
  notInitialised("GetExistingDerivedRasterId");
  EXPECT_EQ(optimizer.ShowDerivedTilesDialog(), -1);
  notInitialised("ShowDerivedTilesDialog");
  EXPECT_EQ(optimizer.ShowAddServiceOverviewDialog(), -1);
  notInitialised("ShowAddServiceOverviewDialog");
  // Well-formed XML is passed so that a parse error cannot be the cause of the refusal.
  std::string document = "<Veldra/>";
  EXPECT_FALSE(optimizer.UpdateOptimizeParsWithServiceDefaults(&document, "DerivedTile"));
  notInitialised("UpdateOptimizeParsWithServiceDefaults");
}

// Each case breaks one precondition of tile generation and must fail with its own status ID,
// leaving the footprints as they were and creating no folder.
TEST_F(OptimizerTest, DerivedTileOptionsThatCannotMakeTilesWriteNothing) {
  AddPrimaryRasters();
  const size_t before = Footprints().size();
  ASSERT_EQ(before, 4u);
  // An empty textEnd means the message text is not checked. Sizes appear in messages with twelve
  // decimals. The overlap case pairs 8 pixels with 16 columns, where twice the overlap already
  // equals the tile width; its 64 rows would have been large enough.
  const struct {
    const char* name;
    AreaList areas;
    std::string options;
    std::string overlap;
    int64_t id;
    std::string textEnd;
  } cases[] = {
      {"no area", {}, TileOptions("10", "64", "64"), "0", 0x1F03, ""},
      {"no options", {Area(kX0, kY0 - 800, kX0 + 800, kY0)}, "", "0", 0x1F04, ""},
      {"pixel size 0",
       {Area(kX0, kY0 - 800, kX0 + 800, kY0)},
       TileOptions("0", "256", "256"),
       "0",
       0x1F05,
       "Pixel Size = 0.000000000000; Cols = 256; Rows = 256"},
      {"negative pixel size",
       {Area(kX0, kY0 - 800, kX0 + 800, kY0)},
       TileOptions("-10", "64", "64"),
       "0",
       0x1F05,
       "; Rows = 64"},
      {"no rows",
       {Area(kX0, kY0 - 800, kX0 + 800, kY0)},
       TileOptions("10", "64", "0"),
       "0",
       0x1F05,
       "; Rows = 0"},
      {"overlap not smaller than the tile",
       {Area(kX0, kY0 - 800, kX0 + 800, kY0)},
       TileOptions("10", "16", "64"),
       "8",
       0x1F05,
       "Pixel Size = 10.000000000000; Cols = 16; Rows = 64"},
      {"negative overlap",
       {Area(kX0, kY0 - 800, kX0 + 800, kY0)},
       TileOptions("10", "64", "64"),
       "-1",
       0x1F05,
       "ServiceEditorDefaults/OverlapPixels = -1.00000"},
      {"area outside the service",
       {Area(kX0 + 5000, kY0 + 5000, kX0 + 6000, kY0 + 6000)},
       TileOptions("10", "64", "64"),
       "0",
       0x1F0C,
       ""},
      {"output folder outside the service folder",
       {Area(kX0, kY0 - 800, kX0 + 800, kY0)},
       TileOptions("10", "64", "64", "../../elsewhere"),
       "0",
       0x1F13,
       "../../elsewhere"},
      {"only an element that is not a geometry",
       {nullptr},
       TileOptions("10", "64", "64"),
       "0",
       0x1F0B,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The overlap is written for every case, otherwise the 8 or -1 of one case would still be
    // stored in the service when the next one runs.
    ASSERT_TRUE(Set("ServiceEditorDefaults/OverlapPixels", c.overlap));
    optimizer_.SetDerivedTileOptions(c.options);
    EXPECT_EQ(optimizer_.GenerateDerivedTiles(c.areas), -1);
    EXPECT_TRUE(HasId(optimizer_.GetStatus(), c.id)) << optimizer_.GetStatus().ToTextString();
    if (!c.textEnd.empty()) {
      bool found = false;
      // Several items may carry the same ID, so one with the right ending is enough. The length is
      // compared first because the unsigned subtraction would wrap for a message shorter than the
      // expected ending, and compare would then throw.
      for (const auto& item : optimizer_.GetStatus().Items()) {
        if (item.ID == c.id && item.Message.size() >= c.textEnd.size() &&
            item.Message.compare(item.Message.size() - c.textEnd.size(), c.textEnd.size(),
                                 c.textEnd) == 0) {
          found = true;
        }
      }
      EXPECT_TRUE(found) << optimizer_.GetStatus().ToTextString();
    }
    // Refused runs report progress too, and their last text is the failure text.
    EXPECT_EQ(texts_.back(), "Process failed.");
    EXPECT_EQ(Footprints().size(), before);
  }
  // The first path is where tiles go by default, the second where the relative folder of the
  // outside case could lead. Neither may appear, so validation has to come before any folder is
  // made.
  EXPECT_FALSE(fs::exists(dir_ + "/Survey.DerivedImages"));
  EXPECT_FALSE(fs::exists(dir_ + "/../elsewhere"));
}

// Follows one set of tiles through generation, repeated generation and removal. The order matters:
// the later steps rely on the tiles made first.
TEST_F(OptimizerTest, DerivedTilesCoverTheAreasWithLeftoversMerged) {
  AddPrimaryRasters();
  // With no overlap the footprints should meet exactly at their edges, which the area sum further
  // down depends on.
  ASSERT_TRUE(Set("ServiceEditorDefaults/OverlapPixels", "0"));
  // Tiles of 16 x 16 pixels of 20 m over the 800 m block: a grid of 3 x 3 cells whose last row and
  // column are half cells. (The rasters themselves have 10 m pixels: tiles of their size would
  // count them in the overlap test of merges.)
  optimizer_.SetDerivedTileOptions(TileOptions("20", "16", "16"));
  ASSERT_EQ(optimizer_.GenerateDerivedTiles({Area(kX0, kY0 - 800, kX0 + 800, kY0)}), 1)
      << optimizer_.GetStatus().ToTextString();
  EXPECT_EQ(texts_.back(), "Process done successfully.");
  // The tile width is in map units: 16 pixels of 20 m are 320 m. As 800 / 320 is 2.5, the third
  // column and row are only 160 m wide or high.
  EXPECT_EQ(optimizer_.LastTiles().width, 320);
  const std::map<std::string, Row> tiles = Tiles("DerivedTile");
  // An unmerged grid would have 3 * 3 = 9 tiles. Fewer than nine proves that some half cells were
  // merged, without fixing which neighbours they joined.
  ASSERT_GE(tiles.size(), 4u);
  EXPECT_LT(tiles.size(), 9u);
  double area = 0;
  for (const auto& [id, row] : tiles) {
    SCOPED_TRACE(id);
    area += (row.xMax - row.xMin) * (row.yMax - row.yMin);
    EXPECT_GE(row.xMin, kX0);
    EXPECT_LE(row.xMax, kX0 + 800);
    EXPECT_DOUBLE_EQ(std::stod(row.values.at("LoPS")), 20);
    EXPECT_DOUBLE_EQ(std::stod(row.values.at("HiPS")), 20);
    // Generation leaves the visible pixel size range of a derived tile at 0 to 0, while LoPS and
    // HiPS both carry the tile's own pixel size.
    EXPECT_DOUBLE_EQ(std::stod(row.values.at("MinPS")), 0);
    EXPECT_DOUBLE_EQ(std::stod(row.values.at("MaxPS")), 0);
    // The definition follows the footprint, also after a merge, and names an image still to make.
    auto definition = TileDefinition(row);
    EXPECT_EQ(definition["DerivationMethod"], "T");
    EXPECT_DOUBLE_EQ(std::stod(definition["Veldra.XMin"]), row.xMin);
    EXPECT_DOUBLE_EQ(std::stod(definition["Veldra.YMax"]), row.yMax);
    // The quotient is a double and is rounded before it is compared as text. A full tile gives 320
    // / 20 = 16 columns, a half cell 160 / 20 = 8.
    EXPECT_EQ(definition["Cols"], std::to_string(std::lround((row.xMax - row.xMin) / 20)));
    const std::string image = Posix(definition["Source"]);
    EXPECT_NE(image.find("/Survey.DerivedImages/DT/"), std::string::npos) << image;
    EXPECT_EQ(image.substr(image.size() - 4), ".tif");
    EXPECT_FALSE(fs::exists(image));
  }
  // The tiles neither overlap nor leave gaps.
  EXPECT_NEAR(area, 800.0 * 800.0, 1e-6);
  // All tiles share one pixel size, so the list holds 20 once rather than once per tile.
  const auto sizes = optimizer_.GetPixelSizePyramidForDerivedTiles();
  ASSERT_TRUE(sizes.has_value());
  ASSERT_EQ(sizes->size(), 1u);
  EXPECT_DOUBLE_EQ(sizes->front(), 20);

  // An area inside an existing tile of the size adds none.
  const Row& any = tiles.begin()->second;
  // The area is 10 m square, half a tile pixel, and lies within an existing tile. The return value
  // may be 0 or more; what counts is that no new ID turns up afterwards.
  ASSERT_GE(optimizer_.GenerateDerivedTiles(
                {Area(any.xMin + 10, any.yMin + 10, any.xMin + 20, any.yMin + 20)}),
            0)
      << optimizer_.GetStatus().ToTextString();
  for (const auto& [id, row] : Tiles("DerivedTile")) EXPECT_EQ(tiles.count(id), 1u) << id;

  // Removing the selected tiles of 20 m leaves the primary rasters.
  const Selv::FeatureLayerPtr layer = service_->ServiceLayer()->FootprintLayer();
  // A null filter selects all footprints, primaries included. Removal then works on the selection
  // and the listed pixel sizes together.
  ASSERT_TRUE(layer->SelectFeatures(nullptr));
  // Size 10 matches the selected primary rasters but no tile. The call still succeeds, removes no
  // primary raster and does not touch the 20 m tiles.
  EXPECT_EQ(optimizer_.RemoveDerivedTiles({10}), 1);
  EXPECT_FALSE(Tiles("DerivedTile").empty());
  // The selection is made again so that the second removal does not depend on what the first one
  // left selected.
  ASSERT_TRUE(layer->SelectFeatures(nullptr));
  EXPECT_EQ(optimizer_.RemoveDerivedTiles({20}), 1) << optimizer_.GetStatus().ToTextString();
  EXPECT_TRUE(Tiles("DerivedTile").empty());
  EXPECT_EQ(Footprints().size(), 4u);
}

// Adds a tile explicitly instead of by grid. The second argument of 0 means no pixel size is
// given, so the 20 m of the options applies, as the LoPS check confirms.
TEST_F(OptimizerTest, ASingleTileTakesItsOptionsFolderOrTheServiceDefault) {
  AddPrimaryRasters();
  const std::string folder = Posix(service_->HomeFolder()) + "/Tiles";
  const struct {
    const char* name;
    std::string options;
    std::string expected;
  } cases[] = {{"folder of the options", TileOptions("20", "32", "32", folder), folder + "/"},
               {"blank folder", TileOptions("20", "32", "32"), "/Survey.DerivedImages/DT/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    optimizer_.SetDerivedTileOptions(c.options);
    // The second case adds a tile over the same area as the first and still expects one more.
    // AddDerivedTiles therefore does not skip an area that already has a tile, unlike
    // GenerateDerivedTiles.
    const auto before = Tiles("DerivedTile");
    ASSERT_EQ(optimizer_.AddDerivedTiles(Area(kX0 + 100, kY0 - 300, kX0 + 300, kY0 - 100).get(), 0),
              1)
        << optimizer_.GetStatus().ToTextString();
    const auto after = Tiles("DerivedTile");
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const auto& [id, row] : after) {
      // Tiles from before the call are skipped, so only the newly added one is held against the
      // expected folder.
      if (before.count(id) != 0) continue;
      EXPECT_DOUBLE_EQ(std::stod(row.values.at("LoPS")), 20);
      const std::string image = Posix(TileDefinition(row)["Source"]);
      EXPECT_NE(image.find(c.expected), std::string::npos) << image;
    }
  }
  // Without options and without a pixel size there is no tile.
  optimizer_.SetDerivedTileOptions("");
  EXPECT_EQ(optimizer_.AddDerivedTiles(Area(kX0, kY0 - 100, kX0 + 100, kY0).get(), 0), -1);
  EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x1F17));
}

// Walks service overviews through a normal run, a repeated run, refused options and finally
// overlapping seamlines. The last step changes the service's mosaic method and so has to stay at
// the end.
TEST_F(OptimizerTest, ServiceOverviewLevelsCoverTheBoundaryOnce) {
  // 2 x 2 rasters of 250 pixels of 1 m: a boundary 500 m wide.
  AddPrimaryRasters(250, 1);
  // The overviews are laid out over the service boundary, so it is generated after the rasters are
  // in and before the first overview run.
  QUARLO::Veldra::GeneralUtility::Status status;
  ASSERT_TRUE(ServiceBoundary::Generate(*std::dynamic_pointer_cast<ImageService>(service_),
                                        {{"WeedBoundary", "False"}}, &status))
      << status.ToTextString();
  ASSERT_TRUE(Set("ServiceEditorDefaults/OverlapPixels", "0"));
  ASSERT_TRUE(Set("ServiceEditorDefaults/MinPixelSizeRangeFactor", "1.5"));
  ASSERT_TRUE(Set("ServiceEditorDefaults/MaxPixelSizeRangeFactor", "10"));
  // Seamlines that divide the overlaps (these rasters do not overlap): the overviews are made by
  // the Seamline method.
  ASSERT_TRUE(Set("DefaultClientProperties/MosaicMethod", "Seamline"));
  const std::string options =
      "<ServiceOverviewsParameters><PixelSize>1</PixelSize><OptimumNCols>100</OptimumNCols>"
      "<OptimumNRows>100</OptimumNRows><SamplingFactor>2</SamplingFactor><FormatName>TIFF"
      "</FormatName><SamplingMethod>Bilinear</SamplingMethod><CompressionMethod>None"
      "</CompressionMethod><CompressionQuality>0</CompressionQuality><InternalTileSize>128"
      "</InternalTileSize></ServiceOverviewsParameters>";
  // With factor 2 from 1 m the candidates are 2, 4 and 8 m. The 500 m boundary measures 250, 125
  // and 62.5 pixels at those sizes, and only the first two exceed the 100 pixel tile, so two
  // levels are made.
  optimizer_.SetServiceOverviewOptions(options);
  ASSERT_EQ(optimizer_.GenerateServiceOverview(), 1) << optimizer_.GetStatus().ToTextString();
  EXPECT_EQ(texts_.back(), "Process done successfully.");
  EXPECT_EQ(service_->GetServiceProperty("DefaultClientProperties/MosaicMethod"), "Seamline");

  // Levels of 2 m and 4 m (500 / 8 is not above 100), each covering the boundary.
  std::map<double, double> areaOfLevel;
  // Looking up a new level creates it with 0, so areas add up from zero. The double keys are
  // reliable because 2 and 4 are exact.
  std::map<double, double> maxPSOfLevel;
  const auto overviews = Tiles("ServiceOverview");
  for (const auto& [id, row] : overviews) {
    const double level = std::stod(row.values.at("LoPS"));
    areaOfLevel[level] += (row.xMax - row.xMin) * (row.yMax - row.yMin);
    maxPSOfLevel[level] = std::max(maxPSOfLevel[level], std::stod(row.values.at("MaxPS")));
    // Service overview tiles are marked "S" in their definitions, derived tiles "T".
    EXPECT_EQ(TileDefinition(row)["DerivationMethod"], "S");
  }
  // The count is asserted before the lookups because operator[] would insert a missing level
  // itself. An area of exactly 250000 square metres per level shows that its tiles neither overlap
  // nor leave gaps.
  ASSERT_EQ(areaOfLevel.size(), 2u);
  EXPECT_NEAR(areaOfLevel[2], 500.0 * 500.0, 1e-6);
  EXPECT_NEAR(areaOfLevel[4], 500.0 * 500.0, 1e-6);
  // A request at 64 m is served by the coarsest level alone.
  EXPECT_GE(maxPSOfLevel[4], 64);
  EXPECT_LT(maxPSOfLevel[2], 64);
  // Primary rasters must also stop short of 64 m, otherwise they would compete with the 4 m level
  // at that request.
  for (const Row& row : FootprintsOf("Raster")) EXPECT_LT(std::stod(row.values.at("MaxPS")), 64);

  // A second run finds every level covered by coarser rasters and adds nothing.
  ASSERT_EQ(optimizer_.GenerateServiceOverview(), 1) << optimizer_.GetStatus().ToTextString();
  EXPECT_EQ(Tiles("ServiceOverview").size(), overviews.size());

  // Sampling factors that never grow and options without a size are refused before any tile.
  for (const char* bad :
       {"<SamplingFactor>1</SamplingFactor>", "<SamplingFactor>0.5</SamplingFactor>",
        "<SamplingFactor>-2</SamplingFactor>"}) {
    // Each bad factor is put into a fresh copy of the good options, so nothing else can cause the
    // refusal. The search text must match the options string exactly, or replace would throw.
    std::string refused = options;
    refused.replace(refused.find("<SamplingFactor>2</SamplingFactor>"),
                    std::string("<SamplingFactor>2</SamplingFactor>").size(), bad);
    optimizer_.SetServiceOverviewOptions(refused);
    EXPECT_EQ(optimizer_.GenerateServiceOverview(), -1) << bad;
    EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x1F13)) << bad;
  }
  optimizer_.SetServiceOverviewOptions("");
  EXPECT_EQ(optimizer_.GenerateServiceOverview(), -1);
  EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x1F13));
  // Compares with the count from the first run, so neither the repeated run nor any refused one
  // left a tile behind.
  EXPECT_EQ(Tiles("ServiceOverview").size(), overviews.size());

  // A raster over another one, its footprint its seamline: the seamlines overlap, so the
  // service and its overviews show Northwest order, with a warning.
  std::vector<RasterEntry> entries;
  // The new raster is 100 m square from 100 m inside the upper left corner, so it lies wholly
  // within the first 250 m raster and their seamlines are certain to overlap.
  MakeRaster(dir_ + "/over.tif", kX0 + 100, kY0 - 100, 100, 100, 1);
  entries.push_back(Generated(dir_ + "/over.tif"));
  ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  optimizer_.SetServiceOverviewOptions(options);
  ASSERT_EQ(optimizer_.GenerateServiceOverview(), 1) << optimizer_.GetStatus().ToTextString();
  // The fallback is stored in the service property and does not just apply to the run: before this
  // step the same property still read Seamline.
  EXPECT_EQ(service_->GetServiceProperty("DefaultClientProperties/MosaicMethod"), "Northwest");
}

// Guards against slivers of zero width or height when existing rasters already cover part of what
// a level needs.
TEST_F(OptimizerTest, OverviewLevelsOverCoarseRastersMakeNoTileWithoutArea) {
  // 2 x 2 rasters of 250 pixels of 200 m: a boundary 100 km wide, overviews from 10 m by 3. The
  // rasters serve the 30 and 90 m levels; what is left of the boundary for the coarser levels has
  // no tile without area.
  AddPrimaryRasters(250, 200);
  QUARLO::Veldra::GeneralUtility::Status status;
  ASSERT_TRUE(ServiceBoundary::Generate(*std::dynamic_pointer_cast<ImageService>(service_),
                                        {{"WeedBoundary", "False"}}, &status))
      << status.ToTextString();
  ASSERT_TRUE(Set("ServiceEditorDefaults/OverlapPixels", "0"));
  optimizer_.SetServiceOverviewOptions(
      "<ServiceOverviewsParameters><PixelSize>10</PixelSize><OptimumNCols>512</OptimumNCols>"
      "<OptimumNRows>512</OptimumNRows><SamplingFactor>3</SamplingFactor><FormatName>TIFF"
      "</FormatName></ServiceOverviewsParameters>");
  ASSERT_EQ(optimizer_.GenerateServiceOverview(), 1) << optimizer_.GetStatus().ToTextString();
  // Without this check the loop below would pass with no overviews at all.
  EXPECT_FALSE(Tiles("ServiceOverview").empty());
  for (const auto& [id, row] : Tiles("ServiceOverview")) {
    // The message adds LoPS so that a failure tells at which level the empty tile arose.
    EXPECT_GT(row.xMax - row.xMin, 0) << id << " at " << row.values.at("LoPS");
    EXPECT_GT(row.yMax - row.yMin, 0) << id << " at " << row.values.at("LoPS");
  }
}

// The list starts at the base size and multiplies by the factor each time: 2, 6, 18, 54, 162. A
// factor of -3 counts by its magnitude here, whereas GenerateServiceOverview refuses a negative
// factor. Factor 0 yields no list, which the case marks with an empty vector.
TEST_F(OptimizerTest, ThePixelSizePyramidGrowsByTheSamplingFactor) {
  const struct {
    const char* base;
    const char* factor;
    std::vector<double> sizes;
  } cases[] = {{"2", "3", {2, 6, 18, 54, 162}}, {"2", "-3", {2, 6, 18, 54, 162}}, {"2", "0", {}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Set("ServiceProperties/BasePixelSize", c.base));
    ASSERT_TRUE(Set("ServiceEditorDefaults/SamplingFactor", c.factor));
    const auto sizes = optimizer_.GetPixelSizePyramidForServiceOverviews();
    // Comparing against the emptiness of the expected list covers both outcomes, so a missing
    // value is accepted only for the case that expects none.
    ASSERT_EQ(sizes.has_value(), !c.sizes.empty()) << c.factor;
    if (!sizes) continue;
    ASSERT_EQ(sizes->size(), c.sizes.size());
    for (size_t i = 0; i < sizes->size(); ++i) EXPECT_DOUBLE_EQ((*sizes)[i], c.sizes[i]);
  }
}

// A group definition in the service folder with two primary entries (3000 x 2000 pixels of 1 m
// from (kX0, kY0 - 2000)) and one derived entry made from neither.
std::string GroupDefinition(const std::string& home) {
  // The file lies in the service folder because UpdateDerivedRasterDefFile refuses definitions
  // outside it. Nothing is added to the service itself, and the source paths under /data are only
  // names.
  const std::string path = home + "/group.RPDef";
  RPDef::RPDefDocument document;
  const std::string raster =
      "<Raster><Id>{ID}</Id><Source>/data/{ID}.tif</Source><DerivationMethod>{M}"
      "</DerivationMethod><PixelSize>1</PixelSize><MinPixelSize>0</MinPixelSize><MaxPixelSize>4"
      "</MaxPixelSize><NoData>0</NoData><Cols>3000</Cols><Rows>2000</Rows>{D}<Processes>"
      "<Process><Name>Ortho</Name></Process></Processes></Raster>";
  // Each replace changes one occurrence, and {ID} stands in both Id and Source, so it is listed
  // twice. The derivation block goes in last and is an empty string for primary entries.
  auto entry = [&](const std::string& id, const std::string& method, const std::string& block) {
    std::string r = raster;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"{ID}", id}, {"{ID}", id}, {"{M}", method}, {"{D}", block}}) {
      r.replace(r.find(key), key.size(), value);
    }
    return r;
  };
  // The derived entry points at raster ID 9, which matches neither primary. A search for an
  // existing derivative of 0 or 1 must therefore not find it.
  const std::string xml =
      "<RPDef><GroupProperties><Name>group</Name><HiPixelSize>1</HiPixelSize><NBands>1</NBands>"
      "<PixelType>U8</PixelType><BitDepth>8</BitDepth><ColorSpace>Gray</ColorSpace><Srs><Prj>" +
      Prj(32633) + "</Prj></Srs></GroupProperties><Footprint>" +
      RPDef::RingsToGml({{{kX0, kY0 - 2000},
                          {kX0, kY0},
                          {kX0 + 3000, kY0},
                          {kX0 + 3000, kY0 - 2000},
                          {kX0, kY0 - 2000}}}) +
      "</Footprint><Rasters>" + entry("0", "P", "") + entry("1", "P", "") +
      entry("2", "D",
            "<DerivationProcess><Veldra><RasterProperties><RasterId>9</RasterId>"
            "</RasterProperties></Veldra></DerivationProcess>") +
      "</Rasters></RPDef>";
  EXPECT_TRUE(document.LoadXml(xml)) << document.Error();
  EXPECT_TRUE(document.Save(path));
  return path;
}

// The settings for UpdateDerivedRasterDefFile, with the keys in mixed case as the tests hand them
// over. RasterId 7 is the ID of the raster in the service and comes back as LockImageID in the new
// entries; it is not an entry ID within the definition.
Hashtable DerivedTable(const std::string& folder, const std::string& factor,
                       const std::string& format = "TIFF") {
  return {{"derivedImagesoutputFolder", folder},
          {"SamplingFactor", factor},
          {"samplingMethod", "Bilinear"},
          {"compressionMethod", "LZW"},
          {"compressionQuality", "75"},
          {"format", format},
          {"tileSize", "256"},
          {"RasterId", "7"},
          {"RasterShapeGml", ""}};
}

// Gives one map per raster entry, and the tests index the result by position. Nested values get
// prefixed keys such as "Affine.A1" or "Block.RasterId"; an absent element reads as an empty
// string, so absent and empty look the same.
std::vector<std::map<std::string, std::string>> Entries(const std::string& path) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(Posix(path).c_str()));
  std::vector<std::map<std::string, std::string>> entries;
  for (const pugi::xpath_node& raster : doc.select_nodes("//Rasters/Raster")) {
    std::map<std::string, std::string> values;
    for (pugi::xml_node child : raster.node().children())
      values[child.name()] = child.child_value();
    // The path is relative to the raster node, so each entry reads its own transform and not the
    // first one in the document.
    values["Affine.A1"] = raster.node()
                              .select_node("Processes/Process/GeoTransforms/GeoTransDef/A1")
                              .node()
                              .child_value();
    values["Affine.B0"] = raster.node()
                              .select_node("Processes/Process/GeoTransforms/GeoTransDef/B0")
                              .node()
                              .child_value();
    values["Process"] = raster.node().select_node("Processes/Process/Name").node().child_value();
    values["Block.RasterId"] =
        raster.node()
            .select_node("DerivationProcess/Veldra/RasterProperties/RasterId")
            .node()
            .child_value();
    values["Block.Lock"] =
        raster.node()
            .select_node("DerivationProcess/Veldra/ImageServiceProperties/LockImageID")
            .node()
            .child_value();
    values["Block.XMin"] = raster.node()
                               .select_node("DerivationProcess/Veldra/RasterProperties/XMin")
                               .node()
                               .child_value();
    values["FormatInfo.TileWidth"] =
        raster.node().select_node("FormatInfo/TileWidth").node().child_value();
    entries.push_back(values);
  }
  return entries;
}

// Starts from three entries and runs derived, derived again, then overviews on the same file, so
// each expected count includes what the previous run wrote.
TEST_F(OptimizerTest, DerivedRasterEntriesAreAddedOnceAndRasterOverviewsScaleThem) {
  const std::string home = Posix(service_->HomeFolder());
  const std::string group = GroupDefinition(home);
  const std::string out = home + "/DR";
  // Both primaries, entries 0 and 1, gain a derived entry, giving 3 + 2 = 5. Entry 2 is itself
  // derived and is not used as a source by this run.
  ASSERT_EQ(optimizer_.UpdateDerivedRasterDefFile(group, DerivedTable(out, "0"), "D"), 1)
      << optimizer_.GetStatus().ToTextString();
  auto entries = Entries(group);
  ASSERT_EQ(entries.size(), 5u);
  for (int i : {3, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i]["Id"], std::to_string(i));
    EXPECT_EQ(entries[i]["DerivationMethod"], "D");
    EXPECT_EQ(entries[i]["SkipGroupProcess"], "True");
    EXPECT_EQ(entries[i]["Cols"], "3000");
    EXPECT_EQ(entries[i]["Rows"], "2000");
    EXPECT_EQ(entries[i]["PixelSize"], "1.000000000000");
    EXPECT_EQ(entries[i]["FormatName"], "TIFF");
    EXPECT_EQ(entries[i]["FormatInfo.TileWidth"], "256");
    EXPECT_EQ(entries[i]["Process"], "Warp-Affine");
    EXPECT_EQ(entries[i]["Affine.A1"], "1.000000000000");
    // The transform refers to pixel centres: the upper edge 4000000 minus half a pixel of 1 m is
    // 3999999.5. XMin below remains the outer edge at 500000.
    EXPECT_EQ(entries[i]["Affine.B0"], "3999999.500000000000");
    // Entry 3 comes from primary 0 and entry 4 from primary 1, hence i - 3.
    EXPECT_EQ(entries[i]["Block.RasterId"], std::to_string(i - 3));
    EXPECT_EQ(entries[i]["Block.Lock"], "7");
    EXPECT_EQ(entries[i]["Block.XMin"], "500000.000000000000");
    // Finding the folder at position 0 makes this a prefix test, not just a search anywhere in the
    // path.
    EXPECT_EQ(Posix(entries[i]["Source"]).rfind(out + "/", 0), 0u) << entries[i]["Source"];
    EXPECT_EQ(entries[i]["Source"].substr(entries[i]["Source"].size() - 4), ".tif");
  }
  // The two outputs share a folder, so equal names would let one image overwrite the other.
  EXPECT_NE(entries[3]["Source"], entries[4]["Source"]);
  // The lookup takes the ID of the source raster and returns the Id of the entry derived from it:
  // source 1 leads to entry 4, source 9 to entry 2, and an unknown source gives -1.
  EXPECT_EQ(optimizer_.GetExistingDerivedRasterId(group, "1"), 4);
  EXPECT_EQ(optimizer_.GetExistingDerivedRasterId(group, "9"), 2);
  EXPECT_EQ(optimizer_.GetExistingDerivedRasterId(group, "5"), -1);

  // A second derived run finds its entries again.
  ASSERT_EQ(optimizer_.UpdateDerivedRasterDefFile(group, DerivedTable(out, "0"), "D"), 1);
  EXPECT_EQ(Entries(group).size(), 5u);

  // Raster overviews of factor 3 take over the derived entries of the primary rasters; the
  // derived entries (2, 3 and 4) each get an overview entry of their own.
  ASSERT_EQ(optimizer_.UpdateDerivedRasterDefFile(group, DerivedTable(out, "3"), "RasterOverview"),
            1)
      << optimizer_.GetStatus().ToTextString();
  entries = Entries(group);
  // Entries 3 and 4 are rewritten in place while entries 2, 3 and 4 gain one each, so the count
  // goes from 5 to 5 + 3 = 8.
  ASSERT_EQ(entries.size(), 8u);
  for (int i : {3, 4}) {
    EXPECT_EQ(entries[i]["DerivationMethod"], "PE");
    EXPECT_EQ(entries[i]["PixelSize"], "3.000000000000");
    EXPECT_EQ(entries[i]["Cols"], "1000");
    // Sizes are cut down, not rounded: 2000 / 3 is 666.67 and gives 666 rows, 3000 / 3 gives
    // exactly 1000 columns.
    EXPECT_EQ(entries[i]["Rows"], "666");
    EXPECT_EQ(entries[i]["SkipGroupProcess"], "False");
  }
  for (int i : {5, 6, 7}) {
    // "DE" marks an overview of a derived raster, "PE" one of a primary raster.
    EXPECT_EQ(entries[i]["DerivationMethod"], "DE");
    EXPECT_EQ(entries[i]["Id"], std::to_string(i));
  }
  RPDef::RPDefDocument document;
  ASSERT_TRUE(document.Open(group));
  // The group's HiPixelSize was 1 when written and has moved to the 3 m of the overviews, so this
  // run updates group properties as well as entries.
  EXPECT_EQ(document.GetGroupProperty("HiPixelSize"), "3.000000000000");
}

TEST_F(OptimizerTest, RastersAddedByAddRasterGetTheirOverviewsAndDerivedRasters) {
  // The definitions AddRaster writes hold one primary entry: an overview run and a derived raster
  // run each add an entry to every one of them.
  AddPrimaryRasters();
  if (HasFatalFailure()) return;
  // The string stops in the middle of the closing tag; each use adds its own element name and ">"
  // after the "</", so both option sets share the same body.
  const std::string options =
      "<SamplingFactor>3</SamplingFactor><FormatName>TIFF</FormatName><SamplingMethod>Nearest"
      "</SamplingMethod></";
  optimizer_.SetRasterOverviewOptions("<RasterOverviewsParameters>" + options +
                                      "RasterOverviewsParameters>");
  // Overviews come first here. The derived run afterwards adds its own entry beside the "PE" one,
  // which makes three. In the opposite order, as the test above shows, the overview run takes over
  // the derived entry.
  ASSERT_EQ(optimizer_.GenerateRasterOverviews(), 1) << optimizer_.GetStatus().ToTextString();
  optimizer_.SetDerivedRasterOptions("<DerivedRasterParameters>" + options +
                                     "DerivedRasterParameters>");
  ASSERT_EQ(optimizer_.GenerateDerivedRasters(), 1) << optimizer_.GetStatus().ToTextString();
  const std::vector<Row> primaries = FootprintsOf("Raster");
  ASSERT_EQ(primaries.size(), 4u);
  for (const Row& row : primaries) {
    const std::string path = Posix(home_ + "/" + row.values.at("RasterSrc"));
    SCOPED_TRACE(path);
    const auto entries = Entries(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].at("Id"), "0");
    EXPECT_EQ(entries[0].at("DerivationMethod"), "P");
    EXPECT_EQ(entries[1].at("DerivationMethod"), "PE");
    // Factor 3 turns 10 m into 30 m, and 40 / 3 = 13.33 is cut to 13 columns.
    EXPECT_EQ(entries[1].at("PixelSize"), "30.000000000000");
    EXPECT_EQ(entries[1].at("Cols"), "13");
    EXPECT_EQ(entries[1].at("Block.RasterId"), "0");
    // Within the definition the source is entry 0, while the lock names the raster by its ID in
    // the service's footprints.
    EXPECT_EQ(entries[1].at("Block.Lock"), row.values.at("RasterID"));
    // The image path as stored (separators of either kind) resolves to the service's derived
    // images folder.
    const fs::path image =
        fs::path(QUARLO::Veldra::Platform::ToOsPath(entries[1].at("Source"))).lexically_normal();
    EXPECT_EQ(image.parent_path().filename(), "DR") << entries[1].at("Source");
    EXPECT_EQ(image.parent_path().parent_path().extension(), ".DerivedImages")
        << entries[1].at("Source");
    EXPECT_EQ(entries[2].at("DerivationMethod"), "D");
    // The derived options also contain SamplingFactor 3, but a derived raster keeps the primary's
    // 10 m and 40 columns; only overviews are scaled.
    EXPECT_EQ(entries[2].at("PixelSize"), "10.000000000000");
    EXPECT_EQ(entries[2].at("Cols"), "40");
  }
}

TEST_F(OptimizerTest, AnEmptyDerivationMethodIsAPrimaryRasterAndNoSourceIsNoSuccess) {
  const std::string home = Posix(service_->HomeFolder());
  const std::string group = GroupDefinition(home);
  std::string xml = ReadText(group);
  // Entry 0 without a method (as definitions written before methods were), entry 1 derived.
  xml.replace(xml.find("<DerivationMethod>P</DerivationMethod>"), 38, "");
  xml.replace(xml.find("<DerivationMethod>P</DerivationMethod>"), 38,
              "<DerivationMethod>D</DerivationMethod>");
  QUARLO::Veldra::TestSupport::WriteText(group, xml);
  ASSERT_EQ(optimizer_.UpdateDerivedRasterDefFile(group, DerivedTable(home + "/DR", "0"), "D"), 1)
      << optimizer_.GetStatus().ToTextString();
  const auto entries = Entries(group);
  // Only entry 0 counts as primary now, so one entry is added: 3 + 1 = 4. Its block refers to
  // raster 0.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].at("DerivationMethod"), "D");
  EXPECT_EQ(entries[3].at("Block.RasterId"), "0");

  // Rasters whose definitions hold nothing to derive from: the run fails with its reason.
  AddPrimaryRasters();
  if (HasFatalFailure()) return;
  for (const Row& row : FootprintsOf("Raster")) {
    const std::string path = Posix(home_ + "/" + row.values.at("RasterSrc"));
    std::string text = ReadText(path);
    const size_t at = text.find("<DerivationMethod>P</DerivationMethod>");
    // Stops before replace is called with npos, which would throw instead of naming the file at
    // fault.
    ASSERT_NE(at, std::string::npos) << path;
    // Method "S" is neither primary nor empty, so none of the four definitions offers a source and
    // the run as a whole has to fail.
    text.replace(at, 38, "<DerivationMethod>S</DerivationMethod>");
    QUARLO::Veldra::TestSupport::WriteText(path, text);
  }
  optimizer_.SetDerivedRasterOptions(
      "<DerivedRasterParameters><FormatName>TIFF</FormatName></DerivedRasterParameters>");
  EXPECT_EQ(optimizer_.GenerateDerivedRasters(), -1);
  EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x1F19)) << optimizer_.GetStatus().ToTextString();
}

// Every refusal must leave the file text identical, so the input has to be checked before anything
// is saved.
TEST_F(OptimizerTest, DerivedRasterDefinitionsThatCannotBeWrittenStayAsTheyWere) {
  const std::string home = Posix(service_->HomeFolder());
  const std::string group = GroupDefinition(home);
  const std::string before = ReadText(group);
  const std::string outside = dir_ + "/outside.RPDef";
  // The copy sits beside the service folder, not in it, and has the same text as the group file,
  // so one saved string serves for both comparisons.
  fs::copy_file(group, outside);
  // An id of -1 means only the return value is checked, and an empty text skips the message
  // search. Factor 0 is an error for overviews, while the derived cases in the other tests accept
  // it.
  const struct {
    const char* name;
    std::string path;
    Hashtable table;
    const char* kind;
    int64_t id;
    std::string text;
  } cases[] = {
      {"overview factor 0", group, DerivedTable(home + "/RO", "0"), "RasterOverview", 0x1F13,
       " Sampling Factor = 0"},
      {"overview factor 1", group, DerivedTable(home + "/RO", "1"), "RasterOverview", 0x1F13,
       " Sampling Factor = 1"},
      {"no output folder", group, DerivedTable("", "0"), "D", -1, ""},
      {"definition outside the service folder", outside, DerivedTable(home + "/DR", "0"), "D",
       0x1F11, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(optimizer_.UpdateDerivedRasterDefFile(c.path, c.table, c.kind), -1);
    if (c.id >= 0) {
      EXPECT_TRUE(HasId(optimizer_.GetStatus(), c.id));
    }
    if (!c.text.empty()) {
      EXPECT_NE(optimizer_.GetStatus().ToTextString().find(c.text), std::string::npos)
          << optimizer_.GetStatus().ToTextString();
    }
    // The group file is compared even in the case aimed at the outside copy, so an update that
    // went to the wrong file would be noticed too.
    EXPECT_EQ(ReadText(group), before);
  }
  EXPECT_EQ(ReadText(outside), before);
}

TEST_F(OptimizerTest, JpegTwoThousandGivesJp2Outputs) {
  const std::string home = Posix(service_->HomeFolder());
  const std::string group = GroupDefinition(home);
  // The format is given in lower case, while the dialog tests use JPEG2000; the extension must
  // follow the format regardless of case.
  ASSERT_EQ(optimizer_.UpdateDerivedRasterDefFile(group,
                                                  DerivedTable(home + "/DR", "0", "jpeg2000"), "D"),
            1);
  auto entries = Entries(group);
  // The count is asserted first because the lines below index entries 3 and 4 directly.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[3]["Source"].substr(entries[3]["Source"].size() - 4), ".jp2");
  EXPECT_EQ(entries[4]["Source"].substr(entries[4]["Source"].size() - 4), ".jp2");
}

}  // namespace
}  // namespace Editora::testing_rasters

namespace Editora::testing_rasters {
namespace {

// Drives the command layer, which takes named text arguments, stores the options in the optimizer,
// runs it and logs one closing line on success.
TEST_F(OptimizerTest, CommandsReadTheirArgumentsAsTheHandlerGivesThem) {
  AddPrimaryRasters(250, 1);
  QUARLO::Veldra::GeneralUtility::Status boundaryStatus;
  ASSERT_TRUE(ServiceBoundary::Generate(*std::dynamic_pointer_cast<ImageService>(service_),
                                        {{"WeedBoundary", "False"}}, &boundaryStatus));
  ASSERT_TRUE(Set("ServiceEditorDefaults/MinPixelSizeRangeFactor", "1.5"));
  std::vector<std::string> log;
  const auto logLine = [&](const std::string& line) { log.push_back(line); };
  QUARLO::Veldra::GeneralUtility::Status status;

  // Service overviews without a pixel size start from the service's base pixel size (1 m).
  QUARLO::Veldra::Global::NameValueMap arguments;
  // PixelSize 0 stands for not given. The command replaces it before the options reach the
  // optimizer, which the search for 1.000000000000 in the stored options confirms.
  arguments["ServiceOverviewsParameters"] =
      "<ServiceOverviewsParameters><PixelSize>0</PixelSize><OptimumNCols>100</OptimumNCols>"
      "<OptimumNRows>100</OptimumNRows><SamplingFactor>2</SamplingFactor>"
      "</ServiceOverviewsParameters>";
  ASSERT_TRUE(
      OptimizerCommands::DefineServiceOverviews(optimizer_, *service_, arguments, status, logLine))
      << status.ToTextString();
  EXPECT_NE(optimizer_.ServiceOverviewOptions().find("<PixelSize>1.000000000000</PixelSize>"),
            std::string::npos)
      << optimizer_.ServiceOverviewOptions();
  EXPECT_EQ(log.back(), "Successfully created service overviews.");
  EXPECT_FALSE(Tiles("ServiceOverview").empty());

  // Derived tiles over the envelope given.
  arguments.Clear();
  arguments["OptimizeOptions"] = TileOptions("20", "16", "16");
  // The envelope covers the upper left 300 m of the 500 m block. std::to_string writes six
  // decimals, enough for whole metres.
  arguments["Envelope"] = "<Envelope><XMin>" + std::to_string(kX0) + "</XMin><YMin>" +
                          std::to_string(kY0 - 300) + "</YMin><XMax>" + std::to_string(kX0 + 300) +
                          "</XMax><YMax>" + std::to_string(kY0) + "</YMax></Envelope>";
  ASSERT_TRUE(
      OptimizerCommands::DefineDerivedTiles(optimizer_, *service_, arguments, status, logLine))
      << status.ToTextString();
  EXPECT_EQ(log.back(), "Successfully derived tiles.");
  EXPECT_FALSE(Tiles("DerivedTile").empty());

  // Blank options do nothing; an envelope that is not XML is a critical failure.
  arguments["OptimizeOptions"] = "";
  EXPECT_FALSE(
      OptimizerCommands::DefineDerivedTiles(optimizer_, *service_, arguments, status, logLine));
  // The options are still blank here, yet the call throws: a malformed envelope is not passed over
  // because there is nothing to do.
  arguments["Envelope"] = "<Envelope>";
  EXPECT_THROW((void)OptimizerCommands::DefineDerivedTiles(optimizer_, *service_, arguments, status,
                                                           logLine),
               std::invalid_argument);
  // An argument that is missing altogether is handled like a blank one, with false and no
  // exception.
  arguments.Clear();
  EXPECT_FALSE(
      OptimizerCommands::DefineServiceOverviews(optimizer_, *service_, arguments, status, logLine));
}

// The option dialogs' definitions installed in the private Home, the dialogs answering presets.
class OptimizerDialogsTest : public OptimizerTest {
 protected:
  void SetUp() override {
    OptimizerTest::SetUp();
    if (HasFatalFailure()) return;
    // The four definition files are copied to where the dialogs look for them. Using an error code
    // instead of an exception lets the assertion name the file that failed.
    const std::string folder = system_.Folder("home/XADefs/ServiceEditorUI");
    for (const char* name : {"OptimizerOptionsDialog", "GenericPropertiesDialog"}) {
      for (const char* extension : {".XADef", ".XFDef"}) {
        const std::string file = std::string(name) + extension;
        std::error_code error;
        fs::copy_file(QUARLO::Veldra::TestSupport::SourcePath("outside_ui/editorui/forms/" + file),
                      fs::path(folder) / file, error);
        ASSERT_FALSE(error) << file << ": " << error.message();
      }
    }
    presets_ = UseDialogPresets();
    ASSERT_TRUE(Set("ServiceProperties/BasePixelSize", "2"));
    ASSERT_TRUE(Set("ServiceEditorDefaults/SamplingFactor", "3"));
    // These defaults are chosen to show how they are converted: -300 columns should come out as
    // 300 and quality 80.0 as 80. Two different sampling methods reveal whether the general or the
    // overview default was used.
    ASSERT_TRUE(Set("ServiceEditorDefaults/OptimumNCols", "-300"));
    ASSERT_TRUE(Set("ServiceEditorDefaults/SamplingMethod", "Bilinear"));
    ASSERT_TRUE(Set("ServiceEditorDefaults/OverviewSamplingMethod", "Cubic"));
    ASSERT_TRUE(Set("ServiceEditorDefaults/CompressionQuality", "80.0"));
  }
  // Returns distinct markers for unparsable text and for a missing element, so both can be told
  // apart from an element that exists but is empty, which gives an empty string.
  std::string At(const std::string& xml, const std::string& xpath) {
    pugi::xml_document document;
    if (!document.load_string(xml.c_str())) return "<not XML>";
    const pugi::xml_node node = document.select_node(xpath.c_str()).node();
    return node ? node.text().get() : "<none>";
  }
  std::string presets_;
};

// Member pointers let one test body run the same three scenarios on each dialog together with the
// options that dialog sets.
struct DialogCase {
  const char* member;
  int (Optimizer::*show)();
  std::string (Optimizer::*options)() const;
  const char* element;
  const char* folder;     // the sub-folder of the service defaults
  const char* sampling;   // the service default's sampling method ("<none>": not set)
  const char* pixelSize;  // "<none>": not set
};

// The two service overview dialogs write the same options. Derived rasters and raster overviews
// expect no pixel size, since theirs follows from the source raster.
const DialogCase kDialogCases[] = {
    {"ShowDerivedTilesDialog", &Optimizer::ShowDerivedTilesDialog, &Optimizer::DerivedTileOptions,
     "OptimizeOptions", "DT", "Bilinear", "2.000"},
    {"ShowServiceOverviewsDialog", &Optimizer::ShowServiceOverviewsDialog,
     &Optimizer::ServiceOverviewOptions, "ServiceOverviewsParameters", "SO", "Cubic", "2.000"},
    {"ShowAddServiceOverviewDialog", &Optimizer::ShowAddServiceOverviewDialog,
     &Optimizer::ServiceOverviewOptions, "ServiceOverviewsParameters", "SO", "Cubic", "2.000"},
    {"ShowDerivedRastersDialog", &Optimizer::ShowDerivedRastersDialog,
     &Optimizer::DerivedRasterOptions, "DerivedRasterParameters", "DR", "Bilinear", "<none>"},
    {"ShowRasterOverviewsDialog", &Optimizer::ShowRasterOverviewsDialog,
     &Optimizer::RasterOverviewOptions, "RasterOverviewsParameters", "RO", "Bilinear", "<none>"},
};

// Runs cancel, unusable answer and OK for each dialog, which must return 0, -1 and 1. Cancelled
// and failed dialogs have to leave the earlier options untouched.
TEST_F(OptimizerDialogsTest, OkSetsTheOptionsOverTheServiceDefaultsAndCancelKeepsThem) {
  for (const DialogCase& c : kDialogCases) {
    SCOPED_TRACE(c.member);
    // All four option sets are reset in each turn, so a value left by the previous dialog cannot
    // pass for a kept one.
    optimizer_.SetDerivedTileOptions("<Kept/>");
    optimizer_.SetServiceOverviewOptions("<Kept/>");
    optimizer_.SetDerivedRasterOptions("<Kept/>");
    optimizer_.SetRasterOverviewOptions("<Kept/>");
    // No preset: cancelled, the options stay.
    fs::remove(presets_ + "/OptimizerOptionsDialog.xml");
    fs::remove(presets_ + "/GenericPropertiesDialog.xml");
    EXPECT_EQ((optimizer_.*c.show)(), 0);
    EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x7101)) << optimizer_.GetStatus().ToTextString();
    EXPECT_EQ((optimizer_.*c.options)(), "<Kept/>");
    // A preset without the dialog's element is a failure; the options stay.
    const std::string other = "<Answers><Other><FormatName>PNG</FormatName></Other></Answers>";
    QUARLO::Veldra::TestSupport::WriteText(presets_ + "/OptimizerOptionsDialog.xml", other);
    QUARLO::Veldra::TestSupport::WriteText(presets_ + "/GenericPropertiesDialog.xml", other);
    EXPECT_EQ((optimizer_.*c.show)(), -1);
    EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x7102)) << optimizer_.GetStatus().ToTextString();
    EXPECT_EQ((optimizer_.*c.options)(), "<Kept/>");
    // OK: the chosen values over the service's defaults.
    const std::string answer = std::string("<Answers><") + c.element +
                               "><FormatName>JPEG2000</FormatName></" + c.element + "></Answers>";
    QUARLO::Veldra::TestSupport::WriteText(presets_ + "/OptimizerOptionsDialog.xml", answer);
    QUARLO::Veldra::TestSupport::WriteText(presets_ + "/GenericPropertiesDialog.xml", answer);
    ASSERT_EQ((optimizer_.*c.show)(), 1) << optimizer_.GetStatus().ToTextString();
    const std::string options = (optimizer_.*c.options)();
    const std::string root = std::string("/") + c.element + "/";
    EXPECT_EQ(At(options, root + "FormatName"), "JPEG2000") << options;
    EXPECT_EQ(At(options, root + "SamplingMethod"), c.sampling) << options;
    EXPECT_EQ(At(options, root + "PixelSize"), c.pixelSize) << options;
    EXPECT_EQ(At(options, root + "CompressionQuality"), "80");
    const std::string folder = Posix(At(options, root + "DerivedImagesOutputFolder"));
    // The sub-folder names have two letters, so the last three characters are the slash and the
    // name, for example "/DT".
    EXPECT_EQ(folder.substr(folder.size() - 3), std::string("/") + c.folder) << folder;
  }
}

TEST_F(OptimizerDialogsTest, OptionsTheOptimiserCannotUseAreRefusedAndTheOldOnesStay) {
  // The refusal is a part of the expected message, and an empty one marks the case that must be
  // accepted. "4 m" shows that the whole text has to be a number, and the folder of one space that
  // blanks count as not given.
  const struct {
    const char* name;
    int (Optimizer::*show)();
    std::string (Optimizer::*options)() const;
    const char* answer;
    const char* refusal;  // "": accepted
  } cases[] = {
      {"tiles of pixel size 0", &Optimizer::ShowDerivedTilesDialog,
       &Optimizer::DerivedTileOptions, "<OptimizeOptions><PixelSize>0</PixelSize></OptimizeOptions>",
       "The pixel size must be a number greater than 0, not '0'."},
      {"tiles of a negative size", &Optimizer::ShowDerivedTilesDialog,
       &Optimizer::DerivedTileOptions, "<OptimizeOptions><PixelSize>-4</PixelSize></OptimizeOptions>",
       "not '-4'"},
      {"tiles of a size that is no number", &Optimizer::ShowDerivedTilesDialog,
       &Optimizer::DerivedTileOptions, "<OptimizeOptions><PixelSize>4 m</PixelSize></OptimizeOptions>",
       "not '4 m'"},
      {"tiles without a folder", &Optimizer::ShowDerivedTilesDialog,
       &Optimizer::DerivedTileOptions,
       "<OptimizeOptions><DerivedImagesOutputFolder> </DerivedImagesOutputFolder></OptimizeOptions>",
       "The output folder must be given."},
      {"overviews of pixel size 0", &Optimizer::ShowServiceOverviewsDialog,
       &Optimizer::ServiceOverviewOptions,
       "<ServiceOverviewsParameters><PixelSize>0.0</PixelSize></ServiceOverviewsParameters>",
       "not '0.0'"},
      {"tiles of a small size", &Optimizer::ShowDerivedTilesDialog,
       &Optimizer::DerivedTileOptions,
       "<OptimizeOptions><PixelSize>0.25</PixelSize></OptimizeOptions>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    optimizer_.SetDerivedTileOptions("<Kept/>");
    optimizer_.SetServiceOverviewOptions("<Kept/>");
    QUARLO::Veldra::TestSupport::WriteText(presets_ + "/OptimizerOptionsDialog.xml", c.answer);
    QUARLO::Veldra::TestSupport::WriteText(presets_ + "/GenericPropertiesDialog.xml", c.answer);
    const int result = (optimizer_.*c.show)();
    const std::string text = optimizer_.GetStatus().ToTextString();
    // The accepted case proves that small positive sizes pass and that 0.25 is kept as typed; the
    // checks for refused cases are then skipped.
    if (*c.refusal == 0) {
      EXPECT_EQ(result, 1) << text;
      EXPECT_EQ(At((optimizer_.*c.options)(), "//PixelSize"), "0.25");
      continue;
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x7102)) << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
    EXPECT_EQ((optimizer_.*c.options)(), "<Kept/>");
  }
}

TEST_F(OptimizerDialogsTest, AddingADerivedTileNeedsSelectedTilesToOfferTheirSizes) {
  // A usable answer is prepared on purpose, so the failure can only come from the missing
  // selection and not from a cancelled dialog.
  QUARLO::Veldra::TestSupport::WriteText(
      presets_ + "/GenericPropertiesDialog.xml",
      "<OptimizeOptions><PixelSize>4</PixelSize></OptimizeOptions>");
  optimizer_.SetDerivedTileOptions("<Kept/>");
  EXPECT_EQ(optimizer_.ShowAddDerivedTileDialog(), -1);
  EXPECT_TRUE(HasId(optimizer_.GetStatus(), 0x1F0D)) << optimizer_.GetStatus().ToTextString();
  EXPECT_EQ(optimizer_.DerivedTileOptions(), "<Kept/>");
}

// The type decides which of the four option elements is filled and which defaults go into it; the
// text is changed in place through the pointer.
TEST_F(OptimizerDialogsTest, ServiceDefaultsFillTheOptionsOfEachType) {
  const std::string document =
      "<Veldra><ServiceEditor><ServiceOverviewsParameters/><RasterOverviewsParameters/>"
      "<OptimizeOptions><Kept>1</Kept></OptimizeOptions><DerivedRasterParameters/>"
      "</ServiceEditor></Veldra>";
  // "Anything" expects the same as "RPDef": an unknown type falls back to the derived raster
  // element. Only service overviews receive a sampling factor, and raster overviews get no
  // sampling method here although their dialog shows Bilinear.
  const struct {
    const char* type;
    const char* element;
    const char* pixelSize;
    const char* cols;
    const char* sampling;
    const char* factor;
  } cases[] = {
      {"ServiceOverview", "ServiceOverviewsParameters", "2.000", "300", "Cubic", "3"},
      {"DerivedTile", "OptimizeOptions", "2.000", "300", "Bilinear", "<none>"},
      {"RasterOverview", "RasterOverviewsParameters", "<none>", "<none>", "<none>", "<none>"},
      {"RPDef", "DerivedRasterParameters", "<none>", "<none>", "Bilinear", "<none>"},
      {"Anything", "DerivedRasterParameters", "<none>", "<none>", "Bilinear", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Each type works on a fresh copy, so defaults filled in for one type cannot show up in the
    // checks of the next.
    std::string xml = document;
    ASSERT_TRUE(optimizer_.UpdateOptimizeParsWithServiceDefaults(&xml, c.type))
        << optimizer_.GetStatus().ToTextString();
    const std::string root = std::string("/Veldra/ServiceEditor/") + c.element + "/";
    EXPECT_EQ(At(xml, root + "PixelSize"), c.pixelSize);
    EXPECT_EQ(At(xml, root + "OptimumNCols"), c.cols);
    EXPECT_EQ(At(xml, root + "SamplingMethod"), c.sampling);
    EXPECT_EQ(At(xml, root + "SamplingFactor"), c.factor);
    EXPECT_EQ(At(xml, root + "CompressionQuality"), "80");
    EXPECT_NE(At(xml, root + "DerivedImagesOutputFolder"), "<none>");
    // An existing child must survive, even for DerivedTile, where this very element is the one
    // being filled.
    EXPECT_EQ(At(xml, "//OptimizeOptions/Kept"), "1");
  }
  // Covers empty, blank, malformed and well-formed text without the options element. In each case
  // the caller's string must come back unchanged.
  for (const char* bad : {"", "  ", "<Veldra", "<Veldra/>"}) {
    std::string xml = bad;
    EXPECT_FALSE(optimizer_.UpdateOptimizeParsWithServiceDefaults(&xml, "DerivedTile")) << bad;
    EXPECT_EQ(xml, bad);
  }
  std::string xml = document;
  // An empty type is refused, unlike an unknown one, and the document stays as it was.
  EXPECT_FALSE(optimizer_.UpdateOptimizeParsWithServiceDefaults(&xml, ""));
  EXPECT_EQ(xml, document);
}

}  // namespace
}  // namespace Editora::testing_rasters
