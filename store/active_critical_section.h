// In-process re-entrant lock of the store and the scoped guard that holds it for one operation.
// Thread-safe: any thread may Enter; the thread that holds the lock may enter it again and must
// leave it as often. A guard belongs to the scope that made it and is not shared.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/thread_annotations.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

class CAPABILITY("mutex") ActiveCriticalSection {
 public:
  ActiveCriticalSection() = default;
  virtual ~ActiveCriticalSection() = default;
  ActiveCriticalSection(const ActiveCriticalSection&) = delete;
  ActiveCriticalSection& operator=(const ActiveCriticalSection&) = delete;

  void Enter() ACQUIRE() { mutex_.lock(); }
  void Leave() RELEASE() { mutex_.unlock(); }
  // Tells the thread-safety analysis that the calling code holds the lock (a frame that took it
  // calls on through a lambda); checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section from construction until release or destruction. The owner name
// (the qualified name of the operation) is kept for the guard's life; the lock does not use it.
class SCOPED_CAPABILITY ScopedCriticalSectionLock {
 public:
  // Enters the lock when it is not null.
  ScopedCriticalSectionLock(ActiveCriticalSection* lock, const std::string& owner) ACQUIRE(lock);
  ~ScopedCriticalSectionLock() RELEASE();
  ScopedCriticalSectionLock(const ScopedCriticalSectionLock&) = delete;
  ScopedCriticalSectionLock& operator=(const ScopedCriticalSectionLock&) = delete;

  // Leaves the lock once and forgets it; later calls (and the destructor) do nothing.
  void release() RELEASE();
  [[nodiscard]] const std::string& owner() const { return owner_; }
  [[nodiscard]] bool holds() const { return lock_ != nullptr; }

 private:
  std::string owner_;
  ActiveCriticalSection* lock_;
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
