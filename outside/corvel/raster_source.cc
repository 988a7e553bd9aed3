#include "outside/corvel/raster_source.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <semaphore>
#include <thread>
#include <utility>

#include "outside/corvel/mapped_read_guard.h"
#include "platform/memory/mapped_file.h"
#include "utility/kept_answers.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

struct DatasetCloser {
  void operator()(void* dataset) const {
    if (dataset != nullptr) GDALClose(static_cast<GDALDatasetH>(dataset));
  }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

std::string LastGdalError(const std::string& fallback) {
  const char* message = CPLGetLastErrorMsg();
  return (message != nullptr && *message != '\0') ? std::string(message) : fallback;
}

// While it lives, GeoTIFFs opened on this thread read uncompressed pixels straight out of the
// file mapped into memory (when the machine's memory holds the whole file) instead of through
// GDAL's block cache, whose one process-wide lock every block read takes. Other rasters, and
// compressed or otherwise coded ones, read as before. Reads of such a handle must run under a
// MappedReadGuard.
class MappedReading {
 public:
  MappedReading() {
    const char* before = CPLGetThreadLocalConfigOption(kOption, nullptr);
    if (before != nullptr) before_ = before, hadBefore_ = true;
    CPLSetThreadLocalConfigOption(kOption, "IF_ENOUGH_RAM");
  }
  ~MappedReading() {
    CPLSetThreadLocalConfigOption(kOption, hadBefore_ ? before_.c_str() : nullptr);
  }
  MappedReading(const MappedReading&) = delete;
  MappedReading& operator=(const MappedReading&) = delete;

 private:
  static constexpr const char* kOption = "GTIFF_VIRTUAL_MEM_IO";
  std::string before_;
  bool hadBefore_ = false;
};

// Opens the raster read-only with GDAL's messages kept off the console, and checks every file it
// reads against the roots. mapped: read as MappedReading describes.
Dataset OpenChecked(const std::string& canonical, const std::vector<std::string>& roots,
                    std::vector<std::string>* files, std::string& error, bool mapped = false) {
  EnsureGdalRegistered();
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  Dataset dataset;
  {
    std::optional<MappedReading> mapping;
    if (mapped) mapping.emplace();
    dataset.reset(GDALOpenEx(canonical.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr,
                             nullptr));
  }
  CPLPopErrorHandler();
  if (!dataset) {
    error = LastGdalError("not a raster that can be read");
    return nullptr;
  }
  char** list = GDALGetFileList(static_cast<GDALDatasetH>(dataset.get()));
  std::vector<std::string> checked;
  bool ok = true;
  for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
    std::string member;
    if (!CanonicalPath(list[i], member)) {
      error = std::string("it reads '") + list[i] + "', which cannot be reached";
      ok = false;
      break;
    }
    if (!IsUnderRoots(member, roots)) {
      error = "it reads '" + member + "', which lies outside " + AllowedRootsText(roots);
      ok = false;
      break;
    }
    checked.push_back(member);
  }
  CSLDestroy(list);
  if (!ok) return nullptr;
  if (files != nullptr) *files = std::move(checked);
  return dataset;
}

}  // namespace

void EnsureGdalRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

bool DescribeRaster(const std::string& canonical, const std::vector<std::string>& roots,
                    RasterDescription& description, std::string& error) {
  std::vector<std::string> files;
  Dataset dataset = OpenChecked(canonical, roots, &files, error);
  if (!dataset) return false;
  GDALDatasetH handle = static_cast<GDALDatasetH>(dataset.get());
  RasterDescription d;
  d.path = canonical;
  d.files = files;
  if (d.files.empty()) d.files.push_back(canonical);
  const int columns = GDALGetRasterXSize(handle);
  const int rows = GDALGetRasterYSize(handle);
  const int bands = GDALGetRasterCount(handle);
  if (columns <= 0 || rows <= 0 || bands <= 0) {
    error = "the raster has no pixels or no bands";
    return false;
  }
  d.columns = static_cast<uint32_t>(columns);
  d.rows = static_cast<uint32_t>(rows);
  d.bands = static_cast<uint32_t>(bands);
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(handle, 1));
  for (int b = 2; b <= bands; ++b) {
    if (GDALGetRasterDataType(GDALGetRasterBand(handle, b)) != type) {
      error = "the bands of the raster differ in pixel type";
      return false;
    }
  }
  if (GDALDataTypeIsComplex(type) || GDALGetDataTypeSizeBits(type) == 0) {
    error = "the raster's pixel type is not supported";
    return false;
  }
  d.dataType = static_cast<int>(type);
  d.dataTypeName = GDALGetDataTypeName(type);
  d.bitsPerBand = static_cast<uint32_t>(GDALGetDataTypeSizeBits(type));
  if (GDALGetGeoTransform(handle, d.geoTransform) != CE_None) {
    // Without georeferencing the pixel grid is the coordinate system (y up from the bottom row).
    const double identity[6] = {0.0, 1.0, 0.0, static_cast<double>(rows), 0.0, -1.0};
    for (int i = 0; i < 6; ++i) d.geoTransform[i] = identity[i];
  }
  const double* g = d.geoTransform;
  const double xs[4] = {g[0], g[0] + g[1] * columns, g[0] + g[2] * rows,
                        g[0] + g[1] * columns + g[2] * rows};
  const double ys[4] = {g[3], g[3] + g[4] * columns, g[3] + g[5] * rows,
                        g[3] + g[4] * columns + g[5] * rows};
  d.xMin = d.xMax = xs[0];
  d.yMin = d.yMax = ys[0];
  for (int i = 1; i < 4; ++i) {
    d.xMin = std::fmin(d.xMin, xs[i]);
    d.xMax = std::fmax(d.xMax, xs[i]);
    d.yMin = std::fmin(d.yMin, ys[i]);
    d.yMax = std::fmax(d.yMax, ys[i]);
  }
  const char* wkt = GDALGetProjectionRef(handle);
  d.srsWkt = wkt != nullptr ? wkt : "";
  description = std::move(d);
  return true;
}

namespace {

// PROJ's answers kept per question: reading a reference from its text costs far more than a
// session's other work.
constexpr size_t kKeptAnswers = 64;
template <typename Key, typename Value>
using KeptAnswers = GeneralUtilityLib::KeptAnswers<Key, Value, kKeptAnswers>;

// The WKT of a reference text (SpatialReferenceWkt without the XML wrapping); empty when it is
// not one.
std::string WktOfReference(const std::string& value) {
  static KeptAnswers<std::string, std::string>* const kept =
      new KeptAnswers<std::string, std::string>();  // used by sessions until exit
  std::string wkt;
  if (kept->Find(value, wkt)) return wkt;
  OGRSpatialReference reference;
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // A client's text: never read as a file name or fetched from the network.
  if (reference.SetFromUserInput(value.c_str(),
                                 OGRSpatialReference::SET_FROM_USER_INPUT_LIMITATIONS_get()) ==
      OGRERR_NONE) {
    char* exported = nullptr;
    if (reference.exportToWkt(&exported) == OGRERR_NONE && exported != nullptr) wkt = exported;
    CPLFree(exported);
  }
  CPLPopErrorHandler();
  kept->Keep(value, wkt);
  return wkt;
}

}  // namespace

std::string SpatialReferenceWkt(const std::string& text) {
  std::string value = text;
  const size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  if (value[0] == '<') {
    pugi::xml_document document;
    if (!document.load_string(value.c_str())) return std::string();
    pugi::xml_node prj = document.child("Prj");
    if (!prj) prj = document.document_element().child("Prj");
    if (!prj) return std::string();
    return SpatialReferenceWkt(prj.text().get());
  }
  return WktOfReference(value);
}

namespace {

// A spatial reference of a WKT with x east and y north, whatever the authority's axis order.
OGRSpatialReferenceH TraditionalReference(const std::string& wkt) {
  OGRSpatialReferenceH reference = OSRNewSpatialReference(wkt.c_str());
  if (reference != nullptr) OSRSetAxisMappingStrategy(reference, OAMS_TRADITIONAL_GIS_ORDER);
  return reference;
}

}  // namespace

bool SameSpatialReference(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || a == b) return true;
  using Pair = std::pair<std::string, std::string>;
  static KeptAnswers<Pair, bool>* const kept =
      new KeptAnswers<Pair, bool>();  // used by sessions until exit
  const Pair key = a < b ? Pair(a, b) : Pair(b, a);
  bool same = false;
  if (kept->Find(key, same)) return same;
  OGRSpatialReferenceH first = TraditionalReference(a), second = TraditionalReference(b);
  same = first != nullptr && second != nullptr && OSRIsSame(first, second) != 0;
  OSRDestroySpatialReference(first);
  OSRDestroySpatialReference(second);
  kept->Keep(key, same);
  return same;
}

bool ExtentIn(const RasterDescription& description, const std::string& srsWkt, double* xMin,
              double* yMin, double* xMax, double* yMax) {
  if (SameSpatialReference(description.srsWkt, srsWkt)) {
    *xMin = description.xMin, *yMin = description.yMin;
    *xMax = description.xMax, *yMax = description.yMax;
    return true;
  }
  OGRSpatialReferenceH from = TraditionalReference(description.srsWkt);
  OGRSpatialReferenceH to = TraditionalReference(srsWkt);
  OGRCoordinateTransformationH transform =
      from != nullptr && to != nullptr ? OCTNewCoordinateTransformation(from, to) : nullptr;
  const bool ok =
      transform != nullptr &&
      OCTTransformBounds(transform, description.xMin, description.yMin, description.xMax,
                         description.yMax, xMin, yMin, xMax, yMax, 21) != 0;
  if (transform != nullptr) OCTDestroyCoordinateTransformation(transform);
  OSRDestroySpatialReference(from);
  OSRDestroySpatialReference(to);
  return ok;
}

namespace {

// Whether x lies within 1e-6 of a whole number (the whole number in *whole).
bool NearWhole(double x, double* whole) {
  *whole = std::round(x);
  return std::fabs(x - *whole) <= 1e-6 && std::fabs(*whole) < 1e9;
}

// Sets to 0 the pixels of an image of columns x rows outside the window of width x height pixels
// at (x, y), which lies inside it.
void ZeroAround(unsigned char* image, size_t pixelBytes, uint32_t columns, uint32_t rows,
                uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const size_t line = pixelBytes * columns;
  std::memset(image, 0, line * y);
  for (uint32_t r = y; r < y + height; ++r) {
    unsigned char* row = image + line * r;
    std::memset(row, 0, pixelBytes * x);
    std::memset(row + pixelBytes * (x + width), 0, pixelBytes * (columns - x - width));
  }
  std::memset(image + line * (y + height), 0, line * (rows - y - height));
}

// Where the area's first pixel lies in the raster (*x0, *y0) when the area's pixels are the
// raster's own pixels shifted by whole pixels (same size, neither rotated, the raster's reference)
// and the resampling then gives each pixel's own value: nearest, bilinear and cubic sample each
// output pixel at the centre of a raster pixel (for floating point samples only nearest gives the
// value to the bit). g is the raster's geotransform.
bool AlignedOrigin(const RasterDescription& description, const double g[6],
                   const AreaOfInterest& area, const std::string& resampling, double* x0,
                   double* y0) {
  if (!area.srsWkt.empty()) return false;  // another reference: warped
  const auto type = static_cast<GDALDataType>(description.dataType);
  const bool wholeSamples = type == GDT_Byte || type == GDT_UInt16 || type == GDT_Int16;
  if (resampling != "near" &&
      !(wholeSamples && (resampling == "bilinear" || resampling == "cubic")))
    return false;
  if (g[2] != 0.0 || g[4] != 0.0 || g[1] == 0.0 || g[5] == 0.0) return false;
  const double sizeX = (area.xMax - area.xMin) / area.columns;
  const double sizeY = -(area.yMax - area.yMin) / area.rows;
  if (std::fabs(sizeX - g[1]) > 1e-9 * std::fabs(g[1]) ||
      std::fabs(sizeY - g[5]) > 1e-9 * std::fabs(g[5])) {
    return false;
  }
  return NearWhole((area.xMin - g[0]) / g[1], x0) && NearWhole((area.yMax - g[3]) / g[5], y0);
}

// Whether every pixel of every band is valid (no mask, no no-data value, no alpha band).
bool AllPixelsValid(GDALDatasetH src) {
  const int bands = GDALGetRasterCount(src);
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(src, b);
    if (GDALGetMaskFlags(band) != GMF_ALL_VALID ||
        GDALGetRasterColorInterpretation(band) == GCI_AlphaBand) {
      return false;
    }
  }
  return true;
}

// When the area is an aligned read of the raster (AlignedOrigin) and every pixel of the raster is
// valid, the window is read directly into out, the rest of out set to 0, and *done is set;
// otherwise nothing is written. False only when the read fails.
bool ReadAligned(const RasterDescription& description, GDALDatasetH src, const AreaOfInterest& area,
                 const std::string& resampling, void* out, bool* done, std::string& error) {
  *done = false;
  double g[6] = {0, 1, 0, 0, 0, 1};
  double x0 = 0, y0 = 0;
  if (GDALGetGeoTransform(src, g) != CE_None ||
      !AlignedOrigin(description, g, area, resampling, &x0, &y0) || !AllPixelsValid(src)) {
    return true;
  }
  *done = true;
  const auto type = static_cast<GDALDataType>(description.dataType);
  // The part of the area over the raster.
  const double columns = static_cast<double>(description.columns);
  const double rows = static_cast<double>(description.rows);
  const double left = std::max(x0, 0.0), right = std::min(x0 + area.columns, columns);
  const double top = std::max(y0, 0.0), bottom = std::min(y0 + area.rows, rows);
  const int sampleBytes = GDALGetDataTypeSizeBytes(type);
  const GSpacing pixelSpace = static_cast<GSpacing>(sampleBytes) * description.bands;
  const GSpacing lineSpace = pixelSpace * area.columns;
  if (right <= left || bottom <= top) {
    std::memset(out, 0, static_cast<size_t>(lineSpace) * area.rows);
    return true;
  }
  const int width = static_cast<int>(right - left), height = static_cast<int>(bottom - top);
  ZeroAround(static_cast<unsigned char*>(out), static_cast<size_t>(pixelSpace), area.columns,
             area.rows, static_cast<uint32_t>(left - x0), static_cast<uint32_t>(top - y0),
             static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  auto* first = static_cast<unsigned char*>(out) +
                static_cast<size_t>(top - y0) * static_cast<size_t>(lineSpace) +
                static_cast<size_t>(left - x0) * static_cast<size_t>(pixelSpace);
  CPLErrorReset();
  if (GDALDatasetRasterIOEx(src, GF_Read, static_cast<int>(left), static_cast<int>(top), width,
                            height, first, width, height, type, static_cast<int>(description.bands),
                            nullptr, pixelSpace, lineSpace, sampleBytes, nullptr) != CE_None) {
    error = LastGdalError("the raster's pixels cannot be read");
    return false;
  }
  return true;
}

// The warp of an area out of an open handle of the raster (see WarpArea).
bool WarpOpened(const RasterDescription& description, GDALDatasetH src, const AreaOfInterest& area,
                const std::string& resampling, void* out, std::string& error) {
  if (static_cast<uint32_t>(GDALGetRasterCount(src)) != description.bands) {
    error = "the raster changed since it was loaded; refresh the service";
    return false;
  }
  const auto type = static_cast<GDALDataType>(description.dataType);
  GDALDriverH memory = GDALGetDriverByName("MEM");
  if (memory == nullptr) {
    error = "the in-memory raster driver is missing";
    return false;
  }
  // The target's bands lie in out itself, pixel-interleaved, so the warp writes the image where
  // it is served from; parts outside the raster stay 0.
  bool read = false;
  if (!ReadAligned(description, src, area, resampling, out, &read, error)) return false;
  if (read) return true;
  const int sampleBytes = GDALGetDataTypeSizeBytes(type);
  const size_t pixelSpace = static_cast<size_t>(sampleBytes) * description.bands;
  const size_t lineSpace = pixelSpace * area.columns;
  std::memset(out, 0, lineSpace * area.rows);
  CPLErrorReset();
  Dataset target(GDALCreate(memory, "", static_cast<int>(area.columns), static_cast<int>(area.rows),
                            0, type, nullptr));
  if (!target) {
    error = LastGdalError("the output raster cannot be made");
    return false;
  }
  GDALDatasetH dst = static_cast<GDALDatasetH>(target.get());
  for (uint32_t b = 0; b < description.bands; ++b) {
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, "DATAPOINTER=%p",
                  static_cast<void*>(static_cast<unsigned char*>(out) + b * sampleBytes));
    const std::string pixelOffset = "PIXELOFFSET=" + std::to_string(pixelSpace);
    const std::string lineOffset = "LINEOFFSET=" + std::to_string(lineSpace);
    const char* bandOptions[] = {pointer, pixelOffset.c_str(), lineOffset.c_str(), nullptr};
    if (GDALAddBand(dst, type, const_cast<char**>(bandOptions)) != CE_None) {
      error = LastGdalError("the output raster cannot be made");
      return false;
    }
  }
  double transform[6] = {area.xMin, (area.xMax - area.xMin) / area.columns, 0.0, area.yMax,
                         0.0,       -(area.yMax - area.yMin) / area.rows};
  GDALSetGeoTransform(dst, transform);
  // An area in the raster's own coordinates: the target carries no spatial reference, so the warp
  // maps pixels through the two geotransforms alone (the same mapping, without building the
  // reference from its text through PROJ for every request). An area in another reference is
  // reprojected into.
  if (!area.srsWkt.empty()) GDALSetProjection(dst, area.srsWkt.c_str());
  const char* args[] = {"-r", resampling.c_str(), "-et", "0", "-wo", "INIT_DEST=0", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
  if (options == nullptr) {
    error = "the warp options were refused";
    return false;
  }
  int usageError = 0;
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH warped = GDALWarp(nullptr, dst, 1, &src, options, &usageError);
  CPLPopErrorHandler();
  GDALWarpAppOptionsFree(options);
  if (warped == nullptr || usageError != 0) {
    error = LastGdalError("the warp failed");
    return false;
  }
  return true;
}

}  // namespace

bool WarpArea(const RasterDescription& description, const std::vector<std::string>& roots,
              const AreaOfInterest& area, const std::string& resampling, void* out,
              std::string& error) {
  Dataset source = OpenChecked(description.path, roots, nullptr, error);
  if (!source) return false;
  return WarpOpened(description, static_cast<GDALDatasetH>(source.get()), area, resampling, out,
                    error);
}

struct RasterHandles::Handle {
  Dataset dataset;
  std::vector<FileStamp> stamps;  // the raster's files when the handle was opened
};

namespace {

// Warps at once in the process: one a processor. More only add the warp's buffers and the blocks
// of more open handles to the memory in use, for no more pixels a second.
std::counting_semaphore<>& WarpSlots() {
  static std::counting_semaphore<> slots(
      static_cast<std::ptrdiff_t>(std::max(2u, std::thread::hardware_concurrency())));
  return slots;
}

}  // namespace

RasterHandles::RasterHandles(size_t keepIdle) : keepIdle_(keepIdle) {}

RasterHandles::~RasterHandles() = default;

bool RasterHandles::Warp(const RasterDescription& description,
                         const std::vector<std::string>& roots, const AreaOfInterest& area,
                         const std::string& resampling, void* out, std::string& error) {
  for (const std::string& file : description.files) {
    if (!IsUnderRoots(file, roots)) {
      error = "it reads a file outside the allowed source roots";
      return false;
    }
  }
  WarpSlots().acquire();
  struct SlotRelease {
    ~SlotRelease() { WarpSlots().release(); }
  } slot;
  std::vector<FileStamp> now = StampFiles(description.files);
  std::unique_ptr<Handle> handle;
  std::vector<std::unique_ptr<Handle>> stale;  // closed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!idle_.empty() && !handle) {
      std::unique_ptr<Handle> h = std::move(idle_.back());
      idle_.pop_back();
      if (StampsDiffer(h->stamps, now)) {
        stale.push_back(std::move(h));
      } else {
        handle = std::move(h);
      }
    }
  }
  stale.clear();
  if (!handle) {
    Dataset source = OpenChecked(description.path, roots, nullptr, error, true);
    if (!source) return false;
    handle = std::make_unique<Handle>(Handle{std::move(source), std::move(now)});
  }
  bool good = false;
  {
    // The file may be cut short while its mapped pixels are read (the stamps were checked
    // before): that read is refused and the handle closed, instead of the process ending.
    MappedReadGuard guard;
    good = WarpOpened(description, static_cast<GDALDatasetH>(handle->dataset.get()), area,
                      resampling, out, error);
    if (guard.Spoiled()) {
      good = false;
      error = "the raster changed while it was read; refresh the service";
    }
  }
  if (good) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < keepIdle_) idle_.push_back(std::move(handle));
  }
  return good;
}

struct MappedArea::Strips {
  std::string path;
  std::unique_ptr<Platform::MappedFile> file;
  double geoTransform[6] = {0, 1, 0, 0, 0, 1};
  uint32_t columns = 0, rows = 0, bands = 0;
  uint64_t pixelBytes = 0, lineBytes = 0;  // a pixel's and a file row's bytes
  uint32_t rowsPerStrip = 0;
  std::vector<uint64_t> offsets;  // where each strip starts in the file

  // Where row y of the raster starts in the mapping.
  [[nodiscard]] const uint8_t* Row(uint32_t y) const {
    return file->Bytes().data() + offsets[y / rowsPerStrip] + uint64_t{y % rowsPerStrip} * lineBytes;
  }
};

namespace {

// A number of the GeoTIFF's "TIFF" metadata of band 1 (BLOCK_OFFSET_0_s, BLOCK_SIZE_0_s); 0 when
// it is missing.
uint64_t TiffNumber(GDALRasterBandH band, const std::string& key) {
  const char* text = GDALGetMetadataItem(band, key.c_str(), "TIFF");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

// The raster's strips in its mapped file, when the pixels GDAL reads are the file's bytes as they
// lie: a GeoTIFF, uncompressed, pixel-interleaved (or of one band), in strips of whole rows, of
// whole bytes a sample in the machine's byte order, every pixel valid and every strip inside the
// file. Null otherwise.
std::shared_ptr<const MappedArea::Strips> MapStrips(const RasterDescription& description,
                                                    GDALDatasetH src) {
  GDALDriverH driver = GDALGetDatasetDriver(src);
  if (driver == nullptr || std::strcmp(GDALGetDriverShortName(driver), "GTiff") != 0) return nullptr;
  auto strips = std::make_shared<MappedArea::Strips>();
  if (GDALGetGeoTransform(src, strips->geoTransform) != CE_None || !AllPixelsValid(src) ||
      static_cast<uint32_t>(GDALGetRasterCount(src)) != description.bands ||
      static_cast<uint32_t>(GDALGetRasterXSize(src)) != description.columns ||
      static_cast<uint32_t>(GDALGetRasterYSize(src)) != description.rows) {
    return nullptr;
  }
  const char* compression = GDALGetMetadataItem(src, "COMPRESSION", "IMAGE_STRUCTURE");
  const char* interleave = GDALGetMetadataItem(src, "INTERLEAVE", "IMAGE_STRUCTURE");
  GDALRasterBandH band = GDALGetRasterBand(src, 1);
  int blockX = 0, blockY = 0;
  GDALGetBlockSize(band, &blockX, &blockY);
  if ((compression != nullptr && !EQUAL(compression, "NONE")) ||
      (description.bands > 1 && (interleave == nullptr || !EQUAL(interleave, "PIXEL"))) ||
      GDALGetMetadataItem(band, "NBITS", "IMAGE_STRUCTURE") != nullptr ||
      static_cast<uint32_t>(blockX) != description.columns || blockY <= 0) {
    return nullptr;
  }
  std::string error;
  strips->file = Platform::MappedFile::Open(description.path, &error);
  if (!strips->file) return nullptr;
  const std::span<const uint8_t> bytes = strips->file->Bytes();
  const uint64_t sampleBytes = description.bitsPerBand / 8;
  const bool nativeOrder = bytes.size() >= 2 && bytes[0] == 'I' && bytes[1] == 'I' &&
                           std::endian::native == std::endian::little;
  if (sampleBytes * 8 != description.bitsPerBand || (sampleBytes > 1 && !nativeOrder)) {
    return nullptr;
  }
  strips->path = description.path;
  strips->columns = description.columns;
  strips->rows = description.rows;
  strips->bands = description.bands;
  strips->pixelBytes = sampleBytes * description.bands;
  strips->lineBytes = strips->pixelBytes * description.columns;
  strips->rowsPerStrip = static_cast<uint32_t>(blockY);
  const uint32_t count = (description.rows + strips->rowsPerStrip - 1) / strips->rowsPerStrip;
  for (uint32_t s = 0; s < count; ++s) {
    const std::string at = "_0_" + std::to_string(s);
    const uint64_t offset = TiffNumber(band, "BLOCK_OFFSET" + at);
    const uint64_t rows = std::min(strips->rowsPerStrip, description.rows - s * strips->rowsPerStrip);
    const uint64_t need = rows * strips->lineBytes;
    // A strip never written (offset 0) reads as no data, not as the file's bytes.
    if (offset == 0 || TiffNumber(band, "BLOCK_SIZE" + at) < need || offset > bytes.size() ||
        bytes.size() - offset < need) {
      return nullptr;
    }
    strips->offsets.push_back(offset);
  }
  return strips;
}

}  // namespace

MappedArea::MappedArea(std::shared_ptr<const Strips> strips, uint32_t x0, uint32_t y0,
                       uint32_t columns, uint32_t rows)
    : strips_(std::move(strips)),
      x0_(x0),
      y0_(y0),
      rows_(rows),
      lineBytes_(strips_->pixelBytes * columns) {}

MappedArea::~MappedArea() = default;

void MappedArea::Spans(uint64_t position, uint64_t length,
                       std::vector<std::span<const uint8_t>>* spans) const {
  const uint64_t left = uint64_t{x0_} * strips_->pixelBytes;
  // Rows as wide as the file's lie one after the other up to the end of their strip: a strip's
  // part is one piece, not one a row.
  const bool wholeRows = lineBytes_ == strips_->lineBytes;
  while (length > 0) {
    const uint64_t row = position / lineBytes_, within = position % lineBytes_;
    const auto y = y0_ + static_cast<uint32_t>(row);
    const uint64_t rowsOn = wholeRows ? strips_->rowsPerStrip - y % strips_->rowsPerStrip : 1;
    const uint64_t take = std::min(length, rowsOn * lineBytes_ - within);
    const uint8_t* at = strips_->Row(y) + left + within;
    if (!spans->empty() && spans->back().data() + spans->back().size() == at) {
      spans->back() = std::span<const uint8_t>(spans->back().data(), spans->back().size() + take);
    } else {
      spans->emplace_back(at, take);
    }
    position += take;
    length -= take;
  }
}

bool MappedArea::Unchanged(std::string& error) const {
  if (strips_->file->Unchanged()) return true;
  error = "the raster '" + strips_->path +
          "' changed after its image was made and cannot be read as it was; refresh the service";
  return false;
}

bool MappedArea::CopyTo(unsigned char* out, std::string& error) const {
  if (!Unchanged(error)) return false;
  std::vector<std::span<const uint8_t>> spans;
  Spans(0, Size(), &spans);
  MappedReadGuard guard;  // the file may still be cut short while it is read
  for (const std::span<const uint8_t>& span : spans) {
    std::memcpy(out, span.data(), span.size());
    out += span.size();
  }
  const bool whole = !guard.Spoiled();
  if (!Unchanged(error)) return false;
  if (!whole) error = "the raster '" + strips_->path + "' was cut short while it was read";
  return whole;
}

std::shared_ptr<const MappedArea> RasterHandles::MapArea(const RasterDescription& description,
                                                         const std::vector<std::string>& roots,
                                                         const AreaOfInterest& area,
                                                         const std::string& resampling) {
  for (const std::string& file : description.files) {
    if (!IsUnderRoots(file, roots)) return nullptr;
  }
  if (!area.srsWkt.empty()) return nullptr;
  std::vector<FileStamp> now = StampFiles(description.files);
  std::shared_ptr<const MappedArea::Strips> strips;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stripsKnown_ && !StampsDiffer(stripStamps_, now)) {
      strips = strips_;
    } else {
      // Made once for the raster's present files; a raster that cannot be mapped is not asked
      // again until its files change.
      std::string error;
      Dataset source = OpenChecked(description.path, roots, nullptr, error);
      strips = source ? MapStrips(description, static_cast<GDALDatasetH>(source.get())) : nullptr;
      strips_ = strips;
      stripStamps_ = std::move(now);
      stripsKnown_ = true;
    }
  }
  double x0 = 0, y0 = 0;
  if (!strips || !AlignedOrigin(description, strips->geoTransform, area, resampling, &x0, &y0) ||
      x0 < 0 || y0 < 0 || x0 + area.columns > strips->columns || y0 + area.rows > strips->rows) {
    return nullptr;
  }
  return std::make_shared<MappedArea>(strips, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                      area.columns, area.rows);
}

}  // namespace QUARLO::Veldra::ServiceCore
