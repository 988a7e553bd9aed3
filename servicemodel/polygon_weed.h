// Thinning of the raster core's polygon record: removes the vertices that shape the outline least
// (the smallest effective triangle area first) until every remaining one shapes it by at least
// the tolerance (an area in squared units). Stateless and thread-safe.
#pragma once

#include "rasterprocess/raster_value_records.h"

namespace Editora {

namespace Pixmor = QUARLO::Veldra::Pixmor;

// Thins every ring of the record into result; a ring keeps at least three distinct points (and
// its closing point when it had one). False for a record without points, a negative tolerance or
// ring starts that do not index the points; result is then empty. With keepClosed, a ring that
// was open gets its first point repeated at its end.
[[nodiscard]] bool WeedPolygon(const Pixmor::Polygon& polygon, double tolerance,
                               Pixmor::Polygon& result, bool keepClosed = false);

}  // namespace Editora
