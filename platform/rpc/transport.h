// Stream transports (TCP, Unix sockets) and a reader that cuts a stream into PDU fragments.
// Not thread-safe: one owner per socket and reader; an Fd closes what it owns.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc::Net {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

// Reads whole PDU fragments from a stream socket.
class PduReader {
 public:
  enum class Result { kOk, kClosed, kError, kMalformed, kTooLarge };
  explicit PduReader(int fd) : fd_(fd) {}
  // One fragment (header included); pdu views the reader's buffer and stays valid until the next
  // Read. A header that does not parse gives kMalformed, a fragment longer than maxFragment gives
  // kTooLarge (nothing of it is read or allocated).
  Result Read(std::span<const uint8_t>& pdu, Pdu::Header& header, size_t maxFragment);
  // True when the peer has closed or sent unread bytes (an idle connection that is no longer
  // usable).
  [[nodiscard]] bool PeerClosedOrBusy();

 private:
  bool Fill(size_t need);  // ensures need bytes are buffered; false on EOF or error
  int fd_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool error_ = false;
};

// Sends small PDUs at once (TCP_NODELAY).
void SetNoDelay(int fd);

// Writes every byte of the vectors (MSG_NOSIGNAL); false when the peer is gone, or when a
// non-blocking socket takes nothing for timeoutMs (-1: no limit).
[[nodiscard]] bool SendAll(int fd, iovec* iov, int count, int timeoutMs = -1);
[[nodiscard]] bool SendAll(int fd, const std::vector<uint8_t>& bytes);

// Opens a listening TCP socket on bindAddress (empty = every address) and port (0 = any free
// port). Gives kRpcDuplicateEndpoint when the port is in use.
[[nodiscard]] RpcStatus ListenTcp(const std::string& bindAddress, uint16_t port, Fd* out,
                                  uint16_t* boundPort);
// Opens a listening Unix socket at path; a live socket there gives kRpcDuplicateEndpoint, a stale
// one is replaced.
[[nodiscard]] RpcStatus ListenUnix(const std::string& path, Fd* out);
// Connects; kRpcServerUnavailable when nothing answers.
[[nodiscard]] RpcStatus ConnectTcp(const std::string& host, uint16_t port, Fd* out);
[[nodiscard]] RpcStatus ConnectUnix(const std::string& path, Fd* out);

}  // namespace QUARLO::Veldra::Platform::Rpc::Net
