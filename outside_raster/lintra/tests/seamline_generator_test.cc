// Seamline generator: seamlines cut at the bisectors of the footprints' centres tile the covered
// area, broken footprints are repaired or refused, and the area rendering names the owner of
// each cell.
#include <gdal.h>
#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "outside_raster/lintra/lintra.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Lintra {
namespace {

using TestSupport::Rectangle;
using TestSupport::ShapeField;
using TestSupport::ShapeRecord;
using TestSupport::ShapeRing;

// A service folder with a definition and a footprint shapefile of the given shapes (ids "R1"...).
class Service {
 public:
  // `types`: the RasterType of each footprint (none: the table has no such field).
  explicit Service(const std::vector<std::vector<ShapeRing>>& shapes, const std::string& table = "",
                   const std::vector<std::string>& types = {}) {
    home_ = folder_.Folder("Survey.VelxDef");
    definition_ = home_ + "/ImageService.VelxDef";
    TestSupport::WriteText(definition_,
                           "<Veldra><ImageServiceDefinition><Definition><ServiceTable>" + table +
                               "</ServiceTable><HomeFolder></HomeFolder></Definition>"
                               "</ImageServiceDefinition></Veldra>");
    std::vector<ShapeRecord> records;
    for (size_t i = 0; i < shapes.size(); ++i) {
      records.push_back({shapes[i], {"R" + std::to_string(i + 1)}});
      if (!types.empty()) records.back().values.push_back(types.at(i));
    }
    std::vector<ShapeField> fields{{"RasterID", ShapeField::Kind::kString, 30}};
    if (!types.empty()) fields.push_back({"RasterType", ShapeField::Kind::kString, 30});
    std::string error;
    EXPECT_TRUE(TestSupport::WriteShapefile(home_ + "/Footprint.shp", fields, records, "EPSG:32633",
                                            &error))
        << error;
  }
  [[nodiscard]] std::string Definition() const { return "VelxDef://" + definition_; }
  [[nodiscard]] std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  TestSupport::TempFolder folder_{"veldra-lintra"};
  std::string home_, definition_;
};

// GEOS geometries of the seamlines, checked for cover and overlap.
class Geometry {
 public:
  Geometry() : h_(GEOS_init_r()) {}
  ~Geometry() {
    for (GEOSGeometry* g : owned_) GEOSGeom_destroy_r(h_, g);
    GEOS_finish_r(h_);
  }
  GEOSGeometry* Own(GEOSGeometry* g) {
    owned_.push_back(g);
    return g;
  }
  GEOSGeometry* FromPolygon(const Pixmor::Polygon& polygon) {
    std::vector<GEOSGeometry*> rings;
    for (size_t p = 0; p < polygon.parts.size(); ++p) {
      const size_t begin = polygon.parts[p];
      const size_t end =
          p + 1 < polygon.parts.size() ? polygon.parts[p + 1] : polygon.points.size();
      GEOSCoordSequence* s = GEOSCoordSeq_create_r(h_, static_cast<unsigned>(end - begin), 2);
      for (size_t i = begin; i < end; ++i) {
        GEOSCoordSeq_setXY_r(h_, s, static_cast<unsigned>(i - begin), polygon.points[i].x,
                             polygon.points[i].y);
      }
      rings.push_back(GEOSGeom_createPolygon_r(h_, GEOSGeom_createLinearRing_r(h_, s), nullptr, 0));
    }
    // Even-odd: the symmetric difference of the rings.
    GEOSGeometry* result = rings.empty() ? GEOSGeom_createEmptyPolygon_r(h_) : rings[0];
    for (size_t i = 1; i < rings.size(); ++i) {
      GEOSGeometry* next = GEOSSymDifference_r(h_, result, rings[i]);
      GEOSGeom_destroy_r(h_, result);
      GEOSGeom_destroy_r(h_, rings[i]);
      result = next;
    }
    return Own(result);
  }
  GEOSGeometry* FromRings(const std::vector<ShapeRing>& shape) {
    Pixmor::Polygon polygon;
    for (const ShapeRing& ring : shape) {
      polygon.parts.push_back(static_cast<uint32_t>(polygon.points.size()));
      for (const auto& [x, y] : ring) polygon.points.push_back({x, y, 0});
      polygon.points.push_back({ring[0].first, ring[0].second, 0});
    }
    return FromPolygon(polygon);
  }
  double Area(const GEOSGeometry* g) {
    double a = 0;
    GEOSArea_r(h_, g, &a);
    return a;
  }
  GEOSGeometry* Union(const std::vector<GEOSGeometry*>& parts) {
    std::vector<GEOSGeometry*> copies;
    for (GEOSGeometry* p : parts) copies.push_back(GEOSGeom_clone_r(h_, p));
    GEOSGeometry* c = GEOSGeom_createCollection_r(h_, GEOS_GEOMETRYCOLLECTION, copies.data(),
                                                  static_cast<unsigned>(copies.size()));
    GEOSGeometry* u = GEOSUnaryUnion_r(h_, c);
    GEOSGeom_destroy_r(h_, c);
    return Own(u);
  }
  GEOSGeometry* Intersection(const GEOSGeometry* a, const GEOSGeometry* b) {
    return Own(GEOSIntersection_r(h_, a, b));
  }
  GEOSGeometry* Difference(const GEOSGeometry* a, const GEOSGeometry* b) {
    return Own(GEOSDifference_r(h_, a, b));
  }
  bool Contains(const GEOSGeometry* g, double x, double y) {
    GEOSGeometry* p = GEOSGeom_createPointFromXY_r(h_, x, y);
    const bool inside = GEOSIntersects_r(h_, g, p) == 1;
    GEOSGeom_destroy_r(h_, p);
    return inside;
  }

 private:
  GEOSContextHandle_t h_;
  std::vector<GEOSGeometry*> owned_;
};

enum class Shapes { kSquares, kMixedSizes, kDiamonds };

// A rows x cols grid of 100 x 100 squares, 70 apart (30 % overlap), with a jitter that moves the
// centres off the regular lattice. Mixed sizes make every third square 60 and every fifth 160
// wide about the same centre (a small one leaves the part of a large one nearer to its centre
// uncovered); diamonds are the squares turned by 45 degrees about their centres.
std::vector<std::vector<ShapeRing>> Grid(int rows, int cols, Shapes kind = Shapes::kSquares) {
  std::vector<std::vector<ShapeRing>> shapes;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double x = 500000 + c * 70 + (r * 7 + c * 3) % 11, y = 4000000 + r * 70 + (c * 5) % 9;
      const int k = r * cols + c;
      const double half = kind != Shapes::kMixedSizes ? 50 : k % 3 == 0 ? 30 : k % 5 == 0 ? 80 : 50;
      const double cx = x + 50, cy = y + 50;
      if (kind == Shapes::kDiamonds) {
        shapes.push_back({ShapeRing{{cx - 70, cy}, {cx, cy + 70}, {cx + 70, cy}, {cx, cy - 70}}});
      } else {
        shapes.push_back({Rectangle(cx - half, cy - half, cx + half, cy + half)});
      }
    }
  }
  return shapes;
}

struct GeneratorRun {
  std::vector<Pixmor::Polygon> seamlines;
  std::vector<int> results;
};

// Seamlines of the first `count` footprints, each cut against all the others named as
// neighbours, or with no neighbour named.
GeneratorRun Generate(ILintra& generator, const Service& service, size_t count,
                      bool nameNeighbours = true) {
  Global::NameValueMap map;
  map[kServiceFilePath] = service.Definition();
  EXPECT_EQ(generator.ApplyProperties(map), 1);
  GeneratorRun run;
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> right, bottom, corner;
    for (size_t j = 0; j < count; ++j) {
      if (j != i && nameNeighbours) (j % 2 ? right : corner).push_back("R" + std::to_string(j + 1));
    }
    EXPECT_EQ(generator.SetRasterArea({}, "R" + std::to_string(i + 1)), 1);
    Pixmor::Polygon seamline;
    run.results.push_back(generator.ComputeSeamline(seamline, right, bottom, corner, {}, {}));
    run.seamlines.push_back(seamline);
    EXPECT_EQ(generator.EndRaster(), 1);
  }
  EXPECT_EQ(generator.Cleanup(), 1);
  return run;
}

// The seamlines of the footprints tile their union: each lies in its footprint, they add up to
// the union, and each sampled point lies in the seamline of the covering footprint whose centre is
// nearest.
void CheckTiling(const std::vector<std::vector<ShapeRing>>& shapes, const Service& service,
                 bool nameNeighbours) {
  auto generator = ILintra::Create();
  const GeneratorRun run = Generate(*generator, service, shapes.size(), nameNeighbours);
  Geometry g;
  std::vector<GEOSGeometry*> footprints, seamlines;
  for (size_t i = 0; i < shapes.size(); ++i) {
    ASSERT_EQ(run.results[i], 1) << i << ": " << generator->LastError();
    footprints.push_back(g.FromRings(shapes[i]));
    seamlines.push_back(g.FromPolygon(run.seamlines[i]));
    EXPECT_LT(g.Area(g.Difference(seamlines[i], footprints[i])), 1e-6) << "outside footprint " << i;
  }
  const double covered = g.Area(g.Union(footprints));
  double sum = 0;
  for (GEOSGeometry* s : seamlines) sum += g.Area(s);
  EXPECT_NEAR(g.Area(g.Union(seamlines)), covered, 1e-9 * covered);
  EXPECT_NEAR(sum, covered, 1e-9 * covered);  // no overlap: the areas add up to the union
  // Every sampled point belongs to the seamline of the covering footprint with the nearest centre.
  for (double x = 500001; x < 500400; x += 13.7) {
    for (double y = 4000001; y < 4000320; y += 11.3) {
      int best = -1;
      double distance = 1e300;
      for (size_t i = 0; i < shapes.size(); ++i) {
        if (!g.Contains(footprints[i], x, y)) continue;
        const auto& ring = shapes[i][0];
        const double d = std::hypot((ring[0].first + ring[2].first) / 2 - x,
                                    (ring[0].second + ring[2].second) / 2 - y);
        if (d < distance) distance = d, best = static_cast<int>(i);
      }
      if (best < 0) continue;
      EXPECT_TRUE(g.Contains(seamlines[best], x, y)) << x << " " << y;
    }
  }
}

TEST(SeamlineGenerator, SeamlinesTileTheCoveredAreaWithNoGapAndNoOverlap) {
  // Every footprint overlapping the one cut takes its share, whether the caller names it or not;
  // a service overview tile over all of them takes none.
  // Convex footprints are cut by arithmetic where their neighbours allow it and by GEOS where a
  // neighbour leaves part of its side uncovered; both give the same tiling.
  struct Case {
    const char* name;
    bool nameNeighbours;
    bool withOverview;
    Shapes shapes = Shapes::kSquares;
  };
  for (const Case& c :
       {Case{"neighbours named", true, false}, Case{"no neighbour named", false, false},
        Case{"an overview tile over them", false, true},
        Case{"squares of mixed sizes", false, false, Shapes::kMixedSizes},
        Case{"diamonds", false, false, Shapes::kDiamonds}}) {
    SCOPED_TRACE(c.name);
    auto shapes = Grid(4, 5, c.shapes);
    std::vector<std::string> types;
    if (c.withOverview) {
      types.assign(shapes.size(), "Scene");
      shapes.push_back({Rectangle(500050, 4000050, 500200, 4000200)});
      types.push_back("ServiceOverview");
    }
    Service service(shapes, "", types);
    if (c.withOverview) shapes.pop_back();
    CheckTiling(shapes, service, c.nameNeighbours);
  }
}

TEST(SeamlineGenerator, FootprintsWithOneCentreLeaveTheSharedPartToTheSmallerThenTheFirst) {
  // Footprints of the same envelope centre: a square and a cross of the same area through it (the
  // first keeps all of itself, the second what the first does not cover), and a small square
  // inside a large one (the small one keeps itself, the large one the ring around it).
  const ShapeRing cross{{0, 40},   {40, 40}, {40, 0},   {60, 0},   {60, 40}, {100, 40},
                        {100, 60}, {60, 60}, {60, 100}, {40, 100}, {40, 60}, {0, 60}};
  struct Case {
    const char* name;
    std::vector<std::vector<ShapeRing>> shapes;
    double first, second;  // the areas of the seamlines
  };
  const Case cases[] = {
      {"same area", {{Rectangle(20, 20, 80, 80)}, {cross}}, 3600, 4 * 20 * 20},
      {"nested", {{Rectangle(0, 0, 100, 100)}, {Rectangle(40, 40, 60, 60)}}, 10000 - 400, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(c.shapes);
    auto generator = ILintra::Create();
    const GeneratorRun run = Generate(*generator, service, 2, false);
    ASSERT_EQ(run.results, (std::vector<int>{1, 1})) << generator->LastError();
    Geometry g;
    EXPECT_NEAR(g.Area(g.FromPolygon(run.seamlines[0])), c.first, 1e-9);
    EXPECT_NEAR(g.Area(g.FromPolygon(run.seamlines[1])), c.second, 1e-9);
  }
}

TEST(SeamlineGenerator, FootprintWithoutNeighboursKeepsItselfAndUnknownIdsAreDropped) {
  Service service({{Rectangle(0, 0, 10, 10)}, {Rectangle(100, 100, 110, 110)}});
  auto generator = ILintra::Create();
  Global::NameValueMap map;
  map[kServiceFilePath] = service.Definition();
  ASSERT_EQ(generator->ApplyProperties(map), 1);
  ASSERT_EQ(generator->SetRasterArea({0, 10, 0, 10}, "R1"), 1);
  std::vector<std::string> right{"Nope", "R2"}, bottom{"Gone"};
  Pixmor::Polygon seamline;
  ASSERT_EQ(generator->ComputeSeamline(seamline, right, bottom, {}, {}, {}), 1);
  EXPECT_EQ(right, std::vector<std::string>{"R2"});
  EXPECT_TRUE(bottom.empty());
  Geometry g;
  EXPECT_DOUBLE_EQ(g.Area(g.FromPolygon(seamline)), 100.0);
  // A footprint the service does not hold has no seamline.
  ASSERT_EQ(generator->SetRasterArea({}, "R9"), 1);
  EXPECT_EQ(generator->ComputeSeamline(seamline, right, bottom, {}, {}, {}), 0);
  EXPECT_NE(generator->LastError().find("R9"), std::string::npos);
}

TEST(SeamlineGenerator, SelfIntersectingFootprintIsRepairedAndOneWithoutAreaRefused) {
  // A bow tie (two triangles meeting in a point) and a flat ring with no area.
  const ShapeRing bowTie{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  const ShapeRing flat{{20, 0}, {30, 0}, {40, 0}};
  Service service({{bowTie}, {flat}, {Rectangle(5, 0, 15, 10)}});
  auto generator = ILintra::Create();
  Global::NameValueMap map;
  map[kServiceFilePath] = service.Definition();
  ASSERT_EQ(generator->ApplyProperties(map), 1);
  ASSERT_EQ(generator->SetRasterArea({}, "R1"), 1);
  std::vector<std::string> right{"R2", "R3"}, bottom;
  Pixmor::Polygon seamline;
  ASSERT_EQ(generator->ComputeSeamline(seamline, right, bottom, {}, {}, {}), 1)
      << generator->LastError();
  // The bow tie is read as two triangles (by the shape reader or by the repair); the flat ring has
  // nothing to keep.
  EXPECT_EQ(generator->RefusedFootprints(), 1);
  EXPECT_EQ(right, std::vector<std::string>{"R3"});
  Geometry g;
  // The repaired bow tie (area 50) keeps what lies nearer to its centre (5, 5) than to (10, 5).
  const double area = g.Area(g.FromPolygon(seamline));
  EXPECT_GT(area, 0.0);
  EXPECT_LT(area, 50.0);
}

TEST(SeamlineGenerator, FootprintTableOutsideTheServiceFolderIsRefused) {
  Service service({{Rectangle(0, 0, 10, 10)}}, "..\\..\\elsewhere\\Footprint.shp");
  auto generator = ILintra::Create();
  Global::NameValueMap map;
  map[kServiceFilePath] = service.Definition();
  ASSERT_EQ(generator->ApplyProperties(map), 1);
  ASSERT_EQ(generator->SetRasterArea({}, "R1"), 1);
  std::vector<std::string> none;
  Pixmor::Polygon seamline;
  EXPECT_EQ(generator->ComputeSeamline(seamline, none, none, {}, {}, {}), 0);
  EXPECT_NE(generator->LastError().find("leads out"), std::string::npos);
}

TEST(SeamlineGenerator, RotationTurnsAboutTheOriginAndBack) {
  auto generator = ILintra::Create();
  Pixmor::Polygon polygon{{0}, {{1, 0, 0}, {0, 2, 0}}};
  ASSERT_EQ(generator->RotatePolygon(polygon, 90, false), 1);
  EXPECT_NEAR(polygon.points[0].x, 0, 1e-12);
  EXPECT_NEAR(polygon.points[0].y, 1, 1e-12);
  EXPECT_NEAR(polygon.points[1].x, -2, 1e-12);
  ASSERT_EQ(generator->RotatePolygon(polygon, 90, true), 1);
  EXPECT_NEAR(polygon.points[1].y, 2, 1e-12);
  Pixmor::Polygon empty;
  EXPECT_EQ(generator->RotatePolygon(empty, 10, false), 0);
}

TEST(SeamlineGenerator, AreaRenderingNamesTheNearestCoveringFootprintOfEachCell) {
  // Two squares overlapping over x 60..100; the bisector of their centres is x = 80.
  Service service({{Rectangle(0, 0, 100, 100)}, {Rectangle(60, 0, 160, 100)}});
  auto generator = ILintra::Create();
  Global::NameValueMap map;
  const std::string output = service.File("owners.tif");
  map[kFilePath] = service.Definition();
  map[kOutput] = output;
  for (const auto& [key, value] : std::map<std::string, std::string>{{"XMin", "-20"},
                                                                     {"YMin", "0"},
                                                                     {"XMax", "180"},
                                                                     {"YMax", "100"},
                                                                     {"Cols", "20"},
                                                                     {"Rows", "2"}}) {
    map[key] = value;
  }
  ASSERT_EQ(generator->ApplyProperties(map), 1) << generator->LastError();
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpen(output.c_str(), GA_ReadOnly);
  ASSERT_NE(dataset, nullptr);
  std::vector<uint32_t> owners(40);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, 20, 2, owners.data(), 20, 2,
                         GDT_UInt32, 0, 0),
            CE_None);
  GDALClose(dataset);
  // Cells of 10 units from x = -20: -15 none, 5..75 the first, 85..155 the second, 165+ none.
  const std::vector<uint32_t> row{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0};
  EXPECT_EQ(std::vector<uint32_t>(owners.begin(), owners.begin() + 20), row);
  EXPECT_EQ(std::vector<uint32_t>(owners.begin() + 20, owners.end()), row);

  map["Cols"] = "0";
  EXPECT_EQ(generator->ApplyProperties(map), 0);
  EXPECT_NE(generator->LastError().find("Cols"), std::string::npos);
}

}  // namespace
}  // namespace QUARLO::Veldra::Lintra
