#include "tests/support/network.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QUARLO::Veldra::TestSupport {

namespace {

// A TCP socket bound to a free port of `host` (network order), its port in *port; -1 when none
// can be bound.
int BindFreePort(in_addr_t host, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = host;
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    *port = ntohs(address.sin_port);
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

int FreeTcpPort() {
  int port = 0;
  const int fd = BindFreePort(htonl(INADDR_LOOPBACK), &port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

HeldTcpPort::HeldTcpPort() {
  fd_ = BindFreePort(htonl(INADDR_ANY), &port_);
  if (fd_ >= 0 && ::listen(fd_, 1) != 0) Close();
}

HeldTcpPort::~HeldTcpPort() { Close(); }

void HeldTcpPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace QUARLO::Veldra::TestSupport
