/*
 * Checks the error list through the collection it hands out: empty at first, then filled in the
 * order of the AddError calls. Positions count from 1 while keys are decimal texts counting from
 * 0.
 */
#include "forms/error_list.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::Formulo {
namespace {

TEST(ErrorListTest, NewListIsEmpty) {
  clsRptError errors;
  EXPECT_FALSE(errors.isErrors());
  std::shared_ptr<ErrorCollection> list;
  EXPECT_TRUE(errors.getErrorList(&list));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 0);
  // A marker text shows that a failed lookup does not touch its output.
  std::string entry = "keep";
  EXPECT_FALSE(list->Item(1, &entry));
  EXPECT_EQ(entry, "keep");
}

TEST(ErrorListTest, EntriesKeepOrderUnderPositionKeys) {
  clsRptError errors;
  std::shared_ptr<ErrorCollection> shared;
  ASSERT_TRUE(errors.getErrorList(&shared));  // handed out before the entries are added
  errors.AddError("first");
  errors.AddError("second");
  errors.AddError("third");
  EXPECT_TRUE(errors.isErrors());

  std::shared_ptr<ErrorCollection> list;
  ASSERT_TRUE(errors.getErrorList(&list));
  EXPECT_EQ(list, shared);  // the list's own collection, not a copy
  ASSERT_EQ(list->Count(), 3);
  const char* expected[] = {"first", "second", "third"};
  for (int32_t i = 1; i <= 3; ++i) {
    std::string entry;
    ASSERT_TRUE(list->Item(i, &entry));
    EXPECT_EQ(entry, expected[i - 1]);
    // Position 1 has key "0", position 3 key "2".
    EXPECT_EQ(list->KeyAt(i), std::to_string(i - 1));
    std::string byKey;
    ASSERT_TRUE(list->ItemByKey(std::to_string(i - 1), &byKey));
    EXPECT_EQ(byKey, expected[i - 1]);
  }
  std::string entry;
  // Both ends are tried: positions 0 and 4 and key "3" lie just outside three entries.
  EXPECT_FALSE(list->Item(0, &entry));
  EXPECT_FALSE(list->Item(4, &entry));
  EXPECT_FALSE(list->ItemByKey("3", &entry));
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
