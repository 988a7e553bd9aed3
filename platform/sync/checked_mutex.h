// An in-process mutex, its scoped holder and a condition variable, declared as capabilities so
// that Clang's -Wthread-safety checks every GUARDED_BY member against them at compile time.
// Thread-safe: lock, unlock, wait and notify from any thread; a holder belongs to its scope.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/thread_annotations.h"

namespace QUARLO::Veldra::Platform {

// Not re-entrant: a thread that locks it twice deadlocks (as std::mutex).
class CAPABILITY("mutex") CheckedMutex {
 public:
  CheckedMutex() = default;
  CheckedMutex(const CheckedMutex&) = delete;
  CheckedMutex& operator=(const CheckedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  [[nodiscard]] bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CheckedCondVar;
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction; Unlock and Lock let it go for a while.
class SCOPED_CAPABILITY CheckedLock {
 public:
  explicit CheckedLock(CheckedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~CheckedLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  CheckedLock(const CheckedLock&) = delete;
  CheckedLock& operator=(const CheckedLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  CheckedMutex& mutex_;
  bool held_ = true;
};

// Waits release the mutex while they block and hold it again when they return. Callers test
// their condition in a loop around Wait (wake-ups may be spurious), so that the analysis sees
// every guarded read made with the mutex held.
class CheckedCondVar {
 public:
  CheckedCondVar() = default;
  CheckedCondVar(const CheckedCondVar&) = delete;
  CheckedCondVar& operator=(const CheckedCondVar&) = delete;

  void Wait(CheckedMutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    condition_.wait(lock);
    lock.release();
  }
  // False when the time ran out first.
  template <typename Rep, typename Period>
  bool WaitFor(CheckedMutex& mutex, std::chrono::duration<Rep, Period> timeout) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool notified = condition_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  void NotifyOne() { condition_.notify_one(); }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace QUARLO::Veldra::Platform
