#include "platform/rpc/rpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <map>
#include <new>
#include <thread>

#include "platform/base/runtime_dir.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/transport.h"
#include "platform/sync/checked_mutex.h"

namespace QUARLO::Veldra::Platform::Rpc {

namespace {

constexpr size_t kMaxContextsPerConnection = 64;
constexpr size_t kReserveCap = 1u << 20;

// Threads started on demand up to a limit; each runs queued tasks until the pool stops.
class WorkerPool {
 public:
  ~WorkerPool() { Stop(); }

  void RaiseLimit(size_t n) {
    CheckedLock lock(mu_);
    limit_ = std::max(limit_, std::max<size_t>(n, 1));
  }

  void Submit(std::function<void()> task) {
    CheckedLock lock(mu_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_.size() < limit_) {
      threads_.emplace_back([this] { Run(); });
    }
    cv_.NotifyOne();
  }

  // The threads are taken out under the lock, so a late Submit starts a thread that the next
  // Stop (at the latest the destructor's) joins.
  void Stop() {
    std::vector<std::thread> threads;
    {
      CheckedLock lock(mu_);
      stop_ = true;
      cv_.NotifyAll();
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Run() {
    CheckedLock lock(mu_);
    for (;;) {
      ++idle_;
      while (!stop_ && tasks_.empty()) cv_.Wait(mu_);
      --idle_;
      if (tasks_.empty()) return;  // stopping with nothing left
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.Unlock();
      task();
      lock.Lock();
    }
  }

  CheckedMutex mu_;
  CheckedCondVar cv_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;
  size_t limit_ GUARDED_BY(mu_) = 1;
  bool stop_ GUARDED_BY(mu_) = false;
};

struct Registered {
  std::shared_ptr<const RpcServerInterface> iface;
  unsigned flags = 0;
  int activeCalls = 0;  // read and written under the server's mutex
};

bool SameInterface(const SyntaxId& a, const SyntaxId& b) {
  return a.uuid == b.uuid && a.major == b.major && a.minor == b.minor;
}

uint16_t RoundFragment(uint32_t v) { return static_cast<uint16_t>(v & ~7u); }

}  // namespace

class ServerConnection;

namespace {

// The caller of the call that this thread serves (set around each manager routine).
thread_local const RpcCallerInfo* currentCaller = nullptr;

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
    caller.local = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    caller.protseq = "ncacn_ip_tcp";
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, &in6->sin6_addr.s6_addr[12], sizeof(v4));
      if (::inet_ntop(AF_INET, &v4, text, sizeof(text)) != nullptr) caller.address = text;
      caller.local = (ntohl(v4.s_addr) >> 24) == 127;
    } else {
      if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text)) != nullptr) {
        caller.address = text;
      }
      caller.local = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
  }
  return caller;
}

}  // namespace

bool RpcServerInqCaller(RpcCallerInfo* caller) {
  if (currentCaller == nullptr || caller == nullptr) return false;
  *caller = *currentCaller;
  return true;
}

class RpcServer::Impl : public std::enable_shared_from_this<RpcServer::Impl> {
 public:
  explicit Impl(RpcServerOptions options) : options_(std::move(options)) {
    options_.maxFragment = std::max(options_.maxFragment, Pdu::kMinFragment);
    options_.maxCallsPerConnection = std::max<size_t>(options_.maxCallsPerConnection, 1);
  }
  ~Impl() = default;

  RpcStatus UseProtseqEp(std::string_view protseq, unsigned maxCalls, std::string_view endpoint);
  RpcStatus RegisterIfEx(std::shared_ptr<const RpcServerInterface> iface, unsigned flags,
                         unsigned maxCalls);
  RpcStatus Listen(unsigned maxCalls, bool dontWait);
  RpcStatus StopListening();
  RpcStatus UnregisterIf(const InterfaceSpec* iface, bool waitForCalls);
  int TcpPort() const;
  void Shutdown();

  // Used by connections.
  std::shared_ptr<Registered> FindServed(const SyntaxId& syntax, bool exactVersion);
  void CallStarted(Registered& r);
  void CallFinished(Registered& r);
  uint32_t NextAssocGroup() { return nextAssocGroup_.fetch_add(1) + 1; }
  const RpcServerOptions& Options() const { return options_; }
  WorkerPool& Pool() { return pool_; }

 private:
  struct Listener {
    std::string protseq;
    std::string endpoint;
    std::string secondaryAddress;
    std::string unixPath;
    uint16_t port = 0;
    Net::Fd fd;
    std::thread thread;
  };

  void AcceptLoop(Listener* l);
  void AddConnection(Net::Fd fd, const std::string& secondaryAddress);

  RpcServerOptions options_;  // set by the constructor, read-only after
  mutable CheckedMutex mu_;
  CheckedCondVar cv_;
  std::vector<std::unique_ptr<Listener>> listeners_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Registered>> interfaces_ GUARDED_BY(mu_);
  std::list<std::shared_ptr<ServerConnection>> connections_ GUARDED_BY(mu_);
  bool listening_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::atomic<uint32_t> nextAssocGroup_{0x5A00};
  WorkerPool pool_;
};

// One client connection: a reader thread that reassembles requests and hands them to the pool;
// responses are written whole under the write lock.
class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  ServerConnection(std::shared_ptr<RpcServer::Impl> server, Net::Fd fd, std::string secondary)
      : server_(std::move(server)), fd_(std::move(fd)), secondary_(std::move(secondary)) {
    maxRecv_ = RoundFragment(server_->Options().maxFragment);
    caller_ = CallerOf(fd_.Get());
  }

  void Start() {
    thread_ = std::thread([self = shared_from_this()] { self->Serve(); });
  }
  void Close() { ::shutdown(fd_.Get(), SHUT_RDWR); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool Done() const { return done_.load(); }

 private:
  void Serve();
  bool HandleBind(std::span<const uint8_t> pdu, const Pdu::Header& h);
  bool HandleRequest(std::span<const uint8_t> pdu, const Pdu::Header& h);
  void Dispatch(uint32_t callId, uint16_t contextId, uint16_t opnum, std::vector<uint8_t> stub);
  void Execute(const std::shared_ptr<Registered>& reg, const ProcedureSpec& proc,
               const RpcProcedure& routine, uint32_t callId, uint16_t contextId,
               const std::vector<uint8_t>& stub);
  void SendFault(uint32_t callId, uint16_t contextId, uint32_t status, bool didNotExecute);
  void SendResponse(uint32_t callId, uint16_t contextId, const Stub::GatherStub& stub);
  bool Send(const std::vector<uint8_t>& bytes);

  std::shared_ptr<RpcServer::Impl> server_;
  Net::Fd fd_;
  std::string secondary_;
  RpcCallerInfo caller_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  CheckedMutex writeMu_;  // one PDU (or one response's fragments) on the wire at a time

  // Reader thread state.
  bool bound_ = false;
  std::atomic<uint16_t> maxXmit_{Pdu::kMinFragment};
  uint16_t maxRecv_ = Pdu::kMinFragment;
  uint32_t assocGroup_ = 0;
  std::map<uint16_t, SyntaxId> contexts_;
  bool assembling_ = false;
  uint32_t asmCallId_ = 0;
  uint16_t asmContext_ = 0;
  uint16_t asmOpnum_ = 0;
  std::vector<uint8_t> asmStub_;

  // Calls in progress on this connection.
  CheckedMutex callMu_;
  CheckedCondVar callCv_;
  size_t outstanding_ GUARDED_BY(callMu_) = 0;
};

void ServerConnection::Serve() {
  Net::PduReader reader(fd_.Get());
  std::span<const uint8_t> pdu;
  Pdu::Header h;
  for (;;) {
    if (reader.Read(pdu, h, maxRecv_) != Net::PduReader::Result::kOk) break;
    if (!h.IsNdrLittleEndian()) {
      // Only little-endian ASCII IEEE data is served; the peer is told so and the link closed.
      if (h.type == Pdu::kBind) {
        (void)Send(Pdu::BuildBindNak(h.callId, Pdu::kNakNotSpecified));
      } else {
        SendFault(h.callId, 0, kNcaUnsupportedType, true);
      }
      break;
    }
    bool keep = true;
    switch (h.type) {
      case Pdu::kBind:
      case Pdu::kAlterContext:
        keep = HandleBind(pdu, h);
        break;
      case Pdu::kRequest:
        keep = HandleRequest(pdu, h);
        break;
      case Pdu::kOrphaned:
        if (assembling_ && h.callId == asmCallId_) {
          assembling_ = false;
          asmStub_.clear();
        }
        break;
      case Pdu::kCoCancel:
      case Pdu::kAuth3:
        break;
      default:
        SendFault(h.callId, 0, kNcaProtoError, true);
        keep = false;
        break;
    }
    if (!keep) break;
  }
  {
    // Calls already dispatched still send their answers (to a peer that only stopped writing).
    CheckedLock lock(callMu_);
    while (outstanding_ != 0) callCv_.Wait(callMu_);
  }
  ::shutdown(fd_.Get(), SHUT_RDWR);
  done_ = true;
}

bool ServerConnection::HandleBind(std::span<const uint8_t> pdu, const Pdu::Header& h) {
  const bool isBind = h.type == Pdu::kBind;
  if (!isBind && !bound_) {
    SendFault(h.callId, 0, kNcaProtoError, true);
    return false;
  }
  if (h.authLength != 0) {
    // No authentication service is offered.
    if (isBind) return Send(Pdu::BuildBindNak(h.callId, Pdu::kNakAuthenticationTypeNotRecognized));
    SendFault(h.callId, 0, kNcaProtoError, true);
    return false;
  }
  auto bind = Pdu::ParseBind(pdu, h);
  if (!bind || bind->contexts.empty()) {
    if (isBind) {
      (void)Send(Pdu::BuildBindNak(h.callId, Pdu::kNakNotSpecified));
    } else {
      SendFault(h.callId, 0, kNcaProtoError, true);
    }
    return false;
  }
  if (isBind && !bound_) {
    if (bind->maxXmitFrag < Pdu::kMinFragment || bind->maxRecvFrag < Pdu::kMinFragment) {
      return Send(Pdu::BuildBindNak(h.callId, Pdu::kNakNotSpecified));
    }
    const uint16_t ours = server_->Options().maxFragment;
    maxXmit_ = RoundFragment(std::min(bind->maxRecvFrag, ours));
    maxRecv_ = RoundFragment(std::min(bind->maxXmitFrag, ours));
    assocGroup_ = bind->assocGroup != 0 ? bind->assocGroup : server_->NextAssocGroup();
    bound_ = true;
  }
  Pdu::BindAck ack;
  ack.maxXmitFrag = maxXmit_;
  ack.maxRecvFrag = maxRecv_;
  ack.assocGroup = assocGroup_;
  if (isBind) ack.secondaryAddress = secondary_;
  for (const auto& ctx : bind->contexts) {
    Pdu::ContextResult r;
    r.result = Pdu::kProviderRejection;
    const bool ndr = std::any_of(ctx.transferSyntaxes.begin(), ctx.transferSyntaxes.end(),
                                 [](const SyntaxId& t) { return t == NdrTransferSyntax(); });
    if (!server_->FindServed(ctx.abstractSyntax, false)) {
      r.reason = Pdu::kAbstractSyntaxNotSupported;
    } else if (!ndr) {
      r.reason = Pdu::kTransferSyntaxesNotSupported;
    } else if (contexts_.size() >= kMaxContextsPerConnection &&
               contexts_.find(ctx.contextId) == contexts_.end()) {
      r.reason = 3;  // local limit exceeded
    } else {
      r.result = Pdu::kAccept;
      r.reason = 0;
      r.transferSyntax = NdrTransferSyntax();
      contexts_[ctx.contextId] = ctx.abstractSyntax;
    }
    ack.results.push_back(r);
  }
  return Send(Pdu::BuildBindAck(isBind ? Pdu::kBindAck : Pdu::kAlterContextResp, h.callId, ack));
}

bool ServerConnection::HandleRequest(std::span<const uint8_t> pdu, const Pdu::Header& h) {
  if (!bound_ || h.authLength != 0) {
    SendFault(h.callId, 0, kNcaProtoError, true);
    return false;
  }
  auto q = Pdu::ParseRequest(pdu, h);
  if (!q) {
    SendFault(h.callId, 0, kNcaProtoError, true);
    return false;
  }
  const RpcLimits& limits = server_->Options().limits;
  if ((h.flags & Pdu::kFirstFrag) != 0) {
    if (assembling_) {
      SendFault(asmCallId_, asmContext_, kNcaProtoError, true);
      return false;
    }
    assembling_ = true;
    asmCallId_ = h.callId;
    asmContext_ = q->contextId;
    asmOpnum_ = q->opnum;
    asmStub_.clear();
    // The allocation hint is only a hint: never reserve more than a modest amount from it.
    asmStub_.reserve(std::min<size_t>({q->allocHint, limits.maxStubBytes, kReserveCap}));
  } else if (!assembling_ || h.callId != asmCallId_) {
    SendFault(h.callId, q->contextId, kNcaProtoError, true);
    return false;
  }
  if (asmStub_.size() + q->stub.size() > limits.maxStubBytes) {
    SendFault(h.callId, asmContext_, kNcaRemoteNoMemory, true);
    return false;
  }
  asmStub_.insert(asmStub_.end(), q->stub.begin(), q->stub.end());
  if ((h.flags & Pdu::kLastFrag) != 0) {
    assembling_ = false;
    std::vector<uint8_t> stub;
    stub.swap(asmStub_);
    Dispatch(asmCallId_, asmContext_, asmOpnum_, std::move(stub));
  }
  return true;
}

void ServerConnection::Dispatch(uint32_t callId, uint16_t contextId, uint16_t opnum,
                                std::vector<uint8_t> stub) {
  auto ctx = contexts_.find(contextId);
  if (ctx == contexts_.end()) {
    SendFault(callId, contextId, kNcaInvalidPresContextId, true);
    return;
  }
  auto reg = server_->FindServed(ctx->second, true);
  if (!reg) {
    SendFault(callId, contextId, kNcaUnknownIf, true);
    return;
  }
  const ProcedureSpec* proc = reg->iface->Spec().Find(opnum);
  const RpcProcedure* routine = reg->iface->Routine(opnum);
  if (proc == nullptr || routine == nullptr) {
    SendFault(callId, contextId, kNcaOpRangeError, true);
    return;
  }
  {
    CheckedLock lock(callMu_);
    while (outstanding_ >= server_->Options().maxCallsPerConnection) callCv_.Wait(callMu_);
    ++outstanding_;
  }
  server_->CallStarted(*reg);
  server_->Pool().Submit(
      [self = shared_from_this(), reg, proc, routine, callId, contextId, stub = std::move(stub)] {
        self->Execute(reg, *proc, *routine, callId, contextId, stub);
        self->server_->CallFinished(*reg);
        CheckedLock lock(self->callMu_);
        --self->outstanding_;
        self->callCv_.NotifyAll();
      });
}

void ServerConnection::Execute(const std::shared_ptr<Registered>& reg, const ProcedureSpec& proc,
                               const RpcProcedure& routine, uint32_t callId, uint16_t contextId,
                               const std::vector<uint8_t>& stub) {
  (void)reg;
  bool entered = false;
  uint32_t fault = 0;
  std::vector<RpcValue> params;  // the answer is sent from here, so it lives until then
  Stub::GatherStub answer;
  try {
    params = Stub::UnmarshalRequest(proc, stub, server_->Options().limits);
    RpcValue result;
    entered = true;
    struct CallerScope {
      explicit CallerScope(const RpcCallerInfo* c) { currentCaller = c; }
      ~CallerScope() { currentCaller = nullptr; }
    } scope(&caller_);
    routine(params, result);
    answer = Stub::MarshalResponseGather(proc, params, result);
  } catch (const RpcException& e) {
    if (e.Status() == kRpcServerOutOfMemory) {
      fault = kNcaRemoteNoMemory;
    } else if (e.Status() == kRpcOk) {
      fault = kNcaFaultUnspec;  // zero may not travel as a fault status
    } else {
      fault = static_cast<uint32_t>(e.Status());
    }
  } catch (const std::bad_alloc&) {
    fault = kNcaRemoteNoMemory;
  } catch (...) {
    fault = kNcaFaultUnspec;
  }
  if (fault != 0) {
    SendFault(callId, contextId, fault, !entered);
  } else {
    SendResponse(callId, contextId, answer);
  }
}

bool ServerConnection::Send(const std::vector<uint8_t>& bytes) {
  CheckedLock lock(writeMu_);
  if (Net::SendAll(fd_.Get(), bytes)) return true;
  ::shutdown(fd_.Get(), SHUT_RDWR);
  return false;
}

void ServerConnection::SendFault(uint32_t callId, uint16_t contextId, uint32_t status,
                                 bool didNotExecute) {
  (void)Send(Pdu::BuildFault(callId, contextId, status, didNotExecute));
}

void ServerConnection::SendResponse(uint32_t callId, uint16_t contextId,
                                    const Stub::GatherStub& stub) {
  const size_t perFragment = std::max<size_t>(
      8, (static_cast<size_t>(maxXmit_.load()) - Pdu::kResponseHeaderSize) & ~size_t{7});
  CheckedLock lock(writeMu_);
  size_t offset = 0;
  size_t piece = 0;  // where the next fragment's stub starts
  size_t pieceOffset = 0;
  std::vector<iovec> iov;
  do {
    const size_t len = std::min(perFragment, stub.size - offset);
    uint8_t flags = 0;
    if (offset == 0) flags |= Pdu::kFirstFrag;
    if (offset + len == stub.size) flags |= Pdu::kLastFrag;
    uint8_t header[Pdu::kResponseHeaderSize];
    Pdu::WriteResponseHeader(header, flags, callId, static_cast<uint32_t>(stub.size - offset),
                             contextId, static_cast<uint16_t>(Pdu::kResponseHeaderSize + len));
    iov.assign(1, iovec{header, sizeof header});
    for (size_t left = len; left > 0;) {
      const auto& p = stub.pieces[piece];
      const size_t take = std::min(left, p.size() - pieceOffset);
      if (take > 0) iov.push_back({const_cast<uint8_t*>(p.data()) + pieceOffset, take});
      left -= take;
      pieceOffset += take;
      if (pieceOffset == p.size()) {
        ++piece;
        pieceOffset = 0;
      }
    }
    if (!Net::SendAll(fd_.Get(), iov.data(), static_cast<int>(iov.size()))) {
      ::shutdown(fd_.Get(), SHUT_RDWR);
      return;
    }
    offset += len;
  } while (offset < stub.size);
}

// ---- server ----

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
    status = Net::ListenTcp(options_.tcpBindAddress, static_cast<uint16_t>(std::stoi(l->endpoint)),
                            &l->fd, &l->port);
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
  Listener* raw = l.get();
  l->thread = std::thread([this, raw] { AcceptLoop(raw); });
  listeners_.push_back(std::move(l));
  return kRpcOk;
}

void RpcServer::Impl::AcceptLoop(Listener* l) {
  for (;;) {
    const int c = ::accept4(l->fd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CheckedLock lock(mu_);
        if (stopping_) return;
        continue;
      }
      return;  // the listener was shut down
    }
    if (l->protseq == "ncacn_ip_tcp") Net::SetNoDelay(c);
    AddConnection(Net::Fd(c), l->secondaryAddress);
  }
}

void RpcServer::Impl::AddConnection(Net::Fd fd, const std::string& secondaryAddress) {
  CheckedLock lock(mu_);
  if (stopping_) return;
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->Done()) {
      (*it)->Join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  if (connections_.size() >= options_.maxConnections) return;  // fd closes here
  auto conn =
      std::make_shared<ServerConnection>(shared_from_this(), std::move(fd), secondaryAddress);
  conn->Start();
  connections_.push_back(std::move(conn));
}

RpcStatus RpcServer::Impl::RegisterIfEx(std::shared_ptr<const RpcServerInterface> iface,
                                        unsigned flags, unsigned maxCalls) {
  if (!iface) return kRpcInvalidParameter;
  CheckedLock lock(mu_);
  for (const auto& r : interfaces_) {
    if (SameInterface(r->iface->Spec().Syntax(), iface->Spec().Syntax())) {
      return kRpcTypeAlreadyRegistered;
    }
  }
  auto reg = std::make_shared<Registered>();
  reg->iface = std::move(iface);
  reg->flags = flags;
  interfaces_.push_back(std::move(reg));
  pool_.RaiseLimit(maxCalls);
  return kRpcOk;
}

RpcStatus RpcServer::Impl::Listen(unsigned maxCalls, bool dontWait) {
  CheckedLock lock(mu_);
  if (listening_) return kRpcAlreadyListening;
  if (listeners_.empty()) return kRpcNoProtseqsRegistered;
  listening_ = true;
  pool_.RaiseLimit(maxCalls);
  if (!dontWait) {
    while (listening_) cv_.Wait(mu_);
  }
  return kRpcOk;
}

RpcStatus RpcServer::Impl::StopListening() {
  CheckedLock lock(mu_);
  if (!listening_) return kRpcNotListening;
  listening_ = false;
  cv_.NotifyAll();
  return kRpcOk;
}

RpcStatus RpcServer::Impl::UnregisterIf(const InterfaceSpec* iface, bool waitForCalls) {
  CheckedLock lock(mu_);
  std::vector<std::shared_ptr<Registered>> removed;
  for (auto it = interfaces_.begin(); it != interfaces_.end();) {
    if (iface == nullptr || SameInterface((*it)->iface->Spec().Syntax(), iface->Syntax())) {
      removed.push_back(*it);
      it = interfaces_.erase(it);
    } else {
      ++it;
    }
  }
  if (iface != nullptr && removed.empty()) return kRpcUnknownIf;
  if (waitForCalls) {
    auto busy = [](const std::shared_ptr<Registered>& r) { return r->activeCalls != 0; };
    while (std::any_of(removed.begin(), removed.end(), busy)) cv_.Wait(mu_);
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

std::shared_ptr<Registered> RpcServer::Impl::FindServed(const SyntaxId& syntax, bool exactVersion) {
  CheckedLock lock(mu_);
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

void RpcServer::Impl::CallStarted(Registered& r) {
  CheckedLock lock(mu_);
  ++r.activeCalls;
}

void RpcServer::Impl::CallFinished(Registered& r) {
  CheckedLock lock(mu_);
  --r.activeCalls;
  cv_.NotifyAll();
}

void RpcServer::Impl::Shutdown() {
  std::vector<std::unique_ptr<Listener>> listeners;
  std::list<std::shared_ptr<ServerConnection>> connections;
  {
    CheckedLock lock(mu_);
    stopping_ = true;
    listening_ = false;
    cv_.NotifyAll();
    listeners.swap(listeners_);
    for (auto& l : listeners) ::shutdown(l->fd.Get(), SHUT_RDWR);
  }
  for (auto& l : listeners) {
    if (l->thread.joinable()) l->thread.join();
    if (!l->unixPath.empty()) ::unlink(l->unixPath.c_str());
  }
  {
    CheckedLock lock(mu_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->Close();
  for (auto& c : connections) c->Join();
  pool_.Stop();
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

RpcServer& ProcessRpcServer() {
  static RpcServer* server = [] {
    RpcServerOptions options;
    if (const char* address = std::getenv("VELDRA_RPC_BIND_ADDRESS"); address != nullptr) {
      options.tcpBindAddress = address;
    }
    auto* made = new RpcServer(options);
    std::atexit([] {
      if (currentCaller == nullptr) ProcessRpcServer().impl_->Shutdown();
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
