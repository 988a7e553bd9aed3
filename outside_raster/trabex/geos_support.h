// Internal GEOS helpers of the spatial layer library: one reentrant context per thread, the last
// message GEOS reported on it, and conversions between outlines and GEOS polygons.
// Every function works on the calling thread's context; geometries are owned by the caller.
#pragma once

#include <geos_c.h>

#include <string>

#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::TarnexUtility::internal {

// The calling thread's GEOS context (made on first use, released when the thread ends).
GEOSContextHandle_t GeosContext();
// The last error or notice text GEOS reported on this thread (emptied by ClearGeosMessage).
std::string GeosMessage();
void ClearGeosMessage();

// Deleter for std::unique_ptr<GEOSGeometry, GeomDeleter>.
struct GeomDeleter {
  void operator()(GEOSGeometry* g) const;
};

// A polygon or multipolygon built from an outline (see TxShape::Init); null with the reason in
// error when the outline is not a valid area.
GEOSGeometry* PolygonFromOutline(const Pixmor::Polygon& polygon, std::string& error);
// The outline of a polygonal geometry: outer rings clockwise, holes counter-clockwise.
bool OutlineFromGeometry(const GEOSGeometry* geometry, Pixmor::Polygon& polygon);
// Only the polygonal parts of a geometry, as a polygon, a multipolygon or an empty polygon.
// Takes ownership of the argument.
GEOSGeometry* PolygonalPart(GEOSGeometry* geometry);
// A new empty polygon.
GEOSGeometry* EmptyPolygon();
// A new rectangle polygon.
GEOSGeometry* Rectangle(double xMin, double yMin, double xMax, double yMax);

}  // namespace QUARLO::Veldra::TarnexUtility::internal
