#include "wirecontracts/service_provider_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;

const Rpc::InterfaceSpec& ServiceProviderRpcSpec() {
  static const Rpc::InterfaceSpec spec = [] {
    using Rpc::InDouble;
    using Rpc::InEnum;
    using Rpc::InLong;
    using Rpc::InOutDouble;
    using Rpc::InOutLong;
    using Rpc::InOutString;
    using Rpc::InString;
    using Rpc::OutBytesSizedByInOutLong;
    using Rpc::OutBytesSizedByParam;
    using Rpc::ResultKind;
    const auto kBool = ResultKind::kBoolean;
    const auto kLong = ResultKind::kLong;
    Rpc::InterfaceSpec s("ServiceProviderRpc", kServiceProviderRpcUuid, 1, 0);
    s.Add(kRpcPing, "Ping", {}, kBool);
    s.Add(kRpcOpenServiceSession, "OpenServiceSession",
          {InString(), InString(), InOutString(), InOutString()}, kBool);
    s.Add(kRpcCloseSession, "CloseSession", {InOutString(), InOutString()}, kBool);
    s.Add(kRpcGetImageServiceInfo, "GetImageServiceInfo",
          {InOutString(), InLong(), OutBytesSizedByParam(1), InOutString()}, kLong);
    s.Add(kRpcGetServiceMetadata, "GetServiceMetadata",
          {InOutString(), InString(), InLong(), OutBytesSizedByParam(2), InOutString()}, kLong);
    s.Add(kRpcGetClientProperties, "GetClientProperties",
          {InOutString(), InLong(), OutBytesSizedByParam(1), InOutString()}, kLong);
    s.Add(kRpcGetDefinition, "GetDefinition",
          {InOutString(), InEnum(), InLong(), OutBytesSizedByParam(2), InOutString()}, kLong);
    s.Add(kRpcSetClientProperties, "SetClientProperties",
          {InOutString(), InString(), InOutString()}, kBool);
    s.Add(kRpcSetAOI, "SetAOI",
          {InOutString(), InDouble(), InDouble(), InDouble(), InDouble(), InLong(), InLong(),
           InString(), InOutString()},
          kBool);
    s.Add(kRpcExtractAOI, "ExtractAOI", {InOutString(), InOutString()}, kBool);
    s.Add(kRpcGetStreamingProperties, "GetStreamingProperties",
          {InOutString(), InOutString(), InOutString()}, kBool);
    s.Add(kRpcStreamImageBuffer, "StreamImageBuffer",
          {InOutString(), InOutLong(), OutBytesSizedByInOutLong(1), InLong(), InLong(),
           InOutString()},
          kBool);
    s.Add(kRpcDoneWithImage, "DoneWithImage", {InOutString(), InOutString()}, kBool);
    s.Add(kRpcGetImageMetadata, "GetImageMetadata",
          {InOutString(), InString(), InLong(), OutBytesSizedByParam(2), InOutString()}, kLong);
    s.Add(kRpcGetListenerStatus, "GetListenerStatus",
          {InOutString(), InOutLong(), OutBytesSizedByInOutLong(1)}, kBool);
    s.Add(kRpcGetProviderInfo, "GetProviderInfo",
          {InString(), InLong(), OutBytesSizedByParam(1), InOutString()}, kLong);
    s.Add(kRpcGetServiceStates, "GetServiceStates",
          {InLong(), OutBytesSizedByParam(0), InOutString()}, kLong);
    s.Add(kRpcSynchronize, "Synchronize", {InString(), InOutString()}, kBool);
    s.Add(kRpcUpdateServiceStates, "UpdateServiceStates", {InString(), InOutString()}, kBool);
    s.Add(kRpcGetLoad, "GetLoad", {InOutDouble()}, ResultKind::kNone);
    s.Add(kRpcSetFlag, "SetFlag", {InString()}, kBool);
    s.Add(kRpcGetRegistrationState, "GetRegistrationState", {}, kLong);
    s.Add(kRpcReserved, "Reserved", {InString(), InLong(), OutBytesSizedByParam(1)}, kBool);
    s.Add(kRpcAddService, "AddService",
          {InString(), InString(), InString(), InString(), InOutString()}, kBool);
    s.Add(kRpcRemoveService, "RemoveService", {InString(), InString(), InOutString()}, kBool);
    s.Add(kRpcUpdateServices, "UpdateServices", {InString(), InOutString()}, kBool);
    s.Add(kRpcReconfigure, "Reconfigure", {InString(), InOutString()}, kBool);
    return s;
  }();
  return spec;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
