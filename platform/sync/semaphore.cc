/*
 * Implements a counting semaphore on one atomic counter, which is also the futex word that
 * sleepers wait on. Create and Open obtain the payload through PayloadState, private to the
 * process for an empty name and in a shared page otherwise; after that both kinds run the same
 * code. Wait takes a unit by compare-and-swap and sleeps only while the counter is 0. Release adds
 * units and wakes the sleepers, who then compete for them.
 */
#include "platform/sync/semaphore.h"

#include <atomic>

#include "platform/sync/shared_segment.h"

namespace QUARLO::Veldra::Platform {

namespace {

struct SemaphorePayload {
  std::atomic<uint32_t> count;
  uint32_t maximum;
};
static_assert(sizeof(SemaphorePayload) <= SyncDetail::kPayloadSize);

// Runs only for a private or newly made semaphore. A mapped page holds raw bytes, so placement new
// begins the payload's lifetime before the first store.
void InitPayload(SemaphorePayload* payload, int32_t initialCount, int32_t maximumCount) {
  new (payload) SemaphorePayload();
  payload->count.store(static_cast<uint32_t>(initialCount));
  payload->maximum = static_cast<uint32_t>(maximumCount);
}

}  // namespace

struct Semaphore::State : SyncDetail::PayloadState<SemaphorePayload> {};

std::unique_ptr<Semaphore> Semaphore::Create(const std::string& name, int32_t initialCount,
                                             int32_t maximumCount, std::string* error) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    if (error != nullptr) *error = "invalid semaphore counts";
    return nullptr;
  }
  auto state = std::make_shared<State>();
  bool created = false;
  if (!state->Create(
          name, SyncDetail::Kind::kSemaphore,
          [&](SemaphorePayload* payload) { InitPayload(payload, initialCount, maximumCount); },
          &created, error)) {
    return nullptr;
  }
  std::unique_ptr<Semaphore> result(new Semaphore());
  result->name_ = name;
  result->already_existed_ = !created;
  result->state_ = std::move(state);
  return result;
}

std::unique_ptr<Semaphore> Semaphore::Open(const std::string& name, std::string* error) {
  auto state = std::make_shared<State>();
  if (!state->Open(name, SyncDetail::Kind::kSemaphore, error)) return nullptr;
  std::unique_ptr<Semaphore> result(new Semaphore());
  result->name_ = name;
  result->already_existed_ = true;
  result->state_ = std::move(state);
  return result;
}

Semaphore::~Semaphore() = default;

bool Semaphore::Release(int32_t count, int32_t* previous) {
  if (!state_ || count <= 0) return false;
  SemaphorePayload* p = state_->payload;
  uint32_t current = p->count.load(std::memory_order_acquire);
  do {
    // Checked again after a failed exchange, which reloads `current`. With 3 units of at most 5,
    // Release(3) finds 6 > 5 and the count stays 3.
    if (static_cast<uint64_t>(current) + static_cast<uint64_t>(count) > p->maximum) return false;
  } while (!p->count.compare_exchange_weak(current, current + static_cast<uint32_t>(count),
                                           std::memory_order_acq_rel));
  if (previous != nullptr) *previous = static_cast<int32_t>(current);
  // Wakes everyone even for one unit; those who find the count at 0 again sleep on for the time
  // they have left.
  SyncDetail::FutexWakeAll(&p->count, state_->shared);
  return true;
}

uint32_t Semaphore::Wait(uint32_t timeoutMs) {
  if (!state_) return kWaitFailed;
  SemaphorePayload* p = state_->payload;
  const SyncDetail::Deadline deadline(timeoutMs);
  for (;;) {
    uint32_t current = p->count.load(std::memory_order_acquire);
    while (current > 0) {
      if (p->count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
        return kWaitObject0;
      }
    }
    const int64_t left = deadline.RemainingNs();
    if (left == 0) return kWaitTimeout;
    // The kernel sleeps only if the count is still 0, so a Release between the load and this call
    // is not missed.
    SyncDetail::FutexWait(&p->count, 0, left, state_->shared);
  }
}

}  // namespace QUARLO::Veldra::Platform
