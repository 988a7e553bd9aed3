// The process's local atom table: short texts kept under 16-bit numbers for list entries.
// Thread-safe: one table per process behind a lock; atoms are never deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace QUARLO::Veldra::Formulo {

// Text atoms are numbered from 0xC000 up; the same text (letter case ignored) gives the same
// atom. 0 for an empty text, a text longer than 255 characters or a full table.
[[nodiscard]] uint16_t AddAtom(std::string_view text);
// The text of an atom as it was first added; false for an unknown atom.
[[nodiscard]] bool GetAtomName(uint16_t atom, std::string* text);

namespace modAPIIMP {

// The text of an atom (at most 260 characters; empty for an unknown atom). Always true.
bool GetAtomText(int32_t atom, std::string* text);

}  // namespace modAPIIMP
}  // namespace QUARLO::Veldra::Formulo
