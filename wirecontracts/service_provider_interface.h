// The provider's own RPC interface ServiceProviderRpc: identity and its 27 procedures as they
// travel. Thread-safe: immutable tables only.
#pragma once

#include <cstddef>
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

// Where each procedure's parameters sit in its parameter list (after the binding handle), in the
// order of ServiceProviderRpcSpec; kCount is the length of the list. The routines read their
// parameters through these names.
namespace ServiceProviderRpcParams {

// Procedures 0 (Ping) and 21 (GetRegistrationState) take no parameter.
struct OpenServiceSession {
  enum : size_t { kSessionInfo, kServiceName, kSessionId, kStatus, kCount };
};
// Procedures 2, 9 and 12 (CloseSession, ExtractAOI, DoneWithImage).
struct SessionAndStatus {
  enum : size_t { kSessionId, kStatus, kCount };
};
// Procedures 3 and 5 (GetImageServiceInfo, GetClientProperties).
struct SessionBuffer {
  enum : size_t { kSessionId, kSize, kBuffer, kStatus, kCount };
};
// Procedures 4 and 13 (GetServiceMetadata with the request, GetImageMetadata with the level).
struct SessionTextBuffer {
  enum : size_t { kSessionId, kText, kSize, kBuffer, kStatus, kCount };
};
struct GetDefinition {
  enum : size_t { kSessionId, kKind, kSize, kBuffer, kStatus, kCount };
};
struct SetClientProperties {
  enum : size_t { kSessionId, kProperties, kStatus, kCount };
};
struct SetAOI {
  enum : size_t {
    kSessionId,
    kXMin,
    kYMin,
    kXMax,
    kYMax,
    kColumns,
    kRows,
    kProperties,
    kStatus,
    kCount
  };
};
struct GetStreamingProperties {
  enum : size_t { kSessionId, kProperties, kStatus, kCount };
};
struct StreamImageBuffer {
  enum : size_t { kSessionId, kSize, kBuffer, kPosition, kLength, kStatus, kCount };
};
struct GetListenerStatus {
  enum : size_t { kUnused, kSize, kBuffer, kCount };
};
struct GetProviderInfo {
  enum : size_t { kLevel, kSize, kBuffer, kStatus, kCount };
};
struct GetServiceStates {
  enum : size_t { kSize, kBuffer, kStatus, kCount };
};
// Procedures 17 and 18 (Synchronize with the service XML, UpdateServiceStates with the states).
struct XmlAndStatus {
  enum : size_t { kXml, kStatus, kCount };
};
struct GetLoad {
  enum : size_t { kLoad, kCount };
};
struct SetFlag {
  enum : size_t { kUnused, kCount };
};
struct Reserved {
  enum : size_t { kUnused, kSize, kBuffer, kCount };
};
struct AddService {
  enum : size_t { kProductTag, kSource, kName, kDefinition, kStatus, kCount };
};
struct RemoveService {
  enum : size_t { kProductTag, kName, kStatus, kCount };
};
// Procedures 25 and 26 (UpdateServices, Reconfigure).
struct TagAndStatus {
  enum : size_t { kProductTag, kStatus, kCount };
};

}  // namespace ServiceProviderRpcParams

// The declaration of ServiceProviderRpc v1.0, shared by the provider and its callers.
[[nodiscard]] const Platform::Rpc::InterfaceSpec& ServiceProviderRpcSpec();

}  // namespace QUARLO::Veldra::ServiceProviderCore
