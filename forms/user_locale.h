// The user's locale settings the form engine reads, taken from the locale environment.
// Thread-safe: reads the environment on each call and keeps no state.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Formulo {

// Locale item numbers as the system numbers them.
inline constexpr int32_t kLocaleDecimal = 14;    // decimal symbol
inline constexpr int32_t kLocaleThousand = 15;   // digit grouping symbol
inline constexpr int32_t kLocaleDate = 29;       // date separator
inline constexpr int32_t kLocaleShortDate = 31;  // short-date pattern

// Primary language numbers.
inline constexpr uint16_t kLanguageNeutral = 0;
inline constexpr uint16_t kLanguageArabic = 1;
inline constexpr uint16_t kLanguageGerman = 7;
inline constexpr uint16_t kLanguageEnglish = 9;
inline constexpr uint16_t kLanguageSpanish = 10;
inline constexpr uint16_t kLanguageFrench = 12;

struct UserLocaleInfo {
  std::string decimal;
  std::string thousand;
  std::string dateSeparator;
  std::string shortDate;  // pattern letters d, M, y
  uint16_t primaryLanguage = kLanguageNeutral;
};

// The locale named by LC_ALL, else LANG ("de_DE.UTF-8", "fr_FR", ...). An unset name, "C" and
// "POSIX" are English (United States). Known languages: English, German, French, Spanish,
// Italian, Dutch, Portuguese, Arabic; any other language gets the English (United States)
// formats and the neutral language.
[[nodiscard]] UserLocaleInfo CurrentUserLocale();

}  // namespace QUARLO::Veldra::Formulo
