/*
 * Checks how Raster elements of a definition file become name-value maps, and what a caller learns
 * when the file is malformed, refused, absent or empty. Most cases write a small XML text to a
 * private folder and read it with ReadDerivedImageEntries. The last test goes through
 * TaskSelector::LoadDIDef, where problems appear as status items instead of an error text.
 */
#include "derived/didef_reader.h"

#include <gtest/gtest.h>

#include "derived/task_selector.h"
#include "derived/tests/fixture.h"

namespace Editora::Derivo {
namespace {

using Testing::TempFolder;
using Testing::WriteText;

struct ReaderCase {
  const char* what;
  const char* xml;
  size_t entries;
  // The expected return value. False does not imply an empty result, since entries finished before
  // the error are kept.
  bool complete;
  std::vector<std::pair<std::string, std::string>> firstEntry;  // key, value
};

TEST(DidefReaderTest, EntriesFromRasterElements) {
  // In the malformed case the first Raster is closed before Sequence meets the wrong end tag Seq,
  // so one entry remains and the result is false. The refused document type yields no entry at
  // all.
  const std::vector<ReaderCase> cases = {
      {"lower-case raster starts an entry",
       "<D><raster><Sequence>1</Sequence><Source>a.tif</Source></raster></D>",
       1,
       true,
       {{"Sequence", "1"}, {"Source", "a.tif"}}},
      {"nested Srs/Prj gives both keys the leaf text",
       "<D><Raster><Srs><Prj>T</Prj></Srs></Raster></D>",
       1,
       true,
       {{"Prj", "T"}, {"Srs", "T"}}},
      {"an empty element gives its key with an empty value",
       "<D><Raster><TileSize/><Sequence>4</Sequence></Raster></D>",
       1,
       true,
       {{"TileSize", ""}, {"Sequence", "4"}}},
      {"rasters at any depth, in file order",
       "<A><B><Raster><Sequence>1</Sequence></Raster></B><Raster><Sequence>2</Sequence></Raster>"
       "</A>",
       2,
       true,
       {{"Sequence", "1"}}},
      {"later duplicates overwrite, keys ignore case",
       "<D><Raster><Name>x</Name><NAME>y</NAME></Raster></D>",
       1,
       true,
       {{"name", "y"}}},
      {"non-ASCII text is kept as UTF-8",
       "<D><Raster><Source>caf\xC3\xA9.tif</Source></Raster></D>",
       1,
       true,
       {{"Source", "caf\xC3\xA9.tif"}}},
      {"malformed: entries before the break are kept",
       "<D><Raster><Sequence>1</Sequence></Raster><Raster><Sequence>2</Seq></Raster></D>",
       1,
       false,
       {{"Sequence", "1"}}},
      {"a document type declaration is refused",
       "<!DOCTYPE D [<!ENTITY a \"aaaa\">]><D><Raster><S>&a;</S></Raster></D>",
       0,
       false,
       {}},
      {"no raster elements", "<D><Service/></D>", 0, true, {}},
  };
  TempFolder dir;
  for (const ReaderCase& c : cases) {
    const std::string path = dir.File("case.DIDef");
    WriteText(path, c.xml);
    std::vector<NameValueMap> tasks;
    std::string error;
    EXPECT_EQ(ReadDerivedImageEntries(path, tasks, error), c.complete) << c.what << ": " << error;
    // Fatal because the loop below reads tasks[0]. Cases expecting no entries list no pairs, so
    // they never reach it.
    ASSERT_EQ(tasks.size(), c.entries) << c.what;
    for (const auto& [key, value] : c.firstEntry) {
      // Presence is tested separately from the value: TileSize is expected to be empty, and an
      // empty value alone would not prove that the key was stored.
      EXPECT_EQ(tasks[0].Exists(key), 1) << c.what << " " << key;
      EXPECT_EQ(tasks[0].GetValue(key), value) << c.what << " " << key;
    }
  }
}

TEST(DidefReaderTest, ExternalEntitiesAreNotRead) {
  TempFolder dir;
  WriteText(dir.File("secret.txt"), "SECRET");
  const std::string path = dir.File("x.DIDef");
  // The entity names a file that exists and is readable, so a failure cannot be blamed on a
  // missing target.
  WriteText(path, "<!DOCTYPE D [<!ENTITY s SYSTEM \"file://" + dir.File("secret.txt") +
                      "\">]><D><Raster><S>&s;</S></Raster></D>");
  std::vector<NameValueMap> tasks;
  std::string error;
  EXPECT_FALSE(ReadDerivedImageEntries(path, tasks, error));
  // Holds for an empty list too. If entries were kept despite the failure, none may carry the
  // file's text.
  for (const auto& t : tasks) EXPECT_EQ(t.GetValue("S").find("SECRET"), std::string::npos);
}

TEST(DidefReaderTest, SelectorReportsMissingAndEmptyDefinitions) {
  TempFolder dir;
  TaskSelector missing;
  // Loading returns true even without a file, so callers must look at the status to notice it.
  EXPECT_TRUE(missing.LoadDIDef(dir.File("absent.DIDef")));
  // The general message with id 0 comes first and the read failure second. A readable definition
  // without rasters gives only the first.
  ASSERT_EQ(missing.GetStatus().items.size(), 2u);
  EXPECT_EQ(missing.GetStatus().items[0].id, 0u);
  EXPECT_NE(missing.GetStatus().items[0].message.find("does not contain any information"),
            std::string::npos);
  EXPECT_EQ(missing.GetStatus().items[1].id, kDefinitionNotRead);

  WriteText(dir.File("empty.DIDef"), "<D/>");
  TaskSelector empty;
  EXPECT_TRUE(empty.LoadDIDef(dir.File("empty.DIDef")));
  ASSERT_EQ(empty.GetStatus().items.size(), 1u);
  EXPECT_EQ(empty.GetStatus().items[0].message,
            "The DIDef file '" + dir.File("empty.DIDef") +
                "' does not contain any information on derived images. No derived images found.");
}

}  // namespace
}  // namespace Editora::Derivo
