// Tests of the file helpers: access tests, path resolution, folder trees, prompts, versions.
#include "utility/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/base/file_version.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

// The version test reads this record back from the running program and expects its first three
// parts, 3.14.159, so the two must change together.
VELDRA_FILE_VERSION("3.14.159.26");

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

using TestSupport::EnvironmentScope;
using TestSupport::TempFolder;
using TestSupport::WriteText;

// Feeds standard input from a text for the lifetime of the object.
class ScopedStdin {
 public:
  // Sends the text through a pipe that takes the place of descriptor 0. If the pipe or the write
  // fails, the constructor stops early and standard input stays as it was.
  explicit ScopedStdin(const std::string& input) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The whole text is written before anything reads, so it must fit in the pipe; a longer one
    // would block here for good.
    if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return;
    // With the write end closed, a reader gets end of input after the last character. The cases
    // with an empty text depend on this; otherwise the prompt would wait forever.
    close(fds[1]);
    // The old descriptor is duplicated first, because dup2 closes whatever descriptor 0 refers to.
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~ScopedStdin() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
  }

 private:
  // Stays -1 until standard input has been replaced, which tells the destructor whether there is
  // anything to restore.
  int saved_ = -1;
};

TEST(FileUtilsTest, AccessTests) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.path() + "/f.txt";
  WriteText(file, "x");
  EXPECT_TRUE(FileExists(folder.path()));
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileIsReadable(file));
  EXPECT_TRUE(FileIsWritable(file));
  EXPECT_TRUE(FileIsReadWritable(file));
  EXPECT_FALSE(FileExists(folder.path() + "/missing"));
  // Windows separators reach the same file.
  EXPECT_TRUE(FileExists(folder.path() + "\\f.txt"));
  // Root may write to a file whatever its mode bits say, so the read-only checks hold just for
  // other users.
  if (geteuid() != 0) {
    chmod(file.c_str(), 0444);
    EXPECT_TRUE(FileIsReadable(file));
    EXPECT_FALSE(FileIsWritable(file));
    EXPECT_FALSE(FileIsReadWritable(file));
  }
}

TEST(FileUtilsTest, ReadWholeFileAppendsEveryByte) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // Longer than one read, with CR LF, a NUL byte and a last line without a line end.
  std::string bytes(20000, 'a');
  // The length of 5 is needed: without it the string would end at the NUL byte and lose both that
  // byte and the c.
  bytes += std::string("\r\nb\0c", 5);
  const std::string file = folder.path() + "/whole.bin";
  WriteText(file, bytes);
  // Text already present must survive, which shows that the function appends and does not replace.
  std::string text = "kept:";
  ASSERT_TRUE(ReadWholeFile(file, &text));
  EXPECT_EQ(text, "kept:" + bytes);
  // Windows separators reach the same file; a missing file leaves the text alone.
  std::string again;
  EXPECT_TRUE(ReadWholeFile(folder.path() + "\\whole.bin", &again));
  EXPECT_EQ(again, bytes);
  EXPECT_FALSE(ReadWholeFile(folder.path() + "/missing.bin", &again));
  EXPECT_EQ(again, bytes);
}

TEST(FileUtilsTest, DriveLettersMapToTheConfiguredRoot) {
  TempFolder folder;
  EnvironmentScope root("VELDRA_DRIVE_ROOT", folder.path());
  WriteText(folder.path() + "/data.txt", "x");
  // C: and D: both lead to the one configured root, so the drive letter makes no difference to
  // which file is found.
  EXPECT_TRUE(FileExists("C:\\data.txt"));
  EXPECT_TRUE(FileExists("D:/data.txt"));
  EXPECT_FALSE(FileExists("C:\\other.txt"));
}

struct RelativeCase {
  const char* path;
  bool relative;
};

// A path counts as absolute when a separator comes first or directly follows the drive. C:a has a
// drive but no separator after it, so it is relative, and so is the empty path.
TEST(FileUtilsTest, IsRelativePath) {
  const RelativeCase cases[] = {
      {"C:\\a\\b", false}, {"\\a", false}, {"\\\\srv\\share\\x", false},
      {"a\\b", true},      {"C:a", true},  {"a", true},
      {"", true},          {"/a", false},  {"/tmp/x/y.txt", false},
  };
  for (const RelativeCase& c : cases) EXPECT_EQ(IsRelativePath(c.path), c.relative) << c.path;
}

// Shared by the GetCanonicalPath and ResolvePath tests; base is the folder against which a
// relative path is resolved.
struct ResolveCase {
  const char* path;
  const char* base;
  const char* expected;
};

// Going up stops at the drive root: three steps up from C:\a still give C:\z. An absolute path
// ignores the base, a trailing separator is kept, and an empty base leaves the name alone.
TEST(FileUtilsTest, GetCanonicalPath) {
  const ResolveCase cases[] = {
      {"..\\x.txt", "C:/a/b", "C:\\a\\x.txt"},
      {"C:\\y", "D:\\any", "C:\\y"},
      {"x.txt", "C:\\a\\", "C:\\a\\x.txt"},
      {".\\x\\..\\y", "C:\\a", "C:\\a\\y"},
      {"..\\..\\..\\z", "C:\\a", "C:\\z"},
      {"sub\\", "C:\\a", "C:\\a\\sub\\"},
      {"x", "", "x"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(GetCanonicalPath(c.path, c.base), c.expected) << c.path << " in " << c.base;
  }
  // The joined path would have 9 + 1 + 250 = 260 characters. The result is then empty, not a
  // shortened path.
  EXPECT_EQ(GetCanonicalPath(std::string(250, 'x'), "C:\\folder"), "");
}

// Doubled separators shrink to one, except for the pair that opens a share path. An empty path
// stays empty and does not turn into the base.
TEST(FileUtilsTest, ResolvePath) {
  const ResolveCase cases[] = {
      {"C:\\\\a\\\\b", "", "C:\\a\\b"},
      {"C:/a//b", "", "C:\\a\\b"},
      {"\\\\srv\\share\\x", "C:\\base", "\\\\srv\\share\\x"},
      {"", "C:\\base", ""},
      {"sub//f.txt", "C:\\base", "C:\\base\\sub\\f.txt"},
      {"../f.txt", "C:\\base\\dir", "C:\\base\\f.txt"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(ResolvePath(c.path, c.base), c.expected) << c.path << " in " << c.base;
  }
}

struct RelativePathCase {
  const char* from;
  const char* to;
  const char* expected;
};

TEST(FileUtilsTest, GetRelativePath) {
  const RelativePathCase cases[] = {
      {"C:\\a\\b\\", "C:\\a\\c\\f.txt", "..\\c\\f.txt"},
      {"C:\\a\\", "C:\\a\\f.txt", "f.txt"},
      {"C:\\a\\b\\file.txt", "C:\\a\\f.txt", "..\\f.txt"},
      {"C:\\a\\b\\", "C:\\a\\b\\", "."},
      {"C:\\a\\b\\", "C:\\a\\c\\", "..\\c\\"},
      {"C:\\a\\b\\c\\", "C:\\x\\y.txt", "..\\..\\..\\x\\y.txt"},
      {"C:\\A\\B\\", "c:\\a\\b\\f.txt", "f.txt"},
      {"a\\b\\", "C:\\a\\f.txt", "C:\\a\\f.txt"},
      {"C:\\a\\", "D:\\a\\f.txt", "D:\\a\\f.txt"},
      {"/tmp/a/", "/tmp/b/f.txt", "..\\b\\f.txt"},
  };
  for (const RelativePathCase& c : cases) {
    EXPECT_EQ(GetRelativePath(c.from, c.to), c.expected) << c.from << " -> " << c.to;
  }
}

TEST(FileUtilsTest, FreeDiskSpace) {
  TempFolder folder;
  // No file.txt is created here: the folder part of the path is enough to find the disk.
  const uint64_t space = GetFreeDiskSpace(folder.path() + "/file.txt");
  EXPECT_GT(space, 0u);
  // The failure value is the largest 64-bit number and would pass the greater-than-zero check
  // above, so it is ruled out separately.
  EXPECT_NE(space, ~0ULL);
  EXPECT_EQ(GetFreeDiskSpace(folder.path() + "/missing/dir/file.txt"), ~0ULL);
}

TEST(FileUtilsTest, FileVersionOfAProgramWithAVersionRecord) {
  // On Linux this path leads to the running program, here the test binary with the record declared
  // at the top.
  EXPECT_EQ(GetFileVersion("/proc/self/exe"), "3.14.159");
  TempFolder folder;
  const std::string plain = folder.path() + "/plain.bin";
  WriteText(plain, "not an executable");
  EXPECT_EQ(GetFileVersion(plain.c_str()), "");
  EXPECT_EQ(GetFileVersion((folder.path() + "/missing").c_str()), "");
  EXPECT_EQ(GetFileVersion(nullptr), "");
}

// The third part becomes the build number and a fourth is dropped. Fewer than three parts give an
// empty text, and doubled dots do not count as empty parts, so 2..1..7 reads as 2, 1 and 7.
TEST(FileUtilsTest, FormatVersion) {
  EXPECT_EQ(FormatVersion("2.1.4"), "2.1 (Build 4)");
  EXPECT_EQ(FormatVersion("2.1"), "");
  EXPECT_EQ(FormatVersion("2.1.0.15"), "2.1 (Build 0)");
  EXPECT_EQ(FormatVersion("2..1..7"), "2.1 (Build 7)");
  EXPECT_EQ(FormatVersion(""), "");
}

TEST(FileUtilsTest, SpecialFolderPathEndsWithASeparator) {
  // The number that ends the variable's name is the folder id passed to the call below.
  EnvironmentScope documents("VELDRA_FOLDER_5", "/srv/docs/");
  // The trailing slash is replaced by a backslash, not followed by one.
  EXPECT_EQ(GetSpecialFolderPath(5), "/srv/docs\\");
  EXPECT_EQ(GetSpecialFolderPath(0x7777), "");
}

TEST(FileUtilsTest, CurrentFolder) {
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
  // Unlike a special folder path, the result gets no added separator.
  EXPECT_EQ(GetCurrentFolder(), buffer);
}

TEST(FileUtilsTest, IsFileNewerThan) {
  TempFolder folder;
  const std::string file = folder.path() + "/f.txt";
  WriteText(file, "x");
  Platform::SystemTime old;
  old.year = 2001;
  old.month = 2;
  old.day = 3;
  Platform::SystemTime future = old;
  future.year = 3000;
  EXPECT_TRUE(IsFileNewerThan(file, old));
  EXPECT_FALSE(IsFileNewerThan(file, future));
  EXPECT_FALSE(IsFileNewerThan(folder.path() + "/missing", old));
  Platform::SystemTime invalid = old;
  // With the valid month the answer was true, so a false here comes from the impossible date.
  invalid.month = 13;
  EXPECT_FALSE(IsFileNewerThan(file, invalid));
}

TEST(FileUtilsTest, CreateDirectoryTreeOnADrivePath) {
  TempFolder folder;
  EnvironmentScope root("VELDRA_DRIVE_ROOT", folder.path());
  EXPECT_TRUE(CreateDirectoryTree("C:\\t\\u\\v"));
  struct stat info;
  // Looking at the real path with stat, not through the drive letter, proves where the folders
  // were made.
  EXPECT_EQ(stat((folder.path() + "/t/u/v").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Existing levels are fine.
  EXPECT_TRUE(CreateDirectoryTree("C:\\t\\u\\v\\w"));
  EXPECT_FALSE(CreateDirectoryTree(""));
  // Two backslashes name no level at all, so there is nothing to create and the call fails.
  EXPECT_FALSE(CreateDirectoryTree("\\\\"));
}

TEST(FileUtilsTest, CreateDirectoryTreeFromTheFileSystemRoot) {
  TempFolder folder;
  // Both separators are mixed on purpose: a\b must become two levels and not one folder with a
  // backslash in its name.
  EXPECT_TRUE(CreateDirectoryTree(folder.path() + "/a\\b/c"));
  EXPECT_TRUE(FileExists(folder.path() + "/a/b/c"));
  // A level that is a file cannot be a folder.
  WriteText(folder.path() + "/file", "x");
  EXPECT_FALSE(CreateDirectoryTree(folder.path() + "/file/sub"));
}

// The result is 1 to go ahead, 0 to leave the file and -1 when it cannot be written. Passing true
// skips the question.
TEST(FileUtilsTest, PromptOverwrite) {
  TempFolder folder;
  const std::string file = folder.path() + "/f.txt";
  EXPECT_EQ(PromptOverwrite(file, false), 1);  // not there
  WriteText(file, "x");
  EXPECT_EQ(PromptOverwrite(file, true), 1);
  {
    // The q is no answer, so reading goes on to the y.
    ScopedStdin input("qy");
    EXPECT_EQ(PromptOverwrite(file, false), 1);
  }
  {
    ScopedStdin input("xN");
    EXPECT_EQ(PromptOverwrite(file, false), 0);
  }
  {
    ScopedStdin input("");
    EXPECT_EQ(PromptOverwrite(file, false), 0);  // end of input: the default
  }
  if (geteuid() != 0) {
    chmod(file.c_str(), 0444);
    // Skipping the question does not skip the permission check.
    EXPECT_EQ(PromptOverwrite(file, true), -1);
  }
}

// Here 1 means overwrite, 2 append, 0 cancel and -1 a file that cannot be written. The two flags
// answer the question in advance.
TEST(FileUtilsTest, PromptCancelAppendOverwrite) {
  TempFolder folder;
  const std::string file = folder.path() + "/f.txt";
  EXPECT_EQ(PromptCancelAppendOverwrite(file, false, false), 1);
  WriteText(file, "x");
  // With both flags set, overwriting wins over appending.
  EXPECT_EQ(PromptCancelAppendOverwrite(file, true, true), 1);
  EXPECT_EQ(PromptCancelAppendOverwrite(file, false, true), 2);
  {
    ScopedStdin input("zA");
    EXPECT_EQ(PromptCancelAppendOverwrite(file, false, false), 2);
  }
  {
    ScopedStdin input("o");
    EXPECT_EQ(PromptCancelAppendOverwrite(file, false, false), 1);
  }
  {
    ScopedStdin input("c");
    EXPECT_EQ(PromptCancelAppendOverwrite(file, false, false), 0);
  }
  {
    ScopedStdin input("");
    EXPECT_EQ(PromptCancelAppendOverwrite(file, false, false), 0);
  }
  if (geteuid() != 0) {
    chmod(file.c_str(), 0444);
    EXPECT_EQ(PromptCancelAppendOverwrite(file, false, true), -1);
  }
}

TEST(FileUtilsTest, ScopedArrayOwnsItsArray) {
  ScopedArray<char> array(new char[4]);
  EXPECT_NE(array.get(), nullptr);
  char* next = new char[8];
  // The array frees its first block and takes over next, so the test must not delete next itself.
  array.reset(next);
  EXPECT_EQ(array.get(), next);
  array.reset();
  EXPECT_EQ(array.get(), nullptr);
  ScopedArray<std::pair<double, double>> pairs(new std::pair<double, double>[2]);
  // The pair's default constructor sets both numbers to zero, so reading an element that was not
  // assigned is well defined.
  EXPECT_EQ(pairs.get()[1].first, 0.0);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
