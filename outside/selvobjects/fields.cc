/*
 * Finds fields by index or name and converts field values between their types. Conversion to a
 * string uses the text form, and conversion from a string uses the text parser, so the number
 * rules sit in one place. Doubles are written and read with to_chars and from_chars, which ignore
 * the process locale. The output value is written only when a conversion returns true.
 */
#include "outside/selvobjects/fields.h"

#include <strings.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace QUARLO::Veldra::Selv {

const Field& Fields::At(int32_t index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("field index out of range");
  return fields_[static_cast<size_t>(index)];
}

int32_t Fields::FindField(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    // When names repeat, the field with the lowest index wins.
    if (strcasecmp(fields_[i].name.c_str(), name.c_str()) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string ValueToText(const FieldValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    char buffer[64];
    // Fifteen digits hide binary rounding: 0.1 + 0.2 is written as "0.3". Large values take
    // exponent form, such as "1e+20" for 1e20.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof(buffer), *d, std::chars_format::general, 15);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

namespace {

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

}  // namespace

bool ValueFromText(FieldType type, const std::string& text, FieldValue* value) {
  // The trimmed copy serves the number types; a string field keeps its blanks.
  std::string t = Trim(text);
  switch (type) {
    case FieldType::kString:
      *value = text;
      return true;
    case FieldType::kGeometry:
      return false;
    case FieldType::kOid:
    case FieldType::kInteger: {
      if (t.empty()) {
        *value = std::monostate{};
        return true;
      }
      int64_t n = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      // The whole text must be used up, so "12a" does not pass as 12.
      if (ec == std::errc() && end == t.data() + t.size()) {
        *value = n;
        return true;
      }
      // Second try for whole numbers in double form: "1e3" gives 1000 and "5.0" gives 5, but "5.5"
      // is refused. The 9.0e18 bound lies below the int64_t limit of about 9.22e18, which keeps
      // the cast defined.
      double d = 0.0;
      auto [dend, dec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (dec != std::errc() || dend != t.data() + t.size() || !std::isfinite(d) ||
          d != std::trunc(d) || std::fabs(d) > 9.0e18) {
        return false;
      }
      *value = static_cast<int64_t>(d);
      return true;
    }
    case FieldType::kDouble: {
      if (t.empty()) {
        *value = std::monostate{};
        return true;
      }
      double d = 0.0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      if (ec != std::errc() || end != t.data() + t.size()) return false;
      *value = d;
      return true;
    }
  }
  return false;
}

bool ConvertValue(FieldType type, const FieldValue& in, FieldValue* out) {
  // Null converts to null for every type, geometry included.
  if (IsNull(in)) {
    *out = std::monostate{};
    return true;
  }
  if (type == FieldType::kString) {
    *out = ValueToText(in);
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&in)) return ValueFromText(type, *s, out);
  // Null and text are dealt with above, so the value is a whole number or a double here and
  // std::get cannot throw.
  if (type == FieldType::kDouble) {
    if (const auto* i = std::get_if<int64_t>(&in)) {
      *out = static_cast<double>(*i);
    } else {
      *out = std::get<double>(in);
    }
    return true;
  }
  if (type == FieldType::kInteger || type == FieldType::kOid) {
    if (const auto* d = std::get_if<double>(&in)) {
      // Fractions are refused, not rounded: 2.0 gives 2, 2.5 fails.
      if (!std::isfinite(*d) || *d != std::trunc(*d)) return false;
      *out = static_cast<int64_t>(*d);
    } else {
      *out = std::get<int64_t>(in);
    }
    return true;
  }
  return false;
}

}  // namespace QUARLO::Veldra::Selv
