// Ordered name/value list with case-insensitive names and typed getters; carries settings.
// Not thread-safe: a list shared between threads is guarded by its owner; pairs by value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::GeneralUtilityLib {

class PropertyLookUp {
 public:
  using Pair = std::pair<std::string, std::string>;

  // The pairs (name, value) in the order their names were first added. The only field: the
  // layout is shared by every module that passes a list by reference.
  std::vector<Pair> pairs;

  // The value of the first pair whose name matches without regard to case, trimmed in place
  // first; a missing name is appended with an empty value. The reference stays valid until the
  // list is next changed.
  std::string& operator[](const std::string& name);
  // Copy of the pair at index; an index at or past the end gives the last pair. The list must not
  // be empty.
  [[nodiscard]] Pair operator[](uint32_t index) const;
  // The same on a non-const list, so that a literal index such as list[0] is not taken for a name.
  [[nodiscard]] Pair operator[](uint32_t index) {
    return static_cast<const PropertyLookUp&>(*this)[index];
  }

  [[nodiscard]] uint32_t size() const;
  void clear();
  [[nodiscard]] bool has(const std::string& name) const;
  // Removes the first pair with that name; false when there is none.
  bool remove(const std::string& name);

  // Trimmed value, or the trimmed fallback when the name is missing or its value is blank.
  [[nodiscard]] std::string getString(const std::string& name,
                                      std::string fallback = std::string()) const;
  // A value holding "%" is a percentage: its number (percentFallback when unreadable) / 100.
  [[nodiscard]] double getDouble(const std::string& name, double fallback,
                                 double percentFallback = 0.0) const;
  [[nodiscard]] int32_t getLong(const std::string& name, int32_t fallback) const;
  [[nodiscard]] uint32_t getULong(const std::string& name, uint32_t fallback) const;
  [[nodiscard]] bool getBool(const std::string& name, bool fallback) const;

  // this[prefix + name + suffix] = value for every pair of other (empty values left out when
  // skipEmpty is set). Returns true.
  bool merge(const PropertyLookUp& other, bool skipEmpty = false,
             const std::string& prefix = std::string(), const std::string& suffix = std::string());

  // "<root>" + "<name>value</name>\n" per pair + "</root>" (no root element when rootName is
  // empty); names and values are written as stored, unescaped.
  [[nodiscard]] std::string toXml(const std::string& rootName) const;
  // Loads XML text, or the file it names, and replaces the list with every element below the
  // document element (name -> text). False, list unchanged, when the document does not load.
  bool loadXml(const std::string& textOrPath);
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
