// Settings between program arguments, configuration file sections, property lists and stores.
// Thread-safe as far as the objects passed in are not shared; the functions keep no state.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "utility/config_store.h"
#include "utility/property_lookup.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// Adds the arguments (the program path included) to the properties: "--name=value" and "--name"
// (empty value) set a property; "-xy" appends "xy" to "FLAGS"; any other argument is a plain word
// stored as "arg0", "arg1", ...; "ARGC" receives the number of plain words. True.
bool ParseCommandLine(int argc, const char* const argv[], PropertyLookUp& properties);

// What LoadPropertiesFile takes from a file.
struct PropertySelection {
  // Sections whose named entries arrive as "Section/Name" (the section spelled as here).
  std::vector<std::string> sections;
  // (section, prefix): the section's entries with a value arrive as "prefix/Name".
  std::vector<std::pair<std::string, std::string>> prefixedSections;
};

// Reads the configuration file and sets the selected entries as properties. An empty path reads
// nothing and succeeds. False with *error "could not open '<path>'" when the file cannot be read,
// or "could not read from '<path>'" when its text cannot be loaded; *error is emptied first.
[[nodiscard]] bool LoadPropertiesFile(const std::string& path, const PropertySelection& selection,
                                      PropertyLookUp& properties, std::string* error = nullptr);

// Sets one store entry per property: "Section/Key" (or ':' as separator; further parts stay in
// the key, joined with "/") goes to that section, a name of one part to the section "_". Names of
// separators only are skipped. True.
bool PropertiesToConfigStore(const PropertyLookUp& properties, ConfigStore& store);

// The texts in order with the separator between each two neighbours.
template <typename Iterator>
[[nodiscard]] std::string JoinStrings(Iterator first, Iterator last, const std::string& separator) {
  std::string joined;
  for (Iterator it = first; it != last; ++it) {
    if (it != first) joined += separator;
    joined += *it;
  }
  return joined;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
