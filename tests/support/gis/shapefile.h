// Test support: tiny polygon shapefiles written with OGR, and OGR's own read of a shapefile, for
// fixtures the code under test opens and for checking what it wrote.
// Thread-safe: no shared state besides GDAL's driver registry.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::TestSupport {

struct ShapeField {
  enum class Kind { kString, kInteger, kReal };
  std::string name{};
  Kind kind = Kind::kString;
  int width = 0;      // 0: the driver's default
  int precision = 0;  // decimals of a real field
};

using ShapeRing = std::vector<std::pair<double, double>>;  // (x, y) corners; closed when written

struct ShapeRecord {
  std::vector<ShapeRing> polygon{};   // outer ring first; empty: a record without a shape
  std::vector<std::string> values{};  // in the order of the fields, as text ("" leaves it unset)
};

// An axis-parallel rectangle as one outer ring.
[[nodiscard]] ShapeRing Rectangle(double x0, double y0, double x1, double y1);

// Writes a polygon shapefile (.shp, .shx, .dbf, and .prj when srs, "EPSG:<code>" or WKT, is
// given). False with *error (when given) on failure.
[[nodiscard]] bool WriteShapefile(const std::string& path, const std::vector<ShapeField>& fields,
                                  const std::vector<ShapeRecord>& records,
                                  const std::string& srs = "", std::string* error = nullptr);

// One record as OGR reads it: every field's text and the shape's envelope (0 without a shape).
struct ShapeRow {
  std::map<std::string, std::string> values;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  bool hasShape = false;
};

// The records of the first layer of a vector file; empty when it cannot be opened.
[[nodiscard]] std::vector<ShapeRow> ReadShapefile(const std::string& path);

}  // namespace QUARLO::Veldra::TestSupport
