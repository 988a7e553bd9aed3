// Polygon buffers of the raster core: a polygon outline written to and read from a flat byte
// buffer, as raster groups carry their footprints and seamlines between libraries.
// Stateless and thread-safe; the caller owns every buffer and polygon it passes.
#pragma once

#include <cstdint>

#include "rasterprocess/raster_value_records.h"
#include "utility/status.h"

namespace QUARLO::Veldra::Pixmor {

// Layout (all numbers little-endian): u32 part count P, u32 point count N, P x u32 part start
// indexes, then N points of three doubles (x, y, z). A buffer holds exactly 8 + 4P + 24N bytes.
class IShapeConverter {
 public:
  // Size of the buffer the polygon needs.
  [[nodiscard]] static uint32_t PolygonBufferSize(const Pixmor::Polygon& polygon);
  // With a null buffer, stores the needed size through size and returns true. Otherwise *size
  // is the buffer's capacity on entry: too small gives false with an item put in front of the
  // status (when given) and the needed size stored; else the polygon is written and *size set to
  // the bytes written. A null size pointer or a polygon whose parts do not index its points
  // gives false.
  static bool SavePolygonToBuffer(const Pixmor::Polygon& polygon, void* buffer, uint32_t* size,
                                  GeneralUtilityLib::Status* status);
  // Reads a polygon from exactly size bytes; every count and index is checked against the
  // buffer before use. False with an item put in front of the status for a buffer that is not a
  // polygon buffer; the polygon is then left empty.
  static bool LoadPolygonFromBuffer(const void* buffer, uint32_t size, Pixmor::Polygon& polygon,
                                    GeneralUtilityLib::Status& status);
};

}  // namespace QUARLO::Veldra::Pixmor
