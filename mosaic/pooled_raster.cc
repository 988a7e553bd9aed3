// Leased datasets read through the raster interface, in strips of rows.
#include "mosaic/pooled_raster.h"

#include <cpl_error.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cmath>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

using GeneralUtilityLib::StringUtility;

constexpr int32_t kNotOpen = 0xC120;
constexpr int32_t kTypeUnsupported = 0xC121;
constexpr int32_t kReadFailed = 0xC122;

// Rows read at once: few calls into GDAL, little memory.
constexpr uint32_t kStripRows = 32;

}  // namespace

// A step of 0 becomes 1, because Init divides the raster's size by the step.
PooledRaster::PooledRaster(DatasetPool::Lease lease, Mode mode, uint32_t step)
    : lease_(std::move(lease)), mode_(mode), step_(std::max<uint32_t>(step, 1)) {}

// Sets the size, layout and full window that GetRow and LoadStrip work from, so it has to succeed
// before rows are read.
int PooledRaster::Init() {
  status.Clear("Mosaic.PooledRaster.Init");
  GDALDataset* dataset = lease_.get();
  if (dataset == nullptr) {
    status.Append(kNotOpen, "The raster is not open.", "");
    return 0;
  }
  const int bands = dataset->GetRasterCount();
  if (bands < 1) {
    status.Append(kTypeUnsupported, "The raster has no bands.", "");
    return 0;
  }
  GDALRasterBand* first = dataset->GetRasterBand(1);
  const GDALDataType type = first->GetRasterDataType();
  uint32_t bits = 32;
  // Elevation mode skips the pixel type check: LoadStrip asks GDAL for doubles whatever the band
  // holds and writes 32-bit integers itself.
  if (mode_ == Mode::kElevation) {
    int has = 0;
    noData_ = first->GetNoDataValue(&has);
    hasNoData_ = has != 0;
    info_.bands = 1;
  } else {
    std::string why;
    bits = RasterHost::ReadableBitsPerBand(type, &why);
    if (bits == 0) {
      status.Append(kTypeUnsupported, why, "");
      return 0;
    }
    info_.bands = static_cast<uint32_t>(bands);
  }
  gdalType_ = mode_ == Mode::kElevation ? GDT_Int32 : type;
  sourceCols_ = static_cast<uint32_t>(dataset->GetRasterXSize());
  sourceRows_ = static_cast<uint32_t>(dataset->GetRasterYSize());
  // The division drops the remainder: 1000 columns at step 3 become 333, which cover 999. A raster
  // smaller than the step, say 5 columns at step 8, still gets one column.
  info_.cols = std::max<uint32_t>(1, sourceCols_ / step_);
  info_.rows = std::max<uint32_t>(1, sourceRows_ / step_);
  info_.bitsPerBand = bits;
  info_.colorSpace = info_.bands >= 3 ? 1 : 0;
  double geo[6] = {0, 1, 0, 0, 0, -1};
  if (dataset->GetGeoTransform(geo) != CE_None) {
    geo[3] = sourceRows_;
  }
  info_.pixelSizeX = geo[1] * step_;
  info_.pixelSizeY = -geo[5] * step_;
  info_.XMin = geo[0];
  info_.XMax = geo[0] + info_.cols * info_.pixelSizeX;
  info_.YMax = geo[3];
  info_.YMin = geo[3] - info_.rows * info_.pixelSizeY;
  HostRaster::SetWindow(0, 0, info_.cols, info_.rows);
  // No strip is held yet, so the first GetRow has to load one.
  stripRows_ = 0;
  return 1;
}

// The pointer leads into strip_ and holds only until another strip is loaded. Exceptions, such as
// a failed allocation of the strip, end here as a status entry and null.
const unsigned char* PooledRaster::GetRow(uint32_t row) {
  try {
    if (lease_.get() == nullptr) {
      status.Append(kNotOpen, "The raster is not open.", "");
      return nullptr;
    }
    if (!CheckRow(row)) return nullptr;
    // A file that failed once is not read again: the status says so once for the request.
    if (readFailed_) return nullptr;
    // The columns must match too: rows lie packed at the window's width, so after a change of
    // columns the offsets into the old strip would be wrong.
    const bool cached = stripRows_ > 0 && row >= stripFirst_ && row < stripFirst_ + stripRows_ &&
                        stripStartCol_ == startCol_ && stripEndCol_ == endCol_;
    if (!cached && !LoadStrip(row)) return nullptr;
    ++rowsRead_;
    return strip_.data() +
           static_cast<size_t>(row - stripFirst_) * (endCol_ - startCol_) * PixelBytes();
  } catch (const std::exception& e) {
    status.Append(kReadFailed, "Unknown fatal error occured in 'PooledRaster::GetRow'.", "",
                  e.what());
  }
  return nullptr;
}

// The strip starts at the requested row itself, so rows read in rising order cost one GDAL call
// per 32, while falling order loads a strip for each row.
bool PooledRaster::LoadStrip(uint32_t row) {
  GDALDataset* dataset = lease_.get();
  const uint32_t width = endCol_ - startCol_;
  // The last strip of a window is shorter: with endRow_ 100, row 96 gives 4 rows. The row must lie
  // below endRow_, or the unsigned difference wraps.
  const uint32_t rows = std::min(kStripRows, endRow_ - row);
  const uint32_t pixelBytes = PixelBytes();
  strip_.resize(static_cast<size_t>(width) * rows * pixelBytes);
  // The source window of the strip, in full-resolution pixels (clamped to the raster).
  const int x = static_cast<int>(startCol_ * step_);
  const int y = static_cast<int>(row * step_);
  // The limit matters where Init raised a size to 1: 5 source columns at step 8 would ask for 8
  // and get 5.
  const int w = static_cast<int>(std::min<uint64_t>(uint64_t{width} * step_, sourceCols_ - x));
  const int h = static_cast<int>(std::min<uint64_t>(uint64_t{rows} * step_, sourceRows_ - y));
  // Clears older errors, so that the message put into the status below belongs to this read.
  CPLErrorReset();
  // GDAL's message goes into the status, not on the process's error output.
  const CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
  CPLErr err = CE_None;
  if (mode_ == Mode::kElevation) {
    elevation_.resize(static_cast<size_t>(width) * rows);
    err = dataset->GetRasterBand(1)->RasterIO(GF_Read, x, y, w, h, elevation_.data(),
                                              static_cast<int>(width), static_cast<int>(rows),
                                              GDT_Float64, 0, 0, nullptr);
    auto* out = reinterpret_cast<int32_t*>(strip_.data());
    for (size_t i = 0; i < elevation_.size(); ++i) {
      double z = elevation_[i];
      // Tested before scaling, while z is still in the band's own units. A NaN no-data value never
      // equals itself, so the isfinite test is the one that catches it.
      if (!std::isfinite(z) || (hasNoData_ && z == noData_)) z = kMissingElevation;
      // A height of 100.25 is stored as 1642496, and a missing one as -163823616.
      out[i] = static_cast<int32_t>(std::lround(z * kElevationFactor));
    }
  } else {
    const uint32_t bandBytes = info_.bitsPerBand / 8;
    // The spacings interleave the bands: with three 8-bit bands, samples of a pixel lie 1 byte
    // apart and pixels 3 bytes apart. The null band list means the first info_.bands bands in
    // order.
    err = dataset->RasterIO(GF_Read, x, y, w, h, strip_.data(), static_cast<int>(width),
                            static_cast<int>(rows), static_cast<GDALDataType>(gdalType_),
                            static_cast<int>(info_.bands), nullptr, pixelBytes,
                            static_cast<GSpacing>(pixelBytes) * width, bandBytes, nullptr);
  }
  if (err != CE_None) {
    // The buffer may be partly overwritten by now, so the strip it held before must not be served
    // either.
    stripRows_ = 0;
    readFailed_ = true;
    if (failureCounter_ != nullptr) ++*failureCounter_;
    status.Append(kReadFailed,
                  StringUtility::printToString("Rows from %lu could not be read.",
                                               static_cast<unsigned long>(row)),
                  "", CPLGetLastErrorMsg());
    return false;
  }
  stripFirst_ = row;
  stripRows_ = rows;
  stripStartCol_ = startCol_;
  stripEndCol_ = endCol_;
  return true;
}

}  // namespace QUARLO::Veldra::Mosaic
