// Conversions of a property list: names, typed lists from numbered properties, XML lines.
// Thread-safe as far as the list passed in is not shared; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/xml/document.h"
#include "utility/property_lookup.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace PropertyConversionsDetail {

inline std::string NumberedKey(const std::string& prefix, uint32_t index) {
  return prefix + "-" + std::to_string(index);
}

// below the minimum: the minimum; else above the maximum: the maximum; else the value.
template <typename T>
T Clamp(T value, T minimum, T maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

// The text as XML character data: "&", "<" and ">" written as entities.
using Platform::Xml::EscapeXmlText;

}  // namespace PropertyConversionsDetail

// The names of all pairs, in the list's order.
template <typename Properties>
[[nodiscard]] std::vector<std::string> GetPropertyNames(const Properties& properties) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < properties.size(); ++i) names.push_back(properties[i].first);
  return names;
}

// count values from prefix-0 .. prefix-(count-1), each read with getDouble (a value with "%" is a
// percentage) and clamped to [minimum, maximum]. The default of every element is the given one,
// or with baseAsDefault the value of the property named by the prefix itself.
template <typename Properties>
[[nodiscard]] std::vector<double> GetDoubleList(const Properties& properties,
                                                const std::string& prefix, uint32_t count,
                                                double minimum, double maximum, double defaultValue,
                                                double percentDefault, bool baseAsDefault) {
  if (count == 0) return {};
  const double element =
      baseAsDefault ? properties.getDouble(prefix, defaultValue, percentDefault) : defaultValue;
  std::vector<double> values(count, element);
  for (uint32_t i = 0; i < count; ++i) {
    const double value = properties.getDouble(PropertyConversionsDetail::NumberedKey(prefix, i),
                                              element, percentDefault);
    values[i] = PropertyConversionsDetail::Clamp(value, minimum, maximum);
  }
  return values;
}

// As GetDoubleList for unsigned 32-bit values (getULong), without a percentage.
template <typename Properties>
[[nodiscard]] std::vector<uint32_t> GetULongList(const Properties& properties,
                                                 const std::string& prefix, uint32_t count,
                                                 uint32_t minimum, uint32_t maximum,
                                                 uint32_t defaultValue, bool baseAsDefault) {
  if (count == 0) return {};
  const uint32_t element = baseAsDefault ? properties.getULong(prefix, defaultValue) : defaultValue;
  std::vector<uint32_t> values(count, element);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value =
        properties.getULong(PropertyConversionsDetail::NumberedKey(prefix, i), element);
    values[i] = PropertyConversionsDetail::Clamp(value, minimum, maximum);
  }
  return values;
}

// As GetDoubleList for signed 32-bit values (getLong), without a percentage.
template <typename Properties>
[[nodiscard]] std::vector<int32_t> GetLongList(const Properties& properties,
                                               const std::string& prefix, uint32_t count,
                                               int32_t minimum, int32_t maximum,
                                               int32_t defaultValue, bool baseAsDefault) {
  if (count == 0) return {};
  const int32_t element = baseAsDefault ? properties.getLong(prefix, defaultValue) : defaultValue;
  std::vector<int32_t> values(count, element);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t value =
        properties.getLong(PropertyConversionsDetail::NumberedKey(prefix, i), element);
    values[i] = PropertyConversionsDetail::Clamp(value, minimum, maximum);
  }
  return values;
}

// Texts from prefix-1 .. prefix-count (getString); minimum and maximum are not used.
template <typename Properties>
[[nodiscard]] std::vector<std::string> GetStringList(const Properties& properties,
                                                     const std::string& prefix, uint32_t count,
                                                     const std::string& /*minimum*/,
                                                     const std::string& /*maximum*/,
                                                     const std::string& defaultValue,
                                                     bool baseAsDefault) {
  if (count == 0) return {};
  const std::string element =
      baseAsDefault ? properties.getString(prefix, defaultValue) : defaultValue;
  std::vector<std::string> values(count, element);
  for (uint32_t i = 0; i < count; ++i) {
    values[i] =
        properties.getString(PropertyConversionsDetail::NumberedKey(prefix, i + 1), element);
  }
  return values;
}

// Flags from prefix-0 .. prefix-(count-1) (getBool); minimum and maximum are not used.
template <typename Properties>
[[nodiscard]] std::vector<bool> GetBoolList(const Properties& properties, const std::string& prefix,
                                            uint32_t count, bool /*minimum*/, bool /*maximum*/,
                                            bool defaultValue, bool baseAsDefault) {
  if (count == 0) return {};
  const bool element = baseAsDefault ? properties.getBool(prefix, defaultValue) : defaultValue;
  std::vector<bool> values(count, element);
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = properties.getBool(PropertyConversionsDetail::NumberedKey(prefix, i), element);
  }
  return values;
}

// indent + "<name>value</name>\n" for each pair in order, with no enclosing element. Values are
// written as XML character data ("&", "<", ">" escaped), so a value can never add markup; names
// are written as they are.
template <typename Properties>
[[nodiscard]] std::string FormatPropertiesXml(const Properties& properties,
                                              const std::string& indent) {
  std::string text;
  for (uint32_t i = 0; i < properties.size(); ++i) {
    const auto pair = properties[i];
    text += indent + "<" + pair.first + ">" +
            PropertyConversionsDetail::EscapeXmlText(pair.second) + "</" + pair.first + ">\n";
  }
  return text;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
