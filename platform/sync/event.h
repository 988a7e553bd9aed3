// Windows-style event, manual or auto reset; a named one is shared by the user's processes.
// Thread-safe: set, reset and wait from any thread or process; the object owns its handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/wait_codes.h"

namespace QUARLO::Veldra::Platform {

class Event {
 public:
  // Creates an event, or opens the existing one of that name (then `manualReset` and
  // `initialState` are ignored and AlreadyExisted() is true). An empty name makes an event
  // private to this process. Null on failure, with the reason in *error.
  [[nodiscard]] static std::unique_ptr<Event> Create(const std::string& name, bool manualReset,
                                                     bool initialState,
                                                     std::string* error = nullptr);

  // Opens the event of that name that some process holds; null when there is none.
  [[nodiscard]] static std::unique_ptr<Event> Open(const std::string& name,
                                                   std::string* error = nullptr);

  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event: a manual-reset event lets every waiter pass until Reset; an auto-reset
  // event lets exactly one wait pass and is reset by it.
  bool Set();
  bool Reset();

  // Waits at most `timeoutMs` (0 = test only, kInfinite = no limit): kWaitObject0 when signalled,
  // else kWaitTimeout.
  [[nodiscard]] uint32_t Wait(uint32_t timeoutMs);

  [[nodiscard]] bool AlreadyExisted() const { return already_existed_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  struct State;
  Event() = default;

  std::shared_ptr<State> state_;
  std::string name_;
  bool already_existed_ = false;
};

}  // namespace QUARLO::Veldra::Platform
