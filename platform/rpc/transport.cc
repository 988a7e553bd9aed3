/*
 * Opens, connects and sets up TCP and Unix stream sockets, writes whole buffers to them, and cuts
 * the incoming stream into PDU fragments. The reader keeps one buffer whose bytes from begin_ to
 * end_ are received but not yet taken: Fill tops it up, Read hands out a whole fragment, and Peek
 * followed by ReadBody or ReadOn puts a body straight into the caller's memory. headLeft_ and
 * bodyLeft_ carry a peeked fragment from one call to the next, so the order of those calls
 * matters. A receive that fails or meets the end of the stream sets error_, and nothing here
 * clears it.
 */
#include "platform/rpc/transport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace QUARLO::Veldra::Platform::Rpc::Net {

namespace {

// The least size Fill and ReadBody give the reader's buffer, so that one receive can bring in many
// small fragments.
constexpr size_t kReadChunk = 256 * 1024;

// Congestion control of connections within this machine. The system's default may pace a sender
// (BBR does): on loopback, where nothing is lost and nothing queues, pacing only slows a stream of
// answers down, by a rate the connection estimates once and keeps. Reno never paces and every
// process may choose it.
constexpr char kLocalCongestion[] = "reno";

void SetCongestion(int fd, const std::string& name) {
  // An empty name stands for a default that could not be read; the socket then keeps what it has.
  if (name.empty()) return;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name.data(),
                     static_cast<socklen_t>(name.size()));
}

std::string CongestionOf(int fd) {
  char name[16] = {};  // the kernel's longest name (TCP_CA_NAME_MAX)
  socklen_t len = sizeof name;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &len) != 0) return {};
  // A name that fills the array has no terminating zero, so the length is bounded by what the
  // kernel wrote and by the array.
  return std::string(name, strnlen(name, std::min<size_t>(len, sizeof name)));
}

// The congestion control a new TCP socket gets from the system.
const std::string& DefaultCongestion() {
  // Asked once per process from a socket that is closed again at once; a later change of the
  // system's setting is not noticed.
  static const std::string name = [] {
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.Valid() ? CongestionOf(probe.Get()) : std::string();
  }();
  return name;
}

bool FillUnixAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes is the
  // longest that passes.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

void AwaitReadable(int fd, std::chrono::microseconds most) {
  static std::atomic<bool> looking{false};
  // The thread that swaps false for true does the looking; one that finds true already there
  // leaves without waiting.
  if (looking.exchange(true, std::memory_order_acquire)) return;
  const auto until = std::chrono::steady_clock::now() + most;
  uint8_t probe = 0;
  // MSG_PEEK leaves the byte for the real read. End of stream (0) and hard errors end the loop
  // too, so the caller's next read meets them without delay.
  while (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
         (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
         std::chrono::steady_clock::now() < until) {
    sched_yield();
  }
  // Each way out after the exchange must pass here, or no thread would look again.
  looking.store(false, std::memory_order_release);
}

void SetNoDelay(int fd) {
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool IsLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address holds its IPv4 part in bytes 12 to 15, so byte 12 is the first octet. An
    // IPv6 listener that also takes IPv4 sees its IPv4 peers in this form.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

void SetUpAcceptedTcp(int fd) {
  SetNoDelay(fd);
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // A peer whose address cannot be read is left, like a loopback one, with the setting inherited
  // from the listener.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      IsLoopback(reinterpret_cast<const sockaddr*>(&peer))) {
    return;
  }
  // A peer elsewhere: the listener's choice for local peers is not made for real networks.
  const std::string& system = DefaultCongestion();
  if (!system.empty() && CongestionOf(fd) != system) SetCongestion(fd, system);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and leave the object empty.
  if (this != &o) {
    Reset();
    fd_ = o.Release();
  }
  return *this;
}

// Gives the descriptor up without closing it; from here on closing it is the caller's duty.
int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number keeps a second Reset, or the destructor, from closing a descriptor the
  // kernel has since given to someone else.
  fd_ = -1;
}

bool PduReader::Fill(size_t need, size_t most) {
  // Comes before the error test, so bytes that arrived before a failure can still be read.
  if (end_ - begin_ >= need) return true;
  if (error_) return false;
  // Moving the unread bytes to the front, like the resize below, invalidates spans handed out
  // earlier.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() < std::max(need, kReadChunk)) buf_.resize(std::max(need, kReadChunk));
  while (end_ < need) {
    // With 40 bytes held, need 100 and most 200, room is 160. Taking the larger of most and need
    // keeps room above zero while bytes are lacking; a receive of length 0 would return 0 and look
    // like the end of the stream.
    const size_t room = std::min(buf_.size(), std::max(most, need)) - end_;
    const ssize_t n = ::recv(fd_, buf_.data() + end_, room, 0);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error_ = true;
      return false;
    }
  }
  return true;
}

PduReader::Result PduReader::Read(std::span<const uint8_t>& pdu, Pdu::Header& header,
                                  size_t maxFragment) {
  // Once ReadBody or ReadOn has dropped the head, the next byte lies inside a body and must not be
  // parsed as a header.
  if (headLeft_ == 0 && bodyLeft_ != 0) return Result::kError;  // a body half delivered
  headLeft_ = bodyLeft_ = 0;  // a peeked fragment is read again from its start
  if (!Fill(Pdu::kHeaderSize)) {
    // An end between fragments is a plain close; an end after part of a header is an error.
    return end_ == begin_ ? Result::kClosed : Result::kError;
  }
  auto parsed = Pdu::ParseHeader(std::span<const uint8_t>(buf_.data() + begin_, end_ - begin_));
  if (!parsed) return Result::kMalformed;
  // Tested before the second Fill, so a length sent by the peer cannot grow the buffer past
  // maxFragment.
  if (parsed->fragLength > maxFragment) return Result::kTooLarge;
  if (!Fill(parsed->fragLength)) return Result::kError;
  // Built only after the last Fill, which may have moved or reallocated the buffer.
  pdu = std::span<const uint8_t>(buf_.data() + begin_, parsed->fragLength);
  // The bytes count as taken but stay in place until a later call refills the buffer, which is why
  // pdu can view them.
  begin_ += parsed->fragLength;
  header = *parsed;
  return Result::kOk;
}

PduReader::Result PduReader::Peek(std::span<const uint8_t>& head, Pdu::Header& header,
                                  size_t headSize, size_t maxFragment, size_t readAhead) {
  if (headLeft_ == 0 && bodyLeft_ != 0) return Result::kError;  // a body half delivered
  headLeft_ = bodyLeft_ = 0;  // a peeked fragment is read again from its start
  headSize = std::max(headSize, Pdu::kHeaderSize);
  if (!Fill(Pdu::kHeaderSize, headSize + readAhead)) {
    return end_ == begin_ ? Result::kClosed : Result::kError;
  }
  auto parsed = Pdu::ParseHeader(std::span<const uint8_t>(buf_.data() + begin_, end_ - begin_));
  if (!parsed) return Result::kMalformed;
  if (parsed->fragLength > maxFragment) return Result::kTooLarge;
  // With headSize 40, a fragment of 100 bytes gives a head of 40 and leaves 60 in bodyLeft_; one
  // of 30 gives a head of 30 and no body.
  const size_t headLength = std::min<size_t>(headSize, parsed->fragLength);
  if (!Fill(headLength, headSize + readAhead)) return Result::kError;
  head = std::span<const uint8_t>(buf_.data() + begin_, headLength);
  header = *parsed;
  // begin_ stays at the fragment's start, so a Read or another Peek can still begin there.
  headLeft_ = headLength;
  bodyLeft_ = parsed->fragLength - headLength;
  spill_ = headLength;
  return Result::kOk;
}

bool PduReader::ReadBody(std::span<const std::span<uint8_t>> dest) {
  size_t want = 0;
  for (const auto& d : dest) want += d.size();
  // Refused before any state changes, so after asking for too much the peeked fragment is still
  // intact.
  if (want > bodyLeft_ || error_) return false;
  begin_ += headLeft_;
  headLeft_ = 0;
  // What the buffer already holds first.
  size_t piece = 0;
  size_t into = 0;  // bytes of dest[piece] already filled
  // With 10 bytes buffered and pieces of 4 and 20, the first piece is filled and the second gets
  // 6; the socket read below goes on at its byte 6.
  while (piece < dest.size() && begin_ < end_) {
    const size_t n = std::min(dest[piece].size() - into, end_ - begin_);
    std::memcpy(dest[piece].data() + into, buf_.data() + begin_, n);
    begin_ += n;
    into += n;
    bodyLeft_ -= n;
    want -= n;
    if (into == dest[piece].size()) {
      ++piece;
      into = 0;
    }
  }
  if (want == 0) return true;
  // The buffer is empty: the rest comes straight from the socket, and the read that ends the
  // fragment may bring the next one's head into the buffer.
  begin_ = end_ = 0;
  // The buffer must reach its size before iov points into it; a later resize could leave that
  // pointer dangling.
  if (buf_.size() < std::max(spill_, kReadChunk)) buf_.resize(std::max(spill_, kReadChunk));
  std::vector<iovec> iov;
  iov.reserve(dest.size() - piece + 1);
  for (size_t i = piece; i < dest.size(); ++i) {
    if (dest[i].size() > into) iov.push_back({dest[i].data() + into, dest[i].size() - into});
    into = 0;
  }
  // Only when this call takes the last of the body do the bytes after it belong to the next
  // fragment.
  const bool ends = want == bodyLeft_;
  if (ends && spill_ > 0) iov.push_back({buf_.data(), spill_});
  size_t first = 0;
  while (want > 0) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = iov.size() - first;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = true;
      return false;
    }
    auto got = static_cast<size_t>(n);
    // With 100 bytes wanted and 124 received, 100 are body and 24 are the next fragment's start,
    // so end_ becomes 24.
    const size_t body = std::min(got, want);
    want -= body;
    bodyLeft_ -= body;
    end_ += got - body;  // the next fragment's first bytes, in the buffer
    // A receive may stop anywhere: full vectors are passed over and the one it stopped in is
    // shortened from its front.
    while (first < iov.size() && got >= iov[first].iov_len) {
      got -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + got;
      iov[first].iov_len -= got;
    }
  }
  return true;
}

bool PduReader::ReadOn(std::span<const iovec> iov,
                       const std::function<Settled(size_t delivered)>& settle) {
  if (error_) return false;
  begin_ += headLeft_;
  headLeft_ = 0;
  // A working copy, since progress changes its entries; the original lengths are needed below to
  // find the bytes handed back.
  std::vector<iovec> rest(iov.begin(), iov.end());
  size_t first = 0;  // rest[first] is where the next byte goes
  size_t total = 0;
  for (const iovec& v : iov) total += v.iov_len;
  const auto advance = [&](size_t n) {
    while (first < rest.size() && n >= rest[first].iov_len) {
      n -= rest[first].iov_len;
      ++first;
    }
    if (first < rest.size()) {
      rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + n;
      rest[first].iov_len -= n;
    }
  };
  // What the buffer already holds first.
  size_t delivered = 0;
  while (first < rest.size() && begin_ < end_) {
    const size_t n = std::min(rest[first].iov_len, end_ - begin_);
    std::memcpy(rest[first].iov_base, buf_.data() + begin_, n);
    begin_ += n;
    delivered += n;
    advance(n);
  }
  for (;;) {
    // Asked before the first receive as well, since the buffered bytes may already be enough and a
    // needless receive could block.
    const Settled s = settle(delivered);
    if (s.done) {
      // The caller can take no more than was delivered, and must take at least the rest of the
      // peeked fragment, so that the next byte starts a header.
      if (s.taken > delivered || s.taken < bodyLeft_) {
        error_ = true;
        return false;
      }
      bodyLeft_ = 0;
      if (s.taken == delivered) return true;
      // The bytes not taken go back in front of what the buffer holds, in stream order.
      const size_t back = delivered - s.taken;
      const size_t held = end_ - begin_;
      std::vector<uint8_t> bytes(back + held);
      size_t at = 0, skip = s.taken;
      // Finds the first byte not taken. With vectors of 100 and 100, 150 delivered and 120 taken,
      // the first vector is skipped and 30 bytes are copied from offset 20 of the second.
      for (const iovec& v : iov) {
        if (at == back) break;
        if (skip >= v.iov_len) {
          skip -= v.iov_len;
          continue;
        }
        const size_t n = std::min(v.iov_len - skip, back - at);
        std::memcpy(bytes.data() + at, static_cast<const uint8_t*>(v.iov_base) + skip, n);
        at += n;
        skip = 0;
      }
      // Bytes still in the buffer came later in the stream, so they go behind those handed back.
      if (held > 0) std::memcpy(bytes.data() + back, buf_.data() + begin_, held);
      if (buf_.size() < bytes.size()) buf_.resize(bytes.size());
      std::memcpy(buf_.data(), bytes.data(), bytes.size());
      begin_ = 0;
      end_ = bytes.size();
      return true;
    }
    // A receive with no room left would return 0 and pass for the end of the stream.
    if (delivered == total) {  // the caller wants more than it gave room for
      error_ = true;
      return false;
    }
    msghdr msg{};
    msg.msg_iov = rest.data() + first;
    msg.msg_iovlen = rest.size() - first;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = true;
      return false;
    }
    delivered += static_cast<size_t>(n);
    advance(static_cast<size_t>(n));
  }
}

bool PduReader::PeerClosedOrBusy() {
  if (error_ || end_ != begin_) return true;
  pollfd p{fd_, POLLIN, 0};
  const int n = ::poll(&p, 1, 0);
  // Data, end of stream, a hang-up and a failed poll all count; only a quiet socket gives 0.
  return n != 0;
}

bool SendAll(int fd, iovec* iov, int count, int timeoutMs) {
  // Progress is kept in the caller's own vectors, so they are changed on return and cannot be sent
  // again as they are.
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The peer's side is full: wait until it takes bytes again, within the limit.
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
          // The full time-out starts anew at each wait, so a slow peer that keeps taking bytes can
          // hold the call for longer than timeoutMs.
          ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return false;
        continue;
      }
      return false;
    }
    auto left = static_cast<size_t>(n);
    // With vectors of 10 and 20 and 15 bytes sent, the first is done and the second goes on at
    // offset 5 with 15 left.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  iovec v{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  return SendAll(fd, &v, 1);
}

RpcStatus ListenTcp(const std::string& bindAddress, uint16_t port, Fd* out, uint16_t* boundPort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(bindAddress.empty() ? nullptr : bindAddress.c_str(), service.c_str(), &hints,
                    &list) != 0) {
    return kRpcInvalidNetAddr;
  }
  // Prefer an IPv6 wildcard that also takes IPv4, else the first address that binds.
  RpcStatus status = kRpcCantCreateEndpoint;
  for (int pass = 0; pass < 2 && status != kRpcOk; ++pass) {
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      // Pass 0 tries the IPv6 addresses, pass 1 the others.
      if ((pass == 0) != (a->ai_family == AF_INET6)) continue;
      Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd.Valid()) continue;
      int one = 1, zero = 0;
      (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (a->ai_family == AF_INET6 && bindAddress.empty()) {
        (void)::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      }
      // Accepted sockets inherit it; SetUpAcceptedTcp gives peers elsewhere the system's own.
      SetCongestion(fd.Get(), kLocalCongestion);
      if (::bind(fd.Get(), a->ai_addr, a->ai_addrlen) != 0) {
        // A taken port ends the search: going on could bind the same port for the other address
        // family while another socket holds it here.
        if (errno == EADDRINUSE) {
          status = kRpcDuplicateEndpoint;
          break;
        }
        continue;
      }
      if (::listen(fd.Get(), SOMAXCONN) != 0) continue;
      // Port 0 lets the kernel choose, so the real number is read back from the socket.
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&ss), &len);
      *boundPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
      *out = std::move(fd);
      status = kRpcOk;
      break;
    }
    if (status == kRpcDuplicateEndpoint) break;
  }
  ::freeaddrinfo(list);
  return status;
}

RpcStatus ListenUnix(const std::string& path, Fd* out) {
  sockaddr_un addr;
  if (!FillUnixAddress(path, &addr)) return kRpcInvalidEndpointFormat;
  // The second attempt is for the case where the first found a leftover socket file and removed
  // it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return kRpcCantCreateEndpoint;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (::listen(fd.Get(), SOMAXCONN) != 0) return kRpcCantCreateEndpoint;
      *out = std::move(fd);
      return kRpcOk;
    }
    if (errno != EADDRINUSE) return kRpcCantCreateEndpoint;
    // Someone answering there owns the name; a socket nobody answers on is left over.
    Fd probe;
    if (ConnectUnix(path, &probe) == kRpcOk) return kRpcDuplicateEndpoint;
    ::unlink(path.c_str());
  }
  return kRpcDuplicateEndpoint;
}

RpcStatus ConnectTcp(const std::string& host, uint16_t port, Fd* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list) != 0) {
    return kRpcServerUnavailable;
  }
  RpcStatus status = kRpcServerUnavailable;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.Valid()) continue;
    // Set before connecting, so it applies from the connection's start.
    if (IsLoopback(a->ai_addr)) SetCongestion(fd.Get(), kLocalCongestion);
    int rc;
    do {
      rc = ::connect(fd.Get(), a->ai_addr, a->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    // The failed socket closes here and the resolver's next address is tried.
    if (rc != 0) continue;
    SetNoDelay(fd.Get());
    *out = std::move(fd);
    status = kRpcOk;
    break;
  }
  ::freeaddrinfo(list);
  return status;
}

RpcStatus ConnectUnix(const std::string& path, Fd* out) {
  sockaddr_un addr;
  // A path that is empty or too long can have no listener, so it is reported like one that nobody
  // answers on.
  if (!FillUnixAddress(path, &addr)) return kRpcServerUnavailable;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return kRpcServerUnavailable;
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return kRpcServerUnavailable;
  *out = std::move(fd);
  return kRpcOk;
}

}  // namespace QUARLO::Veldra::Platform::Rpc::Net
