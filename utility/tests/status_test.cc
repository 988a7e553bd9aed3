// Tests of the status list: item operations, sources and the text form.
#include "utility/status.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

TEST(StatusTest, NewItemsAndListsAreEmpty) {
  const StatusItem item;
  EXPECT_EQ(item.id, 0u);
  EXPECT_TRUE(item.message.empty() && item.source.empty() && item.details.empty());
  const Status status;
  EXPECT_TRUE(status.items.empty());
  EXPECT_TRUE(status.source.empty());
  EXPECT_EQ(status.ToTextString(), "");
  // A tag alone produces no text when there are no items.
  EXPECT_EQ(status.ToTextString("tag"), "");
}

TEST(StatusTest, AppendTakesTheListSourceOnlyForArgumentForms) {
  Status status;
  // Clear also sets the list's source, which later items can take over.
  EXPECT_TRUE(status.Clear("A.B"));
  EXPECT_TRUE(status.Append(5, "m", "", ""));
  // A complete item is stored as it is, so its empty source stays empty, while the call above
  // fills an empty source argument with A.B.
  EXPECT_TRUE(status.Append(StatusItem{6, "n", "", ""}));
  EXPECT_TRUE(status.Append(7, "o", "C.D"));
  ASSERT_EQ(status.items.size(), 3u);
  EXPECT_EQ(status.items[0].source, "A.B");
  EXPECT_EQ(status.items[1].source, "");
  EXPECT_EQ(status.items[2].source, "C.D");
  EXPECT_EQ(status.items[2].details, "");
}

TEST(StatusTest, ResetClearsAndRecordsNothingButTheSource) {
  Status status;
  status.Append(1, "x", "y");
  // The id, message and details are accepted but dropped: the list ends up empty, with S as its
  // source.
  EXPECT_TRUE(status.Reset(0x7901, "message", "S", "details"));
  EXPECT_TRUE(status.items.empty());
  EXPECT_EQ(status.source, "S");
}

// Single items go to the front one at a time, so the last one prepended ends up first: C, then B
// C, then A B C.
TEST(StatusTest, PrependPutsNewItemsFirst) {
  Status status;
  status.Clear("Own");
  status.Append(1, "C", "s");
  status.Prepend(2, "B", "");
  status.Prepend(StatusItem{3, "A", "", "d"});
  ASSERT_EQ(status.items.size(), 3u);
  EXPECT_EQ(status.items[0].message, "A");
  EXPECT_EQ(status.items[0].source, "");
  EXPECT_EQ(status.items[1].message, "B");
  EXPECT_EQ(status.items[1].source, "Own");
  EXPECT_EQ(status.items[2].message, "C");
}

TEST(StatusTest, AppendAndMergeOfAnotherListCopyItsItemsNotItsSource) {
  Status other;
  other.Clear("OtherSource");
  other.Append(1, "a", "");
  other.Append(2, "b", "x");
  Status status;
  status.Clear("Mine");
  status.Append(other);
  // Merge adds at the end just as Append does, so two items and two more make four.
  status.Merge(other);
  ASSERT_EQ(status.items.size(), 4u);
  // The item took this source when it was added to the other list, and it travels with the item.
  EXPECT_EQ(status.items[0].source, "OtherSource");
  EXPECT_EQ(status.items[3].message, "b");
  EXPECT_EQ(status.source, "Mine");
  // Appending a list to itself doubles it.
  status.Append(status);
  // The copy must stop at the four items present at the start, since the list grows while it is
  // being read.
  EXPECT_EQ(status.items.size(), 8u);
  EXPECT_EQ(status.items[7].message, "b");
}

// Ids passed as signed numbers keep their bit pattern: -1 is stored as 0xFFFFFFFF.
TEST(StatusTest, LongIdArgumentsKeepAll32Bits) {
  Status status;
  status.Append(-1, "m", "s");
  status.Append(static_cast<int32_t>(0x80000001u), "m", "s");
  EXPECT_EQ(status.items[0].id, 0xFFFFFFFFu);
  EXPECT_EQ(status.items[1].id, 0x80000001u);
}

struct TextCase {
  uint32_t id;
  const char* source;
  const char* message;
  const char* details;
  const char* tag;
  const char* expected;
};

// Id 0 leaves out both the number and the word Error, and an empty source leaves out the whole
// bracket with its tag. Ids are padded to six hex digits, and longer ones are kept whole. The
// dotted prefix is removed in either case of letters and wherever it stands, repeatedly:
// QUARLO.QUARLO.Veldra.Veldra.X loses the inner pair, then the outer one. The form with double
// colons does not match and stays.
TEST(StatusTest, TextFormOfOneItem) {
  const TextCase cases[] = {
      {0x3B09, "ServiceProviderCore.ServiceProvider.Init", "Failed", "", nullptr,
       "[ServiceProviderCore.ServiceProvider.Init : 003B09] Error: Failed"},
      {0, "ServiceProviderCore.ServiceProvider.Init", "Failed", "", nullptr,
       "[ServiceProviderCore.ServiceProvider.Init] Failed"},
      {0x3B09, "S", "Failed", "more", "T", "[T]: [S : 003B09] Error: Failed\nmore"},
      {5, "", "only", "", "T", "only"},
      {5, "", "only", "det", "T", "only\ndet"},
      {0xFFFFFFFF, "Src", "m", "", nullptr, "[Src : Unknown ID] Error: m"},
      {0x1234567, "Src", "m", "", nullptr, "[Src : 1234567] Error: m"},
      {0x7901, "Src", "m", "", nullptr, "[Src : 007901] Error: m"},
      {0, "quarlo.veldra.Store::Init", "m", "", nullptr, "[Store::Init] m"},
      {0, "QUARLO::Veldra::A::B", "m", "", nullptr, "[QUARLO::Veldra::A::B] m"},
      {0, "QUARLO.QUARLO.Veldra.Veldra.X", "m", "", nullptr, "[X] m"},
      {0, "A.QUARLO.Veldra.B", "m", "", nullptr, "[A.B] m"},
  };
  for (const TextCase& c : cases) {
    // The item takes its message before its source, the reverse of the order in the table.
    const StatusItem item{c.id, c.message, c.source, c.details};
    EXPECT_EQ(item.ToString(c.tag), c.expected) << c.source;
  }
}

TEST(StatusTest, TextFormOfAListJoinsItemsWithoutATrailingLineBreak) {
  Status status;
  status.Append(1, "a", "S");
  status.Append(0, "b", "S");
  EXPECT_EQ(status.ToTextString("t"), "[t]: [S : 000001] Error: a\n[t]: [S] b");
}

TEST(StatusTest, SourceNameHelpers) {
  EXPECT_EQ(FormatSourceName("A::B::C"), "A.B.C");
  EXPECT_EQ(FormatSourceName("A.B"), "A.B");
  EXPECT_EQ(ShortenSourceName("quarlo.veldra.Store::Init"), "Store::Init");
  // The order of the two calls matters: shortening finds no dotted prefix while the double colons
  // are there, so the prefix survives and is then written with dots.
  EXPECT_EQ(FormatSourceName(ShortenSourceName("QUARLO::Veldra::A::B")), "QUARLO.Veldra.A.B");
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
