/*
 * Keeps settings as named sections of trimmed name/value entries, where section keys and entry
 * lookups ignore case. A store holds the sections in one map and the number each was given in a
 * second one, so both maps have to change together. Entries are searched from the front, so the
 * first of several equal names wins. References handed out point into these containers: adding an
 * entry may move the other entries of its section, while adding a section leaves the existing ones
 * in place.
 */
#include "utility/config_store.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {
const char kNoSection[] = "_";
}  // namespace

// Names that differ only in case are the same map key, since neither is below the other: "main"
// finds a section stored as "MAIN".
bool StringLessThanIgnoreCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// ---- ConfigEntry

ConfigEntry::ConfigEntry(const std::string& entryName, const std::string& entryValue)
    : name(chopSpaces(entryName)), value(chopSpaces(entryValue)) {}

ConfigEntry::ConfigEntry(const std::pair<std::string, std::string>& nameAndValue)
    : ConfigEntry(nameAndValue.first, nameAndValue.second) {}

ConfigEntry::ConfigEntry(const ConfigEntry& other) : ConfigEntry(other.name, other.value) {}

ConfigEntry& ConfigEntry::operator=(const ConfigEntry& other) {
  if (this != &other) {
    setName(other.name);
    setValue(other.value);
  }
  return *this;
}

void ConfigEntry::setName(const std::string& text) { name = chopSpaces(text); }

void ConfigEntry::setValue(const std::string& text) { value = chopSpaces(text); }

// The left side chooses the field: a free line on the left compares its text with the other's
// value, even if the other has a name.
bool ConfigEntry::operator==(const ConfigEntry& other) const {
  if (name.empty()) return StringUtility::isEqualString(value, other.value, true);
  return StringUtility::isEqualString(name, other.name, true);
}

bool ConfigEntry::operator!=(const ConfigEntry& other) const {
  if (name.empty()) return !StringUtility::isEqualString(value, other.value, false);
  return !StringUtility::isEqualString(name, other.name, false);
}

bool ConfigEntry::operator<(const ConfigEntry& other) const { return name < other.name; }

// ---- ConfigSection

ConfigSection::ConfigSection(const std::string& sectionName) : name(sectionName) {}

bool ConfigSection::clear() {
  entries.clear();
  return true;
}

size_t ConfigSection::findEntry(const std::string& entryName) const {
  // The probe stands on the left, so a named lookup never matches a free line by its text.
  const ConfigEntry probe(entryName, std::string());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (probe == entries[i]) return i;
  }
  return entries.size();
}

bool ConfigSection::hasEntry(const std::string& entryName) const {
  return findEntry(entryName) < entries.size();
}

ConfigEntry ConfigSection::getEntry(const std::string& entryName) const {
  const size_t i = findEntry(entryName);
  return i < entries.size() ? entries[i] : ConfigEntry();
}

ConfigEntry ConfigSection::getEntry(uint32_t index) const {
  // Has to come before the clamp, because size() - 1 would wrap around for an empty list. With
  // three entries, index 7 becomes min(7, 2) = 2.
  if (entries.empty()) return ConfigEntry();
  return entries[std::min<size_t>(index, entries.size() - 1)];
}

ConfigEntry& ConfigSection::entryAt(uint32_t index) {
  // A reference needs a stored entry behind it, so there is no empty entry to fall back on as in
  // getEntry.
  if (entries.empty()) throw std::out_of_range("Section [" + name + "] has no entries");
  return entries[std::min<size_t>(index, entries.size() - 1)];
}

ConfigEntry& ConfigSection::getOrAddEntry(const std::string& entryName) {
  const size_t i = findEntry(entryName);
  if (i < entries.size()) return entries[i];
  return addEntry(ConfigEntry(entryName, std::string()));
}

ConfigEntry& ConfigSection::setEntry(const ConfigEntry& entry) {
  for (ConfigEntry& stored : entries) {
    if (entry == stored) {
      // Replaces the name's spelling too, but keeps the position: "PORT"=2 set over "port"=1
      // leaves "PORT"=2 in the same place.
      stored = entry;
      return stored;
    }
  }
  return addEntry(entry);
}

ConfigEntry& ConfigSection::addEntry(const ConfigEntry& entry) {
  entries.push_back(entry);
  return entries.back();
}

bool ConfigSection::operator==(const ConfigSection& other) const {
  return StringUtility::isEqualString(name, other.name, true);
}

bool ConfigSection::operator!=(const ConfigSection& other) const { return !(*this == other); }

bool ConfigSection::operator<(const ConfigSection& other) const { return name < other.name; }

// ---- ConfigStore

ConfigStore::ConfigStore() { Reset(); }

bool ConfigStore::Reset() {
  sections.clear();
  sectionOrder.clear();
  nextSectionNumber = 0;
  // Both maps must be empty by now, or this would append to an old "_" section. It takes number 0,
  // so the next new section gets 1.
  AddSection(ConfigSection(kNoSection));
  return true;
}

bool ConfigStore::HasSection(const std::string& sectionName) const {
  return sections.find(sectionName) != sections.end();
}

ConfigSection& ConfigStore::GetSection(const std::string& sectionName) {
  auto it = sections.find(sectionName);
  if (it == sections.end()) {
    throw std::runtime_error("Section [" + sectionName + "] does not exist");
  }
  return it->second;
}

const ConfigSection& ConfigStore::GetSection(const std::string& sectionName) const {
  auto it = sections.find(sectionName);
  if (it == sections.end()) {
    throw std::runtime_error("Section [" + sectionName + "] does not exist");
  }
  return it->second;
}

void ConfigStore::AddSection(const ConfigSection& section) {
  auto it = sections.find(section.getName());
  if (it != sections.end()) {
    // Copy first: the given section may be the stored one itself.
    const std::vector<ConfigEntry> added = section.getEntries();
    // addEntry does not look for equal names, so duplicates are kept behind the older entries. The
    // section keeps its number and the spelling of its stored name.
    for (const ConfigEntry& entry : added) it->second.addEntry(entry);
    return;
  }
  sections.emplace(section.getName(), section);
  // Numbers are not reused after a removal: with A=1 and B=2, removing A and adding it again gives
  // it 3, and the list reads B, A.
  sectionOrder[section.getName()] = nextSectionNumber++;
}

bool ConfigStore::RemoveSection(const std::string& sectionName) {
  if (sections.erase(sectionName) == 0) return false;
  sectionOrder.erase(sectionName);
  return true;
}

bool ConfigStore::ListSections(std::vector<std::string>& names) const {
  names.clear();
  std::vector<std::pair<uint32_t, std::string>> ordered;
  for (const auto& [sectionName, number] : sectionOrder) {
    if (sectionName != kNoSection) ordered.emplace_back(number, sectionName);
  }
  // The map runs in name order, so the pairs are sorted by their number, which comes first in the
  // pair. Numbers are distinct, so the names do not affect the order.
  std::sort(ordered.begin(), ordered.end());
  for (auto& [number, sectionName] : ordered) names.push_back(std::move(sectionName));
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
