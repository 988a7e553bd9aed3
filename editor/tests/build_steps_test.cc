/*
 * Runs the pixel size range and view point shift steps on small footprint tables whose results can
 * be worked out by hand. The fixture gives each test an empty definition and a spatial reference;
 * the test then creates a shapefile in a temporary folder, sets the properties it needs and calls
 * a step. Results are read back from the table rows, through Value, or from the service properties
 * of the definition.
 */
#include "editor/build_steps.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "servicemodel/service_definition.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Selv = QUARLO::Veldra::Selv;

// One row for the footprint table: lo and hi go to LoPS and HiPS, and the corners x0, y0 and x1,
// y1 span the rectangle used as its shape. The constructor lets tests write rows as braced lists
// that may stop before dispOrder and source.
struct Raster {
  Raster(std::string id, std::string type, double lo, double hi, double x0, double y0, double x1,
         double y1, int dispOrder = 0, std::string source = "")
      : id(std::move(id)),
        type(std::move(type)),
        lo(lo),
        hi(hi),
        x0(x0),
        y0(y0),
        x1(x1),
        y1(y1),
        dispOrder(dispOrder),
        source(std::move(source)) {}
  std::string id;
  std::string type;
  double lo, hi;
  double x0, y0, x1, y1;
  int dispOrder;
  std::string source;
};

class BuildStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srs_ = Selv::CreateSpatialReference("EPSG:32632");
    ASSERT_TRUE(srs_);
    document_.CreateEmpty();
  }
  // Lets go of the shapefile while its folder still exists.
  void TearDown() override { footprints_.reset(); }

  // Creates the table and stores one feature per raster. MinPS and MaxPS exist but are not set,
  // since filling them is the work of the step under test.
  void MakeFootprints(const std::vector<Raster>& rasters) {
    std::string error;
    Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(folder_, &error);
    ASSERT_TRUE(workspace) << error;
    const std::vector<Selv::Field> fields = {{"RasterSrc", Selv::FieldType::kString, 250, 0},
                                             {"RasterType", Selv::FieldType::kString, 100, 0},
                                             {"RasterId", Selv::FieldType::kString, 30, 0},
                                             {"MinPS", Selv::FieldType::kDouble, 14, 6},
                                             {"MaxPS", Selv::FieldType::kDouble, 14, 6},
                                             {"LoPS", Selv::FieldType::kDouble, 14, 6},
                                             {"HiPS", Selv::FieldType::kDouble, 14, 6},
                                             {"DispOrder", Selv::FieldType::kInteger, 9, 0}};
    footprints_ = workspace->CreateFeatureClass("Footprint", fields, Selv::GeometryType::kPolygon,
                                                srs_, &error);
    ASSERT_TRUE(footprints_) << error;
    for (const Raster& r : rasters) {
      Selv::FeaturePtr f = footprints_->CreateFeature();
      auto set = [&](const char* name, Selv::FieldValue v) {
        ASSERT_TRUE(f->SetValue(footprints_->FindField(name), v)) << name;
      };
      set("RasterSrc", r.source);
      set("RasterType", r.type);
      set("RasterId", r.id);
      set("LoPS", r.lo);
      set("HiPS", r.hi);
      set("DispOrder", int64_t{r.dispOrder});
      // The corners run clockwise from the lower left, the direction shapefiles use for outer
      // rings.
      ASSERT_TRUE(f->SetShape(
          *Selv::CreatePolygon({{{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}}}, srs_)));
      ASSERT_TRUE(f->Store(&error)) << error;
    }
  }

  // Finds the row by RasterId and reads one field. A missing row gives -1, and a value that is not
  // a double gives 0, so a field left unset also reads as 0.
  double Value(const std::string& rasterId, const char* field) {
    Selv::QueryFilter filter;
    filter.Where("RasterId", Selv::Compare::kEqual, rasterId);
    Selv::CursorPtr cursor = footprints_->Search(&filter);
    Selv::FeaturePtr f = cursor ? cursor->NextFeature() : nullptr;
    if (!f) return -1;
    const Selv::FieldValue v = f->Value(footprints_->FindField(field));
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return 0;
  }

  // Must stay above folder_, whose initialiser reads it: members are initialised in the order of
  // their declaration.
  const QUARLO::Veldra::TestSupport::TempFolder temp_{"edcore-steps"};
  const std::string folder_ = temp_.path();
  Selv::SpatialReferencePtr srs_;
  Selv::FeatureClassPtr footprints_;
  VelxDefDocument document_;
};

// With a maximum factor of 10, fine (HiPS 2) looks up to 20 and meets coarse at LoPS 4, while
// coarse (HiPS 8) looks up to 80 and meets the overview at 30. The raster alone lies inside the
// overview too, but 30 is beyond its limit of 20, so it gets the limit itself.
TEST_F(BuildStepsTest, PixelSizeRangesWrittenIntoTheTableAndTheDefinition) {
  // The overview row names this file as its source. The raster of 1200 columns is the narrow one
  // behind the factor 50, which gives 40 * 50 = 2000.
  const std::string overview = folder_ + "/so.RPDef";
  QUARLO::Veldra::TestSupport::WriteText(overview,
                                         "<RPDef><Rasters><Raster><Cols>4000</Cols></Raster>"
                                         "<Raster><Cols>1200</Cols></Raster></Rasters></RPDef>");
  MakeFootprints({{"fine", "Aerial", 1, 2, 0, 0, 10, 10},
                  {"coarse", "Aerial", 4, 8, 0, 0, 10, 10},
                  {"alone", "Aerial", 1, 2, 100, 0, 110, 10},
                  {"so", "ServiceOverview", 30, 40, -50, -50, 200, 60, 1, overview}});
  ASSERT_TRUE(document_.SetServiceProperty(BuildStepProperties::MinPixelSizeRangeFactor, "2"));
  ASSERT_TRUE(document_.SetServiceProperty(BuildStepProperties::MaxPixelSizeRangeFactor, "10"));
  ASSERT_TRUE(document_.SetServiceProperty(ServiceProperty::ServiceDefCompCellSize, "True"));
  QUARLO::Veldra::GeneralUtility::Status status;
  ASSERT_TRUE(
      BuildSteps::ComputeCellSizeRange(*footprints_, nullptr, document_, false, nullptr, &status))
      << status.ToTextString();
  const struct {
    const char* id;
    double maxPS, minPS;
  } expected[] = {
      {"fine", 4, 0},     // covered by coarse
      {"coarse", 30, 4},  // covered by the service overview (LoPS 30); fine covers it below
      {"alone", 20, 0},   // nothing coarser in (2, 20): HiPS x 10
      {"so", 2000, 0}};   // not displayed itself; its narrow raster gives HiPS x 50
  for (const auto& e : expected) {
    EXPECT_DOUBLE_EQ(Value(e.id, "MaxPS"), e.maxPS) << e.id;
    EXPECT_DOUBLE_EQ(Value(e.id, "MinPS"), e.minPS) << e.id;
  }
  // The service range spans the rows: the largest MaxPS is 2000 and the smallest MinPS is 0. The
  // base pixel size is the smallest LoPS, 1. Properties are compared as text, so the twelve
  // decimals count.
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::ServiceMaxPS), "2000.000000000000");
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::ServiceMinPS), "0.000000000000");
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::ServiceDefBasePixelSize),
            "1.000000000000");
  // A full run resets the flag that asked for it.
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::ServiceDefCompCellSize), "False");
}

// The argument true limits the step to the maximums, so the row minimums, the service minimum and
// the request flag must stay as they were.
TEST_F(BuildStepsTest, MaxOnlyLeavesMinimumsAndTheFlag) {
  MakeFootprints(
      {{"fine", "Aerial", 1, 2, 0, 0, 10, 10}, {"coarse", "Aerial", 4, 8, 0, 0, 10, 10}});
  ASSERT_TRUE(document_.SetServiceProperty(BuildStepProperties::MinPixelSizeRangeFactor, "2"));
  ASSERT_TRUE(document_.SetServiceProperty(BuildStepProperties::MaxPixelSizeRangeFactor, "10"));
  ASSERT_TRUE(document_.SetServiceProperty(ServiceProperty::ServiceDefCompCellSize, "True"));
  ASSERT_TRUE(document_.SetServiceProperty(ServiceProperty::ServiceDefBasePixelSize, "-12.5"));
  ASSERT_TRUE(
      BuildSteps::ComputeCellSizeRange(*footprints_, nullptr, document_, true, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(Value("fine", "MaxPS"), 4);
  // A full run would give coarse the minimum 4, where fine ends.
  EXPECT_DOUBLE_EQ(Value("coarse", "MinPS"), 0);
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::ServiceDefCompCellSize), "True");
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::ServiceMinPS), "");
  // The stored -12.5 takes precedence over the table, whose smallest LoPS is 1, and loses its
  // sign.
  EXPECT_DOUBLE_EQ(BuildSteps::GetBasePixelSize(*footprints_, document_), 12.5);
}

// The derived tile t lies inside a, its centre 2 away from a's on both axes. Averages of exactly 8
// and 9 show that it takes no part.
TEST_F(BuildStepsTest, ViewPointShiftStoredAsDefaultClientProperties) {
  MakeFootprints({{"a", "Aerial", 1, 2, 0, 0, 10, 10},
                  {"b", "Aerial", 1, 2, 8, 0, 18, 10},
                  {"c", "Aerial", 1, 2, 0, 9, 10, 19},
                  {"t", "DerivedTile", 1, 2, 1, 1, 5, 5}});
  QUARLO::Veldra::GeneralUtility::Status status;
  std::vector<double> progress;
  ASSERT_TRUE(BuildSteps::ComputeViewPointShift(
      *footprints_, nullptr, srs_, document_, &status,
      [&](double p, const std::string&) { progress.push_back(p); }))
      << status.ToTextString();
  // a: b at dx 8, c at dy 9; b: a at dx 8 (c at dx 8, dy 9: dy); c: a at dy 9, b dy 9.
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::AvgImageSpacingX), "8.000000000000");
  EXPECT_EQ(document_.GetServiceProperty(ServiceProperty::AvgImageSpacingY), "9.000000000000");
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(BuildStepsTest, MissingFieldsFailWithoutAnItem) {
  std::string error;
  Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(folder_, &error);
  ASSERT_TRUE(workspace);
  // With RasterId as the only field, the step has no pixel size fields to work on. It tells the
  // caller through its result alone and leaves the status empty.
  footprints_ =
      workspace->CreateFeatureClass("Bare", {{"RasterId", Selv::FieldType::kString, 30, 0}},
                                    Selv::GeometryType::kPolygon, srs_, &error);
  ASSERT_TRUE(footprints_) << error;
  QUARLO::Veldra::GeneralUtility::Status status;
  EXPECT_FALSE(
      BuildSteps::ComputeCellSizeRange(*footprints_, nullptr, document_, false, nullptr, &status));
  EXPECT_TRUE(status.Items().empty());
}

}  // namespace
}  // namespace Editora
