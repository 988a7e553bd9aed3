/*
 * Reads, writes and edits configuration text made of sections and entries. Loading takes the whole
 * file into memory and runs it through nested stream operators: store, then section, then single
 * entry lines. Writing goes the other way into one string before the file is opened. The stream's
 * fail state is the sign of a line too long to read, so callers of the operators must test it
 * before they use the result.
 */
#include "provider/config_file.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>

#include "platform/base/file_system.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

const char kNoSection[] = "_";

// Reads one line as the fixed 2048-byte line buffer does: a longer line yields its first 2047
// characters and leaves the stream failed.
void ReadConfigLine(std::istream& stream, std::string& line) {
  char buffer[kMaxConfigLineLength + 1] = {};
  stream.getline(buffer, sizeof buffer);
  line = buffer;
}

// True when nothing more can be read: the stream is not good or its next character is the end.
bool AtEnd(std::istream& stream) {
  // good() comes first: a peek on a stream already at its end would set the fail state, and a file
  // whose last line lacks a newline would count as unreadable.
  return !stream.good() || stream.peek() == std::char_traits<char>::eof();
}

bool IsSubsectionEntry(const ConfigEntry& entry, const std::string& key) {
  return StringUtility::isEqualString(entry.getName(), "#" + key, true);
}

bool StartsSubsection(const ConfigEntry& entry) {
  return !entry.getName().empty() && entry.getName()[0] == '#';
}

// The whole text of a file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text) {
  std::FILE* file = Platform::OpenFile(path, "rt");
  if (file == nullptr) return false;
  bool ok = false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      text.assign(static_cast<size_t>(size), '\0');
      const size_t read = size > 0 ? std::fread(text.data(), 1, text.size(), file) : 0;
      // Text mode can deliver fewer characters than ftell gave, for instance where line ends are
      // converted, so the text is cut to what was read.
      text.resize(read);
      ok = std::ferror(file) == 0;
    }
  }
  std::fclose(file);
  return ok;
}

// Writes the text into the file opened with the mode ("wt" empties it, "at" appends); false when
// the file cannot be opened or the text not written whole.
bool WriteWholeFile(const std::string& path, const char* mode, const std::string& text) {
  std::FILE* file = Platform::OpenFile(path, mode);
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered data can fail as late as the flush or the close, so both count. The calls stand
  // before "&& ok" so that they run even after an earlier failure.
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

}  // namespace

// ---- Stream operators

std::ostream& operator<<(std::ostream& stream, const ConfigEntry& entry) {
  if (!entry.getName().empty()) {
    if (entry.getName()[0] == '#') stream << '\n';
    stream << entry.getName() << '=';
  }
  return stream << entry.getValue();
}

// Splits at the first '=', so "a=b=c" gives name "a" and value "b=c". A blank line, a ';' line, or
// one without a name before '=' is kept whole as the value of a nameless entry. At the end of the
// stream the entry stays unchanged.
std::istream& operator>>(std::istream& stream, ConfigEntry& entry) {
  if (AtEnd(stream)) return stream;
  std::string line;
  ReadConfigLine(stream, line);
  const std::string trimmed = chopSpaces(line);
  const size_t equals = trimmed.find('=');
  if (IsConfigContentLine(line) && equals != std::string::npos && equals != 0) {
    entry = ConfigEntry(trimmed.substr(0, equals), trimmed.substr(equals + 1));
  } else {
    entry = ConfigEntry(std::string(), line);
  }
  return stream;
}

bool IsConfigContentLine(const std::string& line) {
  const std::string trimmed = chopSpaces(line);
  return !trimmed.empty() && trimmed[0] != ';';
}

// The "_" section gets no header line. The empty line at the end sets the section off from the
// next one; ConfigSectionToString removes it again.
std::ostream& operator<<(std::ostream& stream, const ConfigSection& section) {
  if (!StringUtility::isEqualString(section.getName(), kNoSection, true)) {
    stream << '[' << section.getName() << "]\n";
  }
  for (const ConfigEntry& entry : section.getEntries()) stream << entry << '\n';
  return stream << '\n';
}

// Reads a header or a first entry, then lines up to the next header. Entries are added to those
// the section already holds, and without a header the name stays, so the caller prepares both. A
// line too long is still added in its cut form, with the stream left failed.
std::istream& operator>>(std::istream& stream, ConfigSection& section) {
  try {
    if (AtEnd(stream)) return stream;
    std::string line;
    ReadConfigLine(stream, line);
    if (!line.empty()) {
      const std::string trimmed = chopSpaces(line);
      if (!trimmed.empty() && trimmed[0] == '[') {
        // The closing "]" is taken for granted: the last character goes whatever it is.
        section.setName(trimmed.size() > 2 ? trimmed.substr(1, trimmed.size() - 2) : "");
      } else {
        std::istringstream lineStream(line);
        ConfigEntry entry;
        lineStream >> entry;
        section.addEntry(entry);
      }
    }
    for (;;) {
      if (AtEnd(stream)) return stream;
      // The bracket is peeked at, not consumed, so the next call finds the whole header line.
      if (stream.peek() == '[') return stream;
      ReadConfigLine(stream, line);
      if (!chopSpaces(line).empty()) {
        std::istringstream lineStream(line);
        ConfigEntry entry;
        lineStream >> entry;
        section.addEntry(entry);
      }
    }
  } catch (...) {
    return stream;
  }
}

std::ostream& operator<<(std::ostream& stream, const ConfigStore& store) {
  const ConfigStore copy(store);
  std::vector<std::string> names;
  copy.ListSections(names);
  // "_" goes first because it has no header: written after "[A]", its entries would be read back
  // as part of "A".
  names.insert(names.begin(), kNoSection);
  for (const std::string& name : names) {
    stream << copy.GetSection(name);
    stream.flush();
  }
  return stream;
}

// Each pass starts with the name "_", which a header replaces, so lines before the first header
// land there. The section operator's peek sets the end-of-file state that stops the loop; an empty
// text still adds one empty "_" section.
std::istream& operator>>(std::istream& stream, ConfigStore& store) {
  while (!stream.eof() && !stream.fail()) {
    ConfigSection section(kNoSection);
    stream >> section;
    store.AddSection(section);
  }
  return stream;
}

std::string ConfigEntryToString(const ConfigEntry& entry) {
  std::ostringstream text;
  text << entry;
  return text.str();
}

std::string ConfigSectionToString(const ConfigSection& section) {
  std::ostringstream text;
  text << section;
  std::string result = text.str();
  if (!result.empty()) result.pop_back();
  return result;
}

std::string ConfigStoreToString(const ConfigStore& store) {
  std::ostringstream text;
  text << store;
  return text.str();
}

// ---- Files

bool LoadConfigFile(const std::string& path, ConfigStore& store) {
  try {
    store.Reset();
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    std::istringstream stream(text);
    if (stream.fail()) return false;
    stream >> store;
    if (stream.fail()) {
      // A line too long to read: what came before it is not the whole configuration.
      store.Reset();
      return false;
    }
    return true;
  } catch (...) {
    store.Reset();
    return false;
  }
}

bool SaveConfigFile(const std::string& path, const ConfigStore& store) {
  try {
    // The text is complete before "wt" empties the file, so an exception while it is built leaves
    // the old contents in place.
    return WriteWholeFile(path, "wt", ConfigStoreToString(store));
  } catch (...) {
    return false;
  }
}

bool AppendConfigFile(const std::string& path, const ConfigStore& store) {
  try {
    return WriteWholeFile(path, "at", ConfigStoreToString(store));
  } catch (...) {
    return false;
  }
}

// The file is not read first: a section already in it gets a second block of the same name, and
// LoadConfigSection finds the first.
bool AppendConfigSection(const std::string& path, const ConfigSection& section) {
  try {
    std::ostringstream text;
    text << section;
    return WriteWholeFile(path, "at", text.str());
  } catch (...) {
    return false;
  }
}

bool LoadConfigSection(const std::string& path, const std::string& name, ConfigSection& section) {
  try {
    section = ConfigSection(kNoSection);
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    std::istringstream stream(text);
    for (;;) {
      stream >> section;
      if (StringUtility::isEqualString(section.getName(), name, true)) {
        // Tests fail(), not good(): the last section leaves the stream at its end, which is no
        // error.
        if (!stream.fail()) return true;
        break;  // cut short by a line too long to read
      }
      // Reading only adds entries, so those of a section that did not match must go first.
      section.clear();
      if (!stream.good()) break;
    }
    section = ConfigSection(kNoSection);
    return false;
  } catch (...) {
    section = ConfigSection(kNoSection);
    return false;
  }
}

bool UpdateConfigFileSection(const std::string& path, const ConfigSection& section) {
  try {
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    std::istringstream stream(text);
    ConfigStore store;
    stream >> store;
    if (stream.fail()) return false;  // rewriting would lose what could not be read
    // The empty section gives GetSection one to return; clearing it drops the old entries, so keys
    // missing from the new section do not survive.
    store.AddSection(ConfigSection(section.getName()));
    store.GetSection(section.getName()).clear();
    store.AddSection(section);
    return WriteWholeFile(path, "wt", ConfigStoreToString(store));
  } catch (...) {
    return false;
  }
}

bool RenameConfigSection(const std::string& oldName, const std::string& newName,
                         ConfigStore& store) {
  try {
    ConfigSection copy = store.GetSection(oldName);
    copy.setName(newName);
    store.RemoveSection(oldName);
    store.AddSection(copy);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Values and sub-sections

bool GetConfigBool(const ConfigEntry& entry, bool fallback) {
  const std::string& value = entry.getValue();
  // "on" and "off" are compared whole because they share their first letter. For other values the
  // first character decides: "yes" gives true, "none" false, "maybe" the fallback.
  if (StringUtility::isEqualString(value, "on", true)) return true;
  if (StringUtility::isEqualString(value, "off", true)) return false;
  if (value.empty()) return fallback;
  switch (value[0]) {
    case '0':
    case 'f':
    case 'n':
      return false;
    case '1':
    case 't':
    case 'y':
      return true;
    default:
      return fallback;
  }
}

std::unique_ptr<std::string[]> GetConfigColour(const ConfigSection& section, const std::string& key,
                                               int count, std::string /*unused1*/,
                                               std::string /*unused2*/, std::string fallback,
                                               const ConfigValueConverter& converter) {
  if ((count != 1 && count != 3) || !converter) return nullptr;
  const std::string base = converter(section.getEntry(key).getValue(), fallback);
  auto result = std::make_unique<std::string[]>(static_cast<size_t>(count));
  if (count == 1) {
    result[0] = base;
  } else {
    // The converted base colour is the fallback of the three channels, so "Line_R" can override
    // one channel of "Line" on its own.
    result[0] = converter(section.getEntry(key + "_R").getValue(), base);
    result[1] = converter(section.getEntry(key + "_G").getValue(), base);
    result[2] = converter(section.getEntry(key + "_B").getValue(), base);
  }
  return result;
}

// A sub-section starts at an entry named "#" plus the key, with its name as the value: "#K=a",
// "x=1", "#K=b" gives "a" and "b".
std::vector<std::string> GetSubsectionNames(const ConfigSection& section, const std::string& key) {
  std::vector<std::string> names;
  for (const ConfigEntry& entry : section.getEntries()) {
    if (IsSubsectionEntry(entry, key)) names.push_back(entry.getValue());
  }
  return names;
}

bool GetSubsection(const ConfigSection& section, const std::string& key, const std::string& name,
                   ConfigSection& out) {
  out = ConfigSection(std::string());
  const std::vector<ConfigEntry>& entries = section.getEntries();
  size_t i = 0;
  while (i < entries.size() && !(IsSubsectionEntry(entries[i], key) &&
                                 StringUtility::isEqualString(entries[i].getValue(), name, true))) {
    ++i;
  }
  if (i == entries.size()) return false;
  out.setName(chopSpaces(entries[i].getValue()));
  // Ends at the next entry starting with '#', whatever its key, so sub-sections cannot nest.
  for (++i; i < entries.size() && !StartsSubsection(entries[i]); ++i) out.addEntry(entries[i]);
  return true;
}

bool SetSubsection(const ConfigSection& sub, const std::string& key, ConfigSection& section) {
  // A copy, not a reference, as section.clear() would empty the list while it is still needed.
  const std::vector<ConfigEntry> entries = section.getEntries();
  size_t begin = 0;
  while (begin < entries.size() &&
         !(IsSubsectionEntry(entries[begin], key) &&
           StringUtility::isEqualString(entries[begin].getValue(), sub.getName(), true))) {
    ++begin;
  }
  // With entries a, #K=x, b, #K=y and the sub-section "x", begin is 1 and end becomes 3, so b is
  // replaced and #K=y stays. Without a match both equal the entry count, and the new sub-section
  // goes to the end.
  size_t end = begin;
  if (end < entries.size()) {
    for (++end; end < entries.size() && !StartsSubsection(entries[end]); ++end) {
    }
  }
  section.clear();
  for (size_t i = 0; i < begin; ++i) section.addEntry(entries[i]);
  section.addEntry(ConfigEntry("#" + key, sub.getName()));
  for (const ConfigEntry& entry : sub.getEntries()) section.addEntry(entry);
  for (size_t i = end; i < entries.size(); ++i) section.addEntry(entries[i]);
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
