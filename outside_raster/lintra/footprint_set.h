// The footprints of an image service as the seamline generator reads them: each footprint's raster
// id, its shape as a GEOS geometry (repaired when invalid) and its centre, looked up by id or by
// position through an STRtree.
// Not thread-safe: a set and its GEOS context are used by one thread; the set owns its geometries.
#pragma once

#include <geos_c.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "outside/selvobjects/geometry.h"

namespace QUARLO::Veldra::Lintra {

// A GEOS context whose errors are kept as text.
class GeosContext {
 public:
  GeosContext();
  ~GeosContext();
  GeosContext(const GeosContext&) = delete;
  GeosContext& operator=(const GeosContext&) = delete;
  [[nodiscard]] GEOSContextHandle_t Handle() const { return handle_; }
  // The last error GEOS reported ("" when none), cleared by the call.
  [[nodiscard]] std::string TakeError();

 private:
  static void OnError(const char* message, void* self);
  GEOSContextHandle_t handle_;
  std::string error_;
};

struct GeometryDeleter {
  GEOSContextHandle_t handle = nullptr;
  void operator()(GEOSGeometry* geometry) const {
    if (geometry) GEOSGeom_destroy_r(handle, geometry);
  }
};
using GeometryPtr = std::unique_ptr<GEOSGeometry, GeometryDeleter>;

struct Footprint {
  std::string id;
  GeometryPtr shape;  // polygonal, valid
  double centreX = 0.0;
  double centreY = 0.0;
  double area = 0.0;
  // The corners counter-clockwise when the footprint is a convex polygon, else empty.
  Selv::Ring convex;
};

// Whether footprint a shows rather than b at a point both cover whose centres lie equally near:
// the smaller one (a footprint inside another with the same centre would show nowhere else),
// then the first in the set.
[[nodiscard]] inline bool ShowsBefore(const Footprint& a, size_t aPosition, const Footprint& b,
                                      size_t bPosition) {
  if (a.area != b.area) return a.area < b.area;
  return aPosition < bPosition;
}

class FootprintSet {
 public:
  explicit FootprintSet(GeosContext& geos);
  ~FootprintSet();
  FootprintSet(const FootprintSet&) = delete;
  FootprintSet& operator=(const FootprintSet&) = delete;

  // Reads the primary raster footprints of the service definition file (a "VelxDef://" prefix
  // is dropped; service overview and derived tile rows are left out): the shapefile its
  // "Definition/ServiceTable" names (default "Footprint.shp") in its home folder
  // ("Definition/HomeFolder", default the definition's folder). A relative table path may not
  // lead out of the home folder. False with the reason in *error.
  bool Load(const std::string& definitionPath, std::string* error);

  // Drops every footprint.
  void Clear();

  [[nodiscard]] const std::vector<Footprint>& Footprints() const { return footprints_; }
  // The footprint with that raster id, or null.
  [[nodiscard]] const Footprint* Find(const std::string& id) const;
  // The positions (in Footprints()) of the other footprints whose area meets the footprint at
  // `position` (touching along an edge or at a point does not count), in position order.
  [[nodiscard]] std::vector<size_t> Overlapping(size_t position);
  // The position (in Footprints()) of the footprint shown at a point: among the footprints that
  // cover it, the one whose centre is nearest (of equals, as ShowsBefore says); -1 where none
  // covers it.
  [[nodiscard]] int Owner(double x, double y);
  [[nodiscard]] int Repaired() const { return repaired_; }
  [[nodiscard]] int Refused() const { return refused_; }
  // The projection text of the shapefile ("" when it has none).
  [[nodiscard]] const std::string& Projection() const { return projection_; }

 private:
  // Builds the STRtree over the footprints on first use.
  void EnsureTree();
  // Whether the interiors of the footprints at positions a and b meet (touching does not count).
  bool InteriorsMeet(size_t a, size_t b);
  // The shape through its well-known binary; null when GEOS cannot read it.
  GEOSGeometry* ReadWkb(GEOSWKBReader* reader, const Selv::IGeometry& shape);
  // A polygon of the ring (closed here).
  GEOSGeometry* PolygonOf(const Selv::Ring& ring);
  // A valid polygonal geometry from any GEOS geometry; null when no area is left.
  GeometryPtr Repair(GeometryPtr geometry, bool* repaired);

  GeosContext& geos_;
  std::vector<Footprint> footprints_;
  std::unordered_map<std::string, size_t> byId_;
  std::vector<const GEOSPreparedGeometry*> prepared_;
  // Answers of InteriorsMeet not yet asked from the other side, by the pair of positions.
  std::unordered_map<uint64_t, bool> interiorsMeet_;
  GEOSSTRtree* tree_ = nullptr;
  int repaired_ = 0;
  int refused_ = 0;
  std::string projection_;
};

}  // namespace QUARLO::Veldra::Lintra
