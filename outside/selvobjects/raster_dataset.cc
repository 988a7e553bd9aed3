/*
 * Opens a raster with GDAL and answers questions about it from the open handle. OpenRasterDataset
 * registers the drivers, opens the path and hands the handle to a RasterDataset, which closes it
 * when destroyed. The constructor reads the format, geotransform and spatial reference once;
 * sizes, band types and no-data values are asked of GDAL at each call.
 */
#include "outside/selvobjects/raster_dataset.h"

#include <gdal.h>

#include <cmath>
#include <mutex>

namespace QUARLO::Veldra::Selv {
namespace {

// GDAL types without a case here, such as the complex ones, become kUnknown, for which
// BitsPerPixel gives 0.
PixelType TypeOf(GDALDataType type) {
  switch (type) {
    case GDT_Byte:
      return PixelType::kU8;
    case GDT_UInt16:
      return PixelType::kU16;
    case GDT_Int16:
      return PixelType::kS16;
    case GDT_UInt32:
      return PixelType::kU32;
    case GDT_Int32:
      return PixelType::kS32;
    case GDT_Float32:
      return PixelType::kF32;
    case GDT_Float64:
      return PixelType::kF64;
    default:
      return PixelType::kUnknown;
  }
}

class RasterDataset final : public IRasterDataset {
 public:
  RasterDataset(std::string path, GDALDatasetH ds) : path_(std::move(path)), ds_(ds) {
    GDALDriverH driver = GDALGetDatasetDriver(ds_);
    format_ = driver ? GDALGetDriverShortName(driver) : "";
    // On failure the six values are set again, because GDAL may have written its own defaults into
    // the array. The cell size is then 1 by 1.
    if (GDALGetGeoTransform(ds_, transform_) != CE_None) {
      double plain[6] = {0, 1, 0, 0, 0, -1};
      std::copy(plain, plain + 6, transform_);
      plain_ = true;
    }
    const char* wkt = GDALGetProjectionRef(ds_);
    if (wkt && *wkt) srs_ = CreateSpatialReference(wkt);
    // An absent or unreadable projection becomes an unknown reference, so srs_ is not null after
    // construction.
    if (!srs_) srs_ = CreateUnknownSpatialReference();
  }
  ~RasterDataset() override { GDALClose(ds_); }
  const std::string& Path() const override { return path_; }
  const std::string& Format() const override { return format_; }
  int32_t Width() const override { return GDALGetRasterXSize(ds_); }
  int32_t Height() const override { return GDALGetRasterYSize(ds_); }
  int32_t BandCount() const override { return GDALGetRasterCount(ds_); }
  PixelType Type() const override {
    if (BandCount() < 1) return PixelType::kUnknown;
    return TypeOf(GDALGetRasterDataType(GDALGetRasterBand(ds_, 1)));
  }
  Extent GetExtent() const override {
    if (plain_) return Extent::Of(0, 0, Width(), Height());
    Extent e;
    // All four corners are added because a rotated raster can have its extremes at any of them.
    // With the transform {1000, 10, 0, 2000, 0, -10} and 100 x 50 pixels, x runs from 1000 to 2000
    // and y from 1500 to 2000.
    for (int cx : {0, Width()}) {
      for (int cy : {0, Height()}) {
        e.Add(transform_[0] + cx * transform_[1] + cy * transform_[2],
              transform_[3] + cx * transform_[4] + cy * transform_[5]);
      }
    }
    return e;
  }
  // The length of the step for one column, which stays right under rotation and drops the sign;
  // CellSizeY does the same for one row, so a step of (0, -10) gives 10.
  double CellSizeX() const override { return std::hypot(transform_[1], transform_[4]); }
  double CellSizeY() const override { return std::hypot(transform_[2], transform_[5]); }
  SpatialReferencePtr SpatialReference() const override { return srs_; }
  std::optional<double> NoData(int32_t band) const override {
    if (band < 1 || band > BandCount()) return std::nullopt;
    // The flag decides, not the value, since 0 can be a real no-data value.
    int has = 0;
    double value = GDALGetRasterNoDataValue(GDALGetRasterBand(ds_, band), &has);
    if (!has) return std::nullopt;
    return value;
  }

 private:
  std::string path_;
  GDALDatasetH ds_;
  std::string format_;
  double transform_[6] = {0, 1, 0, 0, 0, -1};
  bool plain_ = false;
  SpatialReferencePtr srs_;
};

}  // namespace

RasterDatasetPtr OpenRasterDataset(const std::string& path, std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLPushErrorHandler(CPLQuietErrorHandler);  // reported through error, not on the console
  // Clears the thread's earlier error, so that the message read after a failed open belongs to
  // this call. If none was recorded, the path is shown instead.
  CPLErrorReset();
  GDALDatasetH ds = path.empty() ? nullptr
                                 : GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                              nullptr, nullptr, nullptr);
  CPLPopErrorHandler();
  if (!ds) {
    if (error) {
      const char* text = CPLGetLastErrorMsg();
      *error =
          "The raster could not be opened: " + std::string((text && *text) ? text : path.c_str());
    }
    return nullptr;
  }
  return std::make_unique<RasterDataset>(path, ds);
}

int32_t BitsPerPixel(PixelType type) {
  switch (type) {
    case PixelType::kU8:
    case PixelType::kS8:
      return 8;
    case PixelType::kU16:
    case PixelType::kS16:
      return 16;
    case PixelType::kU32:
    case PixelType::kS32:
    case PixelType::kF32:
      return 32;
    case PixelType::kF64:
      return 64;
    default:
      return 0;
  }
}

}  // namespace QUARLO::Veldra::Selv
