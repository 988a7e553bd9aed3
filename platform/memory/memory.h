// Large buffers from the system, and the memory figures of this process and of the machine.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QUARLO::Veldra::Platform {

// Blocks above this size come from the operating system (VirtualAlloc), smaller ones from the heap.
inline constexpr size_t kLargeBlockThreshold = 8u << 20;  // 8 MiB

// Committed, zero-filled, read-write pages of at least `bytes` bytes (VirtualAlloc with
// MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE); null when the system has none or bytes is 0.
[[nodiscard]] void* VirtualAllocate(size_t bytes);

// Gives back a whole block from VirtualAllocate (VirtualFree with MEM_RELEASE). False, with
// nothing done, for an address that is not the start of such a block (null included).
bool VirtualRelease(void* address);

// The size of the block VirtualAllocate gave at `address`; 0 for any other address.
[[nodiscard]] size_t VirtualBlockSize(const void* address);

// Sets the C heap for a server whose threads serve many clients at once: the threads share
// `heaps` heaps (a heap keeps the freed memory of its busiest moment, so a heap per thread would
// hold as many peaks as there are busy threads), freed memory up to 64 MiB a heap stays for reuse
// instead of going back to the system (a page taken afresh costs a fault), and blocks up to 32 MiB
// come from the heap. Call before the process starts its threads.
void TuneHeapForServer(int heaps);

// Gives the free pages of every heap back to the system (malloc_trim), whatever the threshold
// TuneHeapForServer set; for a server whose requests have drained. Blocks in use stay.
void ReturnFreeHeapPages();

// The memory counters of this process, in bytes (GetProcessMemoryInfo).
struct ProcessMemoryCounters {
  uint64_t workingSetSize = 0;      // resident memory (VmRSS)
  uint64_t peakWorkingSetSize = 0;  // highest resident memory (VmHWM)
  uint64_t pagefileUsage = 0;       // private committed memory (VmData + VmStk)
  uint64_t peakPagefileUsage = 0;   // highest private committed memory seen by this process
  uint32_t pageFaultCount = 0;      // page faults (minor + major), as a 32-bit count
};

// False when /proc cannot be read (the counters are then zero).
[[nodiscard]] bool GetProcessMemoryCounters(ProcessMemoryCounters* counters);

// The memory of the machine, in bytes (GlobalMemoryStatusEx).
struct SystemMemoryStatus {
  uint32_t memoryLoad = 0;     // percent of physical memory in use (0..100)
  uint64_t totalPhys = 0;      // MemTotal
  uint64_t availPhys = 0;      // MemAvailable
  uint64_t totalPageFile = 0;  // commit limit: MemTotal + SwapTotal
  uint64_t availPageFile = 0;  // MemAvailable + SwapFree
  uint64_t totalVirtual = 0;   // the user address space of a process
  uint64_t availVirtual = 0;   // what of it this process has not mapped
};

// False when /proc cannot be read (the figures are then zero).
[[nodiscard]] bool GetSystemMemoryStatus(SystemMemoryStatus* status);

}  // namespace QUARLO::Veldra::Platform
