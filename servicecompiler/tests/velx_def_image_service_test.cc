/*
 * Exercises SaveCompiledService on a real service kept in a temporary folder. The fixture creates
 * a definition, opens it in a group layer and adds three small GeoTIFF rasters, and each test then
 * compiles that service. The tests read the compiled file back, check that a failed compile keeps
 * the earlier file, and check that compiling leaves no lasting owner of the service. They share no
 * state, because SetUp builds everything anew for each one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace TestSupport = QUARLO::Veldra::TestSupport;
namespace File = QUARLO::Veldra::CompiledServiceFile;

// A service of three rasters, compiled through the model as the editor does it.
class ServiceCompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testing::InstallEditorHome(system_);
    auto workspace = ServiceEditorWorkspace::Create();
    std::string definition;
    // CreateService fills in the definition path that AddService opens below. A failed ASSERT in
    // SetUp skips the test body, but TearDown still runs.
    ASSERT_TRUE(workspace->CreateService(
        "<NewServiceParameters><FilePath>" + system_.File("Survey") +
            "</FilePath><Name>Survey</Name><Srs><Prj>EPSG:32633</Prj></Srs><NBands>1</NBands>"
            "<BitDepth>8</BitDepth><PixelType>U8</PixelType><ColorSpace>Gray</ColorSpace>"
            "</NewServiceParameters>",
        definition))
        << workspace->GetStatus().ToTextString();
    group_ = CreateWorkspaceGroupLayer();
    ASSERT_TRUE(group_->AddService(definition)) << group_->GetStatus().ToTextString();
    service_ = std::dynamic_pointer_cast<ImageService>(group_->ImageService());
    auto generator = QUARLO::Veldra::RPDefGenerator::RPDefGeneratorFactory().GetGenerator("Raster");
    std::vector<RasterEntry> entries;
    for (int i = 0; i < 3; ++i) {
      const std::string path = system_.File("r" + std::to_string(i) + ".tif");
      std::string error;
      // The rasters start at x = 500000, 500050 and 500100, so the westernmost edge of the service
      // is 500000, the xMin expected after the compile.
      ASSERT_TRUE(TestSupport::WriteGeoTiff(
          path, {.originX = 500000.0 + 50 * i, .originY = 4000000, .srs = "EPSG:32633"}, &error));
      entries.push_back({path, true, "", "", {}});
    }
    ASSERT_TRUE(generator->Generate(entries));
    ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  }
  void TearDown() override {
    service_.reset();
    // The group is null when SetUp stopped early or when a test has already released it.
    if (group_) group_->Close();
  }

  TestSupport::PrivateSystem system_{"veldra-compiler"};
  std::shared_ptr<DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<ImageService> service_;
};

TEST_F(ServiceCompilerTest, TheCompiledFileHoldsEveryRasterGroupWithItsItems) {
  const std::string compiled = system_.File("Survey.VelxCDef");
  std::vector<std::string> progress;
  service_->CompileProgressing().Add(
      [&](void*, ProcessProgressEventArgs& args) { progress.push_back(args.ProgressText); });
  ASSERT_TRUE(service_->SaveCompiledService(compiled)) << service_->GetStatus().ToTextString();
  File::CompiledService read;
  std::string error;
  ASSERT_TRUE(File::Read(compiled, &read, &error)) << error;
  // One group per raster added in SetUp, each expected to carry a single item.
  ASSERT_EQ(read.groups.size(), 3u);
  for (const File::Group& group : read.groups) {
    EXPECT_FALSE(group.data.empty());
    EXPECT_EQ(group.items.size(), 1u);
  }
  QUARLO::Veldra::Global::NameValueMap definition;
  // Parsing the stored bytes as a name-value map shows that the definition came through the file
  // intact, which a size check would not.
  ASSERT_NE(definition.Load(static_cast<uint32_t>(read.definition.size()), read.definition.data()),
            0);
  EXPECT_EQ(definition.GetValue("key_VelxDef_ServiceName"), "Survey");
  EXPECT_TRUE(read.hasExtent);
  EXPECT_NEAR(read.xMin, 500000, 1e-6);
  EXPECT_EQ(read.homeFolder, fs::weakly_canonical(system_.File("Survey.VelxDef")).string());
  EXPECT_GE(progress.size(), 4u);  // one per group, and the end
  // The compile stamps the definition's metadata.
  EXPECT_FALSE(service_->GetServiceProperty("Metadata/ServiceCreationDate").empty());
  // An empty path writes the default compiled file beside the service folder.
  ASSERT_TRUE(service_->SaveCompiledService(" "));
  EXPECT_TRUE(fs::exists(system_.File("Survey.VelxCDef")));
}

TEST_F(ServiceCompilerTest, AFailedCompileLeavesThePreviousFileAndSaysWhy) {
  const std::string compiled = system_.File("Survey.VelxCDef");
  ASSERT_TRUE(service_->SaveCompiledService(compiled));
  // The content is kept, not just the fact that the file exists, so that a partial overwrite would
  // also show up at the end.
  const std::string before = TestSupport::ReadText(compiled);
  // A folder that does not exist: nothing written, the reasons in the status.
  EXPECT_FALSE(service_->SaveCompiledService(system_.File("no/such/Survey.VelxCDef")));
  EXPECT_EQ(service_->GetStatus().Items().at(0).ID, 0x1C0C);
  // A raster definition that is gone: the group cannot be read and the old file stays.
  for (const auto& entry : fs::recursive_directory_iterator(system_.File("Survey.VelxDef"))) {
    // Removing one file is enough, since the digest gives up at the first group it cannot read.
    // The loop stops right after the removal, so the iterator does not advance over a changed
    // directory.
    if (entry.path().extension() == ".RPDef") {
      fs::remove(entry.path());
      break;
    }
  }
  EXPECT_FALSE(service_->SaveCompiledService(compiled));
  EXPECT_EQ(TestSupport::ReadText(compiled), before);
}

TEST_F(ServiceCompilerTest, AfterACompileTheServiceGoesWithItsLastOwner) {
  ASSERT_TRUE(service_->SaveCompiledService(system_.File("Survey.VelxCDef")))
      << service_->GetStatus().ToTextString();
  // The service owns its compiler, which was handed the layer that holds the service.
  const std::weak_ptr<ImageService> watched = service_;
  // The weak pointer does not count as an owner. Once the fixture's service pointer and the closed
  // layer are gone, anything still holding the service would have to be a reference left behind by
  // the compile, and expired() would be false.
  service_.reset();
  group_->Close();
  group_.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace Editora
