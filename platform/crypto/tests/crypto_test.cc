/*
 * Checks MD5 against known digests and checks the form and uniqueness of new UUIDs.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace QUARLO::Veldra::Platform::Crypto {
namespace {

TEST(Md5, KnownDigests) {
  const struct {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string("abc", 4), "147a664a2ca9410911e61986d3f0d52a"},  // with its NUL
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) {
    // The size is passed explicitly, so the NUL inside the third case is hashed too and gives a
    // different digest from plain "abc".
    const auto digest = Md5(c.data.data(), c.data.size());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(ToHex(*digest), c.hex) << c.data;
  }
  // A null pointer with a size above 0 must be refused rather than read.
  EXPECT_FALSE(Md5(nullptr, 3).has_value());
}

TEST(Uuid, StandardFormAndUnique) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewUuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    // A random identifier: version 4, the RFC 4122 variant.
    EXPECT_EQ(id[14], '4') << id;
    // The variant fixes the top two bits of this digit to 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // A repeated identifier would make the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Crypto
