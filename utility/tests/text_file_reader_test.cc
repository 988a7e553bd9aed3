// Tests of the line reader: line ends, CR LF, pieces of long lines, end of file, reset.
#include "utility/text_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

class TextFileReaderTest : public ::testing::Test {
 protected:
  // Returns the path so that a test can write a file and open it in one expression.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = folder_ + "/" + name;
    TestSupport::WriteText(path, content);
    return path;
  }

  // Collects pieces until the reader reports the end, including a final empty one. The stop after
  // 101 pieces keeps a reader that never ends from hanging the test.
  static std::vector<std::string> ReadAll(TextFileReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.getNextLine(line)) {
      lines.push_back(line);
      if (lines.size() > 100) break;
    }
    return lines;
  }

  const TestSupport::TempFolder temp_{"veldra-reader"};
  const std::string folder_ = temp_.path();
};

// The end is known only once a read meets it. After "b\n" the third read finds nothing, returns
// true with an empty line and sets the end flag; the fourth returns false.
TEST_F(TextFileReaderTest, AFinalLineBreakGivesOneMoreEmptyLine) {
  TextFileReader reader;
  ASSERT_TRUE(reader.open(Write("a.txt", "a\nb\n"), PropertyLookUp()));
  EXPECT_TRUE(reader.isOpen());
  EXPECT_FALSE(reader.isEof());
  EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"a\n", "b\n", ""}));
  EXPECT_TRUE(reader.isEof());
}

// Here the read that collects "b" meets the end itself, so no empty line follows.
TEST_F(TextFileReaderTest, WithoutAFinalLineBreakTheLastLineEndsTheFile) {
  TextFileReader reader;
  ASSERT_TRUE(reader.open(Write("a.txt", "a\nb"), PropertyLookUp()));
  EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"a\n", "b"}));
}

TEST_F(TextFileReaderTest, CarriageReturnLineFeedReadsAsLineFeed) {
  TextFileReader lf;
  TextFileReader crlf;
  ASSERT_TRUE(lf.open(Write("lf.txt", "one\ntwo\n\nthree"), PropertyLookUp()));
  ASSERT_TRUE(crlf.open(Write("crlf.txt", "one\r\ntwo\r\n\r\nthree"), PropertyLookUp()));
  const std::vector<std::string> lines = ReadAll(lf);
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "\n", "three"}));
  EXPECT_EQ(ReadAll(crlf), lines);
}

// A buffer of 8 holds 7 characters and the terminator. The 20 letters come as 7, 7 and 6, and the
// line break fits as the seventh character of the third piece.
TEST_F(TextFileReaderTest, LongLinesArriveInPiecesOfTheBufferSize) {
  PropertyLookUp options;
  options["BUFFERSIZE"] = "8";
  TextFileReader reader;
  ASSERT_TRUE(reader.open(Write("long.txt", "abcdefghijklmnopqrst\n"), options));
  EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"abcdefg", "hijklmn", "opqrst\n", ""}));
}

// The size 0 is raised to 2, which leaves one character per piece. The piece "b" is full before
// the end is met, so one empty piece follows.
TEST_F(TextFileReaderTest, BufferSizeBelowTwoStillMakesProgress) {
  PropertyLookUp options;
  options["BUFFERSIZE"] = "0";
  TextFileReader reader;
  ASSERT_TRUE(reader.open(Write("s.txt", "ab"), options));
  EXPECT_EQ(ReadAll(reader), (std::vector<std::string>{"a", "b", ""}));
}

TEST_F(TextFileReaderTest, ResetRewinds) {
  TextFileReader reader;
  const std::string path = Write("r.txt", "x\ny\n");
  ASSERT_TRUE(reader.open(path, PropertyLookUp()));
  // The lines are dropped; the call only drives the reader to the end, so that reset has an end
  // flag to clear.
  ReadAll(reader);
  EXPECT_TRUE(reader.reset());
  EXPECT_FALSE(reader.isEof());
  std::string line;
  EXPECT_TRUE(reader.getNextLine(line));
  EXPECT_EQ(line, "x\n");
  EXPECT_EQ(reader.getPath(), path);
  EXPECT_TRUE(reader.close());
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(reader.getPath(), "");
  EXPECT_FALSE(reader.reset());
  EXPECT_FALSE(reader.getNextLine(line));
  EXPECT_FALSE(reader.isEof());
}

// The path is stored before the file is opened, so a caller can still name the file that failed.
TEST_F(TextFileReaderTest, AMissingFileDoesNotOpenButKeepsThePath) {
  TextFileReader reader;
  const std::string path = folder_ + "/missing.txt";
  EXPECT_FALSE(reader.open(path, PropertyLookUp()));
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(reader.getPath(), path);
  std::string line = "unchanged";
  EXPECT_FALSE(reader.getNextLine(line));
}

// The second open drops the first file, and reading starts at the top of the new one.
TEST_F(TextFileReaderTest, OpeningAgainClosesTheFirstFile) {
  TextFileReader reader;
  ASSERT_TRUE(reader.open(Write("1.txt", "first\n"), PropertyLookUp()));
  ASSERT_TRUE(reader.open(Write("2.txt", "second\n"), PropertyLookUp()));
  std::string line;
  ASSERT_TRUE(reader.getNextLine(line));
  EXPECT_EQ(line, "second\n");
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
