// Whole-system tests of mosaic services: a service definition made with the editor's model from
// thirty overlapping rasters in three spatial references is assigned by the central server peer
// and served by Servora; images fetched over RPC match, pixel for pixel, the mosaic worked out
// from the footprints by each method's rule. A scene georeferenced by an RPC model lands where
// gdalwarp -rpc with the same elevation model puts it. Bad definitions are refused at load; an
// item file that cannot be read fails the request, named. After a flood of large requests
// Servora's resident memory comes back to its figure before the flood.
#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mosaic/tests/definition_builder.h"
#include "mosaic/tests/mosaic_oracle.h"
#include "tests/e2e/command_script.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"
#include "tests/support/process_memory.h"
#include "tests/support/temp_folder.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
namespace Testing = MosaicTesting;
using Client::ImageLayout;
using Client::ProviderClient;
using Testing::Project;

constexpr char kProvider[] = "mosaic-provider";
constexpr char kServiceSrs[] = "EPSG:32633";
// The rasters lie in a 2.2 km square of UTM 33 N near 12.1 E 45.2 N, where UTM 32 N and
// geographic rasters are used too; the areas asked for are 256 x 256 pixels of 10 m.
constexpr double kX0 = 271000, kY0 = 5009000;
constexpr uint32_t kSide = 256;
constexpr double kCell = 10;

// One image request over RPC, with what the provider says about it.
struct Fetched {
  std::vector<uint8_t> image;
  ImageLayout layout;
  std::string notices;
  std::string metadata;
  std::string error;
};

Fetched Fetch(int port, const std::string& service, const std::string& properties, double xMin,
              double yMin, double xMax, double yMax, uint32_t columns, uint32_t rows) {
  Fetched f;
  ProviderClient client("127.0.0.1", std::to_string(port));
  const std::string info =
      "<Veldra><Client><SessionInfo><ApplicationName>e2e</ApplicationName><MachineName>localhost"
      "</MachineName><UserName>e2e</UserName></SessionInfo></Client></Veldra>";
  const bool ok =
      client.OpenSession(service, info, &f.error) &&
      (properties.empty() ||
       client.SetClientProperties(
           "<ImageServiceProperties>" + properties + "</ImageServiceProperties>", &f.error)) &&
      client.SetAoi(xMin, yMin, xMax, yMax, columns, rows, &f.error) &&
      client.ExtractAoi(&f.error, &f.notices) &&
      client.GetStreamingProperties(&f.layout, &f.error) &&
      client.StreamImage(f.layout, 1u << 20, &f.image, &f.error) &&
      client.GetImageMetadata("Detailed", &f.metadata, &f.error) && client.DoneWithImage(&f.error);
  if (!ok) f.image.clear();
  return f;
}

class MosaicE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = std::make_unique<TestSystem>();
    // The editor in this process and Servora share the system's registry (its Home holds the
    // editor's templates).
    setenv("VELDRA_REGISTRY", system_->Path("registry.db").c_str(), 1);
    std::string error;
    ASSERT_TRUE(Testing::InstallTemplates(system_->Path("home"), &error)) << error;
    data_ = system_->Path("data");
    fs::create_directories(data_);
  }
  void TearDown() override { system_.reset(); }

  // Starts the system with the providers file's services.
  void Start(const std::vector<ServiceEntry>& services) {
    std::string error;
    ASSERT_TRUE(system_->StartServing(kProvider, services, &port_, &error)) << error;
    ASSERT_TRUE(WaitFor(
        [&] {
          ProviderClient client("127.0.0.1", std::to_string(port_));
          int32_t state = -1;
          std::string ignored;
          return (client.GetRegistrationState(&state, &ignored) && state == 2) ||
                 !system_->servora.Running();
        },
        60000));
    ASSERT_TRUE(system_->servora.Running()) << ReadText(system_->Path("servora.err"));
    // Every service loaded and registered on the central server.
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string state = ReadText(system_->CentralState());
          for (const ServiceEntry& service : services) {
            if (state.find("Name=\"" + service.name + "\"") == std::string::npos) return false;
          }
          return state.find("State=\"Registered\"") != std::string::npos || services.empty();
        },
        60000))
        << ReadText(system_->CentralState());
  }

  // Thirty rasters filled with their own values and dates; ten in each reference.
  std::vector<std::string> MakeRasters() {
    std::vector<std::string> rasters;
    std::mt19937 random(15);
    std::uniform_real_distribution<double> offset(0, 1600);
    std::uniform_int_distribution<int> size(60, 100);
    const char* references[] = {"EPSG:32633", "EPSG:32632", "EPSG:4326"};
    for (int k = 0; k < 30; ++k) {
      const std::string srs = references[k % 3];
      Testing::RasterSpec spec;
      spec.path = data_ + "/scene" + std::to_string(k) + ".tif";
      spec.columns = size(random);
      spec.rows = size(random);
      double x = kX0 + offset(random), y = kY0 + 600 + offset(random);
      double cellX = 10, cellY = 10;
      if (srs != kServiceSrs) (void)Project(kServiceSrs, srs, x, y);
      if (srs == "EPSG:4326") cellX = 0.00013, cellY = 0.00009;
      const double gt[6] = {x, cellX, 0, y, 0, -cellY};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = srs;
      spec.value = 10 + 7 * k;
      char date[32];
      std::snprintf(date, sizeof(date), "%04d:%02d:%02d 10:00:00", 2000 + k, 1 + k % 12,
                    1 + k % 28);
      spec.date = date;
      std::string error;
      EXPECT_TRUE(Testing::WriteRaster(spec, &error)) << error;
      rasters.push_back(spec.path);
    }
    return rasters;
  }

  std::string MakeService(const std::string& name, const std::vector<std::string>& rasters) {
    std::string error;
    Testing::DefinitionBuilder builder;
    EXPECT_TRUE(builder.Create(data_, name, kServiceSrs, 1, "U8", &error)) << error;
    EXPECT_TRUE(builder.AddRasters(rasters, "Scene", {}, &error)) << error;
    EXPECT_TRUE(builder.Set("ClientInterfaceControl/TileOrderFields", "AcqDate", &error));
    // Past the cap the store empties its selection: raised above the test's counts.
    EXPECT_TRUE(builder.Set("Definition/MaxRasterItemsSelected", "100", &error));
    EXPECT_TRUE(builder.Finish(&error)) << error;
    return builder.DefinitionPath();
  }

  // Seamlines of the service with feather width 0, made by a command script that VelxCommand
  // runs (the editor's handler found by ProgID, as the install registers it).
  void GenerateSeamlines(const std::string& definition) {
    const TestSupport::ProgramResult install = TestSupport::RunProgram(
        TestSystem::Program("veldra-install"), {}, system_->Environment(), 60000);
    ASSERT_EQ(install.exitCode, 0) << install.errors;
    const std::string script = data_ + "/Seamlines.VelxCmd";
    TestSupport::WriteText(
        script,
        CommandScript(EditorCommand("LoadImageServiceDefinition",
                                    "<ImageServiceFile>" + definition + "</ImageServiceFile>") +
                      EditorCommand("GenerateSeamline",
                                    "<GenerateSeamline><FeatherWidth>0</FeatherWidth>"
                                    "</GenerateSeamline>")));
    const TestSupport::ProgramResult run =
        TestSupport::RunProgram(TestSystem::Program("VelxCommand"), {script, "--ExitOnError=True"},
                                system_->Environment(), 120000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("Command 'GenerateSeamline' done."), std::string::npos) << run.output;
  }

  std::unique_ptr<TestSystem> system_;
  std::string data_;
  int port_ = 0;
};

TEST_F(MosaicE2e, ImagesOverRpcFollowEachMosaicMethodsRule) {
  const std::string definition = MakeService("Mosaic", MakeRasters());
  Start({{"mosaic", "VelxDef://" + definition}});
  std::string error;
  const auto footprints =
      Testing::ReadFootprints(data_ + "/Mosaic.VelxDef/Footprint.shp", kServiceSrs, &error);
  ASSERT_EQ(footprints.size(), 30u) << error;
  std::vector<std::string> lock;
  for (int k : {17, 3, 25, 8, 11}) lock.push_back(footprints[k].rasterId);
  std::string lockText;
  for (const std::string& id : lock) lockText += (lockText.empty() ? "" : ",") + id;

  struct Case {
    const char* name;
    std::string properties;
    Testing::MosaicRule rule;
    double base;
  };
  const std::vector<Case> cases = {
      {"center", "<MosaicMethod>Center</MosaicMethod>", Testing::MosaicRule::kCenter, 0},
      {"northwest", "<MosaicMethod>Northwest</MosaicMethod>", Testing::MosaicRule::kNorthwest, 0},
      {"nadir", "<MosaicMethod>Nadir</MosaicMethod>", Testing::MosaicRule::kNadir, 0},
      {"lock", "<MosaicMethod>LockRaster</MosaicMethod><LockImageId>" + lockText + "</LockImageId>",
       Testing::MosaicRule::kLockRaster, 0},
      {"by attribute",
       "<MosaicMethod>ByAttribute</MosaicMethod><TileOrderField>AcqDate</TileOrderField>"
       "<TileOrderBase>20991231</TileOrderBase>",
       Testing::MosaicRule::kByAttribute, 20991231},
  };
  // The area reaches past the rasters: there the image is no data.
  const double xMin = kX0 - 200, yMax = kY0 + 2400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fetched f = Fetch(port_, "mosaic", c.properties, xMin, yMax - kSide * kCell,
                            xMin + kSide * kCell, yMax, kSide, kSide);
    ASSERT_EQ(f.image.size(), kSide * kSide) << f.error;
    EXPECT_TRUE(f.layout.hasNoData);
    EXPECT_EQ(f.layout.noData, 0.0);
    Testing::OracleRequest request;
    request.xMin = xMin, request.yMin = yMax - kSide * kCell;
    request.xMax = xMin + kSide * kCell, request.yMax = yMax;
    request.columns = request.rows = kSide;
    request.serviceSrs = kServiceSrs;
    request.rule = c.rule;
    request.lockIds = lock;
    request.tileOrderBase = c.base;
    const std::vector<double> expected = Testing::ExpectedImage(footprints, request, &error);
    ASSERT_FALSE(expected.empty()) << error;
    const Testing::Comparison result = Testing::Compare(f.image, expected, kSide);
    EXPECT_GT(result.judged, kSide * kSide / 2);
    EXPECT_EQ(result.differing, 0u) << result.firstDifference;
    const uint64_t background =
        static_cast<uint64_t>(std::count(expected.begin(), expected.end(), 0.0));
    EXPECT_GT(background, 1000u);  // areas without items, judged and found to be no data
  }

  // An output reference other than the service's: each item lands where GDAL projects it.
  double x0 = kX0 + 200, y0 = kY0 + 800, x1 = kX0 + 1800, y1 = kY0 + 2200;
  (void)Project(kServiceSrs, "EPSG:32632", x0, y0);
  (void)Project(kServiceSrs, "EPSG:32632", x1, y1);
  const double cell = (x1 - x0) / kSide;
  const Fetched f =
      Fetch(port_, "mosaic", "<MosaicMethod>Center</MosaicMethod><Srs><Prj>EPSG:32632</Prj></Srs>",
            x0, y1 - kSide * cell, x1, y1, kSide, kSide);
  ASSERT_EQ(f.image.size(), kSide * kSide) << f.error;
  EXPECT_NE(f.layout.srs.find("32632"), std::string::npos) << f.layout.srs;
  Testing::OracleRequest request;
  request.xMin = x0, request.yMin = y1 - kSide * cell, request.xMax = x1, request.yMax = y1;
  request.columns = request.rows = kSide;
  request.clientSrs = "EPSG:32632";
  request.serviceSrs = kServiceSrs;
  const std::vector<double> expected = Testing::ExpectedImage(footprints, request, &error);
  ASSERT_FALSE(expected.empty()) << error;
  const Testing::Comparison result = Testing::Compare(f.image, expected, kSide);
  EXPECT_GT(result.judged, kSide * kSide / 2);
  EXPECT_EQ(result.differing, 0u) << result.firstDifference;
}

TEST_F(MosaicE2e, AnItemFileThatCannotBeReadFailsTheRequestNamingIt) {
  std::vector<std::string> rasters = MakeRasters();
  rasters.resize(6);
  const std::string definition = MakeService("Few", rasters);
  const std::string whole = data_ + "/scene0.whole.tif";
  fs::copy_file(rasters[0], whole);
  Start({{"few", "VelxDef://" + definition}});
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"removed", [](const std::string& path) { fs::remove(path); }},
      {"strips cut off",
       [](const std::string& path) {
         // Written again with its header first, as GDAL writes a copy, then cut in half: the
         // header reads, the strips of the second half do not.
         GDALDatasetH source = GDALOpen(path.c_str(), GA_ReadOnly);
         ASSERT_NE(source, nullptr);
         const char* options[] = {"BLOCKYSIZE=8", nullptr};
         GDALDatasetH copy =
             GDALCreateCopy(GDALGetDriverByName("GTiff"), (path + ".copy.tif").c_str(), source,
                            FALSE, const_cast<char**>(options), nullptr, nullptr);
         GDALClose(source);
         ASSERT_NE(copy, nullptr);
         GDALClose(copy);
         fs::rename(path + ".copy.tif", path);
         fs::resize_file(path, fs::file_size(path) / 2);
       }},
  };
  char aoi[200];
  std::snprintf(aoi, sizeof(aoi), "%.3f,%.3f,%.3f,%.3f", kX0 - 200.0, double{kY0}, kX0 + 2360.0,
                kY0 + 2560.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(whole, rasters[0], fs::copy_options::overwrite_existing);
    c.damage(rasters[0]);
    // The image would miss what the service holds: the request fails and names the raster.
    const Fetched f = Fetch(port_, "few", "<MosaicMethod>Center</MosaicMethod>", kX0 - 200, kY0,
                            kX0 + 2360, kY0 + 2560, kSide, kSide);
    EXPECT_TRUE(f.image.empty());
    EXPECT_NE(f.error.find("could not be read"), std::string::npos) << f.error;
    EXPECT_NE(f.error.find("scene0.tif"), std::string::npos) << f.error;
    // The client tool reports a failure (exit 1), not an area without data (exit 3).
    const auto fetched =
        TestSupport::RunProgram(TestSystem::Program("veldra-client"),
                                {"--port", std::to_string(port_), "--service", "few", "--aoi", aoi,
                                 "--size", "64x64", "--out", system_->Path("damaged.tif")},
                                system_->Environment());
    EXPECT_EQ(fetched.exitCode, 1) << fetched.errors;
    EXPECT_NE(fetched.errors.find("scene0.tif"), std::string::npos) << fetched.errors;
  }
  // Servora's log says it once for each of the four requests, however many strips each read;
  // GDAL's own messages stay off its error output.
  std::string log;
  EXPECT_TRUE(WaitFor(
      [&] {
        log = ReadText(system_->ReporterLog());
        return TestSupport::Occurrences(log, "Raster 'scene0'") >= 4;
      },
      20000))
      << log;
  EXPECT_EQ(TestSupport::Occurrences(log, "Raster 'scene0'"), 4u) << log;
  EXPECT_EQ(TestSupport::Occurrences(log, "Rows from"), 2u) << log;
  EXPECT_EQ(TestSupport::Occurrences(ReadText(system_->Path("servora.err")), "ERROR"), 0u)
      << ReadText(system_->Path("servora.err"));
}

TEST_F(MosaicE2e, TheClientToolListsServicesAndWritesGeoTiffsInTheReferenceAskedFor) {
  std::vector<std::string> rasters = MakeRasters();
  rasters.resize(6);
  const std::string definition = MakeService("Few", rasters);
  Start({{"few", "VelxDef://" + definition}});
  const std::string client = TestSystem::Program("veldra-client");
  const std::string port = std::to_string(port_);
  const auto listed =
      TestSupport::RunProgram(client, {"--port", port, "--list"}, system_->Environment());
  ASSERT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_EQ(listed.output, "few\n");

  std::string error;
  const auto footprints =
      Testing::ReadFootprints(data_ + "/Few.VelxDef/Footprint.shp", kServiceSrs, &error);
  ASSERT_EQ(footprints.size(), 6u) << error;
  // An area of UTM 32 N, in pixels of 10 m, with one raster locked.
  double x0 = kX0 - 200, y0 = kY0 + 400, x1 = kX0 + 2400, y1 = kY0 + 2600;
  (void)Project(kServiceSrs, "EPSG:32632", x0, y0);
  (void)Project(kServiceSrs, "EPSG:32632", x1, y1);
  const std::string out = system_->Path("client.tif");
  char aoi[200];
  std::snprintf(aoi, sizeof(aoi), "%.3f,%.3f,%.3f,%.3f", x0, y0, x0 + 2000, y0 + 1500);
  const auto fetched = TestSupport::RunProgram(
      client,
      {"--port", port, "--service", "few", "--aoi", aoi, "--res", "10", "--srs", "EPSG:32632",
       "--lock", footprints[2].rasterId, "--sampling", "Nearest", "--out", out},
      system_->Environment());
  ASSERT_EQ(fetched.exitCode, 0) << fetched.errors;
  GDALDatasetH image = GDALOpen(out.c_str(), GA_ReadOnly);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(GDALGetRasterXSize(image), 200);
  EXPECT_EQ(GDALGetRasterYSize(image), 150);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(GDALGetProjectionRef(image));
  const char* code = OSRGetAuthorityCode(srs, nullptr);
  EXPECT_STREQ(code != nullptr ? code : "", "32632");
  OSRDestroySpatialReference(srs);
  int hasNoData = 0;
  const double noData = GDALGetRasterNoDataValue(GDALGetRasterBand(image, 1), &hasNoData);
  EXPECT_TRUE(hasNoData);
  EXPECT_EQ(noData, 0.0);
  std::vector<uint8_t> pixels(200 * 150);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(image, 1), GF_Read, 0, 0, 200, 150, pixels.data(), 200,
                         150, GDT_Byte, 0, 0),
            CE_None);
  GDALClose(image);
  // Only the locked raster shows; the rest is no data.
  const auto locked = static_cast<uint8_t>(footprints[2].value);
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), locked), 1000);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), locked) +
                std::count(pixels.begin(), pixels.end(), uint8_t{0}),
            static_cast<std::ptrdiff_t>(pixels.size()));

  // The Viewpoint method from a raster's nadir point shows that raster there.
  for (const size_t k : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(k);
    const double x = footprints[k].nadirX, y = footprints[k].nadirY;
    std::snprintf(aoi, sizeof(aoi), "%.3f,%.3f,%.3f,%.3f", x - 100, y - 100, x + 100, y + 100);
    char point[100];
    std::snprintf(point, sizeof(point), "%.3f,%.3f", x, y);
    const std::string view = system_->Path("view.tif");
    const auto viewed =
        TestSupport::RunProgram(client,
                                {"--port", port, "--service", "few", "--aoi", aoi, "--size",
                                 "20x20", "--viewpoint", point, "--out", view},
                                system_->Environment());
    ASSERT_EQ(viewed.exitCode, 0) << viewed.errors;
    EXPECT_EQ(TestSupport::GdalReadBytes(view, 10, 10, 1, 1),
              std::vector<uint8_t>{static_cast<uint8_t>(footprints[k].value)});
  }
  // The rasters' ids, names, kind, pixel sizes and extents.
  const auto items = TestSupport::RunProgram(
      client, {"--port", port, "--service", "few", "--items"}, system_->Environment());
  ASSERT_EQ(items.exitCode, 0) << items.errors;
  for (const auto& f : footprints) {
    EXPECT_NE(items.output.find(f.rasterId + "\t" + f.rasterName + "\t1 band(s) of Byte\t"),
              std::string::npos)
        << items.output;
  }
  // ByAttribute needs its field and base together; an unknown method is answered with the list.
  std::snprintf(aoi, sizeof(aoi), "%.3f,%.3f,%.3f,%.3f", kX0, kY0, kX0 + 500, kY0 + 500);
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"--order-field", "AcqDate", "--order-base", "20230101"}, 0, ""},
      {{"--order-field", "AcqDate"}, 1, "--order-field and --order-base go together"},
      {{"--viewpoint", "12"}, 1, "--viewpoint needs two numbers"},
      {{"--lock", footprints[1].rasterId + ";nosuch"},
       1,
       "no raster of service 'few' has the id 'nosuch'; 'veldra-client --port " + port +
           " --service few --items' lists them"},
      {{"--mosaic-method", "Nearestcentre"},
       1,
       "use one of Center, Northwest, Nadir, Viewpoint, LockRaster, ByAttribute"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {
        "--port", port,     "--service", "few",   "--aoi",
        aoi,      "--size", "50x50",     "--out", system_->Path("case.tif")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = TestSupport::RunProgram(client, arguments, system_->Environment());
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0] << ": " << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
}

TEST_F(MosaicE2e, DefinitionsOutsideTheRootsOrCorruptAreRefusedAtLoad) {
  // A raster outside the allowed source roots.
  const std::string outside = system_->Path("elsewhere");
  fs::create_directories(outside);
  Testing::RasterSpec spec;
  spec.path = outside + "/far.tif";
  const double gt[6] = {kX0, 10, 0, kY0, 0, -10};
  std::copy(gt, gt + 6, spec.geoTransform);
  spec.srs = kServiceSrs;
  std::string error;
  ASSERT_TRUE(Testing::WriteRaster(spec, &error)) << error;
  const std::string far = MakeService("Far", {spec.path});
  // A definition document that is not one.
  const std::string broken = data_ + "/Broken.VelxDef";
  fs::create_directories(broken);
  std::ofstream(broken + "/ImageService.VelxDef") << "<Veldra><ImageServiceDefinition>";
  Start({});
  std::string output;
  EXPECT_NE(system_->CentralCall(port_, {"add-service", "far", "VelxDef://" + far}, &output), 0);
  EXPECT_NE(output.find(spec.path), std::string::npos) << output;
  EXPECT_NE(output.find("outside the allowed source roots"), std::string::npos) << output;
  EXPECT_NE(system_->CentralCall(port_, {"add-service", "broken", broken}, &output), 0);
  EXPECT_NE(output.find("could not be read"), std::string::npos) << output;
}

TEST_F(MosaicE2e, ASceneWithAnRpcModelIsOrthorectifiedWithTheElevationModel) {
  Testing::SceneSpec scene;
  scene.path = data_ + "/scene.tif";
  Testing::ElevationSpec dem;
  dem.path = data_ + "/terrain.tif";
  dem.x0 = 496000, dem.y0 = 4987000, dem.columns = 270, dem.rows = 300;
  std::string error;
  ASSERT_TRUE(Testing::WriteRpcScene(scene, &error)) << error;
  ASSERT_TRUE(Testing::WriteElevation(dem, &error)) << error;
  std::vector<ServiceEntry> services;
  for (const auto& [name, generator] :
       std::vector<std::pair<std::string, std::map<std::string, std::string>>>{
           {"terrain", {{"DEMSourceID", "Terrain"}, {"AnchorSpacing", "4"}}},
           {"flat", {{"AnchorSpacing", "4"}}}}) {
    Testing::DefinitionBuilder builder;
    ASSERT_TRUE(builder.Create(data_, name, "EPSG:32632", 1, "U8", &error)) << error;
    ASSERT_TRUE(builder.Set("Definition/ProcessChain/ElevationSource/Id", "Terrain", &error));
    ASSERT_TRUE(builder.Set("Definition/ProcessChain/ElevationSource/Raster", dem.path, &error));
    ASSERT_TRUE(builder.AddRasters({scene.path}, "Raster", generator, &error)) << error;
    ASSERT_TRUE(builder.Finish(&error)) << error;
    services.push_back({name, "VelxDef://" + builder.DefinitionPath()});
  }
  Start(services);
  // 200 x 200 pixels of 15 m around the scene's centre, bilinear.
  const double xMin = 498500, yMax = 4984450, cell = 15;
  const uint32_t side = 200;
  // gdalwarp -rpc with the same elevation model, approximate transformer at 0.125 pixel.
  const std::string out = system_->Path("gdal.tif");
  std::vector<std::string> args = {"-rpc",
                                   "-to",
                                   "RPC_DEM=" + dem.path,
                                   "-t_srs",
                                   "EPSG:32632",
                                   "-r",
                                   "bilinear",
                                   "-et",
                                   "0.125",
                                   "-ts",
                                   std::to_string(side),
                                   std::to_string(side),
                                   "-te"};
  for (double v : {xMin, yMax - side * cell, xMin + side * cell, yMax}) {
    args.push_back(std::to_string(v));
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
  GDALDatasetH src = GDALOpen(scene.path.c_str(), GA_ReadOnly);
  int usage = 0;
  GDALDatasetH dst = GDALWarp(out.c_str(), nullptr, 1, &src, options, &usage);
  GDALWarpAppOptionsFree(options);
  ASSERT_NE(dst, nullptr);
  std::vector<uint8_t> gdal(side * side);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(dst, 1), GF_Read, 0, 0, side, side, gdal.data(), side,
                         side, GDT_Byte, 0, 0),
            CE_None);
  GDALClose(dst);
  GDALClose(src);
  const auto expected = Testing::BlobCentres(gdal, side, side, 70, 40);
  ASSERT_GT(expected.size(), 40u);

  const Fetched terrain = Fetch(port_, "terrain", "<SamplingMethod>Bilinear</SamplingMethod>", xMin,
                                yMax - side * cell, xMin + side * cell, yMax, side, side);
  ASSERT_EQ(terrain.image.size(), side * side) << terrain.error;
  const auto near =
      Testing::MatchCentres(expected, Testing::BlobCentres(terrain.image, side, side, 70, 40));
  EXPECT_EQ(near.count, expected.size());
  EXPECT_LT(near.largest, 0.5) << "mean " << near.mean;

  const Fetched flat = Fetch(port_, "flat", "<SamplingMethod>Bilinear</SamplingMethod>", xMin,
                             yMax - side * cell, xMin + side * cell, yMax, side, side);
  ASSERT_EQ(flat.image.size(), side * side) << flat.error;
  const auto far =
      Testing::MatchCentres(expected, Testing::BlobCentres(flat.image, side, side, 70, 40));
  EXPECT_GT(far.largest, 2.0) << "mean " << far.mean;
}

// Seamlines generated for a regular overlapping layout by a command script run by VelxCommand,
// then served with the "Seamline" method:
// every pixel comes from the raster whose seamline (read back with OGR) holds the pixel's centre.
TEST_F(MosaicE2e, TheSeamlineMethodShowsEachPixelFromTheRasterWhoseSeamlineHoldsIt) {
  // Four by four rasters of 80 x 80 pixels of 10 m, 560 m apart (30 % overlap), a little off the
  // lattice, each filled with its own value.
  std::vector<std::string> rasters;
  for (int k = 0; k < 16; ++k) {
    Testing::RasterSpec spec;
    spec.path = data_ + "/tile" + std::to_string(k) + ".tif";
    spec.columns = spec.rows = 80;
    const double x = kX0 + (k % 4) * 560 + (k * 37) % 90,
                 y = kY0 + 2400 - (k / 4) * 560 - (k * 23) % 70;
    const double gt[6] = {x, kCell, 0, y, 0, -kCell};
    std::copy(gt, gt + 6, spec.geoTransform);
    spec.srs = kServiceSrs;
    spec.value = 20 + 13 * k;
    std::string error;
    ASSERT_TRUE(Testing::WriteRaster(spec, &error)) << error;
    rasters.push_back(spec.path);
  }
  std::string error;
  Testing::DefinitionBuilder builder;
  ASSERT_TRUE(builder.Create(data_, "Seams", kServiceSrs, 1, "U8", &error)) << error;
  ASSERT_TRUE(builder.AddRasters(rasters, "Raster", {}, &error)) << error;
  ASSERT_TRUE(builder.Set("Definition/MaxRasterItemsSelected", "100", &error)) << error;
  ASSERT_TRUE(builder.Finish(&error)) << error;
  const std::string definition = builder.DefinitionPath();
  GenerateSeamlines(definition);

  const std::string folder = data_ + "/Seams.VelxDef";
  const auto footprints = Testing::ReadFootprints(folder + "/Footprint.shp", kServiceSrs, &error);
  ASSERT_EQ(footprints.size(), 16u) << error;
  // The seamline table names no raster files: their values come from the footprints.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::vector<Testing::Footprint> seamlines =
      Testing::ReadFootprints(folder + "/Seamline.shp", kServiceSrs, &error);
  CPLPopErrorHandler();
  ASSERT_EQ(seamlines.size(), 16u) << error;
  for (Testing::Footprint& seamline : seamlines) {
    const auto raster = std::find_if(footprints.begin(), footprints.end(), [&](const auto& f) {
      return f.rasterId == seamline.rasterId;
    });
    ASSERT_NE(raster, footprints.end()) << seamline.rasterId;
    seamline.value = raster->value;
    ASSERT_GE(seamline.ring.size(), 4u) << seamline.rasterId;
  }

  Start({{"seams", "VelxDef://" + definition}});
  const double xMin = kX0 - 100, yMax = kY0 + 2500;
  const Fetched f = Fetch(port_, "seams", "<MosaicMethod>Seamline</MosaicMethod>", xMin,
                          yMax - kSide * kCell, xMin + kSide * kCell, yMax, kSide, kSide);
  ASSERT_EQ(f.image.size(), kSide * kSide) << f.error;
  // The seamlines tile the covered area without overlap, so each pixel centre lies in one of them
  // (or in none, where the image is no data).
  Testing::OracleRequest request;
  request.xMin = xMin, request.yMin = yMax - kSide * kCell;
  request.xMax = xMin + kSide * kCell, request.yMax = yMax;
  request.columns = request.rows = kSide;
  request.serviceSrs = kServiceSrs;
  request.rule = Testing::MosaicRule::kCenter;
  const std::vector<double> expected = Testing::ExpectedImage(seamlines, request, &error);
  ASSERT_FALSE(expected.empty()) << error;
  const Testing::Comparison result = Testing::Compare(f.image, expected, kSide);
  EXPECT_GT(result.judged, kSide * kSide / 2);
  EXPECT_EQ(result.differing, 0u) << result.firstDifference;
  // Where footprints overlap this differs from what the footprints alone would give.
  const std::vector<double> byFootprints = Testing::ExpectedImage(footprints, request, &error);
  EXPECT_GT(Testing::Compare(f.image, byFootprints, kSide).differing, 1000u);
  // Every raster shows somewhere.
  for (const Testing::Footprint& seamline : seamlines) {
    EXPECT_NE(std::find(f.image.begin(), f.image.end(), static_cast<uint8_t>(seamline.value)),
              f.image.end())
        << seamline.rasterId;
  }
}


TEST_F(MosaicE2e, AFloodOfLargeRequestsGivesItsMemoryBackOnceItEnds) {
  // Four rasters of 2048 x 2048 pixels in a square; each request of 2048 x 2048 pixels somewhere
  // over it reads parts of all four.
  constexpr int kScene = 2048;
  std::vector<std::string> rasters;
  for (int k = 0; k < 4; ++k) {
    Testing::RasterSpec spec;
    spec.path = data_ + "/large" + std::to_string(k) + ".tif";
    spec.columns = spec.rows = kScene;
    const double gt[6] = {kX0 + (k % 2) * kScene * kCell, kCell, 0,
                          kY0 - (k / 2) * kScene * kCell, 0,     -kCell};
    std::copy(gt, gt + 6, spec.geoTransform);
    spec.srs = kServiceSrs;
    spec.texture = [k](int b, int x, int y) { return (x * 7 + y * 3 + k * 50 + b) % 251; };
    std::string error;
    ASSERT_TRUE(Testing::WriteRaster(spec, &error)) << error;
    rasters.push_back(spec.path);
  }
  Start({{"large", "VelxDef://" + MakeService("Large", rasters)}});
  const pid_t pid = system_->servora.Pid();
  const auto fetch = [&](int i, std::string* error) {
    const double x = kX0 + (i * 613 % kScene) * kCell, y = kY0 - (i * 457 % kScene) * kCell;
    ProviderClient client("127.0.0.1", std::to_string(port_));
    ImageLayout layout;
    std::vector<uint8_t> image;
    return client.FetchImage("large", "<MosaicMethod>Center</MosaicMethod>", x,
                             y - kScene * kCell, x + kScene * kCell, y, kScene, kScene, 1u << 20,
                             &layout, &image, error) &&
           image.size() == size_t{kScene} * kScene;
  };
  // Idle as a server is between requests: the service opened and its first image made.
  std::string error;
  ASSERT_TRUE(fetch(0, &error)) << error;
  const double before = TestSupport::ProcessMemoryMiB(pid, "VmRSS:");
  ASSERT_GT(before, 0);
  TestSupport::ResetPeakResident(pid);

  // 24 clients at once, four images each (a sanitizer's build, whose figures are not checked,
  // only has to serve a few).
  const int clientCount = TestSupport::kResidentFiguresMeaningful ? 24 : 4;
  const int rounds = TestSupport::kResidentFiguresMeaningful ? 4 : 1;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < clientCount; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < rounds; ++r) {
        std::string e;
        if (!fetch(c * rounds + r + 1, &e)) ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  const double peak = TestSupport::ProcessMemoryMiB(pid, "VmHWM:");
  std::printf("Servora resident: %.0f MiB before the flood, %.0f MiB at its peak\n", before, peak);
  if (!TestSupport::kResidentFiguresMeaningful) {
    GTEST_SKIP() << "resident figures are not meaningful in this build";
  }
  // The flood held more than the allowance, or the test shows nothing.
  EXPECT_GT(peak, before + 100);
  // Within 60 s of its end the memory is back within 100 MiB of the figure before it.
  double now = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        now = TestSupport::ProcessMemoryMiB(pid, "VmRSS:");
        return now <= before + 100;
      },
      60000))
      << "resident " << now << " MiB, " << before << " MiB before the flood";
  std::printf("Servora resident after the flood: %.0f MiB\n", now);
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
