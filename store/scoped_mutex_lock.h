// Scoped guard that holds an ActiveMutex (named or not) for the life of a scope.
// The guard belongs to the scope that made it; the mutex is not owned and must outlive it.
#pragma once

#include <string>

#include "utility/active_mutex.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

class ScopedMutexLock {
 public:
  // Locks the mutex, waiting without limit, when it is not null. Whether the wait succeeded is
  // not checked (an abandoned mutex is owned all the same).
  ScopedMutexLock(ActiveMutex* mutex, const std::string& owner);
  ~ScopedMutexLock();
  ScopedMutexLock(const ScopedMutexLock&) = delete;
  ScopedMutexLock& operator=(const ScopedMutexLock&) = delete;

  // Unlocks once and forgets the mutex; later calls (and the destructor) do nothing.
  void release();
  [[nodiscard]] const std::string& owner() const { return owner_; }
  [[nodiscard]] bool holds() const { return mutex_ != nullptr; }

 private:
  std::string owner_;
  ActiveMutex* mutex_;
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
