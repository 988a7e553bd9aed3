// Tests of the pure Windows path operations: splitting, canonicalising, relative paths.
#include "platform/base/win_path.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::Platform {
namespace {

// The four parts expected for one path.
struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* name;
  const char* ext;
};

// The folder part keeps its last separator, and the extension runs from the last dot behind it. So
// "a/b\c.d.e" splits into "a/b\", "c.d" and ".e", "\a.b\" lends no extension to "c", and ".hidden"
// is all extension.
TEST(WinPathTest, SplitLikeTheRuntimeSplitter) {
  const SplitCase cases[] = {
      {"C:\\a\\b.txt", "C:", "\\a\\", "b", ".txt"},
      {"C:b.txt", "C:", "", "b", ".txt"},
      {"\\\\srv\\share\\f", "", "\\\\srv\\share\\", "f", ""},
      {"a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
      {"C:\\a.b\\c", "C:", "\\a.b\\", "c", ""},
      {".hidden", "", "", "", ".hidden"},
      {"", "", "", "", ""},
      {"C:", "C:", "", "", ""},
      {"file.", "", "", "file", "."},
      {"C:\\dir\\", "C:", "\\dir\\", "", ""},
      {"/tmp/x.log", "", "/tmp/", "x", ".log"},
  };
  for (const SplitCase& c : cases) {
    const WinPathParts parts = SplitWinPath(c.path);
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.ext, c.ext) << c.path;
    // Nothing is lost or rewritten: the parts joined in this order give back the path, mixed
    // separators included.
    EXPECT_EQ(parts.drive + parts.dir + parts.name + parts.ext, c.path);
  }
}

struct CanonicalCase {
  const char* path;
  const char* expected;
};

// A ".." takes away the part before it but stops at the root: "C:\a\..\..\b" gives "C:\b", and a
// UNC path keeps its server and share. A path with nothing left becomes "\", and a bare "C:" gains
// its backslash.
TEST(WinPathTest, Canonicalize) {
  const CanonicalCase cases[] = {
      {"A:\\name_1\\.\\name_2\\..\\name_3", "A:\\name_1\\name_3"},
      {"A:\\name_1\\..\\name_2\\.\\name_3", "A:\\name_2\\name_3"},
      {"A:\\name_1\\name_2\\.\\name_3\\..\\name_4", "A:\\name_1\\name_2\\name_4"},
      {"A:\\name_1\\.\\name_2\\.\\name_3\\..\\name_4\\..", "A:\\name_1\\name_2"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"C:\\a\\b\\", "C:\\a\\b\\"},
      {"C:\\a\\b\\..\\", "C:\\a\\"},
      {"C:\\a\\.\\", "C:\\a\\"},
      {"C:", "C:\\"},
      {"\\a\\..", "\\"},
      {"a\\..", "\\"},
      {"", "\\"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},
      {"a\\b\\..\\c", "a\\c"},
  };
  for (const CanonicalCase& c : cases) {
    std::string result;
    EXPECT_TRUE(CanonicalizeWinPath(c.path, &result)) << c.path;
    EXPECT_EQ(result, c.expected) << c.path;
  }
  // Starts non-empty to show that a refused path clears the result.
  std::string result = "x";
  // The limit is 259 characters, which leaves room for a closing zero in a buffer of 260.
  EXPECT_FALSE(CanonicalizeWinPath(std::string(260, 'a'), &result));
  EXPECT_EQ(result, "");
  EXPECT_TRUE(CanonicalizeWinPath(std::string(259, 'a'), &result));
}

// The two flags say whether a path names a folder or a file; for a file as the start, its last
// part is not a folder to climb out of.
struct RelativeCase {
  const char* from;
  bool fromIsFolder;
  const char* to;
  bool toIsFolder;
  bool ok;
  const char* expected;
};

// From "C:\a\b\" to "C:\a\c\f.txt" the shared part is "C:\a", so one ".." leads up and "c\f.txt"
// follows. A start folder with a closing backslash gives "\f.txt" where one without gives
// ".\f.txt". Shared parts match whatever their case, and different drives or a share against a
// drive have no relative path.
TEST(WinPathTest, RelativePath) {
  const RelativeCase cases[] = {
      {"C:\\a\\b\\", true, "C:\\a\\c\\f.txt", false, true, "..\\c\\f.txt"},
      {"C:\\a\\", true, "C:\\a\\f.txt", false, true, "\\f.txt"},
      {"C:\\a", true, "C:\\a\\f.txt", false, true, ".\\f.txt"},
      {"C:\\a\\b.txt", false, "C:\\a\\c.txt", false, true, ".\\c.txt"},
      {"C:\\a", true, "C:\\b", true, true, "..\\b"},
      {"C:\\a\\b\\c", true, "C:\\a", true, true, "..\\.."},
      {"C:\\a", true, "D:\\a", true, false, ""},
      {"\\\\srv\\s\\a", true, "C:\\a", true, false, ""},
      {"C:\\Abc", true, "c:\\aBC\\x", false, true, ".\\x"},
  };
  for (const RelativeCase& c : cases) {
    std::string result;
    EXPECT_EQ(RelativeWinPath(c.from, c.fromIsFolder, c.to, c.toIsFolder, &result), c.ok)
        << c.from << " -> " << c.to;
    // Checked for failures as well, where the result must be empty.
    EXPECT_EQ(result, c.expected) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
