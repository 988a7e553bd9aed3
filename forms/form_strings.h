// Small text helpers of the form engine: blanks trimming, case-blind comparison, splitting.
// Thread-safe: pure functions on their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QUARLO::Veldra::Formulo {

// The text without leading and trailing blanks (only the space character counts as a blank).
[[nodiscard]] std::string TrimBlanks(std::string_view text);
// ASCII upper and lower case.
[[nodiscard]] std::string ToUpper(std::string_view text);
[[nodiscard]] std::string ToLower(std::string_view text);
// Equality and containment without regard to ASCII letter case.
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);
[[nodiscard]] bool ContainsNoCase(std::string_view text, std::string_view part);
// -1, 0 or 1 as a text comparison that ignores ASCII letter case.
[[nodiscard]] int CompareNoCase(std::string_view a, std::string_view b);
// The parts of the text between the delimiters; an empty text gives one empty part.
[[nodiscard]] std::vector<std::string> SplitText(std::string_view text, std::string_view delimiter);
// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
[[nodiscard]] std::string ReplaceAll(std::string_view text, std::string_view from,
                                     std::string_view to);
// A whole decimal integer with an optional sign and surrounding blanks, within the range of T.
[[nodiscard]] std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max);

}  // namespace QUARLO::Veldra::Formulo
