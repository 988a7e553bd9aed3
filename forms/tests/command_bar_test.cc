/*
 * Checks how a command bar stores commands and finds them again by index, key and accelerator
 * letter. The bar and the tests share the command objects, so a lookup can be compared by identity
 * and the index written by AddCmd is visible from outside. Failed lookups matter as much as hits:
 * the tests fix what happens to the outputs then.
 */
#include "forms/command_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace QUARLO::Veldra::Formulo {
namespace {

std::shared_ptr<clsCmdInfo> Command(const std::string& caption, const std::string& word,
                                    const std::string& id) {
  auto info = std::make_shared<clsCmdInfo>();
  info->szCaption = caption;
  info->szCmd = word;
  info->cmdID = id;
  return info;
}

TEST(CommandBarTest, ANewBarIsEmptyWithButtonsEightyPixelsWide) {
  clsCmdBar bar;
  EXPECT_EQ(bar.width(), 80);
  EXPECT_EQ(bar.getCount(), 0);
  bar.width(120);
  EXPECT_EQ(bar.width(), 120);
}

TEST(CommandBarTest, KeysAreUniqueWhateverTheirCaseAndIndexesFollowTheOrder) {
  clsCmdBar bar;
  auto ok = Command("&OK", "OK", "CMDBTN_OK");
  auto again = Command("&Okay", "ok", "CMDBTN_OK2");
  auto cancel = Command("&Cancel", "CANCEL", "CMDBTN_CANCEL");
  // A command that belongs to no bar yet has index -1.
  EXPECT_EQ(ok->nIndex, -1);
  EXPECT_TRUE(bar.AddCmd(ok, "OK"));
  EXPECT_FALSE(bar.AddCmd(again, "ok"));
  EXPECT_EQ(again->nIndex, 1);  // set before the key was refused
  EXPECT_TRUE(bar.AddCmd(cancel, "cancel"));
  EXPECT_EQ(bar.getCount(), 2);
  // The refused command took no place, so the next one gets index 1 as well.
  EXPECT_EQ(cancel->nIndex, 1);

  std::shared_ptr<clsCmdInfo> found;
  ASSERT_TRUE(bar.GetCmdAtIndex(0, &found));
  EXPECT_EQ(found, ok);
  // One past the end fails and leaves the output at the command found before.
  EXPECT_FALSE(bar.GetCmdAtIndex(2, &found));
  EXPECT_EQ(found, ok);
  EXPECT_FALSE(bar.GetCmdAtIndex(-1, &found));
  ASSERT_TRUE(bar.GetCmdAtKey("Cancel", &found));
  EXPECT_EQ(found, cancel);
  EXPECT_FALSE(bar.GetCmdAtKey("APPLY", &found));
}

TEST(CommandBarTest, AcceleratorsAreTheUpperCasedLetterBehindTheFirstAmpersand) {
  clsCmdBar bar;
  (void)bar.AddCmd(Command("&Cancel", "CANCEL", "c"), "CANCEL");
  (void)bar.AddCmd(Command("Tail&", "TAIL", "t"), "TAIL");
  (void)bar.AddCmd(Command("&Save && &exit", "SAVE_AND_EXIT", "s"), "SAVE_AND_EXIT");
  (void)bar.AddCmd(Command("&apply", "APPLY", "a"), "APPLY");
  (void)bar.AddCmd(Command("&Help", "", "btnHelp"), "btnHelp");
  (void)bar.AddCmd(Command("&Second cancel", "CANCEL2", "c2"), "CANCEL2");
  struct Case {
    const char* accel;
    bool found;
    int32_t code;
    const char* id;
  };
  // The lookup does not fold its argument: "C" finds "&Cancel" but "c" finds nothing, although
  // "&apply" answers to "A". "&Save" wins "S" over the later "&Second cancel".
  const Case cases[] = {
      {"C", true, kCmdCancel, "c"}, {"c", false, -1, ""},        {"S", true, kCmdSaveAndExit, "s"},
      {"E", false, -1, ""},         {"A", true, kCmdApply, "a"}, {"H", true, kCmdOther, "btnHelp"},
      {"T", false, -1, ""},         {"", false, -1, ""},
  };
  for (const Case& c : cases) {
    // 99 is no expected code, so a miss must really write -1.
    int32_t code = 99;
    std::shared_ptr<clsCmdInfo> info;
    EXPECT_EQ(bar.GetCmdAtAccel(c.accel, &code, &info), c.found) << c.accel;
    EXPECT_EQ(code, c.code) << c.accel;
    if (c.found) {
      EXPECT_EQ(info->cmdID, c.id) << c.accel;
    }
  }
  EXPECT_EQ(CommandCode("OK"), kCmdOk);
  EXPECT_EQ(CommandCode("SAVE"), kCmdSave);
  EXPECT_EQ(CommandCode("ok"), kCmdOther);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
