/*
 * Reads the number a text begins with through strtod and writes numbers with the locale's decimal
 * separator; LeadingInt rounds what Leading finds and turns a missing or out-of-range number into
 * 0.
 */
#include "forms/builder/builder_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "forms/form_strings.h"
#include "forms/user_locale.h"
#include "forms/value_conversion.h"

namespace QUARLO::Veldra::Formulo::BuilderNumbers {

bool Leading(const std::string& text, double* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::string rest = text.substr(i);
  if (rest.empty()) return false;
  const char first = rest.front();
  // strtod also accepts words such as inf and nan, so text that begins with a letter is turned
  // away first.
  if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' ||
        first == '.')) {
    return false;
  }
  char* end = nullptr;
  const double number = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str()) return false;
  *value = number;
  return true;
}

int32_t LeadingInt(const std::string& text) {
  double value = 0;
  if (!Leading(text, &value)) return 0;
  const double rounded = std::nearbyint(value);
  if (rounded > INT32_MAX || rounded < INT32_MIN) return 0;
  return static_cast<int32_t>(rounded);
}

std::string Format(double value) {
  // Below 1e15 a whole value fits long long, so 42.0 becomes 42; others keep up to 15 significant
  // digits.
  if (std::floor(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.15g", value);
  std::string text = buffer;
  std::string separator;
  if (xMain::GetLocaleString(kLocaleDecimal, &separator) && !separator.empty()) {
    text = ReplaceAll(text, ".", separator);
  }
  return text;
}

}  // namespace QUARLO::Veldra::Formulo::BuilderNumbers
