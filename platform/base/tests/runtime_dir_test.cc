#include "platform/base/runtime_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace QUARLO::Veldra::Platform {
namespace {

class RuntimeDirTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/veldra-rtdir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    setenv("VELDRA_RUNTIME_DIR", (base_ + "/run").c_str(), 1);
  }
  static inline std::string base_;
};

TEST_F(RuntimeDirTest, CreatesPrivateFolder) {
  const std::string dir = RuntimeDirectory();
  EXPECT_EQ(dir, base_ + "/run");
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuntimeDirTest, PipeNamesMapInsideTheFolder) {
  const std::string dir = RuntimeDirectory();
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"\\\\.\\pipe\\QuarloVeldra_Reporter", "pipe-QuarloVeldra_Reporter"},
                        Case{"\\pipe\\Central", "pipe-Central"},
                        Case{"\\PIPE\\x", "pipe-x"},
                        Case{"..", "pipe-%2E.."},
                        Case{"a/../b", "pipe-a%2F..%2Fb"}}) {
    EXPECT_EQ(PipeSocketPath(c.name), dir + "/" + c.file) << c.name;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
