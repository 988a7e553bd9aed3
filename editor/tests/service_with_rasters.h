// Test fixture shared by the editor's raster tests: a service in a private folder with its group
// layer, GeoTIFFs made with GDAL and shapefiles read back with OGR. One test thread.
#pragma once

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "editor/image_service.h"
#include "editor/metadata_extraction.h"
#include "editor/service_editor_workspace.h"
#include "editor/service_group_layer.h"
#include "outside/rpdef/rpdef.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/registry/registry.h"

namespace Editora::testing_rasters {

namespace fs = std::filesystem;
namespace Selv = QUARLO::Veldra::Selv;
namespace Reg = QUARLO::Veldra::Platform::Registry;
namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace GeneralUtility = QUARLO::Veldra::GeneralUtility;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  GDALAllRegister();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), cols, rows, 1, GDT_Byte, nullptr);
  ASSERT_NE(ds, nullptr);
  if (georeferenced) {
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    GDALSetGeoTransform(ds, gt);
    GDALSetProjection(ds, Prj(32633).c_str());
  }
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  GDALSetRasterNoDataValue(band, 0);
  std::vector<unsigned char> pixels(static_cast<size_t>(cols * rows), 0);
  for (int r = valid.r0; r < valid.r1; ++r) {
    for (int c = valid.c0; c < valid.c1; ++c) pixels[static_cast<size_t>(r * cols + c)] = 90;
  }
  ASSERT_EQ(
      GDALRasterIO(band, GF_Write, 0, 0, cols, rows, pixels.data(), cols, rows, GDT_Byte, 0, 0),
      CE_None);
  GDALClose(ds);
}

// One row of a shapefile read with OGR: field texts and the shape's envelope.
struct Row {
  std::map<std::string, std::string> values;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

inline std::vector<Row> ReadShapefile(const std::string& path) {
  std::vector<Row> rows;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!ds) return rows;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
  OGR_L_ResetReading(layer);
  for (OGRFeatureH f = OGR_L_GetNextFeature(layer); f; f = OGR_L_GetNextFeature(layer)) {
    Row row;
    for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
      row.values[OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, i))] =
          OGR_F_GetFieldAsString(f, i);
    }
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
      OGREnvelope e;
      OGR_G_GetEnvelope(g, &e);
      row.xMin = e.MinX, row.xMax = e.MaxX, row.yMin = e.MinY, row.yMax = e.MaxY;
    }
    rows.push_back(row);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return rows;
}

inline bool HasId(const IStatus& status, int64_t id) {
  for (const auto& item : status.Items()) {
    if (item.ID == id) return true;
  }
  return false;
}

class ServiceWithRasters : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veldra-edraster-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("VELDRA_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    Reg::RegistryKey key;
    ASSERT_EQ(
        Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", &key),
        Reg::kSuccess);
    ASSERT_EQ(key.SetValue("Home", Reg::Value::String(dir_ + "/home/")), Reg::kSuccess);
    const fs::path templates = fs::path(__FILE__).parent_path().parent_path() / "xadefs";
    fs::create_directories(dir_ + "/home/XADefs");
    for (const char* name : {"VelxDef.XADef", "ServiceEditor.XADef"}) {
      fs::copy_file(templates / name, fs::path(dir_ + "/home/XADefs") / name);
    }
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
    group_ = DefaultVelxDefGroupLayer::Create();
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
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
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

  std::string dir_, home_, definitionPath_;
  std::shared_ptr<DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<IImageService> service_;
  std::vector<std::pair<double, bool>> events_;
};

}  // namespace Editora::testing_rasters
