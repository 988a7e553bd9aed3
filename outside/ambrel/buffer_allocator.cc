#include "outside/ambrel/buffer_allocator.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/memory/memory.h"

namespace QUARLO::Veldra::Global {
namespace {

// Buffers up to 1 GiB are pooled in power-of-two classes from 4 KiB; the pool keeps at most
// 256 MiB of freed buffers.
constexpr size_t kMinClassBytes = size_t{1} << 12;
constexpr size_t kMaxClassBytes = size_t{1} << 30;
constexpr size_t kMaxPooledBytes = size_t{256} << 20;
// Buffers of this size and more are mapped from the system apart from the C heap. They are the
// images and window buffers that live for a whole request: in the heap, each would sit between
// the short-lived blocks of other threads and keep the heap from reusing or shrinking around it,
// and a power-of-two class would bring in pages that an earlier user of the heap's memory touched
// but that the buffer never uses.
constexpr size_t kMappedBytes = size_t{1} << 20;

void* SystemAllocate(size_t size) {
  return size >= kMappedBytes ? Platform::VirtualAllocate(size) : std::malloc(size);
}

void SystemFree(void* buffer, size_t size) {
  if (size >= kMappedBytes) {
    (void)Platform::VirtualRelease(buffer);
  } else {
    std::free(buffer);
  }
}

size_t ClassBytes(size_t bytes) {
  size_t size = kMinClassBytes;
  while (size < bytes) size <<= 1;
  return size;
}

class PoolAllocator : public IBufferAllocator {
 public:
  void* Allocate(size_t bytes) override {
    if (bytes == 0) return nullptr;
    const bool pooled = bytes <= kMaxClassBytes;
    const size_t size = pooled ? ClassBytes(bytes) : bytes;
    void* buffer = nullptr;
    if (pooled) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& list = free_[size];
      if (!list.empty()) {
        buffer = list.back();
        list.pop_back();
        pooledBytes_ -= size;
        live_[buffer] = size;
        inUseBytes_ += size;
        return buffer;
      }
    }
    // A new buffer: the system call runs outside the lock.
    buffer = SystemAllocate(size);
    if (buffer == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    live_[buffer] = size;
    inUseBytes_ += size;
    return buffer;
  }

  void Free(void* buffer) override {
    if (buffer == nullptr) return;
    size_t size = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = live_.find(buffer);
      if (it == live_.end()) return;  // not ours, or given back twice
      size = it->second;
      live_.erase(it);
      inUseBytes_ -= size;
      if (size <= kMaxClassBytes && pooledBytes_ + size <= kMaxPooledBytes) {
        free_[size].push_back(buffer);
        pooledBytes_ += size;
        return;
      }
    }
    SystemFree(buffer, size);
  }

  size_t GetBytesInUse() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUseBytes_;
  }

  size_t GetBytesPooled() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return pooledBytes_;
  }

  size_t ReleasePooled() override {
    std::unordered_map<size_t, std::vector<void*>> released;
    size_t bytes = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released.swap(free_);
      bytes = pooledBytes_;
      pooledBytes_ = 0;
    }
    // The system calls run outside the lock.
    for (const auto& [size, buffers] : released) {
      for (void* buffer : buffers) SystemFree(buffer, size);
    }
    return bytes;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<void*, size_t> live_;
  std::unordered_map<size_t, std::vector<void*>> free_;
  size_t inUseBytes_ = 0;
  size_t pooledBytes_ = 0;
};

}  // namespace

IBufferAllocator* GetGlobalBufferAllocator() {
  static PoolAllocator* allocator = new PoolAllocator();
  return allocator;
}

}  // namespace QUARLO::Veldra::Global
