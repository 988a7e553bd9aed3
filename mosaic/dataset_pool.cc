// The bounded pool of open raster datasets.
#include "mosaic/dataset_pool.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_priv.h>

#include <algorithm>

namespace QUARLO::Veldra::Mosaic {
namespace {

// Driver registration happens once per process, however many pools are made. The folder-listing
// option is set only when nobody has configured it.
void EnsureGdal() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // Sidecar files are looked for one by one instead of listing the raster's folder at every
    // open: a folder of many rasters would otherwise be read whole for each of them.
    if (CPLGetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr) == nullptr) {
      CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "TRUE");
    }
  });
}

}  // namespace

DatasetPool::DatasetPool(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
  EnsureGdal();
}

// Leased handles are closed too, and a lease calls back into its pool on release, so every lease
// must be gone before the pool is.
DatasetPool::~DatasetPool() {
  for (Handle& handle : handles_) {
    if (handle.dataset != nullptr) GDALClose(GDALDataset::ToHandle(handle.dataset));
  }
}

DatasetPool::Lease::~Lease() { Release(); }

DatasetPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), dataset_(other.dataset_), slot_(other.slot_) {
  // The emptied source has nothing to release, so the handle is given back once, by the new owner.
  other.pool_ = nullptr;
  other.dataset_ = nullptr;
}

DatasetPool::Lease& DatasetPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The handle held so far goes back before the new one is taken over; the self-check above
    // keeps a self-move from releasing its own handle.
    Release();
    pool_ = other.pool_;
    dataset_ = other.dataset_;
    slot_ = other.slot_;
    other.pool_ = nullptr;
    other.dataset_ = nullptr;
  }
  return *this;
}

void DatasetPool::Lease::Release() {
  if (pool_ != nullptr && dataset_ != nullptr) pool_->GiveBack(slot_);
  pool_ = nullptr;
  dataset_ = nullptr;
}

// Each pass of the loop first looks for an idle handle of the path, then for room to open one,
// then for an idle handle to close, and only then waits.
DatasetPool::Lease DatasetPool::Acquire(const std::string& path, bool holdsLease,
                                        std::string* error) {
  Platform::CheckedLock lock(mutex_);
  while (true) {
    for (size_t i = 0; i < handles_.size(); ++i) {
      Handle& handle = handles_[i];
      if (handle.dataset != nullptr && !handle.leased && !handle.stale && handle.path == path) {
        handle.leased = true;
        handle.lastUse = ++clock_;
        Lease lease;
        lease.pool_ = this;
        lease.dataset_ = handle.dataset;
        lease.slot_ = i;
        return lease;
      }
    }
    if (open_ < capacity_ || holdsLease) break;
    // The mutex was let go during the close, so everything is checked again: another thread may
    // have taken the free place or returned a handle of this very path.
    if (CloseOneIdle()) continue;
    returned_.Wait(mutex_);
  }
  // Open a new handle outside the lock; the count holds its place meanwhile.
  ++open_;
  lock.Unlock();
  // Clearing the error state first ensures that the message read below belongs to this open, and
  // the quiet handler keeps a failure from being printed.
  CPLErrorReset();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDataset* dataset = GDALDataset::FromHandle(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  const std::string reason = CPLGetLastErrorMsg();
  CPLPopErrorHandler();
  lock.Lock();
  if (dataset == nullptr) {
    // A failed open returns the place it had reserved and wakes the waiters, who could otherwise
    // sleep on although there is room.
    --open_;
    returned_.NotifyAll();
    if (error != nullptr) {
      *error = "the raster '" + path + "' cannot be opened" + (reason.empty() ? "" : ": " + reason);
    }
    return Lease();
  }
  ++opened_;
  size_t slot = handles_.size();
  // The slot is searched only now because the table may have changed while the lock was open.
  // Leases remember an index rather than a pointer, since growing the vector moves its elements.
  for (size_t i = 0; i < handles_.size(); ++i) {
    if (handles_[i].dataset == nullptr) {
      slot = i;
      break;
    }
  }
  if (slot == handles_.size()) handles_.emplace_back();
  Handle& handle = handles_[slot];
  handle.path = path;
  handle.dataset = dataset;
  handle.leased = true;
  handle.stale = false;
  handle.lastUse = ++clock_;
  Lease lease;
  lease.pool_ = this;
  lease.dataset_ = dataset;
  lease.slot_ = slot;
  return lease;
}

// The handle is detached under the lock but closed after it, so other requests don't wait for the
// close.
void DatasetPool::GiveBack(size_t slot) {
  GDALDataset* close = nullptr;
  {
    Platform::CheckedLock lock(mutex_);
    if (slot >= handles_.size()) return;
    Handle& handle = handles_[slot];
    handle.leased = false;
    handle.lastUse = ++clock_;
    // Handles opened beyond the bound and handles of changed files do not stay.
    if (handle.stale || open_ > capacity_) {
      close = handle.dataset;
      handle = Handle();
      --open_;
    }
  }
  // All waiters wake, even if nothing was closed, because each may want a different path: one can
  // reuse the idle handle, another can close it to make room.
  returned_.NotifyAll();
  if (close != nullptr) GDALClose(GDALDataset::ToHandle(close));
}

bool DatasetPool::CloseOneIdle() {
  size_t oldest = handles_.size();
  for (size_t i = 0; i < handles_.size(); ++i) {
    const Handle& h = handles_[i];
    if (h.dataset == nullptr || h.leased) continue;
    // The clock ticks at each lease and return, so the smallest stamp belongs to the handle idle
    // the longest.
    if (oldest == handles_.size() || h.lastUse < handles_[oldest].lastUse) oldest = i;
  }
  if (oldest == handles_.size()) return false;
  GDALDataset* close = handles_[oldest].dataset;
  // The slot is emptied and the count lowered before the mutex is let go, so no other thread can
  // lease the handle being closed.
  handles_[oldest] = Handle();
  --open_;
  mutex_.Unlock();
  GDALClose(GDALDataset::ToHandle(close));
  mutex_.Lock();
  return true;
}

void DatasetPool::Forget(const std::string& path) {
  std::vector<GDALDataset*> close;
  {
    Platform::CheckedLock lock(mutex_);
    for (Handle& handle : handles_) {
      if (handle.dataset == nullptr || handle.path != path) continue;
      // A leased handle is still in use; the mark stops `Acquire` from handing it out again and
      // makes `GiveBack` close it.
      if (handle.leased) {
        handle.stale = true;
      } else {
        close.push_back(handle.dataset);
        handle = Handle();
        --open_;
      }
    }
  }
  returned_.NotifyAll();
  for (GDALDataset* dataset : close) GDALClose(GDALDataset::ToHandle(dataset));
}

void DatasetPool::SetCapacity(size_t capacity) {
  std::vector<GDALDataset*> close;
  {
    Platform::CheckedLock lock(mutex_);
    capacity_ = std::max<size_t>(capacity, 1);
    // Idle handles go in slot order, not by age, until the bound holds. Leased ones above it are
    // left to `GiveBack`.
    for (Handle& handle : handles_) {
      if (open_ <= capacity_) break;
      if (handle.dataset == nullptr || handle.leased) continue;
      close.push_back(handle.dataset);
      handle = Handle();
      --open_;
    }
  }
  // A raised bound may let waiting callers open at once.
  returned_.NotifyAll();
  for (GDALDataset* dataset : close) GDALClose(GDALDataset::ToHandle(dataset));
}

size_t DatasetPool::Capacity() const {
  Platform::CheckedLock lock(mutex_);
  return capacity_;
}

size_t DatasetPool::OpenCount() const {
  Platform::CheckedLock lock(mutex_);
  return open_;
}

uint64_t DatasetPool::OpenedCount() const {
  Platform::CheckedLock lock(mutex_);
  return opened_;
}

}  // namespace QUARLO::Veldra::Mosaic
