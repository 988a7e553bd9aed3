// The RPC client: string bindings, binding handles and calls of a declared interface.
// Thread-safe: one binding serves concurrent calls (a connection each); free it after them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc {

struct RpcClientOptions {
  uint16_t maxFragment = 65528;  // largest fragment proposed for either direction (>= 1432)
  RpcLimits limits;              // bounds on what a server sends back
  size_t maxIdleConnections = 8;
};

// Where calls go: protocol sequence, network address, endpoint; connections are made on demand
// and kept for later calls.
class RpcBinding {
 public:
  RpcBinding(std::string protseq, std::string networkAddress, std::string endpoint,
             std::optional<Uuid> object, RpcClientOptions options = {});
  ~RpcBinding();
  RpcBinding(const RpcBinding&) = delete;
  RpcBinding& operator=(const RpcBinding&) = delete;

  [[nodiscard]] const std::string& Protseq() const { return protseq_; }
  [[nodiscard]] const std::string& NetworkAddress() const { return networkAddress_; }
  [[nodiscard]] const std::string& Endpoint() const { return endpoint_; }
  // Replaces the options; idle connections are dropped so later calls use them.
  void SetOptions(const RpcClientOptions& options);

  // Calls procedure opnum of iface; params follow the procedure's spec (in/out strings are sent as
  // given, their text being the storage offered for the answer; out arrays get at most the count
  // of their size parameter). Updates in/out and out parameters and returns the result. Throws
  // RpcException: kRpcServerUnavailable (cannot connect), kRpcUnknownIf, kRpcCallFailed, a fault's
  // status, kRpcBadStubData for an answer that does not fit what was sent, ...
  RpcValue Call(const InterfaceSpec& iface, uint16_t opnum, std::vector<RpcValue>& params);
  // Calls procedure opnum once for each parameter list of calls, on one connection: where the
  // server runs a connection's calls at once (it says so when the connection binds), the request
  // of a call goes out before the answers to the earlier ones have come, at most `waiting` calls
  // awaiting their answers; otherwise one call after the other. The calls must not depend on the
  // order in which they run. Each list is updated as by Call; the results in the order of calls.
  // Throws as Call does, for the first failure (the calls after it may have run or not).
  std::vector<RpcValue> CallEach(const InterfaceSpec& iface, uint16_t opnum,
                                 std::span<std::vector<RpcValue>> calls, size_t waiting);

  class Connection;

 private:
  std::unique_ptr<Connection> Take();
  void Return(std::unique_ptr<Connection> c);

  std::string protseq_;
  std::string networkAddress_;
  std::string endpoint_;
  std::optional<Uuid> object_;
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

using RpcBindingHandle = std::shared_ptr<RpcBinding>;

// "[uuid@]protseq:address[endpoint,options]"; kRpcOk.
[[nodiscard]] RpcStatus RpcStringBindingCompose(std::string_view objUuid, std::string_view protseq,
                                                std::string_view networkAddress,
                                                std::string_view endpoint, std::string_view options,
                                                std::string* stringBinding);
// Parses a string binding into a handle: kRpcInvalidStringBinding, kRpcInvalidStringUuid,
// kRpcProtseqNotSupported ("ncacn_ip_tcp" and "ncacn_np" are served), kRpcInvalidEndpointFormat.
[[nodiscard]] RpcStatus RpcBindingFromStringBinding(std::string_view stringBinding,
                                                    RpcBindingHandle* binding);
// Releases a string binding (clears it).
RpcStatus RpcStringFree(std::string* stringBinding);
// Releases a binding handle; kRpcInvalidBinding when it is already null.
RpcStatus RpcBindingFree(RpcBindingHandle* binding);

// The call operation on a handle: a null handle raises kRpcInvalidBinding.
RpcValue RpcCall(const RpcBindingHandle& binding, const InterfaceSpec& iface, uint16_t opnum,
                 std::vector<RpcValue>& params);

}  // namespace QUARLO::Veldra::Platform::Rpc
