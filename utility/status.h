// The system's error and report carrier: an ordered list of status items, with a text form.
// Not thread-safe: a Status shared between threads is guarded by its owner; items by value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QUARLO::Veldra::GeneralUtilityLib {

// Id of an error without a specific code; written "Unknown ID".
inline constexpr uint32_t kUnknownStatusId = 0xFFFFFFFFu;

// One status record. Plain data: the field order and types are shared by every module that passes
// a Status by reference, so they must not change.
struct StatusItem {
  uint32_t id = 0;  // 0 = notice; anything else marks an error
  std::string message;
  std::string source;   // raising component and operation ("A::B::C" or "A.B.C")
  std::string details;  // optional further text

  // Text form "[tag]: [source : 00ID] Error: message" (+ "\n" details); only the message and
  // details when the source is empty. The tag may be null.
  [[nodiscard]] std::string ToString(const char* tag = nullptr) const;
  // XML form: one "Item" element with ID, Source, Message, Details and, when timeSwitch is not
  // null, Time (the current local time stamp).
  [[nodiscard]] std::string ToXml(const char* timeSwitch = nullptr) const;
};

// An ordered list of status items plus the list's own source name.
class Status {
 public:
  // Items in order; index 0 is the oldest unless items were prepended.
  std::vector<StatusItem> items;
  // Given to an item appended or prepended with an empty source argument.
  std::string source;

  // Removes every item and sets the list's source. Returns true.
  bool Clear(const std::string& source = std::string());
  // Same as Clear(source): id, message and details are not recorded.
  bool Reset(int32_t id, const std::string& message, const std::string& source,
             const std::string& details);

  // Adds a last item; an empty source argument takes the list's own source. Returns true.
  bool Append(int32_t id, const std::string& message, const std::string& source,
              const std::string& details);
  bool Append(int32_t id, const std::string& message, const std::string& source);
  // Adds a copy of the item; its source is kept as it is, even when empty.
  bool Append(const StatusItem& item);
  // Adds copies of every item of the other list, in order (appending a list to itself is safe).
  bool Append(const Status& other);
  // Same as Append(other).
  bool Merge(const Status& other);
  // Parses a Status document (XML text, or the path of a file holding one) and adds its items at
  // the end. False for empty text, a document that does not load, or an interrupted parse.
  bool Append(const std::string& statusDocument);

  // As the matching Append forms, but the new item becomes item 0.
  bool Prepend(int32_t id, const std::string& message, const std::string& source,
               const std::string& details);
  bool Prepend(int32_t id, const std::string& message, const std::string& source);
  bool Prepend(const StatusItem& item);
  // Parses a Status document and puts its items, in document order, before the existing ones.
  bool Prepend(const std::string& statusDocument);

  // Text forms of every item joined by "\n" (none after the last); empty for an empty list.
  [[nodiscard]] std::string ToTextString(const char* tag = nullptr) const;
  // "<Status>" + every item's XML form + "\n</Status>"; empty for an empty list.
  [[nodiscard]] std::string ToString(const char* timeSwitch = nullptr) const;
  // Every item's XML form concatenated, without the enclosing element.
  [[nodiscard]] std::string ToXmlItems(const char* timeSwitch = nullptr) const;
};

// The source with every "::" replaced by ".".
[[nodiscard]] std::string FormatSourceName(std::string source);

// The source without any "QUARLO.Veldra." (compared without regard to case), as the text and
// XML forms write it.
[[nodiscard]] std::string ShortenSourceName(const std::string& source);

}  // namespace QUARLO::Veldra::GeneralUtilityLib
