/*
 * Writes a compiled service to one file and checks that it comes back whole with Read, group by
 * group with ReadEach, and by offset with ReadIndex and GroupReader. Sample builds the same
 * service on each call, so a test can write one and compare with another. Damaged copies are made
 * by editing a good file at fixed places, so those tests depend on the layout Write produces. The
 * last test checks how source strings are told apart and needs no file.
 */
#include "outside/velxcdef/compiled_service_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::CompiledServiceFile {
namespace {

Buffer Bytes(const std::string& text) { return Buffer(text.begin(), text.end()); }

// Group g holds g items, so the three groups cover none, one and two, and the boundary is empty: a
// reader that mishandles empty parts or mixes up groups shows it. The groups' extents stay at
// their defaults, so Write makes no index for this service.
CompiledService Sample() {
  CompiledService service;
  service.definitionPath = "/s/Survey.VelxDef/ImageService.VelxDef";
  service.homeFolder = "/s/Survey.VelxDef";
  service.xMin = 1.5, service.yMin = -2, service.xMax = 10.25, service.yMax = 7;
  service.hasExtent = true;
  service.definition = Bytes("definition");
  service.boundary = Bytes("");
  for (int g = 0; g < 3; ++g) {
    Group group{Bytes("gp" + std::to_string(g)), Bytes("gd" + std::to_string(g)), {}, {}};
    for (int i = 0; i < g; ++i) {
      group.items.push_back({Bytes("ip" + std::to_string(i)), Bytes(std::string(1000, 'x'))});
    }
    service.groups.push_back(std::move(group));
  }
  return service;
}

TEST(CompiledServiceFileTest, WhatIsWrittenReadsBackWhole) {
  TestSupport::TempFolder folder("veldra-velxcdef");
  const std::string path = folder.File("Survey.VelxCDef");
  std::string error;
  ASSERT_TRUE(Write(path, Sample(), &error)) << error;
  CompiledService read;
  ASSERT_TRUE(Read(path, &read, &error)) << error;
  const CompiledService expected = Sample();
  EXPECT_EQ(read.definitionPath, expected.definitionPath);
  EXPECT_EQ(read.homeFolder, expected.homeFolder);
  EXPECT_EQ(read.xMin, 1.5);
  EXPECT_EQ(read.xMax, 10.25);
  EXPECT_TRUE(read.hasExtent);
  EXPECT_EQ(read.definition, expected.definition);
  EXPECT_TRUE(read.boundary.empty());
  // ASSERT ends the test on a wrong count, as the loop below indexes both vectors.
  ASSERT_EQ(read.groups.size(), 3u);
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(read.groups[g].properties, expected.groups[g].properties);
    EXPECT_EQ(read.groups[g].data, expected.groups[g].data);
    ASSERT_EQ(read.groups[g].items.size(), g);
    for (size_t i = 0; i < g; ++i) {
      EXPECT_EQ(read.groups[g].items[i].data, expected.groups[g].items[i].data);
    }
  }
  // Only the file itself is left: the temporary name was renamed.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// Group by group: the header first (without groups), then each group whole, in order; a handler
// that stops the reading makes it fail, saying so.
TEST(CompiledServiceFileTest, ReadingGroupByGroup) {
  TestSupport::TempFolder folder("veldra-velxcdef");
  const std::string path = folder.File("Survey.VelxCDef");
  std::string error;
  ASSERT_TRUE(Write(path, Sample(), &error)) << error;
  std::vector<std::string> seen;
  ASSERT_TRUE(ReadEach(
      path,
      [&](CompiledService& header) {
        EXPECT_TRUE(header.groups.empty());
        EXPECT_EQ(header.definition, Bytes("definition"));
        EXPECT_EQ(header.homeFolder, "/s/Survey.VelxDef");
        seen.push_back("header");
        return true;
      },
      [&](Group& group) {
        // A group is noted as its properties and item count, so group 2 becomes "gp2/2" and the
        // list compared below proves the order as well as the content.
        seen.push_back(std::string(group.properties.begin(), group.properties.end()) + "/" +
                       std::to_string(group.items.size()));
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(seen, (std::vector<std::string>{"header", "gp0/0", "gp1/1", "gp2/2"}));

  int groups = 0;
  // The handler returns true for the first group (1 < 2) and false for the second (2 < 2), so the
  // count must end at 2 with the third group not handed over.
  EXPECT_FALSE(ReadEach(
      path, [](CompiledService&) { return true; }, [&](Group&) { return ++groups < 2; }, &error));
  EXPECT_EQ(groups, 2);
  EXPECT_NE(error.find("stopped"), std::string::npos) << error;
  EXPECT_FALSE(ReadEach(
      path, [](CompiledService&) { return false; }, [&](Group&) { return true; }, &error));
}

TEST(CompiledServiceFileTest, FilesThatAreNotWholeCompiledServicesAreRefused) {
  TestSupport::TempFolder folder("veldra-velxcdef");
  const std::string path = folder.File("good.VelxCDef");
  std::string error;
  ASSERT_TRUE(Write(path, Sample(), &error));
  const std::string whole = TestSupport::ReadText(path);
  // Each case damages the good file in one way. The version is replaced in bytes 8 to 11 and a
  // size in bytes 16 to 19, low byte first, so ff ff ff 7f reads as 2147483647, far more than the
  // file holds. The explicit length 4 keeps the zero bytes, at which a plain C string would end.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"other kind", "GIF89a" + whole.substr(6)},
      {"cut short", whole.substr(0, whole.size() - 9)},
      {"cut in a record", whole.substr(0, whole.size() / 2)},
      {"data after the end", whole + "x"},
      {"another version", whole.substr(0, 8) + std::string("\x02\0\0\0", 4) + whole.substr(12)},
      {"a size beyond the file",
       whole.substr(0, 16) + std::string("\xff\xff\xff\x7f", 4) + whole.substr(20)},
  };
  for (const auto& c : cases) {
    const std::string bad = folder.File("bad.VelxCDef");
    TestSupport::WriteText(bad, c.bytes);
    CompiledService read;
    // Cleared on each pass, or the message of the case before would satisfy the check for a
    // message.
    error.clear();
    EXPECT_FALSE(Read(bad, &read, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  CompiledService read;
  EXPECT_FALSE(Read(folder.File("missing.VelxCDef"), &read, &error));
  // A folder that does not exist: nothing is written.
  EXPECT_FALSE(Write(folder.File("no/such/x.VelxCDef"), Sample(), &error));
}

// Groups with their footprint extents: the file ends with their index, and each group reads back
// alone from its offset; the whole file reads as before. Without extents there is no index.
TEST(CompiledServiceFileTest, AnIndexOfGroupsWhenEveryGroupHasItsExtent) {
  TestSupport::TempFolder folder("veldra-velxcdef");
  CompiledService service = Sample();
  for (size_t g = 0; g < service.groups.size(); ++g) {
    // The values are xMin, yMin, xMax and yMax in that order: group 1 gets 1, -1, 3.5 and 4.
    service.groups[g].extent = {double(g), -1.0, g + 2.5, 4.0, true};
  }
  const std::string indexedPath = folder.File("indexed.VelxCDef");
  const std::string plainPath = folder.File("plain.VelxCDef");
  std::string error;
  ASSERT_TRUE(Write(indexedPath, service, &error)) << error;
  ASSERT_TRUE(Write(plainPath, Sample(), &error)) << error;

  CompiledService header;
  std::vector<IndexEntry> index;
  bool indexed = false;
  ASSERT_TRUE(ReadIndex(indexedPath, &header, &index, &indexed, &error)) << error;
  EXPECT_TRUE(indexed);
  EXPECT_EQ(header.definition, Bytes("definition"));
  EXPECT_EQ(header.homeFolder, "/s/Survey.VelxDef");
  EXPECT_TRUE(header.groups.empty());
  ASSERT_EQ(index.size(), 3u);
  GroupReader reader;
  ASSERT_TRUE(reader.Open(indexedPath, &error)) << error;
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(index[g].items, g);
    EXPECT_EQ(index[g].extent.xMin, double(g));
    EXPECT_EQ(index[g].extent.xMax, g + 2.5);
    EXPECT_EQ(index[g].extent.yMin, -1.0);
    EXPECT_EQ(index[g].extent.yMax, 4.0);
    Group group;
    ASSERT_TRUE(reader.Read(index[g].offset, &group, &error)) << error;
    EXPECT_EQ(group.properties, service.groups[g].properties);
    EXPECT_EQ(group.data, service.groups[g].data);
    ASSERT_EQ(group.items.size(), g);
    for (size_t i = 0; i < g; ++i) {
      EXPECT_EQ(group.items[i].properties, service.groups[g].items[i].properties);
      EXPECT_EQ(group.items[i].data, service.groups[g].items[i].data);
    }
  }
  // An offset where no group starts, and one beyond the file.
  Group group;
  EXPECT_FALSE(reader.Read(index[1].offset + 1, &group, &error));
  // The shift is done in 64 bits, as 1 << 40 does not fit a 32-bit int.
  EXPECT_FALSE(reader.Read(uint64_t{1} << 40, &group, &error));
  EXPECT_NE(error.find("no raster group"), std::string::npos) << error;
  CompiledService whole;
  // Read must accept the index at the end and not refuse it as data after the end.
  ASSERT_TRUE(Read(indexedPath, &whole, &error)) << error;
  EXPECT_EQ(whole.groups.size(), 3u);

  // index still holds the three entries of the first call, so finding it empty shows that
  // ReadIndex clears it.
  ASSERT_TRUE(ReadIndex(plainPath, &header, &index, &indexed, &error)) << error;
  EXPECT_FALSE(indexed);
  EXPECT_TRUE(index.empty());
  // A damaged index is refused, not taken for no index.
  std::string bytes = TestSupport::ReadText(indexedPath);
  // This place lies 8 + 136 + 8 = 152 bytes before the end, 136 being 4 plus 44 for each of the
  // three groups. Changing the index layout or the number of groups in Sample moves it.
  const size_t at = bytes.size() - 8 - (4 + 3 * 44) - 8;
  bytes[at] = 'x';
  TestSupport::WriteText(indexedPath, bytes);
  EXPECT_FALSE(ReadIndex(indexedPath, &header, &index, &indexed, &error));
  EXPECT_NE(error.find("index"), std::string::npos) << error;
}

TEST(CompiledServiceFileTest, SourcesNamingCompiledServices) {
  const struct {
    const char* source;
    bool compiled;
    const char* file;
  } cases[] = {
      {"VelxCDef:///s/a.VelxCDef", true, "/s/a.VelxCDef"},
      {"velxcdef:///s/a", true, "/s/a"},
      {"/s/a.velxcdef", true, "/s/a.velxcdef"},
      {"/s/a.VelxDef", false, ""},
      {"VelxDef:///s/a.VelxDef", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCompiledServiceSource(c.source), c.compiled) << c.source;
    if (c.compiled) {
      EXPECT_EQ(CompiledFileOf(c.source), c.file) << c.source;
    }
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::CompiledServiceFile
