#include "outside/selvobjects/raster_dataset.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <stdlib.h>

#include <filesystem>

namespace Selv = QUARLO::Veldra::Selv;

namespace {

TEST(RasterDatasetTest, ReadsPropertiesOfAGeoTiff) {
  char pattern[] = "/tmp/selv-raster-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/r.tif";
  GDALAllRegister();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 30, 20, 3, GDT_UInt16, nullptr);
  ASSERT_TRUE(ds);
  double transform[6] = {500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.5};
  GDALSetGeoTransform(ds, transform);
  OGRSpatialReferenceH ref = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(ref, 32633);
  char* wkt = nullptr;
  OSRExportToWkt(ref, &wkt);
  GDALSetProjection(ds, wkt);
  CPLFree(wkt);
  OSRDestroySpatialReference(ref);
  GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 2), 7.0);
  GDALClose(ds);

  std::string error;
  auto raster = Selv::OpenRasterDataset(path, &error);
  ASSERT_TRUE(raster) << error;
  EXPECT_EQ(raster->Width(), 30);
  EXPECT_EQ(raster->Height(), 20);
  EXPECT_EQ(raster->BandCount(), 3);
  EXPECT_EQ(raster->Type(), Selv::PixelType::kU16);
  EXPECT_EQ(Selv::BitsPerPixel(raster->Type()), 16);
  EXPECT_EQ(raster->Format(), "GTiff");
  Selv::Extent e = raster->GetExtent();
  EXPECT_DOUBLE_EQ(e.xMin, 500000.0);
  EXPECT_DOUBLE_EQ(e.xMax, 500060.0);
  EXPECT_DOUBLE_EQ(e.yMin, 3999950.0);
  EXPECT_DOUBLE_EQ(e.yMax, 4000000.0);
  EXPECT_DOUBLE_EQ(raster->CellSizeX(), 2.0);
  EXPECT_DOUBLE_EQ(raster->CellSizeY(), 2.5);
  EXPECT_TRUE(raster->SpatialReference()->IsSame(*Selv::CreateSpatialReference("EPSG:32633")));
  EXPECT_EQ(raster->NoData(2).value_or(0), 7.0);  // a GeoTIFF keeps one value for all bands
  EXPECT_FALSE(raster->NoData(0).has_value());
  EXPECT_FALSE(raster->NoData(4).has_value());
  raster.reset();

  EXPECT_EQ(Selv::OpenRasterDataset(std::string(pattern) + "/missing.tif", &error), nullptr);
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(pattern);
}

}  // namespace
