/*
 * Carries named pipes over Unix sockets, with system errors translated to Windows codes at each
 * call. A server binds a socket file, listens, and hands out connections whose peer's user it has
 * checked; a client finds the same file from the pipe name, learns the mode from the socket type
 * that connects, and checks the server's user likewise. Both ends then use the same connection
 * class. Waiting is built on poll with a fixed deadline for servers and readers, and on repeated
 * attempts with short sleeps for clients.
 */
#include "platform/pipe/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "platform/base/runtime_dir.h"

namespace QUARLO::Veldra::Platform {

namespace {

using Clock = std::chrono::steady_clock;

// The type also tells a client the mode: connecting with the wrong one fails with EPROTOTYPE,
// which ConnectPipe relies on.
int SocketType(PipeMode mode) { return mode == PipeMode::kMessage ? SOCK_SEQPACKET : SOCK_STREAM; }

// Resolves a pipe name to its socket address; 0 or a pipe code.
uint32_t MakeAddress(const std::string& name, std::string& path, sockaddr_un& addr) {
  if (name.empty()) return kErrorInvalidParameter;
  try {
    path = PipeSocketPath(name);
  } catch (const std::exception&) {
    return kErrorAccessDenied;  // the runtime folder is missing or not private
  }
  // An equal size is refused too, since the zeroed address must keep one byte for the terminator:
  // with Linux's 108-byte field the longest path is 107.
  if (path.size() >= sizeof(addr.sun_path)) return kErrorFilenameExcedRange;
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  return kErrorSuccess;
}

// Remaining milliseconds until the deadline, for poll(); -1 when there is none.
int Remaining(bool hasDeadline, Clock::time_point deadline) {
  if (!hasDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A passed deadline must become 0, as poll takes a negative number for no limit.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits for `events` on fd; 1 ready, 0 time-out, -1 failure.
int PollFor(int fd, short events, int timeoutMs, short* revents = nullptr) {
  const bool hasDeadline = timeoutMs >= 0;
  // The deadline is fixed once, so signals cannot stretch the wait: a 100 ms wait interrupted
  // after 60 ms resumes with 40.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, Remaining(hasDeadline, deadline));
    // Hang-up and error count as ready as well; the caller's next socket call finds out which it
    // was.
    if (rc > 0) {
      if (revents != nullptr) *revents = p.revents;
      return 1;
    }
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Message-mode sockets ask for the sender's credentials with every message (see Read).
bool PassCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

// The kernel records these credentials when the peer connects or listens, so they do not follow
// later changes in that process.
bool PeerOf(int fd, PipePeer& peer) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The reset makes a second close harmless; the old number may by then belong to another file.
  fd = -1;
}

// One non-blocking connection attempt of the given socket type. 0 with fd set, or an errno.
int TryConnect(const sockaddr_un& addr, int type, int& fd) {
  // Non-blocking, so a full queue at the server answers EAGAIN at once instead of holding the
  // caller.
  fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    CloseFd(fd);
    return err;
  }
  return 0;
}

uint32_t ConnectErrorCode(int err) {
  switch (err) {
    // A missing file and a file whose server has died both mean that nobody serves the name.
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EAGAIN:
      return kErrorPipeBusy;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    default:
      return kPipeGenFailure;
  }
}

}  // namespace

// The effective user is compared because SO_PEERCRED reports the peer's effective user too.
bool IsTrustedPipePeer(uid_t peerUid) { return peerUid == 0 || peerUid == ::geteuid(); }

// ---------------------------------------------------------------------------------------------
// PipeConnection

PipeConnection::~PipeConnection() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor now owned here.
PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), peer_(other.peer_) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  // Without this test, assigning an object to itself would close the very descriptor it is about
  // to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    peer_ = other.peer_;
  }
  return *this;
}

void PipeConnection::Close() {
  CloseFd(fd_);
  peer_ = PipePeer{};
}

void PipeConnection::Shutdown() {
  // The descriptor stays open, so its number cannot be reused under a thread still blocked on it;
  // the owner calls Close afterwards.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

uint32_t PipeConnection::Write(const void* data, size_t size) {
  if (fd_ < 0) return kErrorInvalidHandle;
  static const char kEmpty = 0;
  // An empty message still gets a valid pointer, so null with size 0 is accepted, while null with
  // a size is refused below.
  const char* bytes = size == 0 || data == nullptr ? &kEmpty : static_cast<const char*>(data);
  if (size > 0 && data == nullptr) return kErrorInvalidParameter;
  if (mode_ == PipeMode::kMessage) {
    bool grown = false;
    for (;;) {
      // A message goes out whole or not at all, so there is no remainder to send. MSG_NOSIGNAL
      // turns a vanished reader into EPIPE instead of a signal that could end the process.
      const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
      if (n >= 0) return kErrorSuccess;
      if (errno == EINTR) continue;
      // A 1,000,000-byte message asks for 2,065,536 bytes, and no request exceeds 64 MiB. The
      // kernel may grant less, so the result shows in the second send: if that is still too large,
      // the write fails.
      if (errno == EMSGSIZE && !grown) {
        // A message larger than the send buffer: make room for it once.
        int want = static_cast<int>(std::min<size_t>(size * 2 + 65536, 64u << 20));
        (void)::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
        grown = true;
        continue;
      }
      if (errno == EMSGSIZE || errno == ENOBUFS || errno == ENOMEM) return kErrorNotEnoughMemory;
      if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return kErrorNoData;
      return kPipeGenFailure;
    }
  }
  // A stream may take part of the bytes, so the loop resumes at the first unsent one. After a
  // failure some may already have gone out, and the caller is not told how many. Size 0 sends
  // nothing here.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd_, bytes + done, size - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return kErrorNoData;
    return kPipeGenFailure;
  }
  return kErrorSuccess;
}

uint32_t PipeConnection::Read(std::string& out, int timeoutMs, size_t maxBytes) {
  out.clear();
  if (fd_ < 0) return kErrorInvalidHandle;
  // The time-out covers just this wait for data; the receive calls below have no deadline of their
  // own.
  const int ready = PollFor(fd_, POLLIN, timeoutMs);
  if (ready == 0) return kWaitTimeout;
  if (ready < 0) return kPipeGenFailure;

  if (mode_ == PipeMode::kMessage) {
    for (;;) {
      // Peeking with credentials asked for tells an empty message (it carries them) from the end
      // of the connection (no message at all).
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr msg{};
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // With no data buffer, MSG_TRUNC still returns the full message length and MSG_PEEK leaves
      // the message queued, so the string can be sized before the real read. A buffer too small
      // would lose the tail.
      const ssize_t len = ::recvmsg(fd_, &msg, MSG_PEEK | MSG_TRUNC);
      if (len < 0) {
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return kErrorBrokenPipe;
        return kPipeGenFailure;
      }
      if (len == 0) {
        if (msg.msg_controllen == 0) return kErrorBrokenPipe;
        // The empty message was merely peeked at; unless it is taken out, the next Read would find
        // it again.
        char one;
        (void)::recv(fd_, &one, sizeof one, 0);
        return kErrorSuccess;
      }
      out.resize(static_cast<size_t>(len));
      const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.clear();
        return errno == ECONNRESET ? kErrorBrokenPipe : kPipeGenFailure;
      }
      out.resize(static_cast<size_t>(n));
      return kErrorSuccess;
    }
  }

  // At least one byte is requested, as a zero-length receive returns 0 and would pass for a closed
  // connection.
  out.resize(std::max<size_t>(maxBytes, 1));
  for (;;) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.clear();
      return n == 0 || errno == ECONNRESET ? kErrorBrokenPipe : kPipeGenFailure;
    }
    out.resize(static_cast<size_t>(n));
    return kErrorSuccess;
  }
}

// ---------------------------------------------------------------------------------------------
// PipeServer

PipeServer::~PipeServer() { Close(); }

PipeServer::PipeServer(PipeServer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_),
      path_(std::move(other.path_)),
      ino_(other.ino_),
      dev_(other.dev_) {
  // A moved-from string has no guaranteed content; clearing it keeps SocketPath empty on the
  // source.
  other.path_.clear();
}

PipeServer& PipeServer::operator=(PipeServer&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    path_ = std::move(other.path_);
    ino_ = other.ino_;
    dev_ = other.dev_;
    other.path_.clear();
  }
  return *this;
}

uint32_t PipeServer::Create(const std::string& name, PipeMode mode, int maxInstances) {
  // Runs before the arguments are checked, so even a refused call ends what this object was
  // serving.
  Close();
  if (maxInstances < 1 || maxInstances > kPipeUnlimitedInstances) return kErrorInvalidParameter;
  std::string path;
  sockaddr_un addr{};
  if (const uint32_t rc = MakeAddress(name, path, addr); rc != kErrorSuccess) return rc;

  int fd = ::socket(AF_UNIX, SocketType(mode) | SOCK_CLOEXEC, 0);
  if (fd < 0) return kPipeGenFailure;
  // Two tries at most: the first may meet a leftover file and remove it; if the name is taken
  // again at the second, the call gives up.
  for (int attempt = 0;; ++attempt) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno != EADDRINUSE || attempt > 0) {
      const int err = errno;
      CloseFd(fd);
      return err == EACCES ? kErrorAccessDenied : kPipeGenFailure;
    }
    // The name exists: a live server keeps it; a socket left by a dead one is replaced.
    int probe = -1;
    const int err = TryConnect(addr, SocketType(mode), probe);
    CloseFd(probe);
    // Just ECONNREFUSED shows that nobody listens. Success, EAGAIN from a full queue and
    // EPROTOTYPE from a server in the other mode all point to a live one, whose file must stay.
    if (err != ECONNREFUSED) {
      CloseFd(fd);
      return kErrorAccessDenied;
    }
    struct stat st {};
    // lstat does not follow a link, and the type test keeps an ordinary file that happens to bear
    // the name from being deleted.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) {
      CloseFd(fd);
      return kErrorAccessDenied;
    }
  }
  struct stat st {};
  // The order matters: clients are refused until listen, so the file has its owner-only mode
  // before anyone can connect. The lstat result identifies the file for Close.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
      ::listen(fd, maxInstances) != 0) {
    ::unlink(path.c_str());
    CloseFd(fd);
    return kPipeGenFailure;
  }
  fd_ = fd;
  mode_ = mode;
  path_ = path;
  ino_ = st.st_ino;
  dev_ = st.st_dev;
  return kErrorSuccess;
}

uint32_t PipeServer::Accept(PipeConnection& connection, int timeoutMs) {
  if (fd_ < 0) return kErrorInvalidHandle;
  const bool hasDeadline = timeoutMs >= 0;
  // One deadline spans the whole loop, so clients turned away use up the time-out instead of
  // restarting it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const int ready = PollFor(fd_, POLLIN, Remaining(hasDeadline, deadline));
    if (ready == 0) return kWaitTimeout;
    if (ready < 0) return kPipeGenFailure;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The client may give up between poll and accept; that is no fault of the server, so the
      // wait goes on.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return errno == EINVAL || errno == EBADF ? kErrorInvalidHandle : kPipeGenFailure;
    }
    PipePeer peer;
    // Credentials are switched on before the connection is handed over, because Read needs them to
    // tell an empty message from the end.
    if (!PeerOf(fd, peer) || !IsTrustedPipePeer(peer.uid) ||
        (mode_ == PipeMode::kMessage && !PassCredentials(fd))) {
      CloseFd(fd);  // a client of another user is not served
      continue;
    }
    connection = PipeConnection(fd, mode_, peer);
    return kErrorSuccess;
  }
}

void PipeServer::Close() {
  if (fd_ >= 0 && !path_.empty()) {
    // Remove the name only while it is still this server's socket.
    struct stat st {};
    // Another server may have replaced the file meanwhile; inode and device together show whether
    // it is still the one Create made.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_ && st.st_dev == dev_) {
      ::unlink(path_.c_str());
    }
  }
  CloseFd(fd_);
  path_.clear();
}

// ---------------------------------------------------------------------------------------------
// Client side

uint32_t ConnectPipe(const std::string& name, PipeConnection& connection) {
  // After a failure the caller therefore holds a closed connection, not the previous one.
  connection.Close();
  std::string path;
  sockaddr_un addr{};
  if (const uint32_t rc = MakeAddress(name, path, addr); rc != kErrorSuccess) return rc;
  int fd = -1;
  PipeMode mode = PipeMode::kMessage;
  // Message mode is tried first; just a type mismatch leads to the byte-mode try, and any other
  // error is final.
  int err = TryConnect(addr, SOCK_SEQPACKET, fd);
  if (err == EPROTOTYPE) {
    mode = PipeMode::kByte;
    err = TryConnect(addr, SOCK_STREAM, fd);
  }
  if (err != 0) return ConnectErrorCode(err);
  const int flags = ::fcntl(fd, F_GETFL);
  PipePeer peer;
  // Non-blocking mode served the connect alone. Write treats EAGAIN as a general failure, so the
  // socket must block from here on.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !PeerOf(fd, peer) ||
      (mode == PipeMode::kMessage && !PassCredentials(fd))) {
    CloseFd(fd);
    return kPipeGenFailure;
  }
  if (!IsTrustedPipePeer(peer.uid)) {
    CloseFd(fd);
    return kErrorAccessDenied;
  }
  connection = PipeConnection(fd, mode, peer);
  return kErrorSuccess;
}

uint32_t WaitPipe(const std::string& name, int timeoutMs) {
  // Zero selects the default and does not mean a single try.
  if (timeoutMs == kPipeDefaultWait) timeoutMs = 50;
  const bool hasDeadline = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    // A probe connection tells a free instance apart from a busy or absent server; it is closed
    // at once, which the server sees as a client that left.
    PipeConnection probe;
    const uint32_t rc = ConnectPipe(name, probe);
    // Success reserves nothing: another client may take the place before the caller connects, so
    // ConnectPipe can still answer busy.
    if (rc != kErrorPipeBusy) return rc;
    if (hasDeadline && Clock::now() >= deadline) return kPipeSemTimeout;
    // Sleeps 10 ms at most and 1 at least: with 4 ms left it sleeps 4, with none left 1, so the
    // loop does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        hasDeadline ? std::clamp<int>(Remaining(true, deadline), 1, 10) : 10));
  }
}

// Zero here means one attempt, unlike in WaitPipe.
uint32_t ConnectPipeWaiting(const std::string& name, PipeConnection& connection, int timeoutMs) {
  const bool hasDeadline = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const uint32_t rc = ConnectPipe(name, connection);
    // A missing server is waited for as well, so a client may start before its server.
    if (rc != kErrorPipeBusy && rc != kErrorFileNotFound) return rc;
    // Tested after the attempt, so at least one is made even when the time-out has already run
    // out.
    if (hasDeadline && Clock::now() >= deadline) return kPipeSemTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(
        hasDeadline ? std::clamp<int>(Remaining(true, deadline), 1, 10) : 10));
  }
}

}  // namespace QUARLO::Veldra::Platform
