// One budget of bytes shared by a server's connections (unfinished requests, out arrays in flight)
// and the share one call or request holds of it. Thread-safe: the budget is a pair of atomics; a
// share belongs to one owner at a time and gives its bytes back when it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::Platform::Rpc {

class ByteBudget {
 public:
  explicit ByteBudget(uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes bytes when the total stays within the limit; false, nothing taken, otherwise.
  [[nodiscard]] bool TryTake(uint64_t bytes);
  void Give(uint64_t bytes);

  [[nodiscard]] uint64_t Limit() const { return limit_; }
  [[nodiscard]] uint64_t InUse() const { return inUse_.load(std::memory_order_relaxed); }
  // The highest total ever taken.
  [[nodiscard]] uint64_t Peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> inUse_{0};
  std::atomic<uint64_t> peak_{0};
};

// Bytes held from a budget; given back on Release or destruction.
class BudgetShare {
 public:
  BudgetShare() = default;
  explicit BudgetShare(ByteBudget* budget) : budget_(budget) {}
  BudgetShare(BudgetShare&& o) noexcept
      : budget_(std::exchange(o.budget_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
  BudgetShare& operator=(BudgetShare&& o) noexcept;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { Release(); }

  // Takes more bytes; false, nothing taken, when the budget has no room (or there is none).
  [[nodiscard]] bool Grow(uint64_t bytes);
  // Gives bytes back (at most what is held).
  void Shrink(uint64_t bytes);
  void Release() { Shrink(bytes_); }
  [[nodiscard]] uint64_t Bytes() const { return bytes_; }

 private:
  ByteBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

// A byte buffer that grows only with room from a budget: its whole capacity is counted, also the
// old block while a larger one is filled, so the memory behind it never passes what was taken.
class BudgetedBuffer {
 public:
  BudgetedBuffer() = default;
  explicit BudgetedBuffer(ByteBudget* budget) : budget_(budget), share_(budget) {}

  // Appends bytes; false, with the buffer unchanged, when the budget or maxBytes has no room.
  // firstCapacity is the size of the first block (a hint; growth doubles from there).
  [[nodiscard]] bool Append(const uint8_t* data, size_t size, size_t maxBytes,
                            size_t firstCapacity = 0);
  // Empties the buffer and gives its bytes back.
  void Clear();
  // Empties the buffer and takes `block` (emptied) as its storage when the budget has room for its
  // capacity; otherwise the block is let go and the buffer starts from nothing.
  void Reuse(std::vector<uint8_t> block);
  [[nodiscard]] size_t Size() const { return bytes_.size(); }
  [[nodiscard]] const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The bytes and the share that counts them, for a call that goes on with them.
  [[nodiscard]] std::pair<std::vector<uint8_t>, BudgetShare> Take();

 private:
  ByteBudget* budget_ = nullptr;
  std::vector<uint8_t> bytes_;
  BudgetShare share_;
};

}  // namespace QUARLO::Veldra::Platform::Rpc
