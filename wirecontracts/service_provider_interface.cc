/*
 * Builds the table of the service provider's procedures, giving each its number, name, parameter
 * list and kind of result. Lists used by several procedures are made once and passed to each Add,
 * and a position struct may likewise serve several procedures of the same shape. Buffers name the
 * parameter that holds their size by its position, so the order within a list matters as much as
 * its length. The table is built on first use and shared by reference afterwards.
 */
#include "wirecontracts/service_provider_interface.h"

#include "wirecontracts/param_positions.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;

const Rpc::InterfaceSpec& ServiceProviderRpcSpec() {
  // The lambda runs once, with concurrent first callers waiting for it. A length mismatch in any
  // ParamList call throws out of it, so no caller sees a partly filled table, and the next call
  // starts over.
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
    namespace P = ServiceProviderRpcParams;
    // With no parameters there are no positions to check, so the empty list is given directly
    // without ParamList.
    s.Add(kRpcPing, "Ping", {}, kBool);
    s.Add(kRpcOpenServiceSession, "OpenServiceSession",
          ParamList<P::OpenServiceSession>({InString(), InString(), InOutString(), InOutString()}),
          kBool);
    s.Add(kRpcCloseSession, "CloseSession",
          ParamList<P::SessionAndStatus>({InOutString(), InOutString()}), kBool);
    // ParamList compares only the number of entries, not their kinds. That kSize names the InLong,
    // and not one of the strings beside it, has to be kept right by hand when either side changes.
    const auto sessionBuffer = ParamList<P::SessionBuffer>(
        {InOutString(), InLong(), OutBytesSizedByParam(P::SessionBuffer::kSize), InOutString()});
    // As sessionBuffer with one more input text before the size. That moves the size and the
    // buffer one place on, which is why it has its own position struct.
    const auto sessionTextBuffer = ParamList<P::SessionTextBuffer>(
        {InOutString(), InString(), InLong(), OutBytesSizedByParam(P::SessionTextBuffer::kSize),
         InOutString()});
    s.Add(kRpcGetImageServiceInfo, "GetImageServiceInfo", sessionBuffer, kLong);
    s.Add(kRpcGetServiceMetadata, "GetServiceMetadata", sessionTextBuffer, kLong);
    s.Add(kRpcGetClientProperties, "GetClientProperties", sessionBuffer, kLong);
    s.Add(
        kRpcGetDefinition, "GetDefinition",
        ParamList<P::GetDefinition>({InOutString(), InEnum(), InLong(),
                                     OutBytesSizedByParam(P::GetDefinition::kSize), InOutString()}),
        kLong);
    s.Add(kRpcSetClientProperties, "SetClientProperties",
          ParamList<P::SetClientProperties>({InOutString(), InString(), InOutString()}), kBool);
    // Nine entries: the session text, four doubles, two longs, a text and the status. Swapping two
    // of the doubles would pass the length check unnoticed, so their order must follow P::SetAOI.
    s.Add(kRpcSetAOI, "SetAOI",
          ParamList<P::SetAOI>({InOutString(), InDouble(), InDouble(), InDouble(), InDouble(),
                                InLong(), InLong(), InString(), InOutString()}),
          kBool);
    s.Add(kRpcExtractAOI, "ExtractAOI",
          ParamList<P::SessionAndStatus>({InOutString(), InOutString()}), kBool);
    s.Add(kRpcGetStreamingProperties, "GetStreamingProperties",
          ParamList<P::GetStreamingProperties>({InOutString(), InOutString(), InOutString()}),
          kBool);
    // The size is an in/out long here, so the buffer needs OutBytesSizedByInOutLong where the
    // procedures with a plain InLong use OutBytesSizedByParam. The two longs after the buffer are
    // inputs and play no part in its size.
    s.Add(kRpcStreamImageBuffer, "StreamImageBuffer",
          ParamList<P::StreamImageBuffer>({InOutString(), InOutLong(),
                                           OutBytesSizedByInOutLong(P::StreamImageBuffer::kSize),
                                           InLong(), InLong(), InOutString()}),
          kBool);
    s.Add(kRpcDoneWithImage, "DoneWithImage",
          ParamList<P::SessionAndStatus>({InOutString(), InOutString()}), kBool);
    s.Add(kRpcGetImageMetadata, "GetImageMetadata", sessionTextBuffer, kLong);
    // The list ends with the buffer and has no status text after it, so the boolean is the only
    // sign of failure in this declaration.
    s.Add(kRpcGetListenerStatus, "GetListenerStatus",
          ParamList<P::GetListenerStatus>(
              {InOutString(), InOutLong(), OutBytesSizedByInOutLong(P::GetListenerStatus::kSize)}),
          kBool);
    s.Add(
        kRpcGetProviderInfo, "GetProviderInfo",
        ParamList<P::GetProviderInfo>(
            {InString(), InLong(), OutBytesSizedByParam(P::GetProviderInfo::kSize), InOutString()}),
        kLong);
    s.Add(kRpcGetServiceStates, "GetServiceStates",
          ParamList<P::GetServiceStates>(
              {InLong(), OutBytesSizedByParam(P::GetServiceStates::kSize), InOutString()}),
          kLong);
    s.Add(kRpcSynchronize, "Synchronize", ParamList<P::XmlAndStatus>({InString(), InOutString()}),
          kBool);
    s.Add(kRpcUpdateServiceStates, "UpdateServiceStates",
          ParamList<P::XmlAndStatus>({InString(), InOutString()}), kBool);
    // Declared without a result, so the in/out double is the only way a value gets back to the
    // caller.
    s.Add(kRpcGetLoad, "GetLoad", ParamList<P::GetLoad>({InOutDouble()}), ResultKind::kNone);
    s.Add(kRpcSetFlag, "SetFlag", ParamList<P::SetFlag>({InString()}), kBool);
    s.Add(kRpcGetRegistrationState, "GetRegistrationState", {}, kLong);
    // Keeps a full declaration with its own positions, so its buffer is sized by an InLong just
    // like those of the other procedures.
    s.Add(kRpcReserved, "Reserved",
          ParamList<P::Reserved>({InString(), InLong(), OutBytesSizedByParam(P::Reserved::kSize)}),
          kBool);
    s.Add(kRpcAddService, "AddService",
          ParamList<P::AddService>({InString(), InString(), InString(), InString(), InOutString()}),
          kBool);
    s.Add(kRpcRemoveService, "RemoveService",
          ParamList<P::RemoveService>({InString(), InString(), InOutString()}), kBool);
    s.Add(kRpcUpdateServices, "UpdateServices",
          ParamList<P::TagAndStatus>({InString(), InOutString()}), kBool);
    // Shares its position struct with UpdateServices, so a parameter added to one of them needs a
    // struct of its own or the other list fails the length check.
    s.Add(kRpcReconfigure, "Reconfigure", ParamList<P::TagAndStatus>({InString(), InOutString()}),
          kBool);
    return s;
  }();
  return spec;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
