// A mutex with explicit lock and unlock, named (shared by the user's processes) or unnamed.
// Thread-safe as a Windows mutex (re-entrant for its owner); owns its handle, not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace QUARLO::Veldra::Platform {
class Mutex;
}  // namespace QUARLO::Veldra::Platform

namespace QUARLO::Veldra::GeneralUtilityLib {

class ActiveMutex {
 public:
  // Create with the name; an empty name makes a mutex local to the process.
  explicit ActiveMutex(const std::string& name);
  // Unlock, then Close: a thread that destroys the mutex while holding it leaves it free.
  ~ActiveMutex();
  ActiveMutex(const ActiveMutex&) = delete;
  ActiveMutex& operator=(const ActiveMutex&) = delete;

  // Creates (or opens, when the name is in use) the mutex, not owned. A failure leaves no handle;
  // every later Lock and Unlock then answers false. Returns whether a handle is held.
  bool Create(const std::string& name);

  // Waits at most timeoutMs (0xFFFFFFFF: without limit). True only when the mutex was acquired
  // normally; a time-out, a failed wait or an abandoned mutex give false, though after an
  // abandoned one the calling thread does own the mutex and must unlock it. The owner text is
  // not used.
  bool Lock(std::string owner, uint32_t timeoutMs);

  // Releases one level of ownership. False without a handle or when the calling thread does not
  // own the mutex (the release is then ignored). The owner text is not used.
  bool Unlock(std::string owner);

  // Unlocks once (owner "ActiveMutex") and closes the handle; true in every case.
  bool Close();

 private:
  std::unique_ptr<Platform::Mutex> handle;
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
