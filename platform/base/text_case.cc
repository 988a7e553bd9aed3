/*
 * Compares byte ranges after folding both sides with LowerAscii, with a length check ahead of the
 * comparison.
 */
#include "platform/base/text_case.h"

#include <algorithm>

namespace QUARLO::Veldra::Platform {

namespace {

// Folds both sides, so neither argument has to be in lower case already.
bool SameFolded(char a, char b) { return LowerAscii(a) == LowerAscii(b); }

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameFolded);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // The length check must come first: std::equal reads as many characters from text as prefix has
  // and would run past the end of a shorter text. An empty prefix matches any text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), SameFolded);
}

}  // namespace QUARLO::Veldra::Platform
