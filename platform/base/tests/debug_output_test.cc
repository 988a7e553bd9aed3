/*
 * Checks that debug lines come back in the order written, that taking them empties the store, and
 * that a full store drops its oldest lines.
 */
#include "platform/base/debug_output.h"

#include <gtest/gtest.h>

#include <string>

namespace QUARLO::Veldra::Platform {
namespace {

// Lines left by earlier code are taken first, so the counts below start from nothing.
TEST(DebugOutputTest, LinesAreKeptInOrderUpToTheLimitAndTakenOnce) {
  (void)TakeDebugOutput();
  OutputDebugString("first");
  OutputDebugString("second");
  EXPECT_EQ(TakeDebugOutput(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(TakeDebugOutput().empty());
  for (int i = 0; i < 300; ++i) OutputDebugString("line " + std::to_string(i));
  const std::vector<std::string> kept = TakeDebugOutput();
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.front(), "line 44");
  EXPECT_EQ(kept.back(), "line 299");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
