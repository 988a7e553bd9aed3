/*
 * Reads single fields out of a control's comma-separated Tag text and maps type words to value
 * kinds. GetTagField splits the whole tag on each call and keeps no state. GetCtrlGroupIndex and
 * HasTagFlag build on it and parse the field as a range-checked integer.
 */
#include "forms/control_tag.h"

#include <limits>

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

int32_t ValueKindOfType(std::string_view typeWord) {
  const std::string word = ToUpper(typeWord);
  if (word == "BOOL") return kKindBool;
  if (word == "FLOAT") return kKindFloat;
  if (word == "INT" || word == "COLOR") return kKindInt;
  if (word == "DATE") return kKindDate;
  if (word == "DATE_NR") return kKindDateNR;
  if (word == "TIME") return kKindTime;
  if (word == "TIME_NR") return kKindTimeNR;
  if (word == "DATETIME") return kKindDateTime;
  if (word == "MEMO") return kKindMemo;
  return kKindString;
}

namespace xMain {

std::string GetTagField(std::string_view tag, int32_t index, std::string* extra) {
  const std::vector<std::string> fields = SplitText(tag, ",");
  if (index < 0 || static_cast<size_t>(index) >= fields.size()) return "";
  if (index == kTagPath) {
    const std::string& field = fields[index];
    const size_t colon = field.find(':');
    // The returned field still contains the colon part: "a/b:c" returns "a/b:c" and puts "c" into
    // *extra.
    if (colon != std::string::npos && extra != nullptr) *extra = field.substr(colon + 1);
    return field;
  }
  if (index == kTagFlags) {
    std::string joined = fields[index];
    // The bracket part may itself hold commas, which the split has cut. For "1[x,y]" the pieces
    // "1[x" and "y]" are joined again, giving "1" and *extra "[x,y]".
    for (size_t i = index + 1; i < fields.size(); ++i) joined += "," + fields[i];
    const size_t bracket = joined.find('[');
    if (bracket != std::string::npos && bracket >= 1) {
      if (extra != nullptr) *extra = joined.substr(bracket);
      return joined.substr(0, bracket);
    }
    return fields[index];
  }
  return fields[index];
}

bool GetCtrlGroupIndex(std::string_view tag, int16_t* marker) {
  const auto value =
      ParseInteger(GetTagField(tag, kTagGroupMarker, nullptr), std::numeric_limits<int16_t>::min(),
                   std::numeric_limits<int16_t>::max());
  if (!value) return false;
  // The marker is stored before the test, so a field of "0" sets *marker to 0 and still returns
  // false.
  if (marker != nullptr) *marker = static_cast<int16_t>(*value);
  return *value >= 1;
}

bool HasTagFlag(std::string_view tag, int32_t mask) {
  const auto value =
      ParseInteger(GetTagField(tag, kTagFlags, nullptr), std::numeric_limits<int32_t>::min(),
                   std::numeric_limits<int32_t>::max());
  return value && (static_cast<int32_t>(*value) & mask) != 0;
}

}  // namespace xMain
}  // namespace QUARLO::Veldra::Formulo
