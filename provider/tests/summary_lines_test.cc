/*
 * Pins the exact text of the summary records and the clean-up of the fields they carry. Each table
 * row runs one input through both sanitizers, because the record form must lose the separator
 * while the report form keeps it. The other tests compare whole lines, so a changed field order or
 * number format fails here.
 */
#include "provider/summary_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

TEST(SummaryLinesTest, FieldsLoseSeparatorsAndControlCharacters) {
  struct Case {
    std::string in;
    std::string record;
    std::string report;
  };
  // Lengths count in bytes: 256 pass unchanged, longer text is cut and gets three dots. 255 z plus
  // a two-byte character make 257; a cut at 256 would split that character, so it goes whole. The
  // NUL case passes its length, 5, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain name", "plain name", "plain name"},
      {"a|b", "a_b", "a|b"},
      {"line\nbreak\r", "line_break_", "line_break_"},
      {std::string("nul\0x", 5), "nul_x", "nul_x"},
      {"tab\there\x7f", "tab_here_", "tab_here_"},
      {"caf\xc3\xa9 %s", "caf\xc3\xa9 %s", "caf\xc3\xa9 %s"},
      {"", "", ""},
      // A client's text of any length is cut, never inside a character.
      {std::string(10000, 'x'), std::string(256, 'x') + "...", std::string(256, 'x') + "..."},
      {std::string(256, 'y'), std::string(256, 'y'), std::string(256, 'y')},
      {std::string(255, 'z') + "\xc3\xa9", std::string(255, 'z') + "...",
       std::string(255, 'z') + "..."},
      {std::string(300, '\n'), std::string(256, '_') + "...", std::string(256, '_') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeRecordField(c.in), c.record);
    EXPECT_EQ(SanitizeReportText(c.in), c.report);
  }
}

TEST(SummaryLinesTest, RecordsHaveTheirFixedLayout) {
  EXPECT_EQ(FormatSessionStartLine("id", "2026-01-02T03:04:05.006", "svc", "u", "m", "a"),
            "SummarySessionStart|id|2026-01-02T03:04:05.006|svc|u|m|a");
  EXPECT_EQ(FormatSessionStartLine("id", "t", "svc", "", "", ""),
            "SummarySessionStart|id|t|svc|||");
  // Percent signs must come through as plain text, not act as a format.
  EXPECT_EQ(FormatSessionStartLine("id", "t", "s|x", "%n%s", "m\n", "a"),
            "SummarySessionStart|id|t|s_x|%n%s|m_|a");
  EXPECT_EQ(FormatSessionEndLine("id", "t", 12.5), "SummarySessionEnd|id|t|12.500000");
  EXPECT_EQ(FormatSessionEndLine("i|d", "t", 0.0), "SummarySessionEnd|i_d|t|0.000000");
  // The largest 32-bit unsigned value would show as -1 if formatted as signed.
  EXPECT_EQ(FormatUsageInfoLine("host", "5000", 4294967295u, 7, 2),
            "SummaryUsageInfo|host|5000|4294967295|7|2");
}

// A session's duration is written as "%.6f" writes it, whatever its size or sign.
TEST(SummaryLinesTest, DurationsAreWrittenWithSixDecimals) {
  const double durations[] = {0.0,     -0.0,   0.0000004, 0.0000005,     0.1234565,
                              2.5e-7,  59.999999949,      1234567.8901234, 1e20,
                              -3.25,   1e300,  std::numeric_limits<double>::infinity(),
                              std::nan("")};
  for (double duration : durations) {
    // 1e300 takes 301 digits, the point and six decimals, 308 characters in all, so 400 is enough.
    char expected[400];
    std::snprintf(expected, sizeof expected, "%0.6lf", duration);
    EXPECT_EQ(FormatSessionEndLine("id", "t", duration),
              std::string("SummarySessionEnd|id|t|") + expected)
        << duration;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
