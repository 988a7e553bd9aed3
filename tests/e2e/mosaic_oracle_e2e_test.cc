// Whole-system test of a published folder against an oracle made with GDAL alone: nine overlapping
// scenes in three spatial references, each of one value, beside a scene of another kind and a
// GeoTIFF cut short, published as scripts/run publishes a folder (scripts/publish.py writes the
// command scripts, VelxCommand builds each service with its seamlines and overviews) and served by
// Servora. Each scene warped by GDAL (nearest, exact transformer) onto the request's grid says
// where it lies; the rule of the mosaic method says which one is on top. Pixels within one pixel
// of a footprint edge, or of a seamline, are ambiguous: counted, not judged.
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mosaic/tests/definition_builder.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
using Client::ImageLayout;
using Client::ProviderClient;
using MosaicTesting::Project;

constexpr char kServiceSrs[] = "EPSG:32633";
// The scenes: a 3 x 3 grid of 1.5 km squares 1 km apart (with a jitter), near 12.1 E 45.2 N.
constexpr double kX0 = 271000, kY0 = 5009000, kCell = 10;
constexpr int kScenes = 9, kSide = 150;
// The request at the base pixel size covers the grid: 350 x 350 pixels of 10 m.
constexpr double kLeft = kX0 - 100, kTop = kY0 + 100;
constexpr uint32_t kColumns = 350, kRows = 350;

int ValueOf(int k) { return 20 + 25 * k; }
// The acquisition date of scene k as the footprint table holds it (YYYYMMDD).
double DateOf(int k) { return 20100000 + 10000 * ((k * 5) % kScenes) + 101; }

struct Scene {
  std::string path, name, srs;
  int value = 0;
  double date = 0;
  double centreX = 0, centreY = 0;  // the envelope centre of its extent in the service's reference
  std::vector<uint8_t> cover;       // its pixels warped onto the request's grid (0: outside)
};

// One grid of the request: left, top, pixel size, columns, rows.
struct Grid {
  double left, top, cell;
  uint32_t columns, rows;
};

// The scene warped by GDAL onto the grid in the service's reference (nearest, exact transformer).
std::vector<uint8_t> Warp(const std::string& path, const Grid& g) {
  GDALDatasetH in = GDALOpen(path.c_str(), GA_ReadOnly);
  if (in == nullptr) return {};
  GDALDatasetH out = GDALCreate(GDALGetDriverByName("MEM"), "", static_cast<int>(g.columns),
                                static_cast<int>(g.rows), 1, GDT_Byte, nullptr);
  double gt[6] = {g.left, g.cell, 0, g.top, 0, -g.cell};
  GDALSetGeoTransform(out, gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRSetFromUserInput(srs, kServiceSrs);
  char* wkt = nullptr;
  OSRExportToWkt(srs, &wkt);
  GDALSetProjection(out, wkt);
  CPLFree(wkt);
  OSRDestroySpatialReference(srs);
  const char* argv[] = {"-r", "near", "-et", "0", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(argv), nullptr);
  int failed = 0;
  const bool warped = GDALWarp(nullptr, out, 1, &in, options, &failed) != nullptr && failed == 0;
  GDALWarpAppOptionsFree(options);
  std::vector<uint8_t> pixels(static_cast<size_t>(g.columns) * g.rows);
  const bool read =
      warped && GDALRasterIO(GDALGetRasterBand(out, 1), GF_Read, 0, 0, static_cast<int>(g.columns),
                             static_cast<int>(g.rows), pixels.data(), static_cast<int>(g.columns),
                             static_cast<int>(g.rows), GDT_Byte, 0, 0) == CE_None;
  GDALClose(out);
  GDALClose(in);
  return read ? pixels : std::vector<uint8_t>{};
}

// The order of a method: a key per scene (smaller on top; NaN: never shown), and whether a point
// lies within `margin` of the boundary between the two scenes the rule weighs by distance.
enum class Rule { kNorthwest, kSeamline, kLock, kByAttribute };

class MosaicOracleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = std::make_unique<TestSystem>();
    system_->ExportEnvironment();
    std::string error;
    ASSERT_TRUE(MosaicTesting::InstallTemplates(system_->Path("home"), &error)) << error;
    data_ = system_->Path("data");
    folder_ = data_ + "/scenes";
    fs::create_directories(folder_);
    fs::create_directories(data_ + "/services");
    const char* references[] = {"EPSG:32633", "EPSG:32632", "EPSG:4326"};
    for (int k = 0; k < kScenes; ++k) {
      Scene s;
      s.srs = references[k % 3];
      s.name = "scene" + std::to_string(k);
      s.path = folder_ + "/" + s.name + ".tif";
      s.value = ValueOf(k);
      s.date = DateOf(k);
      double x = kX0 + 1000 * (k % 3) + (k * 37) % 90, y = kY0 - 1000 * (k / 3) - (k * 53) % 70;
      double cellX = kCell, cellY = kCell;
      if (s.srs != kServiceSrs) (void)Project(kServiceSrs, s.srs, x, y);
      if (s.srs == "EPSG:4326") cellX = 0.000127, cellY = 0.00009;
      MosaicTesting::RasterSpec spec;
      spec.path = s.path;
      spec.columns = spec.rows = kSide;
      const double gt[6] = {x, cellX, 0, y, 0, -cellY};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = s.srs;
      spec.value = s.value;
      const int date = static_cast<int>(s.date);
      char text[32];
      std::snprintf(text, sizeof text, "%04d:%02d:%02d 10:00:00", date / 10000, date / 100 % 100,
                    date % 100);
      spec.date = text;
      ASSERT_TRUE(MosaicTesting::WriteRaster(spec, &error)) << error;
      // The envelope of its extent in the service's reference, its edges followed closely.
      double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
      for (int i = 0; i <= 64; ++i) {
        const double t = kSide * i / 64.0;
        const double edge[4][2] = {{t, 0}, {t, kSide}, {0, t}, {kSide, t}};
        for (const auto& p : edge) {
          double px = gt[0] + p[0] * gt[1], py = gt[3] + p[1] * gt[5];
          if (s.srs != kServiceSrs) (void)Project(s.srs, kServiceSrs, px, py);
          minX = std::min(minX, px), maxX = std::max(maxX, px);
          minY = std::min(minY, py), maxY = std::max(maxY, py);
        }
      }
      s.centreX = (minX + maxX) / 2, s.centreY = (minY + maxY) / 2;
      scenes_.push_back(s);
    }
    // Another kind (one band of 16 bits) and a file cut short.
    MosaicTesting::RasterSpec other;
    other.path = folder_ + "/x-uint16.tif";
    other.columns = other.rows = 50;
    other.type = GDT_UInt16;
    const double gt[6] = {kX0 + 500, kCell, 0, kY0 - 500, 0, -kCell};
    std::copy(gt, gt + 6, other.geoTransform);
    other.srs = kServiceSrs;
    other.value = 3000;
    ASSERT_TRUE(MosaicTesting::WriteRaster(other, &error)) << error;
    MosaicTesting::RasterSpec cut = other;
    cut.path = folder_ + "/y-cut.tif";
    cut.type = GDT_Byte;
    cut.columns = cut.rows = 300;
    cut.value = 7;
    ASSERT_TRUE(MosaicTesting::WriteRaster(cut, &error)) << error;
    fs::resize_file(cut.path, fs::file_size(cut.path) / 2);
  }
  void TearDown() override { system_.reset(); }

  // Publishes the folder: the command scripts of scripts/publish.py, each run by VelxCommand.
  void Publish() {
    const TestSupport::ProgramResult install = TestSupport::RunProgram(
        TestSystem::Program("veldra-install"), {}, system_->Environment(), 60000);
    ASSERT_EQ(install.exitCode, 0) << install.errors;
    const std::string list = data_ + "/services/scenes.services";
    const TestSupport::ProgramResult script = TestSupport::RunProgram(
        "/usr/bin/python3",
        {TestSupport::SourcePath("scripts/publish.py"), "script", folder_, "--name", "scenes",
         "--service-dir", data_ + "/services", "--list", list, "--seamlines", "--overviews"},
        system_->Environment(), 120000);
    ASSERT_EQ(script.exitCode, 0) << script.output << script.errors;
    published_ = script.output;
    for (const std::string& service : {std::string("scenes"), std::string("scenes-1b-uint16")}) {
      const TestSupport::ProgramResult build = TestSupport::RunProgram(
          TestSystem::Program("VelxCommand"),
          {data_ + "/services/" + service + ".VelxCmd", "--ExitOnError=True"},
          system_->Environment(), 240000);
      ASSERT_EQ(build.exitCode, 0) << build.output << build.errors;
      logs_[service] = build.output;
    }
  }

  void Serve() {
    std::string error;
    const std::vector<ServiceEntry> services = {
        {"scenes", "VelxDef://" + data_ + "/services/scenes.VelxDef/ImageService.VelxDef"}};
    ASSERT_TRUE(system_->StartServing("oracle-provider", services, &port_, &error)) << error;
    ASSERT_TRUE(WaitFor(
        [&] {
          return ReadText(system_->CentralState()).find("State=\"Registered\"") !=
                     std::string::npos ||
                 !system_->servora.Running();
        },
        60000))
        << ReadText(system_->Path("servora.err"));
  }

  std::vector<uint8_t> Fetch(const std::string& properties, const Grid& g, std::string* error) {
    ProviderClient client("127.0.0.1", std::to_string(port_));
    const std::string info =
        "<Veldra><Client><SessionInfo><ApplicationName>e2e</ApplicationName><MachineName>"
        "localhost</MachineName><UserName>e2e</UserName></SessionInfo></Client></Veldra>";
    ImageLayout layout;
    std::vector<uint8_t> image;
    const bool ok =
        client.OpenSession("scenes", info, error) &&
        (properties.empty() ||
         client.SetClientProperties(
             "<ImageServiceProperties>" + properties + "</ImageServiceProperties>", error)) &&
        client.SetAoi(g.left, g.top - g.rows * g.cell, g.left + g.columns * g.cell, g.top,
                      g.columns, g.rows, error) &&
        client.ExtractAoi(error) && client.GetStreamingProperties(&layout, error) &&
        client.StreamImage(layout, 1u << 20, &image, error) && client.DoneWithImage(error);
    return ok ? image : std::vector<uint8_t>{};
  }

  // The raster ids of the scenes by name, from the footprint table.
  std::map<std::string, std::string> RasterIds() {
    std::map<std::string, std::string> ids;
    const std::string path = data_ + "/services/scenes.VelxDef/Footprint.shp";
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (ds == nullptr) return ids;
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      ids[OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "RasterName"))] =
          OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "RasterID"));
      OGR_F_Destroy(f);
    }
    GDALClose(ds);
    return ids;
  }

  // The value the rule puts at a pixel of the grid: 0 for none; -1 when the pixel is ambiguous
  // (a scene's cover changes within one pixel, or a seamline passes within one pixel).
  int Expected(Rule rule, const Grid& g, uint32_t c, uint32_t r, const std::vector<int>& lock,
               double base) const {
    const auto at = [&](const Scene& s, long cc, long rr) {
      return s.cover[static_cast<size_t>(rr) * g.columns + static_cast<size_t>(cc)] != 0;
    };
    std::vector<const Scene*> covering;
    for (const Scene& s : scenes_) {
      const bool inside = at(s, c, r);
      for (long dr = -1; dr <= 1; ++dr) {
        for (long dc = -1; dc <= 1; ++dc) {
          const long cc = static_cast<long>(c) + dc, rr = static_cast<long>(r) + dr;
          if (cc < 0 || rr < 0 || cc >= static_cast<long>(g.columns) ||
              rr >= static_cast<long>(g.rows) || at(s, cc, rr) != inside) {
            return -1;
          }
        }
      }
      if (inside) covering.push_back(&s);
    }
    const double x = g.left + (c + 0.5) * g.cell, y = g.top - (r + 0.5) * g.cell;
    const auto key = [&](const Scene& s) {
      switch (rule) {
        case Rule::kNorthwest:
          return s.centreX - 2 * s.centreY;
        case Rule::kSeamline:
          return std::hypot(s.centreX - x, s.centreY - y);
        case Rule::kLock: {
          const auto it = std::find(lock.begin(), lock.end(), &s - scenes_.data());
          return it == lock.end() ? std::nan("") : static_cast<double>(it - lock.begin());
        }
        case Rule::kByAttribute:
          return std::fabs(s.date - base);
      }
      return std::nan("");
    };
    const Scene* best = nullptr;
    double bestKey = 0;
    for (const Scene* s : covering) {
      const double k = key(*s);
      if (std::isnan(k)) continue;
      if (best == nullptr || k < bestKey) best = s, bestKey = k;
    }
    if (best == nullptr) return 0;
    if (rule == Rule::kSeamline) {
      // Within one pixel of the bisector of the nearest centre and another covering one.
      for (const Scene* s : covering) {
        if (s == best) continue;
        const double d = std::hypot(s->centreX - best->centreX, s->centreY - best->centreY);
        if ((key(*s) * key(*s) - bestKey * bestKey) / (2 * d) < g.cell * 1.5) return -1;
      }
    }
    return best->value;
  }

  std::unique_ptr<TestSystem> system_;
  std::string data_, folder_, published_;
  std::map<std::string, std::string> logs_;
  std::vector<Scene> scenes_;
  int port_ = 0;
};

TEST_F(MosaicOracleE2e, EveryMethodAndScaleShowsTheSceneItsRulePutsOnTop) {
  Publish();
  if (HasFatalFailure()) return;
  // The file cut short is named and counted; the other kind is a service of its own.
  EXPECT_NE(published_.find("y-cut.tif' cannot be read"), std::string::npos) << published_;
  EXPECT_NE(logs_["scenes"].find("y-cut.tif' could not be read and is left out"), std::string::npos)
      << logs_["scenes"];
  EXPECT_NE(logs_["scenes"].find("Build completed with 1 errors."), std::string::npos);
  EXPECT_NE(logs_["scenes-1b-uint16"].find("Build completed with 0 errors."), std::string::npos);
  Serve();
  if (HasFatalFailure()) return;

  const Grid fine{kLeft, kTop, kCell, kColumns, kRows};
  for (Scene& s : scenes_) {
    s.cover = Warp(s.path, fine);
    ASSERT_EQ(s.cover.size(), size_t{kColumns} * kRows) << s.path;
  }
  const std::map<std::string, std::string> ids = RasterIds();
  for (const Scene& s : scenes_) ASSERT_EQ(ids.count(s.name), 1u) << s.name;
  const std::vector<int> lock = {4, 1};
  const double base = DateOf(6) + 3;
  struct Case {
    const char* name;
    Rule rule;
    std::string properties;
  };
  const Case cases[] = {
      {"Northwest", Rule::kNorthwest, "<MosaicMethod>Northwest</MosaicMethod>"},
      {"Seamline", Rule::kSeamline, "<MosaicMethod>Seamline</MosaicMethod>"},
      {"default (Seamline)", Rule::kSeamline, ""},
      {"LockRaster", Rule::kLock,
       "<MosaicMethod>LockRaster</MosaicMethod><LockImageId>" + ids.at("scene4") + ";" +
           ids.at("scene1") + "</LockImageId>"},
      {"ByAttribute", Rule::kByAttribute,
       "<MosaicMethod>ByAttribute</MosaicMethod><TileOrderField>AcqDate</TileOrderField>"
       "<TileOrderBase>" +
           std::to_string(static_cast<int>(base)) + "</TileOrderBase>"},
  };
  std::map<std::string, std::vector<uint8_t>> images;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::vector<uint8_t> image = Fetch(c.properties, fine, &error);
    ASSERT_EQ(image.size(), size_t{kColumns} * kRows) << error;
    images[c.name] = image;
    size_t judged = 0, ambiguous = 0, differing = 0;
    std::string first;
    for (uint32_t r = 0; r < kRows; ++r) {
      for (uint32_t col = 0; col < kColumns; ++col) {
        const int want = Expected(c.rule, fine, col, r, lock, base);
        if (want < 0) {
          ++ambiguous;
          continue;
        }
        ++judged;
        const int got = image[size_t{r} * kColumns + col];
        if (got != want && differing++ == 0) {
          first = std::to_string(col) + "," + std::to_string(r) + ": got " + std::to_string(got) +
                  ", expected " + std::to_string(want);
        }
      }
    }
    EXPECT_GT(judged, size_t{kColumns} * kRows * 3 / 4) << ambiguous << " ambiguous";
    EXPECT_EQ(differing, 0u) << first << " (" << judged << " judged, " << ambiguous
                             << " ambiguous)";
  }
  // Seamline and Northwest differ where the nearest centre is not the first in Northwest order.
  size_t apart = 0, shouldDiffer = 0;
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t col = 0; col < kColumns; ++col) {
      const int nw = Expected(Rule::kNorthwest, fine, col, r, lock, base);
      const int sl = Expected(Rule::kSeamline, fine, col, r, lock, base);
      if (nw < 0 || sl < 0 || nw == sl) continue;
      ++shouldDiffer;
      const size_t i = size_t{r} * kColumns + col;
      if (images["Northwest"][i] != images["Seamline"][i]) ++apart;
    }
  }
  EXPECT_GT(shouldDiffer, 5000u);
  EXPECT_EQ(apart, shouldDiffer);

  // The default method at 3 and 9 times the base pixel size (the coarser from the overviews)
  // shows, away from the edges, the scene the fine mosaic shows at each pixel's centre.
  for (const int factor : {3, 9}) {
    SCOPED_TRACE(factor);
    const Grid coarse{kLeft, kTop, kCell * factor, kColumns / factor, kRows / factor};
    std::string error;
    const std::vector<uint8_t> image = Fetch("", coarse, &error);
    ASSERT_EQ(image.size(), size_t{coarse.columns} * coarse.rows) << error;
    size_t judged = 0, same = 0;
    for (uint32_t r = 0; r < coarse.rows; ++r) {
      for (uint32_t col = 0; col < coarse.columns; ++col) {
        // The fine pixels within one coarse pixel of the centre all show one scene.
        const long cc = static_cast<long>(col) * factor + factor / 2;
        const long rr = static_cast<long>(r) * factor + factor / 2;
        std::set<int> shown;
        for (long dr = -factor - factor / 2; dr <= factor + factor / 2; ++dr) {
          for (long dc = -factor - factor / 2; dc <= factor + factor / 2; ++dc) {
            const long fc = cc + dc, fr = rr + dr;
            if (fc < 0 || fr < 0 || fc >= kColumns || fr >= kRows) {
              shown.insert(-1);
              continue;
            }
            shown.insert(Expected(Rule::kSeamline, fine, static_cast<uint32_t>(fc),
                                  static_cast<uint32_t>(fr), lock, base));
          }
        }
        if (shown.size() != 1 || *shown.begin() <= 0) continue;
        ++judged;
        if (image[size_t{r} * coarse.columns + col] == *shown.begin()) ++same;
      }
    }
    EXPECT_GT(judged, size_t{coarse.columns} * coarse.rows / 8);
    EXPECT_GE(same * 100, judged * 95) << same << " of " << judged;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
