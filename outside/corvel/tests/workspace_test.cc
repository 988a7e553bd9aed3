/*
 * Checks an image service workspace end to end by comparing the bytes it serves with those GDAL
 * reads or warps itself from the same rasters. The usual path is LoadService for a file under an
 * allowed root, OpenSession by name, SetAoi, ExtractAoi, then fetching the image in blocks by copy
 * or by loan, and CloseSession. The fixture gives each test its own folder, scene and workspace,
 * so statistics and loaded names start from nothing. Other tests cover session locks, idle
 * closing, refused input, changed files and changed roots, where both the return code and the
 * recorded status matter.
 */
#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvel/image_service_workspace.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

namespace fs = std::filesystem;

using TestSupport::TempFolder;

// The value of band b at raster column x, row y of the test rasters.
unsigned char Sample(int b, int x, int y) {
  // The seed 1 is what WriteGeoTiff uses for an unshifted raster, so this agrees with files
  // written with x0 = y0 = 0. The cast wraps larger values into a byte.
  return static_cast<unsigned char>(TestSupport::Sample(b, x, y, 1));
}

// A Byte GeoTIFF with the Sample pattern shifted by (x0, y0), upper-left corner (ulx, uly) and
// 10-unit pixels.
void WriteGeoTiff(const std::string& path, int columns, int rows, int bands, double ulx, double uly,
                  int x0 = 0, int y0 = 0) {
  // The pattern is linear in x and y, so a shift is a change of seed.
  ASSERT_TRUE(TestSupport::WriteGeoTiff(path, {.columns = columns,
                                               .rows = rows,
                                               .bands = bands,
                                               .originX = ulx,
                                               .originY = uly,
                                               .seed = 1 + 3 * x0 + 7 * y0}));
}

using TestSupport::GdalReadBytes;

// Every byte of the session's image, fetched in blocks as the provider streams it.
std::vector<unsigned char> Stream(IImageServiceContext* context) {
  // The position moves on by the length actually delivered, and a null block ends the loop. An
  // image of 1200 bytes comes as 1000 bytes, then 200, and the call at position 1200 answers null.
  std::vector<unsigned char> bytes;
  for (int32_t position = 0;;) {
    // The length goes in as the wish and comes back as the size delivered, so it is set anew for
    // each block; otherwise a short block would shrink the following requests.
    int32_t length = 1000;
    const void* block = context->GetImageBlock(position, length);
    if (block == nullptr) break;
    EXPECT_GT(length, 0);
    EXPECT_LE(length, 1000);
    bytes.insert(bytes.end(), static_cast<const unsigned char*>(block),
                 static_cast<const unsigned char*>(block) + length);
    position += length;
  }
  return bytes;
}

// Builds the smallest configuration that Init takes for the roots. Several folders go into one
// string separated by ';', as the AllowedSourceRoots setting expects.
std::string Config(const std::string& roots) {
  return "<Corvel><AllowedSourceRoots>" + roots + "</AllowedSourceRoots></Corvel>";
}

// Lets a unique_ptr own the object that Create hands out as a raw pointer, so the workspace ends
// with the test even when an assertion leaves early.
struct WorkspaceDeleter {
  void operator()(IImageServiceWorkspace* workspace) const { delete workspace; }
};
using Workspace = std::unique_ptr<IImageServiceWorkspace, WorkspaceDeleter>;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can stand only in functions that
// return void, and this one returns the workspace.
Workspace MakeWorkspace(const std::string& roots) {
  Workspace workspace(IImageServiceWorkspace::Create());
  EXPECT_NE(workspace, nullptr);
  Global::Status status;
  // Empty roots pass an empty configuration, not one with an empty list. Init must accept that
  // too; the refusal comes later, when a service is loaded.
  EXPECT_EQ(workspace->Init(roots.empty() ? std::string() : Config(roots), &status), 1)
      << status.ToTextString();
  return workspace;
}

// A 64 x 48 three-band scene with its upper-left corner at (1000, 2000).
class WorkspaceTest : public ::testing::Test {
 protected:
  // With 10-unit pixels the scene spans x 1000 to 1640 and y 1520 to 2000. The y axis points up
  // while rows count down, so raster row y has its upper edge at 2000 - 10 * y; the areas in the
  // tests are worked out from this.
  void SetUp() override {
    scene_ = dir_.File("scene.tif");
    WriteGeoTiff(scene_, 64, 48, 3, 1000.0, 2000.0);
    workspace_ = MakeWorkspace(dir_.path());
  }

  // Members are destroyed in reverse order, so declaring the folder first keeps it until the
  // workspace that reads rasters from it is gone.
  TempFolder dir_;
  std::string scene_;
  Workspace workspace_;
};

// Opens three sessions on one service and keeps their images side by side before reading any,
// which would expose a buffer shared between sessions. The service is loaded as "Scenes" and
// opened as "scenes", so the lookup must ignore case.
TEST_F(WorkspaceTest, TwoSessionsExtractTheSamePixelsAsGdal) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1) << status.ToTextString();
  // The window follows from the area. For "native window", x = (1050 - 1000) / 10 = 5, y = (2000 -
  // 1900) / 10 = 10 and 200 / 10 = 20 pixels each way. For "half resolution", 400 units over 20
  // columns make 20-unit pixels, so GDAL reduces a 40 x 40 window to 20 x 20.
  struct Case {
    const char* what;
    double xmin, ymin, xmax, ymax;
    uint32_t columns, rows;
    int x, y, width, height;  // the raster window GDAL reads for comparison
  } cases[] = {
      {"native window", 1050, 1700, 1250, 1900, 20, 20, 5, 10, 20, 20},
      {"half resolution", 1000, 1600, 1400, 2000, 20, 20, 0, 0, 40, 40},
      {"whole raster", 1000, 1520, 1640, 2000, 64, 48, 0, 0, 64, 48},
  };
  // These pointers are borrowed from the workspace: the test does not delete them but ends the
  // sessions by id through CloseSession.
  std::vector<IImageServiceContext*> contexts;
  for (const Case& c : cases) {
    IImageServiceContext* context = workspace_->OpenSession("scenes", status);
    ASSERT_NE(context, nullptr) << status.ToTextString();
    ASSERT_EQ(context->Init(), 1) << context->GetStatus().ToTextString();
    ASSERT_EQ(context->SetAoi(c.xmin, c.ymin, c.xmax, c.ymax, c.columns, c.rows), 1) << c.what;
    ASSERT_EQ(context->ExtractAoi(), 1) << c.what << context->GetStatus().ToTextString();
    contexts.push_back(context);
  }
  EXPECT_EQ(workspace_->GetConnectionCount(), 3u);
  EXPECT_NE(contexts[0]->GetSessionId(), contexts[1]->GetSessionId());
  EXPECT_EQ(contexts[0]->GetSessionId().size(), 36u);
  // Each session keeps its own image until it is done with it.
  for (size_t i = 0; i < contexts.size(); ++i) {
    const Case& c = cases[i];
    // GDAL reads the window into a buffer of the requested size, so when the two sizes differ it
    // resamples during the read, and the service must arrive at the same pixels.
    const std::vector<unsigned char> expected = GdalReadBytes(
        scene_, c.x, c.y, c.width, c.height, static_cast<int>(c.columns), static_cast<int>(c.rows));
    EXPECT_EQ(Stream(contexts[i]), expected) << c.what;
    // The streaming properties must announce the size really streamed, here 20 * 20 * 3 = 1200
    // bytes for the first two cases.
    EXPECT_NE(contexts[i]->GetStreamingProperties().find(
                  "<ImageSize>" + std::to_string(expected.size()) + "</ImageSize>"),
              std::string::npos);
    EXPECT_NE(contexts[i]->GetImageMetadata(2, "ImageMetadata").find("<Footprint>"),
              std::string::npos);
  }
  // DoneWithImage answers 1 when it gives up an image and 0 when there is none left, so the second
  // call shows that the first one dropped it. No block can be read in between.
  for (IImageServiceContext* context : contexts) {
    EXPECT_EQ(context->DoneWithImage(1), 1);
    int32_t length = 10;
    EXPECT_EQ(context->GetImageBlock(0, length), nullptr);
    EXPECT_EQ(context->DoneWithImage(1), 0);
  }
  for (IImageServiceContext* context : contexts) {
    // The id is copied before closing, because the context is not to be touched once CloseSession
    // has ended the session.
    const std::string id = context->GetSessionId();
    EXPECT_EQ(workspace_->CloseSession(id, status), 1);
    EXPECT_EQ(workspace_->GetContext(id, status), nullptr);
  }
  EXPECT_EQ(workspace_->GetConnectionCount(), 0u);
  // A status passed in gathers items over calls, so a fresh one is needed to count exactly the one
  // item of this failure.
  Global::Status missing;
  EXPECT_EQ(workspace_->CloseSession("no-such-session", missing), 0);
  EXPECT_EQ(missing.items.size(), 1u);
}

// The image GDAL's warper makes of an area (a target in the raster's reference system, the exact
// transformer, parts without source 0), bands side by side per pixel.
std::vector<unsigned char> GdalWarp(const std::string& path, const std::string& method, double xmin,
                                    double ymin, double xmax, double ymax, int columns, int rows) {
  // Warps into a dataset in memory that already has the wanted grid, then reads it back with
  // interleaved bands. A failure on the way gives an empty vector, which callers must test for
  // before comparing.
  GDALDatasetH src = GDALOpen(path.c_str(), GA_ReadOnly);
  if (src == nullptr) return {};
  const int bands = GDALGetRasterCount(src);
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(src, 1));
  GDALDatasetH dst =
      GDALCreate(GDALGetDriverByName("MEM"), "", columns, rows, bands, type, nullptr);
  // The origin is the upper-left corner (xmin, ymax) and the row step is negative because rows run
  // down. For x 1050 to 1250 and y 1700 to 1900 in 20 x 20 pixels this is {1050, 10, 0, 1900, 0,
  // -10}.
  double transform[6] = {xmin, (xmax - xmin) / columns, 0, ymax, 0, -(ymax - ymin) / rows};
  GDALSetGeoTransform(dst, transform);
  GDALSetProjection(dst, GDALGetProjectionRef(src));
  // An error threshold of 0 turns off GDAL's approximated transformer, which could shift a sample
  // to a neighbouring pixel. INIT_DEST=0 makes target pixels that no source pixel reaches zero, as
  // the service gives them.
  const char* args[] = {"-r", method.c_str(), "-et", "0", "-wo", "INIT_DEST=0", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
  int usageError = 0;
  // With a destination handle given, GDALWarp writes into it and returns that same handle, so the
  // result is tested for null and not closed separately.
  const bool warped = GDALWarp(nullptr, dst, 1, &src, options, &usageError) != nullptr;
  GDALWarpAppOptionsFree(options);
  const int sampleBytes = GDALGetDataTypeSizeBytes(type);
  std::vector<unsigned char> bytes(static_cast<size_t>(columns) * rows * bands * sampleBytes);
  // The spacings put the bands of a pixel next to each other. For Float32, three bands and 20
  // columns they are 12 bytes from pixel to pixel, 240 from row to row and 4 from band to band. If
  // the warp failed the read is skipped.
  const bool read =
      warped && GDALDatasetRasterIO(dst, GF_Read, 0, 0, columns, rows, bytes.data(), columns, rows,
                                    type, bands, nullptr, sampleBytes * bands,
                                    sampleBytes * bands * columns, sampleBytes) == CE_None;
  GDALClose(dst);
  GDALClose(src);
  return read ? bytes : std::vector<unsigned char>();
}

// Areas on the raster's own pixel grid are read straight from the raster, other areas warped:
// both give exactly GDAL's warp, for every method and pixel type.
TEST_F(WorkspaceTest, AreasOnAndOffThePixelGridMatchGdalsWarp) {
  // The last raster declares 3 as its no-data value, which the warper treats as missing; the
  // others leave the optional empty, so no such value is written.
  struct Raster {
    const char* name;
    GDALDataType type;
    std::optional<double> noData;
  } rasters[] = {{"byte.tif", GDT_Byte, {}},
                 {"uint16.tif", GDT_UInt16, {}},
                 {"float.tif", GDT_Float32, {}},
                 {"nodata.tif", GDT_Byte, 3.0}};
  struct Area {
    // With 10-unit pixels from (1000, 2000), 950 and 2050 lie five pixels outside the raster on
    // each side, and the lower-right area keeps 14 columns and 8 rows inside. 1053 falls between
    // pixel edges, and 40 columns over 200 units make 5-unit pixels, so these two need resampling.
    const char* what;
    double xmin, ymin, xmax, ymax;
    uint32_t columns, rows;
  } areas[] = {
      {"on the grid, inside", 1050, 1700, 1250, 1900, 20, 20},
      {"on the grid, over the upper-left corner", 950, 1850, 1150, 2050, 20, 20},
      {"on the grid, over the lower-right corner", 1500, 1400, 1700, 1600, 20, 20},
      {"on the grid, beside the raster", 2000, 1700, 2100, 1800, 10, 10},
      {"a third of a pixel off the grid", 1053, 1700, 1253, 1900, 20, 20},
      {"finer pixels", 1050, 1700, 1250, 1900, 40, 40},
  };
  for (const Raster& r : rasters) {
    const std::string path = dir_.File(r.name);
    // At b = 3, x = 63, y = 47 the value is 3000 + 2331 + 14147 + 0.25 = 19478.25, which stays
    // within 16 bits; the added quarter is a fraction that the floating-point raster can hold and
    // the integer ones cannot.
    ASSERT_TRUE(TestSupport::WriteGeoTiff(
        path, {.columns = 64,
               .rows = 48,
               .bands = 3,
               .type = r.type,
               .originX = 1000,
               .originY = 2000,
               .noData = r.noData,
               .value = [](int b, int x, int y) { return b * 1000 + x * 37 + y * 301 + 0.25; }}));
    Global::Status status;
    ASSERT_EQ(workspace_->LoadService(path, status, r.name), 1) << status.ToTextString();
    for (const char* method : {"Nearest", "Bilinear", "Cubic"}) {
      // A session serves one resampling method and is reused for the areas, so this also checks
      // that nothing of one area's image carries over into the next.
      IImageServiceContext* context = workspace_->OpenSession(r.name, status);
      ASSERT_NE(context, nullptr) << status.ToTextString();
      ASSERT_EQ(context->Init(), 1) << context->GetStatus().ToTextString();
      ASSERT_EQ(context->ApplyProperties(std::string("<P><ResamplingMethod>") + method +
                                         "</ResamplingMethod></P>"),
                1);
      for (const Area& a : areas) {
        ASSERT_EQ(context->SetAoi(a.xmin, a.ymin, a.xmax, a.ymax, a.columns, a.rows), 1);
        ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
        // The service and GDAL name the methods differently; the reference needs GDAL's own
        // spelling.
        const std::string gdalMethod = std::string(method) == "Nearest"    ? "near"
                                       : std::string(method) == "Bilinear" ? "bilinear"
                                                                           : "cubic";
        const std::vector<unsigned char> expected =
            GdalWarp(path, gdalMethod, a.xmin, a.ymin, a.xmax, a.ymax, static_cast<int>(a.columns),
                     static_cast<int>(a.rows));
        // Without this check, a failed reference and an image that streams nothing would compare
        // equal, both being empty.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Stream(context), expected) << r.name << ", " << method << ", " << a.what;
        EXPECT_EQ(context->DoneWithImage(1), 1);
      }
      EXPECT_EQ(workspace_->CloseSession(context->GetSessionId(), status), 1);
    }
  }
}

// Four threads open, lock, extract from and close five sessions each on a single service, 4 * 5 =
// 20 in all. The expected image is read beforehand and is only read from in the threads.
TEST_F(WorkspaceTest, ManyClientsAtOnce) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  const std::vector<unsigned char> expected = GdalReadBytes(scene_, 0, 0, 40, 40, 20, 20);
  constexpr int kThreads = 4;
  // Each thread counts in its own element, so the counters need no lock; they are read after the
  // joins. Failures are counted here and judged on the main thread.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs; the rest is captured by reference and outlives the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // A status of its own for each round keeps the threads from writing to the outer one at
        // the same time.
        Global::Status local;
        IImageServiceContext* context = workspace_->OpenSession("Scenes", local);
        if (context == nullptr) {
          ++mismatches[t];
          continue;
        }
        const std::string id = context->GetSessionId();
        // The wait of -1 has no limit. Nobody else knows the new session's id, so the lock must be
        // granted.
        if (workspace_->LockSession(id, "client", -1) != 1) ++mismatches[t];
        if (context->SetAoi(1000, 1600, 1400, 2000, 20, 20) == 0 || context->ExtractAoi() == 0 ||
            Stream(context) != expected) {
          ++mismatches[t];
        }
        // Closed while this thread holds the lock; what the unlock after the close answers is not
        // what this test looks at.
        if (workspace_->CloseSession(id, local) != 1) ++mismatches[t];
        (void)workspace_->UnlockSession(id, "client");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  EXPECT_EQ(workspace_->GetConnectionCount(), 0u);
  WorkspaceStatistics statistics;
  ASSERT_EQ(workspace_->GetStatistics(statistics), 1);
  // Twenty sessions were each locked once, and a locked period counts as one request even though
  // the session was closed before the unlock.
  EXPECT_EQ(statistics.sessionsOpened, 20u);
  EXPECT_EQ(statistics.sessionsClosed, 20u);
  EXPECT_EQ(statistics.requestCount, 20u);
}

// Areas partly or wholly off the raster are valid requests whose missing pixels come as zeros in
// an image of full size.
TEST_F(WorkspaceTest, AreaOutsideTheRasterIsZero) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
  ASSERT_NE(context, nullptr);
  // Five pixels left of the raster, then its first five columns.
  ASSERT_EQ(context->SetAoi(950, 1900, 1050, 2000, 10, 10), 1);
  ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  const std::vector<unsigned char> image = Stream(context);
  // 10 columns * 10 rows * 3 bands = 300 bytes, a size that does not shrink because half the area
  // is empty.
  ASSERT_EQ(image.size(), 300u);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      for (int b = 0; b < 3; ++b) {
        // Sample counts bands from 1 and the image from 0, hence b + 1. Image column 5 is raster
        // column 0, so column 7 is compared with raster column 2.
        const unsigned char want = x < 5 ? 0 : Sample(b + 1, x - 5, y);
        ASSERT_EQ(image[(y * 10 + x) * 3 + b], want) << x << "," << y << "," << b;
      }
    }
  }
  // Wholly beside the raster: an image of zeros, not a failure.
  ASSERT_EQ(context->SetAoi(5000, 5000, 5100, 5100, 10, 10), 1);
  // The earlier image was not given up with DoneWithImage; a new extraction has to replace it all
  // the same.
  ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  EXPECT_EQ(Stream(context), std::vector<unsigned char>(300, 0));
}

TEST_F(WorkspaceTest, ARasterCutShortFailsTheRequestNamingIt) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  // The file is cut after the service was loaded, so loading succeeds on the whole raster and the
  // loss shows up when pixels are read.
  std::filesystem::resize_file(scene_, std::filesystem::file_size(scene_) / 3);
  // Its own pixels, and resampled through the warp: neither is an image of zeros.
  struct Case {
    const char* what;
    double xmin, ymin, xmax, ymax;
    uint32_t columns, rows;
  } cases[] = {{"its own pixels", 1000, 1520, 1640, 2000, 64, 48},
               {"resampled", 1000, 1520, 1640, 2000, 32, 24}};
  // Opening a session and setting the area still succeed on the damaged raster; the extraction is
  // the step that must fail, both at native size and at half size (64 x 48 reduced to 32 x 24).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->SetAoi(c.xmin, c.ymin, c.xmax, c.ymax, c.columns, c.rows), 1);
    EXPECT_EQ(context->ExtractAoi(), 0);
    // The reason lands in the session's own status and must contain the file name, so that an
    // operator can tell which raster is broken.
    EXPECT_NE(context->GetStatus().ToTextString().find("scene.tif"), std::string::npos)
        << context->GetStatus().ToTextString();
  }
}

// A window of the raster's samples as GDAL reads them in their own type, bands side by side.
std::vector<unsigned char> GdalWindow(const std::string& path, GDALDataType type, int x, int y,
                                      int width, int height) {
  // Buffer and window have the same size, so no resampling takes place and the samples keep their
  // own type. An empty result means that opening or reading failed.
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return {};
  const int bands = GDALGetRasterCount(dataset);
  const int sample = GDALGetDataTypeSizeBytes(type);
  std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * bands * sample);
  // The row spacing is widened to GSpacing before it is multiplied, so the product is formed in 64
  // bits rather than in int.
  const CPLErr read =
      GDALDatasetRasterIOEx(dataset, GF_Read, x, y, width, height, bytes.data(), width, height,
                            type, bands, nullptr, sample * bands,
                            static_cast<GSpacing>(sample) * bands * width, sample, nullptr);
  GDALClose(dataset);
  return read == CE_None ? bytes : std::vector<unsigned char>();
}

// Every byte of the session's image as LendImageSpans gives it, in blocks of `block` bytes; the
// most pieces a block came in goes to *mostPieces.
std::vector<unsigned char> Lend(IImageServiceContext* context, int32_t block, size_t* mostPieces) {
  // Collects the image as Stream does, but from borrowed memory. Each block may come as several
  // spans whose sizes must add up to the length reported; a false answer ends the loop.
  std::vector<unsigned char> bytes;
  *mostPieces = 0;
  for (int32_t position = 0;;) {
    int32_t length = block;
    // Pieces and holder live for one round. The bytes are copied out before the holder is released
    // at the end of it, since the spans point to memory that it keeps alive.
    std::vector<std::span<const uint8_t>> pieces;
    std::shared_ptr<const void> holder;
    if (!context->LendImageSpans(position, length, &pieces, &holder)) break;
    EXPECT_NE(holder, nullptr);
    size_t got = 0;
    for (const std::span<const uint8_t>& piece : pieces) {
      EXPECT_FALSE(piece.empty());
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      got += piece.size();
    }
    EXPECT_EQ(got, static_cast<size_t>(length));
    *mostPieces = std::max(*mostPieces, pieces.size());
    position += length;
  }
  return bytes;
}

// The image of an area at the raster's own pixel size and grid: lent in pieces from where the
// pixels lie in the file when the raster is stored plainly, else from the image made, and every
// way the bytes GDAL reads; copied once for a caller that needs a block in one piece.
TEST_F(WorkspaceTest, ImagesOfTheRastersOwnPixelsAreLentAsGdalReadsThem) {
  // The flag tells which layouts store a window's rows as the plain bytes the caller needs. With
  // band interleaving the bands of a pixel lie apart, tiles break up the rows, and compressed data
  // has no such bytes in the file, so these three go through an image made in memory.
  struct Raster {
    const char* what;
    GDALDataType type;
    std::vector<std::string> options;
    bool lentFromTheFile;
  } rasters[] = {{"strips", GDT_Byte, {}, true},
                 {"strips of 5 rows", GDT_Byte, {"BLOCKYSIZE=5"}, true},
                 {"16-bit strips", GDT_UInt16, {}, true},
                 {"band-interleaved", GDT_Byte, {"INTERLEAVE=BAND"}, false},
                 {"tiled", GDT_Byte, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, false},
                 {"compressed", GDT_Byte, {"COMPRESS=DEFLATE"}, false},
                 {"min-is-white", GDT_Byte, {"PHOTOMETRIC=MINISWHITE"}, true},
                 {"floating point", GDT_Float32, {}, true}};
  // The areas differ in how their rows lie in the file: full 64-column rows follow each other
  // without a gap, while narrower windows skip the rest of each raster row. The single column, at
  // x = 63, also reaches the right edge.
  struct Area {
    const char* what;
    int x, y, width, height;  // the raster window of the area
  } areas[] = {{"whole rows", 0, 7, 64, 30}, {"inside", 5, 10, 20, 21}, {"one column", 63, 0, 1, 48}};
  for (const Raster& r : rasters) {
    SCOPED_TRACE(r.what);
    // The position in the array gives the file a name of its own, plain0.tif, plain1.tif and so
    // on; the service name further down is formed the same way.
    const std::string path = dir_.File(std::string("plain") + std::to_string(&r - rasters) + ".tif");
    ASSERT_TRUE(TestSupport::WriteGeoTiff(path, {.columns = 64,
                                                 .rows = 48,
                                                 .bands = 3,
                                                 .type = r.type,
                                                 .originX = 1000.0,
                                                 .originY = 2000.0,
                                                 .value =
                                                     [type = r.type](int b, int x, int y) {
                                                       // The remainder keeps a Byte sample in range: for b
                                                       // = 1 at the origin, 7919 % 251 = 138. At b = 3, x =
                                                       // 63, y = 47 the sum is 44089, so for the wider
                                                       // types it stays below 65000 and is stored as it is.
                                                       const int v = b * 7919 + x * 131 + y * 257;
                                                       return type == GDT_Byte ? v % 251
                                                                               : v % 65000;
                                                     },
                                                 .creationOptions = r.options}));
    Global::Status status;
    const std::string name = "Plain" + std::to_string(&r - rasters);
    ASSERT_EQ(workspace_->LoadService(path, status, name), 1) << status.ToTextString();
    for (const Area& a : areas) {
      SCOPED_TRACE(a.what);
      IImageServiceContext* context = workspace_->OpenSession(name, status);
      ASSERT_NE(context, nullptr);
      // Turns the window back into coordinates on the pixel grid. For "inside", x = 5, y = 10, 20
      // x 21, this gives x 1050 to 1250 and y 1690 to 1900; asking for exactly 20 x 21 pixels
      // avoids resampling.
      ASSERT_EQ(context->SetAoi(1000 + a.x * 10.0, 2000 - (a.y + a.height) * 10.0,
                                1000 + (a.x + a.width) * 10.0, 2000 - a.y * 10.0,
                                static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.height)),
                1);
      ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
      const std::vector<unsigned char> want = GdalWindow(path, r.type, a.x, a.y, a.width, a.height);
      ASSERT_FALSE(want.empty());
      size_t mostPieces = 0;
      // Lending has to come before Stream in this test: GetImageBlock needs its bytes in one run
      // and leaves a copy behind, from which later loans are then served.
      EXPECT_EQ(Lend(context, 1000, &mostPieces), want);
      // From the file, each row of the window is a piece of its own, but rows as wide as the
      // raster's lie one after the other; from an image made, a block is one piece.
      if (r.lentFromTheFile && a.width < 64) {
        // A 20-column Byte window has rows of 60 bytes, so the first block of 1000 bytes touches
        // 17 rows. The single-column window fits into one block but still has 48 separate rows.
        EXPECT_GT(mostPieces, 1u);
      } else {
        EXPECT_EQ(mostPieces, 1u);
      }
      EXPECT_EQ(Stream(context), want);
      EXPECT_EQ(Lend(context, 1000, &mostPieces), want);
      EXPECT_EQ(mostPieces, 1u);  // now the image's own copy
      ASSERT_EQ(workspace_->CloseSession(context->GetSessionId(), status), 1);
    }
  }
}

// An image lent from where its pixels lie in the raster's file is no longer lent once the file
// changed (cut short, or written again): the request fails with a reason that names the raster,
// and a caller that needs a copy gets none.
TEST_F(WorkspaceTest, ALentImageWhoseRasterChangedFailsNamingIt) {
  // The file's bytes are kept so that each case can start from an undamaged scene.
  const std::string original = TestSupport::ReadText(scene_);
  ASSERT_FALSE(original.empty());
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {{"cut short", [&] { fs::resize_file(scene_, fs::file_size(scene_) / 3); }},
               {"written again",
                [&] {
                  // The content and the size stay the same and only the modification time moves,
                  // so a check of the file's size alone would miss this change.
                  fs::last_write_time(scene_, fs::last_write_time(scene_) + std::chrono::seconds(5));
                }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left the scene cut short; it is written back before the service
    // is loaded again under another name.
    TestSupport::WriteText(scene_, original);
    Global::Status status;
    const std::string name = std::string("Changed") + std::to_string(&c - cases);
    ASSERT_EQ(workspace_->LoadService(scene_, status, name), 1) << status.ToTextString();
    IImageServiceContext* context = workspace_->OpenSession(name, status);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->SetAoi(1000, 1520, 1640, 2000, 64, 48), 1);
    ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
    size_t mostPieces = 0;
    // Shows that the image could be lent before the change: 64 * 48 * 3 = 9216 bytes, as blocks of
    // 4096, 4096 and 1024. The failure below is then due to the change alone.
    ASSERT_EQ(Lend(context, 4096, &mostPieces).size(), 64u * 48 * 3);
    c.change();
    int32_t length = 4096;
    std::vector<std::span<const uint8_t>> pieces;
    std::shared_ptr<const void> holder;
    // A refused loan must leave no pieces behind, since a span into the changed file could show
    // wrong bytes or memory that is no longer backed by it.
    EXPECT_FALSE(context->LendImageSpans(0, length, &pieces, &holder));
    EXPECT_TRUE(pieces.empty());
    EXPECT_NE(context->GetStatus().ToTextString().find("scene.tif"), std::string::npos)
        << context->GetStatus().ToTextString();
    // The length is set again because the refused call may have altered it.
    length = 4096;
    // The image was lent so far and not copied, so there is no earlier copy to fall back on, and
    // making one now would read the changed file.
    EXPECT_EQ(context->GetImageBlock(0, length), nullptr);
    EXPECT_NE(context->GetStatus().ToTextString().find("scene.tif"), std::string::npos)
        << context->GetStatus().ToTextString();
    ASSERT_EQ(workspace_->CloseSession(context->GetSessionId(), status), 1);
  }
}

// A block lent with its holder keeps its bytes while the holder is kept: after the session is done
// with the image, makes another in its place and ends; blocks out of the image are not lent.
TEST_F(WorkspaceTest, LentBlocksOutliveTheImage) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1) << status.ToTextString();
  IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(context->SetAoi(1000, 1800, 1200, 2000, 20, 20), 1);
  ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  // The reference bytes are copied out first: 20 * 20 * 3 = 1200. The loan below covers bytes 100
  // to 599 of them.
  const std::vector<unsigned char> first = Stream(context);
  ASSERT_EQ(first.size(), 1200u);
  std::shared_ptr<const void> holder;
  int32_t length = 500;
  const auto* block =
      static_cast<const unsigned char*>(context->LendImageBlock(100, length, &holder));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(length, 500);
  int32_t outside = 10;
  // Starting with a holder that is set shows that a refused loan clears it rather than leaving the
  // old one in place.
  std::shared_ptr<const void> none = std::make_shared<int>(0);
  // Position 1200 is the first one past the end, as the image's last byte is at 1199.
  EXPECT_EQ(context->LendImageBlock(1200, outside, &none), nullptr);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(context->DoneWithImage(1), 1);
  ASSERT_EQ(context->SetAoi(1300, 1600, 1500, 1800, 20, 20), 1);
  ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  // The second image must differ from the first; if both were equal, a buffer overwritten in place
  // would go unnoticed in the last comparison. It starts at raster column 30, row 20.
  ASSERT_NE(Stream(context), first);
  ASSERT_EQ(workspace_->CloseSession(context->GetSessionId(), status), 1) << status.ToTextString();
  // By now the session is closed and the holder alone keeps the bytes alive, so the block is read
  // and the context is not.
  EXPECT_EQ(std::vector<unsigned char>(block, block + length),
            std::vector<unsigned char>(first.begin() + 100, first.begin() + 600));
}

// ManageConnections answers how many sessions it closed. Two sessions of the same age are told
// apart by the lock alone: the locked one counts as busy however long ago it was opened.
TEST_F(WorkspaceTest, IdleSessionsAreClosedBusyOnesKept) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  const std::string idle = workspace_->OpenSession("Scenes", status)->GetSessionId();
  const std::string busy = workspace_->OpenSession("Scenes", status)->GetSessionId();
  EXPECT_EQ(workspace_->ManageConnections(0.0, status), 0);  // 0 never closes
  ASSERT_EQ(workspace_->LockSession(busy, "test", -1), 1);
  // The pause of 30 ms is longer than the limit of 0.01 s used below and far shorter than 3600 s,
  // so the same idle session is kept under one limit and closed under the other.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(workspace_->ManageConnections(3600.0, status), 0);
  EXPECT_EQ(workspace_->ManageConnections(0.01, status), 1);
  EXPECT_EQ(workspace_->GetContext(idle, status), nullptr);
  EXPECT_NE(workspace_->GetContext(busy, status), nullptr);
  // The busy session survived and can still be unlocked normally; it is the one connection left.
  ASSERT_EQ(workspace_->UnlockSession(busy, "test"), 1);
  EXPECT_EQ(workspace_->GetConnectionCount(), 1u);
  WorkspaceStatistics statistics;
  ASSERT_EQ(workspace_->GetStatistics(statistics), 1);
  // Of the two sessions opened, the one closed for idleness is counted separately.
  EXPECT_EQ(statistics.idleSessionsClosed, 1u);
  EXPECT_EQ(statistics.sessionsOpened, 2u);
}

TEST_F(WorkspaceTest, SessionLockSerialisesCallers) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  const std::string id = workspace_->OpenSession("Scenes", status)->GetSessionId();
  ASSERT_EQ(workspace_->LockSession(id, "first", -1), 1);
  // The nested lock is granted under a different client name, so holding goes with the thread and
  // not with the name. Each lock needs its own unlock.
  ASSERT_EQ(workspace_->LockSession(id, "first again", -1), 1);  // the holder may nest
  // These three values pass between the threads, hence atomics. The -1 in timedOut means that the
  // second thread has not had its answer yet, since LockSession gives 0 or 1 here.
  std::atomic<bool> released{false};
  std::atomic<bool> sawRelease{false};
  std::atomic<int> timedOut{-1};
  std::thread other([&] {
    timedOut = workspace_->LockSession(id, "second", 20);   // held elsewhere: gives up
    EXPECT_EQ(workspace_->UnlockSession(id, "second"), 0);  // holds nothing
    // This wait has no limit and can end only after the first thread's last unlock. Because
    // released is set before that unlock, reading true afterwards proves that the lock really kept
    // this thread out.
    ASSERT_EQ(workspace_->LockSession(id, "second", -1), 1);
    sawRelease = released.load();
    EXPECT_EQ(workspace_->UnlockSession(id, "second"), 1);
  });
  while (timedOut.load() < 0) std::this_thread::yield();
  // The main thread held the lock until the limited attempt had ended, so 0 is the certain outcome
  // and does not depend on timing.
  EXPECT_EQ(timedOut.load(), 0);
  // Undoes the inner of the two locks. The session stays locked, and the second thread has to go
  // on waiting until the outer one is released too.
  EXPECT_EQ(workspace_->UnlockSession(id, "first again"), 1);
  released = true;
  EXPECT_EQ(workspace_->UnlockSession(id, "first"), 1);
  other.join();
  EXPECT_TRUE(sawRelease.load());
  EXPECT_EQ(workspace_->LockSession("unknown", "x", -1), 0);
}

// Follows the counters from an unused workspace, with a load of exactly 0, through three requests
// that make images and then six that make none.
TEST_F(WorkspaceTest, StatisticsAndLoadAreMeasured) {
  EXPECT_EQ(workspace_->GetLoadFigure(), 0.0);
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  const std::string id = workspace_->OpenSession("Scenes", status)->GetSessionId();
  // The lock and the unlock frame a request, which is what the request count and the time figures
  // measure; the extraction in between gives them something to time.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(workspace_->LockSession(id, "request", -1), 1);
    IImageServiceContext* context = workspace_->GetContext(id, status);
    ASSERT_EQ(context->SetAoi(1000, 1600, 1400, 2000, 40, 40), 1);
    ASSERT_EQ(context->ExtractAoi(), 1);
    ASSERT_EQ(workspace_->UnlockSession(id, "request"), 1);
  }
  EXPECT_GT(workspace_->GetLoadFigure(), 0.0);
  WorkspaceStatistics statistics;
  ASSERT_EQ(workspace_->GetStatistics(statistics), 1);
  // The provider reads the request count and the average time by position.
  uint32_t words[sizeof(WorkspaceStatistics) / 4];
  // Copying the bytes into arrays reads the structure by offset without breaking aliasing rules.
  // Word 2 is bytes 8 to 11 and double 4 is bytes 32 to 39, so moving or inserting a field ahead
  // of them breaks this check.
  std::memcpy(words, &statistics, sizeof words);
  double doubles[sizeof(WorkspaceStatistics) / 8];
  std::memcpy(doubles, &statistics, sizeof doubles);
  EXPECT_EQ(words[2], 3u);
  EXPECT_GT(doubles[4], 0.0);
  EXPECT_EQ(statistics.imagesExtracted, 3u);
  // Three images of 40 x 40 pixels with three bands: 3 * 4800 = 14400 bytes.
  EXPECT_EQ(statistics.bytesExtracted, 3.0 * 40 * 40 * 3);
  EXPECT_EQ(workspace_->Manage(), 1);

  // Counts of every session add up, whichever sessions they came from.
  std::vector<std::string> others;
  for (int i = 0; i < 6; ++i) {
    others.push_back(workspace_->OpenSession("Scenes", status)->GetSessionId());
    ASSERT_EQ(workspace_->LockSession(others.back(), "request", -1), 1);
    ASSERT_EQ(workspace_->UnlockSession(others.back(), "request"), 1);
  }
  // Closing sessions must not take their counts away: 1 + 6 = 7 were opened, 4 closed, 3 + 6 = 9
  // requests made, and 7 - 4 = 3 connections remain.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(workspace_->CloseSession(others[i], status), 1);
  ASSERT_EQ(workspace_->GetStatistics(statistics), 1);
  EXPECT_EQ(statistics.sessionsOpened, 7u);
  EXPECT_EQ(statistics.sessionsClosed, 4u);
  EXPECT_EQ(statistics.requestCount, 9u);
  EXPECT_EQ(workspace_->GetConnectionCount(), 3u);
}

TEST_F(WorkspaceTest, BadAreasOfInterestAreRefused) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->ExtractAoi(), 0);  // nothing set yet
  EXPECT_EQ(context->GetStatus().items.size(), 1u);
  // NaN compares false with everything, so a check written as "xmax <= xmin means bad" would let
  // it through; it needs a case of its own.
  const double nan = std::nan("");
  struct Case {
    const char* what;
    double xmin, ymin, xmax, ymax;
    uint32_t columns, rows;
  } cases[] = {
      {"zero columns", 1000, 1600, 1400, 2000, 0, 10},
      {"zero rows", 1000, 1600, 1400, 2000, 10, 0},
      {"negative width", 1400, 1600, 1000, 2000, 10, 10},
      {"empty height", 1000, 2000, 1400, 2000, 10, 10},
      {"not a number", nan, 1600, 1400, 2000, 10, 10},
      {"absurd size", 1000, 1600, 1400, 2000, 100000, 100000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context->SetAoi(c.xmin, c.ymin, c.xmax, c.ymax, c.columns, c.rows), 0) << c.what;
    // The session's status holds one item after each refusal, so it describes the latest call and
    // does not pile up over the loop.
    ASSERT_EQ(context->GetStatus().items.size(), 1u) << c.what;
    EXPECT_FALSE(context->GetStatus().items[0].message.empty());
  }
  EXPECT_EQ(context->ExtractAoi(), 0);  // the refused areas were not kept
  int32_t length = 4;
  EXPECT_EQ(context->GetImageBlock(0, length), nullptr);
  ASSERT_EQ(context->SetAoi(1000, 1600, 1400, 2000, 4, 4), 1);
  ASSERT_EQ(context->ExtractAoi(), 1);
  // A 4 x 4 image with three bands has 48 bytes, at positions 0 to 47. The three positions lie
  // before the start, just past the end and far beyond it.
  for (int32_t position : {-1, 48, 1000}) {
    length = 4;
    EXPECT_EQ(context->GetImageBlock(position, length), nullptr) << position;
  }
  length = 100;
  ASSERT_NE(context->GetImageBlock(40, length), nullptr);
  EXPECT_EQ(length, 8);  // cut to what is left of the 48 bytes
}

TEST_F(WorkspaceTest, BadSourcesAreRefusedWithAReason) {
  TempFolder elsewhere;
  const std::string outside = elsewhere.File("outside.tif");
  WriteGeoTiff(outside, 8, 8, 1, 0, 80);
  // The link itself lies in the allowed folder while its target does not, so the roots must be
  // compared with the resolved path and not with the one given.
  fs::create_symlink(outside, dir_.File("link.tif"));
  TestSupport::WriteText(dir_.File("notes.txt"), "not a raster");
  // A refusal for the roots names them and the settings that set them.
  const std::string roots = "the allowed source roots ('" + fs::canonical(dir_.path()).string() +
                            "'), set by VELDRA_ALLOWED_SOURCE_ROOTS or the AllowedSourceRoots "
                            "setting (folders separated by ';')";
  // The ids separate the reasons: 0xC002 for a source that is not there, 0xC003 for one outside
  // the roots, 0xC004 for a file that cannot be loaded and 0xC013 for a relative path. The last
  // field needs to match only a part of the message.
  struct Case {
    const char* what;
    std::string source;
    int32_t id;
    std::string message;  // a part of the message
  } cases[] = {
      {"outside the roots", outside, 0xC003, "The source '" + outside + "' lies outside " + roots},
      {"a link leading outside", dir_.File("link.tif"), 0xC003, roots},
      {"dot-dot out of the root",
       dir_.path() + "/../" + fs::path(elsewhere.path()).filename().string() + "/outside.tif",
       0xC003, roots},
      {"missing file", dir_.File("missing.tif"), 0xC002, "does not exist"},
      {"empty source", "", 0xC002, "does not exist"},
      {"not a raster", dir_.File("notes.txt"), 0xC004, "cannot be loaded"},
      {"relative path", "scene.tif", 0xC013,
       "The source 'scene.tif' is a relative path; give its full path."},
      {"relative definition", "VelxDef://services/a.VelxDef", 0xC013, "is a relative path"},
  };
  for (const Case& c : cases) {
    // A new status in each round makes the count of exactly one item meaningful.
    Global::Status status;
    EXPECT_EQ(workspace_->LoadService(c.source, status, "Bad"), 0) << c.what;
    ASSERT_EQ(status.items.size(), 1u) << c.what;
    EXPECT_EQ(status.items[0].id, static_cast<uint32_t>(c.id))
        << c.what << ": " << status.items[0].message;
    EXPECT_NE(status.items[0].message.find(c.message), std::string::npos)
        << c.what << ": " << status.items[0].message;
  }
  // A refused load must leave nothing behind, neither a service nor the name "Bad", which the next
  // lines try to open.
  EXPECT_TRUE(workspace_->GetLoadedServices().empty());
  Global::Status status;
  EXPECT_EQ(workspace_->OpenSession("Bad", status), nullptr);
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].message,
            "Image service 'Bad' is not loaded. No image service is loaded.");
}

TEST_F(WorkspaceTest, NoConfiguredRootsRefusesEveryLoad) {
  // The roots can also come from this variable, so it is held unset before the workspace is made
  // and for the rest of the test; a value in the developer's environment would otherwise allow the
  // load.
  const TestSupport::EnvironmentScope noRoots("VELDRA_ALLOWED_SOURCE_ROOTS", std::nullopt);
  Workspace bare = MakeWorkspace("");
  Global::Status status;
  EXPECT_EQ(bare->LoadService(scene_, status, "Scenes"), 0);
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].id, 0xC001u);
  Global::Status bad;
  // A setting that is not a number and XML that is not closed are both refused by Init. The shared
  // status gathers one item from each, which makes the two expected below.
  EXPECT_EQ(bare->Init("<Corvel><MaxImagePixels>lots</MaxImagePixels></Corvel>", &bad), 0);
  EXPECT_EQ(bare->Init("<Corvel>", &bad), 0);
  EXPECT_EQ(bad.items.size(), 2u);
}

TEST_F(WorkspaceTest, VrtMosaicIsServedAndMustStayInsideTheRoots) {
  // Two 32-column tiles side by side, joined by a VRT.
  const std::string left = dir_.File("left.tif");
  const std::string right = dir_.File("right.tif");
  // The left tile covers x 0 to 320 and the right one 320 to 640. The shift of 32 columns changes
  // the right tile's seed to 1 + 3 * 32 = 97, so the pattern runs on across the seam and swapped
  // or displaced tiles would show.
  WriteGeoTiff(left, 32, 16, 1, 0.0, 160.0, 0, 0);
  WriteGeoTiff(right, 32, 16, 1, 320.0, 160.0, 32, 0);
  const std::string vrt = dir_.File("mosaic.vrt");
  const char* names[] = {left.c_str(), right.c_str()};
  int usage = 0;
  GDALDatasetH built = GDALBuildVRT(vrt.c_str(), 2, nullptr, names, nullptr, &usage);
  ASSERT_NE(built, nullptr);
  // Closing the handle writes the VRT file to disk; the service opens it by path and needs it
  // complete.
  GDALClose(built);
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(vrt, status, "Mosaic"), 1) << status.ToTextString();
  IImageServiceContext* context = workspace_->OpenSession("Mosaic", status);
  ASSERT_NE(context, nullptr);
  // From x = 200 to 440 the area takes columns 20 to 43, and the tiles meet at column 32. Both
  // source files contribute to the image.
  ASSERT_EQ(context->SetAoi(200, 0, 440, 160, 24, 16), 1);  // crosses the seam
  ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  EXPECT_EQ(Stream(context), GdalReadBytes(vrt, 20, 0, 24, 16, 24, 16));

  // A mosaic that reads a file outside the roots is refused.
  TempFolder elsewhere;
  const std::string outside = elsewhere.File("outside.tif");
  WriteGeoTiff(outside, 8, 8, 1, 0, 80);
  const std::string sneaky = dir_.File("sneaky.vrt");
  const char* outsideNames[] = {outside.c_str()};
  built = GDALBuildVRT(sneaky.c_str(), 1, nullptr, outsideNames, nullptr, &usage);
  ASSERT_NE(built, nullptr);
  GDALClose(built);
  Global::Status refused;
  // The VRT itself lies inside the roots, so the refusal comes from the file it refers to and
  // carries the id for a source that cannot be loaded, not the one for a path outside the roots.
  EXPECT_EQ(workspace_->LoadService(sneaky, refused, "Sneaky"), 0);
  ASSERT_EQ(refused.items.size(), 1u);
  EXPECT_EQ(refused.items[0].id, 0xC004u);
}

// The roots are kept resolved between requests, but a changed list holds from the next request,
// and a listed root that did not exist yet holds as soon as it does.
TEST_F(WorkspaceTest, ChangedRootsHoldFromTheNextRequest) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1) << status.ToTextString();
  IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(context->SetAoi(1000, 1840, 1320, 2000, 32, 16), 1);
  ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();

  TempFolder elsewhere;
  // The new list replaces the old one, so the scene is no longer covered. The open session has
  // already made an image, yet its next extraction and Init are refused.
  ASSERT_EQ(workspace_->SetProperty("AllowedSourceRoots", elsewhere.path()), 1);
  EXPECT_EQ(context->ExtractAoi(), 0);
  EXPECT_EQ(context->Init(), 0);
  ASSERT_EQ(workspace_->SetProperty("AllowedSourceRoots", dir_.path()), 1);
  // No new SetAoi is needed: the refusal left the session and its area as they were.
  EXPECT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();

  const std::string later = elsewhere.path() + "/later";
  // A listed folder that does not exist must not spoil the rest of the list, so the scene in the
  // first folder is still served.
  ASSERT_EQ(workspace_->SetProperty("AllowedSourceRoots", dir_.path() + ";" + later), 1);
  EXPECT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  // No property is set after the folder appears. The load below succeeds only if the missing root
  // is looked up again rather than remembered as absent.
  fs::create_directory(later);
  const std::string scene = later + "/late.tif";
  WriteGeoTiff(scene, 8, 8, 1, 0, 80);
  EXPECT_EQ(workspace_->LoadService(scene, status, "Late"), 1) << status.ToTextString();
}

TEST_F(WorkspaceTest, NamesSourcesRefreshAndUnload) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Alias"), 1);
  // Loading the same source under a name it already has succeeds and changes nothing; the list of
  // names further down holds "Alias" once.
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Alias"), 1);
  const std::string other = dir_.File("other.tif");
  WriteGeoTiff(other, 8, 8, 1, 0, 80);
  Global::Status taken;
  // The name belongs to another source and differs only in case, so it counts as taken.
  EXPECT_EQ(workspace_->LoadService(other, taken, "alias"), 0);
  EXPECT_EQ(taken.items.at(0).id, 0xC005u);
  // Three successful loads of one file make a single service with two names, and later lookups by
  // either name or by path must give this same object.
  ASSERT_EQ(workspace_->GetLoadedServices().size(), 1u);
  LoadedImageService* service = workspace_->GetService("ALIAS", status);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->GetNames(), (std::vector<std::string>{"Scenes", "Alias"}));
  EXPECT_EQ(workspace_->GetServiceBySource(scene_), service);
  // The path is spelled differently but leads to the same file, so sources are compared after
  // resolving and not as text.
  EXPECT_EQ(workspace_->GetServiceBySource(dir_.path() + "/./scene.tif"), service);
  EXPECT_EQ(workspace_->GetServiceBySource(other), nullptr);
  EXPECT_NE(service->GetServiceInfo().find("<Columns>64</Columns>"), std::string::npos);
  EXPECT_NE(workspace_->GetServicesInfo().find("<Names>Scenes;Alias</Names>"), std::string::npos);

  // Refresh answers 0 when the file is unchanged, 1 when it was read again and a negative number
  // on failure. The three calls around the rewrite show that a change is reported once.
  EXPECT_EQ(service->Refresh(), 0);
  WriteGeoTiff(scene_, 32, 16, 3, 1000.0, 2000.0);  // the file changes on disk
  EXPECT_EQ(service->Refresh(), 1);
  EXPECT_NE(service->GetServiceInfo().find("<Columns>32</Columns>"), std::string::npos);
  EXPECT_EQ(service->Refresh(), 0);

  // Opened before the names are removed, this session is used at the end of the test to show that
  // unloading does not end it.
  IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
  ASSERT_NE(context, nullptr);
  // Unloading takes away one name. The service stays loaded until its last name is gone, and a
  // name already removed answers 0.
  EXPECT_EQ(workspace_->UnloadService("Scenes", status), 1);
  EXPECT_EQ(workspace_->UnloadService("Scenes", status), 0);
  EXPECT_EQ(workspace_->GetLoadedServices().size(), 1u);  // still loaded as Alias
  EXPECT_EQ(workspace_->UnloadService("Alias", status), 1);
  EXPECT_TRUE(workspace_->GetLoadedServices().empty());
  Global::Status refused;
  EXPECT_EQ(workspace_->OpenSession("Scenes", refused), nullptr);
  // Loaded in the order Zeta, Beta, so that the message listing Beta first proves sorting rather
  // than load order.
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Zeta"), 1);
  ASSERT_EQ(workspace_->LoadService(other, status, "Beta"), 1);
  Global::Status unknown;
  EXPECT_EQ(workspace_->OpenSession("Gamma", unknown), nullptr);
  ASSERT_EQ(unknown.items.size(), 1u);
  // The loaded ones are listed, sorted.
  EXPECT_EQ(unknown.items[0].message,
            "Image service 'Gamma' is not loaded. Loaded image services: 'Beta', 'Zeta'.");
  // A name of any length is answered as an unknown service, shortened.
  Global::Status overLong;
  // The message keeps the first 100 characters and states the full length, which stops a caller's
  // input from inflating the answer.
  EXPECT_EQ(workspace_->OpenSession(std::string(100000, 'g'), overLong), nullptr);
  ASSERT_EQ(overLong.items.size(), 1u);
  EXPECT_EQ(overLong.items[0].message,
            "Image service '" + std::string(100, 'g') +
                "...' (100000 characters) is not loaded. Loaded image services: 'Beta', 'Zeta'.");
  EXPECT_EQ(workspace_->UnloadService("Zeta", status), 1);
  EXPECT_EQ(workspace_->UnloadService("Beta", status), 1);
  // The open session still works until it closes.
  ASSERT_EQ(context->SetAoi(1000, 1840, 1320, 2000, 32, 16), 1);
  // Neither name is left, yet the extraction works. The area of 32 x 16 pixels is exactly the
  // raster as rewritten above.
  EXPECT_EQ(context->ExtractAoi(), 1);

  // With the file gone, Refresh fails and leaves its reason in the service's own status. The
  // service is still in use here through the open session.
  fs::remove(scene_);
  EXPECT_LT(service->Refresh(), 0);
  EXPECT_FALSE(service->GetStatus().items.empty());
}

TEST_F(WorkspaceTest, ClientPropertiesAndDefinitions) {
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(scene_, status, "Scenes"), 1);
  IImageServiceContext* context = workspace_->OpenSession("Scenes", status);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->GetProperties().GetValue("ResamplingMethod"), "Nearest");
  // The properties are found inside the nested wrapper here, while other calls put them right
  // under a root element of another name.
  EXPECT_EQ(context->ApplyProperties(
                "<Veldra><ImageServiceProperties><ResamplingMethod>Bilinear</ResamplingMethod>"
                "<Quality>80</Quality></ImageServiceProperties></Veldra>"),
            1);
  EXPECT_EQ(context->GetProperties().GetValue("resamplingmethod"), "Bilinear");
  EXPECT_EQ(context->GetProperties().GetValue("Quality"), "80");
  // Both refusals, an unknown method and malformed XML, must leave the earlier properties
  // untouched, as the check for Bilinear after them shows.
  EXPECT_EQ(context->ApplyProperties("<P><ResamplingMethod>Sharpest</ResamplingMethod></P>"), 0);
  EXPECT_EQ(context->ApplyProperties("<P><unclosed></P>"), 0);
  EXPECT_EQ(context->GetProperties().GetValue("ResamplingMethod"), "Bilinear");
  ASSERT_EQ(context->SetAoi(1000, 1600, 1400, 2000, 20, 20), 1);
  EXPECT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
  for (int kind = 1; kind <= 4; ++kind) EXPECT_FALSE(context->GetDefinition(kind).empty()) << kind;
  // Kinds run from 1 to 4; one beyond that gives an empty text and a single item in the session's
  // status instead of a definition.
  EXPECT_TRUE(context->GetDefinition(5).empty());
  EXPECT_EQ(context->GetStatus().items.size(), 1u);
  EXPECT_NE(context->GetServiceInfo().find("<ImageServiceInfo>"), std::string::npos);
  EXPECT_GE(context->GetSessionDuration(), 0.0);
}

// A raster in UTM asked for in geographic coordinates comes reprojected, as GDAL's warper makes
// it, and labelled with the reference asked for; a text that names no reference is refused and
// the session keeps the one it had.
TEST_F(WorkspaceTest, AreaInAnotherSpatialReferenceIsReprojected) {
  // EPSG:32632 is UTM zone 32 north, whose central meridian of 9 degrees east has the easting
  // 500000. The raster's left edge therefore lies on 9.0 E, which makes the geographic area easy
  // to place.
  const std::string utm = dir_.File("utm.tif");
  ASSERT_TRUE(TestSupport::WriteGeoTiff(utm, {.columns = 64,
                                              .rows = 64,
                                              .bands = 3,
                                              .originX = 500000,
                                              .originY = 5000000,
                                              .srs = "EPSG:32632"}));
  Global::Status status;
  ASSERT_EQ(workspace_->LoadService(utm, status, "Utm"), 1) << status.ToTextString();
  // The raster lies about 9.0 to 9.0082 E and 45.1472 to 45.1530 N.
  const double west = 9.0005, south = 45.1478, east = 9.0075, north = 45.1524;
  const uint32_t columns = 40, rows = 30;
  const std::string wgs84 = TestSupport::SrsWkt("EPSG:4326");
  // Both texts name the same reference, so the two rounds must give the same picture whichever way
  // it is written.
  struct Case {
    const char* what;
    std::string srs;
  } cases[] = {{"EPSG code", "EPSG:4326"}, {"WKT", wgs84}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IImageServiceContext* context = workspace_->OpenSession("Utm", status);
    ASSERT_NE(context, nullptr);
    // The reference is set before the area, as the numbers given to SetAoi are then degrees,
    // longitude first, and not metres.
    ASSERT_EQ(context->ApplyProperties("<ImageServiceProperties><Srs><Prj>" + c.srs +
                                       "</Prj></Srs></ImageServiceProperties>"),
              1)
        << context->GetStatus().ToTextString();
    ASSERT_EQ(context->SetAoi(west, south, east, north, columns, rows), 1);
    ASSERT_EQ(context->ExtractAoi(), 1) << context->GetStatus().ToTextString();
    const std::vector<unsigned char> image = Stream(context);

    // GDAL's warper on the same grid.
    const std::string expected = dir_.File("expected.tif");
    // The options describe the same grid: -te takes west, south, east, north, and std::to_string
    // writes six decimals, enough for these bounds. -overwrite is needed because the second round
    // meets the file of the first.
    const std::vector<std::string> args = {"-t_srs",
                                           "EPSG:4326",
                                           "-te",
                                           std::to_string(west),
                                           std::to_string(south),
                                           std::to_string(east),
                                           std::to_string(north),
                                           "-ts",
                                           std::to_string(columns),
                                           std::to_string(rows),
                                           "-r",
                                           "near",
                                           "-et",
                                           "0",
                                           "-overwrite"};
    // GDAL wants a null-terminated array of char pointers. These point into the strings of args,
    // which must stay unchanged until the options are parsed.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    GDALDatasetH source = GDALOpen(utm.c_str(), GA_ReadOnly);
    GDALDatasetH warped = GDALWarp(expected.c_str(), nullptr, 1, &source, options, nullptr);
    GDALWarpAppOptionsFree(options);
    ASSERT_NE(warped, nullptr);
    // Closing the result flushes it to the file, which is then read back by path.
    GDALClose(warped);
    GDALClose(source);
    int width = 0, height = 0;
    const std::vector<unsigned char> gdal =
        TestSupport::GdalReadAllBytes(expected, &width, &height);
    ASSERT_EQ(image.size(), gdal.size());
    size_t differ = 0, zeros = 0;
    for (size_t i = 0; i < image.size(); ++i) {
      // Adds the truth value of each comparison, 1 or 0. With 40 * 30 * 3 = 3600 bytes, the limits
      // below allow fewer than 180 zeros and at most 36 differing bytes.
      differ += image[i] != gdal[i];
      zeros += image[i] == 0;
    }
    // The area lies inside the raster: it is not left empty (the pattern holds a few zeros);
    // pixel centres on a cell border may fall either way.
    EXPECT_LT(zeros, image.size() / 20);
    EXPECT_LE(differ, image.size() / 100);
    const std::string streaming = context->GetStreamingProperties();
    // GEOGCS opens a geographic reference in WKT and PROJCS a projected one, so finding the first
    // without the second shows that the label is the one asked for and not the raster's UTM.
    EXPECT_NE(streaming.find("GEOGCS"), std::string::npos) << streaming;
    EXPECT_EQ(streaming.find("PROJCS"), std::string::npos) << streaming;
    EXPECT_NE(context->GetImageMetadata(2, "ImageMetadata").find("<Footprint>9.0005"),
              std::string::npos)
        << context->GetImageMetadata(2, "ImageMetadata");

    // The text is a file path, not a reference. It has to be refused as unknown rather than opened
    // as a file holding a definition.
    EXPECT_EQ(
        context->ApplyProperties(
            "<ImageServiceProperties><Srs><Prj>/etc/passwd</Prj></Srs></ImageServiceProperties>"),
        0);
    EXPECT_NE(context->GetStatus().ToTextString().find("Unknown spatial reference"),
              std::string::npos);
    // The area is not set again: the same image must come out, which shows that both the area and
    // the earlier reference survived the refusal.
    ASSERT_EQ(context->ExtractAoi(), 1);
    EXPECT_EQ(Stream(context), image);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
