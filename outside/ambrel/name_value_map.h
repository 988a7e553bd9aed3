// Case-insensitive name/value map of texts with XML and binary buffer forms, and a read-only view
// of the binary form.
// Not thread-safe: a shared map is guarded by its owner; the map owns its texts by value, a view
// refers to the caller's buffer, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::Global {

// Keys are compared without regard to case (ASCII) and keep the case of their first insertion;
// entries keep the order in which their keys were first added.
class NameValueMap {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  NameValueMap() = default;
  NameValueMap(const NameValueMap&) = default;
  NameValueMap& operator=(const NameValueMap&) = default;
  NameValueMap(NameValueMap&&) noexcept = default;
  NameValueMap& operator=(NameValueMap&&) noexcept = default;
  ~NameValueMap() = default;

  // The value of the key; a missing key is added with an empty value. The reference stays valid
  // until the map next changes.
  std::string& operator[](const std::string& key);
  // 1 when the key exists, else 0.
  [[nodiscard]] int Exists(const std::string& key) const;
  // The value of the key, or the fallback when missing; never adds.
  [[nodiscard]] std::string GetValue(const std::string& key,
                                     const std::string& fallback = std::string()) const;
  // Removes the key; 1 when it existed.
  int Remove(const std::string& key);
  void Clear();
  [[nodiscard]] size_t Size() const { return entries_.size(); }
  [[nodiscard]] bool Empty() const { return entries_.empty(); }
  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }

  // Replaces the map with one entry per child element of the element that the XPath selects (the
  // first match; an empty path selects the document element). A child with element children keeps
  // its inner markup as its value, any other child its text. 1 on success; 0 when the text does not
  // parse or nothing is selected, and the map is then unchanged.
  int LoadXml(const std::string& xml, const std::string& elementPath);
  // "<root><Key>value</Key>...</root>"; an empty root gives the entries alone. A value that is
  // well-formed markup is written as markup, any other value escaped; a key that is not an XML
  // name has its other characters written as '_'.
  [[nodiscard]] std::string ToXmlString(const std::string& rootName) const;

  // Writes the map's binary form into the caller's buffer. *size carries the buffer's capacity in
  // and the bytes written (or needed) out. Null size: 0. Null buffer: the size query, *size set,
  // result 1. Capacity too small: *size set to the need, nothing written, 0. Else 1.
  int Save(uint32_t* size, void* buffer) const;
  // Replaces the map with the binary form in the buffer. 0, map unchanged, for a null buffer, a
  // buffer shorter than the form says, a wrong header, or any length that leaves the buffer.
  int Load(uint32_t size, const void* buffer);
  // The number of bytes Save needs.
  [[nodiscard]] uint32_t SavedSize() const;

  // Merges the other map's entries in as prefix + key + suffix. An existing key is replaced only
  // when overwrite is set. 1.
  int UpdateUsing(const NameValueMap& other, bool overwrite, const std::string& prefix,
                  const std::string& suffix);

 private:
  friend class NameValueView;
  static std::string Fold(const std::string& key);
  void Reindex();

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;  // folded key -> position in entries_
};

// The entries of a map's binary form, read in place (no copies): for a reader that wants a few
// values of many buffers. The buffer is checked as NameValueMap::Load checks it.
class NameValueView {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;

  // Reads the form; 0 (and no entries) for what NameValueMap::Load refuses, else 1.
  int Load(uint32_t size, const void* buffer);
  // The value of the key (compared without regard to case), or empty when missing.
  [[nodiscard]] std::string_view Get(std::string_view key) const;
  [[nodiscard]] const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace QUARLO::Veldra::Global
