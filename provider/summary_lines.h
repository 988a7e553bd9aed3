// The pipe-separated summary records of sessions and usage that the provider reports.
// Thread-safe: pure functions; every result is a new text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QUARLO::Veldra::ServiceProviderCore {

// The most bytes of a client's text that a record or report line quotes; a longer text is cut
// there (never inside a UTF-8 character) and ends with "...".
inline constexpr size_t kMaxQuotedText = 256;

// The text with every '|' and every control character (below 0x20, and 0x7F) replaced by '_', so
// that a field cannot split its record or start a new line, and cut to kMaxQuotedText.
[[nodiscard]] std::string SanitizeRecordField(const std::string& text);

// The text with every control character replaced by '_' and cut to kMaxQuotedText, for report
// lines that quote a client.
[[nodiscard]] std::string SanitizeReportText(const std::string& text);

// "SummarySessionStart|id|time|service|user|machine|application", each field sanitised.
[[nodiscard]] std::string FormatSessionStartLine(const std::string& sessionId,
                                                 const std::string& timeStamp,
                                                 const std::string& serviceName,
                                                 const std::string& userName,
                                                 const std::string& machineName,
                                                 const std::string& applicationName);

// "SummarySessionEnd|id|time|duration", the duration written with "%0.6lf".
[[nodiscard]] std::string FormatSessionEndLine(const std::string& sessionId,
                                               const std::string& timeStamp, double duration);

// "SummaryUsageInfo|host|endpoint|workingSet|pagefileUsage|connections", numbers in decimal.
[[nodiscard]] std::string FormatUsageInfoLine(const std::string& hostName,
                                              const std::string& endpoint, uint32_t workingSetSize,
                                              uint32_t pagefileUsage, uint32_t connectionCount);

}  // namespace QUARLO::Veldra::ServiceProviderCore
