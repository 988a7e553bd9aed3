/*
 * Turns lists into one separated text, growing a single string and adding the separator only
 * between items, so no trailing one has to be removed.
 */
#include "plugins/histogram/join.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

std::string joinStrings(const std::vector<std::string>& texts, const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    joined += texts[i];
    if (i + 1 < texts.size()) joined += separator;
  }
  return joined;
}

std::string joinFormatted(const uint32_t* values, uint32_t count, const char* format,
                          const char* separator) {
  if (count == 0 || values == nullptr) return std::string();
  // Bin counts come by the thousand (65536 for 16-bit pixels): print into one growing text, and
  // print plain decimals ("%lu") without the formatter.
  const std::string sep = separator == nullptr ? ", " : separator;
  const bool decimal = format != nullptr && std::strcmp(format, "%lu") == 0;
  std::string joined;
  // A size guess of six characters per value plus the separator: 10 values with ", " reserve 80.
  // Longer numbers only make the string grow again.
  joined.reserve(static_cast<size_t>(count) * (sep.size() + 6));
  char buffer[64];
  for (uint32_t i = 0; i < count; ++i) {
    if (decimal) {
      const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), values[i]);
      // to_chars writes no terminating zero, so r.ptr marks the end of the digits.
      joined.append(buffer, r.ptr);
    } else {
      const int n =
          std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned long>(values[i]));
      // snprintf returns the full length needed, so 64 or more means the text was cut; such a
      // value is printed again below.
      if (n >= 0 && static_cast<size_t>(n) < sizeof(buffer)) {
        joined.append(buffer, static_cast<size_t>(n));
      } else {
        joined += StringUtility::printToString(format, static_cast<unsigned long>(values[i]));
      }
    }
    if (i + 1 < count) joined += sep;
  }
  return joined;
}

}  // namespace Kitra
