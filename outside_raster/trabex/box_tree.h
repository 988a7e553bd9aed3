// A static R-tree over rectangles, packed in Hilbert order of their centres: built once over all
// the rectangles of a layer, then searched for those that meet a rectangle.
// Not thread-safe for Build; searches of a built tree may run in parallel. The tree owns copies of
// the rectangles it was built over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace QUARLO::Veldra::TarnexUtility::internal {

// A closed rectangle.
struct Box {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;

  [[nodiscard]] bool Meets(const Box& other) const {
    return xMin <= other.xMax && other.xMin <= xMax && yMin <= other.yMax && other.yMin <= yMax;
  }
};

class BoxTree {
 public:
  // Builds the tree over `count` rectangles; boxOf(i) gives rectangle i (it is called twice per
  // rectangle, so the caller need not hold them all). Replaces any tree built before.
  void Build(uint32_t count, const std::function<Box(uint32_t)>& boxOf);
  // Appends to out the numbers of the rectangles that meet the box, in no particular order.
  void Search(const Box& box, std::vector<uint32_t>& out) const;
  // Rectangles the tree was built over.
  [[nodiscard]] uint32_t Count() const { return count_; }
  void Clear();

 private:
  // Children per node.
  static constexpr uint32_t kNodeSize = 16;

  uint32_t count_ = 0;
  // The rectangles in Hilbert order, then the nodes level by level up to the root (the last).
  std::vector<Box> boxes_;
  // Of a rectangle: its number; of a node: the position of its first child in boxes_.
  std::vector<uint32_t> links_;
  // Where each level ends in boxes_, the rectangles' level first.
  std::vector<uint32_t> levelEnds_;
};

}  // namespace QUARLO::Veldra::TarnexUtility::internal
