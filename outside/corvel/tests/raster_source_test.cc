#include "outside/corvel/raster_source.h"

#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "outside/corvel/mapped_read_guard.h"
#include "outside/corvel/service_source.h"
#include "platform/base/thread_annotations.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

// Reference answers are kept per question: asked again, in the other order, or after more other
// questions than are kept, every answer stays the one PROJ gives.
TEST(AllowedRoots, HoldTheRootAndWhatLiesBelowItOnly) {
  struct Case {
    const char* path;
    std::vector<std::string> roots;
    bool under;
  };
  const std::vector<Case> cases = {
      {"/data/images", {"/data/images"}, true},
      {"/data/images/a.tif", {"/data/images"}, true},
      {"/data/images/a.tif", {"/data/images/"}, true},
      {"/data/images/sub/a.tif", {"/other", "/data"}, true},
      {"/data/images2/a.tif", {"/data/images"}, false},
      {"/data/imag", {"/data/images"}, false},
      {"/data", {"/data/images"}, false},
      {"/data/images/a.tif", {"", "/elsewhere"}, false},
      {"/data/images/a.tif", {}, false},
      {"/a.tif", {"/"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnderRoots(c.path, c.roots), c.under) << c.path;
  }
}

TEST(SpatialReferenceAnswers, StayRightWhenAskedAgainAndAfterManyOthers) {
  EnsureGdalRegistered();
  const std::string utm32 = SpatialReferenceWkt("EPSG:32632");
  const std::string utm32Wrapped = SpatialReferenceWkt("<Srs><Prj>EPSG:32632</Prj></Srs>");
  // The same reference from a PROJ string: another text, the same answer.
  const std::string utm32Proj =
      SpatialReferenceWkt("+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs");
  const std::string utm33 = SpatialReferenceWkt("EPSG:32633");
  const std::string wgs84 = SpatialReferenceWkt("EPSG:4326");
  ASSERT_FALSE(utm32.empty());
  ASSERT_FALSE(utm33.empty());
  ASSERT_FALSE(wgs84.empty());
  EXPECT_EQ(utm32Wrapped, utm32);
  ASSERT_NE(utm32Proj, utm32);

  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {utm32, utm33, false},
      {utm32, utm32Proj, true},
      {utm33, utm32, false},
      {utm32Proj, utm32, true},
      {utm32Proj, utm33, false},
      {utm32, wgs84, false},
      {utm32, utm32Wrapped, true},
      {utm32, "not a reference", false},
      {"not a reference", utm32, false},
      {utm32, "", true},  // an empty one is the raster's own
  };
  struct Text {
    std::string text;
    bool known;
  };
  const std::vector<Text> texts = {
      {"EPSG:32632", true},   {"<Prj>EPSG:4326</Prj>", true}, {"not a reference", false},
      {"/etc/passwd", false},  // never read as a file
      {"   ", false},
  };
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      EXPECT_EQ(SameSpatialReference(c.a, c.b), c.same)
          << when << ": " << c.a.substr(0, 40) << " / " << c.b.substr(0, 40);
    }
    for (const Text& t : texts) {
      EXPECT_EQ(!SpatialReferenceWkt(t.text).empty(), t.known) << when << ": " << t.text;
    }
    EXPECT_EQ(SpatialReferenceWkt("EPSG:32632"), utm32) << when;
  };
  check("first");
  check("again");
  // More questions than are kept: the kept answers are dropped and gathered anew.
  for (int zone = 1; zone <= 80; ++zone) {
    const std::string other = SpatialReferenceWkt(
        "EPSG:" + std::to_string(zone <= 60 ? 32600 + zone : 32700 + zone - 60));
    ASSERT_FALSE(other.empty()) << zone;
    EXPECT_EQ(SameSpatialReference(other, utm32Proj), zone == 32) << zone;
  }
  check("after many others");
}

// A window of the raster as GDAL reads it, samples of its own type, bands side by side.
std::vector<unsigned char> GdalWindow(const std::string& path, int x, int y, int width,
                                      int height) {
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return {};
  const int bands = GDALGetRasterCount(dataset);
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(dataset, 1));
  const int bytes = GDALGetDataTypeSizeBytes(type);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bands * bytes);
  const GSpacing pixel = static_cast<GSpacing>(bands) * bytes;
  const CPLErr read =
      GDALDatasetRasterIOEx(dataset, GF_Read, x, y, width, height, pixels.data(), width, height,
                            type, bands, nullptr, pixel, pixel * width, bytes, nullptr);
  GDALClose(dataset);
  return read == CE_None ? pixels : std::vector<unsigned char>();
}

// Whether the file is mapped into this process.
bool MappedHere(const std::string& path) {
  return TestSupport::ReadText("/proc/self/maps").find(path) != std::string::npos;
}

// Areas on the raster's own pixel grid read through kept handles give GDAL's own pixels, whether
// the file's pixels are read from the mapped file (uncompressed GeoTIFF) or through GDAL's blocks
// (compressed, tiled, band by band), the first time and again through the kept handle; the part
// of an area off the raster stays 0.
TEST(KeptHandles, ReadAreasOnTheGridAsGdalReadsThem) {
  EnsureGdalRegistered();
  TestSupport::TempFolder folder;
  struct Layout {
    const char* name;
    int bands;
    GDALDataType type;
    std::vector<std::string> options;
    bool mapped;  // read out of the mapped file
  };
  const std::vector<Layout> layouts = {
      {"striped.tif", 3, GDT_Byte, {}, true},
      {"striped4.tif", 4, GDT_UInt16, {"BLOCKYSIZE=3"}, true},
      {"bands.tif", 3, GDT_Byte, {"INTERLEAVE=BAND"}, true},
      {"deflate.tif", 3, GDT_Byte, {"COMPRESS=DEFLATE"}, false},
      {"tiled.tif", 3, GDT_Int16, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, true},
      {"lzw_tiled.tif", 2, GDT_Byte, {"TILED=YES", "COMPRESS=LZW"}, false},
  };
  // Windows in pixels: x, y, width, height (parts may lie off the 40 x 50 raster, on every side;
  // the last wholly beside it).
  const std::vector<std::vector<int>> windows = {{0, 0, 16, 16},  {5, 3, 21, 30}, {30, 44, 16, 12},
                                                 {-4, -6, 10, 9}, {0, 0, 40, 50}, {-3, 10, 46, 4},
                                                 {45, 2, 6, 5}};
  for (const Layout& layout : layouts) {
    TestSupport::GeoTiff spec;
    spec.columns = 40;
    spec.rows = 50;
    spec.bands = layout.bands;
    spec.type = layout.type;
    spec.originX = 1000;
    spec.originY = 9000;
    spec.pixelSize = 2;
    spec.creationOptions = layout.options;
    const double high = GDALGetDataTypeSizeBytes(layout.type) > 1 ? 300 : 0;
    spec.value = [high](int b, int x, int y) {
      return (b * 71 + x * 13 + y * 31) % 251 + b * high;
    };
    const std::string path = folder.File(layout.name);
    ASSERT_TRUE(TestSupport::WriteGeoTiff(path, spec)) << layout.name;
    RasterDescription description;
    std::string error;
    ASSERT_TRUE(DescribeRaster(path, {folder.path()}, description, error)) << error;
    const int bytes = GDALGetDataTypeSizeBytes(layout.type);
    const size_t pixelBytes = static_cast<size_t>(bytes) * layout.bands;
    RasterHandles handles(2);
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::vector<int>& w : windows) {
        AreaOfInterest area;
        area.xMin = 1000 + w[0] * 2.0;
        area.xMax = area.xMin + w[2] * 2.0;
        area.yMax = 9000 - w[1] * 2.0;
        area.yMin = area.yMax - w[3] * 2.0;
        area.columns = static_cast<uint32_t>(w[2]);
        area.rows = static_cast<uint32_t>(w[3]);
        std::vector<unsigned char> out(pixelBytes * w[2] * w[3], 0xEE);
        ASSERT_TRUE(handles.Warp(description, {folder.path()}, area, "near", out.data(), error))
            << layout.name << ": " << error;
        // GDAL's read of the part over the raster, placed where it lies in the area.
        const int left = std::max(w[0], 0), top = std::max(w[1], 0);
        const int right = std::min(w[0] + w[2], 40), bottom = std::min(w[1] + w[3], 50);
        std::vector<unsigned char> expected(out.size(), 0);
        const std::vector<unsigned char> inside =
            right > left && bottom > top ? GdalWindow(path, left, top, right - left, bottom - top)
                                         : std::vector<unsigned char>();
        ASSERT_TRUE(!inside.empty() || right <= left || bottom <= top);
        for (int row = top; row < bottom && !inside.empty(); ++row) {
          std::memcpy(expected.data() + ((row - w[1]) * w[2] + (left - w[0])) * pixelBytes,
                      inside.data() + (row - top) * (right - left) * pixelBytes,
                      (right - left) * pixelBytes);
        }
        EXPECT_EQ(out, expected) << layout.name << " pass " << pass << " window " << w[0] << ","
                                 << w[1] << " " << w[2] << "x" << w[3];
      }
    }
    EXPECT_EQ(MappedHere(path), layout.mapped) << layout.name;
  }
}

// A file cut short under its mapping: what lies past the new end reads as zeros and the read is
// marked spoiled, without the process ending; a read that finds its pages is not.
TEST(MappedReadGuardTest, APageCutOffReadsAsZerosAndSpoilsTheRead) {
  TestSupport::TempFolder folder;
  const long page = sysconf(_SC_PAGESIZE);
  const std::string path = folder.File("cut.bin");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<unsigned char> bytes(static_cast<size_t>(page) * 3, 0xAB);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  std::vector<unsigned char> copy(bytes.size(), 0x11);
  {
    MappedReadGuard guard;
    std::memcpy(copy.data(), mapped, copy.size());
    EXPECT_FALSE(guard.Spoiled());
    EXPECT_EQ(copy, bytes);
  }
  ASSERT_EQ(ftruncate(fd, page), 0);
  {
    MappedReadGuard guard;
    std::memcpy(copy.data(), mapped, copy.size());
    EXPECT_TRUE(guard.Spoiled());
  }
  std::vector<unsigned char> expected(bytes.size(), 0);
  std::fill(expected.begin(), expected.begin() + page, 0xAB);
  EXPECT_EQ(copy, expected);
  {
    MappedReadGuard guard;  // the pages past the end now read as zeros
    std::memcpy(copy.data(), mapped, copy.size());
    EXPECT_FALSE(guard.Spoiled());
  }
  EXPECT_EQ(copy, expected);
  munmap(mapped, bytes.size());
  close(fd);
}

// Outside a guard such a read still ends the process with SIGBUS.
TEST(MappedReadGuardDeathTest, AReadWithoutAGuardStillEndsTheProcess) {
  if (VELDRA_THREAD_SANITIZER) {
    GTEST_SKIP() << "ThreadSanitizer reports the fault itself and ends the process its own way";
  }
  TestSupport::TempFolder folder;
  const std::string path = folder.File("cut.bin");
  {
    MappedReadGuard guard;  // the handler is in place
  }
  EXPECT_EXIT(
      {
        const long page = sysconf(_SC_PAGESIZE);
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        const std::vector<unsigned char> bytes(static_cast<size_t>(page) * 2, 0xAB);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) < 0) _exit(3);
        auto* mapped = static_cast<volatile unsigned char*>(
            mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0));
        if (ftruncate(fd, 0) != 0) _exit(4);
        _exit(mapped[page] == 0 ? 5 : 6);
      },
      testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
