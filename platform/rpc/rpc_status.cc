/*
 * Translates RPC failures between their forms: the status field of a fault PDU becomes a Windows
 * status, a status becomes message text, and a status becomes a C++ exception carrying both. On
 * the server, a routine's raised exception is caught by the connection and its status travels in a
 * fault; StatusFromFault is the client's half of that path. Nothing here keeps state.
 */
#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc {

// Several wire codes may share one result, so the mapping cannot be reversed: a protocol error and
// an invalid presentation context both give 1728.
RpcStatus StatusFromFault(uint32_t faultStatus) {
  switch (faultStatus) {
    case kNcaOpRangeError:
      return kRpcProcnumOutOfRange;
    case kNcaUnknownIf:
      return kRpcUnknownIf;
    case kNcaProtoError:
    case kNcaInvalidPresContextId:
      return kRpcProtocolError;
    case kNcaServerTooBusy:
      return kRpcServerTooBusy;
    case kNcaUnsupportedType:
      return kRpcUnsupportedType;
    case kNcaInvalidBound:
      return kRpcInvalidBound;
    // The server sends this code for exceptions of unknown type and for a raised kRpcOk, so both
    // reach the client as 1726.
    case kNcaFaultUnspec:
      return kRpcCallFailed;
    // A routine that raises 1130 is sent as this code and comes back here as 1130; a failed
    // allocation and an oversized request arrive the same way.
    case kNcaRemoteNoMemory:
      return kRpcServerOutOfMemory;
    // Statuses raised by routines travel unchanged, so a raised 5 arrives as 5, kRpcAccessDenied.
    // A 0 would come out as kRpcOk, which is why the server never puts a raised zero in a fault.
    // Values above 0x7FFFFFFF turn negative.
    default:
      return static_cast<RpcStatus>(faultStatus);
  }
}

std::string RpcStatusMessage(RpcStatus status) {
  switch (status) {
    case kRpcOk:
      return "The operation completed successfully.";
    case kRpcAccessDenied:
      return "Access is denied.";
    case kRpcNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case kRpcOutOfMemory:
      return "Not enough memory resources are available to complete this operation.";
    case kRpcInvalidParameter:
      return "The parameter is incorrect.";
    case kRpcServerOutOfMemory:
      return "Not enough server memory resources are available to process this command.";
    case kRpcInvalidStringBinding:
      return "The string binding is invalid.";
    case kRpcWrongKindOfBinding:
      return "The binding handle is not the correct type.";
    case kRpcInvalidBinding:
      return "The binding handle is invalid.";
    case kRpcProtseqNotSupported:
      return "The RPC protocol sequence is not supported.";
    case kRpcInvalidRpcProtseq:
      return "The RPC protocol sequence is invalid.";
    case kRpcInvalidStringUuid:
      return "The string universal unique identifier (UUID) is invalid.";
    case kRpcInvalidEndpointFormat:
      return "The endpoint format is invalid.";
    case kRpcInvalidNetAddr:
      return "The network address is invalid.";
    case kRpcNoEndpointFound:
      return "No endpoint was found.";
    case kRpcAlreadyRegistered:
      return "The object universal unique identifier (UUID) has already been registered.";
    case kRpcTypeAlreadyRegistered:
      return "The type universal unique identifier (UUID) has already been registered.";
    case kRpcAlreadyListening:
      return "The RPC server is already listening.";
    case kRpcNoProtseqsRegistered:
      return "No protocol sequences have been registered.";
    case kRpcNotListening:
      return "The RPC server is not listening.";
    case kRpcUnknownIf:
      return "The interface is unknown.";
    case kRpcCantCreateEndpoint:
      return "The endpoint cannot be created.";
    case kRpcOutOfResources:
      return "Not enough resources are available to complete this operation.";
    case kRpcServerUnavailable:
      return "The RPC server is unavailable.";
    case kRpcServerTooBusy:
      return "The RPC server is too busy to complete this operation.";
    case kRpcCallFailed:
      return "The remote procedure call failed.";
    case kRpcCallFailedDne:
      return "The remote procedure call failed and did not execute.";
    case kRpcProtocolError:
      return "A remote procedure call (RPC) protocol error occurred.";
    case kRpcUnsupportedTransSyn:
      return "The transfer syntax is not supported by the RPC server.";
    case kRpcUnsupportedType:
      return "The universal unique identifier (UUID) type is not supported.";
    case kRpcInvalidBound:
      return "The array bounds are invalid.";
    case kRpcDuplicateEndpoint:
      return "The endpoint is a duplicate.";
    case kRpcUnknownAuthnType:
      return "The authentication type is unknown.";
    case kRpcProcnumOutOfRange:
      return "The procedure number is out of range.";
    case kRpcEndpointNotRegistered:
      return "There are no more endpoints available from the endpoint mapper.";
    case kRpcInternalError:
      return "An internal error occurred in a remote procedure call (RPC).";
    case kRpcZeroDivide:
      return "The RPC server attempted an integer division by zero.";
    case kRpcNullRefPointer:
      return "A null reference pointer was passed to the stub.";
    case kRpcBadStubData:
      return "The stub received bad data.";
    // Passed-through fault values can be arbitrary numbers, so this must stay able to print them:
    // 9999 gives "RPC status 9999."
    default:
      return "RPC status " + std::to_string(status) + ".";
  }
}

// The text for what() is composed before the base is built, as in "RPC status 1722: The RPC server
// is unavailable." Callers that branch on the failure should use Status(), not parse this text.
RpcException::RpcException(RpcStatus status)
    : std::runtime_error("RPC status " + std::to_string(status) + ": " + RpcStatusMessage(status)),
      status_(status) {}

// The detail follows the message in parentheses and affects only the text, so it is not sent when
// the exception becomes a fault. An empty detail still leaves "()" at the end.
RpcException::RpcException(RpcStatus status, const std::string& detail)
    : std::runtime_error("RPC status " + std::to_string(status) + ": " + RpcStatusMessage(status) +
                         " (" + detail + ")"),
      status_(status) {}

// Unwinds the routine, so its locals are destroyed before the connection answers with the fault.
void RpcRaiseException(RpcStatus status) { throw RpcException(status); }

}  // namespace QUARLO::Veldra::Platform::Rpc
