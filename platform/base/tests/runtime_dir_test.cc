/*
 * Checks the private runtime folder and the file names made for it. The fixture sets up a private
 * runtime folder and a temporary folder before a test body runs; the name tests compare texts,
 * while the folder tests look at real modes, links and missing parents on disk.
 */
#include "platform/base/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform {
namespace {

// Members are built in the order declared: folder_ must stay before base_, which reads its path.
class RuntimeDirTest : public ::testing::Test {
 protected:
  const std::string run_ = TestSupport::UsePrivateRuntimeFolder();
  const TestSupport::TempFolder folder_{"veldra-rtdir"};
  const std::string base_ = folder_.path();
};

TEST_F(RuntimeDirTest, CreatesPrivateFolder) {
  const std::string dir = RuntimeDirectory();
  EXPECT_EQ(dir, run_);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The pipe prefix is cut off whatever its case, and "pipe-" is put in front of the rest. Slashes
// are encoded, so "a/../b" stays one file name, "pipe-a%2F..%2Fb".
TEST_F(RuntimeDirTest, PipeNamesMapInsideTheFolder) {
  const std::string dir = RuntimeDirectory();
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"\\\\.\\pipe\\QuarloVeldra_Reporter", "pipe-QuarloVeldra_Reporter"},
                        Case{"\\pipe\\Central", "pipe-Central"}, Case{"\\PIPE\\x", "pipe-x"},
                        Case{"..", "pipe-%2E.."}, Case{"a/../b", "pipe-a%2F..%2Fb"}}) {
    EXPECT_EQ(PipeSocketPath(c.name), dir + "/" + c.file) << c.name;
  }
}

// The percent sign is itself encoded, so a name "%2F" cannot be confused with an encoded slash.
TEST_F(RuntimeDirTest, NamesAreEncodedAsOneFileName) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  for (const Case& c : {Case{"Az09._-", "Az09._-"}, Case{"", ""}, Case{"..", ".."},
                        Case{"a/b\\c d", "a%2Fb%5Cc%20d"}, Case{"%", "%25"},
                        Case{std::string("\xE9\x01", 2), "%E9%01"}}) {
    EXPECT_EQ(EncodeRuntimeName(c.name), c.encoded) << c.name;
  }
}

TEST_F(RuntimeDirTest, PrivateDirectoriesAreMadeAndChecked) {
  const std::string dir = base_ + "/private";
  EnsurePrivateDirectory(dir);
  EnsurePrivateDirectory(dir);  // an existing private folder is fine
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  EXPECT_THROW(EnsurePrivateDirectory(dir), std::runtime_error);
  // Back to 0700, so that the refusal below is due to the link and not to the mode of its target.
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  const std::string link = base_ + "/link";
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_THROW(EnsurePrivateDirectory(link), std::runtime_error);  // a link is not followed
  // Just the last level is created; a missing parent is an error.
  EXPECT_THROW(EnsurePrivateDirectory(base_ + "/missing/inner"), std::runtime_error);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
