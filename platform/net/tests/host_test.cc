/*
 * Checks the host functions against the system's own answers and against names whose result is
 * known beforehand, so no network is needed for the expected values.
 */
#include "platform/net/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace QUARLO::Veldra::Platform::Net {
namespace {

TEST(Host, NameMatchesTheSystem) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  EXPECT_EQ(HostName(), name);
  EXPECT_FALSE(FullyQualifiedHostName().empty());
}

TEST(Host, AddressesOfNumericAndUnknownNames) {
  // Exactly one entry must remain even where the resolver repeats the address.
  EXPECT_EQ(HostAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(HostAddresses("::1"), std::vector<std::string>{"::1"});
  EXPECT_TRUE(HostAddresses("").empty());
  EXPECT_TRUE(HostAddresses("no-such-host.invalid").empty());
}

TEST(Host, UserAndProgram) {
  EXPECT_FALSE(CurrentUserName().empty());
  const std::string path = ExecutablePath();
  // Ties the test to the name of its binary; renaming that target breaks it.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_net_test");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Net
