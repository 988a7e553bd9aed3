#include "plugins/histogram/join.h"

#include <cstdio>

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
  // Bin counts come by the thousand: print into one growing text instead of a list of texts.
  const std::string sep = separator == nullptr ? ", " : separator;
  std::string joined;
  joined.reserve(static_cast<size_t>(count) * 8);
  char buffer[64];
  for (uint32_t i = 0; i < count; ++i) {
    const int n =
        std::snprintf(buffer, sizeof(buffer), format, static_cast<unsigned long>(values[i]));
    if (n >= 0 && static_cast<size_t>(n) < sizeof(buffer)) {
      joined.append(buffer, static_cast<size_t>(n));
    } else {
      joined += StringUtility::printToString(format, static_cast<unsigned long>(values[i]));
    }
    if (i + 1 < count) joined += sep;
  }
  return joined;
}

}  // namespace Kitra
