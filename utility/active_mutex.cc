/*
 * Forwards to a Platform::Mutex, with a null handle standing for a mutex that was not created or
 * is already closed.
 */
#include "utility/active_mutex.h"

#include "platform/sync/mutex.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

ActiveMutex::ActiveMutex(const std::string& name) { Create(name); }

ActiveMutex::~ActiveMutex() {
  // Close unlocks again while a handle is held, so destruction gives up as many as two levels of
  // ownership.
  Unlock("ActiveMutex");
  Close();
}

bool ActiveMutex::Create(const std::string& name) {
  handle = Platform::Mutex::Create(name, false);
  return handle != nullptr;
}

bool ActiveMutex::Lock(std::string /*owner*/, uint32_t timeoutMs) {
  if (!handle) return false;
  return handle->Wait(timeoutMs) == Platform::kWaitObject0;
}

bool ActiveMutex::Unlock(std::string /*owner*/) {
  if (!handle) return false;
  return handle->Release();
}

bool ActiveMutex::Close() {
  if (handle) {
    Unlock("ActiveMutex");
    handle.reset();
  }
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
