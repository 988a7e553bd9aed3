// The RPC server: ncacn_ip_tcp and ncacn_np endpoints, registered interfaces, a worker pool, and
// limits on connections, idle time and the bytes that calls hold.
// Thread-safe: every operation may be called from any thread; routines run on worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc {

// RegisterIfEx flag: the interface is served from its registration on, without Listen.
inline constexpr unsigned kRpcIfAutolisten = 0x0001;
// The usual bound on concurrent calls.
inline constexpr unsigned kRpcListenMaxCallsDefault = 1234;

struct RpcServerOptions {
  std::string tcpBindAddress;    // address the TCP endpoints listen on; empty = every one
  uint16_t maxFragment = 65528;  // largest fragment sent or accepted (>= 1432; negotiated)
  RpcLimits limits;              // bounds on what a client sends
  // A connection that sends nothing (or stays inside one PDU) this long while none of its calls
  // runs is closed; so is one whose peer takes nothing of an answer for this long.
  std::chrono::milliseconds idleTimeout{30000};
  // Connections beyond these are refused (closed at once); the clients already served go on.
  size_t maxConnections = 4096;
  size_t maxConnectionsPerAddress = 2048;  // a pipe's callers count as one address
  // Bytes that the unfinished requests and the out arrays of every call together may hold; a
  // call beyond it is answered with a "server too busy" fault.
  uint64_t maxBytesInFlight = uint64_t{1} << 30;
  size_t maxCallsPerConnection = 8;  // reading pauses while a connection has this many calls
  // A worker with nothing to do this long ends (one always stays).
  std::chrono::milliseconds workerIdleRelease{10000};
};

// What a server holds at a moment.
struct RpcServerStats {
  size_t connections = 0;
  size_t refusedConnections = 0;  // since the server was made
  size_t workers = 0;
  uint64_t bytesInFlight = 0;
  uint64_t peakBytesInFlight = 0;  // the most ever held at once
};

class RpcServer {
 public:
  explicit RpcServer(RpcServerOptions options = {});
  // Closes the endpoints and connections and waits for the calls in progress.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Opens an endpoint: "ncacn_ip_tcp" with a decimal port ("0" = any free port, see TcpPort), or
  // "ncacn_np" with "\pipe\Name". kRpcDuplicateEndpoint when another server holds it (the same
  // endpoint again on this server is kRpcOk), kRpcInvalidEndpointFormat, kRpcProtseqNotSupported.
  [[nodiscard]] RpcStatus UseProtseqEp(std::string_view protseq, unsigned maxCalls,
                                       std::string_view endpoint);
  // Registers an interface; with kRpcIfAutolisten it is served at once, else while listening.
  // kRpcTypeAlreadyRegistered when the same interface and version is registered.
  [[nodiscard]] RpcStatus RegisterIfEx(std::shared_ptr<const RpcServerInterface> iface,
                                       unsigned flags, unsigned maxCalls);
  // Starts listening: kRpcAlreadyListening, kRpcNoProtseqsRegistered. Without dontWait it returns
  // only after StopListening.
  [[nodiscard]] RpcStatus Listen(unsigned minThreads, unsigned maxCalls, bool dontWait);
  // Stops listening (kRpcNotListening when not listening); autolisten interfaces stay served.
  [[nodiscard]] RpcStatus StopListening();
  // Unregisters one interface (matched by UUID and version) or, with null, every interface;
  // kRpcUnknownIf when it is not registered. With waitForCalls, returns once its calls are done.
  [[nodiscard]] RpcStatus UnregisterIf(const InterfaceSpec* iface, bool waitForCalls);

  // The port of the last TCP endpoint opened, -1 when there is none.
  [[nodiscard]] int TcpPort() const;
  [[nodiscard]] RpcServerStats Stats() const;

  class Impl;

 private:
  friend RpcServer& ProcessRpcServer();
  std::shared_ptr<Impl> impl_;
};

// The process's own server, used by the free functions below (never destroyed). Its limits are
// the machine's settings (rpc_settings.h). Its TCP endpoints listen on every address, or only on
// $VELDRA_RPC_BIND_ADDRESS when that is set (tests use 127.0.0.1). When the process exits it shuts
// down as a destroyed server does (endpoints closed, connections ended, threads joined; afterwards
// it opens no endpoint), unless the process exits from inside a manager routine, which would then
// wait for itself.
RpcServer& ProcessRpcServer();

// The process-wide operations, with the meaning and status values of the same-named calls.
[[nodiscard]] RpcStatus RpcServerUseProtseqEp(std::string_view protseq, unsigned maxCalls,
                                              std::string_view endpoint);
[[nodiscard]] RpcStatus RpcServerRegisterIfEx(std::shared_ptr<const RpcServerInterface> iface,
                                              unsigned flags, unsigned maxCalls);
[[nodiscard]] RpcStatus RpcServerListen(unsigned minThreads, unsigned maxCalls, bool dontWait);
[[nodiscard]] RpcStatus RpcMgmtStopServerListening();
[[nodiscard]] RpcStatus RpcServerUnregisterIf(const InterfaceSpec* iface, bool waitForCalls);

// Who made the call that a manager routine is serving: "ncacn_ip_tcp" with the peer's numeric
// address, or "ncacn_np" (a caller on this machine). local is true for a pipe caller and for a
// loopback address.
struct RpcCallerInfo {
  std::string protseq;
  std::string address;
  bool local = false;
};
// The caller of the call the current thread serves; false outside a manager routine.
[[nodiscard]] bool RpcServerInqCaller(RpcCallerInfo* caller);

// "\pipe\Name", "\\.\pipe\Name" or "\\pipe\\Name" as "\pipe\Name"; empty when it is not a pipe
// endpoint with a name.
[[nodiscard]] std::string NormalizePipeEndpoint(std::string_view endpoint);

}  // namespace QUARLO::Veldra::Platform::Rpc
