// Windows-style mutex: thread-owned, re-entrant, abandoned when its owner ends; named = shared.
// Thread-safe: one object may be waited on and released from any thread; it owns its handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/wait_codes.h"

namespace QUARLO::Veldra::Platform {

class Mutex {
 public:
  // Creates a mutex, or opens the existing one of that name (then `initialOwner` is ignored and
  // AlreadyExisted() is true). An empty name makes a mutex private to this process. Null on
  // failure (bad name, the name used by another kind of object), with the reason in *error.
  [[nodiscard]] static std::unique_ptr<Mutex> Create(const std::string& name, bool initialOwner,
                                                     std::string* error = nullptr);

  // Opens the mutex of that name that some process holds; null when there is none.
  [[nodiscard]] static std::unique_ptr<Mutex> Open(const std::string& name,
                                                   std::string* error = nullptr);

  // Closing while the calling thread still owns the mutex keeps it owned until that thread ends,
  // when the next waiter finds it abandoned.
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits at most `timeoutMs` (0 = test only, kInfinite = no limit) for ownership. kWaitObject0:
  // owned (again, when the thread owned it already: release as often); kWaitAbandoned: owned,
  // after its previous owner ended holding it; kWaitTimeout; kWaitFailed.
  [[nodiscard]] uint32_t Wait(uint32_t timeoutMs);

  // Releases one level of ownership. False when the calling thread does not own the mutex.
  [[nodiscard]] bool Release();

  // True when Create found the name in use.
  [[nodiscard]] bool AlreadyExisted() const { return already_existed_; }
  [[nodiscard]] const std::string& name() const { return name_; }

  struct State;

 private:
  Mutex() = default;

  std::shared_ptr<State> state_;
  std::string name_;
  bool already_existed_ = false;
};

}  // namespace QUARLO::Veldra::Platform
