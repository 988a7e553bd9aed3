// The node table of a correction grid: one array of points per node row, each row owned on its own
// so that rows can be let go one by one. Not thread-safe: one owner at a time; moving a table hands
// every row over and leaves the source empty.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "rasterprocess/raster_value_records.h"

namespace Kitra {

using QUARLO::Veldra::Pixmor::Point;

class NodeTable {
 public:
  NodeTable() = default;
  // A table of `rows` node rows, none of them made yet.
  explicit NodeTable(uint32_t rows) : rows_(rows) {}
  NodeTable(NodeTable&& other) noexcept : rows_(std::exchange(other.rows_, {})) {}
  NodeTable& operator=(NodeTable&& other) noexcept {
    if (this != &other) rows_ = std::exchange(other.rows_, {});
    return *this;
  }
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // Node row r (r below RowCount); null when that row was not made.
  Point* operator[](size_t r) const { return rows_[r].get(); }
  // Takes row r over.
  void SetRow(uint32_t r, std::unique_ptr<Point[]> row) { rows_[r] = std::move(row); }
  // Row r, made of `cols` zero points (at least one) when it does not exist yet.
  Point* EnsureRow(uint32_t r, uint32_t cols) {
    if (!rows_[r]) rows_[r] = std::make_unique<Point[]>(std::max<uint32_t>(cols, 1));
    return rows_[r].get();
  }

  [[nodiscard]] uint32_t RowCount() const { return static_cast<uint32_t>(rows_.size()); }
  // True for a table without rows: never made, or handed on.
  [[nodiscard]] bool empty() const { return rows_.empty(); }

 private:
  std::vector<std::unique_ptr<Point[]>> rows_;
};

}  // namespace Kitra
