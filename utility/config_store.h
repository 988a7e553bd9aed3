// Configuration settings in named sections of ordered name/value entries; names ignore case.
// Not thread-safe: a store is used by one thread at a time; it owns its sections by value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::GeneralUtilityLib {

// Orders a before b when a compares below b ignoring case.
struct StringLessThanIgnoreCase {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One name/value pair; both texts are always stored trimmed. An empty name marks a free line
// (such as a comment) whose text is the value.
class ConfigEntry {
 public:
  ConfigEntry() = default;
  ConfigEntry(const std::string& name, const std::string& value);
  explicit ConfigEntry(const std::pair<std::string, std::string>& nameAndValue);
  ConfigEntry(const ConfigEntry& other);
  ConfigEntry& operator=(const ConfigEntry& other);

  [[nodiscard]] const std::string& getName() const { return name; }
  [[nodiscard]] const std::string& getValue() const { return value; }
  void setName(const std::string& text);
  void setValue(const std::string& text);

  // The names, ignoring case; when this entry's name is empty, the values instead.
  bool operator==(const ConfigEntry& other) const;
  // The same field as operator==, compared with case.
  bool operator!=(const ConfigEntry& other) const;
  // The names, compared with case.
  bool operator<(const ConfigEntry& other) const;

 private:
  std::string name;
  std::string value;
};

// A named, ordered list of entries; entry names need not be unique.
class ConfigSection {
 public:
  explicit ConfigSection(const std::string& sectionName);
  ConfigSection(const ConfigSection& other) = default;
  ConfigSection& operator=(const ConfigSection& other) = default;

  [[nodiscard]] const std::string& getName() const { return name; }
  void setName(const std::string& sectionName) { name = sectionName; }

  bool clear();
  [[nodiscard]] bool isEmpty() const { return entries.empty(); }
  [[nodiscard]] uint32_t getEntryCount() const { return static_cast<uint32_t>(entries.size()); }

  // Lookups by name find the first entry whose name matches ignoring case.
  [[nodiscard]] bool hasEntry(const std::string& entryName) const;
  // A copy of the entry found, or an empty entry.
  [[nodiscard]] ConfigEntry getEntry(const std::string& entryName) const;
  // A copy of the entry at the index; an index past the end gives the last entry, and an empty
  // section an empty entry.
  [[nodiscard]] ConfigEntry getEntry(uint32_t index) const;
  // The entry at the index (past the end: the last one). Throws std::out_of_range when empty.
  ConfigEntry& entryAt(uint32_t index);
  // The entry found, or a new last entry (name, empty value).
  ConfigEntry& getOrAddEntry(const std::string& entryName);
  // Overwrites the first entry equal to the given one, or appends it; returns the stored entry.
  ConfigEntry& setEntry(const ConfigEntry& entry);
  // Appends a copy and returns it.
  ConfigEntry& addEntry(const ConfigEntry& entry);

  // The entries in order.
  [[nodiscard]] const std::vector<ConfigEntry>& getEntries() const { return entries; }

  // The names, ignoring case (operator<: with case).
  bool operator==(const ConfigSection& other) const;
  bool operator!=(const ConfigSection& other) const;
  bool operator<(const ConfigSection& other) const;

 private:
  // The index of the first entry named entryName (ignoring case), or entries.size().
  [[nodiscard]] size_t findEntry(const std::string& entryName) const;

  std::string name;
  std::vector<ConfigEntry> entries;
};

// The sections of one configuration, listed in the order they were first added. Every store has
// the section "_", which holds the entries that belong to no section.
class ConfigStore {
 public:
  ConfigStore();
  ConfigStore(const ConfigStore& other) = default;
  ConfigStore& operator=(const ConfigStore& other) = default;

  // Back to a single, empty "_" section; true.
  bool Reset();
  [[nodiscard]] bool HasSection(const std::string& sectionName) const;
  // The section of that name; throws std::runtime_error "Section [name] does not exist".
  ConfigSection& GetSection(const std::string& sectionName);
  [[nodiscard]] const ConfigSection& GetSection(const std::string& sectionName) const;
  // Copies a new section in (it is listed last), or appends the given entries to the existing
  // section of that name.
  void AddSection(const ConfigSection& section);
  // False when there is no such section.
  bool RemoveSection(const std::string& sectionName);
  // The names of all sections but "_", in the order they were added; true.
  bool ListSections(std::vector<std::string>& names) const;

 private:
  std::map<std::string, ConfigSection, StringLessThanIgnoreCase> sections;
  std::map<std::string, uint32_t, StringLessThanIgnoreCase> sectionOrder;
  uint32_t nextSectionNumber = 0;
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
