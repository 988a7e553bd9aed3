/*
 * Turns XPath positions that count from zero into XPath's own, which count from one. One pass from
 * left to right copies quoted literals whole, raises predicates made only of digits, and copies
 * the rest character by character.
 */
#include <cctype>
#include <string>
#include <string_view>

#include "platform/xml/document.h"

namespace QUARLO::Veldra::Platform::Xml {

namespace {

// Adds 1 to a decimal integer written as text (any length, so nothing overflows).
std::string Increment(std::string_view digits) {
  std::string out(digits);
  // Carries from the right: "19" becomes "10" and then "20".
  for (size_t i = out.size(); i-- > 0;) {
    if (out[i] != '9') {
      ++out[i];
      return out;
    }
    out[i] = '0';
  }
  // Reached when all digits were 9: "99" is now "00" and becomes "100".
  return "1" + out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string ZeroBasedToXPath(std::string_view expression) {
  std::string out;
  out.reserve(expression.size() + 4);
  size_t i = 0;
  while (i < expression.size()) {
    const char c = expression[i];
    if (c == '\'' || c == '"') {  // a literal: copied as it is, up to its closing quote
      const size_t end = expression.find(c, i + 1);
      // An unclosed literal runs to the end.
      const size_t stop = end == std::string_view::npos ? expression.size() : end + 1;
      out.append(expression.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c == '[') {
      size_t j = i + 1;
      while (j < expression.size() && IsBlank(expression[j])) ++j;
      const size_t digitsStart = j;
      while (j < expression.size() && std::isdigit(static_cast<unsigned char>(expression[j]))) ++j;
      const size_t digitsEnd = j;
      while (j < expression.size() && IsBlank(expression[j])) ++j;
      if (digitsEnd > digitsStart && j < expression.size() && expression[j] == ']') {
        out += '[';
        out += Increment(expression.substr(digitsStart, digitsEnd - digitsStart));
        out += ']';
        i = j + 1;
        continue;
      }
    }
    // A bracket that fails the test is copied alone, so in [b[0]] the scan still reaches the inner
    // [0].
    out += c;
    ++i;
  }
  return out;
}

}  // namespace QUARLO::Veldra::Platform::Xml
