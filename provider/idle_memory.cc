/*
 * Checks on each timer tick whether the process holds enough idle memory and, if so, releases it.
 * OnTimer reads the figures and lets Due judge them; after GiveBack it reads them again, because
 * GaveBack needs what is left as the new base. Between ticks the object keeps only these baselines
 * and the time of the last movement.
 */
#include "provider/idle_memory.h"

#include <gdal.h>

#include <chrono>

#include "outside/ambrel/buffer_allocator.h"
#include "platform/memory/memory.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

constexpr uint64_t kStill = uint64_t{1} << 20;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

IdleMemory::Figures IdleMemory::Read() {
  Figures figures;
  const Global::IBufferAllocator* buffers = Global::GetGlobalBufferAllocator();
  figures.buffersInUse = buffers->GetBytesInUse();
  figures.buffersPooled = buffers->GetBytesPooled();
  figures.blockCache = static_cast<uint64_t>(GDALGetCacheUsed64());
  Platform::ProcessMemoryCounters counters;
  if (Platform::GetProcessMemoryCounters(&counters)) figures.resident = counters.workingSetSize;
  return figures;
}

uint64_t IdleMemory::Held(const Figures& figures) const {
  // Resident memory below the base counts as no growth, which keeps the unsigned subtraction from
  // wrapping.
  const uint64_t grown =
      figures.resident > baseResident_ ? figures.resident - baseResident_ : 0;
  return figures.buffersPooled + figures.blockCache + grown;
}

bool IdleMemory::Due(int64_t nowMs, const Figures& figures) {
  if (!started_) {
    started_ = true;
    baseResident_ = figures.resident;
    stillSince_ = nowMs;
    lastHeld_ = Held(figures);
    return false;
  }
  const uint64_t held = Held(figures);
  const uint64_t moved = held > lastHeld_ ? held - lastHeld_ : lastHeld_ - held;
  // lastHeld_ stays put on small moves, so slow drift adds up: three steps of 0.5 MiB make 1.5 MiB
  // and restart the wait.
  if (figures.buffersInUse > 0 || moved > kStill) {
    stillSince_ = nowMs;
    lastHeld_ = held;
    return false;
  }
  // With 5 MiB left last time, at least 21 MiB must be held.
  return held >= left_ + kWorthGivingBack && nowMs - stillSince_ >= kSettleMs;
}

void IdleMemory::GaveBack(int64_t nowMs, const Figures& after) {
  // The base comes first, since Held measures growth from it.
  baseResident_ = after.resident;
  stillSince_ = nowMs;
  lastHeld_ = Held(after);
  left_ = lastHeld_;
}

void IdleMemory::GiveBack() {
  (void)Global::GetGlobalBufferAllocator()->ReleasePooled();
  // Blocks that a reader holds at this moment are skipped; every other one is dropped.
  while (GDALFlushCacheBlock() != 0) {
  }
  Platform::ReturnFreeHeapPages();
}

bool IdleMemory::OnTimer() {
  if (!Due(SteadyMs(), Read())) return false;
  GiveBack();
  GaveBack(SteadyMs(), Read());
  return true;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
