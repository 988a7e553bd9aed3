/*
 * Sends report lines to two named pipes, the reporter's and its console's, and connects them as
 * needed. Log runs under the handler's mutex and opens the pipes on first use; later breaks are
 * mended inside PipeObject::Write, so connected_ stays true once set. A line that meets a broken
 * pipe is lost for that pipe, while the other pipe still gets it.
 */
#include "provider/pipe_handler.h"

#include <cstdio>
#include <cstring>

namespace QUARLO::Veldra::ServiceProviderCore {

PipeObject::~PipeObject() { connection_.Close(); }

bool PipeObject::Open(const std::string& name, bool waitFlag) {
  connection_.Close();
  waitFlag_ = waitFlag;
  // Stored before connecting, so that Write can retry a failed opening with the same name.
  name_ = name;
  uint32_t rc = Platform::ConnectPipe(name_, connection_);
  for (int round = 0; rc == Platform::kErrorPipeBusy && round < kPipeBusyRounds; ++round) {
    (void)Platform::WaitPipe(name_, Platform::kPipeDefaultWait);
    rc = Platform::ConnectPipe(name_, connection_);
  }
  return rc == Platform::kErrorSuccess && connection_.IsOpen();
}

bool PipeObject::Write(const void* bytes, uint32_t count) {
  if (!connection_.IsOpen() && !Open(name_, waitFlag_)) return false;
  const uint32_t rc = connection_.Write(bytes, count);
  if (rc == Platform::kErrorSuccess) return true;
  if (rc == Platform::kErrorBrokenPipe || rc == Platform::kErrorNoData ||
      rc == Platform::kErrorInvalidHandle) {
    (void)Open(name_, waitFlag_);
  }
  return false;
}

void PipeHandler::Log(const char* line) {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!enabled_ || line == nullptr) return;
    if (!connected_ && ConnectLocked() == 0) return;
    // The terminating zero is not sent.
    const auto length = static_cast<uint32_t>(std::strlen(line));
    (void)reporterPipe_.Write(line, length);
    (void)consolePipe_.Write(line, length);
  } catch (...) {
  }
}

int PipeHandler::Connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ConnectLocked();
}

// The caller holds mutex_, which one thread must not lock twice; Log therefore calls this and not
// Connect.
int PipeHandler::ConnectLocked() {
  try {
    // Only the reporter pipe decides the result; a console pipe that did not open is tried again
    // by each later Write.
    if (!reporterPipe_.Open(kReporterPipeName, true)) return 0;
    (void)ConnectGuiPipeLocked();
    connected_ = true;
    return 1;
  } catch (...) {
    std::fputs("\nFatal error on reporting", stdout);
    std::fflush(stdout);
    return 0;
  }
}

bool PipeHandler::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
  return enabled;
}

int PipeHandler::ConnectGuiPipe() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ConnectGuiPipeLocked();
}

int PipeHandler::ConnectGuiPipeLocked() {
  if (!consolePipe_.Open(kReporterGuiPipeName, true)) return 0;
  connected_ = true;
  return 1;
}

bool PipeHandler::IsEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

bool PipeHandler::IsConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
