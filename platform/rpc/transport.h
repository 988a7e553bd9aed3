// Stream transports (TCP, Unix sockets) and a reader that cuts a stream into PDU fragments.
// Not thread-safe: one owner per socket and reader; an Fd closes what it owns.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
  // The start of the next fragment without taking it: its header and its first
  // min(headSize, fragLength) bytes (head views the reader's buffer). At most readAhead bytes past
  // the head are read with it (kept for what follows). Then either Read takes the whole fragment,
  // or ReadBody delivers the rest of it where the caller wants it. Same results as Read for a bad
  // header or a fragment too long.
  Result Peek(std::span<const uint8_t>& head, Pdu::Header& header, size_t headSize,
              size_t maxFragment, size_t readAhead = 0);
  // After Peek: takes the peeked fragment's next bytes into dest, in order (at most the bytes
  // left of the fragment past its head), straight from the socket once the buffered ones are
  // used. The read that ends the fragment may also buffer the next fragment's head. False on EOF,
  // an error, or more bytes asked than the fragment holds.
  [[nodiscard]] bool ReadBody(std::span<const std::span<uint8_t>> dest);
  // What the caller of ReadOn makes of the bytes delivered so far: how many of them it takes
  // (the rest go back to the reader), and whether it has all it wants.
  struct Settled {
    size_t taken = 0;
    bool done = false;
  };
  // After Peek (and any ReadBody): delivers the stream into iov, in order: the rest of the peeked
  // fragment, then what the caller expects to follow it (say, more fragments of the same length,
  // their headers and stubs in places of the caller's). After each read, settle(delivered) checks
  // what came: bytes past those it takes are kept for the next Peek or Read, as if never
  // delivered. Reads nothing past iov; reads on only while settle is not done. The caller takes at
  // least the rest of the peeked fragment. False on EOF, an error, or a caller taking too little.
  [[nodiscard]] bool ReadOn(std::span<const iovec> iov,
                            const std::function<Settled(size_t delivered)>& settle);
  // True when the peer has closed or sent unread bytes (an idle connection that is no longer
  // usable).
  [[nodiscard]] bool PeerClosedOrBusy();
  // True when bytes read from the socket wait in the reader.
  [[nodiscard]] bool Buffered() const { return end_ != begin_; }

 private:
  // Ensures need bytes are buffered; false on EOF or error. Reads whatever the socket holds, up to
  // the buffer's size, or to `most` bytes buffered when that is given.
  bool Fill(size_t need, size_t most = SIZE_MAX);
  int fd_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool error_ = false;
  size_t headLeft_ = 0;  // the peeked head, still in the buffer
  size_t bodyLeft_ = 0;  // bytes of the peeked fragment past its head not yet delivered
  size_t spill_ = 0;     // how much of the next fragment a body read may buffer
};

// Looks for bytes to read on fd for at most `most` without sleeping, yielding to the other threads
// runnable here; one thread of the process at a time (the others return at once). For a reply
// that comes within microseconds: a thread that sleeps for it pays for being put to sleep and
// woken, on each call. Reads nothing.
void AwaitReadable(int fd, std::chrono::microseconds most);

// Sends small PDUs at once (TCP_NODELAY).
void SetNoDelay(int fd);
// True for an IPv4 or IPv6 loopback address (a v4-mapped 127.x address too).
[[nodiscard]] bool IsLoopback(const sockaddr* address);
// Sets up a socket accepted on a ListenTcp listener: TCP_NODELAY, and for a peer outside the
// loopback addresses the system's default congestion control (a listener's sockets inherit one that
// never paces, meant for peers on this machine).
void SetUpAcceptedTcp(int fd);

// Writes every byte of the vectors (MSG_NOSIGNAL); false when the peer is gone, or when the
// socket takes nothing for timeoutMs (-1: no limit; otherwise no write waits, even on a blocking
// socket, and the time-out bounds each wait for room).
[[nodiscard]] bool SendAll(int fd, iovec* iov, int count, int timeoutMs = -1);
[[nodiscard]] bool SendAll(int fd, const std::vector<uint8_t>& bytes);

// Opens a listening TCP socket on bindAddress (empty = every address) and port (0 = any free
// port). Gives kRpcDuplicateEndpoint when the port is in use. Accepted sockets are set up with
// SetUpAcceptedTcp.
[[nodiscard]] RpcStatus ListenTcp(const std::string& bindAddress, uint16_t port, Fd* out,
                                  uint16_t* boundPort);
// Opens a listening Unix socket at path; a live socket there gives kRpcDuplicateEndpoint, a stale
// one is replaced.
[[nodiscard]] RpcStatus ListenUnix(const std::string& path, Fd* out);
// Connects; kRpcServerUnavailable when nothing answers. A TCP connection to this machine
// (loopback) uses a congestion control that never paces.
[[nodiscard]] RpcStatus ConnectTcp(const std::string& host, uint16_t port, Fd* out);
[[nodiscard]] RpcStatus ConnectUnix(const std::string& path, Fd* out);

}  // namespace QUARLO::Veldra::Platform::Rpc::Net
