/*
 * Checks the text format of config entries, sections and stores, first on string streams and then
 * on real files. Small helpers build sections from pairs and flatten them again, so that a test
 * can compare names, values and order in one step. The stream tests fix the rules for single
 * lines, headers and the length limit. The file tests build on them to show that loading,
 * updating, appending and saving keep untouched text as it was, and that a failed call leaves the
 * file unchanged and the target empty.
 */
#include "provider/config_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

// Entries are appended without looking for an equal name, so a section can hold "#Layer" or "file"
// several times, as the subsection tests need.
ConfigSection SectionWith(const std::string& name,
                          std::initializer_list<std::pair<std::string, std::string>> entries) {
  ConfigSection section(name);
  for (const auto& e : entries) section.addEntry(ConfigEntry(e));
  return section;
}

// Comment lines are entries with an empty name, so they show up in these lists too.
std::vector<std::pair<std::string, std::string>> EntriesOf(const ConfigSection& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const ConfigEntry& e : section.getEntries()) entries.emplace_back(e.getName(), e.getValue());
  return entries;
}

// The unnamed section "_" is not among the listed names, so tests have to look at it separately.
std::vector<std::string> Listed(const ConfigStore& store) {
  std::vector<std::string> names;
  store.ListSections(names);
  return names;
}

// The state of the stream is lost on return. A test that expects a failed read must therefore keep
// its own stream.
ConfigStore ReadStore(const std::string& text) {
  ConfigStore store;
  std::istringstream stream(text);
  stream >> store;
  return store;
}

using Entries = std::vector<std::pair<std::string, std::string>>;
using TestSupport::ReadText;
using TestSupport::WriteText;

class ConfigFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  // Has to be declared before folder_, whose initialiser calls path() on it.
  const TestSupport::TempFolder temp_{"veldra-config"};
  const std::string folder_ = temp_.path();
};

TEST(ConfigTextTest, StoreIsWrittenUnnamedSectionFirstAndReadBack) {
  ConfigStore store;
  // A new store already holds the unnamed section, so it can be filled without being added first.
  // Its entries are written without a header, which is why they must come before the first named
  // section: after "[S]" they would be read back as part of S.
  store.GetSection("_").addEntry(ConfigEntry("a", "1"));
  store.AddSection(SectionWith("S", {{"b", "2"}}));
  const std::string text = ConfigStoreToString(store);
  EXPECT_EQ(text, "a=1\n\n[S]\nb=2\n\n");

  const ConfigStore back = ReadStore(text);
  EXPECT_EQ(Listed(back), std::vector<std::string>{"S"});
  EXPECT_EQ(EntriesOf(back.GetSection("_")), (Entries{{"a", "1"}}));
  EXPECT_EQ(EntriesOf(back.GetSection("S")), (Entries{{"b", "2"}}));
  EXPECT_EQ(ConfigStoreToString(back), text);
}

TEST(ConfigTextTest, LinesReadAsEntries) {
  struct Case {
    std::string line;
    std::string name;
    std::string value;
    std::string written;
  };
  // A line splits at its first equals sign, so "k==v" gives the name k and the value "=v". If it
  // starts with a semicolon or an equals sign, or has no equals sign, the whole trimmed line
  // becomes the value of an entry with an empty name and is written back without an added "=". A
  // name that starts with # gets an empty line before it.
  const Case cases[] = {
      {"a = 1", "a", "1", "a=1"},
      {";x=1", "", ";x=1", ";x=1"},
      {"  ; indented", "", "; indented", "; indented"},
      {"=5", "", "=5", "=5"},
      {"k==v", "k", "=v", "k==v"},
      {"free text", "", "free text", "free text"},
      {"n=", "n", "", "n="},
      {"#Layer=L1", "#Layer", "L1", "\n#Layer=L1"},
      {"path = C:\\a=b ", "path", "C:\\a=b", "path=C:\\a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream stream(c.line + "\nnext line\n");
    ConfigEntry entry;
    stream >> entry;
    EXPECT_EQ(entry.getName(), c.name);
    EXPECT_EQ(entry.getValue(), c.value);
    EXPECT_EQ(ConfigEntryToString(entry), c.written);
    std::string rest;
    std::getline(stream, rest);
    EXPECT_EQ(rest, "next line") << "exactly one line is read";
  }
  std::istringstream empty("");
  ConfigEntry kept("keep", "me");
  empty >> kept;
  EXPECT_EQ(kept.getName(), "keep") << "unchanged at the end of the stream";
}

// Content means neither blank nor a comment, even when spaces come before the semicolon. A leading
// # does count as content, because it opens a subsection.
TEST(ConfigTextTest, ContentLines) {
  EXPECT_TRUE(IsConfigContentLine("a=1"));
  EXPECT_TRUE(IsConfigContentLine("  x "));
  EXPECT_TRUE(IsConfigContentLine("#sub=1"));
  EXPECT_FALSE(IsConfigContentLine(""));
  EXPECT_FALSE(IsConfigContentLine(" \t "));
  EXPECT_FALSE(IsConfigContentLine("  ;comment"));
}

TEST(ConfigTextTest, SectionKeepsCommentsDropsEmptyLinesAndStopsAtTheNextHeader) {
  std::istringstream stream("[Net]\n; the port\nport = 80\n\n   \nhost=a\n[Next]\nx=1\n");
  ConfigSection section("_");
  stream >> section;
  EXPECT_EQ(section.getName(), "Net");
  EXPECT_EQ(EntriesOf(section), (Entries{{"", "; the port"}, {"port", "80"}, {"host", "a"}}));
  EXPECT_EQ(ConfigSectionToString(section), "[Net]\n; the port\nport=80\nhost=a\n");
  // The header that ends a section must stay in the stream, or the next read would take x=1
  // without knowing its section.
  std::string rest;
  std::getline(stream, rest);
  EXPECT_EQ(rest, "[Next]");
}

TEST(ConfigTextTest, HeaderWithoutClosingBracketLosesItsLastCharacter) {
  std::istringstream stream("[Net\nx=1\n");
  ConfigSection section("_");
  stream >> section;
  EXPECT_EQ(section.getName(), "Ne");
}

TEST(ConfigTextTest, ReadingAddsToTheStoreAndMergesRepeatedSections) {
  // "[a]" is the same section as "[A]", so its entry joins the earlier one although B stands
  // between them. Both x entries are kept, since reading appends and does not overwrite.
  ConfigStore store = ReadStore("top=1\n[A]\nx=1\n[B]\n[a]\nx=2\n");
  std::istringstream more("[C]\nz=3\n");
  more >> store;
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(EntriesOf(store.GetSection("A")), (Entries{{"x", "1"}, {"x", "2"}}));
  EXPECT_TRUE(store.GetSection("B").isEmpty());
  EXPECT_EQ(EntriesOf(store.GetSection("_")), (Entries{{"top", "1"}}));
}

TEST(ConfigTextTest, OverlongLineStopsTheReadingAndFailsTheStream) {
  const std::string longLine = "k=" + std::string(3000, 'v');
  std::istringstream stream("[A]\n" + longLine + "\n[B]\nx=1\n");
  ConfigStore store;
  stream >> store;
  EXPECT_TRUE(stream.fail());
  EXPECT_FALSE(store.HasSection("B"));
  ASSERT_EQ(store.GetSection("A").getEntryCount(), 1u);
  // The line is cut at the limit, and "k=" takes two of its characters, which leaves the limit
  // minus 2 for the value. The cut entry stays in the store, so callers must check the stream
  // before they use what was read.
  EXPECT_EQ(store.GetSection("A").getEntry(0u).getValue().size(), kMaxConfigLineLength - 2);

  // A line of exactly the limit is still whole.
  std::istringstream fits("[A]\nk=" + std::string(kMaxConfigLineLength - 2, 'v') + "\n[B]\n");
  ConfigStore fitted;
  fits >> fitted;
  EXPECT_FALSE(fits.fail());
  EXPECT_TRUE(fitted.HasSection("B"));
}

TEST(ConfigTextTest, ConfigBool) {
  struct Case {
    const char* value;
    bool fallback;
    bool expected;
  };
  // Where a value is recognised, the fallback is its opposite, so the result can only come from
  // the value. "Yes" appears with both fallbacks and returns each of them: unlike "yes", it is not
  // recognised. "1x" counts as true.
  const Case cases[] = {{"ON", false, true}, {"Off", true, false}, {"Yes", false, false},
                        {"Yes", true, true}, {"yes", false, true}, {"no", true, false},
                        {"", true, true},    {"", false, false},   {"1x", false, true},
                        {"0", true, false},  {"t", false, true},   {"T", false, false},
                        {"f", true, false},  {"maybe", true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetConfigBool(ConfigEntry("k", c.value), c.fallback), c.expected)
        << "'" << c.value << "' fallback " << c.fallback;
  }
}

TEST(ConfigTextTest, ColourFromOneOrThreeEntries) {
  const ConfigSection section =
      SectionWith("Colours", {{"Back", "red"}, {"Back_G", "green"}, {"Fore", ""}});
  // The angle brackets mark values that were really converted. The fallback comes back without
  // them, so the two can be told apart in the results.
  const ConfigValueConverter converter = [](const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : "<" + value + ">";
  };
  // Only one or three components can be asked for here; a count of 2 yields a null result, which
  // callers have to test before indexing.
  EXPECT_EQ(GetConfigColour(section, "Back", 2, "", "", "none", converter), nullptr);
  auto one = GetConfigColour(section, "Back", 1, "", "", "none", converter);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one[0], "<red>");
  auto three = GetConfigColour(section, "Back", 3, "", "", "none", converter);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three[0], "<red>");
  EXPECT_EQ(three[1], "<green>");
  // No entry supplies a third component, so it repeats the value of "Back".
  EXPECT_EQ(three[2], "<red>");
  auto missing = GetConfigColour(section, "Fore", 3, "", "", "none", converter);
  ASSERT_NE(missing, nullptr);
  // "Fore" exists but is empty. The converter then picks the fallback, just as it would for a
  // value that was never set.
  EXPECT_EQ(missing[0], "none");
}

// A subsection starts at an entry whose name is # plus the key and whose value is the subsection's
// name. It runs to the next # entry of whatever key, so L2 ends before "#Other". Key and name are
// matched without regard to case.
TEST(ConfigTextTest, SubsectionsAreFoundByKeyAndName) {
  const ConfigSection section = SectionWith("Map", {{"scale", "1"},
                                                    {"#Layer", "L1"},
                                                    {"file", "a.tif"},
                                                    {"#Layer", "L2"},
                                                    {"file", "b.tif"},
                                                    {"band", "3"},
                                                    {"#Other", "O"},
                                                    {"x", "y"}});
  EXPECT_EQ(GetSubsectionNames(section, "layer"), (std::vector<std::string>{"L1", "L2"}));
  EXPECT_TRUE(GetSubsectionNames(section, "None").empty());

  // Filled beforehand to show that the output is replaced on success and emptied on failure, never
  // added to.
  ConfigSection out("stale");
  out.addEntry(ConfigEntry("stale", "1"));
  EXPECT_TRUE(GetSubsection(section, "LAYER", "l2", out));
  EXPECT_EQ(out.getName(), "L2");
  EXPECT_EQ(EntriesOf(out), (Entries{{"file", "b.tif"}, {"band", "3"}}));

  EXPECT_FALSE(GetSubsection(section, "Layer", "L9", out));
  EXPECT_EQ(out.getName(), "");
  EXPECT_TRUE(out.isEmpty());
}

TEST(ConfigTextTest, SetSubsectionReplacesItsOwnBlockOrAppends) {
  ConfigSection section = SectionWith("Map", {{"scale", "1"},
                                              {"#Layer", "L1"},
                                              {"file", "a.tif"},
                                              {"#Layer", "L2"},
                                              {"file", "b.tif"},
                                              {"#Other", "O"},
                                              {"x", "y"}});
  // Only the entries between "#Layer=L2" and "#Other" are exchanged, so one entry can become two
  // while the blocks around them keep their place.
  EXPECT_TRUE(
      SetSubsection(SectionWith("L2", {{"file", "c.tif"}, {"band", "1"}}), "Layer", section));
  EXPECT_EQ(section.getName(), "Map");
  EXPECT_EQ(EntriesOf(section), (Entries{{"scale", "1"},
                                         {"#Layer", "L1"},
                                         {"file", "a.tif"},
                                         {"#Layer", "L2"},
                                         {"file", "c.tif"},
                                         {"band", "1"},
                                         {"#Other", "O"},
                                         {"x", "y"}}));

  // No L3 exists yet, so its block goes to the end of the section, behind "#Other" and not next to
  // the other layers.
  EXPECT_TRUE(SetSubsection(SectionWith("L3", {{"file", "d.tif"}}), "Layer", section));
  const Entries all = EntriesOf(section);
  const Entries tail(all.end() - 2, all.end());
  EXPECT_EQ(tail, (Entries{{"#Layer", "L3"}, {"file", "d.tif"}}));
  EXPECT_EQ(GetSubsectionNames(section, "Layer"), (std::vector<std::string>{"L1", "L2", "L3"}));
}

TEST_F(ConfigFileTest, FileRoundTripChangesOnlyTheUpdatedSection) {
  // Laid out just as the writer does it, with an empty line after each section and before
  // "#Layer". With other spacing the copy would hold the same entries but not the same text.
  const std::string original =
      "; settings of the test\n"
      "mode=fast\n"
      "\n"
      "[Net]\n"
      "host=a\n"
      "port=80\n"
      "\n"
      "[Map]\n"
      "scale=1\n"
      "\n"
      "#Layer=L1\n"
      "file=a.tif\n"
      "\n"
      "[Log]\n"
      "; the level\n"
      "level=3\n"
      "\n";
  const std::string path = PathOf("settings.ini");
  WriteText(path, original);

  ConfigStore store;
  ASSERT_TRUE(LoadConfigFile(path, store));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"Net", "Map", "Log"}));
  EXPECT_EQ(store.GetSection("map").getEntry("#layer").getValue(), "L1");
  ASSERT_TRUE(SaveConfigFile(PathOf("copy.ini"), store));
  EXPECT_EQ(ReadText(PathOf("copy.ini")), original)
      << "a written file reads back and writes the same";

  // "NET" finds the section "[Net]", and the header in the file keeps its old spelling.
  ASSERT_TRUE(UpdateConfigFileSection(path, SectionWith("NET", {{"host", "b"}, {"port", "81"}})));
  ASSERT_TRUE(AppendConfigSection(path, SectionWith("Extra", {{"k", "v"}})));
  const std::string expected =
      "; settings of the test\n"
      "mode=fast\n"
      "\n"
      "[Net]\n"
      "host=b\n"
      "port=81\n"
      "\n"
      "[Map]\n"
      "scale=1\n"
      "\n"
      "#Layer=L1\n"
      "file=a.tif\n"
      "\n"
      "[Log]\n"
      "; the level\n"
      "level=3\n"
      "\n"
      "[Extra]\n"
      "k=v\n"
      "\n";
  EXPECT_EQ(ReadText(path), expected);

  // The store still holds the first load. Reading from a stream would add to it and leave Net with
  // four entries, so the two found below show that loading a file resets the store first.
  ASSERT_TRUE(LoadConfigFile(path, store));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"Net", "Map", "Log", "Extra"}));
  EXPECT_EQ(EntriesOf(store.GetSection("Net")), (Entries{{"host", "b"}, {"port", "81"}}));

  ASSERT_TRUE(UpdateConfigFileSection(path, SectionWith("New", {{"n", "1"}})));
  EXPECT_EQ(ReadText(path), expected + "[New]\nn=1\n\n") << "a new section goes to the end";
}

TEST_F(ConfigFileTest, OverlongLineFailsTheLoadAndLosesNothing) {
  const std::string path = PathOf("long.ini");
  const std::string text = "[A]\nx=1\nk=" + std::string(3000, 'v') + "\n[B]\ny=2\n";
  WriteText(path, text);

  ConfigStore store;
  store.AddSection(SectionWith("Old", {{"o", "1"}}));
  EXPECT_FALSE(LoadConfigFile(path, store));
  EXPECT_TRUE(Listed(store).empty()) << "a failed load leaves the store reset";

  // A section cut short must not pass for a complete one, and B cannot be reached because reading
  // stops at the long line. After both failures the section is back to the name "_".
  ConfigSection section("_");
  EXPECT_FALSE(LoadConfigSection(path, "A", section)) << "A is cut short by the long line";
  EXPECT_FALSE(LoadConfigSection(path, "B", section));
  EXPECT_EQ(section.getName(), "_");

  // Rewriting from a partial read would drop everything after the long line, so the update has to
  // give up before it touches the file.
  EXPECT_FALSE(UpdateConfigFileSection(path, SectionWith("B", {{"y", "3"}})));
  EXPECT_EQ(ReadText(path), text) << "the file is left as it was";
}

TEST_F(ConfigFileTest, LoadSectionByName) {
  const std::string path = PathOf("sections.ini");
  WriteText(path, "top=1\n\n[A]\nx=1\n\n[B]\ny=2\n; note\n\n");
  ConfigSection section("_");
  ASSERT_TRUE(LoadConfigSection(path, "b", section));
  EXPECT_EQ(section.getName(), "B");
  EXPECT_EQ(EntriesOf(section), (Entries{{"y", "2"}, {"", "; note"}}));
  // "_" stands for the entries above the first header. The section still holds B from the call
  // before, and its entries are replaced, not extended.
  ASSERT_TRUE(LoadConfigSection(path, "_", section));
  EXPECT_EQ(EntriesOf(section), (Entries{{"top", "1"}}));

  EXPECT_FALSE(LoadConfigSection(path, "C", section));
  EXPECT_EQ(section.getName(), "_");
  EXPECT_TRUE(section.isEmpty());
  EXPECT_FALSE(LoadConfigSection(PathOf("missing.ini"), "A", section));
}

TEST_F(ConfigFileTest, MissingOrUnwritableFiles) {
  ConfigStore store;
  store.AddSection(SectionWith("A", {{"x", "1"}}));
  EXPECT_FALSE(LoadConfigFile(PathOf("missing.ini"), store));
  EXPECT_TRUE(Listed(store).empty());

  // An update needs an existing file, unlike appending or saving, which can start a new one but do
  // not create missing folders.
  EXPECT_FALSE(UpdateConfigFileSection(PathOf("missing.ini"), SectionWith("A", {{"x", "1"}})));
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.ini"))) << "nothing is created";

  EXPECT_FALSE(SaveConfigFile(PathOf("no/such/folder.ini"), store));
  EXPECT_FALSE(AppendConfigSection(PathOf("no/such/folder.ini"), ConfigSection("A")));
}

TEST_F(ConfigFileTest, SaveAndAppendStores) {
  const std::string path = PathOf("stores.ini");
  ConfigStore first;
  first.GetSection("_").addEntry(ConfigEntry("a", "1"));
  ConfigStore second;
  second.AddSection(SectionWith("S", {{"b", "2"}}));
  ASSERT_TRUE(SaveConfigFile(path, first));
  ASSERT_TRUE(AppendConfigFile(path, second));
  // The second store has an empty unnamed section, which is still written as one empty line. That
  // gives "a=1", its closing empty line, this extra one and then "[S]".
  EXPECT_EQ(ReadText(path), "a=1\n\n\n[S]\nb=2\n\n");
  ASSERT_TRUE(SaveConfigFile(path, second));
  EXPECT_EQ(ReadText(path), "\n[S]\nb=2\n\n") << "saving replaces the text";
}

TEST_F(ConfigFileTest, StoreWithoutUnnamedSectionIsNotWrittenAndTheFileIsKept) {
  const std::string path = PathOf("kept.ini");
  WriteText(path, "[A]\nx=1\n\n");
  ConfigStore store;
  store.AddSection(SectionWith("B", {{"y", "2"}}));
  ASSERT_TRUE(store.RemoveSection("_"));
  // The refusal has to come before the file is opened for writing, since opening would already
  // have emptied it.
  EXPECT_FALSE(SaveConfigFile(path, store));
  EXPECT_EQ(ReadText(path), "[A]\nx=1\n\n");
}

TEST(ConfigStoreRenameTest, RenamedSectionMovesToTheEndOrMerges) {
  ConfigStore store;
  store.AddSection(SectionWith("A", {{"a", "1"}}));
  store.AddSection(SectionWith("B", {{"b", "2"}}));
  store.AddSection(SectionWith("C", {{"c", "3"}}));
  // Renaming does not keep the position: A leaves the front and returns as Z behind C.
  EXPECT_TRUE(RenameConfigSection("a", "Z", store));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"B", "C", "Z"}));
  EXPECT_EQ(store.GetSection("Z").getName(), "Z");
  // The target exists, so B's entries are added after those of C and B disappears. C keeps its own
  // spelling although "c" was asked for.
  EXPECT_TRUE(RenameConfigSection("B", "c", store));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"C", "Z"}));
  EXPECT_EQ(EntriesOf(store.GetSection("C")), (Entries{{"c", "3"}, {"b", "2"}}));
  EXPECT_FALSE(RenameConfigSection("Missing", "X", store));
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
