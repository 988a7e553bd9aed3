// Backslash escapes of definition texts and the shared list utilities (split item, sort).
// Thread-safe: pure functions on their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QUARLO::Veldra::Formulo {

namespace xMain {

// The lines of a text whose line breaks are written as backslash-n (not when that backslash
// follows another backslash). A non-empty rest becomes the last line; an empty text has none.
void SplitEscapedLines(std::string_view text, std::vector<std::string>* lines);

// Splits at the first delimiter character that is first or not behind a backslash; without one
// both parts are the whole text. Both parts are then unescaped. False, outputs untouched, for an
// empty text.
[[nodiscard]] bool SplitAtUnescaped(std::string_view text, std::string_view delimiter,
                                    std::string* left, std::string* right);

}  // namespace xMain

namespace modAPIIMP {

// The text with every escaping backslash removed: a backslash makes the next character literal
// (two give one); a backslash at the very end is dropped.
void UnescapeBackslashes(std::string_view text, std::string* result);

}  // namespace modAPIIMP

namespace modCom {

// Every backslash-n becomes CR LF (no escaping of the backslash here).
void ExpandNewlines(std::string_view text, std::string* result);

// Item `index` (from 0) of the text split at the delimiter; false, *item untouched, when there is
// no such item (an empty text has none).
[[nodiscard]] bool SplitItem(std::string_view text, int32_t index, std::string_view delimiter,
                             std::string* item);

// Bubble sort in place, letter case ignored: order 2 descending, any other non-zero order
// ascending; equal texts keep their places. Order 0 does nothing and gives false.
[[nodiscard]] bool SortStrings(std::vector<std::string>* items, int32_t order);

}  // namespace modCom
}  // namespace QUARLO::Veldra::Formulo
