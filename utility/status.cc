// Status list: items, list operations and the text form. The XML form lives in status_xml.cc.
#include "utility/status.h"

#include <cstdio>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

// Matched in its dotted spelling and without regard to case. It must not be empty: an empty
// pattern is found at position 0 with length 0, so the loop in ShortenSourceName would erase
// nothing and never end.
constexpr char kProductPrefix[] = "QUARLO.Veldra.";

std::string IdPart(uint32_t id) {
  if (id == 0) return std::string();
  if (id == kUnknownStatusId) return " : Unknown ID";
  char buffer[32];
  // Six digits is a minimum width: id 0x2A gives " : 00002A", while a larger id takes up to eight
  // digits, well within the buffer.
  std::snprintf(buffer, sizeof(buffer), " : %06X", static_cast<unsigned>(id));
  return buffer;
}

}  // namespace

std::string FormatSourceName(std::string source) {
  StringUtility::replaceAll(source, "::", ".", false, 0xFFFFFFFFu);
  return source;
}

std::string ShortenSourceName(const std::string& source) {
  std::string result = source;
  const std::string prefix = kProductPrefix;
  // Each round searches from the start again, so a prefix that only forms when an erase joins its
  // two sides is removed as well.
  for (;;) {
    auto found = StringUtility::find(result, prefix, true);
    if (found.first == std::string::npos) break;
    result.erase(found.first, found.second);
  }
  return result;
}

std::string StatusItem::ToString(const char* tag) const {
  std::string result;
  // Without a source the tag, the id and the word "Error" are all left out, even for a nonzero id.
  if (!source.empty()) {
    result = tag != nullptr ? "[" + std::string(tag) + "]: " : std::string();
    result += "[" + ShortenSourceName(source) + IdPart(id) + "] ";
    if (id != 0) result += "Error: ";
  }
  result += message;
  if (!details.empty()) {
    result += "\n";
    result += details;
  }
  return result;
}

bool Status::Clear(const std::string& newSource) {
  items.clear();
  source = newSource;
  return true;
}

bool Status::Reset(int32_t, const std::string&, const std::string& newSource, const std::string&) {
  return Clear(newSource);
}

bool Status::Append(int32_t id, const std::string& message, const std::string& itemSource,
                    const std::string& details) {
  // The cast keeps the bit pattern, so an id of -1 is stored as 0xFFFFFFFF, which is
  // kUnknownStatusId.
  items.push_back(StatusItem{static_cast<uint32_t>(id), message,
                             itemSource.empty() ? source : itemSource, details});
  return true;
}

bool Status::Append(int32_t id, const std::string& message, const std::string& itemSource) {
  return Append(id, message, itemSource, std::string());
}

bool Status::Append(const StatusItem& item) {
  items.push_back(item);
  return true;
}

bool Status::Append(const Status& other) {
  // Inserting a vector's own range into itself is undefined, as growth can move the elements being
  // read, so a self-append goes through a copy.
  if (&other == this) {
    const std::vector<StatusItem> copy = other.items;
    items.insert(items.end(), copy.begin(), copy.end());
  } else {
    items.insert(items.end(), other.items.begin(), other.items.end());
  }
  return true;
}

bool Status::Merge(const Status& other) { return Append(other); }

bool Status::Prepend(int32_t id, const std::string& message, const std::string& itemSource,
                     const std::string& details) {
  // Successive calls end up in reverse order: prepending A and then B leaves B, A.
  items.insert(items.begin(), StatusItem{static_cast<uint32_t>(id), message,
                                         itemSource.empty() ? source : itemSource, details});
  return true;
}

bool Status::Prepend(int32_t id, const std::string& message, const std::string& itemSource) {
  return Prepend(id, message, itemSource, std::string());
}

bool Status::Prepend(const StatusItem& item) {
  items.insert(items.begin(), item);
  return true;
}

std::string Status::ToTextString(const char* tag) const {
  std::string result;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Details also start on a new line, so the number of lines can exceed the number of items.
    if (i > 0) result += "\n";
    result += items[i].ToString(tag);
  }
  return result;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
