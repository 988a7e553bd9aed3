// Tests of the conversion of Windows-form paths to the operating system's form.
#include "platform/base/os_path.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform {
namespace {

// One path with the drive root in force while it is converted.
struct OsPathCase {
  const char* root;  // null: unset
  const char* path;
  const char* expected;
};

// A letter and colon give way to the root, so "D:\Veldra\Bin\" under "/srv/drive" becomes
// "/srv/drive/Veldra/Bin/". Paths without a drive letter get no root and just have their
// backslashes turned; "1:" is no drive, and an empty root acts like an unset one.
TEST(OsPathTest, ToOsPath) {
  const OsPathCase cases[] = {
      {nullptr, "C:\\data\\a.txt", "/data/a.txt"},
      {nullptr, "c:/data/a.txt", "/data/a.txt"},
      {nullptr, "C:", "/"},
      {nullptr, "C:\\", "/"},
      {nullptr, "C:rel\\x", "/rel/x"},
      {"/srv/drive", "D:\\Veldra\\Bin\\", "/srv/drive/Veldra/Bin/"},
      {"/srv/drive/", "C:\\x", "/srv/drive/x"},
      {"/srv/drive", "C:", "/srv/drive"},
      {"", "C:\\x", "/x"},
      {"/srv/drive", "\\\\server\\share\\f", "//server/share/f"},
      {"/srv/drive", "rel\\dir/f.txt", "rel/dir/f.txt"},
      {"/srv/drive", "/tmp/x", "/tmp/x"},
      {"/srv/drive", "1:\\x", "1:/x"},
      {"/srv/drive", "", ""},
  };
  for (const OsPathCase& c : cases) {
    // The root changes from case to case within one process, so ToOsPath must not keep the first
    // value it reads. Null is turned into nullopt because a std::string cannot be built from a
    // null pointer.
    const TestSupport::EnvironmentScope root(
        "VELDRA_DRIVE_ROOT", c.root != nullptr ? std::optional<std::string>(c.root) : std::nullopt);
    EXPECT_EQ(ToOsPath(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
