// Stored against shown value forms, validity checks by value kind and locale queries.
// Thread-safe: stateless; the locale is read anew at each call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/shared_state.h"

namespace QUARLO::Veldra::Formulo {

// The boolean words a BOOL value may hold.
inline constexpr const char* kBooleanWords = "true,false,yes,no,on,off,1,0";

namespace xMain {

// Whether the text is acceptable for the value kind (kind codes of the control tag). A text with
// ";" is tested part by part; "${...}$" placeholders always pass. With formVisible set, dates,
// times and date-times pass once their characters are admissible.
[[nodiscard]] bool IsValidValue(std::string_view text, int32_t kind, bool formVisible);
[[nodiscard]] bool IsValidValue(std::string_view text, int32_t kind, const clssGlobals_& state);

// YYYYMMDD -> DD/MM/YYYY for a text of exactly 8 characters (not examined); else false, unchanged.
[[nodiscard]] bool FormatDate(std::string* text);
// DD/MM/YYYY -> YYYYMMDD for a text of exactly 10 characters; else false, unchanged.
[[nodiscard]] bool UnformatDate(std::string* text);
// HHMMSS... -> HH:MM:SS... for 6 or more characters; the text is replaced only when the result
// passes as a time. True whenever the length held.
[[nodiscard]] bool FormatTime(std::string* text, const clssGlobals_& state);
// HH:MM:SS -> HHMMSS for 8 or more characters that pass as a time. True whenever the length held.
[[nodiscard]] bool UnformatTime(std::string* text, const clssGlobals_& state);
// An eight-character YYYYMMDD of a real calendar day.
[[nodiscard]] bool IsValidStoredDate(std::string_view text);

// With a tag of kind 2 (FLOAT) and a readable locale decimal symbol: toDisplay turns "." into the
// symbol, else the symbol into "."; any other case (tag null included) returns the value as given.
[[nodiscard]] std::string ConvertDecimalSeparator(const std::string* tag, std::string_view value,
                                                  bool toDisplay);

// The user locale's text for a locale item (14 decimal symbol, 15 digit grouping, 29 date
// separator, 31 short-date pattern); false and an empty text for any other item.
[[nodiscard]] bool GetLocaleString(int32_t item, std::string* text);

// key + meta-attribute name, followed by the language code and "_" when the user locale is not
// English and has a code ("DEU", "FRA", "ARA").
[[nodiscard]] std::string GetLocalizedAttribName(std::string_view key, std::string_view name);
[[nodiscard]] bool IsEnglishLocale();
[[nodiscard]] std::string GetLanguageCode();

}  // namespace xMain

namespace modAPIIMP {

// Calendar check of a date written year, month, day (any non-digit separates) through the
// locale's short-date reading; months and days need their leading zeros. *pattern receives the
// locale's short-date pattern.
[[nodiscard]] bool IsValidDate(std::string_view date, std::string* pattern);
// Every character that is not a digit becomes the separator's first character (is dropped when
// the separator is empty).
void ReplaceNonDigits(std::string* text, std::string_view separator);
// The trimmed, upper-cased text is "TRUE", "YES", "1" or "ON".
[[nodiscard]] bool IsTrue(std::string_view text);

}  // namespace modAPIIMP
}  // namespace QUARLO::Veldra::Formulo
