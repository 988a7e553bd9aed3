// Number readings of the form builder: the leading number of a definition text, rounded as the
// system rounds to whole numbers, and numbers written in the user's number format.
// Thread-safe: pure functions (the user's format is read from the locale at each call).
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Formulo::BuilderNumbers {

// The leading number of a text (blanks skipped, reading stops at the first character that cannot
// continue it); false, *value untouched, without one.
bool Leading(const std::string& text, double* value);
// The leading number rounded half to even (0 without one).
[[nodiscard]] int32_t LeadingInt(const std::string& text);
// A number written as the user's locale writes it (whole numbers without decimals).
[[nodiscard]] std::string Format(double value);

}  // namespace QUARLO::Veldra::Formulo::BuilderNumbers
