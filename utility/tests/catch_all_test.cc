/*
 * Fixes the behaviour of CatchAll and CatchAllInto, which run a body and turn whatever it throws
 * into a failure result. The recorder is called only when the body throws, and may take the
 * exception's text or nothing. A body without a result makes CatchAll answer true or false
 * instead, and CatchAllInto records the failure as an item of a Status.
 */
#include "utility/catch_all.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

TEST(CatchAllTest, ResultOfABodyThatRunsThroughIsKeptAndNothingIsRecorded) {
  int recorded = 0;
  EXPECT_EQ(CatchAll(
                -1, [&] { ++recorded; }, [] { return 7; }),
            7);
  EXPECT_EQ(recorded, 0);
  // A move-only result passes through as well.
  const std::unique_ptr<int> value = CatchAll(
      nullptr, [] {}, [] { return std::make_unique<int>(3); });
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 3);
}

TEST(CatchAllTest, AnyExceptionIsRecordedOnceAndGivesTheFailureResult) {
  // Not derived from std::exception, so a handler for that class alone would let it through.
  struct NotAnException {};
  // The return type is spelled out because a lambda that only throws would otherwise return void,
  // which does not convert to a function giving int.
  const std::function<int()> throwers[] = {
      []() -> int { throw std::runtime_error("runtime"); },
      []() -> int { throw std::bad_alloc(); },
      []() -> int { throw NotAnException(); },
      []() -> int { throw 42; },
  };
  for (const auto& body : throwers) {
    int recorded = 0;
    EXPECT_EQ(CatchAll(
                  -1, [&] { ++recorded; }, body),
              -1);
    EXPECT_EQ(recorded, 1);
  }
}

TEST(CatchAllTest, ARecorderThatTakesTextGetsWhatTheExceptionSays) {
  // The starting text would survive if the recorder were not called. A thrown int has no text, so
  // the recorder receives a null pointer and must test for it.
  std::string seen = "unset";
  const auto record = [&](const char* what) { seen = what == nullptr ? "null" : what; };
  EXPECT_EQ(CatchAll(0, record, []() -> int { throw std::out_of_range("row 7"); }), 0);
  EXPECT_EQ(seen, "row 7");
  EXPECT_EQ(CatchAll(0, record, []() -> int { throw 7; }), 0);
  EXPECT_EQ(seen, "null");
}

TEST(CatchAllTest, ARecorderThatThrowsIsSwallowed) {
  // The recorder fails while the first exception is being handled; the caller must still get the
  // plain failure result.
  const auto record = [] { throw std::bad_alloc(); };
  EXPECT_EQ(CatchAll(0, record, []() -> int { throw 1; }), 0);
  EXPECT_FALSE(CatchAll(record, [] { throw 1; }));
}

TEST(CatchAllTest, BodyWithoutResultTellsWhetherItRanThrough) {
  int runs = 0;
  int recorded = 0;
  EXPECT_TRUE(CatchAll([&] { ++recorded; }, [&] { ++runs; }));
  EXPECT_FALSE(CatchAll([&] { ++recorded; },
                        [&] {
                          // Counted before the throw, so two runs and one record show that the
                          // failing body was entered and not repeated.
                          ++runs;
                          throw std::runtime_error("x");
                        }));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(recorded, 1);
}

TEST(CatchAllTest, StatusFrameAppendsTheUnknownFatalErrorItem) {
  Status status;
  status.Clear("Lib.Class.Operation");
  status.Append(1, "earlier", "");
  EXPECT_EQ(CatchAllInto(status, 0xC0FF, "Lib::Class::Operation", 0, [] { return 1; }), 1);
  ASSERT_EQ(status.items.size(), 1u);

  // The operation name is given in two pieces here, and the message must show them joined. The
  // earlier item keeps index 0, so the new one is at index 1.
  EXPECT_EQ(CatchAllInto(status, 0xC0FF, {"Lib::Class::", "Operation"}, 0,
                         []() -> int { throw std::runtime_error("x"); }),
            0);
  ASSERT_EQ(status.items.size(), 2u);
  EXPECT_EQ(status.items[1].id, 0xC0FFu);
  EXPECT_EQ(status.items[1].message, "Unknown fatal error occured in 'Lib::Class::Operation'.");
  // The source has the dotted form that was given to Clear, while the message uses the "::" form.
  EXPECT_EQ(status.items[1].source, "Lib.Class.Operation");
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
