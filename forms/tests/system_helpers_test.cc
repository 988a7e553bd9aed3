/*
 * Runs the form helpers against a controlled environment and compares what they return, mostly row
 * by row from tables. The fixture gives each test its own temp folder and an environment scope; a
 * test first points the helpers at that folder or at a locale through variables, then calls them.
 * Message boxes go to a headless window system whose log is read back. The twips-per-pixel scale
 * lies outside the environment scope, so the test that changes it has to set it again at its end.
 */
#include "forms/system_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/special_folders.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window_system.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Registry::RegistryKey;
using Platform::Registry::RootKey;
using Platform::Registry::Value;
using Platform::Registry::ValueType;

// gtest builds a new fixture for each test, so no folder or variable carries over. Members go in
// reverse order: the variables are put back before temp_ is destroyed.
class SystemHelpersTest : public ::testing::Test {
 protected:
  const TestSupport::TempFolder temp_{"forms-helpers"};
  // Initialised from temp_, which therefore has to be declared first.
  const std::string dir_ = temp_.path();
  TestSupport::EnvironmentScope env_;  // what a test changes is put back at its end
};

TEST_F(SystemHelpersTest, QueryRegValueByType) {
  // Has to come before the first registry call, so that the keys below are kept in the temp
  // folder.
  env_.Set("VELDRA_REGISTRY", dir_ + "/registry.db");
  {
    // The key object ends with this block, so the queries below find the values by root and path
    // alone.
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Selvix", &key), 0u);
    ASSERT_EQ(key.SetValue("InstallDir", Value::String("C:\\Selvix\\")), 0u);
    // The explicit length 5 keeps the zero character and "cd" in the stored value. The expected
    // "ab" shows that the query ends the text at the first zero.
    ASSERT_EQ(key.SetValue("Cut", Value::String(std::string("ab\0cd", 5))), 0u);
    // The largest 32-bit value: read as a signed number it would come out as -1 instead of
    // 4294967295.
    ASSERT_EQ(key.SetValue("Count", Value::DWord(4294967295u)), 0u);
    ASSERT_EQ(key.SetValue("Expand", Value::String("%HOME%", ValueType::kExpandString)), 0u);
    ASSERT_EQ(key.SetValue("Bytes", Value::Binary({1, 2})), 0u);
    ASSERT_EQ(key.SetValue("Many", Value::MultiString({"a", "b"})), 0u);
  }
  struct Case {
    const char* key;
    const char* value;
    const char* expected;
  };
  // Plain strings and numbers come back as text. An expandable string, binary data and a string
  // list give the default, just as a missing value or a missing key does.
  const Case cases[] = {
      {"SOFTWARE\\QUARLO\\Selvix", "InstallDir", "C:\\Selvix\\"},
      {"SOFTWARE\\QUARLO\\Selvix", "Cut", "ab"},
      {"SOFTWARE\\QUARLO\\Selvix", "Count", "4294967295"},
      {"SOFTWARE\\QUARLO\\Selvix", "Expand", "dflt"},
      {"SOFTWARE\\QUARLO\\Selvix", "Bytes", "dflt"},
      {"SOFTWARE\\QUARLO\\Selvix", "Many", "dflt"},
      {"SOFTWARE\\QUARLO\\Selvix", "Missing", "dflt"},
      {"SOFTWARE\\QUARLO\\Nothing", "InstallDir", "dflt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modRegs::QueryRegValue(RootKey::kLocalMachine, c.key, c.value, "dflt"), c.expected)
        << c.value;
  }
  // Without a fourth argument the default is the empty text.
  EXPECT_EQ(modRegs::QueryRegValue(RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Selvix", "Missing"),
            "");
  // The same key path under another root is a different key, so the value stored above is not
  // found.
  EXPECT_EQ(modRegs::QueryRegValue(RootKey::kCurrentUser, "SOFTWARE\\QUARLO\\Selvix", "InstallDir",
                                   "dflt"),
            "dflt");
}

TEST_F(SystemHelpersTest, FileTitles) {
  struct Case {
    const char* path;
    const char* title;
    const char* pathAfter;
  };
  // The title is what follows the last separator or the drive colon, without the trailing blank.
  // It is empty for a path that ends in a backslash and for a name with a question mark.
  const Case cases[] = {
      {"C:/data/forms/dialog.xfd", "dialog.xfd", "C:\\data\\forms\\dialog.xfd"},
      {"C:\\data\\list.tpd ", "list.tpd", "C:\\data\\list.tpd "},
      {"name.txt", "name.txt", "name.txt"},
      {"C:name.txt", "name.txt", "C:name.txt"},
      {"C:\\data\\", "", "C:\\data\\"},
      {"", "", ""},
      {"C:\\bad?.txt", "", "C:\\bad?.txt"},
  };
  for (const Case& c : cases) {
    // The helper rewrites the path in place, turning slashes into backslashes, so each row works
    // on a copy. The blank after "list.tpd " goes from the title but stays in the path.
    std::string path = c.path;
    EXPECT_EQ(modAPIIMP::GetFileTitleOf(&path), c.title) << c.path;
    EXPECT_EQ(path, c.pathAfter) << c.path;
  }
}

TEST_F(SystemHelpersTest, TempFilePaths) {
  env_.Set("TMPDIR", dir_);
  // TMPDIR is set without a closing slash; the helper is expected to add it.
  const std::string folder = dir_ + "/";
  struct Case {
    const char* name;
    const char* extension;
    std::string expected;
  };
  // An empty name gives the folder alone and its extension is ignored. An empty or blank extension
  // becomes .tmp. A name with a separator in it, or the name "..", gives an empty result, so the
  // path cannot leave the temp folder.
  const Case cases[] = {
      {"", ".xml", folder},
      {"list", " ", folder + "list.tmp"},
      {"list", "", folder + "list.tmp"},
      {"list", ".xml", folder + "list.xml"},
      {"..\\..\\etc\\passwd", "", ""},
      {"sub/file", ".x", ""},
      {"..", ".x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modAPIIMP::GetTempFilePath(c.name, c.extension), c.expected) << c.name;
  }
  // With the variable gone the helper falls back to /tmp/.
  env_.Unset("TMPDIR");
  EXPECT_EQ(modAPIIMP::GetTempFilePath("", ""), "/tmp/");
}

TEST_F(SystemHelpersTest, DirectoriesAreCreatedLevelByLevel) {
  // Mixes both separators on purpose. The check with plain slashes below proves that each
  // backslash made a new level and did not end up inside a folder name.
  const std::string deep = dir_ + "\\one\\two/three";
  EXPECT_FALSE(modAPIIMP::IsValidDirectory(deep, false));
  EXPECT_TRUE(modAPIIMP::CreateDirectoryPath(deep));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/one/two/three"));
  EXPECT_TRUE(modAPIIMP::IsValidDirectory(deep, false));
  EXPECT_TRUE(modAPIIMP::CreateDirectoryPath(deep));  // already there

  // A file where a folder is needed: no success reported.
  const std::string file = dir_ + "/file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The parent is a regular file, so no folder can be made below it.
  EXPECT_FALSE(modAPIIMP::CreateDirectoryPath(file + "/below"));
  EXPECT_FALSE(modAPIIMP::CreateDirectoryPath(""));
  EXPECT_FALSE(modAPIIMP::IsValidDirectory(file, false));

  // A folder that cannot be written.
  const std::string locked = dir_ + "/locked";
  // Mode 0500 lets the owner list and enter the folder but not create anything in it.
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  // Root is not held back by permission bits, so the refusal can only be expected for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(modAPIIMP::CreateDirectoryPath(locked + "/a/b"));
  }
  // Gives the owner write access back before the fixture is torn down.
  chmod(locked.c_str(), 0700);
}

TEST_F(SystemHelpersTest, InvalidDirectoryMessageOnlyWhenAsked) {
  // Headless: the boxes are recorded in the dialog log, and nobody has to press a button.
  Platform::Ui::WindowSystem system(Platform::Ui::WindowSystem::DisplayMode::kHeadless);
  // Reads the log afresh at each call and writes a box as prompt|flags|title, so one comparison
  // covers all three.
  const auto shown = [&system] {
    std::vector<std::string> boxes;
    for (const Platform::Ui::DialogRecord& r : system.DialogLog()) {
      boxes.push_back(r.prompt + "|" + std::to_string(r.flags) + "|" + r.title);
    }
    return boxes;
  };
  EXPECT_FALSE(modAPIIMP::IsValidDirectory(dir_ + "/missing", false));
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(modAPIIMP::IsValidDirectory(dir_ + "/missing", true));
  // An assert, because the next line reads element 0 and must not run on an empty list.
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], "Invalid directory!\r\n" + dir_ + "/missing|64|Formulo");

  clssGlobals_ state;
  // In a freshly built state the message is not shown, so the count stays at 1 until gbAllowUI is
  // set.
  xMain::ShowMessage("hidden", 0, state, "");
  EXPECT_EQ(shown().size(), 1u);
  state.gbAllowUI = true;
  xMain::ShowMessage("shown", 4, state, "");
  // A title that is passed in is used as it is; the empty one above is replaced by Formulo.
  xMain::ShowMessage("titled", 0, state, "Warning: XFD");
  ASSERT_EQ(shown().size(), 3u);
  EXPECT_EQ(shown()[1], "shown|4|Formulo");
  EXPECT_EQ(shown()[2], "titled|0|Warning: XFD");
  // The answer is the button pressed: a queued answer first, else the default button.
  system.Input().Push({"answer", {}, Platform::Ui::DialogAnswer::MessageBoxButton(kIdNo)});
  EXPECT_EQ(ShowMessageBox("question", 3, "t"), kIdNo);
  // The queued answer was used up by the question before, so this box gives its default button.
  EXPECT_EQ(ShowMessageBox("nobody", 0, "t"), kIdOk);
}

TEST_F(SystemHelpersTest, ExistingFilesAreRegularFiles) {
  TestSupport::WriteText(dir_ + "/a.xml", "<a/>");
  ASSERT_EQ(::symlink((dir_ + "/a.xml").c_str(), (dir_ + "/link.xml").c_str()), 0);
  // The target is never created, so the link itself exists but leads nowhere.
  ASSERT_EQ(::symlink((dir_ + "/gone.xml").c_str(), (dir_ + "/dangling.xml").c_str()), 0);
  // Links are followed: one to a regular file counts, a dangling one does not. A folder is not a
  // file, and a backslash works as a separator.
  const std::pair<std::string, bool> cases[] = {
      {dir_ + "/a.xml", true},
      {dir_ + "\\a.xml", true},
      {dir_ + "/link.xml", true},
      {dir_ + "/dangling.xml", false},
      {dir_ + "/missing.xml", false},
      {dir_, false},
      {"", false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(IsExistingFile(path), exists) << path;
}

TEST_F(SystemHelpersTest, SpecialFolders) {
  // Overrides the folder that the application data lookup below returns.
  env_.Set("VELDRA_FOLDER_26", dir_);
  std::string path = "stale";
  EXPECT_TRUE(modAPIIMP::GetSpecialFolderPath(Platform::kFolderAppData, &path));
  EXPECT_EQ(path, dir_);
  // Set again so that the failing lookup is seen to clear the output and not just leave it alone.
  path = "stale";
  EXPECT_FALSE(modAPIIMP::GetSpecialFolderPath(0x7777, &path));
  EXPECT_EQ(path, "");
}

TEST_F(SystemHelpersTest, FileUrls) {
  // Results come in double quotes with %20 decoded and slashes turned round. A drive path loses
  // the slash before its letter, a host name gets two leading backslashes, and a text without a
  // path gives an empty result without quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"file:///C:/My%20Data/a.xml", "\"C:\\My Data\\a.xml\""},
      {"file://server/share/a%20b.xml", "\"\\\\server\\share\\a b.xml\""},
      {"file:///tmp/forms/a.xml", "\"\\tmp\\forms\\a.xml\""},
      {"file", ""},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(xMain::FileUrlToPath(url), path) << url;
}

TEST_F(SystemHelpersTest, TwipsAndPixels) {
  struct Case {
    double perPixelX;
    double perPixelY;
    int32_t value;
    bool vertical;
    int32_t pixels;
    int32_t twips;
  };
  // Pixels are cut toward zero: 299 / 15 = 19.9 gives 19 and -31 / 15 = -2.07 gives -2. The
  // vertical flag selects the Y scale, so 100 gives 8 at 12 but 6 at 15. In the last row
  // 2000000000 * 15 does not fit 32 bits and stops at INT32_MAX.
  const Case cases[] = {
      {15, 15, 300, false, 20, 4500},
      {15, 15, 299, true, 19, 4485},
      {15, 15, -31, false, -2, -465},
      {12, 15, 100, false, 8, 1200},
      {12, 15, 100, true, 6, 1500},
      {14.5, 15, 29, false, 2, 420},  // 14.5 rounds to 14; 29 * 14.5 = 420.5 -> 420
      {15.5, 15, 32, false, 2, 496},  // 15.5 rounds to 16
      {0.4, 15, 10, false, 10, 4},    // finer than a twip: no division by zero
      {15, 15, 2000000000, false, 133333333, INT32_MAX},
  };
  for (const Case& c : cases) {
    // The conversions take no scale argument, so it has to be set before each row.
    SetScreenTwipsPerPixel(c.perPixelX, c.perPixelY);
    EXPECT_EQ(modAPIIMP::TwipsToPixels(c.value, c.vertical), c.pixels) << c.value;
    EXPECT_EQ(modAPIIMP::PixelsToTwips(c.value, c.vertical), c.twips) << c.value;
    // The one-direction forms: twips are cut to whole twips before they become pixels.
    EXPECT_EQ((c.vertical ? TwipsY : TwipsX)(c.value), c.twips) << c.value;
    // The added 0.9 must not change the result: 299.9 is cut to 299 and gives 19, whereas rounding
    // to 300 would give 20.
    EXPECT_EQ((c.vertical ? PixelsY : PixelsX)(c.value + 0.9), c.pixels) << c.value;
  }
  // The fixture does not restore the scale, and tests that run later in the process would
  // otherwise see the last row's values.
  SetScreenTwipsPerPixel(15, 15);
}

TEST_F(SystemHelpersTest, ResourceStrings) {
  env_.Set("LC_ALL", "en_US.UTF-8");
  struct Case {
    int32_t id;
    const char* text;
  };
  // The texts are compared exactly, spelling and line breaks included. Ids 100 and 115 have no
  // text and give an empty one.
  const Case english[] = {
      {101, "Do you want to save changes?"},
      {103, "<xfd_header> node is not defined!"},
      {108, "Type mismatch,"},
      {109, "Dupliate keys are not allowed in groups.\r\nPlease enter a unique key"},
      {111, "Warning"},
      {114, "% already exists.\nDo you want to replace it?"},
      {100, ""},
      {115, ""},
  };
  for (const Case& c : english) EXPECT_EQ(modCom::LoadResText(c.id), c.text) << c.id;
  // Switching the locale in mid-test shows that it is looked up again at a later call. This table
  // differs in details, such as the second question mark of text 101.
  env_.Set("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(modCom::LoadResText(101), "Do you want to save changes??");
  EXPECT_EQ(modCom::LoadResText(109),
            "Dupliate keys are not allowed in groups.\r\nPlease enter a unique key.");
  EXPECT_EQ(modCom::LoadResText(110), "Err reading");
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
