#include "platform/rpc/rpc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <new>
#include <thread>
#include <unordered_map>

#include "platform/base/runtime_dir.h"
#include "platform/rpc/byte_budget.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_settings.h"
#include "platform/rpc/server_connection.h"
#include "platform/rpc/transport.h"
#include "platform/sync/checked_mutex.h"

namespace QUARLO::Veldra::Platform::Rpc {

namespace {

using Clock = std::chrono::steady_clock;

// What an epoll event stands for: a connection (its address), a listener (its address + 1), or
// one of the server's two signals.
constexpr uint64_t kListenerTag = 1;
constexpr uint64_t kWakeEvent = 2;  // a call waits in the queue
constexpr uint64_t kStopEvent = 4;  // the server stops (never read, so every worker sees it)

// After its call, a worker that kept a connection's reading side waits this long for the peer's
// next request before the connection goes back to being watched with the others.
constexpr int kNextRequestWaitMs = 5;
// A reading side kept by calls that run this long goes back to being watched, so that further
// requests of the connection are read meanwhile; waiting workers look this often while any is kept.
constexpr auto kKeptRelease = std::chrono::milliseconds(10);
constexpr int kKeptCheckMs = 10;

bool SameInterface(const SyntaxId& a, const SyntaxId& b) {
  return a.uuid == b.uuid && a.major == b.major && a.minor == b.minor;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Who is at the other end of an accepted connection.
RpcCallerInfo CallerOf(int fd) {
  RpcCallerInfo caller;
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return caller;
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_UNIX) {
    caller.protseq = "ncacn_np";
    caller.local = true;
  } else if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    caller.protseq = "ncacn_ip_tcp";
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) caller.address = text;
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    caller.protseq = "ncacn_ip_tcp";
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], sizeof(v4));
      if (::inet_ntop(AF_INET, &v4, text, sizeof(text)) != nullptr) caller.address = text;
    } else {
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)) != nullptr) {
        caller.address = text;
      }
    }
  }
  if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
    caller.local = Net::IsLoopback(reinterpret_cast<const sockaddr*>(&peer));
  }
  return caller;
}

// The key a connection counts under in the per-address limit: the peer's address, or one key
// for every caller through a pipe (they are all on this machine).
std::string AddressKey(const RpcCallerInfo& caller) {
  return caller.protseq == "ncacn_np" ? std::string("\\pipe") : caller.address;
}

}  // namespace

// The server: endpoints and registrations, and a pool of workers that wait on one epoll set for
// whatever is ready (a listener, a connection's bytes, a queued call). The worker that reads a
// whole request runs it itself, after making sure another worker watches the sockets meanwhile;
// when the peer sent nothing after the request, the connection is not watched while the call runs
// and the same worker reads the peer's next request after the answer (for a short while, then the
// connection is watched again), so a client calling in turn is served by one thread.
class RpcServer::Impl final : public ConnectionHost {
 public:
  explicit Impl(RpcServerOptions options);
  ~Impl() override;

  RpcStatus UseProtseqEp(std::string_view protseq, unsigned maxCalls, std::string_view endpoint);
  RpcStatus RegisterIfEx(std::shared_ptr<const RpcServerInterface> iface, unsigned flags,
                         unsigned maxCalls);
  RpcStatus Listen(unsigned maxCalls, bool dontWait);
  RpcStatus StopListening();
  RpcStatus UnregisterIf(const InterfaceSpec* iface, bool waitForCalls);
  int TcpPort() const;
  RpcServerStats Stats() const;
  void Shutdown();

  // ConnectionHost
  const RpcServerOptions& Options() const override { return options_; }
  ByteBudget& Budget() override { return budget_; }
  std::shared_ptr<RegisteredInterface> FindServed(const SyntaxId& syntax,
                                                  bool exactVersion) override;
  std::shared_ptr<RegisteredInterface> StartCall(const SyntaxId& syntax,
                                                 uint64_t* generation) override;
  bool StartCallAgain(RegisteredInterface& r, uint64_t generation) override;
  void CallFinished(RegisteredInterface& r) override;
  uint32_t NextAssocGroup() override { return nextAssocGroup_.fetch_add(1) + 1; }
  void WatchAgain(ServerConnection& c) override;
  void Forget(ServerConnection& c) override;
  void ReadingKept(int delta) override { keptReadings_.fetch_add(delta); }
  bool ServingOneClient() const override {
    return keptReadings_.load(std::memory_order_relaxed) == 0;
  }

 private:
  std::shared_ptr<RegisteredInterface> FindServedLocked(const SyntaxId& syntax, bool exactVersion)
      REQUIRES(mu_);
  struct Listener {
    std::string protseq;
    std::string endpoint;
    std::string secondaryAddress;
    std::string unixPath;
    uint16_t port = 0;
    Net::Fd fd;
    bool paused = false;  // out of descriptors: watched again by the housekeeping
  };

  // Workers.
  void RaiseThreadLimit(unsigned maxCalls);
  void EnsureWorker();
  void EnsureSpareWorker();
  void SpawnLocked() REQUIRES(poolMu_);
  void JoinFinishedLocked() REQUIRES(poolMu_);
  bool ReleaseSelf(std::thread::id self);
  void WorkerMain();
  bool PopQueued(ServerCall* call);
  void Queue(ServerCall call);
  void TakeWakeCount();
  void RunCalls(std::vector<ServerCall> calls);

  // Sockets.
  void Watch(int op, int fd, uint64_t data);
  void AcceptAll(Listener* l);
  void Admit(Net::Fd fd, const Listener& l);
  void Housekeeping();
  void ReleaseLongKept();

  const RpcServerOptions options_;
  const int64_t housekeepingPeriodNs_;
  ByteBudget budget_;
  int epoll_ = -1;
  int wakeFd_ = -1;  // a semaphore: one count per queued call
  int stopFd_ = -1;
  std::atomic<uint32_t> nextAssocGroup_{0x5A00};
  // Changes (under mu_) whenever what FindServed answers may change: interfaces registered or
  // removed, listening started or stopped.
  std::atomic<uint64_t> servedGeneration_{1};
  std::atomic<int> waitingForCalls_{0};  // UnregisterIf calls waiting for calls to end
  std::atomic<int64_t> nextHousekeeping_{0};
  std::atomic<int> keptReadings_{0};  // reading sides kept by running calls
  std::atomic<int64_t> nextKeptCheck_{0};

  mutable CheckedMutex mu_;
  CheckedCondVar cv_;
  std::vector<std::unique_ptr<Listener>> listeners_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<RegisteredInterface>> interfaces_ GUARDED_BY(mu_);
  std::unordered_map<const ServerConnection*, std::shared_ptr<ServerConnection>> connections_
      GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> perAddress_ GUARDED_BY(mu_);
  size_t refused_ GUARDED_BY(mu_) = 0;
  bool listening_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;

  mutable CheckedMutex poolMu_;
  std::list<std::thread> threads_ GUARDED_BY(poolMu_);
  std::vector<std::thread::id> finished_ GUARDED_BY(poolMu_);  // ended, not yet joined
  std::deque<ServerCall> queued_ GUARDED_BY(poolMu_);
  size_t threadLimit_ GUARDED_BY(poolMu_) = 2;
  size_t live_ GUARDED_BY(poolMu_) = 0;
  std::atomic<size_t> waiting_{0};  // workers inside epoll_wait
  std::atomic<bool> stop_{false};
};

RpcServer::Impl::Impl(RpcServerOptions options)
    : options_([&] {
        options.maxFragment = std::max(options.maxFragment, Pdu::kMinFragment);
        options.maxCallsPerConnection = std::max<size_t>(options.maxCallsPerConnection, 1);
        options.idleTimeout = std::max(options.idleTimeout, std::chrono::milliseconds(1));
        return options;
      }()),
      housekeepingPeriodNs_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::clamp(
                                std::min(options_.idleTimeout / 4, options_.workerIdleRelease / 2),
                                std::chrono::milliseconds(20), std::chrono::milliseconds(1000)))
                                .count()),
      budget_(options_.maxBytesInFlight) {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ >= 0 && wakeFd_ >= 0 && stopFd_ >= 0) {
    Watch(EPOLL_CTL_ADD, wakeFd_, kWakeEvent);
    Watch(EPOLL_CTL_ADD, stopFd_, kStopEvent);
  }
}

RpcServer::Impl::~Impl() {
  for (int fd : {epoll_, wakeFd_, stopFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void RpcServer::Impl::Watch(int op, int fd, uint64_t data) {
  epoll_event ev{};
  ev.data.u64 = data;
  ev.events = EPOLLIN;
  // The queue's semaphore wakes one worker a count: watched level-triggered, the workers in
  // epoll_wait woke one after another for each queued call (the event stays ready until one of
  // them has read the count) and all but one read nothing.
  if (data == kWakeEvent) ev.events |= EPOLLET;
  if (data != kWakeEvent && data != kStopEvent) ev.events |= EPOLLONESHOT | EPOLLRDHUP;
  (void)::epoll_ctl(epoll_, op, fd, &ev);
}

// ---- workers ----

void RpcServer::Impl::RaiseThreadLimit(unsigned maxCalls) {
  CheckedLock lock(poolMu_);
  // As many calls as asked for may run, and one more worker keeps watching the sockets.
  threadLimit_ = std::max<size_t>(threadLimit_, size_t{std::max(maxCalls, 1u)} + 1);
}

void RpcServer::Impl::EnsureWorker() {
  CheckedLock lock(poolMu_);
  if (live_ == 0 && !stop_) SpawnLocked();
}

void RpcServer::Impl::EnsureSpareWorker() {
  if (waiting_.load() > 0) return;
  CheckedLock lock(poolMu_);
  if (!stop_ && live_ < threadLimit_) SpawnLocked();
}

void RpcServer::Impl::SpawnLocked() {
  JoinFinishedLocked();
  ++live_;
  threads_.emplace_back([this] { WorkerMain(); });
}

void RpcServer::Impl::JoinFinishedLocked() {
  for (const std::thread::id id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();  // it has left WorkerMain already, or is about to
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

bool RpcServer::Impl::ReleaseSelf(std::thread::id self) {
  CheckedLock lock(poolMu_);
  if (stop_ || live_ <= 1 || !queued_.empty()) return false;  // one worker always watches
  --live_;
  finished_.push_back(self);
  return true;
}

bool RpcServer::Impl::PopQueued(ServerCall* call) {
  CheckedLock lock(poolMu_);
  if (queued_.empty()) return false;
  *call = std::move(queued_.front());
  queued_.pop_front();
  return true;
}

void RpcServer::Impl::Queue(ServerCall call) {
  {
    CheckedLock lock(poolMu_);
    queued_.push_back(std::move(call));
  }
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  EnsureSpareWorker();
}

void RpcServer::Impl::TakeWakeCount() {
  uint64_t count = 0;
  if (::read(wakeFd_, &count, sizeof count) != sizeof count) return;  // another worker took it
  // One queued call for this worker. The event fired once for the counts written before it was
  // seen: a count left over is written back, so that its edge wakes the next worker.
  if (::read(wakeFd_, &count, sizeof count) == sizeof count) {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
}

void RpcServer::Impl::RunCalls(std::vector<ServerCall> calls) {
  while (!calls.empty()) {
    // This worker runs the first; the others go to whichever worker is free.
    for (size_t i = 1; i < calls.size(); ++i) Queue(std::move(calls[i]));
    ServerCall call = std::move(calls.front());
    calls.clear();
    EnsureSpareWorker();  // someone watches the sockets while the call runs
    const std::shared_ptr<ServerConnection> connection = call.connection;
    if (connection->Run(call)) {
      connection->Pump(&calls);  // its reading side waited for the slot
    } else if (connection->TakeKept()) {
      // The peer's next request comes to this thread, warm, without waking another one.
      EnsureSpareWorker();
      connection->WaitAndPump(&calls, kNextRequestWaitMs);
    }
  }
}

void RpcServer::Impl::WorkerMain() {
  const int waitMs = static_cast<int>(std::max<int64_t>(housekeepingPeriodNs_ / 1000000, 1));
  auto lastWork = Clock::now();
  for (;;) {
    ServerCall queued;
    if (PopQueued(&queued)) {
      std::vector<ServerCall> calls;
      calls.push_back(std::move(queued));
      RunCalls(std::move(calls));
      lastWork = Clock::now();
      continue;
    }
    if (stop_) break;  // and nothing is queued
    epoll_event ev{};
    const bool kept = keptReadings_.load(std::memory_order_relaxed) > 0;
    ++waiting_;
    const int n = ::epoll_wait(epoll_, &ev, 1, kept ? std::min(waitMs, kKeptCheckMs) : waitMs);
    --waiting_;
    if (NowNs() >= nextHousekeeping_.load(std::memory_order_relaxed)) Housekeeping();
    if (kept) ReleaseLongKept();
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      if (Clock::now() - lastWork >= options_.workerIdleRelease &&
          ReleaseSelf(std::this_thread::get_id())) {
        return;
      }
      continue;
    }
    lastWork = Clock::now();
    const uint64_t data = ev.data.u64;
    if (data == kStopEvent) continue;  // the loop's top sees stop_
    if (data == kWakeEvent) {
      TakeWakeCount();
      continue;
    }
    if ((data & kListenerTag) != 0) {
      AcceptAll(reinterpret_cast<Listener*>(data & ~kListenerTag));
      continue;
    }
    // A connection: the event was for this worker only (one-shot), so the reading side is ours.
    auto* raw = reinterpret_cast<ServerConnection*>(data);
    const std::shared_ptr<ServerConnection> connection = raw->shared_from_this();
    // A peer may keep this worker reading for a while (a large request): someone else watches
    // the other sockets meanwhile. The end of a connection ended from outside is read at once:
    // a mass time-out starts no thread.
    if (!raw->Aborted()) EnsureSpareWorker();
    std::vector<ServerCall> calls;
    connection->Pump(&calls);
    RunCalls(std::move(calls));
  }
  CheckedLock lock(poolMu_);
  --live_;
}

// ---- sockets ----

void RpcServer::Impl::AcceptAll(Listener* l) {
  for (;;) {
    const int c = ::accept4(l->fd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      if (l->protseq == "ncacn_ip_tcp") Net::SetUpAcceptedTcp(c);
      Admit(Net::Fd(c), *l);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // No descriptor left: the housekeeping watches the listener again a little later.
      CheckedLock lock(mu_);
      l->paused = true;
      return;
    }
    return;  // the listener was shut down
  }
  CheckedLock lock(mu_);
  if (!stopping_) Watch(EPOLL_CTL_MOD, l->fd.Get(), reinterpret_cast<uint64_t>(l) | kListenerTag);
}

void RpcServer::Impl::Admit(Net::Fd fd, const Listener& l) {
  RpcCallerInfo caller = CallerOf(fd.Get());
  const std::string key = AddressKey(caller);
  CheckedLock lock(mu_);
  if (stopping_) return;
  const auto counted = perAddress_.find(key);
  if (connections_.size() >= options_.maxConnections ||
      (counted != perAddress_.end() && counted->second >= options_.maxConnectionsPerAddress)) {
    ++refused_;
    return;  // refused: the descriptor closes here, the clients already served go on
  }
  auto connection =
      std::make_shared<ServerConnection>(this, std::move(fd), l.secondaryAddress, std::move(caller));
  ++perAddress_[key];
  const ServerConnection* raw = connection.get();
  connections_.emplace(raw, std::move(connection));
  Watch(EPOLL_CTL_ADD, raw->Fd(), reinterpret_cast<uint64_t>(raw));
}

void RpcServer::Impl::WatchAgain(ServerConnection& c) {
  Watch(EPOLL_CTL_MOD, c.Fd(), reinterpret_cast<uint64_t>(&c));
}

void RpcServer::Impl::Forget(ServerConnection& c) {
  (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.Fd(), nullptr);
  ::shutdown(c.Fd(), SHUT_RDWR);
  CheckedLock lock(mu_);
  if (connections_.erase(&c) == 0) return;
  const auto counted = perAddress_.find(AddressKey(c.Caller()));
  if (counted != perAddress_.end() && --counted->second == 0) perAddress_.erase(counted);
}

void RpcServer::Impl::Housekeeping() {
  int64_t due = nextHousekeeping_.load();
  const int64_t now = NowNs();
  if (now < due ||
      !nextHousekeeping_.compare_exchange_strong(due, now + housekeepingPeriodNs_)) {
    return;  // not due, or another worker does it
  }
  // Each connection ended wakes a worker, and a worker that finds none other waiting starts one:
  // a few at a time, so that a mass time-out does not start a thread for every connection. The
  // next few follow shortly, once the workers of these wait again.
  constexpr size_t kEndedPerRound = 32;
  constexpr int64_t kNextRoundNs = 20'000'000;
  std::vector<std::shared_ptr<ServerConnection>> expired;
  {
    CheckedLock lock(mu_);
    const auto at = Clock::now();
    for (const auto& [raw, connection] : connections_) {
      if (expired.size() == kEndedPerRound) {
        nextHousekeeping_.store(now + kNextRoundNs, std::memory_order_relaxed);
        break;
      }
      if (connection->Expired(at)) expired.push_back(connection);
    }
    for (auto& l : listeners_) {
      if (l->paused && !stopping_) {
        l->paused = false;
        Watch(EPOLL_CTL_MOD, l->fd.Get(), reinterpret_cast<uint64_t>(l.get()) | kListenerTag);
      }
    }
  }
  // A connection that sent nothing (or stayed inside one PDU) for the idle time-out ends; its
  // reading side sees the end and lets it go.
  for (const auto& connection : expired) connection->Abort();
}

void RpcServer::Impl::ReleaseLongKept() {
  int64_t due = nextKeptCheck_.load();
  const int64_t now = NowNs();
  if (now < due || !nextKeptCheck_.compare_exchange_strong(
                       due, now + std::chrono::nanoseconds(std::chrono::milliseconds(kKeptCheckMs))
                                      .count())) {
    return;
  }
  CheckedLock lock(mu_);
  const auto at = Clock::now();
  for (const auto& [raw, connection] : connections_) connection->ReleaseKept(at, kKeptRelease);
}

// ---- server operations ----

RpcStatus RpcServer::Impl::UseProtseqEp(std::string_view protseq, unsigned maxCalls,
                                        std::string_view endpoint) {
  (void)maxCalls;  // a backlog hint; concurrency is set by RegisterIfEx and Listen
  auto l = std::make_unique<Listener>();
  l->protseq = std::string(protseq);
  if (protseq == "ncacn_ip_tcp") {
    if (endpoint.empty() || endpoint.size() > 5 ||
        !std::all_of(endpoint.begin(), endpoint.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return kRpcInvalidEndpointFormat;
    }
    const int port = std::stoi(std::string(endpoint));
    if (port > 65535) return kRpcInvalidEndpointFormat;
    l->endpoint = std::to_string(port);
  } else if (protseq == "ncacn_np") {
    l->endpoint = NormalizePipeEndpoint(endpoint);
    if (l->endpoint.empty()) return kRpcInvalidEndpointFormat;
  } else {
    return kRpcProtseqNotSupported;
  }
  if (epoll_ < 0 || wakeFd_ < 0 || stopFd_ < 0) return kRpcOutOfResources;
  {
    CheckedLock lock(mu_);
    if (stopping_) return kRpcCantCreateEndpoint;
    for (const auto& existing : listeners_) {
      if (existing->protseq == l->protseq && existing->endpoint == l->endpoint &&
          l->endpoint != "0") {
        return kRpcOk;
      }
    }
    RpcStatus status;
    if (l->protseq == "ncacn_ip_tcp") {
      status = Net::ListenTcp(options_.tcpBindAddress,
                              static_cast<uint16_t>(std::stoi(l->endpoint)), &l->fd, &l->port);
      l->endpoint = std::to_string(l->port);
      l->secondaryAddress = l->endpoint;
    } else {
      const std::string name = l->endpoint.substr(6);  // after "\pipe\"
      try {
        l->unixPath = PipeSocketPath(name);
      } catch (const std::exception&) {
        return kRpcCantCreateEndpoint;
      }
      status = Net::ListenUnix(l->unixPath, &l->fd);
      l->secondaryAddress = "\\PIPE\\" + name;
    }
    if (status != kRpcOk) return status;
    // Workers take every waiting connection and go back to waiting; they never block here.
    (void)::fcntl(l->fd.Get(), F_SETFL, ::fcntl(l->fd.Get(), F_GETFL) | O_NONBLOCK);
    Listener* raw = l.get();
    listeners_.push_back(std::move(l));
    Watch(EPOLL_CTL_ADD, raw->fd.Get(), reinterpret_cast<uint64_t>(raw) | kListenerTag);
  }
  EnsureWorker();
  return kRpcOk;
}

RpcStatus RpcServer::Impl::RegisterIfEx(std::shared_ptr<const RpcServerInterface> iface,
                                        unsigned flags, unsigned maxCalls) {
  if (!iface) return kRpcInvalidParameter;
  {
    CheckedLock lock(mu_);
    for (const auto& r : interfaces_) {
      if (SameInterface(r->iface->Spec().Syntax(), iface->Spec().Syntax())) {
        return kRpcTypeAlreadyRegistered;
      }
    }
    auto reg = std::make_shared<RegisteredInterface>();
    reg->iface = std::move(iface);
    reg->flags = flags;
    interfaces_.push_back(std::move(reg));
    ++servedGeneration_;
  }
  RaiseThreadLimit(maxCalls);
  return kRpcOk;
}

RpcStatus RpcServer::Impl::Listen(unsigned maxCalls, bool dontWait) {
  {
    CheckedLock lock(mu_);
    if (listening_) return kRpcAlreadyListening;
    if (listeners_.empty()) return kRpcNoProtseqsRegistered;
    listening_ = true;
    ++servedGeneration_;
  }
  RaiseThreadLimit(maxCalls);
  if (!dontWait) {
    CheckedLock lock(mu_);
    while (listening_) cv_.Wait(mu_);
  }
  return kRpcOk;
}

RpcStatus RpcServer::Impl::StopListening() {
  CheckedLock lock(mu_);
  if (!listening_) return kRpcNotListening;
  listening_ = false;
  ++servedGeneration_;
  cv_.NotifyAll();
  return kRpcOk;
}

RpcStatus RpcServer::Impl::UnregisterIf(const InterfaceSpec* iface, bool waitForCalls) {
  CheckedLock lock(mu_);
  std::vector<std::shared_ptr<RegisteredInterface>> removed;
  for (auto it = interfaces_.begin(); it != interfaces_.end();) {
    if (iface == nullptr || SameInterface((*it)->iface->Spec().Syntax(), iface->Syntax())) {
      removed.push_back(*it);
      it = interfaces_.erase(it);
    } else {
      ++it;
    }
  }
  if (iface != nullptr && removed.empty()) return kRpcUnknownIf;
  // A call counted on a removed interface after this sees the new generation and gives up (see
  // StartCallAgain); one counted before is waited for.
  ++servedGeneration_;
  if (waitForCalls) {
    ++waitingForCalls_;
    auto busy = [](const std::shared_ptr<RegisteredInterface>& r) { return r->activeCalls != 0; };
    while (std::any_of(removed.begin(), removed.end(), busy)) cv_.Wait(mu_);
    --waitingForCalls_;
  }
  return kRpcOk;
}

int RpcServer::Impl::TcpPort() const {
  CheckedLock lock(mu_);
  for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) {
    if ((*it)->protseq == "ncacn_ip_tcp") return (*it)->port;
  }
  return -1;
}

RpcServerStats RpcServer::Impl::Stats() const {
  RpcServerStats stats;
  {
    CheckedLock lock(mu_);
    stats.connections = connections_.size();
    stats.refusedConnections = refused_;
  }
  {
    CheckedLock lock(poolMu_);
    stats.workers = live_;
  }
  stats.bytesInFlight = budget_.InUse();
  stats.peakBytesInFlight = budget_.Peak();
  return stats;
}

std::shared_ptr<RegisteredInterface> RpcServer::Impl::FindServed(const SyntaxId& syntax,
                                                                 bool exactVersion) {
  CheckedLock lock(mu_);
  return FindServedLocked(syntax, exactVersion);
}

std::shared_ptr<RegisteredInterface> RpcServer::Impl::FindServedLocked(const SyntaxId& syntax,
                                                                       bool exactVersion) {
  for (const auto& r : interfaces_) {
    const SyntaxId& s = r->iface->Spec().Syntax();
    const bool versionOk = exactVersion ? s.minor == syntax.minor : syntax.minor <= s.minor;
    if (s.uuid == syntax.uuid && s.major == syntax.major && versionOk &&
        (listening_ || (r->flags & kRpcIfAutolisten) != 0)) {
      return r;
    }
  }
  return nullptr;
}

std::shared_ptr<RegisteredInterface> RpcServer::Impl::StartCall(const SyntaxId& syntax,
                                                                uint64_t* generation) {
  CheckedLock lock(mu_);
  std::shared_ptr<RegisteredInterface> r = FindServedLocked(syntax, true);
  if (r) ++r->activeCalls;
  *generation = servedGeneration_.load();
  return r;
}

bool RpcServer::Impl::StartCallAgain(RegisteredInterface& r, uint64_t generation) {
  // Counted first, checked after: UnregisterIf changes the generation before it looks at the
  // counts, so either it sees this call or this call sees the change.
  ++r.activeCalls;
  if (servedGeneration_.load() == generation) return true;
  CallFinished(r);
  return false;
}

void RpcServer::Impl::CallFinished(RegisteredInterface& r) {
  // The lock is taken only for an UnregisterIf that waits: it holds it from before it counts
  // itself until it waits, so the notice cannot come between its look at the counts and its wait.
  if (--r.activeCalls == 0 && waitingForCalls_.load() > 0) {
    CheckedLock lock(mu_);
    cv_.NotifyAll();
  }
}

void RpcServer::Impl::Shutdown() {
  {
    CheckedLock lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    listening_ = false;
    ++servedGeneration_;
    cv_.NotifyAll();
    // Nothing more is accepted, every connection ends (an answer being written fails at once),
    // and the calls in progress finish.
    for (auto& l : listeners_) ::shutdown(l->fd.Get(), SHUT_RDWR);
    for (auto& [raw, connection] : connections_) connection->Abort();
  }
  stop_ = true;
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  std::list<std::thread> threads;
  {
    CheckedLock lock(poolMu_);
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  std::vector<std::unique_ptr<Listener>> listeners;
  std::unordered_map<const ServerConnection*, std::shared_ptr<ServerConnection>> connections;
  {
    CheckedLock lock(mu_);
    listeners.swap(listeners_);
    connections.swap(connections_);
    perAddress_.clear();
  }
  for (auto& l : listeners) {
    if (!l->unixPath.empty()) ::unlink(l->unixPath.c_str());
  }
}

RpcServer::RpcServer(RpcServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

RpcServer::~RpcServer() { impl_->Shutdown(); }

RpcStatus RpcServer::UseProtseqEp(std::string_view protseq, unsigned maxCalls,
                                  std::string_view endpoint) {
  return impl_->UseProtseqEp(protseq, maxCalls, endpoint);
}

RpcStatus RpcServer::RegisterIfEx(std::shared_ptr<const RpcServerInterface> iface, unsigned flags,
                                  unsigned maxCalls) {
  return impl_->RegisterIfEx(std::move(iface), flags, maxCalls);
}

RpcStatus RpcServer::Listen(unsigned minThreads, unsigned maxCalls, bool dontWait) {
  (void)minThreads;  // workers start on demand
  return impl_->Listen(maxCalls, dontWait);
}

RpcStatus RpcServer::StopListening() { return impl_->StopListening(); }

RpcStatus RpcServer::UnregisterIf(const InterfaceSpec* iface, bool waitForCalls) {
  return impl_->UnregisterIf(iface, waitForCalls);
}

int RpcServer::TcpPort() const { return impl_->TcpPort(); }

RpcServerStats RpcServer::Stats() const { return impl_->Stats(); }

RpcServer& ProcessRpcServer() {
  static RpcServer* server = [] {
    RpcServerOptions options = RpcServerOptionsFromSettings();
    if (const char* address = std::getenv("VELDRA_RPC_BIND_ADDRESS"); address != nullptr) {
      options.tcpBindAddress = address;
    }
    auto* made = new RpcServer(options);
    std::atexit([] {
      RpcCallerInfo caller;
      if (!RpcServerInqCaller(&caller)) ProcessRpcServer().impl_->Shutdown();
    });
    return made;
  }();
  return *server;
}

RpcStatus RpcServerUseProtseqEp(std::string_view protseq, unsigned maxCalls,
                                std::string_view endpoint) {
  return ProcessRpcServer().UseProtseqEp(protseq, maxCalls, endpoint);
}

RpcStatus RpcServerRegisterIfEx(std::shared_ptr<const RpcServerInterface> iface, unsigned flags,
                                unsigned maxCalls) {
  return ProcessRpcServer().RegisterIfEx(std::move(iface), flags, maxCalls);
}

RpcStatus RpcServerListen(unsigned minThreads, unsigned maxCalls, bool dontWait) {
  return ProcessRpcServer().Listen(minThreads, maxCalls, dontWait);
}

RpcStatus RpcMgmtStopServerListening() { return ProcessRpcServer().StopListening(); }

RpcStatus RpcServerUnregisterIf(const InterfaceSpec* iface, bool waitForCalls) {
  return ProcessRpcServer().UnregisterIf(iface, waitForCalls);
}

std::string NormalizePipeEndpoint(std::string_view endpoint) {
  // Collapse doubled separators first, so "\\pipe\\X" and "\pipe\X" read alike.
  std::string s;
  for (char c : endpoint) {
    if (c == '\\' && !s.empty() && s.back() == '\\') continue;
    s += c;
  }
  std::string lower = s;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string name;
  if (lower.rfind("\\.\\pipe\\", 0) == 0) {
    name = s.substr(7);
  } else if (lower.rfind("\\pipe\\", 0) == 0) {
    name = s.substr(6);
  } else {
    return "";
  }
  if (name.empty()) return "";
  return "\\pipe\\" + name;
}

}  // namespace QUARLO::Veldra::Platform::Rpc
