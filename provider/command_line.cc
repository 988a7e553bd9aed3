/*
 * Turns program arguments and configuration file sections into named properties, and properties
 * back into sections of a store. The properties are first touched when the whole file has loaded,
 * so a failed load leaves them as they were. Names join section and key with "/", the form
 * PropertiesToConfigStore splits again. A later setting of the same name replaces the earlier one,
 * except for the flags, which add up.
 */
#include "provider/command_line.h"

#include "provider/config_file.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

bool ParseCommandLine(int argc, const char* const argv[], PropertyLookUp& properties) {
  int plainWords = 0;
  for (int i = 0; i < argc; ++i) {
    // A null argument counts as an empty one and so becomes a plain word with an empty value.
    const std::string argument = argv[i] != nullptr ? argv[i] : "";
    if (argument.compare(0, 2, "--") == 0) {
      const std::string option = argument.substr(2);
      const size_t equals = option.find('=');
      if (equals == std::string::npos) {
        properties[chopSpaces(option)] = std::string();
      } else {
        // The first '=' splits, so "--a=b=c" sets "a" to "b=c".
        properties[chopSpaces(option.substr(0, equals))] = chopSpaces(option.substr(equals + 1));
      }
    } else if (!argument.empty() && argument[0] == '-') {
      properties["FLAGS"] += argument.substr(1);
    } else {
      properties[StringUtility::printToString("arg%i", plainWords)] = argument;
      ++plainWords;
    }
  }
  // Written after the loop, so an argument "--ARGC=9" cannot change the count.
  properties["ARGC"] = StringUtility::printToString("%i", plainWords);
  return true;
}

bool LoadPropertiesFile(const std::string& path, const PropertySelection& selection,
                        PropertyLookUp& properties, std::string* error) {
  std::string localError;
  std::string& errorText = error != nullptr ? *error : localError;
  errorText.clear();
  if (path.empty()) return true;
  if (!FileIsReadable(path)) {
    errorText = "could not open '" + path + "'";
    return false;
  }
  ConfigStore store;
  if (!LoadConfigFile(path, store)) {
    errorText = "could not read from '" + path + "'";
    return false;
  }
  for (const std::string& sectionName : selection.sections) {
    if (!store.HasSection(sectionName)) continue;
    for (const ConfigEntry& entry : store.GetSection(sectionName).getEntries()) {
      // Comment lines arrive from the loader as entries without a name and are left out here.
      if (chopSpaces(entry.getName()).empty()) continue;
      properties[sectionName + "/" + entry.getName()] = entry.getValue();
    }
  }
  for (const auto& [sectionName, prefix] : selection.prefixedSections) {
    if (!store.HasSection(sectionName)) continue;
    for (const ConfigEntry& entry : store.GetSection(sectionName).getEntries()) {
      if (entry.getValue().empty()) continue;
      properties[prefix + "/" + entry.getName()] = entry.getValue();
    }
  }
  return true;
}

bool PropertiesToConfigStore(const PropertyLookUp& properties, ConfigStore& store) {
  for (uint32_t i = 0; i < properties.size(); ++i) {
    const auto [name, value] = properties[i];
    // "A/B:C" gives section "A" and key "B/C"; "Port" gives section "_" and key "Port".
    const std::vector<std::string> tokens = split(name, "/:");
    if (tokens.empty()) continue;
    std::string sectionName = "_";
    std::string key = tokens[0];
    if (tokens.size() > 1) {
      sectionName = tokens[0];
      key = JoinStrings(tokens.begin() + 1, tokens.end(), "/");
    }
    if (!store.HasSection(sectionName)) store.AddSection(ConfigSection(sectionName));
    store.GetSection(sectionName).setEntry(ConfigEntry(key, value));
  }
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
