// A scene georeferenced only by an RPC model, over relief of several hundred metres: served
// through the orthorectification plug-in with the service's elevation model it lands where
// gdalwarp -rpc with the same model (RPC_DEM) puts it; without the model it does not. An item
// naming an elevation source the service lacks is left out with its reason; a model that cannot
// be read fails the request, named.
#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/tests/definition_builder.h"
#include "mosaic/tests/mosaic_oracle.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

namespace fs = std::filesystem;
namespace Testing = MosaicTesting;

// The area asked for: 200 x 200 pixels of 15 m around the scene's centre (9 E 45 N is about
// 500000 E 4982950 N in UTM 32 N).
constexpr double kXMin = 498500, kYMax = 4984450, kCell = 15;
constexpr uint32_t kSide = 200;
// Dots are 250 on a ground of 40; the blobs are what stands above the threshold.
constexpr uint8_t kThreshold = 70, kGround = 40;

class SceneHost : public ServiceCore::ContextHost {
 public:
  void RecordExtraction(uint64_t) override {}
  std::vector<std::string> GetAllowedRoots() override { return roots; }
  uint64_t GetMaxImagePixels() override { return 1u << 24; }
  std::vector<std::string> roots;
};

class RpcSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::canonical(system_.path()).string();
    std::string error;
    ASSERT_TRUE(Testing::InstallTemplates(dir_ + "/home", &error)) << error;
    scene_.path = dir_ + "/scene.tif";
    ASSERT_TRUE(Testing::WriteRpcScene(scene_, &error)) << error;
    dem_.path = dir_ + "/terrain.tif";
    dem_.x0 = 496000, dem_.y0 = 4987000, dem_.columns = 270, dem_.rows = 300;
    ASSERT_TRUE(Testing::WriteElevation(dem_, &error)) << error;
    Global::NameValueMap settings;
    settings["ProcessFolder"] = TestSupport::BuildDir() + "/lib";
    engine_.Configure(settings);
    host_.roots = {dir_};
  }

  // A service of the scene whose raster definition has the generator's properties; its process
  // chain names the elevation model as "Terrain".
  std::unique_ptr<MosaicService> Service(const std::string& name,
                                         const std::map<std::string, std::string>& generator) {
    std::string error;
    Testing::DefinitionBuilder builder;
    EXPECT_TRUE(builder.Create(dir_, name, "EPSG:32632", 1, "U8", &error)) << error;
    EXPECT_TRUE(builder.Set("Definition/ProcessChain/ElevationSource/Id", "Terrain", &error));
    EXPECT_TRUE(builder.Set("Definition/ProcessChain/ElevationSource/Raster", dem_.path, &error));
    EXPECT_TRUE(builder.AddRasters({scene_.path}, "Raster", generator, &error)) << error;
    EXPECT_TRUE(builder.Finish(&error)) << error;
    Global::Status status;
    std::unique_ptr<MosaicService> service(
        static_cast<MosaicService*>(engine_.Load(builder.DefinitionPath(), host_.roots, status)));
    EXPECT_NE(service, nullptr) << status.ToTextString();
    return service;
  }

  // The image; the session's status right after the extraction goes to *notes when given.
  std::vector<uint8_t> Image(MosaicService& service, std::unique_ptr<MosaicContext>* keep,
                             std::string* notes = nullptr) {
    Global::Status status;
    std::unique_ptr<MosaicContext> context(
        static_cast<MosaicContext*>(service.NewContext("s", nullptr, &host_, status)));
    EXPECT_EQ(context->ApplyProperties("<ImageServiceProperties><SamplingMethod>Bilinear"
                                       "</SamplingMethod></ImageServiceProperties>"),
              1);
    EXPECT_EQ(
        context->SetAoi(kXMin, kYMax - kSide * kCell, kXMin + kSide * kCell, kYMax, kSide, kSide),
        1);
    EXPECT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
    if (notes != nullptr) *notes = context->GetStatus().ToTextString();
    std::vector<uint8_t> image(kSide * kSide);
    int32_t length = static_cast<int32_t>(image.size());
    const void* block = context->GetImageBlock(0, length);
    if (block != nullptr) std::memcpy(image.data(), block, static_cast<size_t>(length));
    *keep = std::move(context);
    return image;
  }

  // The same area from gdalwarp -rpc with the elevation model, bilinear, approximate transformer
  // at 0.125 pixel.
  std::vector<uint8_t> Gdal() {
    const std::string out = dir_ + "/gdal.tif";
    const std::string te = std::to_string(kXMin) + " " + std::to_string(kYMax - kSide * kCell) +
                           " " + std::to_string(kXMin + kSide * kCell) + " " +
                           std::to_string(kYMax);
    const std::string dem = "RPC_DEM=" + dem_.path;
    const std::string side = std::to_string(kSide);
    std::vector<std::string> args = {"-rpc", "-to",      dem,   "-t_srs", "EPSG:32632",
                                     "-r",   "bilinear", "-et", "0.125",  "-ts",
                                     side,   side,       "-te"};
    for (double v : {kXMin, kYMax - kSide * kCell, kXMin + kSide * kCell, kYMax}) {
      args.push_back(std::to_string(v));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH src = GDALOpen(scene_.path.c_str(), GA_ReadOnly);
    int usage = 0;
    GDALDatasetH dst = GDALWarp(out.c_str(), nullptr, 1, &src, options, &usage);
    GDALWarpAppOptionsFree(options);
    std::vector<uint8_t> image(kSide * kSide);
    EXPECT_NE(dst, nullptr);
    if (dst != nullptr) {
      EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dst, 1), GF_Read, 0, 0, kSide, kSide, image.data(),
                             kSide, kSide, GDT_Byte, 0, 0),
                CE_None);
      GDALClose(dst);
    }
    GDALClose(src);
    (void)te;
    return image;
  }

  TestSupport::PrivateSystem system_{"veldra-rpcscene", {.temp = true}};
  std::string dir_;
  Testing::SceneSpec scene_;
  Testing::ElevationSpec dem_;
  MosaicEngine engine_;
  SceneHost host_;
};

TEST_F(RpcSceneTest, ElevationModelPutsTheSceneWhereGdalPutsIt) {
  const std::vector<uint8_t> gdal = Gdal();
  const auto expected = Testing::BlobCentres(gdal, kSide, kSide, kThreshold, kGround);
  ASSERT_GT(expected.size(), 40u);

  // The grid's spacing fixed by the raster definition, and chosen by the host (within 0.125
  // pixel of the exact mapping over the terrain).
  std::unique_ptr<MosaicContext> context;
  for (const auto& [name, grid] :
       std::vector<std::pair<std::string, std::string>>{{"Fixed", "4"}, {"Chosen", ""}}) {
    SCOPED_TRACE(name);
    std::map<std::string, std::string> generator = {{"DEMSourceID", "Terrain"}};
    if (!grid.empty()) generator["AnchorSpacing"] = grid;
    auto withModel = Service(name, generator);
    ASSERT_NE(withModel, nullptr);
    const auto ours =
        Testing::BlobCentres(Image(*withModel, &context), kSide, kSide, kThreshold, kGround);
    const Testing::CentreMatch near = Testing::MatchCentres(expected, ours);
    EXPECT_EQ(near.count, expected.size());
    EXPECT_LT(near.largest, 0.5) << "mean " << near.mean;
    const std::string metadata = context->GetImageMetadata(1, "ImageMetadata");
    EXPECT_NE(metadata.find("<TerrainType>DEM</TerrainType>"), std::string::npos) << metadata;
  }

  // Without the elevation model (the scene's average height) the dots are visibly elsewhere.
  auto flat = Service("Flat", {{"AnchorSpacing", "4"}});
  ASSERT_NE(flat, nullptr);
  const auto shifted =
      Testing::BlobCentres(Image(*flat, &context), kSide, kSide, kThreshold, kGround);
  const Testing::CentreMatch far = Testing::MatchCentres(expected, shifted);
  EXPECT_GT(far.largest, 2.0) << "mean " << far.mean;
}

TEST_F(RpcSceneTest, AnElevationModelThatCannotBeReadFailsTheRequestNamingIt) {
  auto service = Service("Damaged", {{"DEMSourceID", "Terrain"}, {"AnchorSpacing", "4"}});
  ASSERT_NE(service, nullptr);
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"cut short", [&] { fs::resize_file(dem_.path, fs::file_size(dem_.path) / 3); }},
      {"removed", [&] { fs::remove(dem_.path); }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    damage();
    Global::Status status;
    std::unique_ptr<MosaicContext> context(
        static_cast<MosaicContext*>(service->NewContext("s", nullptr, &host_, status)));
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(
        context->SetAoi(kXMin, kYMax - kSide * kCell, kXMin + kSide * kCell, kYMax, kSide, kSide),
        1);
    EXPECT_EQ(context->ExtractAoi(), 0);
    const std::string text = context->GetStatus().ToTextString();
    EXPECT_NE(text.find("its elevation model '" + dem_.path + "' could not be read"),
              std::string::npos)
        << text;
  }
}

TEST_F(RpcSceneTest, AnUnknownElevationSourceLeavesTheItemOutWithItsReason) {
  auto service = Service("Unknown", {{"DEMSourceID", "Elsewhere"}});
  ASSERT_NE(service, nullptr);
  std::unique_ptr<MosaicContext> context;
  std::string notes;
  const std::vector<uint8_t> image = Image(*service, &context, &notes);
  EXPECT_EQ(std::count(image.begin(), image.end(), 0), static_cast<long>(image.size()));
  EXPECT_NE(notes.find("'Elsewhere'"), std::string::npos) << notes;
  EXPECT_NE(context->GetImageMetadata(1, "ImageMetadata").find("<Status>Skipped</Status>"),
            std::string::npos);
}

}  // namespace
}  // namespace QUARLO::Veldra::Mosaic
