// Mosaic manager: seamlines of overlapping footprints tile their union without overlap and stay
// inside their footprints; neighbour classification, ordering, options and bad footprints.
#include "editor/mosaic_manager.h"

#include <ogr_api.h>

#include <cmath>
#include <map>
#include <optional>

#include "editor/tests/service_with_rasters.h"
#include "outside/selvobjects/srs_utility.h"
#include "servicemodel/selv_utility.h"

namespace Editora {

// Reaches the neighbour classification of one footprint.
class MosaicManagerTestAccess {
 public:
  // Drives NeighboursOf directly. The option map is cleared first so that options of an earlier
  // run do not carry over, and an empty string leaves it cleared. The footprints need their
  // SysOrder beforehand, which a GenerateSeamline run writes, because neighbours are picked by
  // comparing it. The manager keeps the changed options afterwards.
  static bool Neighbours(MosaicManager& manager, const std::string& id,
                         MosaicManager::Neighbours& found, const std::string& options = "") {
    manager.map_.Clear();
    if (!options.empty()) manager.map_.LoadXml(options, "");
    return manager.NeighboursOf(id, found);
  }
};

namespace {

using namespace testing_rasters;  // NOLINT
using Ring = std::vector<Selv::Vertex>;

// (x, y) is the lower left corner. The ring runs clockwise and is not closed by a repeated vertex.
Ring Square(double x, double y, double size) {
  return {{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}};
}

// OGR's own reading of a polygon shapefile: raster id -> geometry (owned).
class OgrShapes {
 public:
  // Reads the whole file once, so the object is a snapshot: features still buffered must be
  // flushed before it is made, and later writes do not show in it. A file that cannot be opened
  // fails the test and leaves both maps empty.
  explicit OgrShapes(const std::string& path) {
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    EXPECT_NE(ds, nullptr) << path;
    if (!ds) return;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      const int index = OGR_F_GetFieldIndex(f, "RasterID");
      const std::string id = index >= 0 ? OGR_F_GetFieldAsString(f, index) : "";
      // The reference belongs to the feature and ends with OGR_F_Destroy below, so a clone is
      // kept. Features without geometry are passed over.
      if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
        EXPECT_TRUE(OGR_G_IsValid(g)) << path << ": " << id;
        shapes_.emplace(id, OGR_G_Clone(g));
        // A file without this field leaves FeatherWidths empty.
        const int width = OGR_F_GetFieldIndex(f, "FeatherW");
        if (width >= 0) featherWidths_[id] = OGR_F_GetFieldAsString(f, width);
      }
      OGR_F_Destroy(f);
    }
    GDALClose(ds);
  }
  ~OgrShapes() {
    // Handles obtained through Shapes or At end here, so callers must neither destroy them nor use
    // them after this object.
    for (auto& [id, g] : shapes_) OGR_G_DestroyGeometry(g);
  }
  const std::map<std::string, OGRGeometryH>& Shapes() const { return shapes_; }
  // Throws std::out_of_range for an id that the file does not hold.
  OGRGeometryH At(const std::string& id) const { return shapes_.at(id); }
  const std::map<std::string, std::string>& FeatherWidths() const { return featherWidths_; }

 private:
  std::map<std::string, OGRGeometryH> shapes_;
  std::map<std::string, std::string> featherWidths_;
};

// The area of a polygonal geometry (0 for lines and points, where shapes only touch).
double Area(OGRGeometryH g) {
  if (!g) return 0.0;
  const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(g));
  // Intersecting shapes that share both an area and an edge can give a collection. Its parts are
  // summed, and the lines and points among them add nothing.
  if (type == wkbGeometryCollection) {
    double sum = 0;
    for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) sum += Area(OGR_G_GetGeometryRef(g, i));
    return sum;
  }
  return type == wkbPolygon || type == wkbMultiPolygon ? OGR_G_Area(g) : 0.0;
}

// The area of a geometry made by an OGR operation (destroyed after).
double AreaOf(OGRGeometryH made) {
  // Area takes null for 0, so without this check a failed operation would pass as "no overlap".
  EXPECT_NE(made, nullptr) << "an OGR operation failed";
  const double area = Area(made);
  if (made) OGR_G_DestroyGeometry(made);
  return area;
}

// Folds the shapes together one at a time. Starting from a clone leaves the map's geometries
// untouched, and each intermediate result is freed once the next one exists. The caller destroys
// the result, which is null for an empty map.
OGRGeometryH UnionOf(const std::map<std::string, OGRGeometryH>& shapes) {
  OGRGeometryH united = nullptr;
  for (const auto& [id, g] : shapes) {
    OGRGeometryH next = united ? OGR_G_Union(united, g) : OGR_G_Clone(g);
    if (united) OGR_G_DestroyGeometry(united);
    united = next;
  }
  return united;
}

// The order of the members matters because the tests fill them by position: {"T", {ring},
// "DerivedTile"} sets id, rings and type and leaves the others at their defaults.
struct FootprintSpec {
  std::string id;
  std::vector<Ring> rings;
  std::string type = "Raster";
  double pixelSize = 10;
  std::optional<double> sysOrder = std::nullopt;  // written into a SysOrder field when given
};

// The usual course of a test is AddFootprints, options, a run of the manager, FlushSeamlines, and
// then OgrShapes on the stored file. Results are thus judged by what reached the disk, read by
// OGR, and not by the manager's own objects.
class MosaicManagerTest : public ServiceWithRasters {
 protected:
  void SetUp() override {
    ServiceWithRasters::SetUp();
    image_ = std::dynamic_pointer_cast<ImageService>(service_);
    ASSERT_NE(image_, nullptr);
    manager_.Init(image_);
    // Keeps every progress text in order and, separately, those with a result of 0 or less, so a
    // test can tell which item failed even when the run went on after it.
    manager_.MosaicProgressing().Add([this](void*, ProcessProgressEventArgs& args) {
      texts_.push_back(args.ProgressText);
      if (args.Result <= 0) failures_.push_back(args.ProgressText);
    });
  }

  // Adds one feature per spec to whatever the layer already holds, so a test may call it more than
  // once, as the clipping test does.
  void AddFootprints(const std::vector<FootprintSpec>& specs) {
    Selv::FeatureLayerPtr layer = group_->FootprintLayer();
    ASSERT_NE(layer, nullptr);
    Selv::FeatureClassPtr cls = layer->FeatureClass();
    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(Prj(32633));
    for (const FootprintSpec& spec : specs) {
      Selv::FeaturePtr f = cls->CreateFeature();
      const auto set = [&](const char* field, Selv::FieldValue value) {
        ASSERT_TRUE(f->SetValue(cls->FindField(field), value)) << field;
      };
      set("RasterID", spec.id);
      set("RasterName", "Name " + spec.id);
      set("RasterType", spec.type);
      set("MinPS", spec.pixelSize);
      set("MaxPS", spec.pixelSize * 4);
      set("LoPS", spec.pixelSize);
      if (spec.sysOrder) {
        // The field is created by the first spec that asks for an order; specs without one never
        // add it. The clipping test needs this to start without any order. Fields are looked up by
        // name on each write, so the new one does not disturb the others.
        if (cls->FindField("SysOrder") < 0) {
          ASSERT_TRUE(cls->AddField({"SysOrder", Selv::FieldType::kDouble, 14, 4}));
        }
        set("SysOrder", *spec.sysOrder);
      }
      std::vector<Selv::Ring> rings(spec.rings.begin(), spec.rings.end());
      ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon(rings, srs)));
      std::string error;
      ASSERT_TRUE(f->Store(&error)) << error;
      footprints_[spec.id] = spec.rings;
    }
    // ExpectTiling reads Footprint.shp from disk, so the features have to be written out here.
    cls->Flush();
  }

  // A rows x cols layout of 1000 m squares 700 m apart, moved off the lattice a little.
  std::vector<FootprintSpec> Grid(int rows, int cols) {
    std::vector<FootprintSpec> specs;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        // The shift in x depends on the row and the shift in y on the column, so squares of one
        // column do not share a left edge and those of one row do not share a lower edge. For r =
        // 1, c = 2 the shifts are 63 and 5, which puts G1_2 at (501463, 4000705).
        const double x = 500000 + c * 700 + (r * 37 + c * 13) % 71;
        const double y = 4000000 + r * 700 + (c * 29) % 53;
        specs.push_back({"G" + std::to_string(r) + "_" + std::to_string(c), {Square(x, y, 1000)}});
      }
    }
    return specs;
  }

  // To be called between a run and the reading of Seamline.shp through OgrShapes. Does nothing
  // while there is no seamline layer.
  void FlushSeamlines() {
    if (Selv::FeatureLayerPtr layer = group_->SeamlineLayer()) layer->FeatureClass()->Flush();
  }

  std::string SeamlinePath() const { return home_ + "/Seamline.shp"; }

  // The seamlines tile the footprints' union and each lies inside its footprint.
  void ExpectTiling(const OgrShapes& seamlines) {
    // All footprints in the file count, not just those of the last AddFootprints call, so ground
    // covered by any of them has to belong to some seamline.
    const OgrShapes footprints(home_ + "/Footprint.shp");
    OGRGeometryH covered = UnionOf(footprints.Shapes());
    OGRGeometryH united = UnionOf(seamlines.Shapes());
    // The tolerances below scale with this area. Nine 3000 m squares spanning 7000 by 7000 m cover
    // 49,000,000 square metres, so 0.049 square metres may be off.
    const double union_ = Area(covered);
    ASSERT_GT(union_, 0);
    double sum = 0;
    for (const auto& [id, g] : seamlines.Shapes()) {
      sum += Area(g);
      EXPECT_LT(AreaOf(OGR_G_Difference(g, footprints.At(id))), 1e-9 * union_)
          << id << " leaves its footprint";
    }
    EXPECT_LT(std::fabs(Area(united) - union_), 1e-9 * union_) << "gap";
    // Equal areas alone could hide a gap in one place made up for by an excess in another; the
    // symmetric difference counts both.
    EXPECT_LT(AreaOf(OGR_G_SymDifference(united, covered)), 1e-9 * union_) << "gap";
    // Ground covered twice counts twice in the sum but once in the union, so an overlap shows as a
    // surplus. The loop below then names the pair.
    EXPECT_LT(std::fabs(sum - union_), 1e-9 * union_) << "overlap";
    for (auto a = seamlines.Shapes().begin(); a != seamlines.Shapes().end(); ++a) {
      for (auto b = std::next(a); b != seamlines.Shapes().end(); ++b) {
        OGREnvelope ea, eb;
        OGR_G_GetEnvelope(a->second, &ea);
        OGR_G_GetEnvelope(b->second, &eb);
        // Shapes whose envelopes are apart cannot overlap, which spares most of the costly
        // intersections in a large layout. Pairs that only share an edge get through and give a
        // line, which Area counts as 0.
        if (ea.MinX <= eb.MaxX && eb.MinX <= ea.MaxX && ea.MinY <= eb.MaxY && eb.MinY <= ea.MaxY) {
          EXPECT_LT(AreaOf(OGR_G_Intersection(a->second, b->second)), 1e-9 * union_)
              << a->first << " overlaps " << b->first;
        }
      }
    }
    OGR_G_DestroyGeometry(covered);
    OGR_G_DestroyGeometry(united);
  }

  std::shared_ptr<ImageService> image_;
  MosaicManager manager_;
  std::map<std::string, std::vector<Ring>> footprints_;
  std::vector<std::string> texts_, failures_;
};

TEST_F(MosaicManagerTest, SeamlinesOfOverlappingFootprintsTileTheirUnionInsideTheirFootprints) {
  auto specs = Grid(4, 5);
  // A footprint lying across the others at a slant, and a small one inside a larger one.
  specs.push_back(
      {"Slant", {{{500300, 4000900}, {501200, 4001800}, {501500, 4001500}, {500600, 4000600}}}});
  // Inner lies wholly within G2_2, which spans x 501429 to 502429 and y 4001405 to 4002405. It
  // must still get a seamline of its own, since the ground around its centre is nearer to that
  // centre than to G2_2's.
  specs.push_back({"Inner", {Square(501500, 4001500, 300)}});
  AddFootprints(specs);
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><FeatherWidth>0</FeatherWidth></GenerateSeamline>");
  ASSERT_EQ(manager_.GenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  EXPECT_TRUE(failures_.empty()) << failures_.front();
  EXPECT_EQ(texts_.back(), "Process done successfully.");
  EXPECT_EQ(image_->GetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary), "True");
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  ASSERT_EQ(seamlines.Shapes().size(), specs.size());
  ExpectTiling(seamlines);
  for (const auto& [id, width] : seamlines.FeatherWidths()) EXPECT_EQ(std::stod(width), 0.0) << id;

  // Every point shows the footprint whose envelope centre is nearest among those covering it,
  // the slanted and the inner one included.
  const OgrShapes footprints(home_ + "/Footprint.shp");
  // Centres come from the envelope, not the centroid. Slant spans x 500300 to 501500 and y 4000600
  // to 4001800, which gives (500900, 4001200).
  std::map<std::string, std::pair<double, double>> centres;
  for (const auto& [id, g] : footprints.Shapes()) {
    OGREnvelope e;
    OGR_G_GetEnvelope(g, &e);
    centres[id] = {(e.MinX + e.MaxX) / 2, (e.MinY + e.MaxY) / 2};
  }
  int judged = 0;
  // The steps give 103 by 76 points, 7828 in all; those outside every footprint are not judged.
  for (double x = 500010; x < 503800; x += 37) {
    for (double y = 4000010; y < 4003100; y += 41) {
      OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
      OGR_G_SetPoint_2D(point, 0, x, y);
      std::string best;
      // Tracks the two smallest distances. For 400, 300 and 350 in turn, the best goes from 400 to
      // 300, pushing 400 into second, and 350 then replaces it: a margin of 50. With a single
      // covering footprint second stays at 1e300, so the point is judged.
      double distance = 1e300, second = 1e300;
      for (const auto& [id, g] : footprints.Shapes()) {
        if (!OGR_G_Intersects(g, point)) continue;
        const double d = std::hypot(centres[id].first - x, centres[id].second - y);
        if (d < distance) {
          second = distance, distance = d, best = id;
        } else {
          second = std::min(second, d);
        }
      }
      // Points a hair from a bisector are not judged.
      if (!best.empty() && second - distance > 1e-6) {
        ++judged;
        // Only the winner is tested here. That no other seamline covers the point to any extent is
        // the business of ExpectTiling.
        EXPECT_TRUE(OGR_G_Intersects(seamlines.At(best), point))
            << best << " " << x << " " << y << " margin " << second - distance << " in " << [&] {
                 std::string in;
                 for (const auto& [id, g] : seamlines.Shapes())
                   if (OGR_G_Intersects(g, point)) in += id + " ";
                 for (const auto& [id, g] : footprints.Shapes())
                   if (OGR_G_Intersects(g, point)) in += "f:" + id + " ";
                 return in;
               }();
      }
      OGR_G_DestroyGeometry(point);
    }
  }
  // Keeps the test from passing because hardly any point was judged.
  EXPECT_GT(judged, 3000);
}

TEST_F(MosaicManagerTest, TheFirstFootprintInNorthwestOrderEndsAtTheBisectorOfItsOverlap) {
  // A 3 x 3 grid of 3000 m squares overlapping by 1000 m: the upper left one keeps its own
  // quarter of the overlaps only, up to 500 m into each, whatever the order of the run.
  std::vector<FootprintSpec> specs;
  // y falls as r grows, so S00 is the north-western square.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      specs.push_back({"S" + std::to_string(r) + std::to_string(c),
                       {Square(500000 + 2000.0 * c, 4000000 - 2000.0 * r, 3000)}});
    }
  }
  AddFootprints(specs);
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><FeatherWidth>0</FeatherWidth></GenerateSeamline>");
  ASSERT_EQ(manager_.GenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  ASSERT_EQ(seamlines.Shapes().size(), 9u);
  ExpectTiling(seamlines);
  for (const auto& [id, g] : seamlines.Shapes()) {
    OGREnvelope e;
    OGR_G_GetEnvelope(g, &e);
    // Each square's share is 2000 m wide inside (1000 m of its own plus 500 m each side), 2500 m
    // at the edges of the grid.
    const int r = id[1] - '0', c = id[2] - '0';
    // The centres of S00 and S01 lie at x 501500 and 503500, so they part at 502500 and S00 is
    // 2500 m wide. S01 runs from there to 504500, halfway to S02, and is 2000 m wide.
    EXPECT_NEAR(e.MaxX - e.MinX, c == 1 ? 2000 : 2500, 1e-6) << id;
    EXPECT_NEAR(e.MaxY - e.MinY, r == 1 ? 2000 : 2500, 1e-6) << id;
  }
}

TEST_F(MosaicManagerTest, ClippingImportedFootprintsRemovesEveryOverlap) {
  // Without an order of the footprints the clipping cannot start.
  AddFootprints({{"X", {Square(400000, 4000000, 10)}}});
  // The import copies the footprint's shape but does not supply the order that clipping needs.
  ASSERT_EQ(manager_.ImportSeamlineFromFootprint(), 1) << manager_.GetStatus().ToTextString();
  EXPECT_EQ(manager_.ClipSeamlines(), 0);
  EXPECT_TRUE(HasId(manager_.GetStatus(), MosaicManagerIds::ClippingProcessFailed));
  // Orders with ties: equal orders are settled by the footprints' object ids.
  auto grid = Grid(3, 3);
  // The nine squares get 0, 1, 2, 3, 0, 1, 2, 3, 0. G0_0 and G1_1 thus share order 0 and also
  // overlap at a corner, so the tie has to be settled.
  for (size_t i = 0; i < grid.size(); ++i) grid[i].sysOrder = static_cast<double>(i % 4);
  AddFootprints(grid);
  ASSERT_EQ(manager_.ImportSeamlineFromFootprint(), 1) << manager_.GetStatus().ToTextString();
  ASSERT_EQ(manager_.ClipSeamlines(), 1) << manager_.GetStatus().ToTextString();
  const OgrShapes seamlines(SeamlinePath());
  // Nine squares plus X, still there from the first step. It lies about 100 km to the west and
  // overlaps nothing.
  ASSERT_EQ(seamlines.Shapes().size(), 10u);
  ExpectTiling(seamlines);
}

TEST_F(MosaicManagerTest, FootprintWithoutNeighbourKeepsItselfAndEqualOrdersDoNotOverlap) {
  // Two footprints with the same centre get the same SysOrder; one far away stands alone.
  AddFootprints({{"A", {Square(500000, 4000000, 1000)}},
                 {"B", {Square(500250, 4000250, 500)}},
                 {"Alone", {Square(600000, 4000000, 800)}}});
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><SeamlineGranularity>1</SeamlineGranularity></GenerateSeamline>");
  ASSERT_EQ(manager_.GenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  ASSERT_EQ(seamlines.Shapes().size(), 3u);
  // 800 by 800 m, uncut.
  EXPECT_DOUBLE_EQ(Area(seamlines.At("Alone")), 640000.0);
  // A and B are both centred on (500500, 4000500), with B inside A, so distance to the centre
  // cannot part them. The tie must still leave no ground claimed twice or by nobody.
  ExpectTiling(seamlines);
}

TEST_F(MosaicManagerTest, BrokenFootprintsAreRepairedOrRefusedWithTheirItem) {
  // A bow tie is read as its two triangles; a footprint without area is refused on its own.
  AddFootprints(
      {{"Bow", {{{500000, 4000000}, {501000, 4001000}, {501000, 4000000}, {500000, 4001000}}}},
       {"Flat", {{{500000, 4000000}, {500500, 4000000}, {501000, 4000000}}}},
       {"Square", {Square(500600, 4000000, 1000)}}});
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><SeamlineGranularity>1</SeamlineGranularity></GenerateSeamline>");
  const int result = manager_.GenerateSeamline();
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  EXPECT_EQ(seamlines.Shapes().count("Bow"), 1u);
  EXPECT_EQ(seamlines.Shapes().count("Square"), 1u);
  EXPECT_EQ(seamlines.Shapes().count("Flat"), 0u);
  // 0 tells that an item failed although the others were finished; 1 needs all of them to succeed,
  // and -1 is for runs that could not start.
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(failures_.empty());
  EXPECT_NE(failures_.front().find("'Flat'"), std::string::npos) << failures_.front();
  // The bow tie crosses itself at (500500, 4000500), and Square, starting at x 500600, cuts into
  // its right-hand triangle. ExpectTiling does not fit here, because OgrShapes expects valid
  // geometry of every shape it reads.
  EXPECT_LT(AreaOf(OGR_G_Intersection(seamlines.At("Bow"), seamlines.At("Square"))), 1e-3);
}

TEST_F(MosaicManagerTest, EmptyServiceAndMissingGranularityGiveTheirItem) {
  // With neither options nor footprints there is nothing to take a granularity from.
  EXPECT_EQ(manager_.GenerateSeamline(), -1);
  EXPECT_TRUE(HasId(manager_.GetStatus(), MosaicManagerIds::InvalidSLG))
      << manager_.GetStatus().ToTextString();
  EXPECT_EQ(texts_.back(), "Process failed.");

  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><SeamlineGranularity>2</SeamlineGranularity></GenerateSeamline>");
  // A given granularity gets past the first check, so the missing footprints are now what stops
  // the run.
  EXPECT_EQ(manager_.GenerateSeamline(), -1);
  EXPECT_TRUE(HasId(manager_.GetStatus(), MosaicManagerIds::NoSelectedRecords))
      << manager_.GetStatus().ToTextString();

  // Init is never called on this one, so both entry points must refuse with -1.
  MosaicManager uninitialised;
  EXPECT_EQ(uninitialised.GenerateSeamline(), -1);
  EXPECT_TRUE(HasId(uninitialised.GetStatus(), MosaicManagerIds::ServiceNotInitialzed));
  EXPECT_EQ(uninitialised.ShowSeamlineDialog(), -1);
  EXPECT_EQ(manager_.ShowSeamlineDialog(), 1);
}

TEST_F(MosaicManagerTest, ZeroGranularityTakesTheDefaultAndStoresIt) {
  AddFootprints(Grid(1, 2));
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><SeamlineGranularity>0</SeamlineGranularity></GenerateSeamline>");
  ASSERT_EQ(manager_.GenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  // A thousandth of the 1000 m footprint side.
  EXPECT_DOUBLE_EQ(manager_.GetDefaultSeamlineGranularity(), 1.0);
  // The value derived for the run is also written to the service, as the plain text "1".
  EXPECT_EQ(image_->GetServiceProperty(ServiceProperty::ServiceDefSeamlineGranularity), "1");
}

TEST_F(MosaicManagerTest, ExistingSeamlinesStayUnlessOverwriteIsAsked) {
  AddFootprints(Grid(1, 2));
  // Gives each footprint a seamline equal to itself, so any later cut shows as an area below
  // 1,000,000.
  ASSERT_EQ(manager_.ImportSeamlineFromFootprint(), 1);
  const std::string keep =
      "<GenerateSeamline><SeamlineGranularity>1</SeamlineGranularity>"
      "<ClipSeamlines>false</ClipSeamlines>";
  // Clipping is switched off because it would cut the existing seamlines even if generation left
  // them alone. The option text in keep is left open and is closed here.
  manager_.SetSeamlineGenerationOptions(keep + "</GenerateSeamline>");
  ASSERT_EQ(manager_.GenerateSeamline(), 1);
  FlushSeamlines();
  {
    const OgrShapes seamlines(SeamlinePath());
    EXPECT_DOUBLE_EQ(Area(seamlines.At("G0_0")), 1e6);  // still the whole footprint
  }
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><SeamlineGranularity>1</SeamlineGranularity>"
      "<OverwriteExisting>true</OverwriteExisting></GenerateSeamline>");
  ASSERT_EQ(manager_.GenerateSeamline(), 1);
  EXPECT_TRUE(manager_.OverwriteSeamlineShapes());
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  EXPECT_EQ(seamlines.Shapes().size(), 2u);
  // G0_1 starts 713 m east and 29 m north of G0_0, so the two share 287 by 971 m, and G0_0 has to
  // give up part of it.
  EXPECT_LT(Area(seamlines.At("G0_0")), 1e6);
  ExpectTiling(seamlines);
}

TEST_F(MosaicManagerTest, OptimisationProductsCopiedAsSeamlinesGetNoFeather) {
  image_->SetServiceProperty(ServiceProperty::ServiceDefFeatherWidth, "25") ? void() : void();
  AddFootprints({{"P", {Square(500000, 4000000, 1000)}},
                 {"T", {Square(502000, 4000000, 1000)}, "DerivedTile"},
                 {"O", {Square(504000, 4000000, 1000)}, "ServiceOverview"}});
  ASSERT_EQ(manager_.ImportSeamlineFromFootprint(), 1) << manager_.GetStatus().ToTextString();
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  // The ordinary raster takes the service's width of 25, while the two other raster types get 0
  // whatever the service says.
  EXPECT_EQ(std::stod(seamlines.FeatherWidths().at("P")), 25.0);
  EXPECT_EQ(std::stod(seamlines.FeatherWidths().at("T")), 0.0);
  EXPECT_EQ(std::stod(seamlines.FeatherWidths().at("O")), 0.0);
}

TEST_F(MosaicManagerTest, NeighboursAreClassifiedByTheAngleToTheirOverlap) {
  // F is 1000 x 1000 at the origin; each neighbour overlaps a 300 m band of F's height or width
  // whose centre lies at the angle named, seen from F's centre. Neighbours need a larger SysOrder
  // (x - 2y of their centre) than F's 500 - 1000 = -500.
  const double x = 500000, y = 4000000;
  struct Case {
    std::string name;
    Ring neighbour;
    std::string expect;  // "right", "bottom", "corner" or "" (ignored)
  };
  // In metres from F's lower left corner, the orders are 0 for right, 1600 for corner, 200 for
  // bottom and -380 for same. All exceed -500, so same is not dropped for its order but for its
  // distance: its centre is about 57 m from F's, under the limit of 100 m.
  const std::vector<Case> cases = {
      // Overlap x 700..1000, y 100..1000: centre (850, 550), about 8 degrees.
      {"right", Square(x + 700, y + 100, 1000), "right"},
      // Overlap x 700..1000, y 0..300: centre (850, 150), 315 degrees.
      {"corner", Square(x + 700, y - 700, 1000), "corner"},
      // Overlap x 0..300, y 0..300: centre (150, 150), 225 degrees.
      {"bottom", Square(x - 700, y - 700, 1000), "bottom"},
      // Almost the same centre: ignored (closer than 10 % of its side).
      {"same", Square(x + 40, y - 40, 1000), ""},
  };
  std::vector<FootprintSpec> specs{{"F", {Square(x, y, 1000)}}};
  for (const Case& c : cases) specs.push_back({c.name, {c.neighbour}});
  AddFootprints(specs);
  // Only the SysOrder values are wanted, so a run in which an item failed would do as well.
  ASSERT_EQ(manager_.GenerateSeamline() >= 0, true);  // writes SysOrder
  MosaicManager::Neighbours found;
  ASSERT_TRUE(MosaicManagerTestAccess::Neighbours(manager_, "F", found));
  EXPECT_EQ(found.right, std::vector<std::string>{"right"});
  EXPECT_EQ(found.corner, std::vector<std::string>{"corner"});
  EXPECT_EQ(found.bottom, std::vector<std::string>{"bottom"});
  EXPECT_TRUE(found.rightArea.has_value());
  // With a minimum overlap of 100 % nothing is tall or wide enough.
  MosaicManager::Neighbours none;
  // OverlapTolerance cuts 150 down to 100. The tallest overlap among the three accepted neighbours
  // is 900 m of F's 1000 m, or 90 %, so all of them drop out. The call still returns true: finding
  // no neighbour is not a failure.
  ASSERT_TRUE(MosaicManagerTestAccess::Neighbours(
      manager_, "F", none,
      "<GenerateSeamline><MinOverlapTolerance>150</MinOverlapTolerance></GenerateSeamline>"));
  EXPECT_TRUE(none.right.empty() && none.bottom.empty() && none.corner.empty());
}

TEST_F(MosaicManagerTest, RegenerationRedoesTheSeamlinesOfTheSelectedOnes) {
  AddFootprints(Grid(2, 3));
  manager_.SetSeamlineGenerationOptions(
      "<GenerateSeamline><SeamlineGranularity>1</SeamlineGranularity>"
      "<OverwriteExisting>true</OverwriteExisting></GenerateSeamline>");
  // A whole run orders the footprints; then the footprints are copied back over the seamlines.
  ASSERT_EQ(manager_.GenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  // Every seamline is a whole footprint again, so its area tells afterwards whether it was redone.
  ASSERT_EQ(manager_.ImportSeamlineFromFootprint(), 1);
  Selv::FeatureLayerPtr seamlines = group_->SeamlineLayer();
  ASSERT_NE(seamlines, nullptr);
  // With a selection only the selected seamlines' footprints (and the clipping of their
  // neighbours) are redone: select G0_0 alone.
  Selv::FeaturePtr chosen = SelvUtility::GetFeatureByID(seamlines.get(), "G0_0");
  ASSERT_NE(chosen, nullptr);
  // The selection is made on the seamlines, while the work is done on footprints; the check after
  // the run makes sure that no selection is left behind on the footprint layer.
  seamlines->Selection().Add(chosen->Oid());
  ASSERT_EQ(manager_.ReGenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  EXPECT_EQ(group_->FootprintLayer()->Selection().Count(), 0);
  FlushSeamlines();
  {
    const OgrShapes after(SeamlinePath());
    EXPECT_LT(Area(after.At("G0_0")), 1e6);         // cut by its neighbours
    EXPECT_DOUBLE_EQ(Area(after.At("G1_2")), 1e6);  // far from it: still the whole footprint
  }
  // An empty selection stands for all seamlines, so this run has to restore the full tiling.
  seamlines->Selection().Clear();
  ASSERT_EQ(manager_.ReGenerateSeamline(), 1) << manager_.GetStatus().ToTextString();
  FlushSeamlines();
  const OgrShapes all(SeamlinePath());
  ExpectTiling(all);
}

TEST_F(MosaicManagerTest, AShapeIsStoredAsTheSeamlineOfTheFirstSelectedFootprint) {
  AddFootprints(Grid(1, 2));
  const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(Prj(32633));
  // G0_1 begins at x 500713, so this square lies outside it. It is stored as given, neither
  // clipped nor refused, which the area of 200 by 200 = 40000 confirms.
  const Selv::GeometryPtr shape = Selv::CreatePolygon({Square(500100, 4000100, 200)}, srs);
  EXPECT_EQ(manager_.AddSeamlineShape(shape.get()), -1);  // no footprint selected
  Selv::FeatureLayerPtr footprints = group_->FootprintLayer();
  Selv::FeaturePtr second = SelvUtility::GetFeatureByID(footprints.get(), "G0_1");
  ASSERT_NE(second, nullptr);
  // The second footprint is chosen so that the selection, and not the first row of the layer,
  // decides where the shape goes.
  footprints->Selection().Add(second->Oid());
  ASSERT_EQ(manager_.AddSeamlineShape(shape.get()), 1) << manager_.GetStatus().ToTextString();
  ASSERT_EQ(manager_.AddSeamlineShape(shape.get()), 1);  // replaces, not adds
  // A null shape is refused, and the seamline stored before stays, as the area below shows.
  EXPECT_EQ(manager_.AddSeamlineShape(static_cast<const Selv::IGeometry*>(nullptr)), -1);
  FlushSeamlines();
  const OgrShapes seamlines(SeamlinePath());
  ASSERT_EQ(seamlines.Shapes().size(), 1u);
  EXPECT_DOUBLE_EQ(Area(seamlines.At("G0_1")), 40000.0);
}

TEST(MosaicManagerRules, AnglesAndTolerances) {
  struct AngleCase {
    float x2, y2;
    double angle;
  };
  // Angles run counterclockwise from east, from 0 up to but not including 360, so straight down is
  // 270 and not -90. Two equal points give 0.
  for (const AngleCase& c : std::vector<AngleCase>{{0, 0, 0},
                                                   {0, 5, 90},
                                                   {0, -5, 270},
                                                   {5, 0, 0},
                                                   {-5, 0, 180},
                                                   {1, 1, 45},
                                                   {-1, 1, 135},
                                                   {-1, -1, 225},
                                                   {1, -1, 315}}) {
    EXPECT_NEAR(MosaicManager::CalcAngle(0, 0, c.x2, c.y2), c.angle, 1e-9) << c.x2 << "," << c.y2;
  }
  // The first argument is the wanted percentage and the second the default. Values above 100 are
  // cut to 100, and 0 or less takes the default, so 0 cannot be used to ask for no minimum.
  EXPECT_EQ(MosaicManager::OverlapTolerance(150, 20), 100);
  EXPECT_EQ(MosaicManager::OverlapTolerance(-5, 20), 20);
  EXPECT_EQ(MosaicManager::OverlapTolerance(0, 90), 90);
  EXPECT_EQ(MosaicManager::OverlapTolerance(35, 20), 35);
}

}  // namespace
}  // namespace Editora
