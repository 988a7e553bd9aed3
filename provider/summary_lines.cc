#include "provider/summary_lines.h"

#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

using GeneralUtilityLib::StringUtility;

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// At most kMaxQuotedText bytes of the text, cut before a character's first byte.
std::string Cut(const std::string& text) {
  if (text.size() <= kMaxQuotedText) return text;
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
  return StringUtility::printToString(
      "SummarySessionStart|%s|%s|%s|%s|%s|%s", SanitizeRecordField(sessionId).c_str(),
      SanitizeRecordField(timeStamp).c_str(), SanitizeRecordField(serviceName).c_str(),
      SanitizeRecordField(userName).c_str(), SanitizeRecordField(machineName).c_str(),
      SanitizeRecordField(applicationName).c_str());
}

std::string FormatSessionEndLine(const std::string& sessionId, const std::string& timeStamp,
                                 double duration) {
  return StringUtility::printToString("SummarySessionEnd|%s|%s|%0.6lf",
                                      SanitizeRecordField(sessionId).c_str(),
                                      SanitizeRecordField(timeStamp).c_str(), duration);
}

std::string FormatUsageInfoLine(const std::string& hostName, const std::string& endpoint,
                                uint32_t workingSetSize, uint32_t pagefileUsage,
                                uint32_t connectionCount) {
  return StringUtility::printToString(
      "SummaryUsageInfo|%s|%s|%lu|%lu|%lu", SanitizeRecordField(hostName).c_str(),
      SanitizeRecordField(endpoint).c_str(), static_cast<unsigned long>(workingSetSize),
      static_cast<unsigned long>(pagefileUsage), static_cast<unsigned long>(connectionCount));
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
