/*
 * Builds the table that describes the central server's procedures: number, name, parameter list
 * and kind of result for each. Every list passes through ParamList, which compares its length with
 * the positions callers use, and the finished table is built once and then shared by reference.
 */
#include "wirecontracts/central_server_interface.h"

#include <vector>

#include "wirecontracts/param_positions.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;

const Rpc::InterfaceSpec& ServerRpcSpec() {
  // Built on the first call, and the language makes concurrent first callers wait for it. If
  // ParamList throws, the static stays unset and the next call tries again.
  static const Rpc::InterfaceSpec spec = [] {
    using Rpc::InBytesSizedBy;
    using Rpc::InLong;
    using Rpc::InOutString;
    using Rpc::InString;
    using Rpc::OutBytesSizedByParam;
    using Rpc::ResultKind;
    Rpc::InterfaceSpec s("ServerRpc", kServerRpcUuid, 1, 0);
    namespace P = ServerRpcParams;
    s.Add(kServerGetVersion, "GetVersion", ParamList<P::GetVersion>({InOutString()}),
          ResultKind::kBoolean);
    s.Add(kServerConnect, "Connect",
          ParamList<P::Connect>({InString(), InOutString(), InOutString()}), ResultKind::kBoolean);
    s.Add(kServerPing, "Ping", ParamList<P::Ping>({InString()}), ResultKind::kBoolean);
    // kSize is 2, the place of the InLong, so the bytes at position 3 take their length from it. A
    // parameter inserted before it must also be added to P::Document.
    const std::vector<Rpc::ParamSpec> sendDocument = ParamList<P::Document>(
        {InString(), InString(), InLong(), InBytesSizedBy(P::Document::kSize), InOutString()});
    s.Add(kServerRegisterServiceProvider, "RegisterServiceProvider", sendDocument,
          ResultKind::kBoolean);
    s.Add(kServerUnregisterServiceProvider, "UnregisterServiceProvider",
          ParamList<P::UnregisterServiceProvider>({InString(), InString(), InOutString()}),
          ResultKind::kBoolean);
    s.Add(kServerUpdateServiceProvider, "UpdateServiceProvider", sendDocument,
          ResultKind::kBoolean);
    s.Add(kServerRegisterService, "RegisterService", sendDocument, ResultKind::kBoolean);
    s.Add(kServerUnregisterService, "UnregisterService", sendDocument, ResultKind::kBoolean);
    const std::vector<Rpc::ParamSpec> fetchDocument =
        ParamList<P::Document>({InString(), InString(), InLong(),
                                OutBytesSizedByParam(P::Document::kSize), InOutString()});
    // The two fetching procedures return a long, where the sending ones return a boolean.
    s.Add(kServerGetServicesToLoadFor, "GetServicesToLoadFor", fetchDocument, ResultKind::kLong);
    s.Add(kServerGetServiceProviderConfig, "GetServiceProviderConfig", fetchDocument,
          ResultKind::kLong);
    return s;
  }();
  return spec;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
