// Test support: free TCP ports for servers that tests start.
// Thread-safe: no shared state.
#pragma once

namespace QUARLO::Veldra::TestSupport {

// A TCP port of the loopback that was free a moment ago (bound, then released); 0 when none.
[[nodiscard]] int FreeTcpPort();

// A socket listening on a free TCP port of every address; the port is taken until it is closed.
class HeldTcpPort {
 public:
  HeldTcpPort();
  ~HeldTcpPort();
  HeldTcpPort(const HeldTcpPort&) = delete;
  HeldTcpPort& operator=(const HeldTcpPort&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int fd() const { return fd_; }
  // Lets the port go.
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace QUARLO::Veldra::TestSupport
