// The provider's own RPC interface ServiceProviderRpc: identity and its 27 procedures as they
// travel. Thread-safe: immutable tables only.
#pragma once

#include <cstdint>

#include "platform/rpc/rpc_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

enum ServiceProviderRpcProcedure : uint16_t {
  kRpcPing = 0,
  kRpcOpenServiceSession = 1,
  kRpcCloseSession = 2,
  kRpcGetImageServiceInfo = 3,
  kRpcGetServiceMetadata = 4,
  kRpcGetClientProperties = 5,
  kRpcGetDefinition = 6,
  kRpcSetClientProperties = 7,
  kRpcSetAOI = 8,
  kRpcExtractAOI = 9,
  kRpcGetStreamingProperties = 10,
  kRpcStreamImageBuffer = 11,
  kRpcDoneWithImage = 12,
  kRpcGetImageMetadata = 13,
  kRpcGetListenerStatus = 14,
  kRpcGetProviderInfo = 15,
  kRpcGetServiceStates = 16,
  kRpcSynchronize = 17,
  kRpcUpdateServiceStates = 18,
  kRpcGetLoad = 19,
  kRpcSetFlag = 20,
  kRpcGetRegistrationState = 21,
  kRpcReserved = 22,
  kRpcAddService = 23,
  kRpcRemoveService = 24,
  kRpcUpdateServices = 25,
  kRpcReconfigure = 26,
};

inline constexpr char kServiceProviderRpcUuid[] = "b9730071-b03f-42b3-b002-2c3996f28928";
inline constexpr uint32_t kServiceProviderRpcProcedureCount = 27;

// The product tag that the central server sends with the management commands 23 to 26 (the
// default of the provider's setting; compared without regard to case).
inline constexpr char kDefaultProductTag[] = "QUARLO Veldra";

// The first and last procedure that manage the provider as a whole (accepted only from the
// central server's host).
inline constexpr uint16_t kFirstManagementProcedure = kRpcGetListenerStatus;
inline constexpr uint16_t kLastManagementProcedure = kRpcReconfigure;

// The declaration of ServiceProviderRpc v1.0, shared by the provider and its callers.
[[nodiscard]] const Platform::Rpc::InterfaceSpec& ServiceProviderRpcSpec();

}  // namespace QUARLO::Veldra::ServiceProviderCore
