// Value records that cross library boundaries: points and polygon outlines of the raster core.
// Plain values: copying copies every field; no locking, each thread works on its own copies.
#pragma once

#include <cstdint>
#include <vector>

namespace QUARLO::Veldra::Pixmor {

// One position; z is 0.0 for every point made from a two-dimensional geometry.
struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// An outline of one or more parts (rings). parts[i] is the index in points of the first point of
// part i; the first entry is 0. A polygon without points stands for a missing outline.
struct Polygon {
  std::vector<uint32_t> parts;
  std::vector<Point> points;
};

}  // namespace QUARLO::Veldra::Pixmor
