#include "outside_raster/trabex/box_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace QUARLO::Veldra::TarnexUtility::internal {
namespace {

std::vector<uint32_t> BruteForce(const std::vector<Box>& boxes, const Box& query) {
  std::vector<uint32_t> hits;
  for (uint32_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].Meets(query)) hits.push_back(i);
  }
  return hits;
}

// Sizes around the node size and a few levels, with boxes of no width or height among them: the
// tree finds what a look at every box finds.
TEST(BoxTreeTest, FindsWhatABruteForceSearchFinds) {
  struct Case {
    uint32_t count;
    double spread;  // boxes' corners lie in [0, spread]
    double size;    // the largest box side
  };
  const Case cases[] = {{0, 100, 10},    {1, 100, 10},   {15, 100, 10},
                        {16, 100, 10},   {17, 100, 10},  {257, 1000, 30},
                        {4097, 1000, 5}, {3000, 1, 0.5}, {500, 1e6, 0}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    std::uniform_real_distribution<double> at(0, c.spread), side(0, c.size);
    std::vector<Box> boxes;
    for (uint32_t i = 0; i < c.count; ++i) {
      const double x = at(rng), y = at(rng);
      // Every fifth box is a line or a point.
      const double w = i % 5 == 0 ? 0 : side(rng), h = i % 10 == 0 ? 0 : side(rng);
      boxes.push_back({x, y, x + w, y + h});
    }
    BoxTree tree;
    tree.Build(c.count, [&boxes](uint32_t i) { return boxes[i]; });
    EXPECT_EQ(tree.Count(), c.count);
    for (int q = 0; q < 50; ++q) {
      const double x = at(rng), y = at(rng), w = 2 * side(rng), h = 2 * side(rng);
      const Box query = q == 0 ? Box{-1, -1, c.spread * 2, c.spread * 2} : Box{x, y, x + w, y + h};
      std::vector<uint32_t> found;
      tree.Search(query, found);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, BruteForce(boxes, query)) << c.count << " boxes, query " << q;
    }
    // A box touching another at its edge meets it.
    if (c.count > 0) {
      std::vector<uint32_t> found;
      tree.Search({boxes[0].xMax, boxes[0].yMax, boxes[0].xMax + 1, boxes[0].yMax + 1}, found);
      EXPECT_NE(std::find(found.begin(), found.end(), 0u), found.end());
    }
  }
}

TEST(BoxTreeTest, BuildReplacesTheTreeAndClearEmptiesIt) {
  const std::vector<Box> first{{0, 0, 1, 1}, {5, 5, 6, 6}}, second{{10, 10, 11, 11}};
  BoxTree tree;
  tree.Build(2, [&first](uint32_t i) { return first[i]; });
  tree.Build(1, [&second](uint32_t i) { return second[i]; });
  std::vector<uint32_t> found;
  tree.Search({0, 0, 20, 20}, found);
  EXPECT_EQ(found, std::vector<uint32_t>{0});
  tree.Clear();
  found.clear();
  tree.Search({0, 0, 20, 20}, found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(tree.Count(), 0u);
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility::internal
