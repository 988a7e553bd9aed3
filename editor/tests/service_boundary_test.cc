/*
 * Checks that the boundary generated for an image service is the outline of its primary
 * footprints. The fixture creates a service on disk, opens it through a group layer and stores
 * square footprints in it; ServiceBoundary::Generate then builds the boundary, which is read back
 * from the boundary layer. The expected outline is computed independently with GEOS from the same
 * squares, and the two are compared by the area in which they differ. The fallback to the layer
 * extent, the failure without a footprint layer and the reading of the weeding options are tested
 * apart from that.
 */
#include "editor/service_boundary.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/registry/registry.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/environment.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Selv = QUARLO::Veldra::Selv;
namespace Reg = QUARLO::Veldra::Platform::Registry;

// A square footprint given by its lower left corner and side length, in metres of the service's
// projection. The type goes into the RasterType field and decides whether the square counts
// towards the boundary.
struct BoundarySquare {
  double x, y, size;
  const char* type;
};

// Writes the square counter-clockwise and repeats the first corner, since WKT needs closed rings.
// The precision is raised because the default six digits would print a coordinate such as 5000001
// as 5e+06.
std::string Wkt(const BoundarySquare& s) {
  std::ostringstream out;
  out.precision(15);
  out << "POLYGON((" << s.x << " " << s.y << "," << s.x + s.size << " " << s.y << ","
      << s.x + s.size << " " << s.y + s.size << "," << s.x << " " << s.y + s.size << "," << s.x
      << " " << s.y << "))";
  return out.str();
}

// GEOS ground truth over WKT texts.
class Geos {
 public:
  // The context made here is finished by the destructor, so geometries obtained from this object
  // must be passed to Destroy while it still lives.
  Geos() : h_(GEOS_init_r()) {}
  ~Geos() { GEOS_finish_r(h_); }
  // The reader lasts for one call, but the geometry outlives it and belongs to the caller. Text
  // that cannot be parsed gives null.
  GEOSGeometry* Read(const std::string& wkt) {
    GEOSWKTReader* reader = GEOSWKTReader_create_r(h_);
    GEOSGeometry* g = GEOSWKTReader_read_r(h_, reader, wkt.c_str());
    GEOSWKTReader_destroy_r(h_, reader);
    return g;
  }
  // Folds the polygons together from left to right and hands the result to the caller, who must
  // destroy it. An empty list gives null, and a single polygon is returned as it was read.
  GEOSGeometry* UnionOf(const std::vector<std::string>& wkts) {
    GEOSGeometry* all = nullptr;
    for (const auto& w : wkts) {
      GEOSGeometry* g = Read(w);
      if (all == nullptr) {
        all = g;
      } else {
        // The union is a new geometry, so both inputs are released once it exists and it takes
        // their place as the running total.
        GEOSGeometry* u = GEOSUnion_r(h_, all, g);
        GEOSGeom_destroy_r(h_, all);
        GEOSGeom_destroy_r(h_, g);
        all = u;
      }
    }
    return all;
  }
  double Area(const GEOSGeometry* g) {
    double a = 0;
    GEOSArea_r(h_, g, &a);
    return a;
  }
  // Measures what is covered by exactly one of the two shapes. It is 0 for identical shapes and
  // grows with missing and surplus area alike, so a shifted outline of equal area is noticed too.
  double SymDifferenceArea(const GEOSGeometry* a, const GEOSGeometry* b) {
    GEOSGeometry* d = GEOSSymDifference_r(h_, a, b);
    const double area = Area(d);
    GEOSGeom_destroy_r(h_, d);
    return area;
  }
  void Destroy(GEOSGeometry* g) { GEOSGeom_destroy_r(h_, g); }

 private:
  GEOSContextHandle_t h_;
};

// The rings of a polygon as WKT polygons (the test shapes have no holes).
std::vector<std::string> RingsAsWkt(const Selv::IGeometry& g) {
  std::vector<std::string> out;
  // Each ring becomes a polygon of its own, so a hole would be filled when the texts are united.
  for (int32_t p = 0; p < g.PartCount(); ++p) {
    std::ostringstream w;
    w.precision(15);
    w << "POLYGON((";
    const Selv::Ring& ring = g.Part(p);
    // The points are written as stored, with no closing point added, so the ring must already end
    // where it starts for GEOS to read it.
    for (size_t i = 0; i < ring.size(); ++i) w << (i ? "," : "") << ring[i].x << " " << ring[i].y;
    w << "))";
    out.push_back(w.str());
  }
  return out;
}

class ServiceBoundaryTest : public ::testing::Test {
 protected:
  // The private runtime folder and the editor home are set up before the workspace is created. The
  // workspace then writes the service and is closed, and the tests work on the definition as
  // reopened by the group layer.
  void SetUp() override {
    QUARLO::Veldra::TestSupport::UsePrivateRuntimeFolder();
    Testing::InstallEditorHome(system_);
    auto workspace = ServiceEditorWorkspace::Create();
    const std::string prj = Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633"));
    std::string path;
    ASSERT_TRUE(workspace->CreateService(
        "<Root><NewServiceParameters><FilePath>" + dir_ +
            "/Survey</FilePath><Name>Survey</Name><Srs><Prj>" + prj +
            "</Prj></Srs><NBands>3</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
            "<ColorSpace>RGB</ColorSpace></NewServiceParameters></Root>",
        path))
        << workspace->GetStatus().ToTextString();
    workspace->Close();
    group_ = CreateWorkspaceGroupLayer();
    ASSERT_TRUE(group_->AddService(dir_ + "/Survey.VelxDef/ImageService.VelxDef"))
        << group_->GetStatus().ToTextString();
    service_ = std::dynamic_pointer_cast<ImageService>(group_->ImageService());
    ASSERT_NE(service_, nullptr);
  }
  // This runs even when SetUp stopped at a failed assertion, so group_ may still be null. The
  // service reference is dropped before the group that supplied it is closed.
  void TearDown() override {
    service_.reset();
    if (group_) group_->Close();
    group_.reset();
  }

  void AddFootprints(const std::vector<BoundarySquare>& squares) {
    Selv::FeatureClassPtr fc = group_->FootprintLayer()->FeatureClass();
    for (const BoundarySquare& s : squares) {
      Selv::FeaturePtr f = fc->CreateFeature();
      ASSERT_TRUE(f->SetValue(fc->FindField("RasterType"), std::string(s.type)));
      ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon({{{s.x, s.y},
                                                     {s.x, s.y + s.size},
                                                     {s.x + s.size, s.y + s.size},
                                                     {s.x + s.size, s.y},
                                                     {s.x, s.y}}},
                                                   fc->SpatialReference())));
      ASSERT_TRUE(f->Store());
    }
    // The extent is brought up to date after the last store, because the fallback boundary is
    // taken from the extent of the footprint layer.
    fc->UpdateExtent();
  }

  // The shapes of the boundary layer's features.
  std::vector<Selv::GeometryPtr> BoundaryShapes() {
    // The list stays empty when there is no boundary layer or no cursor, which the callers notice
    // by its size. The shapes are copied because the features go out of scope inside the loop.
    std::vector<Selv::GeometryPtr> shapes;
    Selv::FeatureLayerPtr layer = service_->CreateBoundaryLayer();
    if (!layer) return shapes;
    Selv::CursorPtr cursor = layer->FeatureClass()->Search(nullptr);
    while (cursor) {
      Selv::FeaturePtr f = cursor->NextFeature();
      if (!f) break;
      shapes.push_back(f->ShapeCopy());
    }
    return shapes;
  }

  // Declared before dir_, which is initialised from it, and before the group and service, so that
  // it is destroyed after them.
  QUARLO::Veldra::TestSupport::PrivateSystem system_{"veldra-edbound"};
  const std::string dir_ = system_.path();
  std::shared_ptr<DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<ImageService> service_;
};

TEST_F(ServiceBoundaryTest, BoundaryIsTheUnionOfThePrimaryFootprints) {
  // The first two squares overlap by 500 x 500 m and the third stands apart. The overview and the
  // tile cover them completely, so counting either one would swallow the expected outline.
  const std::vector<BoundarySquare> squares = {
      {500000, 5000000, 1000, "Raster Dataset"}, {500500, 5000500, 1000, "Raster Dataset"},
      {503000, 5000000, 500, "Raster Dataset"},  {480000, 4980000, 40000, "ServiceOverview"},
      {470000, 4970000, 60000, "DerivedTile"},
  };
  AddFootprints(squares);
  Geos geos;
  GEOSGeometry* truth = geos.UnionOf({Wkt(squares[0]), Wkt(squares[1]), Wkt(squares[2])});
  const double truthArea = geos.Area(truth);
  // The overlap of 250000 is subtracted once and the third square adds 500 x 500 = 250000, so the
  // expected area is 2000000.
  ASSERT_NEAR(truthArea, 1000000 + 1000000 - 250000 + 250000, 1e-6);

  // Weeding drops vertices and may move the outline a little, so it is allowed twice the
  // deviation: 0.002 x 2000000 = 4000 square metres against 2000 without weeding. The empty text
  // stands for an option left blank.
  const struct {
    const char* weed;
    double relativeTolerance;
  } cases[] = {{"False", 1e-3}, {"", 2e-3}, {"Incremental", 2e-3}};
  for (const auto& c : cases) {
    const Hashtable options = {{"WeedBoundary", c.weed}};
    QUARLO::Veldra::GeneralUtility::Status status;
    std::vector<std::string> texts;
    // Reset for each case, so a true value afterwards was set by this call.
    bool flag = false;
    ASSERT_TRUE(ServiceBoundary::Generate(
        *service_, options, &status, [&](double, const std::string& t) { texts.push_back(t); },
        &flag))
        << c.weed << status.ToTextString();
    EXPECT_TRUE(flag);
    EXPECT_EQ(texts.back(), "Process done successfully.");
    // Running the step again still leaves exactly one feature.
    const auto shapes = BoundaryShapes();
    ASSERT_EQ(shapes.size(), 1u) << c.weed;
    GEOSGeometry* got = geos.UnionOf(RingsAsWkt(*shapes[0]));
    ASSERT_NE(got, nullptr);
    EXPECT_LT(geos.SymDifferenceArea(got, truth), c.relativeTolerance * truthArea) << c.weed;
    // The overlapping squares merge into one part and the distant square is the other.
    EXPECT_EQ(shapes[0]->PartCount(), 2) << c.weed;
    geos.Destroy(got);
  }
  geos.Destroy(truth);
  EXPECT_EQ(service_->GetServiceProperty(ServiceBoundary::kDeriveBoundaryProperty), "False");
  // The service envelope was saved from the boundary (overviews and tiles left out).
  EXPECT_NEAR(std::stod(service_->GetServiceProperty("ServiceProperties/ServiceEnvelope/XMin")),
              500000, 1.0);
  // The right edge is that of the third square, 503000 + 500. With the overview counted it would
  // be 520000, and with the tile 530000.
  EXPECT_NEAR(std::stod(service_->GetServiceProperty("ServiceProperties/ServiceEnvelope/XMax")),
              503500, 1.0);
}

TEST_F(ServiceBoundaryTest, OnlyOverviewsFallBackToTheFootprintLayerExtent) {
  AddFootprints(
      {{480000, 4980000, 4000, "ServiceOverview"}, {490000, 4990000, 1000, "DerivedTile"}});
  QUARLO::Veldra::GeneralUtility::Status status;
  std::vector<std::string> texts;
  ASSERT_TRUE(ServiceBoundary::Generate(*service_, {{"WeedBoundary", "False"}}, &status,
                                        [&](double, const std::string& t) { texts.push_back(t); }))
      << status.ToTextString();
  // The missing union is a warning and not an error: Generate has already returned true at this
  // point.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "WARNING: Unable to find the union of the footprint shapes. The boundary "
                      "generated will be the extent of the footprint layer."),
            texts.end());
  const auto shapes = BoundaryShapes();
  ASSERT_EQ(shapes.size(), 1u);
  const Selv::Extent e = shapes[0]->Envelope();
  // One rectangle spans both squares and the gap between them: from the first one's corner at
  // 480000 to the second one's far side at 490000 + 1000.
  EXPECT_NEAR(e.xMin, 480000, 1e-6);
  EXPECT_NEAR(e.yMin, 4980000, 1e-6);
  EXPECT_NEAR(e.xMax, 491000, 1e-6);
  EXPECT_NEAR(e.yMax, 4991000, 1e-6);
}

TEST_F(ServiceBoundaryTest, NoFootprintLayerFails) {
  // A service that belongs to no group has no footprint layer. The failure must still be announced
  // through the progress callback as well as by the return value.
  ImageService loose;
  QUARLO::Veldra::GeneralUtility::Status status;
  std::vector<std::string> texts;
  EXPECT_FALSE(ServiceBoundary::Generate(
      loose, {}, &status, [&](double, const std::string& t) { texts.push_back(t); }));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Process failed.");
}

// Reading the options needs no service, so this test does without the fixture. A missing, blank or
// unknown weeding text falls back to plain weeding, and a tolerance that is zero or not a number
// falls back to 1.0.
TEST(ServiceBoundaryWeeding, OptionsGiveTheWeedingAndTolerance) {
  const struct {
    Hashtable options;
    bool weed, incremental;
    double tolerance;
  } cases[] = {
      {{}, true, false, 1.0},
      {{{"WeedBoundary", " "}}, true, false, 1.0},
      {{{"WeedBoundary", "False"}}, false, false, 1.0},
      {{{"WeedBoundary", "true"}}, true, false, 1.0},
      {{{"WeedBoundary", "INCREMENTAL"}}, true, true, 1.0},
      {{{"WeedBoundary", "sometimes"}}, true, false, 1.0},
      {{{"WeedTolerance", "2.5"}}, true, false, 2.5},
      {{{"WeedTolerance", "0"}}, true, false, 1.0},
      {{{"WeedTolerance", "none"}}, true, false, 1.0},
  };
  for (const auto& c : cases) {
    // The second argument is the same for each case, so the default tolerance of 1.0 is shown here
    // for 40000 alone.
    const BoundaryWeeding w = ServiceBoundary::ReadWeeding(c.options, 40000.0);
    EXPECT_EQ(w.weed, c.weed);
    EXPECT_EQ(w.incremental, c.incremental);
    EXPECT_DOUBLE_EQ(w.tolerance, c.tolerance);
  }
}

}  // namespace
}  // namespace Editora
