/*
 * Keeps name/value entries in a vector in the order they were added, beside a hash index from
 * folded key to vector position; the two must change together. Both loaders fill a separate map
 * and move it in at the end, so refused input leaves the old entries alone. The binary loader
 * reads through the view, which checks the buffer and hands out slices of it for the map to copy,
 * so both accept the same forms.
 */
#include "outside/ambrel/name_value_map.h"

#include <cstring>
#include <exception>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_set>

#include "platform/xml/document.h"

namespace QUARLO::Veldra::Global {
namespace {

// Binary form: "VNVM", u32 version, u32 total bytes, u32 entry count, then per entry u32 key
// length, key bytes, u32 value length, value bytes. Integers little-endian.
constexpr char kMagic[4] = {'V', 'N', 'V', 'M'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderBytes = 16;

// Writing byte by byte fixes the order on every machine and needs no alignment, which length
// fields placed between texts may lack: 300 is stored as 2C 01 00 00.
void PutU32(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

uint32_t GetU32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string ElementName(const std::string& key) {
  std::string name;
  name.reserve(key.size() + 1);
  // The underscore is added in front, not put in place of the first character, so a digit
  // survives: "1st key" becomes "_1st_key".
  if (key.empty() || !IsNameStart(static_cast<unsigned char>(key[0]))) name.push_back('_');
  for (char c : key) name.push_back(IsNameChar(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

// True when the value is a well-formed fragment that holds at least one element and begins with
// markup, so it can be written as it is.
bool IsMarkup(const std::string& value) {
  size_t first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || value[first] != '<') return false;
  pugi::xml_document doc;
  pugi::xml_parse_result result =
      doc.load_buffer(value.data(), value.size(), pugi::parse_default | pugi::parse_fragment);
  if (!result) return false;
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_element) return true;
  }
  return false;
}

std::string InnerMarkup(const pugi::xml_node& element) {
  std::ostringstream out;
  for (pugi::xml_node node : element.children()) {
    node.print(out, "", pugi::format_raw);
  }
  return out.str();
}

std::string InnerText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node node : element.children()) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
  }
  return text;
}

bool HasElementChild(const pugi::xml_node& element) {
  for (pugi::xml_node node : element.children()) {
    if (node.type() == pugi::node_element) return true;
  }
  return false;
}

// The compiled form of the last element path this thread read with: a listener reads every
// session's information with the same path, so the path is compiled once a thread. A path that
// does not compile throws (as a query built in place would) and is not kept.
const pugi::xpath_query& CompiledPath(const std::string& path) {
  // Being per thread, the cache needs no lock; the returned reference holds until the same thread
  // asks for a different path.
  thread_local std::string lastPath;
  thread_local std::unique_ptr<pugi::xpath_query> lastQuery;
  if (lastQuery == nullptr || lastPath != path) {
    auto query = std::make_unique<pugi::xpath_query>(path.c_str());
    lastQuery = std::move(query);
    lastPath = path;
  }
  return *lastQuery;
}

}  // namespace

std::string NameValueMap::Fold(const std::string& key) {
  std::string folded = key;
  for (char& c : folded) {
    // Folds ASCII by hand, so the locale has no say; SameKey must follow the same rule, or the
    // view and the map would disagree on which keys are equal.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

void NameValueMap::Reindex() {
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) index_[Fold(entries_[i].first)] = i;
}

std::string& NameValueMap::operator[](const std::string& key) {
  std::string folded = Fold(key);
  auto it = index_.find(folded);
  if (it != index_.end()) return entries_[it->second].second;
  // The entry keeps the key as given while the index holds the folded one. The index stores a
  // position, not a pointer, so it stays right when the vector grows.
  entries_.emplace_back(key, std::string());
  index_.emplace(std::move(folded), entries_.size() - 1);
  return entries_.back().second;
}

int NameValueMap::Exists(const std::string& key) const {
  return index_.count(Fold(key)) != 0 ? 1 : 0;
}

std::string NameValueMap::GetValue(const std::string& key, const std::string& fallback) const {
  auto it = index_.find(Fold(key));
  return it == index_.end() ? fallback : entries_[it->second].second;
}

int NameValueMap::Remove(const std::string& key) {
  auto it = index_.find(Fold(key));
  if (it == index_.end()) return 0;
  // The position is used before Reindex clears the index. Entries behind the removed one move
  // down, so without the rebuild their positions would be off by one: with position 1 gone, 2
  // becomes 1.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
  Reindex();
  return 1;
}

void NameValueMap::Clear() {
  entries_.clear();
  index_.clear();
}

int NameValueMap::LoadXml(const std::string& xml, const std::string& elementPath) {
  try {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) return 0;
    pugi::xml_node selected;
    if (elementPath.empty()) {
      selected = doc.document_element();
    } else {
      selected = doc.select_node(CompiledPath(elementPath)).node();
    }
    // An XPath can also match an attribute, a text or the document itself; these are refused just
    // like no match.
    if (!selected || selected.type() != pugi::node_element) return 0;
    NameValueMap loaded;
    for (pugi::xml_node child : selected.children()) {
      if (child.type() != pugi::node_element) continue;
      // Child names that differ only in case share one entry: A holding 1 followed by a holding 2
      // leaves one entry named A with value 2.
      loaded[child.name()] = HasElementChild(child) ? InnerMarkup(child) : InnerText(child);
    }
    *this = std::move(loaded);
    return 1;
  } catch (const std::exception&) {
    return 0;  // a malformed path
  }
}

std::string NameValueMap::ToXmlString(const std::string& rootName) const {
  std::string xml;
  const std::string root = rootName.empty() ? std::string() : ElementName(rootName);
  if (!root.empty()) xml += "<" + root + ">";
  for (const auto& [key, value] : entries_) {
    const std::string name = ElementName(key);
    xml += "<" + name + ">";
    xml += IsMarkup(value) ? value : Platform::Xml::EscapeXmlText(value);
    xml += "</" + name + ">";
  }
  if (!root.empty()) xml += "</" + root + ">";
  return xml;
}

uint32_t NameValueMap::SavedSize() const {
  uint64_t total = kHeaderBytes;
  // Each entry adds 8 bytes for its two length fields, summed in 64 bits so that large texts do
  // not wrap at 4 GiB: one entry Id with value 7 gives 16 + 8 + 2 + 1 = 27.
  for (const auto& [key, value] : entries_) total += 8 + key.size() + value.size();
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

int NameValueMap::Save(uint32_t* size, void* buffer) const {
  if (size == nullptr) return 0;
  uint64_t total = kHeaderBytes;
  for (const auto& [key, value] : entries_) total += 8 + key.size() + value.size();
  // Also refuses the value SavedSize caps at, so a capped size is never one that can be saved;
  // *size is left as it was.
  if (total >= UINT32_MAX) return 0;  // too large for the form
  const uint32_t needed = static_cast<uint32_t>(total);
  // The capacity must be read before *size is overwritten with the need, as one variable carries
  // both.
  const uint32_t capacity = *size;
  *size = needed;
  if (buffer == nullptr) return 1;
  if (capacity < needed) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  std::memcpy(out, kMagic, 4);
  PutU32(out + 4, kVersion);
  PutU32(out + 8, needed);
  PutU32(out + 12, static_cast<uint32_t>(entries_.size()));
  size_t pos = kHeaderBytes;
  for (const auto& [key, value] : entries_) {
    PutU32(out + pos, static_cast<uint32_t>(key.size()));
    pos += 4;
    std::memcpy(out + pos, key.data(), key.size());
    pos += key.size();
    PutU32(out + pos, static_cast<uint32_t>(value.size()));
    pos += 4;
    std::memcpy(out + pos, value.data(), value.size());
    pos += value.size();
  }
  return 1;
}

int NameValueMap::Load(uint32_t size, const void* buffer) {
  NameValueView view;
  if (view.Load(size, buffer) == 0) return 0;
  NameValueMap loaded;
  loaded.entries_.reserve(view.Entries().size());
  for (const auto& [key, value] : view.Entries()) {
    loaded[std::string(key)] = std::string(value);
  }
  *this = std::move(loaded);
  return 1;
}

namespace {

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

int NameValueView::Load(uint32_t size, const void* buffer) {
  // Cleared first, so a view that refuses a buffer does not go on showing slices of the one
  // before.
  entries_.clear();
  if (buffer == nullptr || size < kHeaderBytes) return 0;
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  if (std::memcmp(in, kMagic, 4) != 0 || GetU32(in + 4) != kVersion) return 0;
  const uint32_t total = GetU32(in + 8);
  const uint32_t count = GetU32(in + 12);
  // The form may be shorter than the buffer; bytes after total are ignored.
  if (total < kHeaderBytes || total > size) return 0;
  // An entry takes at least 8 bytes, so this bounds the count before memory is reserved for it: a
  // total of 40 allows (40 - 16) / 8 = 3 entries.
  if (count > (total - kHeaderBytes) / 8) return 0;
  size_t pos = kHeaderBytes;
  auto readText = [&](std::string_view& text) {
    // pos never passes total, so the subtraction cannot wrap, whereas adding a large length to pos
    // could where size_t has 32 bits.
    if (total - pos < 4) return false;
    const uint32_t length = GetU32(in + pos);
    pos += 4;
    if (length > total - pos) return false;
    text = std::string_view(reinterpret_cast<const char*>(in + pos), length);
    pos += length;
    return true;
  };
  // One key twice is not a form Save writes; a few keys are compared with each other, many
  // through a set of their folded forms.
  constexpr uint32_t kFewKeys = 32;
  std::unordered_set<std::string> folded;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view key, value;
    if (!readText(key) || !readText(value)) return 0;
    if (count <= kFewKeys) {
      for (const Entry& e : entries) {
        if (SameKey(e.first, key)) return 0;
      }
    } else if (!folded.insert(NameValueMap::Fold(std::string(key))).second) {
      return 0;
    }
    entries.emplace_back(key, value);
  }
  // Bytes left between the last entry and total mean that the count and the lengths disagree.
  if (pos != total) return 0;
  entries_ = std::move(entries);
  return 1;
}

std::string_view NameValueView::Get(std::string_view key) const {
  // Load refuses repeated keys, so the first match is the only one and the scan can stop there.
  for (const Entry& e : entries_) {
    if (SameKey(e.first, key)) return e.second;
  }
  return std::string_view();
}

int NameValueMap::UpdateUsing(const NameValueMap& other, bool overwrite, const std::string& prefix,
                              const std::string& suffix) {
  // Adding entries while iterating over the same vector could move it and leave the loop with
  // dangling references, so a self-merge reads from a copy.
  if (&other == this) {
    NameValueMap copy = other;
    return UpdateUsing(copy, overwrite, prefix, suffix);
  }
  for (const auto& [key, value] : other.entries_) {
    const std::string target = prefix + key + suffix;
    if (!overwrite && Exists(target)) continue;
    (*this)[target] = value;
  }
  return 1;
}

}  // namespace QUARLO::Veldra::Global
