// Name/value list operations. The XML load and save live in property_lookup_xml.cc.
#include "utility/property_lookup.h"

#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return StringUtility::isEqualString(a, b, true);
}

// Being a template, it serves const and non-const lists and gives the matching iterator type. The
// search is linear from the front and gives end() when no name matches.
template <typename Pairs>
auto FindName(Pairs& pairs, const std::string& name) {
  auto it = pairs.begin();
  for (; it != pairs.end(); ++it) {
    if (SameName(it->first, name)) break;
  }
  return it;
}

}  // namespace

// Even a plain read adds a missing name, so use has or getString to ask without changing the list.
std::string& PropertyLookUp::operator[](const std::string& name) {
  auto it = FindName(pairs, name);
  if (it == pairs.end()) {
    pairs.emplace_back(name, std::string());
    return pairs.back().second;
  }
  // A value assigned through the returned reference is stored as given and trimmed only by the
  // next access here.
  it->second = chopSpaces(it->second);
  return it->second;
}

PropertyLookUp::Pair PropertyLookUp::operator[](uint32_t index) const {
  if (index >= pairs.size()) return pairs.back();
  return pairs[index];
}

uint32_t PropertyLookUp::size() const { return static_cast<uint32_t>(pairs.size()); }

void PropertyLookUp::clear() { pairs.clear(); }

bool PropertyLookUp::has(const std::string& name) const {
  return FindName(pairs, name) != pairs.end();
}

bool PropertyLookUp::remove(const std::string& name) {
  auto it = FindName(pairs, name);
  if (it == pairs.end()) return false;
  // If a later pair has the same name, lookups find that one from now on.
  pairs.erase(it);
  return true;
}

std::string PropertyLookUp::getString(const std::string& name, std::string fallback) const {
  auto it = FindName(pairs, name);
  if (it != pairs.end()) {
    std::string value = chopSpaces(it->second);
    // A value of spaces only counts as missing and leads to the fallback.
    if (!value.empty()) return value;
  }
  return chopSpaces(fallback);
}

double PropertyLookUp::getDouble(const std::string& name, double fallback,
                                 double percentFallback) const {
  const std::string value = getString(name);
  if (StringUtility::isPercent(value)) {
    // "50%" gives 50 / 100 = 0.5. percentFallback is itself a percentage and is divided too, so 25
    // gives 0.25, while fallback is returned undivided.
    return StringUtility::percentToDouble(value, percentFallback) / 100.0;
  }
  return StringUtility::toDouble(value, fallback);
}

int32_t PropertyLookUp::getLong(const std::string& name, int32_t fallback) const {
  return StringUtility::toLong(getString(name), fallback);
}

uint32_t PropertyLookUp::getULong(const std::string& name, uint32_t fallback) const {
  return StringUtility::toULong(getString(name), fallback);
}

bool PropertyLookUp::getBool(const std::string& name, bool fallback) const {
  return StringUtility::toBoolean(getString(name), fallback);
}

bool PropertyLookUp::merge(const PropertyLookUp& other, bool skipEmpty, const std::string& prefix,
                           const std::string& suffix) {
  // Copy first so that merging a list into itself reads a stable list.
  const std::vector<Pair> source = other.pairs;
  for (const Pair& pair : source) {
    // Looks at the untrimmed value, so one made of spaces is still copied. Names go through
    // operator[], so a target that already exists is overwritten in place: with prefix "db.",
    // "host" sets "db.host".
    if (skipEmpty && pair.second.empty()) continue;
    (*this)[prefix + pair.first + suffix] = pair.second;
  }
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
