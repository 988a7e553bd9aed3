// Tests of the raster host stand-in: memory and GDAL rasters, the module loader and the workspace.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/process_module.h"
#include "outside_raster/rasterhost/raster_workspace.h"
#include "tests/support/build_paths.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::RasterHost {
namespace {

std::string LibFolder() { return TestSupport::BuildDir() + "/lib"; }

using TestSupport::TempFolder;

// The window's end bounds are exclusive: columns 2 to 4 and rows 1 to 3 cover columns 2 and 3 of
// rows 1 and 2.
TEST(RasterHostMemoryRaster, RowsStartAtTheWindowAndStayInsideIt) {
  std::vector<unsigned char> pixels(5 * 3 * 2);
  // Each byte holds its own offset (0 to 29), so a value read back tells exactly which byte the
  // row pointer hit.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i);
  MemoryRaster raster(pixels.data(), 5, 3, 2, 8);
  ASSERT_EQ(raster.Init(), 1);
  ASSERT_EQ(raster.SetWindow(2, 1, 4, 3), 1);
  const unsigned char* row = raster.GetRow(1);
  ASSERT_NE(row, nullptr);
  // A row is 5 columns of 2 bands, 10 bytes, so row 1 from column 2 starts at byte 14.
  EXPECT_EQ(row[0], 1 * 10 + 2 * 2);
  // Row 0 exists in the raster but lies above the window, so it is refused with a status item.
  EXPECT_EQ(raster.GetRow(0), nullptr);
  EXPECT_EQ(raster.GetStatus().items.back().id, 0x6A10u);
  raster.SetWindow(9, 9, 0, 0);  // an empty range means the whole extent
  EXPECT_EQ(raster.WindowStartCol(), 0u);
  EXPECT_EQ(raster.WindowEndRow(), 3u);
}

TEST(RasterHostGdalRaster, ReadsSupportedTypesPixelInterleaved) {
  GDALAllRegister();
  TempFolder folder;
  // The bits of an unsupported type are not compared, because the loop moves on before that check.
  struct Case {
    GDALDataType type;
    uint32_t bits;
    bool supported;
  } cases[] = {
      {GDT_Byte, 8, true}, {GDT_UInt16, 16, true}, {GDT_Int32, 32, true}, {GDT_Float32, 0, false}};
  for (const Case& c : cases) {
    const std::string path = folder.File(std::string(GDALGetDataTypeName(c.type)) + ".tif");
    // The largest sample is 2 * 100 + 1 * 4 + 3 = 207, which still fits the byte type, so one
    // formula serves each type.
    ASSERT_TRUE(TestSupport::WriteGeoTiff(
        path, {.columns = 4,
               .rows = 2,
               .bands = 2,
               .type = c.type,
               .georeferenced = false,
               .value = [](int b, int x, int y) { return b * 100 + y * 4 + x; }}));
    GdalRaster raster(path);
    ASSERT_EQ(raster.Init() != 0, c.supported) << path;
    if (!c.supported) {
      EXPECT_EQ(raster.GetStatus().items[0].id, 0x6A13u);
      continue;
    }
    EXPECT_EQ(raster.GetRasterInfo()->bitsPerBand, c.bits);
    EXPECT_EQ(raster.GetRasterInfo()->bands, 2u);
    raster.SetWindow(1, 0, 3, 2);
    const unsigned char* row = raster.GetRow(1);
    ASSERT_NE(row, nullptr);
    // Pixel (column 1, row 1): band 1 = 105, band 2 = 205.
    int32_t first = 0, second = 0;
    const uint32_t bytes = c.bits / 8;
    // Only the sample's own bytes go into the zeroed integer, so one comparison serves 8, 16 and
    // 32 bits on a little-endian machine. Band 2 follows directly after band 1 of the same pixel.
    std::memcpy(&first, row, bytes);
    std::memcpy(&second, row + bytes, bytes);
    EXPECT_EQ(first, 105);
    EXPECT_EQ(second, 205);
  }
  // A file that cannot be opened has another status id than one with an unsupported sample type.
  GdalRaster missing(folder.File("none.tif"));
  EXPECT_EQ(missing.Init(), 0);
  EXPECT_EQ(missing.GetStatus().items[0].id, 0x6A12u);
}

TEST(RasterHostProcessModule, RefusesFilesThatAreNotProcessModules) {
  ProcessModule module;
  EXPECT_FALSE(module.Load("/nonexistent/Nothing.process"));
  EXPECT_EQ(module.GetStatus().items[0].id, 0x6A01u);
  // This library is no process module, and its refusal has another id than that of a missing file.
  // The new reason stands first, so the earlier failure no longer leads the status.
  EXPECT_FALSE(module.Load(LibFolder() + "/libRasterFrame.so"));
  EXPECT_EQ(module.GetStatus().items[0].id, 0x6A02u);
  EXPECT_EQ(module.GetStatus().items.size(), 5u);
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_EQ(module.CreateObject(nullptr), nullptr);
}

TEST(RasterHostWorkspace, ChainsOverRegisteredRastersAndModules) {
  std::vector<unsigned char> pixels(6, 3);
  // Declared before the workspace, so it outlives it; the workspace keeps only a pointer to a
  // registered raster.
  MemoryRaster raster(pixels.data(), 3, 2, 1, 8);
  RasterWorkspace workspace;
  NameValueMap settings;
  // The folder lets the bare name "Histogram.process" be found further down.
  settings["ProcessFolder"] = LibFolder();
  ASSERT_EQ(workspace.Initialize(&settings), 1);
  EXPECT_EQ(workspace.GetProcessFolder(), LibFolder());
  ASSERT_EQ(workspace.RegisterRaster("gray", &raster), 1);
  EXPECT_EQ(workspace.GetRaster("gray"), &raster);
  Pixmor::Aoi aoi;
  Status status;
  // An empty source id gives a chain without processes, whose output is the input raster itself.
  IRasterProcessChain* plain = workspace.GetRasterProcessChain("gray", "", aoi, status);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Initialize(&aoi), 1);
  EXPECT_EQ(plain->GetOutputRaster(), &raster);
  IRasterProcessChain* histogram =
      workspace.GetRasterProcessChain("gray", "Histogram.process", aoi, status);
  ASSERT_NE(histogram, nullptr) << status.ToTextString();
  EXPECT_EQ(workspace.GetRasterProcessChainCount(), 2u);
  ASSERT_EQ(histogram->Initialize(&aoi), 1) << histogram->GetStatus().ToTextString();
  EXPECT_EQ(histogram->GetOutputRaster(), histogram->GetProcess(0));
  // This compares addresses, not pixels: the histogram hands on its input's row without copying
  // it.
  EXPECT_EQ(histogram->GetRow(1), raster.GetRow(1));
  // Release takes the address of the caller's pointer and sets it to null; the plain chain
  // remains, so the count falls from 2 to 1.
  EXPECT_EQ(workspace.ReleaseRasterProcessChain(&histogram), 1);
  EXPECT_EQ(histogram, nullptr);
  EXPECT_EQ(workspace.GetRasterProcessChainCount(), 1u);
  EXPECT_EQ(workspace.GetRasterProcessChain("nothing-known", "", aoi, status), nullptr);
  EXPECT_EQ(status.items[0].id, 0x6A20u);
  // A fresh status, so that its first item is sure to come from this call.
  Status missing;
  EXPECT_EQ(workspace.GetRasterProcessChain("gray", "Missing.process", aoi, missing), nullptr);
  EXPECT_EQ(missing.items[0].id, 0x6A21u);
  // Two stages: the second reads the first, and both count every row pulled through the chain.
  IRasterProcessChain* twice =
      workspace.GetRasterProcessChain("gray", "Histogram.process;Histogram.process", aoi, status);
  ASSERT_NE(twice, nullptr) << status.ToTextString();
  ASSERT_EQ(twice->GetProcessCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) twice->GetProcess(i)->SetProperty("generateMetadata", "true");
  ASSERT_EQ(twice->Initialize(&aoi), 1) << twice->GetStatus().ToTextString();
  ASSERT_EQ(twice->SetWindow(0, 0, 3, 2), 1);
  // Each row is pulled once, so each stage sees 3 * 2 = 6 pixels, the count expected below.
  for (uint32_t r = 0; r < 2; ++r) ASSERT_EQ(twice->GetRow(r), raster.GetRow(r));
  // The chain's metadata puts the index of the stage before each key, which keeps two stages of
  // the same module apart.
  const NameValueMap both = twice->GetMetadata();
  EXPECT_EQ(both.GetValue("0/HistStats-Count-1"), "6");
  EXPECT_EQ(both.GetValue("1/HistStats-Count-1"), "6");
  EXPECT_EQ(both.GetValue("1/HistStats-Mean-1"), "3.00000");
  // Geotransformers come from their definitions; a definition without a type is refused.
  EXPECT_EQ(workspace.CreateGeoTransformer("<GeoTransform/>"), nullptr);
  EXPECT_EQ(workspace.GetStatus().items.back().id, 0x6A26u);
  Ostrane::FGeoTransformers* affine = workspace.CreateGeoTransformer(
      "<GeoTransform><Type>affine</Type><Coefficients>1000 2 0 2000 0 -2</Coefficients>"
      "</GeoTransform>");
  ASSERT_NE(affine, nullptr);
  EXPECT_EQ(workspace.ReleaseGeoTransformer(&affine), 1);
  EXPECT_EQ(affine, nullptr);
  // The pointer is already null here, so a second release returns 0.
  EXPECT_EQ(workspace.ReleaseGeoTransformer(&affine), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::RasterHost
