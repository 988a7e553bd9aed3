/*
 * Builds the provider's summary records as one-line texts with '|' between the fields. Text fields
 * pass through SanitizeRecordField, which cuts first and replaces afterwards, so the number of
 * bars in a line depends only on the kind of record.
 */
#include "provider/summary_lines.h"

#include <charconv>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

using GeneralUtilityLib::StringUtility;

bool IsControl(char c) {
  // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative, count
  // as below 0x20 and be replaced.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// At most kMaxQuotedText bytes of the text, cut before a character's first byte.
std::string Cut(const std::string& text) {
  if (text.size() <= kMaxQuotedText) return text;
  // The text is longer than the limit here, so text[end] exists. With a three-byte character at
  // 255 to 257, byte 256 is a continuation byte, end drops to 255 and the whole character is left
  // out.
  size_t end = kMaxQuotedText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

}  // namespace

std::string SanitizeRecordField(const std::string& text) {
  std::string clean = Cut(text);
  for (char& c : clean) {
    if (c == '|' || IsControl(c)) c = '_';
  }
  return clean;
}

std::string SanitizeReportText(const std::string& text) {
  std::string clean = Cut(text);
  for (char& c : clean) {
    if (IsControl(c)) c = '_';
  }
  return clean;
}

std::string FormatSessionStartLine(const std::string& sessionId, const std::string& timeStamp,
                                   const std::string& serviceName, const std::string& userName,
                                   const std::string& machineName,
                                   const std::string& applicationName) {
  // Written every session: joined directly rather than through a printf format.
  std::string line = "SummarySessionStart";
  // An empty field still adds its bar, so a reader finds each field at a fixed position.
  for (const std::string* field :
       {&sessionId, &timeStamp, &serviceName, &userName, &machineName, &applicationName}) {
    line += '|';
    line += SanitizeRecordField(*field);
  }
  return line;
}

std::string FormatSessionEndLine(const std::string& sessionId, const std::string& timeStamp,
                                 double duration) {
  // The duration as "%.6f" prints it in the C locale.
  char seconds[400];
  // A double has at most 309 digits before the point; with sign, point and six decimals that is
  // 317 characters, so the buffer holds every value.
  const std::to_chars_result written = std::to_chars(
      seconds, seconds + sizeof seconds, duration, std::chars_format::fixed, 6);
  return "SummarySessionEnd|" + SanitizeRecordField(sessionId) + "|" +
         SanitizeRecordField(timeStamp) + "|" + std::string(seconds, written.ptr);
}

std::string FormatUsageInfoLine(const std::string& hostName, const std::string& endpoint,
                                uint32_t workingSetSize, uint32_t pagefileUsage,
                                uint32_t connectionCount) {
  // The casts match %lu, since uint32_t may be narrower than unsigned long.
  return StringUtility::printToString(
      "SummaryUsageInfo|%s|%s|%lu|%lu|%lu", SanitizeRecordField(hostName).c_str(),
      SanitizeRecordField(endpoint).c_str(), static_cast<unsigned long>(workingSetSize),
      static_cast<unsigned long>(pagefileUsage), static_cast<unsigned long>(connectionCount));
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
