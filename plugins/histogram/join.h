// Joining values into one text: the bin count lists of the histogram metadata.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kitra {

// Each text but the last followed by the separator, then the last; empty for an empty list.
std::string joinStrings(const std::vector<std::string>& texts, const std::string& separator);
// Every value printed with the format (one unsigned long argument), joined by the separator
// (", " when null); count 0 gives an empty text.
std::string joinFormatted(const uint32_t* values, uint32_t count, const char* format,
                          const char* separator);

}  // namespace Kitra
