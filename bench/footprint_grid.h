// The layout both store benchmarks select from: scene footprints on a square grid in UTM 33N
// (1100 m squares on a 1000 m pitch), the 2.5 km areas of one timed selection call and the
// store's request for one of them.
// Thread-safety: constants and functions without state.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "rasterprocess/raster_records.h"

namespace QUARLO::Veldra::Bench::FootprintGrid {

constexpr double kX0 = 500000, kY0 = 5700000;  // UTM 33N
constexpr double kPitch = 1000, kSide = 1100;  // the grid layout: pitch and footprint size
constexpr double kAoiSize = 2500;
constexpr uint32_t kAoiCells = 500;  // 5 m cells
constexpr int kAoisPerCall = 40;
constexpr const char* kSrs = "<Srs><Prj>EPSG:32633</Prj></Srs>";

// Footprints per row and column of a grid of `footprints` scenes.
[[nodiscard]] inline int GridSide(int footprints) {
  return static_cast<int>(std::ceil(std::sqrt(footprints)));
}

// The areas of one timed call: 2.5 km squares around the middle of the grid, each shifted a
// little, so an area meets the same number of candidates at every grid size.
[[nodiscard]] inline std::vector<std::array<double, 4>> Aois(int footprints) {
  const double middle = GridSide(footprints) * kPitch / 2;
  std::vector<std::array<double, 4>> aois;
  for (int k = 0; k < kAoisPerCall; ++k) {
    const double x = kX0 + middle - 3000 + (k % 8) * 730.0 + 55;
    const double y = kY0 + middle - 2000 + (k / 8) * 810.0 + 35;
    aois.push_back({x, y, x + kAoiSize, y + kAoiSize});
  }
  return aois;
}

// The store's request for one area `e` (x min, y min, x max, y max) at kAoiCells cells a side.
[[nodiscard]] inline QUARLO::Veldra::Pixmor::Aoi AreaRequest(const std::array<double, 4>& e) {
  QUARLO::Veldra::Pixmor::Aoi aoi;
  aoi.XMin = e[0];
  aoi.YMin = e[1];
  aoi.XMax = e[2];
  aoi.YMax = e[3];
  aoi.columns = kAoiCells;
  aoi.rows = kAoiCells;
  aoi.srs = kSrs;
  return aoi;
}

}  // namespace QUARLO::Veldra::Bench::FootprintGrid
