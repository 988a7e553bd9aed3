// Test fixture shared by the editor's raster tests: a service in a private folder with its group
// layer, GeoTIFFs made with GDAL and shapefiles read back with OGR. One test thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "editor/metadata_extraction.h"
#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/temp_folder.h"

namespace Editora::testing_rasters {

using Testing::InstallEditorHome;

namespace fs = std::filesystem;
namespace Selv = QUARLO::Veldra::Selv;
namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace GeneralUtility = QUARLO::Veldra::GeneralUtility;

using QUARLO::Veldra::TestSupport::ReadText;

inline std::string Posix(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

inline std::string Prj(int epsg) {
  return Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:" + std::to_string(epsg)));
}

// The valid-data window of a test raster in pixels: columns [c0, c1), rows [r0, r1).
struct Window {
  int c0, r0, c1, r1;
};

// A one-band byte GeoTIFF (10 m pixels, upper left corner 500000/4000000 in UTM 33N unless
// georeferenced is false) whose pixels outside the window are 0, the no-data value.
inline void MakeTiff(const std::string& path, int cols, int rows, const Window& valid,
                     bool georeferenced = true) {
  std::string error;
  ASSERT_TRUE(QUARLO::Veldra::TestSupport::WriteGeoTiff(
      path,
      {.columns = cols,
       .rows = rows,
       .originX = 500000,
       .originY = 4000000,
       .georeferenced = georeferenced,
       .srs = Prj(32633),
       .noData = 0,
       .value =
           [valid](int, int c, int r) {
             return c >= valid.c0 && c < valid.c1 && r >= valid.r0 && r < valid.r1 ? 90 : 0;
           }},
      &error))
      << error;
}

// One row of a shapefile read with OGR: field texts and the shape's envelope.
using Row = QUARLO::Veldra::TestSupport::ShapeRow;
using QUARLO::Veldra::TestSupport::ReadShapefile;

inline bool HasId(const IStatus& status, int64_t id) {
  for (const auto& item : status.Items()) {
    if (item.ID == id) return true;
  }
  return false;
}

class ServiceWithRasters : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallEditorHome(system_);
    auto workspace = ServiceEditorWorkspace::Create();
    const std::string parameters =
        "<Root><NewServiceParameters><FilePath>" + dir_ +
        "/Survey</FilePath><Name>Survey</Name><Srs><Prj>" + Prj(32633) +
        "</Prj></Srs><NBands>1</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
        "<ColorSpace>Gray</ColorSpace></NewServiceParameters></Root>";
    ASSERT_TRUE(workspace->CreateService(parameters, definitionPath_))
        << workspace->GetStatus().ToTextString();
    workspace.reset();
    home_ = dir_ + "/Survey.VelxDef";
    group_ = CreateWorkspaceGroupLayer();
    ASSERT_TRUE(group_->AddService(definitionPath_)) << group_->GetStatus().ToTextString();
    service_ = group_->ImageService();
    ASSERT_NE(service_, nullptr);
    service_->AddRasterProgressing().Add([this](void*, AddRasterProgressEventArgs& args) {
      events_.push_back({args.Progress(), args.Result()});
    });
  }

  void TearDown() override {
    service_.reset();
    if (group_) group_->Close();
    group_.reset();
  }

  // An entry of a raster source with the definition the generator of the type makes for it.
  RasterEntry Generated(const std::string& raster, const std::string& type = "Raster",
                        const std::string& generatorName = "") {
    auto generator = RPDef::RPDefGeneratorFactory().GetGenerator(type);
    EXPECT_NE(generator, nullptr);
    std::vector<RasterEntry> entries{{raster, true, "", "", {}}};
    EXPECT_TRUE(generator->Generate(entries)) << entries[0].Status;
    if (!generatorName.empty()) {
      RPDef::RPDefDocument document;
      EXPECT_TRUE(document.LoadXml(entries[0].RPDefXml));
      document.SetGroupProperty(RPDef::GroupProperty::GeneratorName, generatorName);
      entries[0].RPDefXml = document.GetXml();
    }
    return entries[0];
  }

  std::string UseDialogPresets() { return Testing::UseDialogPresets(system_); }

  QUARLO::Veldra::TestSupport::PrivateSystem system_{"veldra-edraster"};
  const std::string dir_ = system_.path();
  std::string home_, definitionPath_;
  std::shared_ptr<DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<IImageService> service_;
  std::vector<std::pair<double, bool>> events_;
};

}  // namespace Editora::testing_rasters
