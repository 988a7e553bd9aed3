#include "plugins/histogram/join.h"

#include <cstdio>

#include "plugins/histogram/indexed_properties.h"
#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp;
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

std::vector<std::string> GetIndexedProperties(const PropertyLookUp& properties,
                                              const std::string& name, uint32_t count,
                                              const std::string& /*unusedText1*/,
                                              const std::string& /*unusedText2*/,
                                              const std::string& defaultValue, bool namedDefault) {
  std::vector<std::string> values;
  if (count == 0) return values;
  const std::string fallback =
      namedDefault ? properties.getString(name, defaultValue) : defaultValue;
  values.reserve(count);
  for (uint32_t n = 1; n <= count; ++n) {
    values.push_back(properties.getString(
        name + StringUtility::printToString("-%lu", static_cast<unsigned long>(n)), fallback));
  }
  return values;
}

}  // namespace Kitra
