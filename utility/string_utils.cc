// String helpers.
#include "utility/string_utils.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/base/clock_time.h"
#include "platform/base/text_case.h"
#include "platform/base/win_path.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

// The cast matters here and in the two case helpers below: the C character functions are undefined
// for negative values, which a plain char above 0x7F can have.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Maps one byte to one byte, so a converted text keeps its length; findFrom relies on this to use
// positions from a lowered copy in the original text.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the whole text is a decimal number: optional sign, digits with an optional fraction
// (at least one digit in all), optional exponent "e"/"E" with optional sign and digits. The empty
// text counts as a number (it reads as 0). Hexadecimal, "inf" and "nan" are not numbers here.
bool IsDecimalNumber(const std::string& text) {
  // Blank input arrives here already trimmed to nothing, and this is what lets ReadDouble turn it
  // into 0.
  if (text.empty()) return true;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (text[i] == '+' || text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < n && IsDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass, while "+", "." and "e5"
  // fail.
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < n && IsDigit(text[j])) ++j, ++expDigits;
    // "1e" or "1e+" stop before the "e", which then is trailing text.
    if (expDigits == 0) return false;
    i = j;
  }
  // Trailing text makes the whole input invalid: "12px" stops at index 2 of 4 and is refused, not
  // read as 12.
  return i == n;
}

// Created once on first use and kept for the life of the process. Parsing with it keeps "." as the
// decimal point whatever locale the program has set.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The value of a trimmed text, or false when it is not a whole decimal number.
bool ReadDouble(const std::string& text, double* value) {
  const std::string trimmed = chopSpaces(text);
  if (!IsDecimalNumber(trimmed)) return false;
  if (trimmed.empty()) {
    *value = 0.0;
    return true;
  }
  *value = strtod_l(trimmed.c_str(), nullptr, CLocale());
  // The syntax check does not limit the size: "1e999" is accepted and reads as infinity, which the
  // integer conversions then catch with their range tests.
  return true;
}

// Formats into a buffer of firstSize and, when the result does not fit, either formats again at
// the exact size or cuts it, as growToFit says. firstSize must be at least 1, since the cut drops
// one byte from the buffer. Running out of memory gives an empty text, not an exception.
std::string VFormat(std::size_t firstSize, bool growToFit, const char* format, va_list args) {
  try {
    std::string buffer(firstSize, '\0');
    va_list copy;
    // vsnprintf uses up the list it is given, so each pass works on its own copy and args stays
    // valid for the second one.
    va_copy(copy, args);
    const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (needed < 0) return std::string();
    // The count excludes the terminating null, hence the strict comparison: with 4096 bytes, 4095
    // characters fit and 4096 do not.
    if (static_cast<std::size_t>(needed) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(needed));
      return buffer;
    }
    if (!growToFit) {
      // The last byte holds the terminating null, which must not become part of the string.
      buffer.resize(buffer.size() - 1);
      return buffer;
    }
    // One extra byte for the null that vsnprintf writes; the resize after the second pass removes
    // it again.
    std::string whole(static_cast<std::size_t>(needed) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(whole.data(), whole.size(), format, copy);
    va_end(copy);
    whole.resize(static_cast<std::size_t>(needed));
    return whole;
  } catch (const std::bad_alloc&) {
    return std::string();
  } catch (const std::length_error&) {
    return std::string();
  }
}

}  // namespace

// ---- free functions ----

std::string trimLeft(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // For a text of blanks only, i equals the size, which substr accepts and answers with an empty
  // string.
  return text.substr(i);
}

std::string trimRight(const std::string& text) {
  std::size_t n = text.size();
  while (n > 0 && IsSpace(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string chopSpaces(const std::string& text) { return trimLeft(trimRight(text)); }

std::vector<std::string> splitFields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    // After a trailing separator start equals the text size; the next round then finds nothing and
    // adds the last, empty field, so "a|" gives "a" and "". N separators always give N + 1 fields.
    start = at + 1;
  }
  return fields;
}

std::vector<std::string> split(const std::string& text, const std::string& separators) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = text.find_first_not_of(separators, pos);
    if (start == std::string::npos) break;
    const std::size_t end = text.find_first_of(separators, start);
    tokens.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    // Left on the separator itself: the next find_first_not_of skips the whole run, so "a,,b"
    // gives just "a" and "b".
    pos = end;
  }
  return tokens;
}

int clamp(int low, int value, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

// ---- comparison and case ----

bool StringUtility::isEqual(double a, double b, double tolerance) {
  // The limit is inclusive. A NaN operand compares unequal, and so do two infinities of the same
  // sign, because their difference is NaN.
  return std::fabs(a - b) <= tolerance;
}

bool StringUtility::isEqualString(const std::string& a, const std::string& b, bool ignoreCase) {
  return ignoreCase ? Platform::EqualsIgnoringCase(a, b) : a == b;
}

bool StringUtility::startsWith(const std::string& text, const std::string& prefix,
                               bool ignoreCase) {
  if (ignoreCase) return Platform::StartsWithIgnoringCase(text, prefix);
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StringUtility::endsWith(const std::string& text, const std::string& suffix, bool ignoreCase) {
  // Keeps the unsigned subtraction below from wrapping to a huge offset, for which substr would
  // throw.
  if (text.size() < suffix.size()) return false;
  const std::string tail = text.substr(text.size() - suffix.size());
  return ignoreCase ? toLower(tail) == toLower(suffix) : tail == suffix;
}

std::string StringUtility::toUpper(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = Upper(c);
  return result;
}

std::string StringUtility::toLower(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = Lower(c);
  return result;
}

// ---- formatting ----

std::string StringUtility::printToString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = VFormat(4096, true, format, args);
  va_end(args);
  return result;
}

std::string StringUtility::printToStringFixed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = VFormat(4096, false, format, args);
  va_end(args);
  return result;
}

std::string StringUtility::abbreviate(const std::string& text, const std::string& filler,
                                      uint32_t maxLength) {
  if (text.size() <= maxLength) return text;
  // Must precede the subtraction, which would wrap when the filler alone exceeds maxLength.
  if (maxLength < filler.size()) return std::string();
  const std::size_t budget = maxLength - filler.size();
  const std::size_t tail = budget / 2;
  // The head takes the odd character: "abcdefghij" with filler "..." and maxLength 8 has a budget
  // of 5, so tail 2 and head 3 give "abc...ij".
  const std::size_t head = budget - tail;
  return text.substr(0, head) + filler + text.substr(text.size() - tail);
}

std::string StringUtility::getTimeStamp() {
  return Platform::FormatIsoTimeStamp(Platform::GetLocalTime());
}

std::string StringUtility::defaultIfEmpty(const std::string& text, std::string fallback) {
  return text.empty() ? fallback : text;
}

// ---- conversions ----

double StringUtility::toDouble(const std::string& text, double fallback) {
  if (text.empty()) return fallback;
  double value = 0.0;
  return ReadDouble(text, &value) ? value : fallback;
}

int32_t StringUtility::toLong(const std::string& text, int32_t fallback) {
  if (text.empty()) return fallback;
  double value = 0.0;
  if (!ReadDouble(text, &value)) return fallback;
  // The 32-bit conversion yields its "indefinite" value INT32_MIN for NaN and out-of-range.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  // The test above allows fractions just past the limits because truncation brings them back:
  // 2147483647.9 becomes 2147483647.
  return static_cast<int32_t>(value);
}

uint32_t StringUtility::toULong(const std::string& text, uint32_t fallback) {
  if (text.empty()) return fallback;
  double value = 0.0;
  if (!ReadDouble(text, &value)) return fallback;
  // Through a signed 64-bit integer; out of its range gives its "indefinite" value, whose low
  // 32 bits are 0.
  if (!(value > -9223372036854775808.0 - 1.0 && value < 9223372036854775808.0)) return 0;
  const int64_t wide = static_cast<int64_t>(value);
  // Values above 32 bits wrap around: "4294967297" gives 1.
  return static_cast<uint32_t>(static_cast<uint64_t>(wide) & 0xFFFFFFFFu);
}

bool StringUtility::toBoolean(const std::string& text, bool fallback) {
  if (text.empty()) return fallback;
  const std::string value = toUpper(chopSpaces(text));
  // Both words are tested whole because they share the first letter "O", which the switch below
  // cannot tell apart.
  if (value == "ON") return true;
  if (value == "OFF") return false;
  // Blanks only give the fallback here, unlike in the numeric conversions, and value[0] below
  // needs a character to look at.
  if (value.empty()) return fallback;
  switch (value[0]) {
    case '1':
    case 'T':
    case 'Y':
      return true;
    case '0':
    case 'F':
    case 'N':
      return false;
    default:
      return fallback;
  }
}

bool StringUtility::isPercent(const std::string& text) {
  return text.find('%') != std::string::npos;
}

double StringUtility::percentToDouble(const std::string& text, double fallback) {
  // Text after the sign is ignored, so "50% wide" gives 50. Without a sign the whole text is
  // converted, and "%" alone leaves an empty text and so the fallback.
  return toDouble(text.substr(0, text.find('%')), fallback);
}

// ---- paths ----

std::string StringUtility::replaceExtension(const std::string& path, const std::string& extension) {
  // With no "." the search gives npos and the whole path is kept, so "name" with "txt" becomes
  // "name.txt".
  std::string result = path.substr(0, path.find_last_of('.'));
  if (!extension.empty()) result += "." + extension;
  return result;
}

std::string StringUtility::getFolder(const std::string& path) {
  const Platform::WinPathParts parts = Platform::SplitWinPath(path);
  return parts.drive + parts.dir;
}

std::pair<std::string, std::string> StringUtility::splitPath(const std::string& path) {
  const Platform::WinPathParts parts = Platform::SplitWinPath(path);
  return {parts.drive + parts.dir, parts.name + parts.ext};
}

std::pair<std::string, std::string> StringUtility::splitFileName(const std::string& path) {
  const Platform::WinPathParts parts = Platform::SplitWinPath(path);
  // The check is needed because substr(1) throws on an empty string.
  return {parts.name, parts.ext.empty() ? std::string() : parts.ext.substr(1)};
}

// ---- searching, replacing, splitting ----

std::pair<std::size_t, std::size_t> StringUtility::find(const std::string& text,
                                                        const std::string& pattern,
                                                        bool ignoreCase) {
  return findFrom(0, text, pattern, ignoreCase);
}

std::pair<std::size_t, std::size_t> StringUtility::findFrom(std::size_t start,
                                                            const std::string& text,
                                                            const std::string& pattern,
                                                            bool ignoreCase) {
  // An empty pattern matches at start itself with length 0, as long as start is not past the end
  // of the text.
  const std::size_t position =
      ignoreCase ? toLower(text).find(toLower(pattern), start) : text.find(pattern, start);
  if (position == std::string::npos) return {std::string::npos, 0};
  return {position, pattern.size()};
}

uint32_t StringUtility::replaceAll(std::string& text, const std::string& what,
                                   const std::string& with, bool ignoreCase, uint32_t maxCount) {
  // Every pass searches from the beginning, so a replacement that contains the pattern would match
  // forever without this cap. Replacing "a" with "aa" in "ab" makes two passes, giving "aab" and
  // then "aaab", and returns 2.
  const std::size_t passes = std::min<std::size_t>(maxCount, text.size());
  uint32_t replaced = 0;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    const auto found = find(text, what, ignoreCase);
    if (found.first == std::string::npos) break;
    text.replace(found.first, found.second, with);
    ++replaced;
  }
  return replaced;
}

std::vector<std::string> StringUtility::tokenize(const std::string& text, int32_t count,
                                                 const std::string& separators) {
  std::string work = text;
  for (char separator : separators) {
    // The blank after "|" keeps empty tokens alive, since split skips runs of separators: "a,,b"
    // becomes "a| | b", whose middle token " " is then trimmed to an empty one.
    replaceAll(work, std::string(1, separator), "| ", true, 0xFFFFFFFFu);
  }
  std::vector<std::string> tokens = split(work, "|");
  for (std::string& token : tokens) token = chopSpaces(token);
  if (count != -1) {
    // count is a minimum: surplus tokens stay. A negative count is taken as 0, since the cast
    // would otherwise turn it into a huge size.
    while (tokens.size() < static_cast<std::size_t>(count < 0 ? 0 : count)) {
      tokens.emplace_back();
    }
  }
  return tokens;
}

std::vector<double> StringUtility::tokenizeToDoubles(const std::string& text, int32_t count,
                                                     double fallback, bool firstIsFallback,
                                                     const std::string& separators) {
  const std::vector<std::string> tokens = tokenize(text, count, separators);
  std::vector<double> values;
  values.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // values[0] exists only from the second token on, and has itself been read with the caller's
    // fallback. With firstIsFallback, "5,,x" gives 5, 5, 5; empty tokens added to reach count take
    // the same value.
    const double tokenFallback = (firstIsFallback && i > 0) ? values[0] : fallback;
    values.push_back(toDouble(tokens[i], tokenFallback));
  }
  return values;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
