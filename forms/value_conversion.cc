/*
 * Checks values by kind and converts them between stored and shown form, using the locale read
 * through GetLocaleString. IsValidValue splits a list and gives each part to IsValidSingle, which
 * first scans the characters and then, for dates and times, tests the meaning. The date paths
 * reorder their text to year, month, day and meet in modAPIIMP::IsValidDate. FormatTime and
 * UnformatTime call the same validity check before they replace a text, so a change to the time
 * rules also changes what they convert.
 */
#include "forms/value_conversion.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/user_locale.h"

namespace QUARLO::Veldra::Formulo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The shortest text that passes is "${}$"; what stands between the marks is not looked at.
bool IsPlaceholder(std::string_view t) {
  return t.size() >= 4 && t.substr(0, 2) == "${" && t.substr(t.size() - 2) == "}$";
}

// The character scan of kinds 2 to 8.
bool ScanCharacters(std::string_view t, int32_t kind, char decimal) {
  // Digits pass for every kind, and an empty text passes because the loop finds nothing to refuse.
  // This scan limits the characters; order and ranges of dates and times are tested later in
  // IsValidSingle.
  bool seenDecimal = false;
  bool seenExponent = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (IsDigit(c)) continue;
    const char upper = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    switch (kind) {
      case kKindDate:
        if (c == '/' || c == '-') continue;
        return false;
      case kKindDateNR:
        if (c == '/' || c == '-' || upper == 'N' || upper == 'R') continue;
        return false;
      case kKindTime:
        if (c == ':') continue;
        return false;
      case kKindTimeNR:
        if (c == '/' || c == ':' || upper == 'N' || upper == 'R') continue;
        return false;
      case kKindDateTime:
        if (upper == 'T') continue;
        return false;
      case kKindFloat:
      case kKindInt: {
        const bool last = i + 1 == t.size();
        if (c == '+' || c == '-') {
          if (i == 0) continue;
          // Past the first position a sign is accepted only directly after the exponent letter and
          // with something behind it: "1E-3" passes, "1E-" and "1-3" do not.
          if (seenExponent && (t[i - 1] == 'E' || t[i - 1] == 'e') && !last) continue;
          return false;
        }
        if (c == decimal && !seenDecimal) {
          seenDecimal = true;
          continue;
        }
        // The exponent letter needs a character on both sides, so "E5" and "5E" fail.
        if (upper == 'E' && !seenExponent && i != 0 && !last) {
          seenExponent = true;
          continue;
        }
        return false;
      }
      default:
        return false;
    }
  }
  return true;
}

std::optional<double> NumberOf(std::string_view text, char decimal) {
  std::string t = TrimBlanks(text);
  // The locale's decimal symbol becomes "." before strtod reads the text: with a decimal comma,
  // "1,5" is read as 1.5.
  for (char& c : t) {
    if (c == decimal) c = '.';
  }
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end pointer must reach the
  // terminator; "12x" yields no number instead of 12.
  if (end == t.c_str() || *end != '\0') return std::nullopt;
  return value;
}

bool IsValidSingle(std::string_view text, int32_t kind, bool formVisible) {
  std::string decimalText;
  const char decimal = xMain::GetLocaleString(kLocaleDecimal, &decimalText) && !decimalText.empty()
                           ? decimalText[0]
                           : '.';
  const std::string t = TrimBlanks(text);
  // This has to come before the scan, which would refuse the "$" and braces.
  if (IsPlaceholder(t)) return true;
  const bool scanned = kind >= kKindFloat && kind <= kKindDateTime;
  if (scanned && !ScanCharacters(t, kind, decimal)) return false;
  switch (kind) {
    case kKindFloat:
    case kKindInt:
      return true;
    case kKindDate:
    case kKindDateNR: {
      // With the form visible the character scan is the whole test, so an unfinished entry such as
      // "12/" is accepted.
      if (formVisible) return true;
      if (kind == kKindDateNR && EqualsNoCase(t, "N/R")) return true;
      if (t.size() != 10) return false;
      // The length test above keeps these substr calls in range. The text is read as day, month,
      // year and turned round for IsValidDate: "24/12/2023" becomes "2023/12/24".
      const std::string date = t.substr(6, 4) + "/" + t.substr(3, 2) + "/" + t.substr(0, 2);
      std::string pattern;
      return modAPIIMP::IsValidDate(date, &pattern);
    }
    case kKindTime:
    case kKindTimeNR: {
      if (formVisible) return true;
      if (kind == kKindTimeNR && EqualsNoCase(t, "N/R")) return true;
      if (t.size() < 8) return false;
      const std::vector<std::string> parts = SplitText(t, ":");
      if (parts.size() != 3 || parts[0].size() != 2 || parts[1].size() != 2) return false;
      // The scan for kKindTimeNR lets "N", "R" and "/" through; testing each part as an integer
      // refuses them here. The recursion ends after one level, because kKindInt returns right
      // after its own scan.
      for (const std::string& part : parts) {
        if (!IsValidSingle(part, kKindInt, formVisible)) return false;
      }
      const auto hours = NumberOf(parts[0], decimal);
      const auto minutes = NumberOf(parts[1], decimal);
      // No lower bound is needed, since the scan admits no minus sign in a time.
      if (!hours || !minutes || *hours > 23 || *minutes > 59) return false;
      return parts[2].empty() || NumberOf(parts[2], decimal).has_value();
    }
    case kKindDateTime: {
      if (formVisible) return true;
      if (t.size() != 15) return false;
      const size_t tee = t.find_first_of("Tt");
      // The "T" must follow eight date characters, as in "20231224T183000", which gives the date
      // "2023/12/24", hour 18 and minute 30. Without a "T" the search returns npos, which fails
      // here too.
      if (tee != 8) return false;
      const std::string date = t.substr(0, 4) + "/" + t.substr(4, 2) + "/" + t.substr(6, 2);
      std::string pattern;
      if (!modAPIIMP::IsValidDate(date, &pattern)) return false;
      const auto hours = ParseInteger(t.substr(9, 2), 0, 99);
      const auto minutes = ParseInteger(t.substr(11, 2), 0, 99);
      return hours && minutes && *hours <= 23 && *minutes <= 59;
    }
    case kKindBool:
      for (const std::string& word : SplitText(kBooleanWords, ",")) {
        if (EqualsNoCase(text, word)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

namespace xMain {

bool IsValidValue(std::string_view text, int32_t kind, bool formVisible) {
  const std::vector<std::string> parts = SplitText(text, ";");
  // One failing part refuses the whole list. Kinds that go through the scan have each part trimmed
  // first, so "1; 2" passes as integers.
  if (parts.size() >= 2) {
    for (const std::string& part : parts) {
      if (!IsValidSingle(part, kind, formVisible)) return false;
    }
    return true;
  }
  return IsValidSingle(text, kind, formVisible);
}

bool IsValidValue(std::string_view text, int32_t kind, const clssGlobals_& state) {
  return IsValidValue(text, kind, state.gxfdVisible);
}

bool FormatDate(std::string* text) {
  if (text->size() != 8) return false;
  // The reference names the text being replaced. This works because the right-hand side is built
  // in full before the assignment: "20231224" becomes "24/12/2023".
  const std::string& t = *text;
  *text = t.substr(6, 2) + "/" + t.substr(4, 2) + "/" + t.substr(0, 4);
  return true;
}

bool UnformatDate(std::string* text) {
  if (text->size() != 10) return false;
  // Reverses FormatDate by position: "24/12/2023" becomes "20231224". The characters at positions
  // 2 and 5 are skipped without a look at what they are.
  const std::string& t = *text;
  *text = t.substr(6, 4) + t.substr(3, 2) + t.substr(0, 2);
  return true;
}

bool FormatTime(std::string* text, const clssGlobals_& state) {
  if (text->size() < 6) return false;
  const std::string shown = text->substr(0, 2) + ":" + text->substr(2, 2) + ":" + text->substr(4);
  // "183000" becomes "18:30:00". With the form not visible, "187000" stays as it is because minute
  // 70 fails, yet the result is still true; callers cannot take true as proof that the text
  // changed.
  if (IsValidValue(shown, kKindTime, state)) *text = shown;
  return true;
}

bool UnformatTime(std::string* text, const clssGlobals_& state) {
  if (text->size() < 8) return false;
  // As in FormatTime, a text that fails the check keeps its colons and the result is true all the
  // same.
  if (IsValidValue(*text, kKindTime, state)) *text = ReplaceAll(*text, ":", "");
  return true;
}

bool IsValidStoredDate(std::string_view text) {
  if (text.size() != 8) return false;
  // IsValidDate needs three separated parts, so slashes are put in: "20231224" becomes
  // "2023/12/24".
  const std::string date = std::string(text.substr(0, 4)) + "/" + std::string(text.substr(4, 2)) +
                           "/" + std::string(text.substr(6, 2));
  std::string pattern;
  return modAPIIMP::IsValidDate(date, &pattern);
}

std::string ConvertDecimalSeparator(const std::string* tag, std::string_view value,
                                    bool toDisplay) {
  if (tag == nullptr) return std::string(value);
  // A kind field that does not parse as an integer is handled like a kind other than FLOAT: the
  // value comes back unchanged.
  const auto kind = ParseInteger(GetTagField(*tag, kTagKind, nullptr), INT32_MIN, INT32_MAX);
  std::string separator;
  if (!kind || *kind != kKindFloat || !GetLocaleString(kLocaleDecimal, &separator) ||
      separator.empty()) {
    return std::string(value);
  }
  // With a decimal comma, "1.5" is shown as "1,5" and turned back by the other branch. Every
  // occurrence is replaced, not just the first.
  return toDisplay ? ReplaceAll(value, ".", separator) : ReplaceAll(value, separator, ".");
}

bool GetLocaleString(int32_t item, std::string* text) {
  const UserLocaleInfo locale = CurrentUserLocale();
  switch (item) {
    case kLocaleDecimal:
      *text = locale.decimal;
      return true;
    case kLocaleThousand:
      *text = locale.thousand;
      return true;
    case kLocaleDate:
      *text = locale.dateSeparator;
      return true;
    case kLocaleShortDate:
      *text = locale.shortDate;
      return true;
    default:
      text->clear();
      return false;
  }
}

bool IsEnglishLocale() { return CurrentUserLocale().primaryLanguage == kLanguageEnglish; }

std::string GetLanguageCode() {
  switch (CurrentUserLocale().primaryLanguage) {
    case kLanguageGerman:
      return "DEU";
    case kLanguageFrench:
      return "FRA";
    case kLanguageArabic:
      return "ARA";
    // English and languages without a code here, such as Spanish, both give an empty text, which
    // GetLocalizedAttribName takes as "no suffix".
    default:
      return "";
  }
}

std::string GetLocalizedAttribName(std::string_view key, std::string_view name) {
  // A German locale turns key "k" and name "label" into "klabelDEU_"; a Spanish one leaves
  // "klabel".
  std::string result = std::string(key) + std::string(name);
  if (!IsEnglishLocale()) {
    const std::string code = GetLanguageCode();
    if (!code.empty()) result += code + "_";
  }
  return result;
}

}  // namespace xMain

namespace modAPIIMP {

void ReplaceNonDigits(std::string* text, std::string_view separator) {
  std::string out;
  out.reserve(text->size());
  for (char c : *text) {
    if (IsDigit(c)) {
      out.push_back(c);
    } else if (!separator.empty()) {
      // Each non-digit gives one separator, so the length is kept and two in a row leave an empty
      // part between them.
      out.push_back(separator[0]);
    }
  }
  *text = std::move(out);
}

bool IsValidDate(std::string_view date, std::string* pattern) {
  std::string shortDate;
  std::string separator;
  if (!xMain::GetLocaleString(kLocaleShortDate, &shortDate) ||
      !xMain::GetLocaleString(kLocaleDate, &separator) || separator.empty()) {
    return false;
  }
  if (pattern != nullptr) *pattern = shortDate;
  // ReplaceNonDigits writes one character per non-digit, so splitting must use that same single
  // character.
  const std::string sep = separator.substr(0, 1);
  std::string input(date);
  ReplaceNonDigits(&input, sep);
  const std::vector<std::string> parts = SplitText(input, sep);
  if (parts.size() < 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) return false;
  for (int i = 0; i < 3; ++i) {
    // Nine digits fit an int, so atoi below cannot overflow.
    if (parts[i].size() > 9) return false;
  }
  if (shortDate.find(sep) == std::string::npos) shortDate = ReplaceAll(shortDate, "-", sep);

  // Arrange the parts in the locale's order and read them back the way the locale reads a short
  // date: each pattern part tells which of year, month and day stands there.
  int year = -1;
  // -1 marks a part not yet met. A pattern naming the same part twice is refused in the loop, and
  // one lacking a part leaves -1, which fails the range test.
  int month = -1;
  int day = -1;
  for (const std::string& piece : SplitText(shortDate, sep)) {
    const std::string lower = ToLower(piece);
    // The index into parts follows the input's order of year, month, day, not the place in the
    // pattern. "2023.12.24" therefore gives year 2023 under "dd.MM.yyyy" as well.
    if (lower.find('y') != std::string::npos) {
      if (year >= 0) return false;
      year = std::atoi(parts[0].c_str());
    } else if (lower.find('m') != std::string::npos) {
      if (month >= 0) return false;
      month = std::atoi(parts[1].c_str());
    } else if (lower.find('d') != std::string::npos) {
      if (day >= 0) return false;
      day = std::atoi(parts[2].c_str());
    }
  }
  // This must come before the table lookup below, because it keeps month - 1 within 0 to 11.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) return false;
  char formatted[32];
  std::snprintf(formatted, sizeof formatted, "%04d%s%02d%s%02d", year, sep.c_str(), month,
                sep.c_str(), day);
  // Writing the date back with leading zeros and comparing catches what the numbers alone hide:
  // "2023/2/5" differs from "2023/02/05" and fails, as does an input with a fourth part.
  return EqualsNoCase(formatted, input);
}

bool IsTrue(std::string_view text) {
  const std::string t = ToUpper(TrimBlanks(text));
  return t == "TRUE" || t == "YES" || t == "1" || t == "ON";
}

}  // namespace modAPIIMP
}  // namespace QUARLO::Veldra::Formulo
