// The provider's RPC manager routines: the 27 procedures of ServiceProviderRpc, answered by the
// client listener (sessions) and the provider object (management), and the dispatch table the
// provider registers. Thread-safe: routines run on the runtime's threads at any time; the
// provider pointer and the management settings are swapped as a whole under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_server.h"
#include "platform/sync/checked_mutex.h"
#include "provider/client_listener.h"
#include "provider/provider_management.h"
#include "provider/rpc_functions.h"
#include "wirecontracts/service_provider_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

// Status id of a session id that does not fit the storage the client sent for it.
inline constexpr int32_t kSessionIdTooLong = 0x3B0F;

// Who may call the management procedures (14 to 26) and the tag that 23 to 26 must carry.
struct RpcManagementSettings {
  // The central server's host: calls from its addresses are accepted; callers on this machine
  // (loopback, named pipe) always are.
  std::string centralServerHost;
  // Compared without regard to case with the tag a command carries.
  std::string productTag = kDefaultProductTag;
};

// The addresses of a host (a name or a numeric address).
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;

// Whether a management call from the caller is accepted: from this machine (named pipe, loopback)
// always; otherwise only from the central server's host, named by an address or by a name that
// `resolve` turns into the caller's address.
[[nodiscard]] bool ManagementCallerAccepted(const Platform::Rpc::RpcCallerInfo& caller,
                                            const std::string& centralServerHost,
                                            const HostResolver& resolve);

class ServiceProviderRpc {
 public:
  using Params = std::vector<Platform::Rpc::RpcValue>;
  using Value = Platform::Rpc::RpcValue;

  explicit ServiceProviderRpc(ClientListener& listener);
  ServiceProviderRpc(const ServiceProviderRpc&) = delete;
  ServiceProviderRpc& operator=(const ServiceProviderRpc&) = delete;

  // The provider object of the management procedures; null (the default) makes them fail.
  void SetProvider(IProviderManagement* provider);
  void SetManagement(RpcManagementSettings settings);
  [[nodiscard]] RpcManagementSettings GetManagement() const;

  // The dispatch table, bound to this object (which must outlive every registration of it).
  [[nodiscard]] RpcInterfaceHandle Interface();

  // The manager routines, one per procedure, with the parameters as they travel (see
  // service_provider_interface.cc for the order).
  void Ping(Params& p, Value& result);
  void OpenServiceSession(Params& p, Value& result);
  void CloseSession(Params& p, Value& result);
  void GetImageServiceInfo(Params& p, Value& result);
  void GetServiceMetadata(Params& p, Value& result);
  void GetClientProperties(Params& p, Value& result);
  void GetDefinition(Params& p, Value& result);
  void SetClientProperties(Params& p, Value& result);
  void SetAOI(Params& p, Value& result);
  void ExtractAOI(Params& p, Value& result);
  void GetStreamingProperties(Params& p, Value& result);
  void StreamImageBuffer(Params& p, Value& result);
  void DoneWithImage(Params& p, Value& result);
  void GetImageMetadata(Params& p, Value& result);
  void GetListenerStatus(Params& p, Value& result);
  void GetProviderInfo(Params& p, Value& result);
  void GetServiceStates(Params& p, Value& result);
  void Synchronize(Params& p, Value& result);
  void UpdateServiceStates(Params& p, Value& result);
  void GetLoad(Params& p, Value& result);
  void SetFlag(Params& p, Value& result);
  void GetRegistrationState(Params& p, Value& result);
  void Reserved(Params& p, Value& result);
  void AddService(Params& p, Value& result);
  void RemoveService(Params& p, Value& result);
  void UpdateServices(Params& p, Value& result);
  void Reconfigure(Params& p, Value& result);

 private:
  [[nodiscard]] IProviderManagement* Provider() const EXCLUDES(mutex_);
  // Faults the call (access denied) unless it comes from this machine or the central server.
  void CheckManagementCaller() const;
  [[nodiscard]] bool TagAccepted(const std::string& tag) const;
  // The frame of a management routine that needs the provider object: the caller is checked, the
  // result starts at `failed`, and `body` gets the provider only when one is set and, for a
  // `tagged` command, the first parameter carries the product tag.
  template <typename Body>
  void Manage(Params& p, Value& result, int32_t failed, bool tagged, Body body);
  // A management routine answering yes or no with an error text: `act` gets the provider and the
  // text, which goes into the status string p[statusIndex] whatever the answer.
  template <typename Act>
  void ManageWithErrorText(Params& p, Value& result, bool tagged, size_t statusIndex, Act act);

  ClientListener& listener_;
  mutable Platform::CheckedMutex mutex_;
  IProviderManagement* provider_ GUARDED_BY(mutex_) = nullptr;
  RpcManagementSettings management_ GUARDED_BY(mutex_);
  RpcInterfaceHandle interface_ GUARDED_BY(mutex_);
};

// The process's routines, answered by GetClientListener() (made on first use, never destroyed).
[[nodiscard]] ServiceProviderRpc& ProcessServiceProviderRpc();
// The process's ServiceProviderRpc interface handle for StartRpcServer and StopRpcServer.
[[nodiscard]] RpcInterfaceHandle ServiceProviderRpcServer();
// The provider object and management settings of the process's routines.
void SetRpcServiceProvider(IProviderManagement* provider);
void SetRpcManagementSettings(RpcManagementSettings settings);

}  // namespace QUARLO::Veldra::ServiceProviderCore
