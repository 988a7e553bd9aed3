/*
 * Serves raster rows from memory or from a file opened with GDAL, limited to a window of columns
 * and rows. The shared base keeps the description and the clamped window. Each raster fills in its
 * description first and then sets the window to the full extent, because clamping uses the
 * described size. Memory rows point into the pixels themselves, while file rows go through one
 * buffer that the next read overwrites. Failures to open or read leave an item in the raster's
 * status.
 */
#include "outside_raster/rasterhost/host_rasters.h"

#include <gdal_priv.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "rasterprocess/kitra_image.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::RasterHost {

using GeneralUtilityLib::StringUtility;

namespace {

constexpr int32_t kRowOutsideWindow = 0x6A10;
constexpr int32_t kNoPixels = 0x6A11;
constexpr int32_t kOpenFailed = 0x6A12;
constexpr int32_t kTypeUnsupported = 0x6A13;
constexpr int32_t kReadFailed = 0x6A14;

}  // namespace

uint32_t ReadableBitsPerBand(int gdalType, std::string* why) {
  const auto type = static_cast<GDALDataType>(gdalType);
  switch (type) {
    case GDT_Byte:
      return 8;
    case GDT_UInt16:
      return 16;
    case GDT_Int32:
      return 32;
    default:
      if (why != nullptr) {
        *why = std::string("The raster data type ") + GDALGetDataTypeName(type) +
               " is not read (8-bit, unsigned 16-bit and signed 32-bit are).";
      }
      return 0;
  }
}

HostRaster::HostRaster() = default;
HostRaster::~HostRaster() = default;

int HostRaster::SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) {
  Kitra::ImageWindowSupport window;
  window.startCol = startCol;
  window.startRow = startRow;
  window.endCol = endCol;
  window.endRow = endRow;
  // Clamping uses the size held in info_ at this moment. Describing the raster sets the window
  // anew, so a window chosen before GdalRaster::Init does not survive it.
  window.FitWindow(info_.cols, info_.rows);
  startCol_ = window.startCol;
  startRow_ = window.startRow;
  endCol_ = window.endCol;
  endRow_ = window.endRow;
  return 1;
}

int HostRaster::SetWorkspace(void* workspace) {
  workspace_ = workspace;
  return 1;
}

int HostRaster::SetProperties(const NameValueMap* map) {
  if (map == nullptr) return 0;
  // Merges into the properties already set: equal names are overwritten, others stay.
  for (const NameValueMap::Entry& entry : *map) properties[entry.first] = entry.second;
  return 1;
}

int HostRaster::SetAoi(Aoi* aoi) {
  aoi_ = aoi;
  return 1;
}

uint16_t** HostRaster::GetColorMap(uint32_t& count) {
  // Without a colour map, count keeps the caller's value.
  if (colorMap_ != nullptr) count = colorCount_;
  return colorMap_;
}

int HostRaster::SetColorMap(uint16_t** table, uint32_t count) {
  // Only the pointer is kept, so the table must stay valid while it is set here.
  colorMap_ = table;
  colorCount_ = count;
  return 1;
}

uint32_t HostRaster::PixelBytes() const {
  // Three bands of 16 bits give 6 bytes; bands of 1 bit give 0, which MemoryRaster::GetRow treats
  // as having no rows.
  if (info_.bitsPerBand == 0 || info_.bitsPerBand % 8 != 0) return 0;
  return info_.bands * (info_.bitsPerBand / 8);
}

bool HostRaster::CheckRow(uint32_t row) {
  // The end row is exclusive: a window from 0 to 10 accepts row 9 and refuses row 10.
  if (row >= startRow_ && row < endRow_) return true;
  status.Append(kRowOutsideWindow,
                StringUtility::printToString("Row %lu lies outside the window of rows %lu to %lu.",
                                             static_cast<unsigned long>(row),
                                             static_cast<unsigned long>(startRow_),
                                             static_cast<unsigned long>(endRow_)),
                "RasterHost.HostRaster.GetRow");
  return false;
}

MemoryRaster::MemoryRaster(const unsigned char* pixels, uint32_t cols, uint32_t rows,
                           uint32_t bands, uint32_t bitsPerBand)
    : pixels_(pixels) {
  Describe(cols, rows, bands, bitsPerBand);
}

MemoryRaster::MemoryRaster(std::vector<unsigned char> pixels, uint32_t cols, uint32_t rows,
                           uint32_t bands, uint32_t bitsPerBand)
    : owned_(std::move(pixels)) {
  // Points into owned_, so owned_ must not be resized or replaced afterwards.
  pixels_ = owned_.data();
  Describe(cols, rows, bands, bitsPerBand);
}

void MemoryRaster::Describe(uint32_t cols, uint32_t rows, uint32_t bands, uint32_t bitsPerBand) {
  info_.cols = cols;
  info_.rows = rows;
  info_.bands = bands;
  info_.bitsPerBand = bitsPerBand;
  info_.colorSpace = bands >= 3 ? 1 : 0;
  info_.pixelCode = 0;
  // Unit pixels with the origin at 0 make the extent equal to the size in pixels.
  info_.pixelSizeX = 1.0;
  info_.pixelSizeY = 1.0;
  info_.XMin = 0.0;
  info_.XMax = cols;
  info_.YMin = 0.0;
  info_.YMax = rows;
  HostRaster::SetWindow(0, 0, cols, rows);
}

int MemoryRaster::Init() {
  status.Clear("RasterHost.MemoryRaster.Init");
  // A raster without rows or columns may have null pixels.
  if (pixels_ == nullptr && info_.rows > 0 && info_.cols > 0) {
    status.Append(kNoPixels, "The raster holds no pixels.", "");
    return 0;
  }
  return 1;
}

const unsigned char* MemoryRaster::GetRow(uint32_t row) {
  if (!CheckRow(row)) return nullptr;
  const uint32_t pixelBytes = PixelBytes();
  if (pixels_ == nullptr || pixelBytes == 0) {
    status.Append(kNoPixels, "The raster holds no rows of whole bytes.", "");
    return nullptr;
  }
  ++rowsRead_;
  const size_t rowBytes = static_cast<size_t>(info_.cols) * pixelBytes;
  // The stride is the full raster width, not the window's. With 100 columns of 3 bytes, row 2 and
  // start column 10 give 2 * 300 + 30 = 630.
  return pixels_ + row * rowBytes + static_cast<size_t>(startCol_) * pixelBytes;
}

GdalRaster::GdalRaster(std::string path) : path_(std::move(path)) {}

GdalRaster::~GdalRaster() {
  if (dataset_ != nullptr) GDALClose(dataset_);
}

int GdalRaster::Init() {
  status.Clear("RasterHost.GdalRaster.Init");
  static std::once_flag registered;
  // GDAL's drivers are registered once per process, by whichever raster is initialised first.
  std::call_once(registered, [] { GDALAllRegister(); });
  // An open dataset is kept, so a repeated Init only describes it again and resets the window.
  if (dataset_ == nullptr) {
    // The reason goes into the status, not to the console.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Clears any earlier GDAL error, so that the message read below belongs to this open.
    CPLErrorReset();
    dataset_ = static_cast<GDALDataset*>(GDALOpen(path_.c_str(), GA_ReadOnly));
    const std::string reason = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    if (dataset_ == nullptr) {
      status.Append(kOpenFailed, "The raster file '" + path_ + "' could not be opened.", "",
                    reason);
      return 0;
    }
  }
  const int bands = dataset_->GetRasterCount();
  if (bands < 1) {
    status.Append(kTypeUnsupported, "The raster file '" + path_ + "' has no bands.", "");
    return 0;
  }
  // The first band's type stands for the whole raster; RasterIO converts the other bands to it
  // when reading.
  const GDALDataType type = dataset_->GetRasterBand(1)->GetRasterDataType();
  std::string why;
  const uint32_t bits = ReadableBitsPerBand(type, &why);
  if (bits == 0) {
    status.Append(kTypeUnsupported, why, "");
    return 0;
  }
  gdalType_ = type;
  info_.cols = static_cast<uint32_t>(dataset_->GetRasterXSize());
  info_.rows = static_cast<uint32_t>(dataset_->GetRasterYSize());
  info_.bands = static_cast<uint32_t>(bands);
  info_.bitsPerBand = bits;
  info_.colorSpace = bands >= 3 ? 1 : 0;
  info_.pixelCode = 0;
  double geo[6] = {0, 1, 0, 0, 0, -1};
  // GDAL may write its own defaults even when it fails, so the values are set again here. A file
  // of 200 rows without georeferencing then gets YMax 200 and YMin 0.
  if (dataset_->GetGeoTransform(geo) != CE_None) {
    geo[0] = 0;
    geo[1] = 1;
    geo[3] = info_.rows;
    geo[5] = -1;
  }
  info_.pixelSizeX = geo[1];
  // Rows usually run downwards, so geo[5] is negative and the size comes out positive. With geo[3]
  // 1000, geo[5] -2 and 100 rows, the pixel height is 2 and YMin is 800.
  info_.pixelSizeY = -geo[5];
  info_.XMin = geo[0];
  info_.XMax = geo[0] + info_.cols * geo[1];
  info_.YMax = geo[3];
  info_.YMin = geo[3] + info_.rows * geo[5];
  HostRaster::SetWindow(0, 0, info_.cols, info_.rows);
  return 1;
}

const unsigned char* GdalRaster::GetRow(uint32_t row) {
  // Turns exceptions, such as a failed allocation of the row buffer, into a status item and a null
  // row.
  try {
    return ReadRow(row);
  } catch (const std::exception& e) {
    status.Append(kReadFailed, "Unknown fatal error occured in 'GdalRaster::GetRow'.", "",
                  e.what());
  }
  return nullptr;
}

const unsigned char* GdalRaster::ReadRow(uint32_t row) {
  if (dataset_ == nullptr) {
    status.Append(kOpenFailed, "The raster is not initialised.", "");
    return nullptr;
  }
  if (!CheckRow(row)) return nullptr;
  const uint32_t pixelBytes = PixelBytes();
  const uint32_t bandBytes = info_.bitsPerBand / 8;
  const uint32_t width = endCol_ - startCol_;
  row_.resize(static_cast<size_t>(width) * pixelBytes);
  // The spacings interleave the bands: three 16-bit bands use a pixel step of 6 and a band step of
  // 2, so a pixel's values start at bytes 0, 2 and 4. The null band list takes the bands in file
  // order, and the line step of 0 has no effect on a single row.
  const CPLErr err = dataset_->RasterIO(
      GF_Read, static_cast<int>(startCol_), static_cast<int>(row), static_cast<int>(width), 1,
      row_.data(), static_cast<int>(width), 1, static_cast<GDALDataType>(gdalType_),
      static_cast<int>(info_.bands), nullptr, pixelBytes, 0, bandBytes, nullptr);
  if (err != CE_None) {
    status.Append(
        kReadFailed,
        StringUtility::printToString("Row %lu could not be read.", static_cast<unsigned long>(row)),
        "", CPLGetLastErrorMsg());
    return nullptr;
  }
  ++rowsRead_;
  return row_.data();
}

}  // namespace QUARLO::Veldra::RasterHost
