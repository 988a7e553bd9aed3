// Plain arithmetic over convex rings: recognising one, cutting it by a half-plane, its area, point
// containment and the overlap of two. The topological operators and their callers take these
// quick roads for the convex shapes most footprints and seamlines are, and GEOS for the rest.
// Functions of values only: safe to call from any thread.
#pragma once

#include <optional>

#include "outside/selvobjects/geometry.h"

namespace QUARLO::Veldra::Selv {

// The distinct vertices of the ring in counter-clockwise order when it bounds a strictly convex
// polygon: at least three corners, each turning the same way by more than rounding could make,
// winding once (a closing point equal to the first is dropped). Empty otherwise.
[[nodiscard]] Ring ConvexCounterClockwise(const Ring& ring);

// The distance below which the arithmetic of rings with these coordinates cannot tell points apart
// (a few hundred units in the last place of the largest coordinate).
[[nodiscard]] double ConvexTolerance(const Ring& a, const Ring& b = {});

// The part of a counter-clockwise convex ring on the side of the line through `origin` that
// `normal` points away from ((p - origin) · normal <= 0), counter-clockwise; a point within
// `tolerance` of the line counts as on it. Empty when nothing with an area is left.
[[nodiscard]] Ring ClipConvex(const Ring& ring, const Vertex& origin, const Vertex& normal,
                              double tolerance);

// The area the ring encloses (positive counter-clockwise, negative clockwise).
[[nodiscard]] double SignedArea(const Ring& ring);

// Whether every point lies inside the counter-clockwise convex ring or within `tolerance` of it.
[[nodiscard]] bool ConvexContains(const Ring& ring, const Ring& points, double tolerance);

// The area two counter-clockwise convex rings share.
[[nodiscard]] double ConvexOverlapArea(const Ring& a, const Ring& b, double tolerance);

// Whether the interiors of two counter-clockwise convex rings meet: false when a line keeps them
// apart by more than `tolerance`, true when every such line would cut into both by more than it,
// none when they lie within `tolerance` of touching.
[[nodiscard]] std::optional<bool> ConvexInteriorsMeet(const Ring& a, const Ring& b,
                                                      double tolerance);

}  // namespace QUARLO::Veldra::Selv
