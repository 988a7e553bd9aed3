// Polygonal GEOS geometries kept packed, for layers of many records: the rings' coordinates (each
// ring without its closing point) and counts in large blocks, about 80 bytes for a footprint of
// four corners where the GEOS geometry takes several hundred. A packed shape gives back the same
// geometry, coordinate for coordinate.
// Not thread-safe for Add and Clear; packed shapes may be read in parallel. The store owns its
// blocks; a packed shape stays where it is until Clear.
#pragma once

#include <geos_c.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside_raster/trabex/box_tree.h"

namespace QUARLO::Veldra::TarnexUtility::internal {

class PackedShapes {
 public:
  // Packs a non-empty polygon or multipolygon with a number the caller keeps beside it (a layer:
  // its shape's coordinate reference). Null when the geometry is of another kind or empty.
  [[nodiscard]] const uint8_t* Add(const GEOSGeometry* geometry, uint32_t tag);
  // Forgets every packed shape.
  void Clear();

  // The geometry of a packed shape, new (the caller owns it), or null when GEOS cannot make it.
  [[nodiscard]] static GEOSGeometry* Unpack(const uint8_t* packed);
  // The number packed with the shape.
  [[nodiscard]] static uint32_t Tag(const uint8_t* packed);
  // The bounding rectangle of the shape's points.
  [[nodiscard]] static Box Extent(const uint8_t* packed);

 private:
  // Room for n bytes that stay where they are.
  uint8_t* Reserve(size_t n);

  static constexpr size_t kBlock = size_t{1} << 20;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t used_ = kBlock;  // bytes used of the last block of kBlock bytes
};

}  // namespace QUARLO::Veldra::TarnexUtility::internal
