// Tests of the GeoTIFF and shapefile writers of the test support library, read back with GDAL.
#include <gdal.h>
#include <gtest/gtest.h>

#include "tests/support/gis/geotiff.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::TestSupport {
namespace {

// Two files are written here. The first sets its reference, data type, no-data value and pixel
// function explicitly and is checked through GDAL's C API. The second leaves the pixel function
// out, so its bytes come from the seeded pattern that Sample computes.
TEST(GeoTiffWriterTest, WritesTheGridReferenceNoDataAndValues) {
  TempFolder folder;
  const std::string path = folder.File("a.tif");
  std::string error;
  ASSERT_TRUE(WriteGeoTiff(path,
                           {.columns = 5,
                            .rows = 3,
                            .bands = 2,
                            .type = GDT_UInt16,
                            .originX = 500000,
                            .originY = 4000000,
                            .pixelSize = 2.5,
                            .srs = "EPSG:32633",
                            .noData = 7,
                            .value = [](int b, int x, int y) { return b * 1000 + y * 10 + x; }},
                           &error))
      << error;
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  ASSERT_NE(dataset, nullptr);
  EXPECT_EQ(GDALGetRasterXSize(dataset), 5);
  EXPECT_EQ(GDALGetRasterYSize(dataset), 3);
  EXPECT_EQ(GDALGetRasterCount(dataset), 2);
  double transform[6] = {};
  // In GDAL's geotransform, entries 0 and 3 are the x and y of the outer top-left corner, and 1
  // and 5 are the pixel width and height. The height is negative because rows run southwards from
  // originY, so a pixelSize of 2.5 comes back as -2.5.
  ASSERT_EQ(GDALGetGeoTransform(dataset, transform), CE_None);
  EXPECT_DOUBLE_EQ(transform[0], 500000);
  EXPECT_DOUBLE_EQ(transform[1], 2.5);
  EXPECT_DOUBLE_EQ(transform[3], 4000000);
  EXPECT_DOUBLE_EQ(transform[5], -2.5);
  // GDAL hands the reference back as WKT, not as the EPSG code given, so the test looks for the
  // zone's name in it.
  EXPECT_NE(std::string(GDALGetProjectionRef(dataset)).find("UTM zone 33N"), std::string::npos);
  GDALRasterBandH band = GDALGetRasterBand(dataset, 2);
  EXPECT_EQ(GDALGetRasterDataType(band), GDT_UInt16);
  int hasNoData = 0;
  EXPECT_EQ(GDALGetRasterNoDataValue(band, &hasNoData), 7);
  EXPECT_TRUE(hasNoData);
  uint16_t value = 0;
  // Offsets count from 0 while bands count from 1, so this is the last pixel of the 5 by 3 grid in
  // band 2: 2 * 1000 + 2 * 10 + 4 = 2024.
  ASSERT_EQ(GDALRasterIO(band, GF_Read, 4, 2, 1, 1, &value, 1, 1, GDT_UInt16, 0, 0), CE_None);
  EXPECT_EQ(value, 2024);
  GDALClose(dataset);

  // The default pattern, shifted by the seed, read back through GDAL (bands side by side).
  ASSERT_TRUE(
      WriteGeoTiff(folder.File("b.tif"), {.columns = 2, .rows = 2, .bands = 2, .seed = 250}));
  // A window of one pixel over two bands gives two bytes, band 1 first.
  EXPECT_EQ(GdalReadBytes(folder.File("b.tif"), 1, 1, 1, 1),
            (std::vector<unsigned char>{static_cast<unsigned char>(Sample(1, 1, 1, 250)),
                                        static_cast<unsigned char>(Sample(2, 1, 1, 250))}));
  // The sum is 310 and wraps to 54, so the seed of 250 also exercises the wrap at 256.
  EXPECT_EQ(Sample(1, 1, 1, 250), (50 + 3 + 7 + 250) % 256);
  EXPECT_TRUE(GdalReadBytes(folder.File("none.tif"), 0, 0, 1, 1).empty());
  int columns = 0, rows = 0;
  EXPECT_EQ(GdalReadAllBytes(folder.File("b.tif"), &columns, &rows),
            GdalReadBytes(folder.File("b.tif"), 0, 0, 2, 2));
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(rows, 2);
  EXPECT_TRUE(GdalReadAllBytes(folder.File("none.tif"), &columns, &rows).empty());
  // The read before left 2 here, so 0 shows that a failed read resets the size.
  EXPECT_EQ(columns, 0);
  EXPECT_FALSE(WriteGeoTiff(folder.File("no/such/folder.tif"), {}, &error));
  EXPECT_FALSE(error.empty());
}

// The second row has neither shape nor numbers. It must come back as a row without a shape and not
// be dropped, which would also shift the rows after it.
TEST(ShapefileWriterTest, WritesFieldsShapesAndReferenceThatOgrReadsBack) {
  TempFolder folder;
  const std::string path = folder.File("Footprint.shp");
  std::string error;
  ASSERT_TRUE(WriteShapefile(path,
                             {{"RasterId", ShapeField::Kind::kString, 30},
                              {"DispOrder", ShapeField::Kind::kInteger, 9},
                              {"LoPS", ShapeField::Kind::kReal, 14, 6}},
                             {{{Rectangle(0, 0, 10, 5)}, {"a", "3", "0.5"}}, {{}, {"b", "", ""}}},
                             "EPSG:32632", &error))
      << error;
  const std::vector<ShapeRow> rows = ReadShapefile(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].values.at("RasterId"), "a");
  EXPECT_EQ(rows[0].values.at("DispOrder"), "3");
  // Compared as a number because the text of a real field may carry padding zeros, such as
  // 0.500000.
  EXPECT_DOUBLE_EQ(std::stod(rows[0].values.at("LoPS")), 0.5);
  EXPECT_TRUE(rows[0].hasShape);
  EXPECT_DOUBLE_EQ(rows[0].xMax, 10);
  EXPECT_DOUBLE_EQ(rows[0].yMax, 5);
  EXPECT_FALSE(rows[1].hasShape);
  // The .prj file holds the ESRI form of WKT, which joins the words of the name with underscores,
  // unlike the name looked for in the GeoTIFF test.
  EXPECT_NE(ReadText(folder.File("Footprint.prj")).find("UTM_Zone_32N"), std::string::npos);
  EXPECT_TRUE(ReadShapefile(folder.File("none.shp")).empty());
}

}  // namespace
}  // namespace QUARLO::Veldra::TestSupport
