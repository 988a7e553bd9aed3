#include "store/scoped_mutex_lock.h"

#include <cstdint>

namespace QUARLO::Veldra::GeneralUtilityLib {

ScopedMutexLock::ScopedMutexLock(ActiveMutex* mutex, const std::string& owner)
    : owner_(owner), mutex_(mutex) {
  if (mutex_ != nullptr) {
    const bool acquired = mutex_->Lock(owner_, 0xFFFFFFFFu);
    (void)acquired;  // an abandoned mutex is owned too; the guard releases it either way
  }
}

ScopedMutexLock::~ScopedMutexLock() { release(); }

void ScopedMutexLock::release() {
  if (mutex_ == nullptr) return;
  ActiveMutex* held = mutex_;
  mutex_ = nullptr;
  held->Unlock(owner_);
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
