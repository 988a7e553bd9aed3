// Test helpers of the store: service definitions in their saved name/value form, and a private
// temporary folder for the store's cache files.
// Used by one test at a time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "outside/ambrel/name_value_map.h"

namespace QUARLO::Veldra::ServiceCore::testing {

using Definition = std::vector<std::pair<std::string, std::string>>;

// A UTM 33N service of 10 km x 5 km.
inline Definition UtmService() {
  return {
      {"key_VelxDef_ServiceSrs", "<Srs><Prj>EPSG:32633</Prj></Srs>"},
      {"key_VelxDef_ServiceEnvelopeXMin", "500000"},
      {"key_VelxDef_ServiceEnvelopeYMin", "5700000"},
      {"key_VelxDef_ServiceEnvelopeXMax", "510000"},
      {"key_VelxDef_ServiceEnvelopeYMax", "5705000"},
      {"key_VelxDef_MinPixelSize", "0.5"},
      {"key_VelxDef_MaxPixelSize", "100"},
      {"key_VelxDef_ServiceName", "Orthos"},
  };
}

inline Definition With(Definition d, const std::string& key, const std::string& value) {
  for (auto& [k, v] : d) {
    if (k == key) {
      v = value;
      return d;
    }
  }
  d.emplace_back(key, value);
  return d;
}

inline Definition Without(Definition d, const std::string& key) {
  std::erase_if(d, [&](const auto& e) { return e.first == key; });
  return d;
}

// The saved form of the definition, as the data provider hands it over.
inline std::vector<uint8_t> Saved(const Definition& d) {
  Global::NameValueMap map;
  for (const auto& [k, v] : d) map[k] = v;
  uint32_t size = 0;
  EXPECT_EQ(map.Save(&size, nullptr), 1);
  std::vector<uint8_t> buffer(size);
  EXPECT_EQ(map.Save(&size, buffer.data()), 1);
  buffer.resize(size);
  return buffer;
}

// Points TMPDIR at a private folder for the life of the object.
class PrivateTemp {
 public:
  PrivateTemp() {
    char name[] = "/tmp/storia-test-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    const char* old = getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTemp() {
    if (hadOld_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTemp(const PrivateTemp&) = delete;
  PrivateTemp& operator=(const PrivateTemp&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  // Number of files anywhere below the folder.
  [[nodiscard]] size_t FileCount() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_)) {
      if (e.is_regular_file()) ++n;
    }
    return n;
  }

 private:
  std::string path_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace QUARLO::Veldra::ServiceCore::testing
