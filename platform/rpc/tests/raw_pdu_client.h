// A client of the runtime's tests that sends PDUs as bytes chosen by the test (hostile ones
// included) over TCP, from a chosen local address, and reads whole PDUs back.
// Not thread-safe: one owner per connection; the socket closes with the object.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"

namespace QUARLO::Veldra::Platform::Rpc::Testing {

using Bytes = std::vector<uint8_t>;

inline Bytes BindPdu(uint32_t callId, const SyntaxId& iface, const SyntaxId& transfer,
                     uint16_t maxFrag = 4280) {
  Pdu::Bind b;
  b.maxXmitFrag = maxFrag;
  b.maxRecvFrag = maxFrag;
  b.contexts.push_back({0, iface, {transfer}});
  return Pdu::BuildBind(Pdu::kBind, callId, b);
}

// One request fragment; allocHint 0 gives the stub's size.
inline Bytes RequestPdu(uint32_t callId, uint16_t ctx, uint16_t opnum, const Bytes& stub,
                        uint8_t flags = Pdu::kFirstFrag | Pdu::kLastFrag, uint32_t allocHint = 0) {
  Bytes pdu(Pdu::kRequestHeaderSize + stub.size());
  Pdu::WriteRequestHeader(pdu.data(), flags, callId,
                          allocHint != 0 ? allocHint : static_cast<uint32_t>(stub.size()), ctx,
                          opnum, static_cast<uint16_t>(pdu.size()), nullptr);
  std::copy(stub.begin(), stub.end(), pdu.begin() + Pdu::kRequestHeaderSize);
  return pdu;
}

inline Bytes MakeStub(const std::function<void(NdrWriter&)>& fill) {
  NdrWriter w;
  fill(w);
  return w.Buffer();
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The status of a fault PDU (0 for anything shorter).
inline uint32_t FaultStatus(const Bytes& p) {
  return p.size() >= 28
             ? static_cast<uint32_t>(p[24] | (p[25] << 8) | (p[26] << 16) | (p[27] << 24))
             : 0;
}

class RawConnection {
 public:
  // Connects to 127.0.0.1:port from the local address given (any loopback address works).
  explicit RawConnection(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, from, &local.sin_addr), 1) << from;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    EXPECT_TRUE(connected_);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] int Fd() const { return fd_; }
  // False once the server has stopped taking bytes.
  bool Send(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  // Shrinks the receive buffer (before the server writes), so an answer that is not read stays
  // with the server.
  void SetSmallReceiveBuffer() {
    int size = 4096;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  // True when something (bytes or the end) can be read within timeoutMs.
  bool Readable(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  // One whole PDU, or an empty vector once the server has closed the connection (or after
  // timeoutMs without bytes, a guard against a server that never answers).
  Bytes Read(int timeoutMs = 20000) {
    Bytes head = ReadN(16, timeoutMs);
    if (head.size() < 16) return {};
    const uint16_t len = static_cast<uint16_t>(head[8] | (head[9] << 8));
    if (len < 16) return {};
    Bytes rest = ReadN(len - 16u, timeoutMs);
    return Concat(head, rest);
  }
  // True when the server closes the connection within timeoutMs (whatever it sent before).
  bool ClosedWithin(int timeoutMs) { return ReadUntilClosed(timeoutMs) >= 0; }
  // Reads until the server closes the connection: the bytes read, or -1 when more than timeoutMs
  // pass without bytes or the end.
  int64_t ReadUntilClosed(int timeoutMs) {
    int64_t total = 0;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return -1;
      uint8_t buf[65536];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return total;
      total += got;
    }
  }

 private:
  Bytes ReadN(size_t n, int timeoutMs) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return out;
      uint8_t buf[65536];
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return out;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace QUARLO::Veldra::Platform::Rpc::Testing
