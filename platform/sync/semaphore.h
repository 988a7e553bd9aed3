// Windows-style counting semaphore; a named one is shared by the user's processes.
// Thread-safe: wait and release from any thread or process; the object owns its handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/wait_codes.h"

namespace QUARLO::Veldra::Platform {

class Semaphore {
 public:
  // Creates a semaphore holding `initialCount` units of at most `maximumCount` (0 <= initial <=
  // maximum, maximum > 0), or opens the existing one of that name (the counts are then ignored).
  // An empty name makes one private to this process. Null on failure, reason in *error.
  [[nodiscard]] static std::unique_ptr<Semaphore> Create(const std::string& name,
                                                         int32_t initialCount, int32_t maximumCount,
                                                         std::string* error = nullptr);

  // Opens the semaphore of that name that some process holds; null when there is none.
  [[nodiscard]] static std::unique_ptr<Semaphore> Open(const std::string& name,
                                                       std::string* error = nullptr);

  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Gives back `count` units (> 0). False, and nothing changes, when that would pass the maximum.
  // *previous receives the count before the release.
  [[nodiscard]] bool Release(int32_t count = 1, int32_t* previous = nullptr);

  // Takes one unit, waiting at most `timeoutMs` (0 = test only, kInfinite = no limit):
  // kWaitObject0 or kWaitTimeout.
  [[nodiscard]] uint32_t Wait(uint32_t timeoutMs);

  [[nodiscard]] bool AlreadyExisted() const { return already_existed_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  struct State;
  Semaphore() = default;

  std::shared_ptr<State> state_;
  std::string name_;
  bool already_existed_ = false;
};

}  // namespace QUARLO::Veldra::Platform
