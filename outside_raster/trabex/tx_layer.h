// In-memory shape layer: records with ids 1..n, each a shape and a caller's attribute pointer,
// searched through an R-tree of the shapes' bounding rectangles. The shapes are kept packed (a
// layer may hold millions) and made into GEOS geometries when they are asked for. The layer does
// not own the attributes.
// With lock policy 3 every call holds the layer's own lock; otherwise the caller serialises.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside_raster/trabex/range.h"
#include "outside_raster/trabex/tx_coord_ref.h"
#include "outside_raster/trabex/tx_envelope.h"
#include "outside_raster/trabex/tx_shape.h"

namespace QUARLO::Veldra::TarnexUtility {

namespace internal {
class PackedShapes;
}  // namespace internal

// Lock policies of TxLayer::Init.
enum quarloTxLayerLockPolicy : int32_t {
  kTxLayerLockNone = 0,
  kTxLayerLockReads = 1,
  kTxLayerLockWrites = 2,
  kTxLayerLockAll = 3,
};

// One record of a layer, as a search hands it out.
struct TxShapeRecord {
  uint32_t id = 0;
  TxShape shape;
  void* attribute = nullptr;
};

// Called once per record that meets the search shape, in increasing id order: the context given
// to the search, the record (made for the call: it lives until the callback returns), its id, its
// attribute, the search pass (0) and the running count of records handed out. Returning 0 stops
// the search.
using TxSearchCallback = int32_t (*)(void* context, const TxShapeRecord* record, int32_t recordId,
                                     const void* attribute, int16_t pass, uint32_t* hitCount);

class TxLayer {
 public:
  TxLayer();
  ~TxLayer();
  TxLayer(const TxLayer&) = delete;
  TxLayer& operator=(const TxLayer&) = delete;

  // Sets the layer's extent, coordinate reference and lock policy (0..3); drops any records.
  bool Init(const TxEnvelope& envelope, const TxCoordRef& reference, int32_t lockPolicy);
  bool SetGsdRange(const Range<double>& range);
  // True when the pixel size lies in the closed GSD range.
  [[nodiscard]] bool IsInRange(double pixelSize) const;
  [[nodiscard]] Range<double> GetGsdRange() const;

  // Appends a record of the shape (polygonal, not empty); its id is the new ItemIdCount.
  bool AddRecord(const TxShape& shape, void* attribute);
  [[nodiscard]] uint32_t ItemIdCount() const;
  // The attribute of record id (1..count); null with an error for another id.
  [[nodiscard]] void* GetAttribute(uint32_t id) const;
  [[nodiscard]] void* GetLastRecordAttribute() const;
  bool GetShape(uint32_t id, TxShape& shape) const;
  // Calls back for every record whose shape intersects the search shape, in id order, until the
  // callback returns 0. True when at least one record was handed out; false with error -162 when
  // none meets the shape, or with another error when the search could not run.
  bool FindIntersectingTiles(const TxShape& shape, TxSearchCallback callback, void* context);
  // Removes every record (the attributes are the caller's to free first).
  void Clear();

  [[nodiscard]] const TxEnvelope& GetEnvelope() const { return envelope_; }
  [[nodiscard]] const TxCoordRef& GetCoordRef() const { return reference_; }
  [[nodiscard]] int32_t GetLastErrorId() const;
  [[nodiscard]] std::string GetLastErrorText() const;

 private:
  class Index;
  using PackedShapes = internal::PackedShapes;
  std::unique_lock<std::recursive_mutex> Guard() const;
  bool Fail(int32_t id, const std::string& text) const;

  bool initialized_ = false;
  int32_t lockPolicy_ = kTxLayerLockNone;
  TxEnvelope envelope_;
  TxCoordRef reference_;
  Range<double> gsdRange_{0.0, 0.0};
  // One record: its packed shape (tagged with its reference's place in references_) and attribute.
  struct Record {
    const uint8_t* shape;
    void* attribute;
  };
  // The record's shape as a TxShape; false with the layer's error when GEOS cannot make it.
  bool MakeShape(const Record& record, TxShape& shape) const;
  // The index over every record, built when a search finds it missing or behind.
  void UpdateIndex();

  std::vector<Record> records_;
  std::unique_ptr<PackedShapes> shapes_;
  // The coordinate references of the records' shapes (usually the one of the layer).
  std::vector<TxCoordRef> references_;
  std::unique_ptr<Index> index_;
  mutable std::recursive_mutex mutex_;
  mutable int32_t errorId_ = 0;
  mutable std::string errorText_;
};

}  // namespace QUARLO::Veldra::TarnexUtility
