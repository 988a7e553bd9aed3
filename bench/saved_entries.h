// The saved form of key/value entries (a NameValueMap's buffer), as the data provider hands
// definitions, groups and items to a store; the store benchmarks build their inputs with it.
// Thread-safety: a function without state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "outside/ambrel/name_value_map.h"

namespace QUARLO::Veldra::Bench {

[[nodiscard]] inline std::vector<uint8_t> Saved(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  Global::NameValueMap map;
  for (const auto& [k, v] : entries) map[k] = v;
  uint32_t size = 0;
  (void)map.Save(&size, nullptr);
  std::vector<uint8_t> buffer(size);
  (void)map.Save(&size, buffer.data());
  buffer.resize(size);
  return buffer;
}

}  // namespace QUARLO::Veldra::Bench
