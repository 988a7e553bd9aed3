/*
 * Builds events on a small payload of atomics and a futex, in memory that is shared between
 * processes when the event is named. Set raises the flag, then the sequence number, and wakes the
 * sleepers; Wait reads them in the opposite order and sleeps on the sequence number. A
 * manual-reset event leaves the flag up for everyone, while waiters on an auto-reset event compete
 * to clear it.
 */
#include "platform/sync/event.h"

#include <atomic>

#include "platform/sync/shared_segment.h"

namespace QUARLO::Veldra::Platform {

namespace {

// `signalled` is 0 or 1; `sequence` grows on every Set so that sleepers wake and look again.
struct EventPayload {
  std::atomic<uint32_t> signalled;
  std::atomic<uint32_t> sequence;
  uint32_t manual;
};
static_assert(sizeof(EventPayload) <= SyncDetail::kPayloadSize);
// Atomics that fell back on a lock inside one process would not work between processes.
static_assert(std::atomic<uint32_t>::is_always_lock_free);

void InitPayload(EventPayload* payload, bool manualReset, bool initialState) {
  new (payload) EventPayload();
  payload->signalled.store(initialState ? 1 : 0);
  payload->sequence.store(0);
  payload->manual = manualReset ? 1 : 0;
}

}  // namespace

struct Event::State : SyncDetail::PayloadState<EventPayload> {};

std::unique_ptr<Event> Event::Create(const std::string& name, bool manualReset, bool initialState,
                                     std::string* error) {
  auto state = std::make_shared<State>();
  bool created = false;
  if (!state->Create(
          name, SyncDetail::Kind::kEvent,
          [&](EventPayload* payload) { InitPayload(payload, manualReset, initialState); }, &created,
          error)) {
    return nullptr;
  }
  std::unique_ptr<Event> result(new Event());
  result->name_ = name;
  // Tells the caller that the initialiser did not run and the existing event kept its own
  // settings.
  result->already_existed_ = !created;
  result->state_ = std::move(state);
  return result;
}

std::unique_ptr<Event> Event::Open(const std::string& name, std::string* error) {
  auto state = std::make_shared<State>();
  if (!state->Open(name, SyncDetail::Kind::kEvent, error)) return nullptr;
  std::unique_ptr<Event> result(new Event());
  result->name_ = name;
  result->already_existed_ = true;
  result->state_ = std::move(state);
  return result;
}

Event::~Event() = default;

bool Event::Set() {
  if (!state_) return false;
  EventPayload* p = state_->payload;
  // The flag goes up before the sequence number moves, so a waiter that sees the new number also
  // sees the signal.
  p->signalled.store(1, std::memory_order_release);
  p->sequence.fetch_add(1, std::memory_order_acq_rel);
  // Every sleeper looks again; of an auto-reset event only one takes the signal. Waking all means
  // a waiter that is killed after its wake cannot swallow the signal for the others.
  SyncDetail::FutexWakeAll(&p->sequence, state_->shared);
  return true;
}

bool Event::Reset() {
  if (!state_) return false;
  state_->payload->signalled.store(0, std::memory_order_release);
  return true;
}

uint32_t Event::Wait(uint32_t timeoutMs) {
  if (!state_) return kWaitFailed;
  EventPayload* p = state_->payload;
  const SyncDetail::Deadline deadline(timeoutMs);
  for (;;) {
    // Read before the flag is tested, so that no wake-up is lost. If seen is 4 and a Set then
    // makes it 5, FutexWait finds a number other than 4 and does not sleep.
    const uint32_t seen = p->sequence.load(std::memory_order_acquire);
    if (p->manual != 0) {
      if (p->signalled.load(std::memory_order_acquire) != 0) return kWaitObject0;
    } else {
      uint32_t expected = 1;
      // The exchange from 1 to 0 tests and takes the signal in one step, so of several woken
      // waiters one succeeds and the rest go on waiting.
      if (p->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        return kWaitObject0;
      }
    }
    // The deadline is fixed before the loop, so wake-ups without a signal do not lengthen the
    // wait. With a timeout of 0 the flag is still tested once.
    const int64_t left = deadline.RemainingNs();
    if (left == 0) return kWaitTimeout;
    SyncDetail::FutexWait(&p->sequence, seen, left, state_->shared);
  }
}

}  // namespace QUARLO::Veldra::Platform
