/*
 * Packs rectangles into a tree held in flat arrays and walks it to find those that meet a box.
 * Build sorts the rectangles along a Hilbert curve through their centres, so that neighbours in
 * the array tend to be neighbours in the plane, then adds levels of union boxes until a single
 * root remains. Search starts at that last entry and finds children through links_ and levelEnds_,
 * so the three arrays must change together.
 */
#include "outside_raster/trabex/box_tree.h"

#include <algorithm>
#include <cfloat>
#include <utility>

namespace QUARLO::Veldra::TarnexUtility::internal {

namespace {

// The position of (x, y), each in 0..65535, along the Hilbert curve over that square.
uint32_t Hilbert(uint32_t x, uint32_t y) {
  uint32_t a = x ^ y;
  uint32_t b = 0xFFFF ^ a;
  uint32_t c = 0xFFFF ^ (x | y);
  uint32_t d = x & (y ^ 0xFFFF);
  uint32_t A = a | (b >> 1);
  uint32_t B = (a >> 1) ^ a;
  uint32_t C = ((c >> 1) ^ (b & (d >> 1))) ^ c;
  uint32_t D = ((a & (c >> 1)) ^ (d >> 1)) ^ d;

  // The shift distance doubles from 1 to 2, 4 and 8, so a few rounds combine all 16 bit positions
  // without a loop over the bits. A round needs the values of the one before, hence the copies
  // back into a to d.
  a = A;
  b = B;
  c = C;
  d = D;
  A = (a & (a >> 2)) ^ (b & (b >> 2));
  B = (a & (b >> 2)) ^ (b & ((a ^ b) >> 2));
  C ^= (a & (c >> 2)) ^ (b & (d >> 2));
  D ^= (b & (c >> 2)) ^ ((a ^ b) & (d >> 2));

  a = A;
  b = B;
  c = C;
  d = D;
  A = (a & (a >> 4)) ^ (b & (b >> 4));
  B = (a & (b >> 4)) ^ (b & ((a ^ b) >> 4));
  C ^= (a & (c >> 4)) ^ (b & (d >> 4));
  D ^= (b & (c >> 4)) ^ ((a ^ b) & (d >> 4));

  a = A;
  b = B;
  c = C;
  d = D;
  C ^= (a & (c >> 8)) ^ (b & (d >> 8));
  D ^= (b & (c >> 8)) ^ ((a ^ b) & (d >> 8));

  a = C ^ (C >> 1);
  b = D ^ (D >> 1);
  uint32_t i0 = x ^ y;
  uint32_t i1 = b | (0xFFFF ^ (i0 | a));
  // Spreads the 16 bits to the even positions so that i0 and i1 can be interleaved: 0b11 becomes
  // 0b0101.
  i0 = (i0 | (i0 << 8)) & 0x00FF00FF;
  i0 = (i0 | (i0 << 4)) & 0x0F0F0F0F;
  i0 = (i0 | (i0 << 2)) & 0x33333333;
  i0 = (i0 | (i0 << 1)) & 0x55555555;
  i1 = (i1 | (i1 << 8)) & 0x00FF00FF;
  i1 = (i1 | (i1 << 4)) & 0x0F0F0F0F;
  i1 = (i1 | (i1 << 2)) & 0x33333333;
  i1 = (i1 | (i1 << 1)) & 0x55555555;
  return (i1 << 1) | i0;
}

// A coordinate's place on a 16-bit grid over [low, low + span].
uint32_t GridOf(double v, double low, double span) {
  // Centres that all share this coordinate give a zero span, which must not reach the division;
  // they go to cell 0.
  if (!(span > 0)) return 0;
  const double t = (v - low) / span * 65535.0;
  return t <= 0 ? 0 : t >= 65535.0 ? 65535u : static_cast<uint32_t>(t);
}

Box Union(const Box& a, const Box& b) {
  return {std::min(a.xMin, b.xMin), std::min(a.yMin, b.yMin), std::max(a.xMax, b.xMax),
          std::max(a.yMax, b.yMax)};
}

}  // namespace

void BoxTree::Clear() {
  count_ = 0;
  // Swapping with a temporary gives the memory back, which clear() alone would not do.
  std::vector<Box>().swap(boxes_);
  std::vector<uint32_t>().swap(links_);
  levelEnds_.clear();
}

void BoxTree::Build(uint32_t count, const std::function<Box(uint32_t)>& boxOf) {
  Clear();
  if (count == 0) return;
  // The extent of the centres, for the Hilbert grid.
  Box extent{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (uint32_t i = 0; i < count; ++i) {
    const Box b = boxOf(i);
    const double cx = 0.5 * (b.xMin + b.xMax), cy = 0.5 * (b.yMin + b.yMax);
    extent = Union(extent, {cx, cy, cx, cy});
  }
  std::vector<std::pair<uint32_t, uint32_t>> order(count);  // Hilbert value, rectangle
  const double width = extent.xMax - extent.xMin, height = extent.yMax - extent.yMin;
  for (uint32_t i = 0; i < count; ++i) {
    const Box b = boxOf(i);
    order[i] = {Hilbert(GridOf(0.5 * (b.xMin + b.xMax), extent.xMin, width),
                        GridOf(0.5 * (b.yMin + b.yMax), extent.yMin, height)),
                i};
  }
  // Equal Hilbert values fall back to the rectangle number, so the same input gives the same tree.
  std::sort(order.begin(), order.end());

  // Room for every level: each holds a 1/kNodeSize of the one below, rounded up.
  size_t total = count;
  for (size_t n = count; n > 1;) {
    n = (n + kNodeSize - 1) / kNodeSize;
    total += n;
  }
  boxes_.reserve(total);
  links_.reserve(total);
  for (const auto& [hilbert, i] : order) {
    boxes_.push_back(boxOf(i));
    links_.push_back(i);
  }
  std::vector<std::pair<uint32_t, uint32_t>>().swap(order);
  count_ = count;
  levelEnds_.push_back(count);
  // With 40 rectangles the first round adds nodes 40 to 42 and the second adds root 43, leaving
  // levelEnds_ at 40, 43, 44. A single rectangle skips the loop and is its own root.
  for (uint32_t begin = 0, end = count; end - begin > 1; begin = end, end = levelEnds_.back()) {
    for (uint32_t first = begin; first < end; first += kNodeSize) {
      const uint32_t last = std::min(first + kNodeSize, end);
      Box node = boxes_[first];
      for (uint32_t k = first + 1; k < last; ++k) node = Union(node, boxes_[k]);
      boxes_.push_back(node);
      links_.push_back(first);
    }
    levelEnds_.push_back(static_cast<uint32_t>(boxes_.size()));
  }
}

void BoxTree::Search(const Box& box, std::vector<uint32_t>& out) const {
  if (boxes_.empty()) return;
  // Positions of nodes still to open, with their level.
  std::vector<std::pair<uint32_t, uint32_t>> open;
  const uint32_t root = static_cast<uint32_t>(boxes_.size() - 1);
  open.push_back({root, static_cast<uint32_t>(levelEnds_.size() - 1)});
  while (!open.empty()) {
    const auto [at, level] = open.back();
    open.pop_back();
    if (!boxes_[at].Meets(box)) continue;
    if (level == 0) {
      out.push_back(links_[at]);
      continue;
    }
    const uint32_t first = links_[at];
    // The last node of a level may have fewer children: with 40 rectangles, node 42 starts at 32
    // and must stop at 40, where the nodes begin.
    const uint32_t last = std::min(first + kNodeSize, levelEnds_[level - 1]);
    for (uint32_t k = first; k < last; ++k) open.push_back({k, level - 1});
  }
}

}  // namespace QUARLO::Veldra::TarnexUtility::internal
