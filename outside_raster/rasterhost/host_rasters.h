// Rasters a host hands to raster processes: pixels held in memory, and raster files read by GDAL.
// Not thread-safe: one caller reads a raster at a time; a row is valid until the next row request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/object.h"
#include "rasterprocess/raster_interfaces.h"

class GDALDataset;

namespace QUARLO::Veldra::RasterHost {

using Pixmor::Aoi;
using Pixmor::IRaster;
using Pixmor::NameValueMap;
using Pixmor::RasterInfo;

// Window handling, properties and colour map shared by the host's rasters.
class HostRaster : public virtual IRaster, public Global::Object {
 public:
  HostRaster();
  ~HostRaster() override;

  // Keeps the window clamped to the raster (an empty or inverted range means the whole extent).
  int SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;
  int SetWorkspace(void* workspace) override;
  const RasterInfo* GetRasterInfo() override { return &info_; }
  int SetProperties(const NameValueMap* properties) override;
  int SetAoi(Aoi* aoi) override;
  uint16_t** GetColorMap(uint32_t& count) override;
  int SetColorMap(uint16_t** table, uint32_t count) override;

  [[nodiscard]] uint32_t WindowStartCol() const { return startCol_; }
  [[nodiscard]] uint32_t WindowStartRow() const { return startRow_; }
  [[nodiscard]] uint32_t WindowEndCol() const { return endCol_; }
  [[nodiscard]] uint32_t WindowEndRow() const { return endRow_; }
  // Rows handed out since construction.
  [[nodiscard]] uint64_t RowsRead() const { return rowsRead_; }

 protected:
  // Bytes of one pixel (all bands); 0 when the bits per band are not whole bytes.
  [[nodiscard]] uint32_t PixelBytes() const;
  // False, with a status item, for a row outside the current window.
  bool CheckRow(uint32_t row);

  RasterInfo info_;
  uint32_t startCol_ = 0;
  uint32_t startRow_ = 0;
  uint32_t endCol_ = 0;
  uint32_t endRow_ = 0;
  uint64_t rowsRead_ = 0;
  uint16_t** colorMap_ = nullptr;
  uint32_t colorCount_ = 0;
  void* workspace_ = nullptr;
  Aoi* aoi_ = nullptr;
};

// A raster over pixels in memory, pixel-interleaved, row after row. Rows are handed out as
// pointers into the pixels (no copy).
class MemoryRaster : public HostRaster {
 public:
  // Copies nothing: the pixels must outlive the raster. bitsPerBand 8, 16 or 32 (other values are
  // described but give no rows).
  MemoryRaster(const unsigned char* pixels, uint32_t cols, uint32_t rows, uint32_t bands,
               uint32_t bitsPerBand);
  // Takes the pixels over.
  MemoryRaster(std::vector<unsigned char> pixels, uint32_t cols, uint32_t rows, uint32_t bands,
               uint32_t bitsPerBand);

  int Init() override;
  const unsigned char* GetRow(uint32_t row) override;

  // Sets the description's colour space code (0 Gray, 1 RGB, ...).
  void SetColorSpace(uint32_t code) { info_.colorSpace = code; }

 private:
  void Describe(uint32_t cols, uint32_t rows, uint32_t bands, uint32_t bitsPerBand);

  std::vector<unsigned char> owned_;
  const unsigned char* pixels_ = nullptr;
};

// The bits per band of a GDAL data type (GDALDataType) that the rasters here read: 8 for Byte, 16
// for UInt16, 32 for Int32; 0, with the reason in `why`, for any other.
[[nodiscard]] uint32_t ReadableBitsPerBand(int gdalType, std::string* why);

// A raster file read through GDAL: 8-bit (Byte), 16-bit (UInt16) and 32-bit (Int32) bands.
class GdalRaster : public HostRaster {
 public:
  explicit GdalRaster(std::string path);
  ~GdalRaster() override;

  // Opens the file (once) and describes it; 0 with the reason in the status otherwise.
  int Init() override;
  // Reads the row's window columns of every band, pixel-interleaved.
  const unsigned char* GetRow(uint32_t row) override;

 private:
  const unsigned char* ReadRow(uint32_t row);

  std::string path_;
  GDALDataset* dataset_ = nullptr;
  int gdalType_ = 0;
  std::vector<unsigned char> row_;
};

}  // namespace QUARLO::Veldra::RasterHost
