#include "platform/rpc/server_connection.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace QUARLO::Veldra::Platform::Rpc {

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kMaxIovecs = IOV_MAX;  // buffers one sendmsg takes
constexpr size_t kMaxContextsPerConnection = 64;
// The allocation hint is only a hint: the first block of a request never takes more than this.
constexpr size_t kFirstStubBlock = 1u << 20;
// The most bytes of a call's buffers kept for the connection's next call.
constexpr size_t kKeptCallBytes = 64 * 1024;

// How long a thread that waits for a connection's next request looks for it before sleeping.
constexpr auto kNextRequestSpin = std::chrono::microseconds(50);

// The caller of the call that this thread serves (set around each manager routine).
thread_local const RpcCallerInfo* currentCaller = nullptr;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint16_t RoundFragment(uint32_t v) { return static_cast<uint16_t>(v & ~7u); }

int TimeoutMs(std::chrono::milliseconds t) {
  return static_cast<int>(std::clamp<int64_t>(t.count(), 1, INT32_MAX));
}

// Read buffers lent to the threads that read connections. A buffer goes back when its thread
// stops reading, so threads that run calls or wait hold none; at most one a processor is kept, in
// a slot of its own, so that threads reading at once on different processors never wait for each
// other.
class ReadBufferPool {
 public:
  using Buffer = std::vector<uint8_t>;

  ~ReadBufferPool() {
    for (Slot& slot : slots_) delete slot.buffer.exchange(nullptr);
  }

  // A buffer of at least `capacity` bytes, the one of this processor's slot when there is one.
  std::unique_ptr<Buffer> Take(size_t capacity) {
    std::unique_ptr<Buffer> buffer;
    const size_t first = Here();
    for (size_t i = 0; i < slots_.size() && buffer == nullptr; ++i) {
      buffer.reset(slots_[(first + i) % slots_.size()].buffer.exchange(
          nullptr, std::memory_order_acquire));
    }
    if (buffer == nullptr) buffer = std::make_unique<Buffer>();
    if (buffer->size() < capacity) buffer->resize(capacity);
    return buffer;
  }

  // Keeps the buffer in this processor's slot, or the first free one; lets it go when none is.
  void Give(std::unique_ptr<Buffer> buffer) {
    const size_t first = Here();
    for (size_t i = 0; i < slots_.size(); ++i) {
      Buffer* empty = nullptr;
      if (slots_[(first + i) % slots_.size()].buffer.compare_exchange_strong(
              empty, buffer.get(), std::memory_order_release, std::memory_order_relaxed)) {
        (void)buffer.release();
        return;
      }
    }
  }

 private:
  struct alignas(64) Slot {
    std::atomic<Buffer*> buffer{nullptr};
  };

  size_t Here() const {
    const int cpu = ::sched_getcpu();
    return cpu < 0 ? 0 : static_cast<size_t>(cpu) % slots_.size();
  }

  std::vector<Slot> slots_ = std::vector<Slot>(std::max(1u, std::thread::hardware_concurrency()));
};

ReadBufferPool& ReadBuffers() {
  static ReadBufferPool* const pool = new ReadBufferPool();  // used by workers until exit
  return *pool;
}

// One pool buffer, held while a thread reads a connection.
class ReadBufferLease {
 public:
  explicit ReadBufferLease(size_t capacity) : buffer_(ReadBuffers().Take(capacity)) {}
  ~ReadBufferLease() { ReadBuffers().Give(std::move(buffer_)); }
  ReadBufferLease(const ReadBufferLease&) = delete;
  ReadBufferLease& operator=(const ReadBufferLease&) = delete;
  uint8_t* data() { return buffer_->data(); }

 private:
  std::unique_ptr<ReadBufferPool::Buffer> buffer_;
};

// Empties a call's buffers for the connection's next call. They are kept while their capacities
// add up to at most kKeptCallBytes (larger ones are let go); what the routine lent for its answer
// is let go at once.
void EmptyForNextCall(ServerCall& call) {
  size_t room = kKeptCallBytes;
  auto keep = [&room](auto& buffer) {
    if (buffer.capacity() <= room) {
      room -= buffer.capacity();
      buffer.clear();
    } else {
      std::remove_reference_t<decltype(buffer)>().swap(buffer);
    }
  };
  call.answer.pieces.clear();
  call.answer.size = 0;
  if (call.answer.owned.size() > 1) call.answer.owned.resize(1);
  for (auto& owned : call.answer.owned) keep(owned);
  keep(call.stub);
  for (RpcValue& v : call.params) {
    v.into = {};
    v.out = {};
    v.outPieces.clear();
    v.outOwner.reset();
    keep(v.text);
    keep(v.bytes);
  }
  constexpr size_t kMostSpareTexts = 16;
  if (call.spareTexts.size() > kMostSpareTexts) call.spareTexts.resize(kMostSpareTexts);
  for (std::string& text : call.spareTexts) keep(text);
}

}  // namespace

bool RpcServerInqCaller(RpcCallerInfo* caller) {
  if (currentCaller == nullptr || caller == nullptr) return false;
  *caller = *currentCaller;
  return true;
}

ServerConnection::ServerConnection(ConnectionHost* host, Net::Fd fd, std::string secondaryAddress,
                                   RpcCallerInfo caller)
    : host_(host),
      fd_(std::move(fd)),
      secondary_(std::move(secondaryAddress)),
      caller_(std::move(caller)),
      maxCalls_(std::max<size_t>(host->Options().maxCallsPerConnection, 1)),
      sendTimeoutMs_(TimeoutMs(host->Options().idleTimeout)),
      asmStub_(&host->Budget()),
      lastActivity_(NowNs()) {
  maxRecv_ = RoundFragment(host_->Options().maxFragment);
  // Every read and write names MSG_DONTWAIT but the read that waits for the peer's next request,
  // which the socket's receive time-out bounds (WaitAndPump): one system call instead of a poll
  // and a read.
  const int flags = ::fcntl(fd_.Get(), F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0)
    (void)::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK);
}

void ServerConnection::Touch() { lastActivity_.store(NowNs(), std::memory_order_relaxed); }

bool ServerConnection::AtCallLimit() {
  CheckedLock lock(mu_);
  return outstanding_ >= maxCalls_;
}

void ServerConnection::Pump(std::vector<ServerCall>* calls) {
  CheckedLock lock(readMu_);
  PumpHeld(calls, false);
}

void ServerConnection::KeepPartial(const uint8_t* data, size_t size, bool consumed) {
  partial_.assign(data, data + size);
  if (partial_.capacity() > 2 * partial_.size() + 4096) partial_.shrink_to_fit();
  if (partial_.empty()) {
    partialSince_.store(0, std::memory_order_relaxed);
  } else if (consumed || partialSince_.load(std::memory_order_relaxed) == 0) {
    partialSince_.store(NowNs(), std::memory_order_relaxed);
  }
}

void ServerConnection::PumpHeld(std::vector<ServerCall>* calls, bool wait) {
  // The bytes are handled in a buffer lent for this read; only a PDU not yet whole stays with the
  // connection, so an idle connection, and a thread not reading, holds no read buffer.
  const size_t capacity = kReadChunk + host_->Options().maxFragment + partial_.size();
  ReadBufferLease scratch(capacity);
  size_t begin = 0;
  size_t end = partial_.size();
  if (end > 0) std::memcpy(scratch.data(), partial_.data(), end);
  partial_.clear();
  bool consumed = false;  // a PDU was handled, so what is left began later
  bool drained = false;   // the last read took less than it could: the peer had sent no more
  bool close = false;

  for (;;) {
    // Every whole PDU buffered, while a call slot is free.
    while (end - begin >= Pdu::kHeaderSize && !AtCallLimit()) {
      const auto header =
          Pdu::ParseHeader(std::span<const uint8_t>(scratch.data() + begin, end - begin));
      if (!header || header->fragLength > maxRecv_) {
        close = true;  // not a PDU, or larger than agreed: nothing of it is read
        break;
      }
      if (end - begin < header->fragLength) break;
      const std::span<const uint8_t> pdu(scratch.data() + begin, header->fragLength);
      begin += header->fragLength;
      consumed = true;
      if (Handle(pdu, *header, calls) == Next::kClose) {
        close = true;
        break;
      }
    }
    if (close) break;
    if (AtCallLimit()) {
      CheckedLock lock(mu_);
      if (outstanding_ >= maxCalls_) {
        // Parked until a call of this connection ends; that call's thread takes over.
        paused_ = true;
        KeepPartial(scratch.data() + begin, end - begin, consumed);
        return;
      }
      continue;
    }
    if (drained && begin == end && !calls->empty()) {
      // The peer sent a request and nothing after it: it waits for the answer. The reading side
      // stays with the calls instead of being watched, and the first of them to end reads on.
      {
        CheckedLock lock(mu_);
        kept_ = true;
        keptSince_ = Clock::now();
      }
      host_->ReadingKept(1);
      KeepPartial(scratch.data(), 0, consumed);
      return;
    }
    if (begin > 0) {
      std::memmove(scratch.data(), scratch.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    const ssize_t n =
        ::recv(fd_.Get(), scratch.data() + end, capacity - end, wait ? 0 : MSG_DONTWAIT);
    wait = false;
    if (n > 0) {
      drained = static_cast<size_t>(n) < capacity - end;
      end += static_cast<size_t>(n);
      Touch();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      KeepPartial(scratch.data() + begin, end - begin, consumed);
      DropSpare();
      host_->WatchAgain(*this);  // from here on another thread may hold the reading side
      return;
    }
    break;  // the peer closed its side, or the socket failed
  }
  // Nothing more is read. Calls already taken still send their answers (to a peer that only
  // stopped writing); the last of them lets the connection go.
  partial_ = std::vector<uint8_t>();
  partialSince_.store(0, std::memory_order_relaxed);
  asmStub_.Clear();
  assembling_ = false;
  bool forget = false;
  DropSpare();
  {
    CheckedLock lock(mu_);
    readClosed_ = true;
    forget = outstanding_ == 0;
  }
  if (forget) host_->Forget(*this);
}

ServerConnection::Next ServerConnection::Handle(std::span<const uint8_t> pdu, const Pdu::Header& h,
                                                std::vector<ServerCall>* calls) {
  if (!h.IsNdrLittleEndian()) {
    // Only little-endian ASCII IEEE data is served; the peer is told so and the link closed.
    if (h.type == Pdu::kBind) {
      (void)Send(Pdu::BuildBindNak(h.callId, Pdu::kNakNotSpecified));
    } else {
      SendFault(h.callId, 0, kNcaUnsupportedType, true);
    }
    return Next::kClose;
  }
  switch (h.type) {
    case Pdu::kBind:
    case Pdu::kAlterContext:
      return HandleBind(pdu, h);
    case Pdu::kRequest:
      return HandleRequest(pdu, h, calls);
    case Pdu::kOrphaned:
      if (assembling_ && h.callId == asmCallId_) {
        assembling_ = false;
        skipping_ = false;
        asmStub_.Clear();
      }
      return Next::kGoOn;
    case Pdu::kCoCancel:
    case Pdu::kAuth3:
      return Next::kGoOn;
    default:
      SendFault(h.callId, 0, kNcaProtoError, true);
      return Next::kClose;
  }
}

ServerConnection::Next ServerConnection::HandleBind(std::span<const uint8_t> pdu,
                                                    const Pdu::Header& h) {
  const bool isBind = h.type == Pdu::kBind;
  if (!isBind && !bound_) {
    SendFault(h.callId, 0, kNcaProtoError, true);
    return Next::kClose;
  }
  if (h.authLength != 0) {
    // No authentication service is offered.
    if (isBind) {
      return Send(Pdu::BuildBindNak(h.callId, Pdu::kNakAuthenticationTypeNotRecognized))
                 ? Next::kGoOn
                 : Next::kClose;
    }
    SendFault(h.callId, 0, kNcaProtoError, true);
    return Next::kClose;
  }
  auto bind = Pdu::ParseBind(pdu, h);
  if (!bind || bind->contexts.empty()) {
    if (isBind) {
      (void)Send(Pdu::BuildBindNak(h.callId, Pdu::kNakNotSpecified));
    } else {
      SendFault(h.callId, 0, kNcaProtoError, true);
    }
    return Next::kClose;
  }
  if (isBind && !bound_) {
    if (bind->maxXmitFrag < Pdu::kMinFragment || bind->maxRecvFrag < Pdu::kMinFragment) {
      return Send(Pdu::BuildBindNak(h.callId, Pdu::kNakNotSpecified)) ? Next::kGoOn : Next::kClose;
    }
    const uint16_t ours = host_->Options().maxFragment;
    maxXmit_ = RoundFragment(std::min(bind->maxRecvFrag, ours));
    maxRecv_ = RoundFragment(std::min(bind->maxXmitFrag, ours));
    assocGroup_ = bind->assocGroup != 0 ? bind->assocGroup : host_->NextAssocGroup();
    bound_ = true;
  }
  Pdu::BindAck ack;
  ack.maxXmitFrag = maxXmit_;
  ack.maxRecvFrag = maxRecv_;
  ack.assocGroup = assocGroup_;
  // A connection's calls run at once, each answered whole under its call id.
  ack.concurrentCalls = bind->concurrentCalls;
  if (isBind) ack.secondaryAddress = secondary_;
  for (const auto& ctx : bind->contexts) {
    Pdu::ContextResult r;
    r.result = Pdu::kProviderRejection;
    const bool ndr = std::any_of(ctx.transferSyntaxes.begin(), ctx.transferSyntaxes.end(),
                                 [](const SyntaxId& t) { return t == NdrTransferSyntax(); });
    if (!host_->FindServed(ctx.abstractSyntax, false)) {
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
      contexts_[ctx.contextId] = Context{ctx.abstractSyntax, nullptr, 0};
    }
    ack.results.push_back(r);
  }
  return Send(Pdu::BuildBindAck(isBind ? Pdu::kBindAck : Pdu::kAlterContextResp, h.callId, ack))
             ? Next::kGoOn
             : Next::kClose;
}

ServerConnection::Next ServerConnection::HandleRequest(std::span<const uint8_t> pdu,
                                                       const Pdu::Header& h,
                                                       std::vector<ServerCall>* calls) {
  if (!bound_ || h.authLength != 0) {
    SendFault(h.callId, 0, kNcaProtoError, true);
    return Next::kClose;
  }
  auto q = Pdu::ParseRequest(pdu, h);
  if (!q) {
    SendFault(h.callId, 0, kNcaProtoError, true);
    return Next::kClose;
  }
  const RpcLimits& limits = host_->Options().limits;
  if ((h.flags & Pdu::kFirstFrag) != 0) {
    if (assembling_) {
      SendFault(asmCallId_, asmContext_, kNcaProtoError, true);
      return Next::kClose;
    }
    assembling_ = true;
    skipping_ = false;
    asmCallId_ = h.callId;
    asmContext_ = q->contextId;
    asmOpnum_ = q->opnum;
    std::vector<uint8_t> kept;
    {
      CheckedLock lock(mu_);
      if (spare_) kept = std::move(spare_->stub);
    }
    asmStub_.Reuse(std::move(kept));
  } else if (!assembling_ || h.callId != asmCallId_) {
    SendFault(h.callId, q->contextId, kNcaProtoError, true);
    return Next::kClose;
  }
  if (!skipping_) {
    if (asmStub_.Size() + q->stub.size() > limits.maxStubBytes) {
      SendFault(h.callId, asmContext_, kNcaRemoteNoMemory, true);
      return Next::kClose;
    }
    const size_t firstBlock =
        std::min<size_t>({q->allocHint, limits.maxStubBytes, kFirstStubBlock});
    if (!asmStub_.Append(q->stub.data(), q->stub.size(), limits.maxStubBytes, firstBlock)) {
      // The server's budget has no room now: the call is refused at once and the rest of it is
      // read and dropped, so the connection stays usable.
      asmStub_.Clear();
      skipping_ = true;
      SendFault(h.callId, asmContext_, kNcaServerTooBusy, true);
    }
  }
  if ((h.flags & Pdu::kLastFrag) != 0) {
    assembling_ = false;
    if (skipping_) {
      skipping_ = false;
    } else {
      Dispatch(calls);
    }
  }
  return Next::kGoOn;
}

void ServerConnection::Dispatch(std::vector<ServerCall>* calls) {
  auto [stub, share] = asmStub_.Take();
  auto ctx = contexts_.find(asmContext_);
  if (ctx == contexts_.end()) {
    SendFault(asmCallId_, asmContext_, kNcaInvalidPresContextId, true);
    return;
  }
  Context& c = ctx->second;
  std::shared_ptr<RegisteredInterface> reg;
  if (c.served && host_->StartCallAgain(*c.served, c.generation)) {
    reg = c.served;
  } else {
    reg = host_->StartCall(c.syntax, &c.generation);
    c.served = reg;
  }
  if (!reg) {
    SendFault(asmCallId_, asmContext_, kNcaUnknownIf, true);
    return;
  }
  const ProcedureSpec* proc = reg->iface->Spec().Find(asmOpnum_);
  const RpcProcedure* routine = reg->iface->Routine(asmOpnum_);
  if (proc == nullptr || routine == nullptr) {
    host_->CallFinished(*reg);
    SendFault(asmCallId_, asmContext_, kNcaOpRangeError, true);
    return;
  }
  std::optional<CallStorage> spare;
  {
    CheckedLock lock(mu_);
    ++outstanding_;
    spare.swap(spare_);
  }
  ServerCall call;
  call.connection = shared_from_this();
  call.reg = std::move(reg);
  call.proc = proc;
  call.routine = routine;
  call.outArrays = call.reg->iface->OutArraysOf(asmOpnum_);
  call.callId = asmCallId_;
  call.contextId = asmContext_;
  call.stub = std::move(stub);
  call.share = std::move(share);
  if (spare) {
    call.params = std::move(spare->params);
    call.answer = std::move(spare->answer);
    call.spareTexts = std::move(spare->spareTexts);
  }
  calls->push_back(std::move(call));
}

bool ServerConnection::Run(ServerCall& call) {
  Execute(call);
  host_->CallFinished(*call.reg);
  call.share.Release();
  EmptyForNextCall(call);
  bool resume = false;
  bool forget = false;
  {
    CheckedLock lock(mu_);
    --outstanding_;
    if (paused_ && outstanding_ < maxCalls_) {
      paused_ = false;
      resume = true;
    }
    forget = readClosed_ && outstanding_ == 0;
    if (kept_ && !readClosed_ && !spare_) {
      // The client waits for this answer before its next request, which this thread reads.
      spare_.emplace(CallStorage{std::move(call.stub), std::move(call.params),
                                 std::move(call.answer), std::move(call.spareTexts)});
    }
  }
  if (forget) host_->Forget(*this);
  return resume;
}

bool ServerConnection::TakeKept() {
  {
    CheckedLock lock(mu_);
    if (!kept_) return false;
    kept_ = false;
  }
  host_->ReadingKept(-1);
  return true;
}

void ServerConnection::WaitAndPump(std::vector<ServerCall>* calls, int waitMs) {
  CheckedLock lock(readMu_);
  if (waitMs <= 0) {  // a time-out of 0 would wait for ever
    PumpHeld(calls, false);
    return;
  }
  if (waitMs != receiveWaitMs_) {
    const timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
    if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      PumpHeld(calls, false);  // not waited for: what came is read, else the server watches it
      return;
    }
    receiveWaitMs_ = waitMs;
  }
  // A client that calls in turn sends its next request within microseconds of the answer, when
  // it is the only one (with more, the processors have better things to do than look for it).
  if (host_->ServingOneClient()) Net::AwaitReadable(fd_.Get(), kNextRequestSpin);
  // A peer quiet for waitMs: the read ends without bytes, and the server watches it with the
  // others.
  PumpHeld(calls, true);
}

void ServerConnection::DropSpare() {
  std::optional<CallStorage> gone;  // let go once the lock is
  CheckedLock lock(mu_);
  gone.swap(spare_);
}

void ServerConnection::ReleaseKept(Clock::time_point now, std::chrono::nanoseconds after) {
  {
    CheckedLock lock(mu_);
    if (!kept_ || now - keptSince_ < after) return;
    kept_ = false;
  }
  host_->ReadingKept(-1);
  host_->WatchAgain(*this);
}

void ServerConnection::Execute(ServerCall& call) {
  const ProcedureSpec& proc = *call.proc;
  bool entered = false;
  uint32_t fault = 0;
  std::vector<RpcValue>& params = call.params;
  Stub::GatherStub& answer = call.answer;
  try {
    Stub::UnmarshalInParams(proc, call.stub, host_->Options().limits, params, call.spareTexts);
    // The parameters hold what it carried; a small one is kept for the next request.
    if (call.stub.capacity() > kKeptCallBytes) std::vector<uint8_t>().swap(call.stub);
    // Out arrays exist only once every check has passed and the budget has room for them.
    if (!call.share.Grow(Stub::OutArrayBytes(proc, params))) {
      fault = kNcaServerTooBusy;
    } else {
      if (call.outArrays == OutArrays::kCleared) Stub::AllocateOutArrays(proc, params);
      RpcValue result;
      entered = true;
      struct CallerScope {
        explicit CallerScope(const RpcCallerInfo* c) { currentCaller = c; }
        ~CallerScope() { currentCaller = nullptr; }
      } scope(&caller_);
      (*call.routine)(params, result);
      Stub::MarshalResponseGather(proc, params, result, &answer);
    }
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
    SendFault(call.callId, call.contextId, fault, !entered);
  } else {
    SendResponse(call.callId, call.contextId, answer);
  }
}

void ServerConnection::Abort() {
  aborted_.store(true, std::memory_order_relaxed);
  // Reset rather than closed in order: what the peer has not taken is dropped at once instead of
  // being kept and offered to it after the close.
  const linger reset{1, 0};
  (void)::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::shutdown(fd_.Get(), SHUT_RDWR);
}

bool ServerConnection::Expired(Clock::time_point now) const {
  if (aborted_.load(std::memory_order_relaxed)) return false;
  {
    CheckedLock lock(mu_);
    if (outstanding_ > 0) return false;  // a running call's answer has its own time limit
  }
  const int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            host_->Options().idleTimeout)
                            .count();
  const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                        .count();
  const int64_t since = partialSince_.load(std::memory_order_relaxed);
  return t - lastActivity_.load(std::memory_order_relaxed) > limit ||
         (since != 0 && t - since > limit);
}

bool ServerConnection::Send(const std::vector<uint8_t>& bytes) {
  CheckedLock lock(writeMu_);
  iovec v{const_cast<uint8_t*>(bytes.data()), bytes.size()};
  if (Net::SendAll(fd_.Get(), &v, 1, sendTimeoutMs_)) {
    Touch();
    return true;
  }
  Abort();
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
  // Every fragment (its header, then its part of the stub's pieces) in one gathering write.
  const size_t fragments = std::max<size_t>(1, (stub.size + perFragment - 1) / perFragment);
  std::vector<std::array<uint8_t, Pdu::kResponseHeaderSize>> headers(fragments);
  std::vector<iovec> iov;
  iov.reserve(fragments * 2 + stub.pieces.size());
  size_t offset = 0;
  size_t piece = 0;  // where the next fragment's stub starts
  size_t pieceOffset = 0;
  for (size_t f = 0; f < fragments; ++f) {
    const size_t len = std::min(perFragment, stub.size - offset);
    uint8_t flags = 0;
    if (f == 0) flags |= Pdu::kFirstFrag;
    if (f + 1 == fragments) flags |= Pdu::kLastFrag;
    Pdu::WriteResponseHeader(headers[f].data(), flags, callId,
                             static_cast<uint32_t>(stub.size - offset), contextId,
                             static_cast<uint16_t>(Pdu::kResponseHeaderSize + len));
    iov.push_back({headers[f].data(), headers[f].size()});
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
    offset += len;
  }
  CheckedLock lock(writeMu_);
  // A peer that takes nothing of the answer for the idle time-out loses the connection.
  for (size_t first = 0; first < iov.size(); first += kMaxIovecs) {
    const size_t count = std::min(kMaxIovecs, iov.size() - first);
    if (!Net::SendAll(fd_.Get(), iov.data() + first, static_cast<int>(count), sendTimeoutMs_)) {
      Abort();
      return;
    }
    Touch();
  }
}

}  // namespace QUARLO::Veldra::Platform::Rpc
