// Whole-system test of the main job: scripts/run publishes a folder of overlapping rasters (five in
// a UTM zone, one in geographic coordinates) as one mosaic service with seamlines and service
// overviews, on a free port with its own run folder, and veldra-client asks for the whole service
// with the request scripts/run prints. The image is in the service's coordinate system, holds no
// data where no raster lies and the pixels of the rasters where they lie; a coarse request gets
// them from the overviews, and the "Seamline" mosaic method takes each pixel from the raster whose
// seamline holds it. Ctrl+C stops everything the script started, and so does SIGTERM or SIGINT to
// the script's PID alone, within 5 s; a second start reuses the built service, also when the folder
// is given relative to the caller's folder, and a later port setting moves the provider. Wrong
// command lines and folders are refused with their own messages, before anything starts; a second
// run while one serves names it. One run folder serves every case.
#include <gdal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
using TestSupport::ProcessesNaming;
using TestSupport::ReadText;
using TestSupport::TempFolder;

// Rasters of 400 x 400 pixels of 1 m, 300 m apart in two rows and three columns (each overlaps its
// neighbours by 100 m), the last of the second row left out; the service is in their zone. The
// service is large enough to get overviews of 3 and 9 m.
constexpr double kX0 = 500000, kY0 = 5000000, kStep = 300, kCell = 1;
constexpr int kSide = 400;
constexpr char kServiceSrs[] = "EPSG:32633";
struct Placed {
  int row, column;
};
constexpr Placed kGrid[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}};
// The geographic raster's value; the grid's are 10, 20, ...
constexpr int kGeographicValue = 200;

int ValueOf(int k) { return 10 * (k + 1); }

class RunE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = fs::canonical(dir_.path()).string() + "/run";
    rasters_ = fs::canonical(dir_.path()).string() + "/scenes";
    fs::create_directories(rasters_);
    for (size_t k = 0; k < std::size(kGrid); ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/a%zu.tif", k);
      const int value = ValueOf(static_cast<int>(k));
      ASSERT_TRUE(TestSupport::WriteGeoTiff(rasters_ + name,
                                            {.columns = kSide,
                                             .rows = kSide,
                                             .originX = kX0 + kStep * kGrid[k].column,
                                             .originY = kY0 - kStep * kGrid[k].row,
                                             .pixelSize = kCell,
                                             .srs = kServiceSrs,
                                             .value = [value](int, int, int) { return value; }}));
    }
    // Below the first column, in geographic coordinates with pixels of about 1 m.
    double lon = kX0 + 200, lat = kY0 - 2 * kStep - 200;
    ToGeographic(&lon, &lat);
    ASSERT_TRUE(TestSupport::WriteGeoTiff(
        rasters_ + "/b-geographic.tif", {.columns = kSide,
                                         .rows = kSide,
                                         .originX = lon - kSide / 2 * 0.0000127,
                                         .originY = lat + kSide / 2 * 0.000009,
                                         .pixelSize = 0.0000127,
                                         .pixelHeight = 0.000009,
                                         .srs = "EPSG:4326",
                                         .value = [](int, int, int) { return kGeographicValue; }}));
    // Not a raster: left out of the service.
    TestSupport::WriteText(rasters_ + "/readme.txt", "scenes of the test\n");
    // Another kind of raster (one band of 16 bits), east of the grid: a service of its own.
    ASSERT_TRUE(TestSupport::WriteGeoTiff(rasters_ + "/c-uint16.tif",
                                          {.columns = 100,
                                           .rows = 100,
                                           .type = GDT_UInt16,
                                           .originX = kX0 + 2000,
                                           .originY = kY0,
                                           .pixelSize = kCell,
                                           .srs = kServiceSrs,
                                           .value = [](int, int, int) { return 1234; }}));
    // A GeoTIFF cut short: named, left out, and counted as an error of the build.
    ASSERT_TRUE(TestSupport::WriteGeoTiff(rasters_ + "/d-cut.tif", {.columns = kSide,
                                                                    .rows = kSide,
                                                                    .originX = kX0,
                                                                    .originY = kY0,
                                                                    .pixelSize = kCell,
                                                                    .srs = kServiceSrs}));
    fs::resize_file(rasters_ + "/d-cut.tif", fs::file_size(rasters_ + "/d-cut.tif") / 2);
    port_ = TestSupport::FreeTcpPort();
  }

  void TearDown() override {
    if (run_child_.Pid() > 0 && run_child_.Running()) Interrupt();
    for (pid_t pid : ProcessesNaming(run_)) kill(pid, SIGKILL);
  }

  static void ToGeographic(double* x, double* y) {
    OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
    OGRSpatialReferenceH geographic = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRSetFromUserInput(utm, kServiceSrs), OGRERR_NONE);
    ASSERT_EQ(OSRSetFromUserInput(geographic, "EPSG:4326"), OGRERR_NONE);
    OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(geographic, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(utm, geographic);
    ASSERT_TRUE(OCTTransform(transform, 1, x, y, nullptr));
    OCTDestroyCoordinateTransformation(transform);
    OSRDestroySpatialReference(utm);
    OSRDestroySpatialReference(geographic);
  }

  // The compiled file of the service's build that serves, and a file beside it.
  std::string Served(const std::string& beside = ".VelxCDef") const {
    std::string path = ReadText(run_ + "/services/scenes.served");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path.substr(0, path.size() - std::string(".VelxCDef").size()) + beside;
  }

  std::vector<std::string> Environment() const {
    return {"VELDRA_SKIP_BUILD=1", "VELDRA_BUILD_DIR=" + TestSupport::BuildDir(),
            "VELDRA_RUN_DIR=" + run_, "VELDRA_PROVIDER_PORT=" + std::to_string(port_)};
  }

  // Starts scripts/run in a session of its own (on the folder, from this process's folder unless
  // one is given, with the settings changed as given); true once it serves.
  bool StartRun(const std::string& output, std::vector<std::string> arguments = {},
                const std::vector<std::string>& settings = {}, const std::string& from = {}) {
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), settings.begin(), settings.end());
    if (arguments.empty()) arguments = {rasters_};
    std::string error;
    if (!TestSupport::StartRunScript(&run_child_, arguments, environment, output, from, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    const bool serving = TestSupport::WaitFor(
        [&] {
          return ReadText(output).find("run: serving") != std::string::npos ||
                 !run_child_.Running();
        },
        240000, 50);
    return serving && run_child_.Running();
  }

  // Ctrl+C as a terminal sends it: SIGINT to the script's whole process group. Its exit code.
  std::optional<int> Interrupt() {
    kill(-run_child_.Pid(), SIGINT);
    return run_child_.Wait(60000);
  }

  // The signal to the script's PID alone: it ends within 5 s and leaves no process behind.
  void ExpectStopsOnItsOwn(int signal) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_EQ(kill(run_child_.Pid(), signal), 0);
    EXPECT_TRUE(run_child_.Wait(5000).has_value()) << "still running 5 s after the signal";
    EXPECT_TRUE(TestSupport::WaitFor([&] { return ProcessesNaming(run_).empty(); }, 1000))
        << ProcessesNaming(run_).size() << " process(es) left";
  }

  // The area and the size of the whole-service request printed in the output.
  static bool WholeServiceRequest(const std::string& printed, std::string* service,
                                  std::string* aoi, std::string* size) {
    std::smatch match;
    const std::regex request("--service (\\S+) \\\\\\n\\s+--aoi (\\S+) --size (\\S+) --out");
    if (!std::regex_search(printed, match, request)) {
      ADD_FAILURE() << "no whole-service request in:\n" << printed;
      return false;
    }
    *service = match[1];
    *aoi = match[2];
    *size = match[3];
    return true;
  }

  // veldra-client with the arguments, writing to out; true when it wrote the image (exit 0).
  bool Ask(std::vector<std::string> arguments, const std::string& out) {
    arguments.insert(arguments.begin(), {"--port", std::to_string(port_)});
    arguments.insert(arguments.end(), {"--out", out});
    const TestSupport::ProgramResult client =
        TestSupport::RunProgram(TestSupport::BuildProgram("veldra-client"), arguments, {}, 60000);
    EXPECT_EQ(client.exitCode, 0) << client.output << client.errors;
    return client.exitCode == 0;
  }

  // Runs the whole-service request printed in the output, writing to out.
  void AskWholeService(const std::string& printed, const std::string& out) {
    std::string service, aoi, size;
    if (!WholeServiceRequest(printed, &service, &aoi, &size)) return;
    (void)Ask({"--service", service, "--aoi", aoi, "--size", size}, out);
  }

  TestSupport::TempFolder dir_{"veldra-run-e2e"};
  std::string run_, rasters_;
  int port_ = 0;
  TestSupport::ChildProcess run_child_;
};

// The first band of a written image, its grid and its no-data value.
struct Image {
  double gt[6] = {};
  int columns = 0, rows = 0;
  double noData = 0;
  bool hasNoData = false;
  std::string wkt;
  std::vector<uint8_t> pixels;

  bool Read(const std::string& path) {
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (dataset == nullptr) return false;
    wkt = GDALGetProjectionRef(dataset);
    const bool georeferenced = GDALGetGeoTransform(dataset, gt) == CE_None;
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    int has = 0;
    noData = GDALGetRasterNoDataValue(band, &has);
    hasNoData = has != 0;
    columns = GDALGetRasterXSize(dataset);
    rows = GDALGetRasterYSize(dataset);
    pixels.assign(static_cast<size_t>(columns) * rows, 0);
    const bool read = GDALRasterIO(band, GF_Read, 0, 0, columns, rows, pixels.data(), columns, rows,
                                   GDT_Byte, 0, 0) == CE_None;
    GDALClose(dataset);
    return georeferenced && read;
  }
  // The pixel at a point of the service's reference; -1 outside the image.
  int At(double x, double y) const {
    const int c = static_cast<int>(std::floor((x - gt[0]) / gt[1]));
    const int r = static_cast<int>(std::floor((y - gt[3]) / gt[5]));
    if (c < 0 || r < 0 || c >= columns || r >= rows) return -1;
    return pixels[static_cast<size_t>(r) * columns + c];
  }
};

// Each raster's own square (no neighbour overlaps it) holds its value, the geographic raster is
// reprojected into the service, and where the left-out raster would be there is no data.
void ExpectRasterValues(const Image& image, const char* what) {
  SCOPED_TRACE(what);
  for (size_t k = 0; k < std::size(kGrid); ++k) {
    const double left = kX0 + kStep * kGrid[k].column, top = kY0 - kStep * kGrid[k].row;
    for (double x = left + 115; x < left + 290; x += 20) {
      for (double y = top - 115; y > top - 290; y -= 20) {
        ASSERT_EQ(image.At(x, y), ValueOf(static_cast<int>(k)))
            << "raster " << k << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(image.At(kX0 + 200, kY0 - 2 * kStep - 200), kGeographicValue);
  EXPECT_EQ(image.At(kX0 + 850, kY0 - 550), static_cast<int>(image.noData));
}

TEST_F(RunE2e, PublishesAFolderWithSeamlinesAndOverviewsAndReusesItOnTheNextStart) {
  // Wrong command lines and folders are refused before anything starts (on the same run folder
  // and port that the service then uses).
  {
    const std::string empty = fs::canonical(dir_.path()).string() + "/empty";
    fs::create_directories(empty);
    TestSupport::WriteText(empty + "/notes.txt", "no raster here\n");
    struct Case {
      const char* what;
      std::vector<std::string> arguments;
      int exitCode;
      std::string message;
      bool portHeld = false;  // another program listens on the provider's port
    } cases[] = {
        {"missing folder", {dir_.File("nowhere")}, 2, "is not a folder"},
        {"two folders", {rasters_, empty}, 2, "one folder only"},
        {"unknown option", {"--fast"}, 2, "unexpected argument '--fast'"},
        {"--srs without a value", {rasters_, "--srs"}, 2, "--srs needs a spatial reference"},
        {"no raster in the folder", {empty}, 1, "no raster that GDAL opens lies under"},
        {"unknown spatial reference",
         {rasters_, "--srs", "EPSG:999999"},
         1,
         "'EPSG:999999' is not a spatial reference"},
        {"provider port in use",
         {rasters_},
         1,
         "run: port " + std::to_string(port_) +
             " is in use by another program; the provider's port is the <Endpoint> of " + run_ +
             "/providers.xml (set VELDRA_PROVIDER_PORT to another port to change it)",
         true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      int holder = -1;
      if (c.portHeld) {
        holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(holder, 4), 0);
      }
      const TestSupport::ProgramResult result = TestSupport::RunProgram(
          TestSupport::SourcePath("scripts/run"), c.arguments, Environment(), 60000);
      EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
      EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
      if (holder >= 0) ::close(holder);
    }
    EXPECT_TRUE(ProcessesNaming(run_).empty());
  }

  const std::string first = dir_.File("first.out");
  ASSERT_TRUE(StartRun(first)) << ReadText(first) << ReadText(first + ".err");
  const std::string printed = ReadText(first);
  EXPECT_NE(printed.find("6 raster(s) under " + rasters_), std::string::npos) << printed;
  EXPECT_NE(printed.find("--mosaic-method Northwest"), std::string::npos) << printed;
  const std::string build = ReadText(run_ + "/logs/build-scenes.log");
  EXPECT_NE(build.find("Command 'GenerateSeamline' done."), std::string::npos) << build;
  EXPECT_NE(build.find("Successfully created service overviews."), std::string::npos) << build;
  // The file cut short is named on the console and in the build log, which counts it; the other
  // kind is a service of its own, served with its own pixels.
  EXPECT_NE(printed.find("d-cut.tif' cannot be read"), std::string::npos) << printed;
  EXPECT_NE(build.find("d-cut.tif' could not be read and is left out"), std::string::npos) << build;
  EXPECT_NE(build.find("Build completed with 1 errors."), std::string::npos) << build;
  EXPECT_NE(printed.find("1 raster(s) under " + rasters_ + "; the service 'scenes-1b-uint16'"),
            std::string::npos)
      << printed;
  {
    char aoi[120];
    std::snprintf(aoi, sizeof aoi, "%.1f,%.1f,%.1f,%.1f", kX0 + 2010, kY0 - 90, kX0 + 2090,
                  kY0 - 10);
    const std::string other = dir_.File("uint16.tif");
    ASSERT_TRUE(Ask({"--service", "scenes-1b-uint16", "--aoi", aoi, "--size", "80x80"}, other));
    GDALDatasetH image = GDALOpen(other.c_str(), GA_ReadOnly);
    ASSERT_NE(image, nullptr);
    std::vector<uint16_t> values(80 * 80);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(image, 1), GF_Read, 0, 0, 80, 80, values.data(), 80,
                           80, GDT_UInt16, 0, 0),
              CE_None);
    GDALClose(image);
    EXPECT_EQ(std::count(values.begin(), values.end(), uint16_t{1234}), 80 * 80);
  }
  const std::string pid = std::to_string(run_child_.Pid());
  // While it serves, a second run in its run folder, or on its port from another run folder, is
  // refused naming it.
  {
    const std::string otherRun = fs::canonical(dir_.path()).string() + "/other-run";
    struct Case {
      const char* what;
      std::vector<std::string> settings;
      std::string message;
    } cases[] = {
        {"same run folder",
         {},
         "run: scripts/run (PID " + pid + ") serves from the run folder " + run_ +
             " already, its provider on port " + std::to_string(port_) + "; stop it with 'kill " +
             pid + "'"},
        {"same port",
         {"VELDRA_RUN_DIR=" + otherRun},
         "run: port " + std::to_string(port_) + " is held by Servora (PID "},
        {"same port, the run named",
         {"VELDRA_RUN_DIR=" + otherRun},
         " of the scripts/run with PID " + pid + " (run folder " + run_ + "); stop it with 'kill " +
             pid + "'"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> environment = Environment();
      environment.insert(environment.end(), c.settings.begin(), c.settings.end());
      const TestSupport::ProgramResult result = TestSupport::RunProgram(
          TestSupport::SourcePath("scripts/run"), {rasters_}, environment, 60000);
      EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
      EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    }
    EXPECT_TRUE(ProcessesNaming(otherRun).empty());
  }
  const std::string wholeFile = dir_.File("whole.tif");
  AskWholeService(printed, wholeFile);

  Image whole;
  ASSERT_TRUE(whole.Read(wholeFile));
  // The service's coordinate system.
  OGRSpatialReferenceH expected = OSRNewSpatialReference(nullptr);
  ASSERT_EQ(OSRSetFromUserInput(expected, kServiceSrs), OGRERR_NONE);
  OGRSpatialReferenceH actual = OSRNewSpatialReference(whole.wkt.c_str());
  EXPECT_TRUE(OSRIsSame(expected, actual)) << whole.wkt;
  OSRDestroySpatialReference(expected);
  OSRDestroySpatialReference(actual);
  EXPECT_TRUE(whole.hasNoData);
  ExpectRasterValues(whole, "the whole service");

  // The same area at 10 m, coarser than the rasters serve (3 m): the overviews' pixels.
  std::string service, aoi, size;
  ASSERT_TRUE(WholeServiceRequest(printed, &service, &aoi, &size));
  Image coarse;
  ASSERT_TRUE(Ask({"--service", service, "--aoi", aoi, "--res", "10"}, dir_.File("coarse.tif")));
  ASSERT_TRUE(coarse.Read(dir_.File("coarse.tif")));
  EXPECT_NEAR(coarse.gt[1], 10, 0.5);
  ExpectRasterValues(coarse, "the overviews at 10 m");

  // By seamlines: each pixel comes from the raster whose seamline holds it, in the overlaps too.
  ASSERT_TRUE(Ask({"--service", service, "--aoi", aoi, "--res", "2", "--mosaic-method", "Seamline"},
                  dir_.File("seamline.tif")));
  Image seamline;
  ASSERT_TRUE(seamline.Read(dir_.File("seamline.tif")));
  {
    std::map<std::string, int> values{{"b-geographic", kGeographicValue}};
    for (size_t k = 0; k < std::size(kGrid); ++k) {
      values["a" + std::to_string(k)] = ValueOf(static_cast<int>(k));
    }
    GDALDatasetH lines = GDALOpenEx(Served(".VelxDef/Seamline.shp").c_str(), GDAL_OF_VECTOR,
                                    nullptr, nullptr, nullptr);
    ASSERT_NE(lines, nullptr);
    OGRLayerH layer = GDALDatasetGetLayer(lines, 0);
    std::vector<std::pair<int, OGRGeometryH>> shapes;  // value, seamline
    OGRFeatureH feature = nullptr;
    OGR_L_ResetReading(layer);
    while ((feature = OGR_L_GetNextFeature(layer)) != nullptr) {
      const std::string name =
          OGR_F_GetFieldAsString(feature, OGR_F_GetFieldIndex(feature, "RasterName"));
      EXPECT_EQ(values.count(name), 1u) << name;
      if (values.count(name) == 1 && OGR_F_GetGeometryRef(feature) != nullptr) {
        shapes.emplace_back(values[name], OGR_G_Clone(OGR_F_GetGeometryRef(feature)));
      }
      OGR_F_Destroy(feature);
    }
    GDALClose(lines);
    EXPECT_EQ(shapes.size(), std::size(kGrid) + 1);
    size_t checked = 0, overlaps = 0;
    for (double x = kX0 + 3; x < kX0 + 2 * kStep + kSide; x += 17) {
      for (double y = kY0 - 3; y > kY0 - 2 * kStep - kSide; y -= 17) {
        OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
        OGR_G_SetPoint_2D(point, 0, x, y);
        for (const auto& [value, shape] : shapes) {
          // Inside, and not within two pixels of the seamline's edge.
          if (!OGR_G_Contains(shape, point)) continue;
          OGRGeometryH edge = OGR_G_Boundary(shape);
          const double distance = OGR_G_Distance(edge, point);
          OGR_G_DestroyGeometry(edge);
          if (distance < 4) continue;
          ++checked;
          // Where two grid rasters or more overlap.
          int covering = 0;
          for (const Placed& placed : kGrid) {
            const double left = kX0 + kStep * placed.column, top = kY0 - kStep * placed.row;
            if (x > left && x < left + kSide && y < top && y > top - kSide) ++covering;
          }
          if (covering > 1) ++overlaps;
          EXPECT_EQ(seamline.At(x, y), value) << "at " << x << "," << y;
        }
        OGR_G_DestroyGeometry(point);
      }
    }
    for (auto& [value, shape] : shapes) OGR_G_DestroyGeometry(shape);
    EXPECT_GT(checked, 500u);
    EXPECT_GT(overlaps, 50u);
  }

  // Requests that cannot be answered as asked say why, each with its own exit code.
  TempFolder elsewhere;
  const std::string outside = elsewhere.File("outside.tif");
  ASSERT_TRUE(TestSupport::WriteGeoTiff(outside, {.srs = kServiceSrs}));
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // in the standard output or error
  } cases[] = {
      {"unknown service",
       "veldra-client",
       {"--port", port, "--service", "nosuch", "--aoi", "500000,4999000,500100,4999100", "--size",
        "10x10", "--out", dir_.File("nosuch.tif")},
       1,
       "Image service 'nosuch' is not loaded. Loaded image services: 'scenes', "
       "'scenes-1b-uint16'."},
      {"area without data",
       "veldra-client",
       {"--port", port, "--service", "scenes", "--aoi", "400000,4900000,400100,4900100", "--size",
        "10x10", "--out", dir_.File("empty.tif")},
       3,
       "warning: the area holds no data of service 'scenes'; the image is written as no data"},
      {"area in degrees read in the service's metres",
       "veldra-client",
       {"--port", port, "--service", "scenes", "--aoi", "15.0,45.1,15.01,45.11", "--size", "10x10",
        "--out", dir_.File("degrees.tif")},
       3,
       "veldra-client: an area in degrees is asked for with --srs EPSG:4326"},
      {"area outside the service, its extent in the area's reference",
       "veldra-client",
       {"--port", port, "--service", "scenes", "--srs", "EPSG:4326", "--aoi",
        "15.0,45.1,15.01,45.11", "--size", "10x10", "--out", dir_.File("outside.tif")},
       3,
       " in the area's spatial reference (EPSG:4326); the area lies outside it"},
      {"no provider on the port",
       "veldra-client",
       {"--port", std::to_string(TestSupport::FreeTcpPort()), "--info"},
       1,
       "veldra-client: no provider answers at localhost:"},
      {"negative size",
       "veldra-client",
       {"--port", port, "--service", "scenes", "--aoi", "500000,4999000,500100,4999100", "--size",
        "-10x10", "--out", dir_.File("negative.tif")},
       1,
       "--size '-10x10': an image size cannot be negative"},
      {"relative source",
       "veldra-central",
       {"--call", "127.0.0.1:" + port, "add-service", "relative", "scenes/a0.tif"},
       1,
       "The source 'scenes/a0.tif' is a relative path; give its full path."},
      {"source outside the roots",
       "veldra-central",
       {"--call", "127.0.0.1:" + port, "add-service", "outside", outside},
       1,
       "lies outside the allowed source roots ('" + run_ + "/data', '" + run_ + "/services', '" +
           rasters_ + "'), set by VELDRA_ALLOWED_SOURCE_ROOTS"},
  };
  std::map<std::string, std::string> answers;  // by case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestSupport::ProgramResult result =
        TestSupport::RunProgram(TestSupport::BuildProgram(c.program), c.arguments, {}, 60000);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
    EXPECT_NE((result.output + result.errors).find(c.message), std::string::npos)
        << result.output << result.errors;
    answers[c.what] = result.errors;
  }
  // The extent printed in degrees holds the rasters' corners, and little more.
  {
    const std::string& text =
        answers["area outside the service, its extent in the area's reference"];
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        text, match, std::regex("covers ([-0-9.e]+),([-0-9.e]+),([-0-9.e]+),([-0-9.e]+) in")))
        << text;
    const double box[4] = {std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                           std::stod(match[4])};
    double west = kX0, north = kY0, east = kX0 + 2 * kStep + kSide, south = kY0 - kStep - kSide;
    ToGeographic(&west, &north);
    ToGeographic(&east, &south);
    EXPECT_LE(box[0], west);
    EXPECT_GE(box[2], east);
    EXPECT_LE(box[1], south);
    EXPECT_GE(box[3], north);
    EXPECT_GT(box[0], west - 0.02);
    EXPECT_LT(box[2], east + 0.02);
    EXPECT_GT(box[1], south - 0.02);
    EXPECT_LT(box[3], north + 0.02);
  }
  // The image of an area without data is written all the same.
  int emptyColumns = 0, emptyRows = 0;
  EXPECT_EQ(TestSupport::GdalReadAllBytes(dir_.File("empty.tif"), &emptyColumns, &emptyRows),
            std::vector<unsigned char>(100, static_cast<unsigned char>(whole.noData)));

  // Ctrl+C stops the script and every program it started.
  const std::optional<int> code = Interrupt();
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(TestSupport::WaitFor([&] { return ProcessesNaming(run_).empty(); }, 20000))
      << ProcessesNaming(run_).size() << " process(es) left";

  // A spatial reference that cannot be used is refused and leaves the built service as it is.
  const std::string compiled = Served();
  struct stat built {};
  ASSERT_EQ(stat(compiled.c_str(), &built), 0);
  {
    const TestSupport::ProgramResult result =
        TestSupport::RunProgram(TestSupport::SourcePath("scripts/run"),
                                {rasters_, "--srs", "EPSG:999999"}, Environment(), 60000);
    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_NE(result.errors.find("'EPSG:999999' is not a spatial reference"), std::string::npos)
        << result.errors;
  }

  // The second start serves the service built before; SIGTERM to the script's PID stops it.
  const std::string second = dir_.File("second.out");
  ASSERT_TRUE(StartRun(second)) << ReadText(second) << ReadText(second + ".err");
  EXPECT_NE(ReadText(second).find("run: the service 'scenes' is built already"), std::string::npos)
      << ReadText(second);
  struct stat kept {};
  ASSERT_EQ(stat(compiled.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mtim.tv_sec, built.st_mtim.tv_sec);
  EXPECT_EQ(kept.st_mtim.tv_nsec, built.st_mtim.tv_nsec);
  AskWholeService(ReadText(second), dir_.File("again.tif"));
  int againColumns = 0, againRows = 0;
  EXPECT_EQ(TestSupport::GdalReadAllBytes(dir_.File("again.tif"), &againColumns, &againRows),
            whole.pixels);
  ExpectStopsOnItsOwn(SIGTERM);

  // The folder given relative to the caller's folder is the same folder, and a port set on a later
  // run moves the provider there; SIGINT to the script's PID stops it.
  const int movedPort = TestSupport::FreeTcpPort();
  const std::string third = dir_.File("third.out");
  ASSERT_TRUE(StartRun(third, {"scenes"}, {"VELDRA_PROVIDER_PORT=" + std::to_string(movedPort)},
                       fs::canonical(dir_.path()).string()))
      << ReadText(third) << ReadText(third + ".err");
  const std::string moved = ReadText(third);
  EXPECT_NE(moved.find("run: the service 'scenes' is built already"), std::string::npos) << moved;
  EXPECT_NE(moved.find("run: the provider's port is now " + std::to_string(movedPort) +
                       " (it was " + std::to_string(port_) + "), as VELDRA_PROVIDER_PORT says"),
            std::string::npos)
      << moved;
  EXPECT_NE(ReadText(run_ + "/providers.xml")
                .find("<Endpoint>" + std::to_string(movedPort) + "</Endpoint>"),
            std::string::npos);
  port_ = movedPort;
  AskWholeService(moved, dir_.File("moved.tif"));
  ExpectStopsOnItsOwn(SIGINT);
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
