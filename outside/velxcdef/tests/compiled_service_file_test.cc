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

CompiledService Sample() {
  CompiledService service;
  service.definitionPath = "/s/Survey.VelxDef/ImageService.VelxDef";
  service.homeFolder = "/s/Survey.VelxDef";
  service.xMin = 1.5, service.yMin = -2, service.xMax = 10.25, service.yMax = 7;
  service.hasExtent = true;
  service.definition = Bytes("definition");
  service.boundary = Bytes("");
  for (int g = 0; g < 3; ++g) {
    Group group{Bytes("gp" + std::to_string(g)), Bytes("gd" + std::to_string(g)), {}};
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
        seen.push_back(std::string(group.properties.begin(), group.properties.end()) + "/" +
                       std::to_string(group.items.size()));
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(seen, (std::vector<std::string>{"header", "gp0/0", "gp1/1", "gp2/2"}));

  int groups = 0;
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
    error.clear();
    EXPECT_FALSE(Read(bad, &read, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  CompiledService read;
  EXPECT_FALSE(Read(folder.File("missing.VelxCDef"), &read, &error));
  // A folder that does not exist: nothing is written.
  EXPECT_FALSE(Write(folder.File("no/such/x.VelxCDef"), Sample(), &error));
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
