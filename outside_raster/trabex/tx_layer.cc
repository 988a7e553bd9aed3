/*
 * Stores shapes with caller-supplied attributes and finds those that intersect a search shape.
 * Init must come first; AddRecord then packs each shape into one store and notes the position of
 * its coordinate reference in a shared list. A search builds the index when needed, picks
 * candidates by bounding rectangle, unpacks each one and tests it exactly before the callback sees
 * it. Records, packed shapes, references and index depend on each other and are emptied together.
 * Record ids start at 1, while the vector and the index count from 0.
 */
#include "outside_raster/trabex/tx_layer.h"

#include <algorithm>

#include "outside_raster/trabex/box_tree.h"
#include "outside_raster/trabex/geos_support.h"
#include "outside_raster/trabex/packed_shapes.h"
#include "outside_raster/trabex/tx_errors.h"

namespace QUARLO::Veldra::TarnexUtility {

using internal::GeosContext;

// R-tree over the bounding rectangles of the records' shapes, numbered from 0 as the records;
// built again once records were added.
class TxLayer::Index {
 public:
  explicit Index(const std::vector<Record>& records) {
    tree_.Build(static_cast<uint32_t>(records.size()),
                [&records](uint32_t i) { return PackedShapes::Extent(records[i].shape); });
  }

  [[nodiscard]] size_t Count() const { return tree_.Count(); }

  // The records whose rectangles meet the box, in increasing order.
  std::vector<uint32_t> Query(const internal::Box& box) const {
    std::vector<uint32_t> hits;
    tree_.Search(box, hits);
    // Sorting makes the search hand out records in the order of their ids, whatever order the tree
    // finds them in.
    std::sort(hits.begin(), hits.end());
    return hits;
  }

 private:
  internal::BoxTree tree_;
};

TxLayer::TxLayer() = default;
TxLayer::~TxLayer() = default;

// Under any policy other than kTxLayerLockAll the returned lock owns nothing, and the caller must
// keep threads apart. The mutex is recursive, so a search callback may call the layer again on the
// same thread.
std::unique_lock<std::recursive_mutex> TxLayer::Guard() const {
  if (lockPolicy_ == kTxLayerLockAll) return std::unique_lock<std::recursive_mutex>(mutex_);
  return std::unique_lock<std::recursive_mutex>();
}

// The error stays until Init or a successful search clears it. Getters that succeed do not reset
// it, so test a method's result before reading the id.
bool TxLayer::Fail(int32_t id, const std::string& text) const {
  errorId_ = id;
  errorText_ = text;
  return false;
}

int32_t TxLayer::GetLastErrorId() const {
  auto lock = Guard();
  return errorId_;
}

// Returns a copy, which stays valid after the lock is released.
std::string TxLayer::GetLastErrorText() const {
  auto lock = Guard();
  return errorText_;
}

bool TxLayer::Init(const TxEnvelope& envelope, const TxCoordRef& reference, int32_t lockPolicy) {
  // Takes the mutex whatever the policy, since the policy itself is replaced below.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  errorId_ = kTxOk;
  errorText_.clear();
  if (lockPolicy < kTxLayerLockNone || lockPolicy > kTxLayerLockAll) {
    return Fail(kTxErrInvalidArgument, "Unknown lock policy.");
  }
  if (envelope.IsEmpty()) return Fail(kTxErrInvalidArgument, "The layer extent is empty.");
  if (!reference.IsInitialized()) {
    return Fail(kTxErrNotInitialized, "The layer's coordinate reference is not set.");
  }
  // All arguments have been checked by now, so a refused call keeps the old contents. Records hold
  // pointers to packed shapes and must go along with the store. The GSD range is not reset.
  records_.clear();
  shapes_.reset();
  references_.clear();
  index_.reset();
  envelope_ = envelope;
  reference_ = reference;
  lockPolicy_ = lockPolicy;
  initialized_ = true;
  return true;
}

bool TxLayer::SetGsdRange(const Range<double>& range) {
  auto lock = Guard();
  gsdRange_ = range;
  return true;
}

bool TxLayer::IsInRange(double pixelSize) const {
  auto lock = Guard();
  return gsdRange_.Contains(pixelSize);
}

Range<double> TxLayer::GetGsdRange() const {
  auto lock = Guard();
  return gsdRange_;
}

bool TxLayer::AddRecord(const TxShape& shape, void* attribute) {
  auto lock = Guard();
  if (!initialized_) return Fail(kTxErrNotInitialized, "The layer is not initialised.");
  if (shape.IsEmpty()) return Fail(kTxErrEmptyShape, "A record needs a shape with an area.");
  // The search passes ids to the callback as int32_t, so the highest id allowed is 2147483647.
  if (records_.size() >= 0x7FFFFFFFu) return Fail(kTxErrInvalidArgument, "The layer is full.");
  // Shapes whose references are copies of one definition share one entry here. A thousand shapes
  // made from one reference all get tag 0, and the loop ends at its first step.
  size_t reference = 0;
  while (reference < references_.size() &&
         !references_[reference].SharesDefinitionWith(shape.GetCoordRef())) {
    ++reference;
  }
  if (reference == references_.size()) references_.push_back(shape.GetCoordRef());
  if (!shapes_) shapes_ = std::make_unique<PackedShapes>();
  const uint8_t* packed = shapes_->Add(shape.Geometry(), static_cast<uint32_t>(reference));
  if (packed == nullptr) return Fail(kTxErrGeometry, "A record needs a polygonal shape.");
  records_.push_back({packed, attribute});
  // The tree covers the old set of records. Dropping it here leaves the rebuild to the next
  // search, so adding many records in a row costs one build.
  index_.reset();
  return true;
}

// Unpacks a new geometry for the caller's shape and finds its reference through the tag stored
// with the packed form. The caller must already hold the guard and pass a valid record.
bool TxLayer::MakeShape(const Record& record, TxShape& shape) const {
  GEOSGeometry* geometry = PackedShapes::Unpack(record.shape);
  if (geometry == nullptr) {
    return Fail(kTxErrGeometry, "The record's shape could not be made: " + internal::GeosMessage());
  }
  shape.Adopt(references_[PackedShapes::Tag(record.shape)], geometry);
  return true;
}

uint32_t TxLayer::ItemIdCount() const {
  auto lock = Guard();
  return static_cast<uint32_t>(records_.size());
}

void* TxLayer::GetAttribute(uint32_t id) const {
  auto lock = Guard();
  // Id 0 would wrap around in id - 1, so it is refused along with ids past the end.
  if (id == 0 || id > records_.size()) {
    Fail(kTxErrBadRecordId, "No record with id " + std::to_string(id) + ".");
    return nullptr;
  }
  return records_[id - 1].attribute;
}

void* TxLayer::GetLastRecordAttribute() const {
  auto lock = Guard();
  if (records_.empty()) {
    Fail(kTxErrNoRecords, "The layer holds no record.");
    return nullptr;
  }
  return records_.back().attribute;
}

bool TxLayer::GetShape(uint32_t id, TxShape& shape) const {
  auto lock = Guard();
  if (id == 0 || id > records_.size()) {
    return Fail(kTxErrBadRecordId, "No record with id " + std::to_string(id) + ".");
  }
  return MakeShape(records_[id - 1], shape);
}

void TxLayer::UpdateIndex() {
  if (index_ && index_->Count() == records_.size()) return;
  index_.reset();  // the old one goes before the new one is made
  index_ = std::make_unique<Index>(records_);
}

bool TxLayer::FindIntersectingTiles(const TxShape& shape, TxSearchCallback callback,
                                    void* context) {
  auto lock = Guard();
  if (!initialized_) return Fail(kTxErrNotInitialized, "The layer is not initialised.");
  if (callback == nullptr) return Fail(kTxErrInvalidArgument, "No search callback.");
  if (shape.IsEmpty()) return Fail(kTxErrEmptyShape, "The search shape is empty.");
  TxEnvelope extent;
  if (!shape.GetExtent(extent)) return Fail(kTxErrSearch, "The search shape has no extent.");
  UpdateIndex();
  // Rectangles that meet do not prove that the shapes do, so these are only candidates. The list
  // is a copy of positions, so a callback that adds records and thereby drops the index does not
  // disturb the loop.
  const std::vector<uint32_t> candidates =
      index_->Query({extent.XMin, extent.YMin, extent.XMax, extent.YMax});
  GEOSContextHandle_t h = GeosContext();
  // Preparing the search shape once makes the repeated tests cheaper. The prepared form refers to
  // the shape's geometry, and every way out below must destroy it.
  const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, shape.Geometry());
  if (prepared == nullptr) return Fail(kTxErrSearch, "The search shape could not be prepared.");
  uint32_t handedOut = 0;
  for (const uint32_t i : candidates) {
    TxShapeRecord record;
    record.id = i + 1;
    record.attribute = records_[i].attribute;
    if (!MakeShape(records_[i], record.shape)) {
      GEOSPreparedGeom_destroy_r(h, prepared);
      return false;
    }
    const char hit = GEOSPreparedIntersects_r(h, prepared, record.shape.Geometry());
    // GEOS answers 1 for true, 0 for false and 2 for an exception.
    if (hit == 2) {
      GEOSPreparedGeom_destroy_r(h, prepared);
      return Fail(kTxErrSearch, "The intersection test failed: " + internal::GeosMessage());
    }
    if (hit != 1) continue;
    ++handedOut;
    // The callback gets the running count, already including this record. Returning 0 stops the
    // search, which still counts as a success.
    const int32_t goOn = callback(context, &record, static_cast<int32_t>(record.id),
                                  record.attribute, 0, &handedOut);
    if (goOn == 0) break;
  }
  GEOSPreparedGeom_destroy_r(h, prepared);
  // No hit also returns false, so callers need the error id to tell an empty result from a failed
  // search.
  if (handedOut == 0) return Fail(kTxErrNothingFound, "No record meets the search shape.");
  errorId_ = kTxOk;
  errorText_.clear();
  return true;
}

// The layer stays initialised with its extent, reference and policy, so records can be added again
// at once. The swap releases the vector's memory, which clear() would keep.
void TxLayer::Clear() {
  auto lock = Guard();
  index_.reset();
  std::vector<Record>().swap(records_);
  shapes_.reset();
  references_.clear();
}

}  // namespace QUARLO::Veldra::TarnexUtility
