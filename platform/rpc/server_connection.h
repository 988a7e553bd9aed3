// One client connection of the RPC server: binds, reassembles requests within the server's byte
// budget, runs calls and writes their answers with a time limit on a peer that takes nothing.
// Thread-safety: the reading side is held by one thread at a time (the server hands it over, or
// the thread whose call ends first keeps it); calls run on any thread; answers are written whole
// under the write lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/byte_budget.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/transport.h"
#include "platform/sync/checked_mutex.h"

namespace QUARLO::Veldra::Platform::Rpc {

// An interface as the server serves it.
struct RegisteredInterface {
  std::shared_ptr<const RpcServerInterface> iface;
  unsigned flags = 0;
  std::atomic<int> activeCalls{0};
};

class ServerConnection;

// What a connection needs of its server.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  [[nodiscard]] virtual const RpcServerOptions& Options() const = 0;
  [[nodiscard]] virtual ByteBudget& Budget() = 0;
  // The interface served for a syntax (any minor version up to the served one, or exactly it).
  [[nodiscard]] virtual std::shared_ptr<RegisteredInterface> FindServed(const SyntaxId& syntax,
                                                                       bool exactVersion) = 0;
  // The interface served for exactly this syntax, with one more call counted on it (CallFinished
  // ends it); null when none is served. *generation receives the state of the served interfaces
  // the answer holds for.
  [[nodiscard]] virtual std::shared_ptr<RegisteredInterface> StartCall(const SyntaxId& syntax,
                                                                      uint64_t* generation) = 0;
  // Counts one more call on an interface StartCall gave at `generation`, when the served
  // interfaces are still as they were then (no lock taken); false, nothing counted, otherwise.
  [[nodiscard]] virtual bool StartCallAgain(RegisteredInterface& r, uint64_t generation) = 0;
  virtual void CallFinished(RegisteredInterface& r) = 0;
  [[nodiscard]] virtual uint32_t NextAssocGroup() = 0;
  // The connection's reading side is free: watch it for the peer's next bytes.
  virtual void WatchAgain(ServerConnection& c) = 0;
  // The connection is done (nothing more is read, no call runs): the server lets it go.
  virtual void Forget(ServerConnection& c) = 0;
  // A reading side is now kept by a running call instead of watched (+1), or no longer (-1).
  virtual void ReadingKept(int delta) = 0;
  // True when no connection's reading side is kept by its calls: a thread waiting for a peer's
  // next request serves the only client that calls in turn.
  [[nodiscard]] virtual bool ServingOneClient() const = 0;
};

// A request that arrived whole and waits to run.
struct ServerCall {
  std::shared_ptr<ServerConnection> connection;
  std::shared_ptr<RegisteredInterface> reg;
  const ProcedureSpec* proc = nullptr;
  const RpcProcedure* routine = nullptr;
  OutArrays outArrays = OutArrays::kCleared;
  uint32_t callId = 0;
  uint16_t contextId = 0;
  std::vector<uint8_t> stub;
  BudgetShare share;  // counts the stub, and the out arrays once they exist
  std::vector<RpcValue> params;  // the answer is sent from here, so they live until then
  Stub::GatherStub answer;
  std::vector<std::string> spareTexts;  // storage for the texts of the parameters
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  // fd is a connected stream socket (made blocking here: every read and write but one says it
  // must not wait).
  ServerConnection(ConnectionHost* host, Net::Fd fd, std::string secondaryAddress,
                   RpcCallerInfo caller);
  ~ServerConnection() = default;
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  [[nodiscard]] int Fd() const { return fd_.Get(); }
  [[nodiscard]] const RpcCallerInfo& Caller() const { return caller_; }

  // Reads what the peer sent and handles every whole PDU; requests that arrive whole are appended
  // to calls, at most up to the connection's limit of calls in progress. Afterwards the connection
  // is watched again, paused until a call of it ends, kept by its calls, or done. Kept: the peer
  // had sent nothing more when a request ended, so instead of being watched the reading side goes
  // to the first of its calls to end (TakeKept), as a client waits for each answer before its next
  // request. Only the holder of the reading side calls it.
  void Pump(std::vector<ServerCall>* calls) EXCLUDES(readMu_);
  // Runs a call and writes its answer (on any thread). True when the reading side was paused for
  // lack of a free call slot and now belongs to the caller, which must Pump.
  [[nodiscard]] bool Run(ServerCall& call);
  // After Run: true when the reading side was kept for the calls and now belongs to the caller,
  // which must WaitAndPump.
  [[nodiscard]] bool TakeKept();
  // Waits up to waitMs for the peer's next bytes and Pumps them; with none by then, the
  // connection is watched again.
  void WaitAndPump(std::vector<ServerCall>* calls, int waitMs) EXCLUDES(readMu_);
  // A reading side kept by calls that have run for at least `after` goes back to being watched,
  // so that the connection's further requests are read while those calls go on.
  void ReleaseKept(Clock::time_point now, std::chrono::nanoseconds after);
  // Ends the connection from outside: the reading side sees the end and lets it go.
  void Abort();
  // True when the peer has sent nothing for the idle time-out while no call of it runs, or has
  // stayed inside one PDU that long; false once it has been ended from outside.
  [[nodiscard]] bool Expired(Clock::time_point now) const;
  // True once it has been ended from outside: what is left to read of it is its end.
  [[nodiscard]] bool Aborted() const { return aborted_.load(std::memory_order_relaxed); }

 private:
  // How handling a PDU went on.
  enum class Next { kGoOn, kClose };

  // wait: the first read waits for bytes, up to the socket's receive time-out.
  void PumpHeld(std::vector<ServerCall>* calls, bool wait) REQUIRES(readMu_);
  // Keeps the bytes of a PDU not yet whole until the next read; consumed: a PDU before them was
  // handled, so they began later.
  void KeepPartial(const uint8_t* data, size_t size, bool consumed) REQUIRES(readMu_);
  Next Handle(std::span<const uint8_t> pdu, const Pdu::Header& h, std::vector<ServerCall>* calls)
      REQUIRES(readMu_);
  Next HandleBind(std::span<const uint8_t> pdu, const Pdu::Header& h) REQUIRES(readMu_);
  Next HandleRequest(std::span<const uint8_t> pdu, const Pdu::Header& h,
                     std::vector<ServerCall>* calls) REQUIRES(readMu_);
  void Dispatch(std::vector<ServerCall>* calls) REQUIRES(readMu_);
  void Execute(ServerCall& call);
  [[nodiscard]] bool AtCallLimit();
  void SendFault(uint32_t callId, uint16_t contextId, uint32_t status, bool didNotExecute);
  void SendResponse(uint32_t callId, uint16_t contextId, const Stub::GatherStub& stub);
  bool Send(const std::vector<uint8_t>& bytes);
  void Touch();
  // Lets go of the storage kept for the next call (the peer went quiet or the link ends).
  void DropSpare() EXCLUDES(mu_);

  ConnectionHost* const host_;
  const Net::Fd fd_;
  const std::string secondary_;
  const RpcCallerInfo caller_;
  const size_t maxCalls_;
  const int sendTimeoutMs_;
  CheckedMutex writeMu_;  // one answer at a time on the wire

  // The reading side. One worker holds it at a time (the one the socket's event went to, or the
  // one whose call freed the slot of a paused connection); the lock is never waited on for long
  // and tells the next holder what the previous one left.
  CheckedMutex readMu_ ACQUIRED_BEFORE(mu_);
  std::vector<uint8_t> partial_ GUARDED_BY(readMu_);  // bytes of PDUs not yet handled
  bool bound_ GUARDED_BY(readMu_) = false;
  std::atomic<uint16_t> maxXmit_{Pdu::kMinFragment};
  uint16_t maxRecv_ GUARDED_BY(readMu_) = Pdu::kMinFragment;
  uint32_t assocGroup_ GUARDED_BY(readMu_) = 0;
  // A presentation context: its interface, and the one served for it when last asked.
  struct Context {
    SyntaxId syntax;
    std::shared_ptr<RegisteredInterface> served;
    uint64_t generation = 0;
  };
  std::map<uint16_t, Context> contexts_ GUARDED_BY(readMu_);
  int receiveWaitMs_ GUARDED_BY(readMu_) = -1;  // the socket's receive time-out (-1: none set)
  bool assembling_ GUARDED_BY(readMu_) = false;
  bool skipping_ GUARDED_BY(readMu_) = false;  // the rest of a refused request is read and dropped
  uint32_t asmCallId_ GUARDED_BY(readMu_) = 0;
  uint16_t asmContext_ GUARDED_BY(readMu_) = 0;
  uint16_t asmOpnum_ GUARDED_BY(readMu_) = 0;
  BudgetedBuffer asmStub_ GUARDED_BY(readMu_);

  // When the peer last sent or took bytes, and since when it has stayed inside one PDU (0: not
  // inside one), in steady-clock nanoseconds.
  std::atomic<int64_t> lastActivity_;
  std::atomic<int64_t> partialSince_{0};
  std::atomic<bool> aborted_{false};  // ended from outside

  // Calls in progress and the state of the reading side.
  mutable CheckedMutex mu_;
  size_t outstanding_ GUARDED_BY(mu_) = 0;
  bool paused_ GUARDED_BY(mu_) = false;      // not watched until a call slot frees
  bool kept_ GUARDED_BY(mu_) = false;        // not watched: the first call to end reads on
  Clock::time_point keptSince_ GUARDED_BY(mu_);
  bool readClosed_ GUARDED_BY(mu_) = false;  // nothing more is read; the last call lets it go

  // The storage of the last call (request stub, parameters, answer), emptied and bounded, kept
  // for the next one while the client calls in turn: a call then takes nothing from the heap for
  // them. Kept only while the reading side is kept by the calls, dropped when the peer goes quiet.
  struct CallStorage {
    std::vector<uint8_t> stub;
    std::vector<RpcValue> params;
    Stub::GatherStub answer;
    std::vector<std::string> spareTexts;
  };
  std::optional<CallStorage> spare_ GUARDED_BY(mu_);
};

}  // namespace QUARLO::Veldra::Platform::Rpc
