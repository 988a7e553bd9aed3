// The mosaic engine in one process: a service definition made with the editor from small rasters
// in three spatial references is loaded through the data provider, and sessions extract images
// that match the mosaic worked out from the footprints; bad definitions and missing items.
#include "mosaic/mosaic_service.h"

#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/service_groups.h"
#include "mosaic/tests/definition_builder.h"
#include "mosaic/tests/mosaic_oracle.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "servicecompiler/service_digest.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

namespace fs = std::filesystem;
using MosaicTesting::MosaicRule;
using MosaicTesting::OracleRequest;

// UTM 33 N near 12.5 E 45 N, where UTM 32 N and geographic rasters are mapped too.
constexpr double kX0 = 340000, kY0 = 4985000;

// The host that the contexts are given: the test sets which folders may be read, and the pixel cap
// of 16,777,216 lies far above the 36,000 pixels of the largest image here. Contexts hold its
// address, so it has to outlive them; as a fixture member it does.
class Host : public ServiceCore::ContextHost {
 public:
  void RecordExtraction(uint64_t bytes) override { extracted += bytes; }
  std::vector<std::string> GetAllowedRoots() override { return roots; }
  uint64_t GetMaxImagePixels() override { return 1u << 24; }
  std::vector<std::string> roots;
  uint64_t extracted = 0;
};

// The rasters and the Survey definition are made once and shared by the tests, which read them and
// put their own files beside them. The engine and the host are new for each test, so roots that
// one test adds do not reach the next.
class MosaicServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    system_ = new TestSupport::PrivateSystem("veldra-mosaic", {.temp = true});
    // Resolved of symbolic links, because this text starts the allowed root as well as the raster
    // paths, which a test compares as plain text.
    dir_ = new std::string(fs::canonical(system_->path()).string());
    std::string error;
    ASSERT_TRUE(MosaicTesting::InstallTemplates(*dir_ + "/home", &error)) << error;
    // Four rasters: two in the service's zone, one in UTM 32 N, one geographic; each filled with
    // its own value, overlapping in the middle.
    struct Made {
      const char* name;
      const char* srs;
      double x, y, cell;  // upper-left corner (in its own reference) and pixel size
      double value;
      const char* date;
    };
    std::vector<std::string> rasters;
    // The values differ, so a pixel tells which raster it came from. The years run 2020, 2021,
    // 2019, 2022, so an order by date is not the order of the list. The zero corners of c and d
    // are replaced in the loop.
    const Made made[] = {{"a", "EPSG:32633", kX0, kY0 + 1000, 10, 11, "2020:05:01 10:00:00"},
                         {"b", "EPSG:32633", kX0 + 600, kY0 + 1200, 10, 22, "2021:05:01 10:00:00"},
                         {"c", "EPSG:32632", 0, 0, 10, 33, "2019:05:01 10:00:00"},
                         {"d", "EPSG:4326", 0, 0, 0.0001, 44, "2022:05:01 10:00:00"}};
    for (const Made& m : made) {
      MosaicTesting::RasterSpec spec;
      spec.path = *dir_ + "/" + m.name + ".tif";
      spec.columns = spec.rows = 100;
      double x = m.x, y = m.y;
      // Corners at about (340300, 4985800) and (340800, 4986000) in UTM 33 N.
      if (std::string(m.srs) == "EPSG:32632") x = 813129, y = 4991487;
      // At 45 N, 0.0001 degree is about 8 m east-west and 11 m north-south, so 100 pixels cover
      // roughly the ground that the 1000 m rasters do.
      if (std::string(m.srs) == "EPSG:4326") x = 12.97975, y = 45.00958;
      // The row step is negative because y is the top edge: raster a runs from 4986000 down to
      // 4985000.
      const double gt[6] = {x, m.cell, 0, y, 0, -m.cell};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = m.srs;
      spec.value = m.value;
      spec.date = m.date;
      ASSERT_TRUE(MosaicTesting::WriteRaster(spec, &error)) << error;
      rasters.push_back(spec.path);
    }
    MosaicTesting::DefinitionBuilder builder;
    ASSERT_TRUE(builder.Create(*dir_, "Survey", "EPSG:32633", 1, "U8", &error)) << error;
    ASSERT_TRUE(builder.AddRasters(rasters, "Scene", {}, &error)) << error;
    // The requests by attribute below name AcqDate as their order field, so the definition lists
    // it.
    ASSERT_TRUE(builder.Set("ClientInterfaceControl/TileOrderFields", "AcqDate", &error)) << error;
    ASSERT_TRUE(builder.Finish(&error)) << error;
    // Set last, so a non-null `definition_` means that the whole set-up succeeded; the path is
    // copied because the builder ends with this function.
    definition_ = new std::string(builder.DefinitionPath());
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also works after a set-up that stopped half way.
    delete dir_;
    delete definition_;
    delete system_;
    dir_ = definition_ = nullptr;
    system_ = nullptr;
  }

  void SetUp() override {
    // A failed ASSERT in SetUpTestSuite leaves only that function, so each test checks here that
    // there is a definition to load.
    ASSERT_NE(definition_, nullptr);
    // The engine takes its settings before a test loads anything through it.
    Global::NameValueMap settings;
    settings["ProcessFolder"] = TestSupport::BuildDir() + "/lib";
    engine_.Configure(settings);
    host_.roots = {*dir_};
  }

  // The caller owns the service; a null result means that loading failed, with the reason in
  // `status`. The roots are passed at the call, so a test that adds a folder does so first.
  std::unique_ptr<MosaicService> Load(const std::string& source, Global::Status& status) {
    return std::unique_ptr<MosaicService>(
        static_cast<MosaicService*>(engine_.Load(source, host_.roots, status)));
  }

  // Extracts the area with the properties; the image's bytes.
  std::vector<uint8_t> Extract(MosaicService& service, const std::string& properties, double xMin,
                               double yMin, double xMax, double yMax, uint32_t columns,
                               uint32_t rows, std::unique_ptr<MosaicContext>* keep = nullptr) {
    Global::Status status;
    std::unique_ptr<MosaicContext> context(
        static_cast<MosaicContext*>(service.NewContext("s", nullptr, &host_, status)));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function that returns
    // the image does not allow.
    EXPECT_NE(context, nullptr);
    // Properties come first, then the area, then the extraction. The status text is read from the
    // same context, so it explains the call that failed.
    EXPECT_EQ(context->ApplyProperties("<ImageServiceProperties>" + properties +
                                       "</ImageServiceProperties>"),
              1)
        << context->GetStatus().ToTextString();
    EXPECT_EQ(context->SetAoi(xMin, yMin, xMax, yMax, columns, rows), 1);
    EXPECT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
    std::vector<uint8_t> image;
    // Gathers the image block by block until a null block marks the end. `length` goes in as the
    // most wanted and comes back as the bytes given, so it is set anew on each pass: a 200 x 180
    // image adds up to 36,000 bytes although 1,048,576 are asked for.
    for (int32_t at = 0;;) {
      int32_t length = 1 << 20;
      const void* block = context->GetImageBlock(at, length);
      if (block == nullptr) break;
      image.insert(image.end(), static_cast<const uint8_t*>(block),
                   static_cast<const uint8_t*>(block) + length);
      at += length;
    }
    // Handed over after the blocks are copied, for callers that want the metadata of this very
    // extraction; otherwise the context ends here.
    if (keep != nullptr) *keep = std::move(context);
    return image;
  }

  // Static because SetUpTestSuite runs before a fixture object exists.
  static TestSupport::PrivateSystem* system_;
  static std::string* dir_;
  static std::string* definition_;
  MosaicEngine engine_;
  Host host_;
};

TestSupport::PrivateSystem* MosaicServiceTest::system_ = nullptr;
std::string* MosaicServiceTest::dir_ = nullptr;
std::string* MosaicServiceTest::definition_ = nullptr;

// Each case asks the service for an image and works out the same image from the footprint table,
// so the two share the footprints and rasters but not the code that orders and composes them.
TEST_F(MosaicServiceTest, ImagesFollowTheMosaicMethodsRule) {
  Global::Status status;
  auto service = Load("VelxDef://" + *definition_, status);
  ASSERT_NE(service, nullptr) << status.ToTextString();
  std::string error;
  const auto footprints = MosaicTesting::ReadFootprints(
      service->State()->homeFolder + "/Footprint.shp", "EPSG:32633", &error);
  // Fatal, because the lock case below indexes ids[3].
  ASSERT_EQ(footprints.size(), 4u) << error;
  std::vector<std::string> ids;
  for (const auto& f : footprints) ids.push_back(f.rasterId);
  struct Case {
    const char* name;
    std::string properties;
    MosaicRule rule;
    std::vector<std::string> lock;
    double base;
  };
  // A case states its rule twice, as properties for the service and as a rule for the oracle, and
  // both have to change together. The lock case names the fourth footprint before the first, which
  // is not the table's order, and leaves out two rasters, so it checks both the order and the
  // leaving out.
  const std::vector<Case> cases = {
      {"center", "<MosaicMethod>Center</MosaicMethod>", MosaicRule::kCenter, {}, 0},
      {"northwest", "<MosaicMethod>Northwest</MosaicMethod>", MosaicRule::kNorthwest, {}, 0},
      {"nadir", "<MosaicMethod>Nadir</MosaicMethod>", MosaicRule::kNadir, {}, 0},
      {"lock",
       "<MosaicMethod>LockRaster</MosaicMethod><LockImageId>" + ids[3] + ";" + ids[0] +
           "</LockImageId>",
       MosaicRule::kLockRaster,
       {ids[3], ids[0]},
       0},
      {"by attribute",
       "<MosaicMethod>ByAttribute</MosaicMethod><TileOrderField>AcqDate</TileOrderField>"
       "<TileOrderBase>20230101</TileOrderBase>",
       MosaicRule::kByAttribute,
       {},
       20230101},
  };
  // 2000 m over 200 columns and 1800 m over 180 rows make 10 m pixels. The area reaches 200 m west
  // of raster a and 200 m north and east of b, so ground without a raster is compared too.
  const double xMin = kX0 - 200, yMin = kY0 - 400, xMax = kX0 + 1800, yMax = kY0 + 1400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> image =
        Extract(*service, c.properties, xMin, yMin, xMax, yMax, 200, 180);
    ASSERT_EQ(image.size(), 200u * 180u);
    OracleRequest request;
    request.xMin = xMin, request.yMin = yMin, request.xMax = xMax, request.yMax = yMax;
    request.columns = 200, request.rows = 180;
    request.serviceSrs = "EPSG:32633";
    request.rule = c.rule;
    request.lockIds = c.lock;
    request.tileOrderBase = c.base;
    const std::vector<double> expected = MosaicTesting::ExpectedImage(footprints, request, &error);
    ASSERT_FALSE(expected.empty()) << error;
    const MosaicTesting::Comparison result = MosaicTesting::Compare(image, expected, 200);
    // Pixels near an outline are not judged. This floor, of 36,000 pixels, keeps the test from
    // passing because almost nothing was compared.
    EXPECT_GT(result.judged, 20000u);
    EXPECT_EQ(result.differing, 0u) << result.firstDifference;
  }
}

// The definition compiled (its groups indexed by their footprints' extents) is served by area: no
// group is read at the start, an area reads the groups it meets, and every image (in the
// service's reference and in others, by every mosaic method, over one raster, several or none)
// and its metadata are those of the definition loaded whole.
TEST_F(MosaicServiceTest, ACompiledServiceIsServedByAreaAsWhenLoadedWhole) {
  // The saved definition is opened again with the editor's model, digested and written beside the
  // original. The layer stays open until the digest has been made from its image service.
  auto layer = Editora::DefaultVelxDefGroupLayer::Create();
  ASSERT_TRUE(layer && layer->AddService(*definition_));
  CompiledServiceFile::CompiledService compiled;
  std::string error;
  ASSERT_TRUE(ServiceDigest::DigestService(layer->ImageService(), &compiled, &error)) << error;
  // Inside the suite's folder, which is the allowed root that Load passes on.
  const std::string path = *dir_ + "/Survey.VelxCDef";
  ASSERT_TRUE(CompiledServiceFile::Write(path, compiled, &error)) << error;

  Global::Status status;
  auto whole = Load("VelxDef://" + *definition_, status);
  ASSERT_NE(whole, nullptr) << status.ToTextString();
  // The plain path of the compiled file, without the VelxDef prefix, loads the service by area;
  // `areas` set and `store` null tell this form from the other.
  auto byArea = Load(path, status);
  ASSERT_NE(byArea, nullptr) << status.ToTextString();
  const std::shared_ptr<AreaGroups> areas = byArea->State()->areas;
  ASSERT_NE(areas, nullptr);
  EXPECT_EQ(byArea->State()->store, nullptr);
  // Checked before the first request, since extractions fill this list.
  EXPECT_TRUE(areas->KeptRasterPaths().empty());
  EXPECT_EQ(byArea->State()->groupCount, 4u);
  EXPECT_EQ(byArea->State()->itemCount, whole->State()->itemCount);

  // With an Srs the area's limits are given in that reference: 813000 to 814600 in UTM 32 N,
  // 12.975 to 12.995 in degrees.
  const std::string utm32 = "<Srs><Prj>EPSG:32632</Prj></Srs>";
  const std::string geographic = "<Srs><Prj>EPSG:4326</Prj></Srs>";
  // The one-raster area runs from x 340020 to 340200; c starts near 340300 and b at 340600, so it
  // meets raster a alone. It stays first because the kept paths are compared as a whole, and a
  // wider area read earlier could add to them.
  const struct {
    const char* name;
    std::string properties;
    double xMin, yMin, xMax, yMax;
    std::vector<std::string> read;  // the rasters of the groups the area reads, when checked
  } cases[] = {
      {"one raster", "<MosaicMethod>Center</MosaicMethod>", kX0 + 20, kY0 + 900, kX0 + 200,
       kY0 + 980, {*dir_ + "/a.tif"}},
      {"no raster", "<MosaicMethod>Center</MosaicMethod>", kX0 - 5000, kY0 - 5000, kX0 - 4000,
       kY0 - 4000, {}},
      {"all, center", "<MosaicMethod>Center</MosaicMethod>", kX0 - 200, kY0 - 400, kX0 + 1800,
       kY0 + 1400, {}},
      {"all, northwest", "<MosaicMethod>Northwest</MosaicMethod>", kX0 - 200, kY0 - 400,
       kX0 + 1800, kY0 + 1400, {}},
      {"all, by attribute",
       "<MosaicMethod>ByAttribute</MosaicMethod><TileOrderField>AcqDate</TileOrderField>"
       "<TileOrderBase>20230101</TileOrderBase>",
       kX0 - 200, kY0 - 400, kX0 + 1800, kY0 + 1400, {}},
      {"part, seamline", "<MosaicMethod>Seamline</MosaicMethod>", kX0 + 500, kY0 + 500,
       kX0 + 1500, kY0 + 1100, {}},
      {"utm 32", "<MosaicMethod>Nadir</MosaicMethod>" + utm32, 813000, 4991000, 814600, 4992600,
       {}},
      {"degrees", "<MosaicMethod>Center</MosaicMethod>" + geographic, 12.975, 45.005, 12.995,
       45.02, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both contexts are kept, so that the metadata compared below belongs to the two images just
    // compared.
    std::unique_ptr<MosaicContext> wholeContext, areaContext;
    const std::vector<uint8_t> expected =
        Extract(*whole, c.properties, c.xMin, c.yMin, c.xMax, c.yMax, 160, 120, &wholeContext);
    const std::vector<uint8_t> image =
        Extract(*byArea, c.properties, c.xMin, c.yMin, c.xMax, c.yMax, 160, 120, &areaContext);
    // Without the size check, two images that were both empty would count as equal.
    ASSERT_EQ(expected.size(), 160u * 120u);
    EXPECT_EQ(image, expected);
    ASSERT_TRUE(wholeContext && areaContext);
    EXPECT_EQ(areaContext->GetImageMetadata(4, "M"), wholeContext->GetImageMetadata(4, "M"));
    // An empty list means not checked, not that nothing is read.
    if (c.read.size() == 1) {
      EXPECT_EQ(areas->KeptRasterPaths(), c.read);
    }
  }
  EXPECT_EQ(byArea->GetServiceInfo("s"), whole->GetServiceInfo("s"));
}

TEST_F(MosaicServiceTest, ManySessionsAtOnceGetTheImageOneSessionGets) {
  // More sessions than the engine composes at once: each waits for a slot, and every image is
  // the one a session alone gets.
  Global::Status status;
  auto service = Load("VelxDef://" + *definition_, status);
  ASSERT_NE(service, nullptr) << status.ToTextString();
  const std::string properties = "<MosaicMethod>Northwest</MosaicMethod>";
  const double xMin = kX0 - 200, yMin = kY0 - 400, xMax = kX0 + 1800, yMax = kY0 + 1400;
  const std::vector<uint8_t> alone =
      Extract(*service, properties, xMin, yMin, xMax, yMax, 200, 180);
  ASSERT_EQ(alone.size(), 200u * 180u);
  // hardware_concurrency may return 0 when the number is unknown; the floor of 2 then still gives
  // 6 sessions, and 8 processors give 24.
  const unsigned sessions = 3 * std::max(2u, std::thread::hardware_concurrency());
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move under them; no lock is needed.
  std::vector<std::vector<uint8_t>> images(sessions);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < sessions; ++i) {
    // `i` is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before those variables end.
    threads.emplace_back([&, i] {
      // Some sessions simulate first: they select without taking a slot.
      if (i % 4 == 3) {
        (void)Extract(*service, properties + "<SimulateMosaic>true</SimulateMosaic>", xMin, yMin,
                      xMax, yMax, 200, 180);
      }
      images[i] = Extract(*service, properties, xMin, yMin, xMax, yMax, 200, 180);
    });
  }
  // The images are read only after the last thread has ended.
  for (std::thread& thread : threads) thread.join();
  for (unsigned i = 0; i < sessions; ++i) EXPECT_EQ(images[i], alone) << "session " << i;
}

// Rewrites the raster with its header first (as GDAL writes a copy), then cuts the file in half:
// the header still reads, the strips of its second half do not.
void CutStripsOff(const std::string& path) {
  // A second file is needed because the original is still open as the source of the copy. The
  // ASSERTs leave this helper, not the test that called it.
  const std::string copy = path + ".copy.tif";
  GDALDatasetH source = GDALOpen(path.c_str(), GA_ReadOnly);
  ASSERT_NE(source, nullptr);
  // Strips of 8 rows cut the 100 rows into 13 strips, so losing half the file takes whole strips
  // and leaves others readable.
  const char* options[] = {"BLOCKYSIZE=8", nullptr};
  GDALDatasetH written = GDALCreateCopy(GDALGetDriverByName("GTiff"), copy.c_str(), source, FALSE,
                                        const_cast<char**>(options), nullptr, nullptr);
  GDALClose(source);
  ASSERT_NE(written, nullptr);
  // Closing writes out what GDAL still holds, so it comes before the file is renamed and cut.
  GDALClose(written);
  // The damaged copy takes the original's name, because that is the path the service knows.
  fs::rename(copy, path);
  fs::resize_file(path, fs::file_size(path) / 2);
}

TEST_F(MosaicServiceTest, ARasterThatCannotBeReadFailsTheRequestNamingIt) {
  // Five rasters side by side, each damaged after the service was built in its own way but the
  // last; an image over a damaged one fails with the raster named instead of showing no data,
  // and says so once however many strips of the raster the request reads.
  const std::string dir = *dir_ + "/damaged";
  fs::create_directories(dir);
  std::string error;
  std::vector<std::string> rasters;
  for (int i = 0; i < 5; ++i) {
    MosaicTesting::RasterSpec spec;
    spec.path = dir + "/part" + std::to_string(i) + ".tif";
    spec.columns = spec.rows = 100;
    // The rasters are 1000 m wide and start 2000 m apart, so an area over one of them does not
    // touch its neighbour.
    const double gt[6] = {kX0 + 2000.0 * i, 10, 0, kY0 + 1000, 0, -10};
    std::copy(gt, gt + 6, spec.geoTransform);
    spec.srs = "EPSG:32633";
    spec.value = 50 + i;
    ASSERT_TRUE(MosaicTesting::WriteRaster(spec, &error)) << error;
    rasters.push_back(spec.path);
  }
  MosaicTesting::DefinitionBuilder builder;
  ASSERT_TRUE(builder.Create(dir, "Damaged", "EPSG:32633", 1, "U8", &error)) << error;
  ASSERT_TRUE(builder.AddRasters(rasters, "Scene", {}, &error)) << error;
  ASSERT_TRUE(builder.Finish(&error)) << error;
  // Added before Load, which passes the host's roots to the engine.
  host_.roots.push_back(dir);
  Global::Status status;
  auto service = Load("VelxDef://" + builder.DefinitionPath(), status);
  ASSERT_NE(service, nullptr) << status.ToTextString();

  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;  // nullptr: left whole
  };
  // The position in this list is the raster's number: case i damages part i, and the test looks
  // for that name in the message. The list and the five rasters have to stay in step.
  const Case cases[] = {
      {"removed", [](const std::string& path) { fs::remove(path); }},
      {"cut short",
       [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
      {"emptied", [](const std::string& path) { fs::resize_file(path, 0); }},
      {"strips cut off", [](const std::string& path) { CutStripsOff(path); }},
      {"whole", nullptr},
  };
  // The service is loaded while the rasters are whole, and the damage is done before the first
  // request, so no request can be served from pixels read earlier.
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].damage) cases[i].damage(rasters[i]);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // A context of its own for each case, so that the status text holds the messages of this
    // request alone.
    std::unique_ptr<MosaicContext> context(
        static_cast<MosaicContext*>(service->NewContext("s", nullptr, &host_, status)));
    ASSERT_NE(context, nullptr);
    const double x = kX0 + 2000.0 * i;
    // The raster's exact extent in its own 10 m pixels, so the request needs its rows down to the
    // last one, including those that were cut off.
    ASSERT_EQ(context->SetAoi(x, kY0, x + 1000, kY0 + 1000, 100, 100), 1);
    const int extracted = context->ExtractAoi();
    const std::string text = context->GetStatus().ToTextString();
    if (!cases[i].damage) {
      EXPECT_EQ(extracted, 1) << text;
      int32_t length = 1 << 20;
      const auto* pixels = static_cast<const uint8_t*>(context->GetImageBlock(0, length));
      ASSERT_NE(pixels, nullptr);
      // The image is 10,000 bytes, so the middle one is pixel 5000, at row 50 and column 0; the
      // whole raster is number 4 and holds 54.
      EXPECT_EQ(pixels[length / 2], 50 + i);
      continue;
    }
    EXPECT_EQ(extracted, 0);
    EXPECT_NE(text.find("part" + std::to_string(i) + ".tif"), std::string::npos) << text;
    EXPECT_NE(text.find("could not be read"), std::string::npos) << text;
    // At most one, not exactly one, so that a message which names the raster without a range of
    // rows passes too.
    EXPECT_LE(TestSupport::Occurrences(text, "Rows from"), 1u) << text;
    int32_t length = 1 << 20;
    // After a failure no block is given, so a client cannot take a partly filled image for a
    // result.
    EXPECT_EQ(context->GetImageBlock(0, length), nullptr);
  }
}

TEST_F(MosaicServiceTest, NearestNeighbourTiesGoAsGdalsWarperTakesThem) {
  // A 25 m raster whose neighbouring pixels differ, asked for at 10 m from a corner on both
  // grids: every fifth output pixel centre lies exactly on a source pixel edge. Each pixel must
  // be the one GDAL's warper (nearest, exact transformer) gives, ties included.
  const std::string folder = *dir_ + "/ties";
  fs::create_directories(folder);
  const std::string raster = folder + "/gradient.tif";
  constexpr int kSize = 40;
  // 5 km east and north of the suite's rasters, in a folder and a service of its own.
  constexpr double kCell = 25, kLeft = kX0 + 5000, kTop = kY0 + 5000;
  GDALDriverH gtiff = GDALGetDriverByName("GTiff");
  GDALDatasetH source = GDALCreate(gtiff, raster.c_str(), kSize, kSize, 1, GDT_Byte, nullptr);
  ASSERT_NE(source, nullptr);
  double gt[6] = {kLeft, kCell, 0, kTop, 0, -kCell};
  ASSERT_EQ(GDALSetGeoTransform(source, gt), CE_None);
  const std::string wkt = MosaicTesting::ProjectionOf("EPSG:32633");
  ASSERT_EQ(GDALSetProjection(source, wkt.c_str()), CE_None);
  std::vector<uint8_t> values(kSize * kSize);
  // A step right adds 6 and a step down adds 1, so a wrong choice in either direction shows. The
  // sum reaches 274 in the last corner, which the cast stores as 18; neighbours still differ after
  // the wrap.
  for (int r = 0; r < kSize; ++r)
    for (int c = 0; c < kSize; ++c) values[r * kSize + c] = static_cast<uint8_t>(c * 6 + r + 1);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(source, 1), GF_Write, 0, 0, kSize, kSize, values.data(),
                         kSize, kSize, GDT_Byte, 0, 0),
            CE_None);
  // Closing writes the file out, so it comes before the builder reads it.
  GDALClose(source);
  std::string error;
  MosaicTesting::DefinitionBuilder builder;
  ASSERT_TRUE(builder.Create(folder, "Ties", "EPSG:32633", 1, "U8", &error)) << error;
  ASSERT_TRUE(builder.AddRasters({raster}, "Raster", {}, &error)) << error;
  ASSERT_TRUE(builder.Finish(&error)) << error;
  host_.roots.push_back(folder);
  Global::Status status;
  auto service = Load("VelxDef://" + builder.DefinitionPath(), status);
  ASSERT_NE(service, nullptr) << status.ToTextString();

  // Inside the raster by 4 source pixels on every side.
  constexpr uint32_t kColumns = 80, kRows = 80;
  // Pixel centres lie at 105, 115, 125 m and so on from the raster's left edge. 125 is the edge
  // between source columns 4 and 5, so output columns 2, 7, 12 and so on are ties; the rows go the
  // same way.
  const double xMin = kLeft + 100, yMax = kTop - 100;
  const double xMax = xMin + kColumns * 10.0, yMin = yMax - kRows * 10.0;
  const std::vector<uint8_t> image = Extract(*service, "<MosaicMethod>Northwest</MosaicMethod>",
                                             xMin, yMin, xMax, yMax, kColumns, kRows);
  ASSERT_EQ(image.size(), size_t{kColumns} * kRows);

  GDALDatasetH in = GDALOpen(raster.c_str(), GA_ReadOnly);
  ASSERT_NE(in, nullptr);
  GDALDatasetH out =
      GDALCreate(GDALGetDriverByName("MEM"), "", kColumns, kRows, 1, GDT_Byte, nullptr);
  // The same corner and pixel size as the service's request, so the two images can be compared
  // pixel by pixel.
  double outGt[6] = {xMin, 10, 0, yMax, 0, -10};
  GDALSetGeoTransform(out, outGt);
  GDALSetProjection(out, wkt.c_str());
  // An error threshold of 0 turns off the warper's approximate transformer, whose small errors
  // could push a centre off the edge and settle the tie by chance.
  const char* argv[] = {"-r", "near", "-et", "0", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(argv), nullptr);
  int failed = 0;
  // With a destination dataset given, GDALWarp fills it and returns that same handle, so it is
  // closed once, through `out`.
  ASSERT_NE(GDALWarp(nullptr, out, 1, &in, options, &failed), nullptr);
  GDALWarpAppOptionsFree(options);
  ASSERT_EQ(failed, 0);
  std::vector<uint8_t> oracle(size_t{kColumns} * kRows);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(out, 1), GF_Read, 0, 0, kColumns, kRows, oracle.data(),
                         kColumns, kRows, GDT_Byte, 0, 0),
            CE_None);
  GDALClose(out);
  GDALClose(in);
  uint32_t differing = 0;
  std::string first;
  for (uint32_t i = 0; i < oracle.size(); ++i) {
    if (image[i] == oracle[i]) continue;
    // The first difference is kept as the example and the rest are counted. If its column or row
    // is 2, 7, 12 and so on, the tie rule is the place to look; elsewhere the pixel grid itself is
    // off.
    if (differing++ == 0) {
      first = std::to_string(i % kColumns) + "," + std::to_string(i / kColumns) + ": got " +
              std::to_string(image[i]) + ", GDAL " + std::to_string(oracle[i]);
    }
  }
  EXPECT_EQ(differing, 0u) << first;
}

}  // namespace
}  // namespace QUARLO::Veldra::Mosaic
