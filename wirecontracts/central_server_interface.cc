#include "wirecontracts/central_server_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;

const Rpc::InterfaceSpec& ServerRpcSpec() {
  static const Rpc::InterfaceSpec spec = [] {
    using Rpc::InBytesSizedBy;
    using Rpc::InLong;
    using Rpc::InOutString;
    using Rpc::InString;
    using Rpc::OutBytesSizedByParam;
    using Rpc::ResultKind;
    Rpc::InterfaceSpec s("ServerRpc", kServerRpcUuid, 1, 0);
    s.Add(kServerGetVersion, "GetVersion", {InOutString()}, ResultKind::kBoolean);
    s.Add(kServerConnect, "Connect", {InString(), InOutString(), InOutString()},
          ResultKind::kBoolean);
    s.Add(kServerPing, "Ping", {InString()}, ResultKind::kBoolean);
    const std::vector<Rpc::ParamSpec> sendDocument = {InString(), InString(), InLong(),
                                                      InBytesSizedBy(2), InOutString()};
    s.Add(kServerRegisterServiceProvider, "RegisterServiceProvider", sendDocument,
          ResultKind::kBoolean);
    s.Add(kServerUnregisterServiceProvider, "UnregisterServiceProvider",
          {InString(), InString(), InOutString()}, ResultKind::kBoolean);
    s.Add(kServerUpdateServiceProvider, "UpdateServiceProvider", sendDocument,
          ResultKind::kBoolean);
    s.Add(kServerRegisterService, "RegisterService", sendDocument, ResultKind::kBoolean);
    s.Add(kServerUnregisterService, "UnregisterService", sendDocument, ResultKind::kBoolean);
    const std::vector<Rpc::ParamSpec> fetchDocument = {InString(), InString(), InLong(),
                                                       OutBytesSizedByParam(2), InOutString()};
    s.Add(kServerGetServicesToLoadFor, "GetServicesToLoadFor", fetchDocument, ResultKind::kLong);
    s.Add(kServerGetServiceProviderConfig, "GetServiceProviderConfig", fetchDocument,
          ResultKind::kLong);
    return s;
  }();
  return spec;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
