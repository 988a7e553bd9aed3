// Whole-system test of the optimiser's products on the command road: a command script run by
// VelxCommand makes a service of 200 rasters, defines its service overviews and derived tiles and
// writes its derived image definition and compiled service; three VelxCommand processes then
// share the derived image script (the generator reading the compiled service), one of them killed
// while it works on an image. Every image ends up written once with its checksum file, and
// Servora serves a request over the whole service at 1/64 of the base resolution from overview
// items only, with the pixels of the base mosaic resampled to that size.
#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mosaic/tests/definition_builder.h"
#include "outside/ambrel/name_value_map.h"
#include "tests/e2e/optimised_service.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/network.h"
#include "tests/support/temp_folder.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
using Client::ImageLayout;
using Client::ProviderClient;

constexpr char kProvider[] = "optimiser-provider";
using OptimisedService::DeriveScript;
using OptimisedService::kX0;
using OptimisedService::kY0;
using OptimisedService::MakeScript;
using OptimisedService::Paths;
using OptimisedService::PathsIn;
using OptimisedService::WriteRasters;
// The request at 1/64 of the base resolution: 35 x 17 pixels of 64 m from the upper left corner.
constexpr double kCoarse = 64;
constexpr int kCoarseColumns = 35, kCoarseRows = 17;

// The children of the status file's service element (empty while the file is being rewritten).
Global::NameValueMap ReadStatus(const std::string& path) {
  Global::NameValueMap service;
  (void)service.LoadXml(ReadText(path), "//Veldra/DerivedRasterStatus/Service");
  return service;
}

class OptimiserE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = std::make_unique<TestSystem>();
    system_->ExportEnvironment();
    std::string error;
    ASSERT_TRUE(MosaicTesting::InstallTemplates(system_->Path("home"), &error)) << error;
    data_ = system_->Path("data");
    ASSERT_TRUE(WriteRasters(data_ + "/rasters", &rasters_, &error)) << error;
  }
  void TearDown() override { system_.reset(); }

  // Runs a script to its end with VelxCommand; its standard output.
  std::string RunScript(const std::string& path, int timeoutMs) {
    const TestSupport::ProgramResult run =
        TestSupport::RunProgram(TestSystem::Program("VelxCommand"), {path, "--ExitOnError=True"},
                                system_->Environment(), timeoutMs);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    return run.output;
  }

  // The base mosaic (every raster through one VRT) averaged to the coarse request's grid.
  std::vector<uint8_t> ResampledBase() {
    std::vector<const char*> names;
    for (const std::string& r : rasters_) names.push_back(r.c_str());
    const std::string vrt = data_ + "/base.vrt";
    int failed = 0;
    GDALDatasetH mosaic = GDALBuildVRT(vrt.c_str(), static_cast<int>(names.size()), nullptr,
                                       names.data(), nullptr, &failed);
    if (mosaic == nullptr) return {};
    const std::string out = data_ + "/base-coarse.tif";
    const std::vector<std::string> args = {"-te",
                                           std::to_string(kX0),
                                           std::to_string(kY0 - kCoarseRows * kCoarse),
                                           std::to_string(kX0 + kCoarseColumns * kCoarse),
                                           std::to_string(kY0),
                                           "-ts",
                                           std::to_string(kCoarseColumns),
                                           std::to_string(kCoarseRows),
                                           "-r",
                                           "average"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH warped = GDALWarp(out.c_str(), nullptr, 1, &mosaic, options, &failed);
    GDALWarpAppOptionsFree(options);
    GDALClose(mosaic);
    if (warped == nullptr) return {};
    GDALClose(warped);
    return TestSupport::GdalReadBytes(out, 0, 0, kCoarseColumns, kCoarseRows);
  }

  std::unique_ptr<TestSystem> system_;
  std::string data_;
  std::vector<std::string> rasters_;
};

TEST_F(OptimiserE2e, OverviewsMadeByThreeGeneratorsServeTheSmallScaleRequest) {
  const TestSupport::ProgramResult install = TestSupport::RunProgram(
      TestSystem::Program("veldra-install"), {}, system_->Environment(), 60000);
  ASSERT_EQ(install.exitCode, 0) << install.errors;

  // The service, its products' definitions, the derived image definition and the compiled file.
  const Paths paths = PathsIn(data_);
  const std::string& home = paths.home;
  const std::string& definition = paths.definition;
  const std::string build = data_ + "/Build.VelxCmd";
  TestSupport::WriteText(build, MakeScript(data_, data_ + "/rasters", true));
  const std::string log = RunScript(build, 240000);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(log.find("Successfully created service overviews."), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully derived tiles."), std::string::npos) << log;

  // The products: raster id -> image path, by type.
  std::map<std::string, std::map<std::string, std::string>> products;
  std::map<std::string, std::pair<int, int>> sizes;  // image -> columns, rows of its definition
  for (const auto& row : TestSupport::ReadShapefile(home + "/Footprint.shp")) {
    const std::string type = row.values.at("RasterType");
    if (type != "ServiceOverview" && type != "DerivedTile") continue;
    pugi::xml_document tile;
    std::string rpdef = home + "/" + row.values.at("RasterSrc");
    std::replace(rpdef.begin(), rpdef.end(), '\\', '/');
    ASSERT_TRUE(tile.load_file(rpdef.c_str())) << rpdef;
    std::string image = tile.select_node("//Rasters/Raster/Source").node().child_value();
    std::replace(image.begin(), image.end(), '\\', '/');
    if (!image.empty() && image[0] != '/') image = home + "/" + image;
    products[type][row.values.at("RasterID")] = image;
    sizes[image] = {std::atoi(tile.select_node("//Rasters/Raster/Cols").node().child_value()),
                    std::atoi(tile.select_node("//Rasters/Raster/Rows").node().child_value())};
  }
  ASSERT_GE(products["ServiceOverview"].size(), 2u);
  ASSERT_GE(products["DerivedTile"].size(), 4u);

  // Three generators share the derived image definition; the first one found working on an
  // image is killed.
  const std::string derive = home + "/Scripts/Derive.VelxCmd";
  TestSupport::WriteText(derive, DeriveScript(paths));
  const std::string statusFile = home + "/Scripts/Opt.DIStatus";
  std::vector<TestSupport::ChildProcess> generators(3);
  for (size_t i = 0; i < generators.size(); ++i) {
    std::string error;
    ASSERT_TRUE(generators[i].Start(TestSystem::Program("VelxCommand"), {derive},
                                    {.environment = system_->Environment(),
                                     .stdoutPath = data_ + "/derive" + std::to_string(i) + ".log",
                                     .stderrPath = data_ + "/derive" + std::to_string(i) + ".err"},
                                    &error))
        << error;
  }
  int killed = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (killed < 0 && std::chrono::steady_clock::now() < deadline) {
    const Global::NameValueMap service = ReadStatus(statusFile);
    if (service.GetValue("Status") == "Complete") break;
    pugi::xml_document processes;
    if (processes.load_string(("<r>" + service.GetValue("Processes") + "</r>").c_str())) {
      for (const pugi::xpath_node& p : processes.select_nodes("//Process")) {
        if (std::string(p.node().child_value("Status")) != "Working") continue;
        const std::string pid = p.node().child_value("ProcessId");
        for (size_t i = 0; i < generators.size(); ++i) {
          if (std::to_string(generators[i].Pid()) == pid) {
            generators[i].Kill();
            killed = static_cast<int>(i);
            break;
          }
        }
        if (killed >= 0) break;
      }
    }
    if (killed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(killed, 0) << "no generator was seen working: " << ReadText(statusFile);
  for (size_t i = 0; i < generators.size(); ++i) {
    if (static_cast<int>(i) == killed) continue;
    EXPECT_EQ(generators[i].Wait(180000), 0)
        << ReadText(data_ + "/derive" + std::to_string(i) + ".log");
  }
  EXPECT_EQ(ReadStatus(statusFile).GetValue("Status"), "Complete") << ReadText(statusFile);

  // Every image written, whole, with its checksum file; the survivors took over the killed
  // generator's image at once and wrote each image at most once between them.
  std::string survivors, all;
  for (size_t i = 0; i < generators.size(); ++i) {
    const std::string log = ReadText(data_ + "/derive" + std::to_string(i) + ".log");
    all += log;
    if (static_cast<int>(i) != killed) survivors += log;
  }
  EXPECT_NE(survivors.find("has ended. Taking over task."), std::string::npos) << survivors;
  const auto generated = [](const std::string& log, const std::string& name) {
    size_t count = 0;
    const std::string line = "Generated derived image for '";
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      const size_t end = log.find('\'', at + line.size());
      if (end != std::string::npos && end >= name.size() &&
          log.compare(end - name.size(), name.size(), name) == 0) {
        ++count;
      }
    }
    return count;
  };
  for (const auto& [type, images] : products) {
    for (const auto& [id, image] : images) {
      SCOPED_TRACE(type + " " + id + " " + image);
      ASSERT_TRUE(fs::exists(image));
      EXPECT_TRUE(fs::exists(image.substr(0, image.rfind('.')) + ".DIInfo"));
      int columns = 0, rows = 0;
      EXPECT_FALSE(TestSupport::GdalReadAllBytes(image, &columns, &rows).empty());
      EXPECT_EQ(std::make_pair(columns, rows), sizes[image]);
      const std::string name = fs::path(image).filename().string();
      EXPECT_GE(generated(all, name), 1u);
      EXPECT_LE(generated(survivors, name), 1u);
    }
  }

  // Servora serves the definition: the whole service at 64 m comes from overview items only.
  int port = 0;
  std::string error;
  ASSERT_TRUE(
      system_->StartServing(kProvider, {{"opt", "VelxDef://" + definition}}, &port, &error))
      << error;
  ASSERT_TRUE(WaitFor(
      [&] { return ReadText(system_->CentralState()).find("Name=\"opt\"") != std::string::npos; },
      60000))
      << ReadText(system_->CentralState()) << ReadText(system_->Path("servora.err"));

  ProviderClient client("127.0.0.1", std::to_string(port));
  const std::string info =
      "<Veldra><Client><SessionInfo><ApplicationName>e2e</ApplicationName><MachineName>localhost"
      "</MachineName><UserName>e2e</UserName></SessionInfo></Client></Veldra>";
  ImageLayout layout;
  std::vector<uint8_t> image;
  std::string notices, metadata;
  ASSERT_TRUE(
      client.OpenSession("opt", info, &error) &&
      client.SetAoi(kX0, kY0 - kCoarseRows * kCoarse, kX0 + kCoarseColumns * kCoarse, kY0,
                    kCoarseColumns, kCoarseRows, &error) &&
      client.ExtractAoi(&error, &notices) && client.GetStreamingProperties(&layout, &error) &&
      client.StreamImage(layout, 1u << 20, &image, &error) &&
      client.GetImageMetadata("Detailed", &metadata, &error) && client.DoneWithImage(&error))
      << error << notices;
  ASSERT_EQ(image.size(), static_cast<size_t>(kCoarseColumns * kCoarseRows));
  pugi::xml_document read;
  ASSERT_TRUE(read.load_string(metadata.c_str())) << metadata;
  size_t used = 0;
  for (const pugi::xpath_node& raster : read.select_nodes("//Rasters/Raster/Info")) {
    if (std::string(raster.node().child_value("Status")) != "Used") continue;
    ++used;
    EXPECT_EQ(products["ServiceOverview"].count(raster.node().child_value("RasterId")), 1u)
        << raster.node().child_value("Source");
  }
  EXPECT_GT(used, 0u) << metadata;

  // The pixels: the base mosaic averaged to 64 m, within the resampling's tolerance.
  const std::vector<uint8_t> expected = ResampledBase();
  ASSERT_EQ(expected.size(), image.size());
  int worst = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<int>(image[i]) - static_cast<int>(expected[i])));
  }
  EXPECT_LE(worst, 3);
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
