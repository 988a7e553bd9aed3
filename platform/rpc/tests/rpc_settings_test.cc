// The server's limits come from the machine's settings, with defaults for what is not set.
#include "platform/rpc/rpc_settings.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

namespace Reg = Registry;

TEST(RpcSettingsTest, ValuesThatArePresentReplaceTheDefaults) {
  TestSupport::PrivateSystem system("veldra-rpc-settings");

  // Nothing set: today's loads keep working.
  RpcServerOptions options = RpcServerOptionsFromSettings();
  EXPECT_EQ(options.idleTimeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(options.maxConnectionsPerAddress, 2048u);
  EXPECT_EQ(options.maxConnections, 4096u);
  EXPECT_EQ(options.maxBytesInFlight, uint64_t{1} << 30);

  Reg::RegistryKey key;
  ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, kRpcSettingsKey, &key),
            Reg::kSuccess);
  ASSERT_EQ(key.SetValue(kIdleTimeoutMsValue, Reg::Value::DWord(1000)), Reg::kSuccess);
  ASSERT_EQ(key.SetValue(kMaxConnectionsPerAddressValue, Reg::Value::DWord(4)), Reg::kSuccess);
  ASSERT_EQ(key.SetValue(kMaxConnectionsValue, Reg::Value::DWord(0)), Reg::kSuccess);
  ASSERT_EQ(key.SetValue(kMaxBytesInFlightValue, Reg::Value::String("64")), Reg::kSuccess);
  options = RpcServerOptionsFromSettings();
  EXPECT_EQ(options.idleTimeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(options.maxConnectionsPerAddress, 4u);
  EXPECT_EQ(options.maxConnections, 4096u);                 // 0 keeps the default
  EXPECT_EQ(options.maxBytesInFlight, uint64_t{1} << 30);   // not a DWORD
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
