/*
 * Hands out page-aligned memory blocks straight from mmap, reports memory figures of the process
 * and the system, and tunes the C library's heap. A table from start address to mapped size,
 * guarded by one mutex, lets a block be released or measured by its address alone. The figures are
 * parsed from files under /proc into name-to-bytes maps, and a name that is absent there counts as
 * 0.
 */
#include "platform/memory/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace QUARLO::Veldra::Platform {

namespace {

// Whoever calls Blocks must hold this mutex for as long as the returned map or an iterator into it
// is used.
std::mutex& BlocksMutex() {
  static std::mutex mutex;
  return mutex;
}

// The blocks handed out, by start address, with their mapped sizes.
std::map<const void*, size_t>& Blocks() {
  // Never deleted, so the table still works for code that releases blocks while static objects are
  // being destroyed.
  static auto* blocks = new std::map<const void*, size_t>;
  return *blocks;
}

// Reads "Name:   value kB" lines of a /proc file into bytes; false when it cannot be read.
bool ReadKilobyteFields(const char* file, std::map<std::string, uint64_t>* fields) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    uint64_t value = 0;
    std::string unit;
    // Lines whose value does not start with a number are skipped. A line such as "VmRSS: 1024 kB"
    // is stored as 1048576.
    if (!(rest >> value)) continue;
    rest >> unit;
    (*fields)[line.substr(0, colon)] = unit == "kB" ? value * 1024 : value;
  }
  return true;
}

uint64_t Field(const std::map<std::string, uint64_t>& fields, const char* name) {
  const auto it = fields.find(name);
  return it == fields.end() ? 0 : it->second;
}

// The user address space of a process on x86-64 (47 bits), or the address-space limit.
uint64_t UserAddressSpace() {
  uint64_t total = (uint64_t{1} << 47) - static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    total = std::min<uint64_t>(total, limit.rlim_cur);
  }
  return total;
}

// Raises a recorded peak to `value` and returns the peak.
uint64_t RaisePeak(std::atomic<uint64_t>& peak, uint64_t value) {
  uint64_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends as soon as another thread has recorded a peak
  // at least as high.
  while (seen < value && !peak.compare_exchange_weak(seen, value)) {
  }
  return std::max(seen, value);
}

}  // namespace

void* VirtualAllocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Keeps the rounding below from wrapping around to a small size.
  if (bytes > SIZE_MAX - page) return nullptr;
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192.
  const size_t size = (bytes + page - 1) / page * page;
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> lock(BlocksMutex());
  Blocks()[address] = size;
  return address;
}

bool VirtualRelease(void* address) {
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(BlocksMutex());
    const auto it = Blocks().find(address);
    if (it == Blocks().end()) return false;
    size = it->second;
    // The entry goes before the memory is unmapped. Once unmapped, the address may be given to
    // another thread's VirtualAllocate, and erasing afterwards could remove that new entry. It
    // also makes a second release of the same address return false.
    Blocks().erase(it);
  }
  return ::munmap(address, size) == 0;
}

// Knows only start addresses; a pointer into the middle of a block gives 0.
size_t VirtualBlockSize(const void* address) {
  std::lock_guard<std::mutex> lock(BlocksMutex());
  const auto it = Blocks().find(address);
  return it == Blocks().end() ? 0 : it->second;
}

bool GetProcessMemoryCounters(ProcessMemoryCounters* counters) {
  if (counters == nullptr) return false;
  *counters = ProcessMemoryCounters{};
  std::map<std::string, uint64_t> fields;
  if (!ReadKilobyteFields("/proc/self/status", &fields)) return false;
  counters->workingSetSize = Field(fields, "VmRSS");
  counters->pagefileUsage = Field(fields, "VmData") + Field(fields, "VmStk");
  // Linux keeps no peak of private memory, and its resident peak lags behind the resident size it
  // reports: the highest values read so far count as well.
  static std::atomic<uint64_t> peakResident{0};
  static std::atomic<uint64_t> peakPrivate{0};
  // The current size is included, so the reported peak is never below the working set reported
  // with it.
  counters->peakWorkingSetSize =
      RaisePeak(peakResident, std::max(Field(fields, "VmHWM"), counters->workingSetSize));
  counters->peakPagefileUsage = RaisePeak(peakPrivate, counters->pagefileUsage);

  std::ifstream stat("/proc/self/stat");
  std::string text;
  // If this file cannot be read, the call still succeeds and the fault count keeps its initial
  // value.
  if (std::getline(stat, text)) {
    // Fields after the command name (which is in parentheses and may hold spaces).
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    uint64_t minor = 0, major = 0;
    // Numbering starts at 3, the first field after the command name; fields 10 and 12 are the
    // minor and major page faults.
    for (int i = 3; i <= 12 && rest >> field; ++i) {
      if (i == 10) minor = std::stoull(field);
      if (i == 12) major = std::stoull(field);
    }
    counters->pageFaultCount = static_cast<uint32_t>(minor + major);
  }
  return true;
}

bool GetSystemMemoryStatus(SystemMemoryStatus* status) {
  if (status == nullptr) return false;
  *status = SystemMemoryStatus{};
  std::map<std::string, uint64_t> info;
  if (!ReadKilobyteFields("/proc/meminfo", &info)) return false;
  status->totalPhys = Field(info, "MemTotal");
  // Capping at the total keeps the unsigned subtraction below from wrapping.
  status->availPhys = std::min(Field(info, "MemAvailable"), status->totalPhys);
  // The percentage in use, rounded down: 16 GB in total with 4 GB available gives 75. A total of 0
  // is caught to avoid dividing by it.
  status->memoryLoad = status->totalPhys == 0
                           ? 0
                           : static_cast<uint32_t>((status->totalPhys - status->availPhys) * 100 /
                                                   status->totalPhys);
  status->totalPageFile = status->totalPhys + Field(info, "SwapTotal");
  status->availPageFile = status->availPhys + Field(info, "SwapFree");
  status->totalVirtual = UserAddressSpace();
  std::map<std::string, uint64_t> self;
  const uint64_t mapped =
      ReadKilobyteFields("/proc/self/status", &self) ? Field(self, "VmSize") : 0;
  // If the mapped size could not be read it counts as 0, and the whole address space is reported
  // as available.
  status->availVirtual = status->totalVirtual > mapped ? status->totalVirtual - mapped : 0;
  return true;
}

// Allows at least one arena even when heaps is 0 or negative. Up to 64 MiB of free memory may stay
// at the top of the heap before it is trimmed, and requests from 32 MiB upwards can get mappings
// of their own. Setting these thresholds also stops glibc from adjusting them as it runs.
void TuneHeapForServer(int heaps) {
  (void)mallopt(M_ARENA_MAX, std::max(1, heaps));
  (void)mallopt(M_TRIM_THRESHOLD, 64 << 20);
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// The argument 0 asks for no spare room at the top of the heap. Blocks from VirtualAllocate are
// not part of the heap and are unaffected.
void ReturnFreeHeapPages() { (void)malloc_trim(0); }

}  // namespace QUARLO::Veldra::Platform
