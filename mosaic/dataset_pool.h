// A bounded pool of open raster datasets shared by every request of a workspace: a request leases
// a handle of a file for its own use and gives it back; idle handles stay open for the next one.
// Thread-safe; the pool owns every handle, a lease borrows one until it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/sync/checked_mutex.h"

class GDALDataset;

namespace QUARLO::Veldra::Mosaic {

class DatasetPool {
 public:
  // At most `capacity` handles are open at once (at least 1), except that a caller that already
  // holds a lease may open one more beyond it rather than wait (a request reading an item and its
  // elevation model never waits for itself).
  explicit DatasetPool(size_t capacity);
  ~DatasetPool();
  DatasetPool(const DatasetPool&) = delete;
  DatasetPool& operator=(const DatasetPool&) = delete;

  class Lease {
   public:
    Lease() = default;
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    [[nodiscard]] GDALDataset* get() const { return dataset_; }
    explicit operator bool() const { return dataset_ != nullptr; }
    // Gives the handle back at once.
    void Release();

   private:
    friend class DatasetPool;
    DatasetPool* pool_ = nullptr;
    GDALDataset* dataset_ = nullptr;
    size_t slot_ = 0;
  };

  // A handle of the file (a canonical path) for the caller alone: an idle one when the pool has
  // it, else a new one (closing the longest idle handle of another file when the pool is full,
  // waiting when every handle is leased). `holdsLease` says the caller already holds a lease of
  // this pool. An empty lease, with the reason, when the file does not open.
  [[nodiscard]] Lease Acquire(const std::string& path, bool holdsLease, std::string* error)
      EXCLUDES(mutex_);

  // Closes every idle handle of the file (after it changed on disk).
  void Forget(const std::string& path) EXCLUDES(mutex_);

  // Changes the bound; handles beyond it close as they become idle.
  void SetCapacity(size_t capacity) EXCLUDES(mutex_);
  [[nodiscard]] size_t Capacity() const EXCLUDES(mutex_);
  // Handles open now (leased and idle).
  [[nodiscard]] size_t OpenCount() const EXCLUDES(mutex_);
  // Handles opened since the pool was made.
  [[nodiscard]] uint64_t OpenedCount() const EXCLUDES(mutex_);

 private:
  struct Handle {
    std::string path;
    GDALDataset* dataset = nullptr;
    bool leased = false;
    bool stale = false;  // the file changed: close the handle when it comes back
    uint64_t lastUse = 0;
  };

  void GiveBack(size_t slot) EXCLUDES(mutex_);
  // Closes the longest idle handle (letting the mutex go while it closes); false when every
  // handle is leased.
  bool CloseOneIdle() REQUIRES(mutex_);

  mutable Platform::CheckedMutex mutex_;
  size_t capacity_ GUARDED_BY(mutex_);
  Platform::CheckedCondVar returned_;
  // Slots are stable: a closed handle leaves its slot free (dataset null) for reuse.
  std::vector<Handle> handles_ GUARDED_BY(mutex_);
  size_t open_ GUARDED_BY(mutex_) = 0;
  uint64_t clock_ GUARDED_BY(mutex_) = 0;
  uint64_t opened_ GUARDED_BY(mutex_) = 0;
};

}  // namespace QUARLO::Veldra::Mosaic
