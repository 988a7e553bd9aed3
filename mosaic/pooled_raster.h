// Rasters the mosaic host hands to the raster processes: a leased dataset read as it is (the
// item's pixels, optionally at a reduced resolution) or as an elevation model (one band of 32-bit
// integers in 1/16384 units, as the orthorectification process reads elevations).
// Not thread-safe: one request reads a raster; the raster holds its lease until destroyed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mosaic/dataset_pool.h"
#include "outside_raster/rasterhost/host_rasters.h"

namespace QUARLO::Veldra::Mosaic {

// Elevation samples are fixed point with this factor.
inline constexpr double kElevationFactor = 16384.0;
// An elevation the orthorectification process takes as invalid (no data of the model).
inline constexpr double kMissingElevation = -9999.0;

class PooledRaster : public RasterHost::HostRaster {
 public:
  enum class Mode {
    kPixels,     // the raster's bands as they are (8-bit, unsigned 16-bit or signed 32-bit)
    kElevation,  // band 1 as elevation in 1/16384 units
  };

  // `step` >= 1 reads every step-th pixel and row (the raster then describes itself step times
  // smaller; GDAL reads overviews when the file has them).
  PooledRaster(DatasetPool::Lease lease, Mode mode, uint32_t step);

  // Describes the raster; 0 with the reason in the status for an unsupported pixel type.
  int Init() override;
  const unsigned char* GetRow(uint32_t row) override;

  [[nodiscard]] uint32_t Step() const { return step_; }
  // Whether reading the file's pixels has failed (a damaged or shortened file, an I/O error).
  // After a failure GetRow answers null without reading again.
  [[nodiscard]] bool ReadFailed() const { return readFailed_; }
  // Each failed read also counts in *counter (which outlives the raster), when given.
  void CountFailuresIn(int* counter) { failureCounter_ = counter; }

 private:
  // Reads the strip of window rows that holds the row.
  bool LoadStrip(uint32_t row);

  DatasetPool::Lease lease_;
  Mode mode_;
  uint32_t step_;
  int gdalType_ = 0;
  uint32_t sourceCols_ = 0;
  uint32_t sourceRows_ = 0;
  bool hasNoData_ = false;
  double noData_ = 0.0;
  // Rows [stripFirst_, stripFirst_ + stripRows_) of the current window, pixel-interleaved.
  std::vector<unsigned char> strip_;
  std::vector<double> elevation_;
  uint32_t stripFirst_ = 0;
  uint32_t stripRows_ = 0;
  uint32_t stripStartCol_ = 0;
  uint32_t stripEndCol_ = 0;
  bool readFailed_ = false;
  int* failureCounter_ = nullptr;
};

}  // namespace QUARLO::Veldra::Mosaic
