// Named pipes: "\\.\pipe\Name" served as a Unix socket in the private runtime folder.
// Thread-safety: one owner per object; Shutdown from any thread ends a read blocked elsewhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Platform {

// Answers are Windows codes (platform/base/win_error.h): kErrorSuccess, kErrorFileNotFound (no
// server), kErrorAccessDenied (peer of another user, name taken), kErrorInvalidHandle (not open),
// kErrorNotEnoughMemory (message too large), kErrorInvalidParameter, kErrorBrokenPipe (read: the
// other end closed), kErrorFilenameExcedRange (socket path too long), kErrorPipeBusy (every
// instance taken), kErrorNoData (write: the pipe is being closed), kWaitTimeout (Accept/Read
// time-out), and these two:
inline constexpr uint32_t kPipeSemTimeout = 121;  // ERROR_SEM_TIMEOUT: WaitPipe's time-out elapsed
inline constexpr uint32_t kPipeGenFailure = 31;   // ERROR_GEN_FAILURE: any other system failure

// Message mode (each write is one message, SOCK_SEQPACKET) or byte mode (a stream).
enum class PipeMode { kMessage, kByte };

// Time-outs in milliseconds.
inline constexpr int kPipeWaitForever = -1;
inline constexpr int kPipeDefaultWait = 0;  // WaitPipe: the default time-out of 50 ms
inline constexpr int kPipeUnlimitedInstances = 255;

// The identity of the process at the other end of a connection.
struct PipePeer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// True when a peer of user `peerUid` may talk to this process: the same user or root.
[[nodiscard]] bool IsTrustedPipePeer(uid_t peerUid);

class PipeConnection;
[[nodiscard]] uint32_t ConnectPipe(const std::string& name, PipeConnection& connection);

// One connected end of a pipe, on the server or the client side. Movable, not copyable.
class PipeConnection {
 public:
  PipeConnection() = default;
  ~PipeConnection();
  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] PipeMode Mode() const { return mode_; }
  [[nodiscard]] const PipePeer& Peer() const { return peer_; }

  // Writes the bytes: one message in message mode (a zero-length write is an empty message),
  // all of them in byte mode. 0, kErrorNoData when the other end has gone, kErrorInvalidHandle.
  [[nodiscard]] uint32_t Write(const void* data, size_t size);
  [[nodiscard]] uint32_t Write(const std::string& text) { return Write(text.data(), text.size()); }

  // Reads into `out` (replacing it): one whole message in message mode, what is there (at most
  // maxBytes, at least one byte) in byte mode. Waits up to timeoutMs (kPipeWaitForever = no limit).
  // 0, kErrorBrokenPipe when the other end closed, kWaitTimeout, kErrorInvalidHandle.
  [[nodiscard]] uint32_t Read(std::string& out, int timeoutMs = kPipeWaitForever,
                              size_t maxBytes = 65536);

  // Ends both directions at once; a read blocked on another thread returns kErrorBrokenPipe.
  void Shutdown();
  // Closes the connection (DisconnectNamedPipe + CloseHandle).
  void Close();

  // The socket descriptor, for poll(); owned by the object.
  [[nodiscard]] int NativeHandle() const { return fd_; }

 private:
  friend class PipeServer;
  friend uint32_t ConnectPipe(const std::string& name, PipeConnection& connection);
  PipeConnection(int fd, PipeMode mode, const PipePeer& peer) : fd_(fd), mode_(mode), peer_(peer) {}

  int fd_ = -1;
  PipeMode mode_ = PipeMode::kByte;
  PipePeer peer_;
};

// The server side of a named pipe: a listening socket from which connections (instances) are
// accepted. Movable, not copyable; Close (or destruction) removes the name.
class PipeServer {
 public:
  PipeServer() = default;
  ~PipeServer();
  PipeServer(PipeServer&& other) noexcept;
  PipeServer& operator=(PipeServer&& other) noexcept;
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Serves `name` ("\\.\pipe\Name"). A socket left behind by a dead server is replaced; a name a
  // live server holds gives kErrorAccessDenied. maxInstances bounds the clients that may wait to be
  // accepted; more get kErrorPipeBusy. 0, or kErrorInvalidParameter, kErrorFilenameExcedRange, ...
  [[nodiscard]] uint32_t Create(const std::string& name, PipeMode mode,
                                int maxInstances = kPipeUnlimitedInstances);

  // Waits up to timeoutMs for a client and hands over its connection (ConnectNamedPipe). Clients
  // of another user (not root) are turned away and the wait goes on.
  // 0, kWaitTimeout, kErrorInvalidHandle.
  [[nodiscard]] uint32_t Accept(PipeConnection& connection, int timeoutMs = kPipeWaitForever);

  void Close();

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] PipeMode Mode() const { return mode_; }
  [[nodiscard]] const std::string& SocketPath() const { return path_; }
  [[nodiscard]] int NativeHandle() const { return fd_; }

 private:
  int fd_ = -1;
  PipeMode mode_ = PipeMode::kByte;
  std::string path_;
  ino_t ino_ = 0;  // the socket file this server made, so Close removes only its own
  dev_t dev_ = 0;
};

// Opens the client end of a pipe at once (CreateFile on a pipe name); the mode is the server's.
// 0, kErrorFileNotFound (no server), kErrorPipeBusy (every instance taken), kErrorAccessDenied (the
// server runs as another user), kErrorInvalidParameter, kErrorFilenameExcedRange.
[[nodiscard]] uint32_t ConnectPipe(const std::string& name, PipeConnection& connection);

// Waits until the pipe can take a connection (WaitNamedPipe): kErrorFileNotFound at once when no
// server serves the name, 0 when an instance is free, kPipeSemTimeout when the time-out elapsed
// first (kPipeDefaultWait = 50 ms, kPipeWaitForever = no limit).
[[nodiscard]] uint32_t WaitPipe(const std::string& name, int timeoutMs);

// ConnectPipe that waits while the pipe is busy or not yet served, up to timeoutMs.
// 0, kPipeSemTimeout, or the ConnectPipe code of a failure that waiting cannot mend.
[[nodiscard]] uint32_t ConnectPipeWaiting(const std::string& name, PipeConnection& connection,
                                          int timeoutMs);

}  // namespace QUARLO::Veldra::Platform
