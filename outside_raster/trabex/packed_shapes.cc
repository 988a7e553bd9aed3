/*
 * Writes polygonal GEOS geometries as bytes into large blocks and builds them again on demand. Add
 * measures a shape, reserves one piece for it and then fills that piece in a single pass; Unpack,
 * Tag and Extent walk the same bytes with a cursor that moves on with each read. Writer and
 * readers must agree on the order and width of the fields, so a change to the layout has to be
 * made in all of them. No total length is stored: a reader relies on a pointer that Add returned
 * and that Clear has not released since.
 */
#include "outside_raster/trabex/packed_shapes.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "outside_raster/trabex/geos_support.h"

namespace QUARLO::Veldra::TarnexUtility::internal {

// A packed shape: the tag, the polygon count (with kMulti set for a multipolygon), then per
// polygon its ring count and per ring its point count and the points (x, y), the closing point
// left out. Counts are 32-bit, coordinates doubles, both in the machine's order.
namespace {

// The top bit of the polygon count, which leaves 31 bits for the number. It keeps a multipolygon
// with one member (0x80000001) apart from a plain polygon (1), so that Unpack gives back the same
// geometry type.
constexpr uint32_t kMulti = 0x80000000u;

// Copies with memcpy because a packed value need not be aligned: the 4-byte counts between rings
// can leave the doubles after them at an offset that is not a multiple of 8. The cursor is taken
// by reference and moves past the value.
uint32_t ReadCount(const uint8_t*& at) {
  uint32_t v = 0;
  std::memcpy(&v, at, sizeof v);
  at += sizeof v;
  return v;
}

double ReadDouble(const uint8_t*& at) {
  double v = 0;
  std::memcpy(&v, at, sizeof v);
  at += sizeof v;
  return v;
}

void Put(uint8_t*& at, const void* value, size_t size) {
  std::memcpy(at, value, size);
  at += size;
}

// The polygons of a polygon or multipolygon, or nothing for another kind.
std::vector<const GEOSGeometry*> PolygonsOf(GEOSContextHandle_t h, const GEOSGeometry* g) {
  // The pointers are borrowed from g: they must not be destroyed and are valid only while g lives.
  std::vector<const GEOSGeometry*> polygons;
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    polygons.push_back(g);
  } else if (type == GEOS_MULTIPOLYGON) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) polygons.push_back(GEOSGetGeometryN_r(h, g, i));
  }
  return polygons;
}

// The rings of a polygon: the shell, then the holes.
std::vector<const GEOSGeometry*> RingsOf(GEOSContextHandle_t h, const GEOSGeometry* polygon) {
  std::vector<const GEOSGeometry*> rings{GEOSGetExteriorRing_r(h, polygon)};
  const int holes = GEOSGetNumInteriorRings_r(h, polygon);
  for (int i = 0; i < holes; ++i) rings.push_back(GEOSGetInteriorRingN_r(h, polygon, i));
  return rings;
}

// Points of a closed ring without its closing point; 0 when the ring cannot be read.
uint32_t OpenSize(GEOSContextHandle_t h, const GEOSGeometry* ring) {
  const GEOSCoordSequence* seq = ring != nullptr ? GEOSGeom_getCoordSeq_r(h, ring) : nullptr;
  unsigned size = 0;
  // A closed ring has at least four points, the last equal to the first, so 0 is free to mean
  // failure. A four-cornered footprint has 5 points and gives 4.
  if (seq == nullptr || !GEOSCoordSeq_getSize_r(h, seq, &size) || size < 4) return 0;
  return size - 1;
}

GEOSGeometry* ReadRing(GEOSContextHandle_t h, const uint8_t*& at) {
  const uint32_t n = ReadCount(at);
  // One place more than was stored, for the closing point that is put back from x0, y0 after the
  // loop.
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, n + 1, 2);
  if (seq == nullptr) return nullptr;
  double x0 = 0, y0 = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const double x = ReadDouble(at), y = ReadDouble(at);
    if (k == 0) x0 = x, y0 = y;
    GEOSCoordSeq_setXY_r(h, seq, k, x, y);
  }
  GEOSCoordSeq_setXY_r(h, seq, n, x0, y0);
  // The ring takes over the sequence, so it is not destroyed here.
  return GEOSGeom_createLinearRing_r(h, seq);
}

GEOSGeometry* ReadPolygon(GEOSContextHandle_t h, const uint8_t*& at) {
  const uint32_t rings = ReadCount(at);
  GEOSGeometry* shell = ReadRing(h, at);
  std::vector<GEOSGeometry*> holes;
  bool ok = shell != nullptr;
  // The shell was ring 0, so the holes start at 1.
  for (uint32_t r = 1; r < rings; ++r) {
    GEOSGeometry* hole = ReadRing(h, at);
    ok = ok && hole != nullptr;
    if (hole != nullptr) holes.push_back(hole);
  }
  if (ok) {
    // GEOS takes over the shell and the holes; only the array of pointers stays with the vector.
    // On the other path nothing was handed over, so the rings made so far are destroyed one by
    // one.
    return GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size()));
  }
  if (shell != nullptr) GEOSGeom_destroy_r(h, shell);
  for (GEOSGeometry* hole : holes) GEOSGeom_destroy_r(h, hole);
  return nullptr;
}

}  // namespace

uint8_t* PackedShapes::Reserve(size_t n) {
  if (n > kBlock) {
    // A shape larger than a block gets one of its own, before the block being filled.
    auto own = std::make_unique<uint8_t[]>(n);
    uint8_t* at = own.get();
    blocks_.insert(blocks_.empty() ? blocks_.end() : blocks_.end() - 1, std::move(own));
    return at;
  }
  // A shape is not split over blocks: with 76 bytes left and 80 wanted, the tail stays unused and
  // a new block is begun. Growing blocks_ moves only the owning pointers, not the bytes, so
  // addresses given out earlier stay valid.
  if (kBlock - used_ < n) {
    blocks_.push_back(std::make_unique<uint8_t[]>(kBlock));
    used_ = 0;
  }
  uint8_t* at = blocks_.back().get() + used_;
  used_ += n;
  return at;
}

const uint8_t* PackedShapes::Add(const GEOSGeometry* geometry, uint32_t tag) {
  GEOSContextHandle_t h = GeosContext();
  if (geometry == nullptr || GEOSisEmpty_r(h, geometry)) return nullptr;
  const std::vector<const GEOSGeometry*> polygons = PolygonsOf(h, geometry);
  if (polygons.empty()) return nullptr;
  // Sizes first, so that the shape takes one piece of a block.
  size_t size = 2 * sizeof(uint32_t);
  for (const GEOSGeometry* polygon : polygons) {
    size += sizeof(uint32_t);
    for (const GEOSGeometry* ring : RingsOf(h, polygon)) {
      // An unreadable ring, shell or hole, refuses the whole shape before anything is reserved. A
      // polygon with one ring of four corners comes to 8 + 4 + 4 + 4 * 16 = 80 bytes.
      const uint32_t n = OpenSize(h, ring);
      if (n == 0) return nullptr;
      size += sizeof(uint32_t) + size_t{n} * 2 * sizeof(double);
    }
  }
  uint8_t* start = Reserve(size);
  uint8_t* at = start;
  const bool multi = GEOSGeomTypeId_r(h, geometry) == GEOS_MULTIPOLYGON;
  const uint32_t count = static_cast<uint32_t>(polygons.size()) | (multi ? kMulti : 0u);
  Put(at, &tag, sizeof tag);
  Put(at, &count, sizeof count);
  // This pass must visit the same rings with the same sizes as the measuring pass above, as
  // nothing checks the cursor against the reserved size.
  for (const GEOSGeometry* polygon : polygons) {
    const std::vector<const GEOSGeometry*> rings = RingsOf(h, polygon);
    const uint32_t ringCount = static_cast<uint32_t>(rings.size());
    Put(at, &ringCount, sizeof ringCount);
    for (const GEOSGeometry* ring : rings) {
      const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
      const uint32_t n = OpenSize(h, ring);
      Put(at, &n, sizeof n);
      for (uint32_t k = 0; k < n; ++k) {
        double xy[2] = {0, 0};
        GEOSCoordSeq_getXY_r(h, seq, k, &xy[0], &xy[1]);
        Put(at, xy, sizeof xy);
      }
    }
  }
  return start;
}

void PackedShapes::Clear() {
  // Swapping with an empty vector also gives back the vector's own storage. used_ must return to
  // kBlock with it, so that the next Reserve makes a block instead of asking the empty vector for
  // its last one.
  std::vector<std::unique_ptr<uint8_t[]>>().swap(blocks_);
  used_ = kBlock;
}

uint32_t PackedShapes::Tag(const uint8_t* packed) {
  const uint8_t* at = packed;
  return ReadCount(at);
}

GEOSGeometry* PackedShapes::Unpack(const uint8_t* packed) {
  GEOSContextHandle_t h = GeosContext();
  const uint8_t* at = packed + sizeof(uint32_t);
  const uint32_t count = ReadCount(at);
  if ((count & kMulti) == 0) return ReadPolygon(h, at);
  std::vector<GEOSGeometry*> polygons;
  bool ok = true;
  for (uint32_t i = 0; i < (count & ~kMulti); ++i) {
    GEOSGeometry* polygon = ReadPolygon(h, at);
    if (polygon == nullptr) {
      ok = false;
      break;
    }
    polygons.push_back(polygon);
  }
  if (ok) {
    // The collection takes over the polygons; they are destroyed below only when one of them
    // failed.
    return GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polygons.data(),
                                       static_cast<unsigned>(polygons.size()));
  }
  for (GEOSGeometry* polygon : polygons) GEOSGeom_destroy_r(h, polygon);
  return nullptr;
}

Box PackedShapes::Extent(const uint8_t* packed) {
  // Starts inverted so that the first point sets all four sides. The omitted closing points do not
  // matter, as each repeats the first point of its ring.
  Box box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  const uint8_t* at = packed + sizeof(uint32_t);
  const uint32_t count = ReadCount(at) & ~kMulti;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t rings = ReadCount(at);
    for (uint32_t r = 0; r < rings; ++r) {
      const uint32_t n = ReadCount(at);
      for (uint32_t k = 0; k < n; ++k) {
        const double x = ReadDouble(at), y = ReadDouble(at);
        box.xMin = std::min(box.xMin, x);
        box.yMin = std::min(box.yMin, y);
        box.xMax = std::max(box.xMax, x);
        box.yMax = std::max(box.yMax, y);
      }
    }
  }
  return box;
}

}  // namespace QUARLO::Veldra::TarnexUtility::internal
