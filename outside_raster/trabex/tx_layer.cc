#include "outside_raster/trabex/tx_layer.h"

#include <algorithm>

#include "outside_raster/trabex/geos_support.h"
#include "outside_raster/trabex/tx_errors.h"

namespace QUARLO::Veldra::TarnexUtility {

using internal::GeosContext;

// STRtree over the records' shapes; rebuilt after records were added (a GEOS tree is fixed once
// it has been queried).
class TxLayer::Index {
 public:
  explicit Index(const std::vector<std::unique_ptr<TxShapeRecord>>& records) {
    GEOSContextHandle_t h = GeosContext();
    tree_ = GEOSSTRtree_create_r(h, 10);
    for (const auto& record : records) {
      if (record->shape.IsEmpty()) continue;
      GEOSSTRtree_insert_r(h, tree_, const_cast<GEOSGeometry*>(record->shape.Geometry()),
                           record.get());
    }
    count_ = records.size();
  }
  ~Index() {
    if (tree_ != nullptr) GEOSSTRtree_destroy_r(GeosContext(), tree_);
  }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  [[nodiscard]] size_t Count() const { return count_; }
  [[nodiscard]] bool Valid() const { return tree_ != nullptr; }

  // Records whose bounding boxes meet the geometry's.
  std::vector<TxShapeRecord*> Query(const GEOSGeometry* geometry) const {
    std::vector<TxShapeRecord*> hits;
    GEOSSTRtree_query_r(
        GeosContext(), tree_, geometry,
        [](void* item, void* userdata) {
          static_cast<std::vector<TxShapeRecord*>*>(userdata)->push_back(
              static_cast<TxShapeRecord*>(item));
        },
        &hits);
    return hits;
  }

 private:
  GEOSSTRtree* tree_ = nullptr;
  size_t count_ = 0;
};

TxLayer::TxLayer() = default;
TxLayer::~TxLayer() = default;

std::unique_lock<std::recursive_mutex> TxLayer::Guard() const {
  if (lockPolicy_ == kTxLayerLockAll) return std::unique_lock<std::recursive_mutex>(mutex_);
  return std::unique_lock<std::recursive_mutex>();
}

bool TxLayer::Fail(int32_t id, const std::string& text) const {
  errorId_ = id;
  errorText_ = text;
  return false;
}

int32_t TxLayer::GetLastErrorId() const {
  auto lock = Guard();
  return errorId_;
}

std::string TxLayer::GetLastErrorText() const {
  auto lock = Guard();
  return errorText_;
}

bool TxLayer::Init(const TxEnvelope& envelope, const TxCoordRef& reference, int32_t lockPolicy) {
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
  records_.clear();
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

bool TxLayer::AddRecord(TxShape shape, void* attribute) {
  auto lock = Guard();
  if (!initialized_) return Fail(kTxErrNotInitialized, "The layer is not initialised.");
  if (shape.IsEmpty()) return Fail(kTxErrEmptyShape, "A record needs a shape with an area.");
  if (records_.size() >= 0x7FFFFFFFu) return Fail(kTxErrInvalidArgument, "The layer is full.");
  auto record = std::make_unique<TxShapeRecord>();
  record->shape = std::move(shape);
  record->attribute = attribute;
  record->id = static_cast<uint32_t>(records_.size() + 1);
  records_.push_back(std::move(record));
  index_.reset();
  return true;
}

uint32_t TxLayer::ItemIdCount() const {
  auto lock = Guard();
  return static_cast<uint32_t>(records_.size());
}

void* TxLayer::GetAttribute(uint32_t id) const {
  auto lock = Guard();
  if (id == 0 || id > records_.size()) {
    Fail(kTxErrBadRecordId, "No record with id " + std::to_string(id) + ".");
    return nullptr;
  }
  return records_[id - 1]->attribute;
}

void* TxLayer::GetLastRecordAttribute() const {
  auto lock = Guard();
  if (records_.empty()) {
    Fail(kTxErrNoRecords, "The layer holds no record.");
    return nullptr;
  }
  return records_.back()->attribute;
}

bool TxLayer::GetShape(uint32_t id, TxShape& shape) const {
  auto lock = Guard();
  if (id == 0 || id > records_.size()) {
    return Fail(kTxErrBadRecordId, "No record with id " + std::to_string(id) + ".");
  }
  shape = records_[id - 1]->shape;
  return true;
}

bool TxLayer::FindIntersectingTiles(const TxShape& shape, TxSearchCallback callback,
                                    void* context) {
  auto lock = Guard();
  if (!initialized_) return Fail(kTxErrNotInitialized, "The layer is not initialised.");
  if (callback == nullptr) return Fail(kTxErrInvalidArgument, "No search callback.");
  if (shape.IsEmpty()) return Fail(kTxErrEmptyShape, "The search shape is empty.");
  if (!index_ || index_->Count() != records_.size()) {
    index_ = std::make_unique<Index>(records_);
    if (!index_->Valid()) {
      index_.reset();
      return Fail(kTxErrSearch, "The spatial index could not be built.");
    }
  }
  GEOSContextHandle_t h = GeosContext();
  std::vector<TxShapeRecord*> candidates = index_->Query(shape.Geometry());
  std::sort(candidates.begin(), candidates.end(),
            [](const TxShapeRecord* a, const TxShapeRecord* b) { return a->id < b->id; });
  const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, shape.Geometry());
  if (prepared == nullptr) return Fail(kTxErrSearch, "The search shape could not be prepared.");
  uint32_t handedOut = 0;
  for (TxShapeRecord* record : candidates) {
    const char hit = GEOSPreparedIntersects_r(h, prepared, record->shape.Geometry());
    if (hit == 2) {
      GEOSPreparedGeom_destroy_r(h, prepared);
      return Fail(kTxErrSearch, "The intersection test failed: " + internal::GeosMessage());
    }
    if (hit != 1) continue;
    ++handedOut;
    const int32_t goOn = callback(context, record, static_cast<int32_t>(record->id),
                                  record->attribute, 0, &handedOut);
    if (goOn == 0) break;
  }
  GEOSPreparedGeom_destroy_r(h, prepared);
  if (handedOut == 0) return Fail(kTxErrNothingFound, "No record meets the search shape.");
  errorId_ = kTxOk;
  errorText_.clear();
  return true;
}

void TxLayer::Clear() {
  auto lock = Guard();
  index_.reset();
  records_.clear();
}

}  // namespace QUARLO::Veldra::TarnexUtility
