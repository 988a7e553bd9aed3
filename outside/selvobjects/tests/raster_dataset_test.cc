/*
 * Writes a small GeoTIFF with known properties into a temporary folder, opens it through the
 * library and compares what it reports with what was written. It ends with a path that does not
 * exist, which must give null and an error message.
 */
#include "outside/selvobjects/raster_dataset.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace Selv = QUARLO::Veldra::Selv;

namespace {

TEST(RasterDatasetTest, ReadsPropertiesOfAGeoTiff) {
  const QUARLO::Veldra::TestSupport::TempFolder folder("selv-raster");
  const std::string path = folder.File("r.tif");
  // Columns and rows differ, as do pixel width and height, so swapped axes would show up in the
  // checks below.
  ASSERT_TRUE(QUARLO::Veldra::TestSupport::WriteGeoTiff(path, {.columns = 30,
                                                               .rows = 20,
                                                               .bands = 3,
                                                               .type = GDT_UInt16,
                                                               .originX = 500000.0,
                                                               .originY = 4000000.0,
                                                               .pixelSize = 2.0,
                                                               .pixelHeight = 2.5,
                                                               .srs = "EPSG:32633",
                                                               .noData = 7.0}));

  std::string error;
  auto raster = Selv::OpenRasterDataset(path, &error);
  ASSERT_TRUE(raster) << error;
  EXPECT_EQ(raster->Width(), 30);
  EXPECT_EQ(raster->Height(), 20);
  EXPECT_EQ(raster->BandCount(), 3);
  EXPECT_EQ(raster->Type(), Selv::PixelType::kU16);
  // Stays 16 although the file has three bands, so the figure counts one band's sample.
  EXPECT_EQ(Selv::BitsPerPixel(raster->Type()), 16);
  EXPECT_EQ(raster->Format(), "GTiff");
  Selv::Extent e = raster->GetExtent();
  EXPECT_DOUBLE_EQ(e.xMin, 500000.0);
  // 500000 + 30 columns * 2.0.
  EXPECT_DOUBLE_EQ(e.xMax, 500060.0);
  // The origin is the top edge and rows run downwards: 4000000 - 20 * 2.5.
  EXPECT_DOUBLE_EQ(e.yMin, 3999950.0);
  EXPECT_DOUBLE_EQ(e.yMax, 4000000.0);
  EXPECT_DOUBLE_EQ(raster->CellSizeX(), 2.0);
  EXPECT_DOUBLE_EQ(raster->CellSizeY(), 2.5);
  EXPECT_TRUE(raster->SpatialReference()->IsSame(*Selv::CreateSpatialReference("EPSG:32633")));
  // Bands count from 1, so 0 and 4 fall outside and give no value. The fallback 0 differs from 7,
  // so a missing value fails here.
  EXPECT_EQ(raster->NoData(2).value_or(0), 7.0);  // a GeoTIFF keeps one value for all bands
  EXPECT_FALSE(raster->NoData(0).has_value());
  EXPECT_FALSE(raster->NoData(4).has_value());
  // The pointer is null from here on, so further property checks belong above.
  raster.reset();

  EXPECT_EQ(Selv::OpenRasterDataset(folder.File("missing.tif"), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
