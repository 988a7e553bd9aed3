// Plain memory and the memory report of the Kitra row buffers.
#include "rasterprocess/row_buffer.h"

#include "platform/memory/memory.h"

namespace Kitra {

namespace Memory = QUARLO::Veldra::Platform;

void* AllocateRowMemory(uint32_t bytes) {
  // The limit is inclusive: 8388608 bytes still come from the heap, 8388609 from system pages.
  // Zero bytes become a one-byte array, so null from the heap means only that memory is short.
  if (bytes <= kRowBufferHeapLimit) return new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes];
  return Memory::VirtualAllocate(bytes);
}

void FreeRowMemory(void* buffer, uint32_t recordedBytes) {
  if (buffer == nullptr) return;
  // Must mirror the comparison in AllocateRowMemory: the size alone tells which way the block was
  // obtained, and a wrong one would hand system pages to delete[].
  if (recordedBytes <= kRowBufferHeapLimit) {
    delete[] static_cast<unsigned char*>(buffer);
  } else {
    Memory::VirtualRelease(buffer);
  }
}

std::string RowBufferSizeReport(double bytes) {
  Memory::ProcessMemoryCounters counters;
  (void)Memory::GetProcessMemoryCounters(&counters);
  Memory::SystemMemoryStatus machine;
  (void)Memory::GetSystemMemoryStatus(&machine);
  // Sizes are rounded to whole KB, so the limit of 4294967295 bytes prints as 4194304 KB. The
  // casts match %lu, as variadic arguments are not converted to the format's type.
  return StringUtility::printToString(
      "cannot allocate a buffer of size: %0.0lf KB;  maximum size is: %0.0lf KB: Working Set: %lu, "
      "Peak working set: %lu,Page file usage: %lu, Peak page file usage: %lu,Physical memory: %lu, "
      "Memory Load: %lu",
      bytes / 1024.0, kRowBufferSizeLimit / 1024.0,
      static_cast<unsigned long>(counters.workingSetSize),
      static_cast<unsigned long>(counters.peakWorkingSetSize),
      static_cast<unsigned long>(counters.pagefileUsage),
      static_cast<unsigned long>(counters.peakPagefileUsage),
      static_cast<unsigned long>(machine.availPhys),
      static_cast<unsigned long>(machine.memoryLoad));
}

}  // namespace Kitra
