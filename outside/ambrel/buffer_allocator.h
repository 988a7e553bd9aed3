// Process-wide pool of large byte buffers (row buffers of raster processes).
// Thread-safe; a buffer belongs to its caller until given back with Free of the same allocator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QUARLO::Veldra::Global {

class IBufferAllocator {
 public:
  virtual ~IBufferAllocator() = default;
  // A buffer of at least the asked size (aligned for any scalar), or null when it cannot be had.
  // A size of 0 gives null.
  [[nodiscard]] virtual void* Allocate(size_t bytes) = 0;
  // Gives a buffer back; null is ignored. A pointer the allocator did not hand out is ignored too.
  virtual void Free(void* buffer) = 0;
  // Figures of the pool, for reports and tests.
  [[nodiscard]] virtual size_t GetBytesInUse() const = 0;
  [[nodiscard]] virtual size_t GetBytesPooled() const = 0;
  // Gives every pooled buffer back to the system (buffers in use stay); the bytes given back.
  virtual size_t ReleasePooled() = 0;
};

// The process-wide allocator (one per process, never destroyed). Freed buffers are kept in size
// classes (powers of two) for reuse, up to a cap on the pooled bytes; larger buffers go back to the
// system at once. Buffers of 1 MiB and more are mapped from the system, apart from the C heap.
[[nodiscard]] IBufferAllocator* GetGlobalBufferAllocator();

}  // namespace QUARLO::Veldra::Global
