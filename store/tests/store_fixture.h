// Test helpers of the store: service definitions in their saved name/value form, and a private
// temporary folder for the store's cache files.
// Used by one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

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
class PrivateTemp : public TestSupport::TempFolder {
 public:
  PrivateTemp() : TempFolder("storia-test"), environment_("TMPDIR", path()) {}
  // Number of files anywhere below the folder.
  [[nodiscard]] size_t FileCount() const { return TestSupport::CountFiles(path()); }
  // TMPDIR and any other variable changed for the object's life.
  [[nodiscard]] TestSupport::EnvironmentScope& Environment() { return environment_; }

 private:
  TestSupport::EnvironmentScope environment_;
};

}  // namespace QUARLO::Veldra::ServiceCore::testing
