// Gives memory back to the system once the requests have drained: the freed image buffers kept
// for reuse, the raster blocks GDAL caches and the free pages of the C heap. A flood of large
// requests otherwise leaves its peak resident long after it ends.
// Thread-safety: not thread-safe; the provider's timer thread owns the object. GiveBack itself
// may run while requests start: it drops only memory that nothing holds.
#pragma once

#include <cstdint>

namespace QUARLO::Veldra::ServiceProviderCore {

class IdleMemory {
 public:
  // Memory worth giving back, and how long the figures must stay still (no buffer in use, nothing
  // changed) before it is given back.
  static constexpr uint64_t kWorthGivingBack = uint64_t{16} << 20;
  static constexpr int64_t kSettleMs = 2000;

  struct Figures {
    uint64_t buffersInUse = 0;   // image buffers held by requests
    uint64_t buffersPooled = 0;  // freed image buffers kept for reuse
    uint64_t blockCache = 0;     // raster blocks in GDAL's cache
    uint64_t resident = 0;       // resident memory of the process
  };

  // The figures of this process now.
  [[nodiscard]] static Figures Read();

  // Whether to give memory back now, with the figures read at nowMs (a steady clock): more is
  // held than what the last giving back left, by kWorthGivingBack at least, and no buffer has been in use nor has any figure moved by more than 1 MiB for
  // kSettleMs. Requests that come and go between two readings move the figures.
  [[nodiscard]] bool Due(int64_t nowMs, const Figures& figures);
  // Records the figures after memory was given back: what is resident then is the base that
  // later growth is measured from, and what is still held (blocks a reader held) is not asked
  // for again.
  void GaveBack(int64_t nowMs, const Figures& after);

  // Gives the memory back now: the pooled buffers, the unused cached blocks, the free heap pages.
  static void GiveBack();

  // One tick of the provider's timer: reads the figures and gives memory back when Due. True when
  // it did.
  bool OnTimer();

 private:
  [[nodiscard]] uint64_t Held(const Figures& figures) const;

  bool started_ = false;
  int64_t stillSince_ = 0;
  uint64_t lastHeld_ = 0;
  uint64_t baseResident_ = 0;
  uint64_t left_ = 0;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
