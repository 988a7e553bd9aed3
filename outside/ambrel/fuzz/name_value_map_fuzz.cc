// Fuzz target: NameValueMap::Load of a binary form from another library. A form that loads saves
// again and loads to the same entries; a refused one leaves the map as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"

namespace {

using QUARLO::Veldra::Global::NameValueMap;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameEntries(const NameValueMap& a, const NameValueMap& b) {
  if (a.Size() != b.Size()) return false;
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second != j->second) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  NameValueMap map;
  map["Before"] = "kept";
  const NameValueMap before = map;
  if (map.Load(static_cast<uint32_t>(size), data) == 0) {
    Check(SameEntries(map, before));
    return 0;
  }
  uint32_t saved = 0;
  Check(map.Save(&saved, nullptr) == 1);
  Check(saved == map.SavedSize());
  std::vector<uint8_t> buffer(saved);
  Check(map.Save(&saved, buffer.data()) == 1);
  NameValueMap again;
  Check(again.Load(saved, buffer.data()) == 1);
  Check(SameEntries(map, again));
  // Every key is found again by its own name.
  for (const auto& [key, value] : map) Check(map.GetValue(key, "\x01missing") == value);
  (void)map.ToXmlString("Root");
  return 0;
}
