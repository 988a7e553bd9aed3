#include "platform/sync/mutex.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/thread_annotations.h"
#include "platform/sync/shared_segment.h"

namespace QUARLO::Veldra::Platform {

namespace {

struct MutexPayload {
  pthread_mutex_t mutex;
};
static_assert(sizeof(MutexPayload) <= SyncDetail::kPayloadSize);

bool InitRobustMutex(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(
                &attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Locks with a deadline `timeoutMs` from now. ThreadSanitizer does not intercept
// pthread_mutex_clocklock, so a lock taken with it would look never taken (and its unlock wrong);
// the ThreadSanitizer build waits with pthread_mutex_timedlock, which it knows, on the wall clock.
int TimedLock(pthread_mutex_t* mutex, uint32_t timeoutMs) {
  const clockid_t clock = VELDRA_THREAD_SANITIZER ? CLOCK_REALTIME : CLOCK_MONOTONIC;
  struct timespec abs {};
  clock_gettime(clock, &abs);
  abs.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  abs.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (abs.tv_nsec >= 1000000000L) {
    abs.tv_sec += 1;
    abs.tv_nsec -= 1000000000L;
  }
#if VELDRA_THREAD_SANITIZER
  return pthread_mutex_timedlock(mutex, &abs);
#else
  return pthread_mutex_clocklock(mutex, clock, &abs);
#endif
}

}  // namespace

// The pthread mutex lives either in a private allocation or in a named segment. `held` counts the
// ownership levels taken through this process: while it is above 0 the memory must stay, since
// the owning thread's robust list points into it. `owner` is the thread id of its owner when that
// is a thread of this process, else 0.
struct Mutex::State {
  std::shared_ptr<SyncDetail::SharedSegment> segment;
  std::unique_ptr<MutexPayload> local;
  pthread_mutex_t* mutex = nullptr;
  std::atomic<int64_t> held{0};
  std::atomic<pid_t> owner{0};
};

namespace {

// One State per mapped segment in this process, so that a thread always locks and unlocks the
// pthread mutex at one address.
std::shared_ptr<Mutex::State> StateFor(const std::shared_ptr<SyncDetail::SharedSegment>& segment) {
  static std::mutex lock;
  static auto* states = new std::map<const void*, std::weak_ptr<Mutex::State>>();
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = (*states)[segment->payload()];
  if (auto state = slot.lock(); state && state->segment == segment) return state;
  auto state = std::make_shared<Mutex::State>();
  state->segment = segment;
  state->mutex = &static_cast<MutexPayload*>(segment->payload())->mutex;
  slot = state;
  return state;
}

}  // namespace

std::unique_ptr<Mutex> Mutex::Create(const std::string& name, bool initialOwner,
                                     std::string* error) {
  std::unique_ptr<Mutex> result(new Mutex());
  result->name_ = name;
  if (name.empty()) {
    auto state = std::make_shared<State>();
    state->local = std::make_unique<MutexPayload>();
    if (!InitRobustMutex(&state->local->mutex, false)) {
      if (error != nullptr) *error = "cannot initialise a mutex";
      return nullptr;
    }
    state->mutex = &state->local->mutex;
    result->state_ = std::move(state);
  } else {
    bool initOk = true;
    bool created = false;
    auto segment = SyncDetail::SharedSegment::Acquire(
        name, SyncDetail::Kind::kMutex, true,
        [&initOk](void* payload) {
          initOk = InitRobustMutex(&static_cast<MutexPayload*>(payload)->mutex, true);
        },
        &created, error);
    if (!segment) return nullptr;
    if (!initOk) {
      if (error != nullptr) *error = "cannot initialise mutex '" + name + "'";
      return nullptr;
    }
    result->state_ = StateFor(segment);
    result->already_existed_ = !created;
    if (!created) initialOwner = false;
  }
  if (initialOwner && result->Wait(0) != kWaitObject0) {
    if (error != nullptr) *error = "cannot take the new mutex";
    return nullptr;
  }
  return result;
}

std::unique_ptr<Mutex> Mutex::Open(const std::string& name, std::string* error) {
  auto segment = SyncDetail::SharedSegment::Acquire(name, SyncDetail::Kind::kMutex, false, nullptr,
                                                    nullptr, error);
  if (!segment) return nullptr;
  std::unique_ptr<Mutex> result(new Mutex());
  result->name_ = name;
  result->state_ = StateFor(segment);
  result->already_existed_ = true;
  return result;
}

Mutex::~Mutex() {
  if (state_ && state_->held.load() > 0) {
    // Still owned by a thread of this process: keep the memory for the rest of the process.
    new std::shared_ptr<State>(state_);
  }
}

uint32_t Mutex::Wait(uint32_t timeoutMs) {
  if (!state_ || state_->mutex == nullptr) return kWaitFailed;
  int rc;
  if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(state_->mutex);
  } else if (timeoutMs == kInfinite) {
    rc = pthread_mutex_lock(state_->mutex);
  } else {
    rc = TimedLock(state_->mutex, timeoutMs);
  }
  switch (rc) {
    case 0:
      state_->held.fetch_add(1);
      state_->owner.store(gettid());
      return kWaitObject0;
    case EOWNERDEAD:
      // The previous owner ended holding it: we own it now, and it is usable again.
      // Only one thread owns a mutex at a time, so whatever levels this process counted were
      // the dead owner's: the count is now the new owner's single level.
      pthread_mutex_consistent(state_->mutex);
      state_->held.store(1);
      state_->owner.store(gettid());
      return kWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
      return kWaitTimeout;
    default:
      return kWaitFailed;
  }
}

// A thread that does not own the mutex is told so without unlocking anything: the pthread mutex
// would refuse it too, but the thread tools would count it as a broken unlock.
bool Mutex::Release() {
  if (!state_ || state_->mutex == nullptr) return false;
  const pid_t self = gettid();
  if (state_->owner.load() != self) return false;
  const bool last = state_->held.fetch_sub(1) == 1;
  if (last) state_->owner.store(0);
  if (pthread_mutex_unlock(state_->mutex) != 0) {
    state_->held.fetch_add(1);
    state_->owner.store(self);
    return false;
  }
  return true;
}

}  // namespace QUARLO::Veldra::Platform
