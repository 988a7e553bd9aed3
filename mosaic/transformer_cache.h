// Geometric transformers kept for reuse across requests: each definition text is made into a
// transformer once per concurrent user (PROJ set-up is not repeated per request), and the
// answer whether two spatial references are the same is kept per pair.
// Thread-safe; the cache owns every transformer, a request borrows each until it gives it back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside_raster/ostrane/geo_transformers.h"
#include "platform/base/thread_annotations.h"
#include "platform/sync/checked_mutex.h"

namespace QUARLO::Veldra::Mosaic {

// The definition of the map projection change from one spatial reference to another (any text
// PROJ reads).
[[nodiscard]] std::string ProjectionDefinition(const std::string& from, const std::string& to);
// The definition of the affine mapping of a GDAL geotransform (map position of a pixel corner).
[[nodiscard]] std::string AffineDefinition(const double geoTransform[6]);
// The definition that takes full-resolution pixel positions to those of the image read at every
// step-th pixel and row.
[[nodiscard]] std::string StepDefinition(uint32_t step);

class TransformerCache {
 public:
  TransformerCache() = default;
  ~TransformerCache();
  TransformerCache(const TransformerCache&) = delete;
  TransformerCache& operator=(const TransformerCache&) = delete;

  // A transformer of the definition for the caller alone, or null with the reason.
  [[nodiscard]] Ostrane::FGeoTransformers* Borrow(const std::string& definition, std::string* error)
      EXCLUDES(mutex_);
  // Gives a borrowed transformer back.
  void Return(Ostrane::FGeoTransformers* transformer) EXCLUDES(mutex_);

  // True when PROJ finds the two spatial references (any text PROJ reads) equivalent; false also
  // when either does not read.
  [[nodiscard]] bool SameReference(const std::string& a, const std::string& b) EXCLUDES(mutex_);

  // Transformers made since the cache was made.
  [[nodiscard]] size_t CreatedCount() const EXCLUDES(mutex_);

 private:
  struct Entry {
    Platform::CheckedMutex mutex;
    // Owns every transformer of the definition.
    Ostrane::GeoTransformerFactory factory GUARDED_BY(mutex);
    std::vector<Ostrane::FGeoTransformers*> idle GUARDED_BY(mutex);
  };

  mutable Platform::CheckedMutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
  std::map<const Ostrane::FGeoTransformers*, std::shared_ptr<Entry>> owners_ GUARDED_BY(mutex_);
  std::map<std::pair<std::string, std::string>, bool> same_ GUARDED_BY(mutex_);
  size_t created_ GUARDED_BY(mutex_) = 0;
};

// A request's borrowed transformers, given back when it ends. Not thread-safe (one request).
class BorrowedTransformers {
 public:
  explicit BorrowedTransformers(TransformerCache& cache) : cache_(cache) {}
  ~BorrowedTransformers();
  BorrowedTransformers(const BorrowedTransformers&) = delete;
  BorrowedTransformers& operator=(const BorrowedTransformers&) = delete;

  // The request's transformer of the definition (borrowed on first use, then the same one).
  [[nodiscard]] Ostrane::FGeoTransformers* Get(const std::string& definition, std::string* error);

 private:
  TransformerCache& cache_;
  std::map<std::string, Ostrane::FGeoTransformers*> held_;
};

}  // namespace QUARLO::Veldra::Mosaic
