#include "provider/client_session_lock.h"

namespace QUARLO::Veldra::ServiceCore {

ClientSessionLock::ClientSessionLock(IImageServiceWorkspace* workspace,
                                     const std::string& sessionId, const std::string& ownerName)
    : ownerName_(ownerName) {
  if (workspace == nullptr) return;
  try {
    if (workspace->LockSession(sessionId, ownerName, -1) != 0) {
      workspace_ = workspace;
      sessionId_ = sessionId;
    }
  } catch (...) {
    // The session stays unheld; the request that asked for it fails.
  }
}

ClientSessionLock::~ClientSessionLock() {
  if (workspace_ == nullptr) return;
  try {
    // Nothing is left to do when the session was not held (any more).
    (void)workspace_->UnlockSession(sessionId_, ownerName_);
  } catch (...) {
  }
}

}  // namespace QUARLO::Veldra::ServiceCore
