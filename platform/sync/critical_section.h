// An in-process lock with the rules of a Windows critical section: re-entrant for its owner thread.
// Thread-safe: enter and leave from any thread; the object owns its lock and cannot be copied.
#pragma once

#include <pthread.h>

#include "platform/base/thread_annotations.h"

namespace QUARLO::Veldra::Platform {

class CAPABILITY("critical section") CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Waits until the calling thread owns the lock (at once when it owns it already).
  void Enter() ACQUIRE();
  // Takes the lock only when that needs no wait.
  [[nodiscard]] bool TryEnter() TRY_ACQUIRE(true);
  // Leaves one level. False, and nothing changes, when the calling thread is not the owner.
  bool Leave() RELEASE();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace QUARLO::Veldra::Platform
