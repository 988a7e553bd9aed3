/*
 * Counts bytes against a shared limit with lock-free atomics and ties each taken amount to an
 * owner that gives it back. A buffer grows by taking the capacity of its next block through its
 * share before it allocates, and returns the old block's bytes once that block is freed. Relaxed
 * ordering is enough because the counters publish no other data.
 */
#include "platform/rpc/byte_budget.h"

#include <algorithm>
#include <cstring>

namespace QUARLO::Veldra::Platform::Rpc {

bool ByteBudget::TryTake(uint64_t bytes) {
  uint64_t used = inUse_.load(std::memory_order_relaxed);
  do {
    // Subtracting from the limit keeps a huge request from wrapping the sum: with limit 100 and 70
    // in use, 30 passes and 31 is refused. A failed exchange reloads used, so the test runs again
    // on the fresh total.
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!inUse_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  const uint64_t now = used + bytes;
  uint64_t peak = peak_.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has recorded a total at
  // least as high.
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return true;
}

void ByteBudget::Give(uint64_t bytes) { inUse_.fetch_sub(bytes, std::memory_order_relaxed); }

BudgetShare& BudgetShare::operator=(BudgetShare&& o) noexcept {
  if (this != &o) {
    // The held bytes must go back to the old budget before its pointer is overwritten.
    Release();
    budget_ = std::exchange(o.budget_, nullptr);
    bytes_ = std::exchange(o.bytes_, 0);
  }
  return *this;
}

bool BudgetShare::Grow(uint64_t bytes) {
  if (bytes == 0) return true;
  if (budget_ == nullptr || !budget_->TryTake(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void BudgetShare::Shrink(uint64_t bytes) {
  bytes = std::min(bytes, bytes_);
  if (bytes == 0) return;
  // budget_ is not null here: bytes_ rises only after a successful Grow, and a move carries both
  // fields together.
  budget_->Give(bytes);
  bytes_ -= bytes;
}

bool BudgetedBuffer::Append(const uint8_t* data, size_t size, size_t maxBytes,
                            size_t firstCapacity) {
  const size_t used = bytes_.size();
  if (size > maxBytes || used > maxBytes - size) return false;
  const size_t needed = used + size;
  if (needed > bytes_.capacity()) {
    // A new block, counted before it exists; the old one is counted until it is gone.
    constexpr size_t kSmallest = 4096;
    // A first append of 100 bytes with no hint reserves 4096; 5000 more need 5100, so the doubled
    // 8192 is used, unless maxBytes is lower.
    size_t capacity = used == 0 ? std::max(firstCapacity, kSmallest) : bytes_.capacity() * 2;
    capacity = std::min(std::max(capacity, needed), maxBytes);
    const uint64_t old = bytes_.capacity();
    if (!share_.Grow(capacity)) return false;
    std::vector<uint8_t> grown;
    grown.reserve(capacity);
    grown.assign(bytes_.begin(), bytes_.end());
    bytes_.swap(grown);
    grown = std::vector<uint8_t>();
    share_.Shrink(old);
  }
  bytes_.insert(bytes_.end(), data, data + size);
  return true;
}

void BudgetedBuffer::Clear() {
  bytes_ = std::vector<uint8_t>();
  share_.Release();
}

void BudgetedBuffer::Reuse(std::vector<uint8_t> block) {
  Clear();
  if (block.capacity() == 0 || !share_.Grow(block.capacity())) return;
  block.clear();
  bytes_ = std::move(block);
}

std::pair<std::vector<uint8_t>, BudgetShare> BudgetedBuffer::Take() {
  std::pair<std::vector<uint8_t>, BudgetShare> out(std::move(bytes_), std::move(share_));
  bytes_ = std::vector<uint8_t>();
  // The move left share_ without a budget, and Grow would refuse from then on, so the buffer gets
  // a fresh, empty share.
  share_ = BudgetShare(budget_);
  return out;
}

}  // namespace QUARLO::Veldra::Platform::Rpc
