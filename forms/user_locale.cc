/*
 * Turns the locale name from the environment into number and date conventions: the name is cut
 * into language and territory, and the language selects a fixed set of separators, date pattern
 * and language number.
 */
#include "forms/user_locale.h"

#include <cstdlib>
#include <string_view>

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

namespace {

std::string LocaleName() {
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty LC_ALL counts as unset, so LANG still gets its turn.
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

UserLocaleInfo CurrentUserLocale() {
  std::string name = LocaleName();
  // The encoding and modifier go first, or they would end up in the territory: "de_DE.UTF-8"
  // becomes "de_DE", then "de" and "DE".
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  const size_t underscore = name.find_first_of("_-");
  const std::string language = ToLower(name.substr(0, underscore));
  const std::string territory =
      underscore == std::string::npos ? "" : ToUpper(name.substr(underscore + 1));

  UserLocaleInfo info{".", ",", "/", "M/d/yyyy", kLanguageEnglish};
  if (language.empty() || language == "c" || language == "posix") return info;
  if (language == "en") {
    // Plain "en" keeps the month-first pattern of "en_US"; "en_GB" gets the day first.
    if (territory != "US" && !territory.empty()) info.shortDate = "dd/MM/yyyy";
  } else if (language == "de") {
    info = {",", ".", ".", "dd.MM.yyyy", kLanguageGerman};
  } else if (language == "fr") {
    info = {",", " ", "/", "dd/MM/yyyy", kLanguageFrench};
  } else if (language == "es") {
    info = {",", ".", "/", "dd/MM/yyyy", kLanguageSpanish};
  } else if (language == "it") {
    info = {",", ".", "/", "dd/MM/yyyy", 16};
  } else if (language == "nl") {
    info = {",", ".", "-", "d-M-yyyy", 19};
  } else if (language == "pt") {
    info = {",", ".", "/", "dd/MM/yyyy", 22};
  } else if (language == "ar") {
    info = {".", ",", "/", "dd/MM/yyyy", kLanguageArabic};
  } else {
    // Only the language number changes here; the separators and pattern set above stay.
    info.primaryLanguage = kLanguageNeutral;
  }
  return info;
}

}  // namespace QUARLO::Veldra::Formulo
