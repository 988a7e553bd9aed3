/*
 * Enters the lock when a guard is made and leaves it once, on release or destruction.
 */
#include "store/active_critical_section.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

ScopedCriticalSectionLock::ScopedCriticalSectionLock(ActiveCriticalSection* lock,
                                                     const std::string& owner)
    : owner_(owner), lock_(lock) {
  if (lock_ != nullptr) lock_->Enter();
}

ScopedCriticalSectionLock::~ScopedCriticalSectionLock() { release(); }

void ScopedCriticalSectionLock::release() {
  if (lock_ == nullptr) return;
  ActiveCriticalSection* held = lock_;
  // Cleared before Leave, so a second release finds null and returns.
  lock_ = nullptr;
  held->Leave();
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
