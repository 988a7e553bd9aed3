// Reading numbered property families ("Name-1", "Name-2", ...) from a property list.
// Thread-safe: a pure function of its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/property_lookup.h"

namespace Kitra {

// Element n - 1 is the value of name + "-" + n for n = 1..count; the fallback of each is the value
// of the plain name (namedDefault set, itself falling back to defaultValue) or defaultValue.
std::vector<std::string> GetIndexedProperties(
    const QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp& properties, const std::string& name,
    uint32_t count, const std::string& unusedText1, const std::string& unusedText2,
    const std::string& defaultValue, bool namedDefault);

}  // namespace Kitra
