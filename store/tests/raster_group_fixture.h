// Test helpers for raster groups and items: rectangles as footprints, raster group data buffers
// made through the exported buffer writer, and saved property maps of groups and items.
// Used by one test at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "rasterprocess/raster_value_records.h"
#include "store/raster_item_store.h"
#include "store/tests/store_fixture.h"

namespace QUARLO::Veldra::ServiceCore::testing {

// A clockwise rectangle outline.
inline Pixmor::Polygon Rect(double xMin, double yMin, double xMax, double yMax) {
  Pixmor::Polygon p;
  p.parts = {0};
  p.points = {{xMin, yMax, 0}, {xMax, yMax, 0}, {xMax, yMin, 0}, {xMin, yMin, 0}, {xMin, yMax, 0}};
  return p;
}

// The raster group data buffer, made as the data provider makes it: size first, then filled.
inline std::vector<uint8_t> GroupData(const Pixmor::Polygon& footprint,
                                      const Pixmor::Polygon* seamline = nullptr) {
  uint32_t size = 0;
  GeneralUtilityLib::Status status;
  EXPECT_EQ(
      IRasterItemStore::SaveRasterItemDataToBuffer(&footprint, seamline, &size, nullptr, &status),
      0);
  std::vector<uint8_t> buffer(size, 0xAB);
  EXPECT_EQ(IRasterItemStore::SaveRasterItemDataToBuffer(&footprint, seamline, &size, buffer.data(),
                                                         &status),
            1)
      << status.ToTextString();
  EXPECT_EQ(size, buffer.size());
  return buffer;
}

inline std::vector<uint8_t> GroupProperties(const std::string& id, const std::string& name,
                                            const Definition& extra = {}) {
  Definition d = {{"RasterGroup/Field/RasterId", id}, {"RasterGroup/Field/RasterName", name}};
  for (const auto& [k, v] : extra) d = With(d, k, v);
  return Saved(d);
}

inline std::vector<uint8_t> ItemProperties(const std::string& id, double pixelSize,
                                           const Definition& extra = {}) {
  Definition d = {{"RasterItem/ItemId", id},
                  {"RasterItem/PixelSize", std::to_string(pixelSize)},
                  {"RasterItem/Enabled", "true"}};
  for (const auto& [k, v] : extra) d = With(d, k, v);
  return Saved(d);
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Adds through the store's interface, as the image service core does.
inline int32_t AddGroup(IRasterItemStore& store, const Pixmor::Polygon& footprint,
                        const std::string& id, const Definition& extra = {},
                        const Pixmor::Polygon* seamline = nullptr) {
  const std::vector<uint8_t> data = GroupData(footprint, seamline);
  if (store.AddRasterGroupData(static_cast<uint32_t>(data.size()), data.data()) != 1) return 0;
  const std::vector<uint8_t> props = GroupProperties(id, "name-" + id, extra);
  return store.AddRasterGroupProperties(static_cast<uint32_t>(props.size()), props.data());
}

inline int32_t AddItem(IRasterItemStore& store, const std::string& id, double pixelSize,
                       const std::string& data, const Definition& extra = {}) {
  const std::vector<uint8_t> props = ItemProperties(id, pixelSize, extra);
  if (store.AddRasterItemProperties(static_cast<uint32_t>(props.size()), props.data()) != 1) {
    return 0;
  }
  const std::vector<uint8_t> bytes = Bytes(data);
  return store.AddRasterItemData(static_cast<uint32_t>(bytes.size()), bytes.data());
}

inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

inline void PutU32At(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace QUARLO::Veldra::ServiceCore::testing
