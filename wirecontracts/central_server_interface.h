// The central server's RPC interface as this system uses it: identity, the procedures the provider
// calls and the version and product texts both sides share. Thread-safe: immutable tables only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/rpc/rpc_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

// Procedure numbers of ServerRpc (48 procedures, 0 to 47; only these are declared, every other
// number is refused by the runtime with a fault).
enum ServerRpcProcedure : uint16_t {
  kServerGetVersion = 0,                  // in/out version; boolean (not examined)
  kServerConnect = 4,                     // in text, in/out connection id, in/out status; boolean
  kServerPing = 9,                        // in connection id; boolean
  kServerRegisterServiceProvider = 11,    // in id, in name, in n, in[n] document, in/out status
  kServerUnregisterServiceProvider = 12,  // in id, in name, in/out status; boolean
  kServerUpdateServiceProvider = 15,      // as RegisterServiceProvider
  kServerRegisterService = 16,            // as RegisterServiceProvider, the document a service list
  kServerUnregisterService = 17,          // as RegisterService
  kServerGetServicesToLoadFor = 46,  // in id, in name, in n, out[n] document, in/out status; long
  kServerGetServiceProviderConfig = 47,  // as GetServicesToLoadFor
};

inline constexpr char kServerRpcUuid[] = "8a60fd6c-7ebf-4aee-839c-1df4243d03d2";
inline constexpr uint32_t kServerRpcProcedureCount = 48;

// The server version the provider works with (compared without regard to case, blanks trimmed).
inline constexpr char kCompatibleServerVersion[] = "1.0.0.2";

// Where each procedure's parameters sit in its parameter list (after the binding handle), in the
// order of ServerRpcSpec; kCount is the length of the list.
namespace ServerRpcParams {

struct GetVersion {
  enum : size_t { kVersion, kCount };
};
struct Connect {
  enum : size_t { kClient, kConnectionId, kStatus, kCount };
};
struct Ping {
  enum : size_t { kConnectionId, kCount };
};
struct UnregisterServiceProvider {
  enum : size_t { kConnectionId, kProviderName, kStatus, kCount };
};
// The procedures that send a document (RegisterServiceProvider, UpdateServiceProvider,
// RegisterService, UnregisterService) and those that fetch one (GetServicesToLoadFor,
// GetServiceProviderConfig): the document's size, then the document.
struct Document {
  enum : size_t { kConnectionId, kProviderName, kSize, kDocument, kStatus, kCount };
};

}  // namespace ServerRpcParams

// The declaration of ServerRpc v1.0 shared by the provider's proxy and the central server peer.
[[nodiscard]] const Platform::Rpc::InterfaceSpec& ServerRpcSpec();

}  // namespace QUARLO::Veldra::ServiceProviderCore
