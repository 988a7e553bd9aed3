// The image of one derived raster item made by the derived tile from the item's properties over a
// service definition of two overlapping rasters: the mosaic is locked to the raster the item's
// derivation names, so the image over the overlap shows that raster's pixels only, written with
// the item's size and extent.
#include <gdal.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "derived/derived_tile.h"
#include "mosaic/tests/definition_builder.h"
#include "mosaic/tests/mosaic_oracle.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/runtime.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace Com = Platform::Com;
namespace fs = std::filesystem;
using Editora::Derivo::DerivedTile;
using Global::NameValueMap;

// UTM 33 N; raster a covers [x0, x0 + 1000] x [y0, y0 + 1000], raster b is shifted by (600, 200).
constexpr double kX0 = 340000, kY0 = 4985000;

class DerivedTileE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::canonical(system_.path()).string();
    std::string error;
    ASSERT_TRUE(MosaicTesting::InstallTemplates(dir_ + "/home", &error)) << error;
    ASSERT_EQ(Com::CallDllRegisterServer(TestSupport::BuildLibrary("VeldraClientLib.so")),
              Com::S_OK)
        << Com::CoLastErrorText();
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    std::vector<std::string> rasters;
    const struct {
      const char* name;
      double x, y, value;
    } made[] = {{"a", kX0, kY0 + 1000, 11}, {"b", kX0 + 600, kY0 + 1200, 22}};
    for (const auto& m : made) {
      MosaicTesting::RasterSpec spec;
      spec.path = dir_ + "/" + m.name + ".tif";
      spec.columns = spec.rows = 100;
      const double gt[6] = {m.x, 10, 0, m.y, 0, -10};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = "EPSG:32633";
      spec.value = m.value;
      ASSERT_TRUE(MosaicTesting::WriteRaster(spec, &error)) << error;
      rasters.push_back(spec.path);
    }
    MosaicTesting::DefinitionBuilder builder;
    ASSERT_TRUE(builder.Create(dir_, "Pair", "EPSG:32633", 1, "U8", &error)) << error;
    ASSERT_TRUE(builder.AddRasters(rasters, "Raster", {}, &error)) << error;
    ASSERT_TRUE(builder.Finish(&error)) << error;
    definition_ = builder.DefinitionPath();
    footprints_ =
        MosaicTesting::ReadFootprints(dir_ + "/Pair.VelxDef/Footprint.shp", "EPSG:32633", &error);
    ASSERT_EQ(footprints_.size(), 2u) << error;

    Com::CLSID clsid;
    ASSERT_EQ(Com::CLSIDFromProgID(ClientLib::kClientObjectProgId, &clsid), Com::S_OK);
    ASSERT_EQ(Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL,
                                    ClientLib::IID_IQvxClientObject, client_.PutVoid()),
              Com::S_OK);
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    ASSERT_EQ(client_->Init("", &ok), Com::S_OK);
    ASSERT_NE(ok, Com::VARIANT_FALSE);
  }
  void TearDown() override {
    client_ = {};
    Com::CoUninitialize();
  }

  // The properties of a derived raster item over the overlap, 20 x 40 pixels of 10 m, locked to
  // the first item of the footprint's group.
  NameValueMap Item(const std::string& source, const std::string& groupId) const {
    NameValueMap p;
    p["RasterItem/Source"] = source;
    p["RasterItem/FormatName"] = "TIFF";
    p["RasterItem/DerivationProcess"] =
        "<DerivationProcess><Veldra><ImageServiceProperties><ServiceName>VelxDef://" + definition_ +
        "</ServiceName><LockImageID>" + groupId +
        "</LockImageID><SamplingMethod>Nearest</SamplingMethod></ImageServiceProperties>"
        "<RasterProperties><RasterId>1</RasterId><XMin>" +
        std::to_string(kX0 + 700) + "</XMin><YMin>" + std::to_string(kY0 + 400) + "</YMin><XMax>" +
        std::to_string(kX0 + 900) + "</XMax><YMax>" + std::to_string(kY0 + 800) +
        "</YMax></RasterProperties></Veldra></DerivationProcess>";
    p["RasterItem/FormatInfo"] = "<FormatInfo><NCols>20</NCols><NRows>40</NRows></FormatInfo>";
    return p;
  }

  TestSupport::PrivateSystem system_{"veldra-derived-tile-e2e",
                                     {.temp = true, .sourceRoots = true}};
  std::string dir_;
  std::string definition_;
  std::vector<MosaicTesting::Footprint> footprints_;
  Com::ComPtr<ClientLib::IQvxClientObject> client_;
};

TEST_F(DerivedTileE2e, TheImageShowsOnlyTheLockedRaster) {
  DerivedTile tile;
  ASSERT_EQ(tile.SetClientObject(client_.Get()), 1);
  for (const MosaicTesting::Footprint& footprint : footprints_) {
    SCOPED_TRACE(footprint.rasterName);
    const std::string source = dir_ + "/derived/" + footprint.rasterId + ".tif";
    ASSERT_EQ(tile.SetRasterProperties(Item(source, footprint.rasterId)), 1);
    ASSERT_EQ(tile.GenerateDerivedTile(0, true), 1) << tile.GetStatusString();
    int columns = 0, rows = 0;
    const std::vector<unsigned char> pixels =
        TestSupport::GdalReadAllBytes(source, &columns, &rows);
    EXPECT_EQ(columns, 20);
    EXPECT_EQ(rows, 40);
    EXPECT_EQ(pixels,
              std::vector<unsigned char>(20 * 40, static_cast<unsigned char>(footprint.value)));
    GDALDatasetH ds = GDALOpen(source.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    std::array<double, 6> transform{};
    EXPECT_EQ(GDALGetGeoTransform(ds, transform.data()), CE_None);
    GDALClose(ds);
    EXPECT_EQ(transform, (std::array<double, 6>{kX0 + 700, 10, 0, kY0 + 800, 0, -10}));
  }
  // The two rasters hold different values, so each image came from its own raster.
  ASSERT_EQ(footprints_.size(), 2u);
  EXPECT_NE(footprints_[0].value, footprints_[1].value);
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
