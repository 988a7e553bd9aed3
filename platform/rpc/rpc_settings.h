// The RPC server's limits as the machine's settings give them: REG_DWORD values under
// HKLM "SOFTWARE\QUARLO\Veldra\Platform\Rpc". Thread-safe: each call reads the store afresh.
#pragma once

#include "platform/rpc/rpc_server.h"

namespace QUARLO::Veldra::Platform::Rpc {

inline constexpr const char* kRpcSettingsKey = "SOFTWARE\\QUARLO\\Veldra\\Platform\\Rpc";
// Milliseconds a connection may send nothing (or stay inside one PDU), and a peer may take
// nothing of an answer, before the server closes it.
inline constexpr const char* kIdleTimeoutMsValue = "IdleTimeoutMs";
inline constexpr const char* kMaxConnectionsPerAddressValue = "MaxConnectionsPerAddress";
inline constexpr const char* kMaxConnectionsValue = "MaxConnections";
// Bytes of unfinished requests and out arrays that all calls together may hold.
inline constexpr const char* kMaxBytesInFlightValue = "MaxBytesInFlight";

// The default options with every setting that is present applied. A value that is missing, not a
// REG_DWORD, or 0 keeps the default.
[[nodiscard]] RpcServerOptions RpcServerOptionsFromSettings();

}  // namespace QUARLO::Veldra::Platform::Rpc
