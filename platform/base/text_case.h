// Case-insensitive comparison of texts, the one the platform layer and the utility library use:
// ASCII letters fold as the "C" locale folds them, every other byte compares as it is.
// Thread-safe: functions without state.
#pragma once

#include <string_view>

namespace QUARLO::Veldra::Platform {

// The lower-case form of an ASCII letter; any other byte as it is.
[[nodiscard]] constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] bool EqualsIgnoringCase(std::string_view a, std::string_view b);
[[nodiscard]] bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace QUARLO::Veldra::Platform
