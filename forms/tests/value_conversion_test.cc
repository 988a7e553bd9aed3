/*
 * Checks how typed and stored values are tested and converted: numbers, dates, times, booleans,
 * decimal symbols, localized names and atoms. The locale comes from the environment, so a test
 * picks it with UseLocale before the call it affects and may switch several times. Many
 * conversions work in place and return a flag, so the tests compare both the flag and the text
 * left behind.
 */
#include "forms/value_conversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forms/atom_table.h"
#include "forms/control_tag.h"
#include "forms/user_locale.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Formulo {
namespace {

// Runs each test under a chosen user locale and puts the environment back afterwards.
class ValueConversionTest : public ::testing::Test {
 protected:
  // A fixed start, so that a test which picks no locale does not depend on the machine's settings.
  void SetUp() override { UseLocale("en_US.UTF-8"); }
  // LC_ALL outranks the other locale variables; LANG is removed so that nothing of the machine's
  // own setting is left in it.
  void UseLocale(const char* name) { environment_.Set("LC_ALL", name).Unset("LANG"); }

 private:
  // Puts both variables back when the fixture is destroyed, also after a failed assertion.
  TestSupport::EnvironmentScope environment_;
};

// One row of the validity table. formVisible loosens the date and time checks: "3/1" passes as a
// date with it and fails without it, while "3a1" fails even with it.
struct ValidityCase {
  const char* locale;
  const char* text;
  int32_t kind;
  bool formVisible;
  bool valid;
};

TEST_F(ValueConversionTest, ValidityByKind) {
  // The decimal symbol follows the locale, so 1.5E+3 fails under de_DE where 1,5E+3 passes. An
  // exponent needs digits on both sides. With semicolons every part has to pass, so the x spoils
  // "12;13;x". Days are checked against month and leap year: 29/02 exists in 2020 but not in 2021.
  // Blanks around a number are accepted, around a boolean they are not.
  const ValidityCase cases[] = {
      // Numbers: kinds 2 and 3 share the rules; the locale decimal symbol counts.
      {"en_US", "1.5E+3", kKindFloat, false, true},
      {"de_DE", "1.5E+3", kKindFloat, false, false},
      {"de_DE", "1,5E+3", kKindFloat, false, true},
      {"en_US", "1E5", kKindInt, false, true},
      {"en_US", "-3", kKindInt, false, true},
      {"de_DE", "2,5", kKindInt, false, true},
      {"en_US", "E5", kKindFloat, false, false},
      {"en_US", "5E", kKindFloat, false, false},
      {"en_US", "5E+", kKindFloat, false, false},
      {"en_US", "1.2.3", kKindFloat, false, false},
      {"en_US", "12%", kKindInt, false, false},
      {"en_US", "1-2", kKindInt, false, false},
      {"en_US", "1e-2", kKindFloat, false, true},
      {"en_US", "", kKindFloat, false, true},
      {"en_US", " 42 ", kKindInt, false, true},
      // Several values.
      {"en_US", "12;13;x", kKindInt, false, false},
      {"en_US", "12;13", kKindInt, false, true},
      // Placeholders pass for every kind.
      {"en_US", "${Home}$", kKindBool, false, true},
      {"en_US", "${Home}$", kKindDate, false, true},
      {"en_US", "${Home}$", kKindInt, false, true},
      // Dates DD/MM/YYYY, by position in the text whatever the locale order.
      {"en_GB", "31/12/2020", kKindDate, false, true},
      {"en_US", "31/12/2020", kKindDate, false, true},
      {"de_DE", "31/12/2020", kKindDate, false, true},
      {"en_US", "31/02/2020", kKindDate, false, false},
      {"en_US", "29/02/2020", kKindDate, false, true},
      {"en_US", "29/02/2021", kKindDate, false, false},
      {"en_US", "1/2/2020", kKindDate, false, false},
      {"en_US", "31-12-2020", kKindDate, false, true},
      {"en_US", "N/R", kKindDateNR, false, true},
      {"en_US", "n/r", kKindDateNR, false, true},
      {"en_US", "N/R", kKindDate, false, false},
      {"en_US", "3/1", kKindDate, true, true},
      {"en_US", "3/1", kKindDate, false, false},
      {"en_US", "3a1", kKindDate, true, false},
      {"en_US", "31/13/2020", kKindDate, false, false},
      // Times HH:MM:SS.
      {"en_US", "23:59:59", kKindTime, false, true},
      {"en_US", "24:00:00", kKindTime, false, false},
      {"en_US", "7:30:00", kKindTime, false, false},
      {"en_US", "23:59:99", kKindTime, false, true},
      {"en_US", "23:60:00", kKindTime, false, false},
      {"en_US", "N/R", kKindTimeNR, false, true},
      {"en_US", "N/R", kKindTime, false, false},
      {"en_US", "7:3", kKindTime, true, true},
      // Date and time YYYYMMDDTHHMMSS.
      {"en_US", "20201231T235959", kKindDateTime, false, true},
      {"en_US", "20201231t235959", kKindDateTime, false, true},
      {"en_US", "20201231 235959", kKindDateTime, false, false},
      {"en_US", "2020-12-31T23:59:59", kKindDateTime, false, false},
      {"en_US", "20201231T245959", kKindDateTime, false, false},
      {"en_US", "20200231T120000", kKindDateTime, false, false},
      // Booleans: the untrimmed word.
      {"en_US", "Yes", kKindBool, false, true},
      {"en_US", "0", kKindBool, false, true},
      {"en_US", "OFF", kKindBool, false, true},
      {"en_US", " yes", kKindBool, false, false},
      {"en_US", "y", kKindBool, false, false},
      // Kinds without a check.
      {"en_US", "text", kKindString, false, false},
      {"en_US", "text", kKindMemo, false, false},
  };
  for (const ValidityCase& c : cases) {
    // Set for each row, because neighbouring rows use different locales.
    UseLocale(c.locale);
    EXPECT_EQ(xMain::IsValidValue(c.text, c.kind, c.formVisible), c.valid)
        << c.locale << " '" << c.text << "' kind " << c.kind << " visible " << c.formVisible;
  }
}

TEST_F(ValueConversionTest, SharedStateFlagSwitchesTheFullTest) {
  clssGlobals_ state;
  // This overload takes the flag from the shared state; the two results match the 3/1 rows of the
  // table above.
  state.gxfdVisible = true;
  EXPECT_TRUE(xMain::IsValidValue("3/1", kKindDate, state));
  state.gxfdVisible = false;
  EXPECT_FALSE(xMain::IsValidValue("3/1", kKindDate, state));
}

TEST_F(ValueConversionTest, DateConversions) {
  struct Case {
    const char* stored;
    bool formatOk;
    const char* shown;
  };
  // The flag depends on the length of eight, not on the content: "abcdefgh" is rearranged as well,
  // characters 7-8 first, then 5-6, then 1-4. Seven characters are refused and stay as they are.
  const Case format[] = {{"20200105", true, "05/01/2020"},
                         {"2020015", false, "2020015"},
                         {"abcdefgh", true, "gh/ef/abcd"}};
  for (const Case& c : format) {
    std::string text = c.stored;
    EXPECT_EQ(xMain::FormatDate(&text), c.formatOk) << c.stored;
    EXPECT_EQ(text, c.shown) << c.stored;
  }
  // The parts are taken by position, so slashes and hyphens both work: 05/01/2020 gives 2020, 01,
  // 05.
  const std::pair<const char*, const char*> unformat[] = {{"05/01/2020", "20200105"},
                                                          {"31-12-2020", "20201231"}};
  for (const auto& [shown, stored] : unformat) {
    std::string text = shown;
    EXPECT_TRUE(xMain::UnformatDate(&text));
    EXPECT_EQ(text, stored);
  }
  // Without leading zeros the text has eight characters where the ten of DD/MM/YYYY are needed, so
  // it is refused untouched.
  std::string shortText = "5/1/2020";
  EXPECT_FALSE(xMain::UnformatDate(&shortText));
  EXPECT_EQ(shortText, "5/1/2020");

  // A stored date needs eight digits that name a real day: 30 February and month 13 fail, 29
  // February 2024 passes. The year 0099 is refused too.
  const std::pair<const char*, bool> stored[] = {{"20200105", true},  {"20200230", false},
                                                 {"2020015", false},  {"20201301", false},
                                                 {"00991231", false}, {"20240229", true}};
  for (const auto& [text, valid] : stored) {
    // The locales order day, month and year differently; a stored date must give the same answer
    // under each of them.
    for (const char* locale : {"en_US", "de_DE", "nl_NL"}) {
      UseLocale(locale);
      EXPECT_EQ(xMain::IsValidStoredDate(text), valid) << text << " " << locale;
    }
  }
}

TEST_F(ValueConversionTest, TimeConversions) {
  clssGlobals_ state;
  struct Case {
    const char* before;
    bool ok;
    const char* after;
  };
  // The flag tells whether the text was long enough, not whether it is a time. "0930" is too short
  // and gives false, while "246000" gives true and is still left unformatted because there is no
  // hour 24.
  const Case format[] = {
      {"0930", false, "0930"},        {"093000", true, "09:30:00"},
      {"235959", true, "23:59:59"},   {"246000", true, "246000"},  // not a time: left as it was
      {"0930001", true, "09:30:001"},
  };
  for (const Case& c : format) {
    std::string text = c.before;
    EXPECT_EQ(xMain::FormatTime(&text, state), c.ok) << c.before;
    EXPECT_EQ(text, c.after) << c.before;
  }
  // The same split of meaning on the way back: "25:30:00" has the right length and gives true, but
  // keeps its colons because 25 is no hour.
  const Case unformat[] = {
      {"09:30:00", true, "093000"},
      {"9:30:00", false, "9:30:00"},
      {"25:30:00", true, "25:30:00"},
  };
  for (const Case& c : unformat) {
    std::string text = c.before;
    EXPECT_EQ(xMain::UnformatTime(&text, state), c.ok) << c.before;
    EXPECT_EQ(text, c.after) << c.before;
  }
}

TEST_F(ValueConversionTest, DecimalSeparatorByTagKind) {
  // The tags have the same layout; the field after the name holds the kind, 2 here and 3 in the
  // next one. Only the kind 2 tag has its decimal symbol exchanged.
  const std::string floatTag = "Scale,2,/#document/Root/Scale,,,,0,,0";
  const std::string intTag = "Count,3,/#document/Root/Count,,,,0,,0";
  UseLocale("de_DE.UTF-8");
  // True goes from the stored point to the locale's symbol, false goes back to the point.
  EXPECT_EQ(xMain::ConvertDecimalSeparator(&floatTag, "1.5", true), "1,5");
  EXPECT_EQ(xMain::ConvertDecimalSeparator(&floatTag, "1,5", false), "1.5");
  EXPECT_EQ(xMain::ConvertDecimalSeparator(&intTag, "1.5", true), "1.5");
  // Without a tag the kind is unknown and the text comes back unchanged.
  EXPECT_EQ(xMain::ConvertDecimalSeparator(nullptr, "1.5", true), "1.5");
  UseLocale("en_US.UTF-8");
  // The locale's symbol is already the point, so there is nothing to exchange.
  EXPECT_EQ(xMain::ConvertDecimalSeparator(&floatTag, "1.5", true), "1.5");
}

TEST_F(ValueConversionTest, LocaleStringsAndLanguageNames) {
  struct Case {
    const char* locale;
    const char* decimal;
    const char* localized;
    bool english;
  };
  // Only some languages add a suffix: German, French and Arabic do here. Spanish keeps the plain
  // name although it is not English, so a missing suffix does not mean an English locale. The C
  // locale counts as English.
  const Case cases[] = {
      {"de_DE.UTF-8", ",", "Size_DESCRIPTION_DEU_", false},
      {"fr_FR", ",", "Size_DESCRIPTION_FRA_", false},
      {"ar_SA", ".", "Size_DESCRIPTION_ARA_", false},
      {"en_US.UTF-8", ".", "Size_DESCRIPTION_", true},
      {"en_GB", ".", "Size_DESCRIPTION_", true},
      {"es_ES", ",", "Size_DESCRIPTION_", false},
      {"C", ".", "Size_DESCRIPTION_", true},
  };
  for (const Case& c : cases) {
    UseLocale(c.locale);
    std::string decimal;
    EXPECT_TRUE(xMain::GetLocaleString(kLocaleDecimal, &decimal));
    EXPECT_EQ(decimal, c.decimal) << c.locale;
    EXPECT_EQ(xMain::GetLocalizedAttribName("Size", "_DESCRIPTION_"), c.localized) << c.locale;
    EXPECT_EQ(xMain::IsEnglishLocale(), c.english) << c.locale;
  }
  std::string text = "keep";
  // An unknown id fails and also empties the output; the old "keep" does not survive.
  EXPECT_FALSE(xMain::GetLocaleString(9999, &text));
  EXPECT_EQ(text, "");
}

TEST_F(ValueConversionTest, IsValidDateNeedsLeadingZerosAndGivesThePattern) {
  std::string pattern;
  // The pattern is the user's short date format, not the layout of the tested text: 2020/12/31
  // goes with M/d/yyyy here and 2020-12-31 with dd.MM.yyyy below.
  EXPECT_TRUE(modAPIIMP::IsValidDate("2020/12/31", &pattern));
  EXPECT_EQ(pattern, "M/d/yyyy");
  // Month and day need two digits and the year four, and all three parts must be there.
  EXPECT_FALSE(modAPIIMP::IsValidDate("2020/1/2", &pattern));
  EXPECT_FALSE(modAPIIMP::IsValidDate("2020/12", &pattern));
  EXPECT_FALSE(modAPIIMP::IsValidDate("20/12/31", &pattern));
  EXPECT_FALSE(modAPIIMP::IsValidDate("", &pattern));
  UseLocale("de_DE");
  EXPECT_TRUE(modAPIIMP::IsValidDate("2020-12-31", &pattern));
  EXPECT_EQ(pattern, "dd.MM.yyyy");
}

TEST_F(ValueConversionTest, SmallTextHelpers) {
  std::string text = "12/a-3 4";
  // Only the first character of the second argument is used. Each non-digit is replaced on its
  // own, so "/a-" becomes three points and the length stays the same.
  modAPIIMP::ReplaceNonDigits(&text, ".x");
  EXPECT_EQ(text, "12...3.4");
  // Blanks around the word and letter case do not matter. Of the numbers listed only 1 is true,
  // and the short form "y" is not accepted.
  const std::pair<const char*, bool> truths[] = {{" true ", true}, {"Yes", true}, {"1", true},
                                                 {"on", true},     {"no", false}, {"2", false},
                                                 {"", false},      {"y", false}};
  for (const auto& [word, truth] : truths) EXPECT_EQ(modAPIIMP::IsTrue(word), truth) << word;
}

TEST_F(ValueConversionTest, AtomsHoldStoredValues) {
  const uint16_t atom = AddAtom("{SRS}WGS 84");
  // Text atoms start at 0xC000. The test stops here on failure because the lookups below need a
  // valid atom.
  ASSERT_GE(atom, 0xC000);
  EXPECT_EQ(AddAtom("{srs}wgs 84"), atom);  // the same text, case ignored
  std::string text = "stale";
  EXPECT_TRUE(modAPIIMP::GetAtomText(atom, &text));
  // The spelling of the first add is kept; adding the lower-case form did not change it.
  EXPECT_EQ(text, "{SRS}WGS 84");
  EXPECT_TRUE(modAPIIMP::GetAtomText(12, &text));  // no such atom: empty, still true
  EXPECT_EQ(text, "");
  // Zero means that nothing was added: an empty text and one of 256 characters are both refused.
  EXPECT_EQ(AddAtom(""), 0);
  EXPECT_EQ(AddAtom(std::string(256, 'a')), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
