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

// count values from prefix-first .. prefix-(first+count-1), each read with read(key, element) and
// passed through limit. element is defaultValue or, with baseAsDefault, read(prefix,
// defaultValue) as it is.
template <typename T, typename Read, typename Limit>
std::vector<T> ReadNumberedList(const std::string& prefix, uint32_t count, uint32_t first,
                                const T& defaultValue, bool baseAsDefault, Read read, Limit limit) {
  if (count == 0) return {};
  const T element = baseAsDefault ? read(prefix, defaultValue) : defaultValue;
  std::vector<T> values(count, element);
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = limit(read(NumberedKey(prefix, first + i), element));
  }
  return values;
}

// For ReadNumberedList: a limit that clamps to [minimum, maximum], and one that keeps the value.
template <typename T>
auto ClampTo(T minimum, T maximum) {
  return [minimum, maximum](T value) { return Clamp(value, minimum, maximum); };
}
inline constexpr auto kUnlimited = [](auto value) { return value; };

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
  return PropertyConversionsDetail::ReadNumberedList(
      prefix, count, 0, defaultValue, baseAsDefault,
      [&](const std::string& key, double fallback) {
        return properties.getDouble(key, fallback, percentDefault);
      },
      PropertyConversionsDetail::ClampTo(minimum, maximum));
}

// As GetDoubleList for unsigned 32-bit values (getULong), without a percentage.
template <typename Properties>
[[nodiscard]] std::vector<uint32_t> GetULongList(const Properties& properties,
                                                 const std::string& prefix, uint32_t count,
                                                 uint32_t minimum, uint32_t maximum,
                                                 uint32_t defaultValue, bool baseAsDefault) {
  return PropertyConversionsDetail::ReadNumberedList(
      prefix, count, 0, defaultValue, baseAsDefault,
      [&](const std::string& key, uint32_t fallback) { return properties.getULong(key, fallback); },
      PropertyConversionsDetail::ClampTo(minimum, maximum));
}

// As GetDoubleList for signed 32-bit values (getLong), without a percentage.
template <typename Properties>
[[nodiscard]] std::vector<int32_t> GetLongList(const Properties& properties,
                                               const std::string& prefix, uint32_t count,
                                               int32_t minimum, int32_t maximum,
                                               int32_t defaultValue, bool baseAsDefault) {
  return PropertyConversionsDetail::ReadNumberedList(
      prefix, count, 0, defaultValue, baseAsDefault,
      [&](const std::string& key, int32_t fallback) { return properties.getLong(key, fallback); },
      PropertyConversionsDetail::ClampTo(minimum, maximum));
}

// Texts from prefix-1 .. prefix-count (getString); minimum and maximum are not used.
template <typename Properties>
[[nodiscard]] std::vector<std::string> GetStringList(const Properties& properties,
                                                     const std::string& prefix, uint32_t count,
                                                     const std::string& /*minimum*/,
                                                     const std::string& /*maximum*/,
                                                     const std::string& defaultValue,
                                                     bool baseAsDefault) {
  return PropertyConversionsDetail::ReadNumberedList(
      prefix, count, 1, defaultValue, baseAsDefault,
      [&](const std::string& key, const std::string& fallback) {
        return properties.getString(key, fallback);
      },
      PropertyConversionsDetail::kUnlimited);
}

// Flags from prefix-0 .. prefix-(count-1) (getBool); minimum and maximum are not used.
template <typename Properties>
[[nodiscard]] std::vector<bool> GetBoolList(const Properties& properties, const std::string& prefix,
                                            uint32_t count, bool /*minimum*/, bool /*maximum*/,
                                            bool defaultValue, bool baseAsDefault) {
  return PropertyConversionsDetail::ReadNumberedList(
      prefix, count, 0, defaultValue, baseAsDefault,
      [&](const std::string& key, bool fallback) { return properties.getBool(key, fallback); },
      PropertyConversionsDetail::kUnlimited);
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
