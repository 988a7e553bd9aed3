/*
 * Describes the in-memory configuration: a ConfigStore holds sections, and a section holds an
 * ordered list of entries in which names may repeat. Lookups by name ignore case, but some of the
 * comparison operators do not, and the tests pin down these differences. An entry with an empty
 * name is a free line, such as a comment, that keeps its place in the list. References returned by
 * the lookups lead to the stored objects, so several tests change data through them and read it
 * back by another way.
 */
#include "utility/config_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

// The list starts with a stale name, so a ListSections that appended instead of replacing would
// fail each comparison made with it.
std::vector<std::string> Listed(const ConfigStore& store) {
  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(store.ListSections(names));
  return names;
}

// Built with addEntry, which keeps the given order and repeated names; the tests by index depend
// on that.
ConfigSection SectionWith(const std::string& name,
                          std::initializer_list<std::pair<std::string, std::string>> entries) {
  ConfigSection section(name);
  for (const auto& e : entries) section.addEntry(ConfigEntry(e));
  return section;
}

TEST(ConfigEntryTest, NameAndValueAreStoredTrimmed) {
  ConfigEntry entry("  Key ", " v  ");
  EXPECT_EQ(entry.getName(), "Key");
  EXPECT_EQ(entry.getValue(), "v");
  entry.setName("\tOther\n");
  entry.setValue("  x y ");
  EXPECT_EQ(entry.getName(), "Other");
  EXPECT_EQ(entry.getValue(), "x y");
  const ConfigEntry fromPair(std::make_pair(std::string(" a "), std::string(" b ")));
  EXPECT_EQ(fromPair.getName(), "a");
  EXPECT_EQ(fromPair.getValue(), "b");
  ConfigEntry assigned;
  assigned = entry;
  EXPECT_EQ(assigned.getName(), "Other");
  // Assigning an entry to itself must not lose its text.
  assigned = assigned;
  EXPECT_EQ(assigned.getValue(), "x y");
  const ConfigEntry empty;
  EXPECT_EQ(empty.getName(), "");
  EXPECT_EQ(empty.getValue(), "");
}

// The left operand decides what == compares: with a name it is the names, without one it is the
// values, and the right name is then ignored. So a free line "x" equals the entry k=x, but k=x
// does not equal the free line.
TEST(ConfigEntryTest, ComparisonsPickTheFieldByTheLeftName) {
  struct Case {
    ConfigEntry left;
    ConfigEntry right;
    // Held apart from the other expectation because == and != are not opposites: for the names "A"
    // and "a" both are true.
    bool equal;
    bool unequal;
  };
  const Case cases[] = {
      {{"A", "1"}, {"a", "2"}, true, true},   // names ignoring case; != compares with case
      {{"A", "1"}, {"A", "2"}, true, false},  // values do not matter when named
      {{"A", "1"}, {"B", "1"}, false, true},
      {{"", "x"}, {"", "X"}, true, true},  // free lines compare their text
      {{"", "x"}, {"k", "x"}, true, false},
      {{"", "x"}, {"", "y"}, false, true},
      {{"k", "x"}, {"", "x"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left.getName() + "=" + c.left.getValue() + " vs " + c.right.getName() + "=" +
                 c.right.getValue());
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.left != c.right, c.unequal);
  }
  // The order is by character code, where 'B' (66) comes before 'a' (97); ignoring case would
  // reverse it.
  EXPECT_TRUE(ConfigEntry("B", "") < ConfigEntry("a", ""));
  EXPECT_FALSE(ConfigEntry("a", "") < ConfigEntry("B", ""));
}

TEST(ConfigSectionTest, LookupsByNameAndIndex) {
  // The free line takes index 0, so "One" is at 1, "two" at 2 and the repeated "one" at 3.
  ConfigSection section =
      SectionWith("S", {{"", "; note"}, {"One", "1"}, {"two", "2"}, {"one", "x"}});
  EXPECT_TRUE(section.hasEntry("ONE"));
  EXPECT_FALSE(section.hasEntry("three"));
  EXPECT_FALSE(section.hasEntry("; note")) << "a free line is not found by its text";
  EXPECT_EQ(section.getEntry("one").getValue(), "1") << "the first match";
  EXPECT_EQ(section.getEntry("missing").getName(), "");
  EXPECT_EQ(section.getEntry("missing").getValue(), "");
  EXPECT_EQ(section.getEntry(2u).getName(), "two");
  EXPECT_EQ(section.getEntry(9u).getValue(), "x") << "past the end gives the last";
  EXPECT_EQ(section.entryAt(9).getValue(), "x");
  // Changes the stored entry itself, which the lookup by name then shows.
  section.entryAt(1).setValue("changed");
  EXPECT_EQ(section.getEntry("one").getValue(), "changed");
  EXPECT_EQ(section.getEntryCount(), 4u);

  ConfigSection empty("E");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.getEntry(0u).getName(), "");
  // An empty section has no last entry to fall back on: getEntry answers with a blank one, while
  // entryAt, which gives access to a stored entry, has to throw.
  EXPECT_THROW(empty.entryAt(0), std::out_of_range);
}

TEST(ConfigSectionTest, GetOrAddSetAndAdd) {
  ConfigSection section = SectionWith("S", {{"a", "1"}});
  // Found as "a" despite the case, so nothing is added and the count stays at 1.
  EXPECT_EQ(section.getOrAddEntry("A").getValue(), "1");
  EXPECT_EQ(section.getEntryCount(), 1u);
  // A missing name is added with the entry returned by reference, so the value set here lands in
  // the section.
  section.getOrAddEntry("b").setValue("2");
  EXPECT_EQ(section.getEntryCount(), 2u);
  EXPECT_EQ(section.getEntry("b").getValue(), "2");

  EXPECT_EQ(section.setEntry(ConfigEntry("B", "3")).getValue(), "3");
  EXPECT_EQ(section.getEntryCount(), 2u);
  EXPECT_EQ(section.getEntry(1u).getName(), "B") << "overwritten whole, name included";
  // No entry has this name, so setEntry appends it and the count goes from 2 to 3.
  section.setEntry(ConfigEntry("c", "4"));
  EXPECT_EQ(section.getEntryCount(), 3u);

  section.addEntry(ConfigEntry("a", "dup"));
  EXPECT_EQ(section.getEntryCount(), 4u) << "addEntry does not look";
  EXPECT_TRUE(section.clear());
  EXPECT_TRUE(section.isEmpty());
}

// Unlike entries, sections ignore case in both == and !=. The order still respects it: "LOG" comes
// before "Log" because 'O' (79) is less than 'o' (111), so two sections can be equal and ordered
// at once.
TEST(ConfigSectionTest, SectionsCompareByName) {
  EXPECT_TRUE(ConfigSection("Log") == ConfigSection("LOG"));
  EXPECT_FALSE(ConfigSection("Log") != ConfigSection("LOG"));
  EXPECT_TRUE(ConfigSection("Log") != ConfigSection("Net"));
  EXPECT_TRUE(ConfigSection("LOG") < ConfigSection("Log"));
}

// The section "_" exists from the start and can be fetched, but ListSections leaves it out.
TEST(ConfigStoreTest, NewStoreHoldsOnlyTheUnnamedSection) {
  ConfigStore store;
  EXPECT_TRUE(store.HasSection("_"));
  EXPECT_TRUE(Listed(store).empty());
  EXPECT_TRUE(store.GetSection("_").isEmpty());
}

TEST(ConfigStoreTest, SectionsAreListedInTheOrderAdded) {
  ConfigStore store;
  for (const char* name : {"A", "B", "C"}) store.AddSection(ConfigSection(name));
  // Removal ignores case, so "b" takes away "B" and the second call finds nothing.
  EXPECT_TRUE(store.RemoveSection("b"));
  EXPECT_FALSE(store.RemoveSection("B"));
  store.AddSection(ConfigSection("D"));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"A", "C", "D"}));
  // A section that is added again goes to the end, not back to its former place between "A" and
  // "C".
  store.AddSection(ConfigSection("B"));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"A", "C", "D", "B"}));
}

TEST(ConfigStoreTest, AddingAnExistingSectionAppendsItsEntries) {
  ConfigStore store;
  store.AddSection(SectionWith("LOG", {{"x", "2"}}));
  // The name matches "LOG" without regard to case, so the spelling added first stays and the entry
  // is put after the existing one, though both are called "x".
  store.AddSection(SectionWith("Log", {{"x", "1"}}));
  EXPECT_EQ(Listed(store), (std::vector<std::string>{"LOG"}));
  const ConfigSection& section = store.GetSection("log");
  ASSERT_EQ(section.getEntryCount(), 2u);
  EXPECT_EQ(section.getEntry(0u).getValue(), "2");
  EXPECT_EQ(section.getEntry(1u).getValue(), "1");

  // The argument refers to a section inside the store, so the list being read is also the one that
  // grows; the two entries must become exactly four.
  store.AddSection(store.GetSection("LOG"));
  EXPECT_EQ(store.GetSection("LOG").getEntryCount(), 4u) << "adding a section to itself";
}

TEST(ConfigStoreTest, MissingSectionThrowsWithItsName) {
  ConfigStore store;
  // Caught by hand because the message is checked as well as the type.
  try {
    (void)store.GetSection("Nope");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Section [Nope] does not exist");
  }
  const ConfigStore& constStore = store;
  EXPECT_THROW((void)constStore.GetSection("Nope"), std::runtime_error);
}

TEST(ConfigStoreTest, ResetAndCopy) {
  ConfigStore store;
  store.AddSection(SectionWith("A", {{"k", "v"}}));
  store.GetSection("_").addEntry(ConfigEntry("top", "1"));
  // Copied before the reset, so the checks on the copy show that it shares no sections with the
  // store, the unnamed one included.
  ConfigStore copy(store);
  EXPECT_TRUE(store.Reset());
  EXPECT_TRUE(Listed(store).empty());
  EXPECT_TRUE(store.GetSection("_").isEmpty());
  EXPECT_EQ(Listed(copy), (std::vector<std::string>{"A"}));
  EXPECT_EQ(copy.GetSection("a").getEntry("K").getValue(), "v");
  EXPECT_EQ(copy.GetSection("_").getEntry("top").getValue(), "1");

  ConfigStore assigned;
  assigned = copy;
  // Added to the assigned store only; the list of its source must stay at "A".
  assigned.AddSection(ConfigSection("B"));
  EXPECT_EQ(Listed(assigned), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Listed(copy), (std::vector<std::string>{"A"}));

  // The unnamed section can be removed like a named one, and Reset brings it back.
  EXPECT_TRUE(store.RemoveSection("_"));
  EXPECT_FALSE(store.HasSection("_"));
  store.Reset();
  EXPECT_TRUE(store.HasSection("_"));
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
