// Status values of the RPC runtime (the Windows numbers, kept as data) and RpcException.
// Thread-safe: constants and pure functions only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace QUARLO::Veldra::Platform::Rpc {

using RpcStatus = int32_t;

// Windows status values returned by the runtime's operations and raised by failed calls.
inline constexpr RpcStatus kRpcOk = 0;
inline constexpr RpcStatus kRpcAccessDenied = 5;
inline constexpr RpcStatus kRpcNotEnoughMemory = 8;
inline constexpr RpcStatus kRpcOutOfMemory = 14;
inline constexpr RpcStatus kRpcInvalidParameter = 87;
inline constexpr RpcStatus kRpcServerOutOfMemory = 1130;
inline constexpr RpcStatus kRpcInvalidStringBinding = 1700;
inline constexpr RpcStatus kRpcWrongKindOfBinding = 1701;
inline constexpr RpcStatus kRpcInvalidBinding = 1702;
inline constexpr RpcStatus kRpcProtseqNotSupported = 1703;
inline constexpr RpcStatus kRpcInvalidRpcProtseq = 1704;
inline constexpr RpcStatus kRpcInvalidStringUuid = 1705;
inline constexpr RpcStatus kRpcInvalidEndpointFormat = 1706;
inline constexpr RpcStatus kRpcInvalidNetAddr = 1707;
inline constexpr RpcStatus kRpcNoEndpointFound = 1708;
inline constexpr RpcStatus kRpcAlreadyRegistered = 1711;
inline constexpr RpcStatus kRpcTypeAlreadyRegistered = 1712;
inline constexpr RpcStatus kRpcAlreadyListening = 1713;
inline constexpr RpcStatus kRpcNoProtseqsRegistered = 1714;
inline constexpr RpcStatus kRpcNotListening = 1715;
inline constexpr RpcStatus kRpcUnknownIf = 1717;
inline constexpr RpcStatus kRpcCantCreateEndpoint = 1720;
inline constexpr RpcStatus kRpcOutOfResources = 1721;
inline constexpr RpcStatus kRpcServerUnavailable = 1722;
inline constexpr RpcStatus kRpcServerTooBusy = 1723;
inline constexpr RpcStatus kRpcCallFailed = 1726;
inline constexpr RpcStatus kRpcCallFailedDne = 1727;
inline constexpr RpcStatus kRpcProtocolError = 1728;
inline constexpr RpcStatus kRpcUnsupportedTransSyn = 1730;
inline constexpr RpcStatus kRpcUnsupportedType = 1732;
inline constexpr RpcStatus kRpcInvalidBound = 1734;
inline constexpr RpcStatus kRpcDuplicateEndpoint = 1740;
inline constexpr RpcStatus kRpcUnknownAuthnType = 1741;
inline constexpr RpcStatus kRpcProcnumOutOfRange = 1745;
inline constexpr RpcStatus kRpcEndpointNotRegistered = 1753;
inline constexpr RpcStatus kRpcInternalError = 1766;
inline constexpr RpcStatus kRpcZeroDivide = 1767;
inline constexpr RpcStatus kRpcNullRefPointer = 1780;
inline constexpr RpcStatus kRpcBadStubData = 1783;

// Status values of fault PDUs defined by DCE (the "nca" codes); a client turns them into the
// Windows values above with StatusFromFault.
inline constexpr uint32_t kNcaOpRangeError = 0x1C010002;
inline constexpr uint32_t kNcaUnknownIf = 0x1C010003;
inline constexpr uint32_t kNcaProtoError = 0x1C01000B;
inline constexpr uint32_t kNcaServerTooBusy = 0x1C010014;
inline constexpr uint32_t kNcaUnsupportedType = 0x1C010017;
inline constexpr uint32_t kNcaInvalidBound = 0x1C000007;
inline constexpr uint32_t kNcaFaultUnspec = 0x1C000012;
inline constexpr uint32_t kNcaRemoteNoMemory = 0x1C00001B;
inline constexpr uint32_t kNcaInvalidPresContextId = 0x1C00001C;

// The Windows status a client reports for a fault PDU's status field (unknown values pass through).
[[nodiscard]] RpcStatus StatusFromFault(uint32_t faultStatus);

// The system's message text for a status ("The RPC server is unavailable."); a generic text with
// the number for values this runtime does not know.
[[nodiscard]] std::string RpcStatusMessage(RpcStatus status);

// A failed remote call, or a status raised by a manager routine to fault the call it serves.
class RpcException : public std::runtime_error {
 public:
  explicit RpcException(RpcStatus status);
  RpcException(RpcStatus status, const std::string& detail);
  [[nodiscard]] RpcStatus Status() const noexcept { return status_; }

 private:
  RpcStatus status_;
};

// Throws RpcException(status); the stand-in for raising an RPC exception in a routine.
[[noreturn]] void RpcRaiseException(RpcStatus status);

}  // namespace QUARLO::Veldra::Platform::Rpc
