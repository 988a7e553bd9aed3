/*
 * Builds the server's options from the defaults, overwriting each limit for which the registry
 * yields a usable number.
 */
#include "platform/rpc/rpc_settings.h"

#include <optional>

#include "platform/registry/registry.h"

namespace QUARLO::Veldra::Platform::Rpc {

namespace {

// Folds a failed query, another value type and 0 into nullopt, so the caller needs one test.
std::optional<uint32_t> Setting(const Registry::RegistryKey& key, const char* name) {
  Registry::Value value;
  if (key.QueryValue(name, &value) != Registry::kSuccess) return std::nullopt;
  const std::optional<uint32_t> number = value.AsDWord();
  if (!number || *number == 0) return std::nullopt;
  return number;
}

}  // namespace

RpcServerOptions RpcServerOptionsFromSettings() {
  RpcServerOptions options;
  Registry::RegistryKey key;
  // A key that cannot be opened is not reported; the caller just gets the defaults.
  if (Registry::RegistryKey::Open(Registry::RootKey::kLocalMachine, kRpcSettingsKey,
                                  Registry::Access::kRead, &key) != Registry::kSuccess) {
    return options;
  }
  if (auto v = Setting(key, kIdleTimeoutMsValue)) options.idleTimeout = std::chrono::milliseconds(*v);
  if (auto v = Setting(key, kMaxConnectionsPerAddressValue)) options.maxConnectionsPerAddress = *v;
  if (auto v = Setting(key, kMaxConnectionsValue)) options.maxConnections = *v;
  // A DWORD ends at 4294967295, so a setting stays just under 4 GiB.
  if (auto v = Setting(key, kMaxBytesInFlightValue)) options.maxBytesInFlight = *v;
  return options;
}

}  // namespace QUARLO::Veldra::Platform::Rpc
