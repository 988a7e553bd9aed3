// Clip shapes laid on an image grid: the runs of pixels whose centres lie inside a polygon.
// Plain values; no shared state (each request makes its own masks).
#pragma once

#include <cstdint>
#include <vector>

#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::Mosaic {

// A north-up pixel grid: the map position of the upper-left corner and the cell sizes.
struct PixelGrid {
  double xMin = 0.0;
  double yMax = 0.0;
  double cellX = 1.0;
  double cellY = 1.0;
};

// A window of the grid: columns [column, column + columns), rows [row, row + rows).
struct PixelWindow {
  uint32_t column = 0;
  uint32_t row = 0;
  uint32_t columns = 0;
  uint32_t rows = 0;
};

// One run of pixels of a row: columns [begin, end) of the grid.
struct PixelRun {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// The pixels of a window whose centres lie inside a polygon, row by row. The polygon's rings are
// read with the even-odd rule (holes and several parts work alike); a centre on a left or lower
// edge counts as inside, on a right or upper edge as outside, so two polygons that share an edge
// never both claim a pixel.
class ClipMask {
 public:
  ClipMask() = default;
  ClipMask(const Pixmor::Polygon& polygon, const PixelGrid& grid, const PixelWindow& window);

  [[nodiscard]] const PixelWindow& Window() const { return window_; }
  // The runs of a row of the window (0 = the window's first row), left to right, disjoint.
  [[nodiscard]] const std::vector<PixelRun>& Runs(uint32_t windowRow) const {
    return rows_[windowRow];
  }
  // Pixels inside, over the whole window.
  [[nodiscard]] uint64_t Count() const;
  // True when no pixel of the window is inside.
  [[nodiscard]] bool Empty() const { return Count() == 0; }
  // The smallest window holding every pixel inside (an empty window when none is).
  [[nodiscard]] PixelWindow Bounds() const;

 private:
  PixelWindow window_;
  std::vector<std::vector<PixelRun>> rows_;
};

}  // namespace QUARLO::Veldra::Mosaic
