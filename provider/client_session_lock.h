// Scoped hold of one client session through the image service workspace's session lock.
// Not thread-safe: lives on the stack of the one request that took it; the workspace is not owned.
#pragma once

#include <string>

#include "outside/corvel/image_service_workspace.h"

namespace QUARLO::Veldra::ServiceCore {

class ClientSessionLock {
 public:
  // Waits until the calling thread holds the session. A null workspace, an unknown session or a
  // lock call that fails or throws leaves the object holding nothing (see Held).
  ClientSessionLock(IImageServiceWorkspace* workspace, const std::string& sessionId,
                    const std::string& ownerName);
  // Releases the session when the object holds it.
  virtual ~ClientSessionLock();

  ClientSessionLock(const ClientSessionLock&) = delete;
  ClientSessionLock& operator=(const ClientSessionLock&) = delete;

  // True when the session is held; a request must not touch the session otherwise.
  [[nodiscard]] bool Held() const { return workspace_ != nullptr; }

 private:
  IImageServiceWorkspace* workspace_ = nullptr;  // null: nothing held
  std::string sessionId_;
  std::string ownerName_;
};

}  // namespace QUARLO::Veldra::ServiceCore
