/*
 * Builds the list of texts for a numbered property family by looking up one generated name per
 * entry, with one shared fallback for those that are absent.
 */
#include "plugins/histogram/indexed_properties.h"

#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

std::vector<std::string> GetIndexedProperties(const PropertyLookUp& properties,
                                              const std::string& name, uint32_t count,
                                              const std::string& /*unusedText1*/,
                                              const std::string& /*unusedText2*/,
                                              const std::string& defaultValue, bool namedDefault) {
  std::vector<std::string> values;
  if (count == 0) return values;
  // Looked up once before the loop, so every absent entry gets the same text.
  const std::string fallback =
      namedDefault ? properties.getString(name, defaultValue) : defaultValue;
  values.reserve(count);
  for (uint32_t n = 1; n <= count; ++n) {
    // The cast matches %lu, since uint32_t can be narrower than unsigned long.
    values.push_back(properties.getString(
        name + StringUtility::printToString("-%lu", static_cast<unsigned long>(n)), fallback));
  }
  return values;
}

}  // namespace Kitra
