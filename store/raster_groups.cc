// Raster groups and raster items of the store: taking them in, the raster group data buffer,
// and reading back a selected item's bytes.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "outside/ambrel/reporter.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "outside_raster/trabex/tx_errors.h"
#include "store/tx_raster_item_store.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceCore {

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using Pixmor::IShapeConverter;
using TarnexUtility::TxCoordRef;
using TarnexUtility::TxLayer;
using TarnexUtility::TxShape;

namespace {

constexpr char kAddGroupDataSource[] =
    "QUARLO::Veldra::ServiceCore::TxRasterItemStore::AddRasterGroupData";
constexpr char kGetSeamlineSource[] = "QUARLO::Veldra::ServiceCore::TxRasterItemStore::GetSeamline";
// Names the source of a warning when the caller of ConvertPxPolygonToTxShape passes an empty one.
constexpr char kConvertSource[] =
    "QUARLO::Veldra::ServiceCore::TxRasterItemStore::ConvertPxPolygonToTxShape";

// Offsets of the raster group data buffer.
constexpr uint32_t kLengthField = 0;
// After the footprint may come a seamline: its size at 8 + footprint size, its bytes at 12 +
// footprint size. The length field at 0 does not count its own 4 bytes.
constexpr uint32_t kFootprintSizeField = 4;
constexpr uint32_t kFootprintStart = 8;

// Low byte first, put together byte by byte, so neither the host's byte order nor the buffer's
// alignment matters: bytes 10 02 00 00 (hex) give 0x210 = 528. The caller must have checked that 4
// bytes are there.
uint32_t ReadU32(const uint8_t* buffer, uint32_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(buffer[offset + i]) << (8 * i);
  return value;
}

// The reverse of ReadU32, low byte first; the caller makes sure that 4 bytes fit at the offset.
void WriteU32(uint8_t* buffer, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The outline's bounding rectangle as one clockwise ring. With exact off, a side of no length
// is widened a little so that the rectangle has an area.
Pixmor::Polygon BoundingBoxPolygon(const Pixmor::Polygon& polygon, bool exact) {
  Pixmor::Polygon box;
  if (polygon.points.empty()) return box;
  // The limits start inverted, so the first finite point sets all four. If no point is finite they
  // stay inverted, and the check after the loop returns an empty polygon.
  double xMin = DBL_MAX, yMin = DBL_MAX, xMax = -DBL_MAX, yMax = -DBL_MAX;
  for (const Pixmor::Point& p : polygon.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    xMin = std::min(xMin, p.x);
    xMax = std::max(xMax, p.x);
    yMin = std::min(yMin, p.y);
    yMax = std::max(yMax, p.y);
  }
  if (xMin > xMax || yMin > yMax) return box;
  if (!exact) {
    // Scaled with the coordinates, because a fixed 1e-9 would be lost in rounding at large values.
    // For a vertical line at x = 500000 with yMin = 0 the margin is 0.0005, which makes the box
    // 0.001 wide.
    const double margin = 1e-9 * std::max({1.0, std::fabs(xMin), std::fabs(yMin)});
    if (!(xMax > xMin)) {
      xMin -= margin;
      xMax += margin;
    }
    if (!(yMax > yMin)) {
      yMin -= margin;
      yMax += margin;
    }
  }
  // One part that starts at point 0; the fifth point repeats the first to close the ring.
  box.parts = {0};
  box.points = {{xMin, yMax, 0.0},
                {xMax, yMax, 0.0},
                {xMax, yMin, 0.0},
                {xMin, yMin, 0.0},
                {xMin, yMax, 0.0}};
  return box;
}

// One text of a property buffer.
std::string Text(const Global::NameValueView& map, std::string_view key) {
  // The copy also provides the terminating null that the strcasecmp calls on these texts need.
  return std::string(map.Get(key));
}

// Reads one number of a property buffer.
double Number(const Global::NameValueView& map, std::string_view key, double fallback) {
  return StringUtility::toDouble(Text(map, key), fallback);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layer and group lookups

TxLayer* TxRasterItemStore::FindLayerForPixelSize(double /*pixelSize*/) {
  // The pixel size has no influence: the first layer hosts all groups. A missing layer list gives
  // null without recording a failure here, while an empty list records one.
  return Guard(nullptr, [&]() -> TxLayer* {
    if (!layers_) return nullptr;
    if (layers_->empty()) {
      Fail(kStoreNoLayerFound,
           "No layer found to host data, make sure object was initialized properly. ");
      return nullptr;
    }
    return layers_->front().get();
  });
}

// The group being filled is the one whose record was added last, so group properties, item
// properties and item data must follow their own AddRasterGroupData before the next group begins.
RasterBlobInfo* TxRasterItemStore::CurrentGroupRecord() {
  return Guard(nullptr, [&]() -> RasterBlobInfo* {
    TxLayer* layer = FindLayerForPixelSize(0.0);
    if (layer == nullptr) return nullptr;
    void* attribute = layer->GetLastRecordAttribute();
    if (attribute == nullptr) {
      Fail(layer->GetLastErrorId(), layer->GetLastErrorText());
      return nullptr;
    }
    // The cast relies on AddRasterGroupDataBody, which attaches a RasterBlobInfo to the record it
    // adds.
    return static_cast<RasterBlobInfo*>(attribute);
  });
}

// Drops the list and its memory but not the groups, which the layer records hold. An empty list
// counts as ordered.
void TxRasterItemStore::ForgetRasterGroups() {
  std::vector<RasterBlobInfo*>().swap(rasterGroups_);
  rasterGroupsOrdered_ = true;
}

// Sorting is put off until a lookup or count needs it, so a bulk load sorts once and not per
// group. The method is const but reorders and shortens rasterGroups_, so pointers or iterators
// into that vector do not survive it.
void TxRasterItemStore::OrderRasterGroups() const {
  if (rasterGroupsOrdered_) return;
  const CaseInsensitiveLess less;
  // The sort must be stable: groups of one id keep the order they were added in, and the pass
  // below relies on the newest being last.
  std::stable_sort(rasterGroups_.begin(), rasterGroups_.end(),
                   [&less](const RasterBlobInfo* a, const RasterBlobInfo* b) {
                     return less(a->RasterId, b->RasterId);
                   });
  // Of the groups of one id the one added last stays.
  size_t kept = 0;
  // Ids added as B, A, B are sorted to A, B, B; the first B is followed by an equal id and is
  // dropped, which leaves A and the second B. Writing in place works because kept does not run
  // ahead of i.
  for (size_t i = 0; i < rasterGroups_.size(); ++i) {
    const bool lastOfId = i + 1 == rasterGroups_.size() ||
                          less(rasterGroups_[i]->RasterId, rasterGroups_[i + 1]->RasterId);
    if (lastOfId) rasterGroups_[kept++] = rasterGroups_[i];
  }
  rasterGroups_.resize(kept);
  rasterGroups_.shrink_to_fit();
  rasterGroupsOrdered_ = true;
}

// Counts distinct ids, not additions, since ordering removes the older groups of a repeated id.
size_t TxRasterItemStore::RasterGroupCount() const {
  OrderRasterGroups();
  return rasterGroups_.size();
}

RasterBlobInfo* TxRasterItemStore::FindRasterGroup(const std::string& rasterId) const {
  OrderRasterGroups();
  const CaseInsensitiveLess less;
  // lower_bound finds the first id that is not less than the one sought; the second comparison,
  // the other way round, makes sure it is equal and not just the next larger one. This needs the
  // order set up above.
  const auto it = std::lower_bound(rasterGroups_.begin(), rasterGroups_.end(), rasterId,
                                   [&less](const RasterBlobInfo* group, const std::string& id) {
                                     return less(group->RasterId, id);
                                   });
  return it != rasterGroups_.end() && !less(rasterId, (*it)->RasterId) ? *it : nullptr;
}

bool TxRasterItemStore::ConvertPxPolygonToTxShape(const Pixmor::Polygon& polygon, bool isFootprint,
                                                  const TxCoordRef& coordRef, bool warn,
                                                  int32_t recordNumber, const std::string& source,
                                                  TxShape& shape) {
  try {
    // Up to three attempts: the polygon itself, its exact bounding box, then the widened box for
    // outlines with a side of no length. On failure the shape keeps the error of its last Init,
    // which the callers pass to Fail.
    if (shape.Init(coordRef, polygon)) return true;
    // Just an invalid polygon is worth replacing with a box; other errors end the conversion at
    // once.
    if (shape.GetLastErrorId() != TarnexUtility::kTxErrInvalidPolygon) return false;
    if (warn) {
      const char* format =
          isFootprint
              ? "WARNING: The footprint at record %d is invalid (%s) and will be replaced with "
                "its bounding box."
              : "WARNING: The seamline at record %d is invalid (%s) and will be replaced with "
                "its bounding box.";
      Status warning;
      warning.Clear(source.empty() ? std::string(kConvertSource) : source);
      warning.Append(
          kStoreInvalidShapeWarning,
          StringUtility::printToString(format, recordNumber, shape.GetLastErrorText().c_str()),
          std::string(), std::string());
      Global::GetGlobalReporter()->ReportText(warning.ToString().c_str());
    }
    if (shape.Init(coordRef, BoundingBoxPolygon(polygon, true))) return true;
    return shape.Init(coordRef, BoundingBoxPolygon(polygon, false));
  } catch (...) {
    return false;
  }
}

// Reads the seamline's bytes from the group's own cache, loads them as a polygon and converts that
// to a shape in the service's coordinate system. An invalid seamline may come back as its bounding
// box, with a warning to the global reporter.
bool TxRasterItemStore::GetSeamline(const RasterBlobInfo& group, TxShape& shape) {
  return Guard(false, [&] {
    std::vector<uint8_t> buffer;
    try {
      // The size comes from the stored location; running out of memory here gets its own failure
      // instead of an exception.
      buffer.resize(group.seamline.size);
    } catch (const std::bad_alloc&) {
      Fail(kStoreOutOfMemory, kStoreOutOfMemoryText);
      return false;
    }
    if (group.seamline.offset == kBlobNotWritten) {
      // Never written: there is nothing to read.
      return ReadBlob(nullptr, group.seamline.offset, group.seamline.size, buffer.data());
    }
    if (!ReadBlob(group.diskCache, group.seamline.offset, group.seamline.size, buffer.data())) {
      return false;
    }
    Pixmor::Polygon polygon;
    Status loader;
    if (!IShapeConverter::LoadPolygonFromBuffer(buffer.data(), group.seamline.size, polygon,
                                                loader)) {
      // Prepending from last to first keeps the loader's items in their own order: for items a, b
      // first b goes in front, then a before it.
      for (auto it = loader.items.rbegin(); it != loader.items.rend(); ++it) status_.Prepend(*it);
      Fail(kStorePolygonNotLoaded, "Could not load polygon from buffer. ");
      return false;
    }
    // recordId is the layer's item count after the group was added, so 1 is taken off to give the
    // warning the same record number that the footprint's warning uses.
    if (!ConvertPxPolygonToTxShape(polygon, false, serviceCoordRef_, true,
                                   static_cast<int32_t>(group.recordId) - 1, kGetSeamlineSource,
                                   shape)) {
      Fail(shape.GetLastErrorId(), shape.GetLastErrorText());
      Fail(kStoreShapeNotConverted, "Failed to convert polygon shape to TX shape. ");
      return false;
    }
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Adding groups and items

int32_t TxRasterItemStore::AddRasterGroupData(uint32_t size, const void* data) {
  // The work is in the Body method, which must run with lock_ held; REQUIRES on the lambda tells
  // the thread-safety analysis so. The other public operations here are built the same way, with 0
  // as the failure result.
  return RunOperation("AddRasterGroupData", 0,
                      [&]() REQUIRES(lock_) { return AddRasterGroupDataBody(size, data); });
}

int32_t TxRasterItemStore::AddRasterGroupDataBody(uint32_t size, const void* data) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The buffer comes from another library: its length field must fit the size it came with,
  // and the footprint must fit the length.
  bool valid = bytes != nullptr && size >= kFootprintStart;
  uint32_t length = 0;
  uint32_t footprintSize = 0;
  if (valid) {
    length = ReadU32(bytes, kLengthField);
    footprintSize = ReadU32(bytes, kFootprintSizeField);
    // The sum is taken in 64 bits so that a length near the 32-bit limit cannot wrap. Testing
    // length >= 4 before the subtraction keeps length - 4 from wrapping as well.
    valid = static_cast<uint64_t>(length) + 4 <= size && length >= 4 && footprintSize <= length - 4;
  }
  uint32_t seamlineSize = 0;
  // With a footprint of 100 bytes and a seamline of 60 the length is 100 + 60 + 8 = 168, which is
  // above 112, so a seamline is read. Without one the length is 104 and the buffer holds just the
  // footprint.
  const bool hasSeamline = valid && static_cast<uint64_t>(length) > uint64_t{footprintSize} + 12;
  if (hasSeamline) {
    seamlineSize = ReadU32(bytes, kFootprintStart + footprintSize);
    // In the same example the seamline may take at most 168 - 100 - 8 = 60 bytes. The check above
    // guarantees that the subtraction does not go below zero.
    valid = uint64_t{seamlineSize} <= uint64_t{length} - footprintSize - 8;
  }
  if (!valid) {
    Fail(kStoreInvalidGroupData, "Invalid raster group data. ");
    return 0;
  }

  TxLayer* layer = FindLayerForPixelSize(0.0);
  if (layer == nullptr) return 0;

  Pixmor::Polygon footprint;
  Status loader;
  if (!IShapeConverter::LoadPolygonFromBuffer(bytes + kFootprintStart, footprintSize, footprint,
                                              loader)) {
    for (auto it = loader.items.rbegin(); it != loader.items.rend(); ++it) status_.Prepend(*it);
    Fail(kStorePolygonNotLoaded, "Could not load polygon from buffer. ");
    return 0;
  }
  if (footprint.points.empty()) {
    Fail(kStoreNoFootprint, "Footprint not specified. Please specify footprint. ");
    return 0;
  }

  if (NeedsNewDiskCache() && !AddDiskCache()) return 0;
  // The cache is chosen once per group and kept in its record. Properties and items added later go
  // to group->diskCache, even if a newer cache has become current by then, so one cache pointer is
  // enough to read them all.
  DiskCache* cache = CurrentDiskCache();
  if (cache == nullptr) return 0;
  std::unique_ptr<RasterBlobInfo> record(new (std::nothrow) RasterBlobInfo(cache));
  if (!record) {
    Fail(kStoreOutOfMemory, kStoreOutOfMemoryText);
    Fail(kStoreNoShapeAttribute, "Failed to create shape attribute object. ");
    return 0;
  }

  if (hasSeamline) {
    uint64_t offset = 0;
    if (!AppendBlob(cache, bytes + 12 + footprintSize, seamlineSize, offset)) return 0;
    record->seamline.offset = offset;
    record->seamline.size = seamlineSize;
  }

  TxShape shape;
  if (!ConvertPxPolygonToTxShape(footprint, true, serviceCoordRef_, true,
                                 static_cast<int32_t>(layer->ItemIdCount()), kAddGroupDataSource,
                                 shape)) {
    Fail(shape.GetLastErrorId(), shape.GetLastErrorText());
    Fail(kStoreShapeNotConverted, "Failed to convert polygon shape to TX shape. ");
    return 0;
  }
  // The centre must be taken before the shape is moved into the layer.
  Pixmor::Point centre;
  const bool hasCentre = shape.Center(centre);
  // The layer gets a plain pointer while record still owns the object, so a refused record is
  // freed on return; ownership is given up after success.
  if (!layer->AddRecord(std::move(shape), record.get())) {
    Fail(layer->GetLastErrorId(), layer->GetLastErrorText());
    Fail(kStoreShapeNotAdded, "Failed to add shape to layer. ");
    return 0;
  }
  RasterBlobInfo* added = record.release();  // the layer record holds it from now on
  if (hasCentre) added->centre = centre;
  // Read after AddRecord, so the new record is included in the count.
  added->recordId = layer->ItemIdCount();
  return 1;
}

int32_t TxRasterItemStore::AddRasterGroupProperties(uint32_t size, const void* properties) {
  return RunOperation("AddRasterGroupProperties", 0, [&]() REQUIRES(lock_) {
    return AddRasterGroupPropertiesBody(size, properties);
  });
}

int32_t TxRasterItemStore::AddRasterGroupPropertiesBody(uint32_t size, const void* properties) {
  if (properties == nullptr || size == 0) {
    Fail(kStoreInvalidGroupProperties, "Invalid raster group properties. ");
    return 0;
  }
  // Properties go to the group added last, so AddRasterGroupData must have succeeded before.
  RasterBlobInfo* group = CurrentGroupRecord();
  if (group == nullptr) return 0;
  Global::NameValueView map;  // read in place: a load adds many groups
  if (map.Load(size, properties) == 0) {
    Fail(kStoreGroupPropertiesNotLoaded, "Failed to load raster group properties into LUT. ");
    return 0;
  }
  const std::string rasterId = Text(map, "RasterGroup/Field/RasterId");
  // The id is the key by which FindRasterGroup finds the group, so a group without one is refused
  // before its fields are changed.
  if (rasterId.empty()) {
    Fail(kStoreInvalidGroupId, "Invalid raster item group id. ");
    return 0;
  }
  const std::string rasterName = Text(map, "RasterGroup/Field/RasterName");
  if (rasterName.empty()) Fail(kStoreInvalidGroupName, "Invalid raster item group name. ");

  const double minPixelSize = Number(map, "RasterGroup/Field/MinPixelSize", 0.0);
  const double maxPixelSize = Number(map, "RasterGroup/Field/MaxPixelSize", DBL_MAX);
  double sysOrder = Number(map, "RasterGroup/MetadataField/SysOrder", DBL_MAX);
  // An order of 0 is stored as DBL_MAX, the same value as the fallback for a missing one.
  if (sysOrder == 0.0) sysOrder = DBL_MAX;
  group->SysOrder = sysOrder;
  group->DispOrder = StringUtility::toLong(Text(map, "RasterGroup/Field/DispOrder"), 0);
  group->nadir.x = Number(map, "RasterGroup/NadirX", 0.0);
  group->nadir.y = Number(map, "RasterGroup/NadirY", 0.0);
  group->nadir.z = Number(map, "RasterGroup/NadirZ", 0.0);
  group->FeatherWidth = Number(map, "RasterGroup/FeatherWidth", 0.0);
  // A unit other than "meter", in whatever case, gives 0. The seamline type below works the other
  // way: a text other than "Inside" sets seamlineNotInside to 1.
  group->featherWidthInMeters =
      strcasecmp(Text(map, "RasterGroup/FeatherWidthUnit").c_str(), "meter") == 0 ? 1 : 0;
  group->seamlineNotInside =
      strcasecmp(Text(map, "RasterGroup/SeamlineType").c_str(), "Inside") == 0 ? 0 : 1;

  uint64_t offset = 0;
  // The raw buffer is stored whole, so GetRasterItemData can hand it back unchanged. This comes
  // before the group is listed: if the append fails, the group is not added to rasterGroups_.
  if (!AppendBlob(group->diskCache, properties, size, offset)) return 0;

  // The values follow the order of tileOrderFields_, so a value's position tells which field it
  // belongs to.
  for (const std::string& field : tileOrderFields_) {
    group->tileOrderValues.push_back(Number(map, "RasterGroup/MetadataField/" + field, DBL_MAX));
  }
  group->RasterName = rasterName;
  group->RasterId = rasterId;
  group->pixelSizeRange.Set(minPixelSize, maxPixelSize);
  group->groupProperties.offset = offset;
  group->groupProperties.size = size;
  rasterGroups_.push_back(group);
  // The new group sits at the end, out of order, until the next lookup or count sorts the list.
  rasterGroupsOrdered_ = false;
  return 1;
}

int32_t TxRasterItemStore::AddRasterItemProperties(uint32_t size, const void* properties) {
  return RunOperation("AddRasterItemProperties", 0, [&]() REQUIRES(lock_) {
    return AddRasterItemPropertiesBody(size, properties);
  });
}

int32_t TxRasterItemStore::AddRasterItemPropertiesBody(uint32_t size, const void* properties) {
  if (properties == nullptr || size == 0) {
    Fail(kStoreInvalidItemProperties, "Invalid raster item properties. ");
    return 0;
  }
  RasterBlobInfo* group = CurrentGroupRecord();
  if (group == nullptr) return 0;
  Global::NameValueView map;  // read in place: a load adds many groups
  if (map.Load(size, properties) == 0) {
    Fail(kStoreItemPropertiesNotLoaded, "Failed to load raster item properties into LUT. ");
    return 0;
  }
  const double minPixelSize = Number(map, "RasterItem/MinPixelSize", 0.0);
  const double maxPixelSize = Number(map, "RasterItem/MaxPixelSize", DBL_MAX);
  const double hiPixelSize = Number(map, "RasterGroup/HiPixelSize", 0.0);
  const double loPixelSize = Number(map, "RasterGroup/LoPixelSize", DBL_MAX);
  const double pixelSize = Number(map, "RasterItem/PixelSize", 0.0);
  // Written as a negated comparison so that NaN is refused too; a missing size has the fallback
  // 0.0 and is refused as well.
  if (!(pixelSize > 0.0)) {
    Fail(kStoreInvalidItemPixelSize, "Raster Item pixel size requested is invalid. ");
    return 0;
  }
  const std::string itemId = Text(map, "RasterItem/ItemId");
  std::unique_ptr<RasterItemEntry> entry;
  if (!itemId.empty()) entry.reset(new (std::nothrow) RasterItemEntry(itemId, group));
  if (!entry) {
    Fail(kStoreOutOfMemory, kStoreOutOfMemoryText);
    Fail(kStoreNoItemEntry, "Failed to create raster blob info object. ");
    return 0;
  }
  uint64_t offset = 0;
  // The entry is not yet in the group here, so a failed append returns with the group's items
  // unchanged.
  if (!AppendBlob(group->diskCache, properties, size, offset)) return 0;

  entry->Enabled = StringUtility::toBoolean(Text(map, "RasterItem/Enabled"), false);
  entry->derivationCode = ParseDerivationMethod(Text(map, "RasterItem/DerivationMethod"), 0);
  entry->PixelSize = pixelSize;
  entry->groupPixelSizeRange.Set(loPixelSize, hiPixelSize);
  entry->itemPixelSizeRange.Set(minPixelSize, maxPixelSize);
  entry->itemProperties.offset = offset;
  entry->itemProperties.size = size;
  // The entry becomes the last of its group, which is where AddRasterItemData puts the location of
  // the data that follows.
  group->items.push_back(std::move(entry));
  return 1;
}

int32_t TxRasterItemStore::AddRasterItemData(uint32_t size, const void* data) {
  return RunOperation("AddRasterItemData", 0,
                      [&]() REQUIRES(lock_) { return AddRasterItemDataBody(size, data); });
}

int32_t TxRasterItemStore::AddRasterItemDataBody(uint32_t size, const void* data) {
  if (data == nullptr || size == 0) {
    Fail(kStoreInvalidItem, "Invalid raster item. ");
    return 0;
  }
  RasterBlobInfo* group = CurrentGroupRecord();
  if (group == nullptr) return 0;
  // The data belongs to the item whose properties came last, so AddRasterItemProperties must be
  // called first for this group.
  if (group->items.empty() || !group->items.back()) {
    Fail(kStoreNoItemProperties,
         "No raster item property was added to the current raster item group. ");
    return 0;
  }
  uint64_t offset = 0;
  if (!AppendBlob(group->diskCache, data, size, offset)) return 0;
  RasterItemEntry& item = *group->items.back();
  // The location is set after the append succeeded, so a failure leaves the item as it was.
  item.itemData.offset = offset;
  item.itemData.size = size;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Reading an item back

int32_t TxRasterItemStore::GetRasterItemData(const RasterItemEntry* item, void* itemBuffer,
                                             void* groupBuffer) {
  return RunOperation("GetRasterItemData", 0, [&]() REQUIRES(lock_) {
    return GetRasterItemDataBody(item, itemBuffer, groupBuffer);
  });
}

// Fills either buffer or both. No buffer sizes are passed: the caller must provide at least
// itemData.size bytes for the item and groupProperties.size bytes for the group.
int32_t TxRasterItemStore::GetRasterItemDataBody(const RasterItemEntry* item, void* itemBuffer,
                                                 void* groupBuffer) {
  if (item == nullptr || (itemBuffer == nullptr && groupBuffer == nullptr)) {
    Fail(kStoreInvalidInputs, "Invalid inputs. ");
    return 0;
  }
  DiskCache* cache = item->group != nullptr ? item->group->diskCache : nullptr;
  if (itemBuffer != nullptr) {
    std::memset(itemBuffer, 0, item->itemData.size);
    // A blob that was not written is asked for with a null cache, as in GetSeamline, so the
    // group's cache is not read at a marker offset.
    if (!ReadBlob(item->itemData.offset == kBlobNotWritten ? nullptr : cache, item->itemData.offset,
                  item->itemData.size, itemBuffer)) {
      return 0;
    }
    if (groupBuffer == nullptr) return 1;
  }
  // An item without a group gets a default location; the const reference keeps that temporary
  // alive to the end of the method.
  const BlobLocation& properties =
      item->group != nullptr ? item->group->groupProperties : BlobLocation();
  std::memset(groupBuffer, 0, properties.size);
  return ReadBlob(properties.offset == kBlobNotWritten ? nullptr : cache, properties.offset,
                  properties.size, groupBuffer)
             ? 1
             : 0;
}

// ---------------------------------------------------------------------------------------------
// The raster group data buffer

int32_t IRasterItemStore::SaveRasterItemDataToBuffer(const Pixmor::Polygon* footprint,
                                                     const Pixmor::Polygon* seamline,
                                                     uint32_t* size, void* buffer,
                                                     GeneralUtilityLib::Status* status) {
  // Returns 0 so that a failing path can record its message and leave in one statement; without a
  // status the message is dropped.
  auto fail = [status](const char* message) {
    if (status != nullptr) status->Prepend(0, message, std::string(), std::string());
    return 0;
  };
  const auto failUnknown = [&fail] { fail(kStoreUnknownExceptionText); };
  return GeneralUtilityLib::CatchAll(0, failUnknown, [&]() -> int32_t {
    if (size == nullptr || footprint == nullptr) return fail("Invalid input, invalid pointer. ");
    uint32_t footprintSize = 0;
    if (!IShapeConverter::SavePolygonToBuffer(*footprint, nullptr, &footprintSize, status)) {
      return 0;
    }
    // 8 bytes for the length and the footprint size, and 4 more below for the seamline size. A
    // footprint of 100 and a seamline of 60 need 100 + 8 + 60 + 4 = 172. The sum is kept in 64
    // bits so that the limit check sees the true total.
    uint64_t total = uint64_t{footprintSize} + 8;
    if (seamline != nullptr) {
      uint32_t seamlineSize = 0;
      if (!IShapeConverter::SavePolygonToBuffer(*seamline, nullptr, &seamlineSize, status)) {
        return 0;
      }
      total += uint64_t{seamlineSize} + 4;
    }
    if (total > UINT32_MAX) return fail("Invalid buffer size. ");
    const auto totalSize = static_cast<uint32_t>(total);
    // A null buffer asks for the size: the result is 0 although *size is set, so a caller tells
    // this from a failure by the status and not by the result.
    if (buffer == nullptr) {
      *size = totalSize;
      return 0;
    }
    // The caller's capacity is read before *size is overwritten with the size needed, so a call
    // with too small a buffer also learns how much to provide.
    const uint32_t capacity = *size;
    *size = totalSize;
    if (capacity < totalSize) return fail("Invalid buffer size. ");

    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, totalSize);
    // The length leaves out its own field, 172 - 4 = 168 in the example, which is what
    // AddRasterGroupDataBody checks against.
    WriteU32(bytes, kLengthField, totalSize - 4);
    // Goes in as the room after the two fields and is then used as the footprint's actual size,
    // which places the seamline behind it.
    uint32_t written = totalSize - kFootprintStart;
    if (!IShapeConverter::SavePolygonToBuffer(*footprint, bytes + kFootprintStart, &written,
                                              status)) {
      return 0;
    }
    WriteU32(bytes, kFootprintSizeField, written);
    if (seamline == nullptr) return 1;
    // Keeps the subtraction below from wrapping if the footprint left no room for the seamline's
    // size field.
    if (uint64_t{totalSize} < uint64_t{written} + 12) {
      return fail("Cannot retrieve seamline, buffer size is invalid. ");
    }
    // With 172 bytes in all and 100 written, 172 - 100 - 12 = 60 bytes are left for the seamline.
    uint32_t seamlineWritten = totalSize - written - 12;
    if (!IShapeConverter::SavePolygonToBuffer(*seamline, bytes + 12 + written, &seamlineWritten,
                                              status)) {
      return 0;
    }
    // The size field goes right behind the footprint, at 8 + 100 = 108 in the example, and the
    // seamline's bytes start at 112.
    WriteU32(bytes, kFootprintStart + written, seamlineWritten);
    return 1;
  });
}

}  // namespace QUARLO::Veldra::ServiceCore
