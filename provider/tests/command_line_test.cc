/*
 * Checks how command line words and sections of a settings file both become one ordered list of
 * properties, and how that list fills a config store. Results are compared as whole lists of
 * pairs, so order and spelling count as much as values. The tests that load files share a fixture
 * with a temporary folder, and the last one saves a store built from properties and loads it back.
 */
#include "provider/command_line.h"

#include <gtest/gtest.h>

#include <list>

#include "provider/config_file.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The array has no null pointer at its end, so the count is the only bound the parser gets.
PropertyLookUp Parsed(std::vector<const char*> args) {
  PropertyLookUp properties;
  EXPECT_TRUE(ParseCommandLine(static_cast<int>(args.size()), args.data(), properties));
  return properties;
}

std::vector<std::pair<std::string, std::string>> EntriesOf(const ConfigSection& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const ConfigEntry& e : section.getEntries()) entries.emplace_back(e.getName(), e.getValue());
  return entries;
}

TEST(ParseCommandLineTest, OptionsFlagsAndPlainWords) {
  // Single-dash letters gather in one FLAGS entry, placed where the first of them appeared, and
  // "--a=b=c" splits at its first equals sign. "x=1" has no dashes and counts as a plain word, so
  // ARGC is 2, not 7.
  const PropertyLookUp properties =
      Parsed({"prog", "--Console", "-v", "-q", "x=1", "--a=b=c", "--k = v"});
  EXPECT_EQ(properties.pairs, (Pairs{{"arg0", "prog"},
                                     {"Console", ""},
                                     {"FLAGS", "vq"},
                                     {"arg1", "x=1"},
                                     {"a", "b=c"},
                                     {"k", "v"},
                                     {"ARGC", "2"}}));
}

TEST(ParseCommandLineTest, BareDashesEmptyWordsAndRepeatedNames) {
  const PropertyLookUp dashes = Parsed({"--", "-", ""});
  EXPECT_EQ(dashes.pairs, (Pairs{{"", ""}, {"FLAGS", ""}, {"arg0", ""}, {"ARGC", "1"}}));

  // The second value replaces the first in place: names match without regard to case, and the
  // first spelling stays.
  const PropertyLookUp repeated = Parsed({"--A=1", "--a=2"});
  EXPECT_EQ(repeated.pairs, (Pairs{{"A", "2"}, {"ARGC", "0"}}));
}

TEST(ParseCommandLineTest, AddsToWhatTheListHolds) {
  PropertyLookUp properties;
  properties["keep"] = "1";
  // A new flag letter is appended to the value already held, so x becomes xy.
  properties["FLAGS"] = "x";
  const char* args[] = {"-y", "word"};
  EXPECT_TRUE(ParseCommandLine(2, args, properties));
  EXPECT_EQ(properties.pairs,
            (Pairs{{"keep", "1"}, {"FLAGS", "xy"}, {"arg0", "word"}, {"ARGC", "1"}}));
}

TEST(JoinStringsTest, SeparatorOnlyBetweenNeighbours) {
  const std::vector<std::string> none;
  const std::vector<std::string> one{"a"};
  // The empty middle element keeps the separators on both its sides.
  const std::list<std::string> three{"a", "", "c"};
  EXPECT_EQ(JoinStrings(none.begin(), none.end(), "/"), "");
  EXPECT_EQ(JoinStrings(one.begin(), one.end(), "/"), "a");
  EXPECT_EQ(JoinStrings(three.begin(), three.end(), ", "), "a, , c");
}

// The first non-empty part names the section and the rest form the key, joined by slashes, so
// "Log:Path:Main" gives Path/Main in Log. A name without any such part is skipped and does not
// fail the call.
TEST(PropertiesToConfigStoreTest, NamesSplitIntoSectionAndKey) {
  PropertyLookUp properties;
  properties["Log/Level"] = "3";
  properties["Log:Path:Main"] = "x";
  properties["Top"] = "y";
  properties["/:/"] = "skipped";
  properties["//Net//Host"] = " h ";
  ConfigStore store;
  store.AddSection(ConfigSection("log"));
  store.GetSection("log").addEntry(ConfigEntry("LEVEL", "1"));
  EXPECT_TRUE(PropertiesToConfigStore(properties, store));

  std::vector<std::string> names;
  store.ListSections(names);
  EXPECT_EQ(names, (std::vector<std::string>{"log", "Net"}));
  // The LEVEL entry is overwritten, not doubled, and takes the new spelling, while the section
  // keeps its own "log".
  EXPECT_EQ(EntriesOf(store.GetSection("Log")), (Pairs{{"Level", "3"}, {"Path/Main", "x"}}));
  EXPECT_EQ(EntriesOf(store.GetSection("_")), (Pairs{{"Top", "y"}}));
  EXPECT_EQ(EntriesOf(store.GetSection("Net")), (Pairs{{"Host", "h"}}));
}

class LoadPropertiesFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    TestSupport::WriteText(path, text);
    return path;
  }
  // Must stay above folder_: members are initialised in declaration order, and folder_ reads its
  // path.
  const TestSupport::TempFolder temp_{"veldra-props"};
  const std::string folder_ = temp_.path();
};

TEST_F(LoadPropertiesFileTest, EmptyPathReadsNothing) {
  PropertyLookUp properties;
  std::string error = "stale";
  EXPECT_TRUE(LoadPropertiesFile("", PropertySelection{{"A"}, {}}, properties, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(properties.size(), 0u);
}

TEST_F(LoadPropertiesFileTest, UnreadableFilesAreNamedInTheError) {
  PropertyLookUp properties;
  properties["keep"] = "1";
  std::string error;
  const std::string missing = folder_ + "/missing.ini";
  EXPECT_FALSE(LoadPropertiesFile(missing, PropertySelection{{"A"}, {}}, properties, &error));
  EXPECT_EQ(error, "could not open '" + missing + "'");

  const std::string longLine =
      Write("long.ini", "[A]\nx=1\nk=" + std::string(3000, 'v') + "\n[B]\ny=2\n");
  // The long line lies inside A itself, and the x=1 read before it must not reach the properties.
  EXPECT_FALSE(LoadPropertiesFile(longLine, PropertySelection{{"A"}, {}}, properties, &error));
  EXPECT_EQ(error, "could not read from '" + longLine + "'");
  EXPECT_EQ(properties.pairs, (Pairs{{"keep", "1"}})) << "the properties keep what they held";
  EXPECT_FALSE(LoadPropertiesFile(longLine, PropertySelection{{"A"}, {}}, properties));
}

TEST_F(LoadPropertiesFileTest, SelectedSectionsAndPrefixes) {
  const std::string path = Write("app.ini",
                                 "top=0\n\n"
                                 "[Net]\n; comment\nhost=a\nport=\n\n"
                                 "[Paths]\n; note\nroot=/data\nempty=\n\n"
                                 "[Other]\nz=9\n\n");
  PropertyLookUp properties;
  PropertySelection selection;
  selection.sections = {"NET", "Missing"};
  selection.prefixedSections = {{"paths", "dir"}, {"Nope", "n"}};
  std::string error = "stale";
  ASSERT_TRUE(LoadPropertiesFile(path, selection, properties, &error));
  EXPECT_EQ(error, "");
  // Names take the spelling of the selection, not of the file. The plain section drops its comment
  // and keeps the empty port, while the prefixed one keeps the comment under an empty key and
  // drops the empty entry. Selected sections that the file lacks are no error.
  EXPECT_EQ(
      properties.pairs,
      (Pairs{{"NET/host", "a"}, {"NET/port", ""}, {"dir/", "; note"}, {"dir/root", "/data"}}));
}

TEST_F(LoadPropertiesFileTest, PropertiesSurviveAStoreFileRoundTrip) {
  PropertyLookUp written;
  written["Log/Level"] = "3";
  written["Log/File"] = "a.log";
  written["Net/Host"] = "h";
  ConfigStore store;
  ASSERT_TRUE(PropertiesToConfigStore(written, store));
  const std::string path = folder_ + "/round.ini";
  ASSERT_TRUE(SaveConfigFile(path, store));

  PropertyLookUp read;
  // Loaded names copy the spelling given here, so it has to match the written one for the pairs to
  // be equal.
  ASSERT_TRUE(LoadPropertiesFile(path, PropertySelection{{"Log", "Net"}, {}}, read));
  EXPECT_EQ(read.pairs, written.pairs);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
