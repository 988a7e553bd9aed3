// Records of the store: where a blob lies in a disk cache, one raster item of a group, and one
// raster group (the attribute of the group's record in the shape layer).
// Not thread-safe: used under the store's lock. A group owns its item entries; the layer record
// holding a group does not own it, the store deletes it when it frees its layers.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside_raster/trabex/range.h"
#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::ServiceCore {

class DiskCache;
struct RasterBlobInfo;

// Offset of a blob that was never written.
inline constexpr uint64_t kBlobNotWritten = UINT64_MAX;

// Where one opaque buffer lies in a disk cache file.
struct BlobLocation {
  uint64_t offset = kBlobNotWritten;
  uint32_t size = 0;
};

// One raster item of a group.
struct RasterItemEntry {
  RasterItemEntry(const std::string& itemId, RasterBlobInfo* owner)
      : ItemId(itemId), group(owner) {}

  bool Enabled = false;
  int32_t derivationCode = -1;
  std::string ItemId;
  double PixelSize = 0.0;
  BlobLocation itemData;
  TarnexUtility::Range<double> groupPixelSizeRange{0.0, 0.0};
  BlobLocation itemProperties;
  TarnexUtility::Range<double> itemPixelSizeRange{0.0, 0.0};
  RasterBlobInfo* group = nullptr;  // not owned
};

// One raster group.
struct RasterBlobInfo {
  explicit RasterBlobInfo(DiskCache* cache) : diskCache(cache) {}

  uint32_t recordId = 0;
  int32_t DispOrder = 0;
  double SysOrder = DBL_MAX;
  Pixmor::Point centre;
  Pixmor::Point nadir;
  double FeatherWidth = 0.0;
  std::string RasterName;
  std::string RasterId;
  BlobLocation seamline;
  int32_t featherWidthInMeters = -1;
  int32_t seamlineNotInside = -1;
  BlobLocation groupProperties;
  TarnexUtility::Range<double> pixelSizeRange{0.0, 0.0};
  std::vector<double> tileOrderValues;
  std::vector<std::unique_ptr<RasterItemEntry>> items;
  DiskCache* diskCache = nullptr;  // not owned: one of the store's caches
};

}  // namespace QUARLO::Veldra::ServiceCore
