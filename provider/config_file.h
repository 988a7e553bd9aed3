// Text form of a sectioned configuration store: stream operators, file functions, value helpers.
// Thread-safe as far as the objects passed in are not shared; the functions keep no state.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "utility/config_store.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// Lines longer than this many characters stop the reading of a configuration text.
inline constexpr size_t kMaxConfigLineLength = 2047;

// "name=value" (a "#name" entry preceded by an end of line), or the value alone when the name is
// empty. No end of line after the entry.
std::ostream& operator<<(std::ostream& stream, const ConfigEntry& entry);
// Reads one line as an entry: "name=value" for a content line with "=" after its first character,
// otherwise an entry with an empty name and the whole line as value. Unchanged at the end.
std::istream& operator>>(std::istream& stream, ConfigEntry& entry);

// The trimmed line is not empty and does not begin with ";".
[[nodiscard]] bool IsConfigContentLine(const std::string& line);

// "[name]" (none for the section "_"), one line per entry, then an empty line.
std::ostream& operator<<(std::ostream& stream, const ConfigSection& section);
// Reads one section: its header when the first line is one, then the entries up to the next line
// that begins with "[". Comment lines are kept as entries with empty names; empty lines dropped.
std::istream& operator>>(std::istream& stream, ConfigSection& section);

// The "_" section first, then the others in the order they were added. The store must have its
// "_" section (else std::runtime_error).
std::ostream& operator<<(std::ostream& stream, const ConfigStore& store);
// Adds every section of the text to the store (entries of a section it has already are appended).
// A line longer than kMaxConfigLineLength sets the stream's failbit and ends the reading.
std::istream& operator>>(std::istream& stream, ConfigStore& store);

[[nodiscard]] std::string ConfigEntryToString(const ConfigEntry& entry);
// Without the section's closing end of line.
[[nodiscard]] std::string ConfigSectionToString(const ConfigSection& section);
[[nodiscard]] std::string ConfigStoreToString(const ConfigStore& store);

// File functions: false on any failure, which they do not otherwise report. A file whose text
// cannot be read whole (a line longer than kMaxConfigLineLength) counts as unreadable, and a file
// that is rewritten is left as it was when the new text cannot be made.

// Resets the store and reads the whole file into it; a failed load leaves the store reset.
[[nodiscard]] bool LoadConfigFile(const std::string& path, ConfigStore& store);
// Writes the store, replacing the file's text.
[[nodiscard]] bool SaveConfigFile(const std::string& path, const ConfigStore& store);
// Writes the store at the end of the file.
[[nodiscard]] bool AppendConfigFile(const std::string& path, const ConfigStore& store);
// Writes the section at the end of the file.
[[nodiscard]] bool AppendConfigSection(const std::string& path, const ConfigSection& section);
// The section of that name (ignoring case; "_" = the entries before the first header). When the
// file has none, false and an empty section named "_".
[[nodiscard]] bool LoadConfigSection(const std::string& path, const std::string& name,
                                     ConfigSection& section);
// Replaces the entries of the file's section of that name by the given section's (a new section
// goes to the end); every other section keeps its entries. False, nothing created or changed,
// when the file cannot be read.
[[nodiscard]] bool UpdateConfigFileSection(const std::string& path, const ConfigSection& section);
// Gives a section a new name (it is then listed last, or merged into a section of that name).
// False when there is no section oldName.
[[nodiscard]] bool RenameConfigSection(const std::string& oldName, const std::string& newName,
                                       ConfigStore& store);

// "on"/"off" (any case); else by the first character: "1", "t", "y" true, "0", "f", "n" false
// (lower case only); anything else, an empty value included, gives the fallback.
[[nodiscard]] bool GetConfigBool(const ConfigEntry& entry, bool fallback);

// Turns a value text into a colour text, given a fallback text.
using ConfigValueConverter =
    std::function<std::string(const std::string& value, const std::string& fallback)>;

// count 1: [converter(value of key, fallback)]; count 3: the values of key + "_R", "_G", "_B",
// each converted with the first as fallback. Null for any other count. The fourth and fifth
// arguments are not used.
[[nodiscard]] std::unique_ptr<std::string[]> GetConfigColour(
    const ConfigSection& section, const std::string& key, int count, std::string unused1,
    std::string unused2, std::string fallback, const ConfigValueConverter& converter);

// Sub-sections: an entry named "#" + key opens the sub-section named by its value; it runs to the
// next entry whose name begins with "#" or to the end of the section.

// The names of every sub-section of that key, in order.
[[nodiscard]] std::vector<std::string> GetSubsectionNames(const ConfigSection& section,
                                                          const std::string& key);
// The entries of the sub-section of that key and name (ignoring case) in a section of that
// name. False, and an empty section of empty name, when there is none.
bool GetSubsection(const ConfigSection& section, const std::string& key, const std::string& name,
                   ConfigSection& out);
// Puts a sub-section (named by sub's name, holding sub's entries) in the section: in place of the
// sub-section of that key and name when there is one, else at the end. True.
bool SetSubsection(const ConfigSection& sub, const std::string& key, ConfigSection& section);

}  // namespace QUARLO::Veldra::GeneralUtilityLib
