// Fuzz target: the store's reader of raster group data buffers (length, footprint and seamline
// polygons) as the data provider hands them over, and the polygon buffer reader under it. A
// polygon that loads saves again and loads to the same points.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "store/tx_raster_item_store.h"
#include "utility/status.h"

namespace {

namespace SC = QUARLO::Veldra::ServiceCore;
namespace Pixmor = QUARLO::Veldra::Pixmor;
using QUARLO::Veldra::GeneralUtilityLib::Status;
using QUARLO::Veldra::Global::NameValueMap;

constexpr int kAddsPerStore = 2000;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The store's cache files go to a private folder, removed at exit (the name is kept for the life
// of the process, so the exit handler still finds it).
const std::string& PrivateFolder() {
  static const std::string* const folder = [] {
    char name[] = "/tmp/storia-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) __builtin_trap();
    ::setenv("TMPDIR", name, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(PrivateFolder(), ec);
    });
    return new std::string(name);
  }();
  return *folder;
}

// A UTM 33N service of 10 km x 5 km, as the data provider saves it.
std::unique_ptr<SC::TxRasterItemStore> NewStore() {
  (void)PrivateFolder();
  NameValueMap definition;
  definition["key_VelxDef_ServiceSrs"] = "<Srs><Prj>EPSG:32633</Prj></Srs>";
  definition["key_VelxDef_ServiceEnvelopeXMin"] = "500000";
  definition["key_VelxDef_ServiceEnvelopeYMin"] = "5700000";
  definition["key_VelxDef_ServiceEnvelopeXMax"] = "510000";
  definition["key_VelxDef_ServiceEnvelopeYMax"] = "5705000";
  definition["key_VelxDef_MinPixelSize"] = "0.5";
  definition["key_VelxDef_MaxPixelSize"] = "100";
  definition["key_VelxDef_ServiceName"] = "Fuzz";
  uint32_t size = 0;
  Check(definition.Save(&size, nullptr) == 1);
  std::vector<uint8_t> buffer(size);
  Check(definition.Save(&size, buffer.data()) == 1);
  auto store = std::make_unique<SC::TxRasterItemStore>();
  Check(store->Init(size, buffer.data()) == 1);
  return store;
}

void Polygon(const uint8_t* data, size_t size) {
  Pixmor::Polygon polygon;
  Status status;
  if (!Pixmor::IShapeConverter::LoadPolygonFromBuffer(data, static_cast<uint32_t>(size), polygon,
                                                      status)) {
    Check(polygon.points.empty() && !status.items.empty());
    return;
  }
  uint32_t needed = 0;
  if (!Pixmor::IShapeConverter::SavePolygonToBuffer(polygon, nullptr, &needed, nullptr)) return;
  std::vector<uint8_t> saved(needed);
  Check(Pixmor::IShapeConverter::SavePolygonToBuffer(polygon, saved.data(), &needed, nullptr));
  Pixmor::Polygon again;
  Status second;
  Check(Pixmor::IShapeConverter::LoadPolygonFromBuffer(saved.data(), needed, again, second));
  Check(again.parts == polygon.parts && again.points.size() == polygon.points.size());
  for (size_t i = 0; i < again.points.size(); ++i) {
    Check(std::memcmp(&again.points[i], &polygon.points[i], sizeof(polygon.points[i])) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static std::unique_ptr<SC::TxRasterItemStore> store;
  static int adds = 0;
  if (!store || adds == kAddsPerStore) {
    store.reset();
    store = NewStore();
    adds = 0;
  }
  ++adds;
  (void)store->AddRasterGroupData(static_cast<uint32_t>(size), data);
  // The polygons inside, read on their own: the footprint after the two length fields.
  if (size >= 8) Polygon(data + 8, size - 8);
  Polygon(data, size);
  return 0;
}
