// GML text of the raster core's polygon record: a polygon record written as a named GML polygon
// and read back from GML (coordinates or posList rings), with the record's envelope.
// Stateless and thread-safe; the caller owns every record.
#pragma once

#include <string>

#include "outside_raster/pixmor/envelope.h"
#include "rasterprocess/raster_value_records.h"

namespace Editora {

namespace Pixmor = QUARLO::Veldra::Pixmor;

// "<name><gml:Polygon ...>" with the first ring as outer boundary and every further ring as an
// inner boundary, each a closed "x,y x,y ..." coordinate list; "" for a record without points
// or with ring starts that do not index its points.
[[nodiscard]] std::string PolygonToGml(const Pixmor::Polygon& polygon, const std::string& name);
// Every ring of the GML (elements "coordinates" or "posList", in document order) becomes a part
// of the record (z = 0); the envelope spans its points. False with the reason in error for text
// that is not XML, holds no ring, or holds a number that does not read.
[[nodiscard]] bool GmlToPolygon(const std::string& gml, Pixmor::Polygon& polygon,
                                Pixmor::Envelope& envelope, std::string* error = nullptr);
// The envelope of a record's points; false for a record without points.
[[nodiscard]] bool EnvelopeOfPolygon(const Pixmor::Polygon& polygon, Pixmor::Envelope& envelope);

}  // namespace Editora
