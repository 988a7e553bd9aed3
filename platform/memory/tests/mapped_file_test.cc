/*
 * Maps files written to a temporary folder and holds the mapping against what was written, then
 * against the file after it shrinks. A second case checks that failed opens give null and an error
 * that names both the reason and the path.
 */
#include "platform/memory/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform {
namespace {

TEST(MappedFileTest, MapsTheBytesAndNoticesAChange) {
  const TestSupport::TempFolder folder("veldra-mapped");
  const std::string path = folder.File("pixels.bin");
  std::string bytes(10000, '\0');
  // The factor 7 shares no divisor with 256, so the bytes (1, 8, 15, ...) run through all 256
  // values, zero included, before they repeat.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  TestSupport::WriteText(path, bytes);
  std::string error;
  const std::unique_ptr<MappedFile> file = MappedFile::Open(path, &error);
  ASSERT_NE(file, nullptr) << error;
  ASSERT_EQ(file->Bytes().size(), bytes.size());
  EXPECT_EQ(std::string(file->Bytes().begin(), file->Bytes().end()), bytes);
  EXPECT_TRUE(file->Unchanged());
  // From here the test asks just for Unchanged: touching mapped pages wholly past the new end
  // would raise SIGBUS.
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);  // cut short under the mapping
  EXPECT_FALSE(file->Unchanged());
}

TEST(MappedFileTest, RefusesWhatCannotBeMapped) {
  const TestSupport::TempFolder folder("veldra-mapped");
  TestSupport::WriteText(folder.File("empty.bin"), "");
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{folder.File("missing.bin"), "cannot open"},
                        Case{folder.File("empty.bin"), "not a file with bytes"},
                        Case{folder.path(), "not a file with bytes"}}) {
    std::string error;
    EXPECT_EQ(MappedFile::Open(c.path, &error), nullptr) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
