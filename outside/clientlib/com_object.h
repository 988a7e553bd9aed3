// Reference counting and live-object bookkeeping shared by the client library's classes.
// Thread-safe counters; each object is otherwise used by one thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace QUARLO::Veldra::ClientLib {

void ObjectCreated();
void ObjectDestroyed();

// Base of the library's objects: the count starts at 0; Release deletes at 0.
class RefCounted {
 public:
  RefCounted() { ObjectCreated(); }
  virtual ~RefCounted() { ObjectDestroyed(); }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  uint32_t AddRefImpl() { return ++refs_; }
  uint32_t ReleaseImpl() {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> refs_{0};
};

}  // namespace QUARLO::Veldra::ClientLib
