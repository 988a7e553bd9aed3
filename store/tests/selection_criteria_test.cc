/*
 * Checks how search candidates are filtered, keyed and sorted, using groups and items built in
 * memory instead of a loaded store. The first tests cover the parsing and range helpers the
 * ordering relies on. The fixture tests then set a mode and its inputs on the criteria, push
 * candidates into its hit list, run a filter where the mode has one, and call OrderCandidates.
 * Filtering and ordering change that same hit list in place, so the tests read order, key and
 * level back from it.
 */
#include "store/selection_criteria.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace QUARLO::Veldra::ServiceCore {
namespace {

// The text form is value(low,high) with each part optional. A part that is absent or not a number
// falls back on its own: value to 0, low to -DBL_MAX, high to DBL_MAX. So "5(x,7)" loses only its
// low bound, and a lone number in parentheses, as in "25(10)", is the low bound.
TEST(TileOrderBaseTest, ParsesValueAndBounds) {
  struct Case {
    const char* text;
    double value, low, high;
  } cases[] = {
      {"25(10,40)", 25, 10, 40},     {"(10,40)", 0, 10, 40},      {"25", 25, -DBL_MAX, DBL_MAX},
      {"25(,40)", 25, -DBL_MAX, 40}, {"25(10)", 25, 10, DBL_MAX}, {"", 0, -DBL_MAX, DBL_MAX},
      {"(,40)", 0, -DBL_MAX, 40},    {"(10)", 0, 10, DBL_MAX},    {"abc", 0, -DBL_MAX, DBL_MAX},
      {"()", 0, -DBL_MAX, DBL_MAX},  {"5(x,7)", 5, -DBL_MAX, 7},
  };
  for (const Case& c : cases) {
    TileOrderBase base;
    base.low = 1;  // parsing starts from the reset state
    base.Parse(c.text);
    EXPECT_EQ(base.value, c.value) << c.text;
    EXPECT_EQ(base.low, c.low) << c.text;
    EXPECT_EQ(base.high, c.high) << c.text;
  }
}

TEST(SelectionHelpersTest, DerivationCodesAndRanges) {
  // The position in this array is the expected code, three per family: P 0-2, S 3-5, T 6-8, D
  // 9-11. The ordering tests below pass these codes as bare numbers, for example 10 for DE.
  const char* names[] = {"P", "PE", "PI", "S", "SE", "SI", "T", "TE", "TI", "D", "DE", "DI"};
  for (int32_t code = 0; code < 12; ++code) {
    EXPECT_EQ(ParseDerivationMethod(names[code], -1), code);
  }
  // Matching ignores case. The second argument is what unknown or empty text returns, so a
  // fallback of 0 here proves that 7 came from a real match.
  EXPECT_EQ(ParseDerivationMethod("te", 0), 7);
  EXPECT_EQ(ParseDerivationMethod("X", 0), 0);
  EXPECT_EQ(ParseDerivationMethod("", -1), -1);
  EXPECT_TRUE(IsInClosedRange(1.0, 1.0, 2.0));
  EXPECT_TRUE(IsInClosedRange(1.0, 2.0, 2.0));
  EXPECT_FALSE(IsInClosedRange(1.0, 2.5, 2.0));
  // The value is the middle argument. NaN compares false with both bounds, so it must count as
  // outside.
  EXPECT_FALSE(IsInClosedRange(1.0, NAN, 2.0));
  // The heights 5 and -5 play no part: only the 3-4-5 triangle in x and y counts.
  EXPECT_DOUBLE_EQ(PlanarDistance({0, 0, 5}, {3, 4, -5}), 5.0);
}

TEST(SelectionCriteriaTest, NewCriteria) {
  std::unique_ptr<SelectionCriteria> c = SelectionCriteria::Create(2.5);
  EXPECT_EQ(c->orderingMode, -1);
  EXPECT_EQ(c->searchPixelSize, 2.5);
  EXPECT_TRUE(c->lockList.empty());
  EXPECT_EQ(c->levelCount, 0u);
  ASSERT_TRUE(c->hits);
  EXPECT_TRUE(c->hits->empty());
  EXPECT_EQ(c->tileOrderFieldIndex, -1);
  EXPECT_EQ(c->excludedDerivationMethod, -1);
  EXPECT_FALSE(c->OrderCandidates());  // nothing to order
  // Destroy takes the owning pointer by reference and leaves it null; the second call shows that
  // an already null pointer is accepted.
  SelectionCriteria::Destroy(c);
  EXPECT_EQ(c, nullptr);
  SelectionCriteria::Destroy(c);
}

// Groups and items made in the test; candidates point into them.
class OrderingTest : public ::testing::Test {
 protected:
  // The group is held through a unique_ptr, so the returned pointer stays valid when groups_
  // grows. Centre and nadir are set to the same point, so these tests cannot tell the two apart.
  RasterBlobInfo* Group(const std::string& id, double cx, double cy) {
    groups_.push_back(std::make_unique<RasterBlobInfo>(nullptr));
    RasterBlobInfo* g = groups_.back().get();
    g->RasterId = id;
    g->RasterName = "name-" + id;
    g->centre = {cx, cy, 0};
    g->nadir = {cx, cy, 0};
    return g;
  }
  // The group owns the item. For S and T items the low end of the group pixel-size range becomes
  // part of the key, which is why a test can choose it.
  RasterItemEntry* Item(RasterBlobInfo* g, const std::string& id, double pixelSize,
                        int32_t code = 0, double low = 0.0) {
    g->items.push_back(std::make_unique<RasterItemEntry>(id, g));
    RasterItemEntry* e = g->items.back().get();
    e->PixelSize = pixelSize;
    e->derivationCode = code;
    e->groupPixelSizeRange.Set(low, 100.0);
    e->Enabled = true;
    return e;
  }
  void Candidate(RasterItemEntry* e) {
    auto hit = std::make_unique<SearchHit>();
    hit->group = e->group;
    hit->item = e;
    criteria_->hits->push_back(std::move(hit));
  }
  std::vector<std::string> Order() {
    std::vector<std::string> ids;
    for (const auto& h : *criteria_->hits)
      ids.push_back(h->group->RasterId + "." + h->item->ItemId);
    return ids;
  }
  // Declared before criteria_, so it is destroyed after it and the candidates never outlive the
  // groups they point to.
  std::vector<std::unique_ptr<RasterBlobInfo>> groups_;
  std::unique_ptr<SelectionCriteria> criteria_ = SelectionCriteria::Create(1.0);
};

TEST_F(OrderingTest, CenterOrdersByDistanceOfTheGroupCentres) {
  criteria_->orderingMode = 1;
  criteria_->referencePoint = {0, 0, 0};
  Candidate(Item(Group("far", 30, 40), "i", 1.0));     // 50
  Candidate(Item(Group("near", 3, 4), "i", 1.0));      // 5
  Candidate(Item(Group("middle", 0, -20), "i", 1.0));  // 20
  ASSERT_TRUE(criteria_->OrderCandidates());
  EXPECT_EQ(Order(), (std::vector<std::string>{"near.i", "middle.i", "far.i"}));
  // Normalised from 10 (nearest) to 9999 (farthest), one level.
  EXPECT_DOUBLE_EQ((*criteria_->hits)[0]->key, 10.0);
  EXPECT_DOUBLE_EQ((*criteria_->hits)[2]->key, 9999.0);
  EXPECT_EQ(criteria_->levelCount, 1u);
}

TEST_F(OrderingTest, DerivationMethodsMoveCandidates) {
  criteria_->referencePoint = {0, 0, 0};
  // Under Center a DE item goes before a P item as far away; T items go first, S items last.
  for (int32_t mode : {1, 0}) {
    // A fresh object starts with an empty hit list, so the second mode does not see the candidates
    // of the first.
    criteria_ = SelectionCriteria::Create(1.0);
    criteria_->orderingMode = mode;
    RasterBlobInfo* a = Group("a", 10, 0);
    RasterBlobInfo* b = Group("b", 0, 10);
    RasterBlobInfo* c = Group("c", 100, 0);
    // Groups a and b are both 10 from the origin, so only the derivation code can put b.de ahead
    // of a.p.
    Candidate(Item(a, "p", 1.0, 0));
    Candidate(Item(b, "de", 1.0, 10));
    Candidate(Item(c, "p", 1.0, 0));
    Candidate(Item(c, "t", 1.0, 6, 5.0));
    Candidate(Item(a, "s", 1.0, 3, 1.0));
    ASSERT_TRUE(criteria_->OrderCandidates());
    if (mode == 1) {
      EXPECT_EQ(Order(), (std::vector<std::string>{"c.t", "b.de", "a.p", "c.p", "a.s"}));
      EXPECT_DOUBLE_EQ((*criteria_->hits)[0]->key, 5.0 - 100000.0);
    } else {
      EXPECT_EQ(Order(), (std::vector<std::string>{"b.de", "a.p", "c.p", "c.t", "a.s"}));
      // Normalised keys end at 9999, so adding 10000 puts the T item behind the ordinary ones, yet
      // still ahead of the S item at 100001.
      EXPECT_DOUBLE_EQ((*criteria_->hits)[3]->key, 5.0 + 10000.0);
    }
    EXPECT_DOUBLE_EQ((*criteria_->hits)[4]->key, 1.0 + 100000.0);
  }
}

// A positive display order n gives the key 100000 + n and a negative one -100000 + n. A group
// without one keeps its normalised key and lands in between.
TEST_F(OrderingTest, DisplayOrderOverridesEveryKey) {
  criteria_->orderingMode = 1;
  RasterBlobInfo* two = Group("two", 0, 0);
  two->DispOrder = 2;
  RasterBlobInfo* one = Group("one", 0, 0);
  one->DispOrder = 1;
  RasterBlobInfo* minus = Group("minus", 500, 500);
  minus->DispOrder = -1;
  Candidate(Item(two, "i", 1.0));
  Candidate(Item(one, "i", 1.0));
  Candidate(Item(Group("plain", 50, 0), "i", 1.0));
  // An S item in the farthest group would otherwise go last; display order -1 still brings it to
  // the front.
  Candidate(Item(minus, "i", 1.0, 3));
  ASSERT_TRUE(criteria_->OrderCandidates());
  EXPECT_EQ(Order(), (std::vector<std::string>{"minus.i", "plain.i", "one.i", "two.i"}));
  EXPECT_DOUBLE_EQ((*criteria_->hits)[0]->key, -100001.0);
  EXPECT_DOUBLE_EQ((*criteria_->hits)[3]->key, 100002.0);
}

TEST_F(OrderingTest, PixelSizeLevels) {
  criteria_->orderingMode = 0;
  criteria_->referencePoint = {0, 0, 0};
  // 1.0 and 1.5 share the first level; 2.0 (not below 1.9) opens the next one, so the coarse
  // item goes last although its group is nearest.
  Candidate(Item(Group("coarse", 1, 0), "i", 2.0));
  Candidate(Item(Group("fine", 9, 0), "i", 1.0));
  Candidate(Item(Group("mid", 5, 0), "i", 1.5));
  ASSERT_TRUE(criteria_->OrderCandidates());
  // Within the first level distance decides: mid at 5 precedes fine at 9.
  EXPECT_EQ(Order(), (std::vector<std::string>{"mid.i", "fine.i", "coarse.i"}));
  EXPECT_EQ(criteria_->levelCount, 2u);
  EXPECT_EQ((*criteria_->hits)[2]->level, 1);
  EXPECT_EQ((*criteria_->hits)[0]->level, 0);
}

TEST_F(OrderingTest, NorthwestAndZOrder) {
  criteria_->orderingMode = 3;
  RasterBlobInfo* nw = Group("nw", 0, 10);
  RasterBlobInfo* se = Group("se", 10, 0);
  RasterBlobInfo* ne = Group("ne", 10, 10);
  nw->SysOrder = 3;
  se->SysOrder = 1;
  // DBL_MAX marks a group that has no SysOrder.
  ne->SysOrder = DBL_MAX;
  Candidate(Item(se, "i", 1.0));
  Candidate(Item(ne, "i", 1.0));
  Candidate(Item(nw, "i", 1.0));
  ASSERT_TRUE(criteria_->OrderCandidates());
  // The sums are nw 0 - 20 = -20, ne 10 - 20 = -10 and se 10 - 0 = 10.
  EXPECT_EQ(Order(), (std::vector<std::string>{"nw.i", "ne.i", "se.i"}));  // x - 2y
  // Z order: a group without SysOrder goes last and leaves the others their order.
  criteria_->orderingMode = 4;
  ASSERT_TRUE(criteria_->OrderCandidates());
  EXPECT_EQ(Order(), (std::vector<std::string>{"se.i", "nw.i", "ne.i"}));
  EXPECT_DOUBLE_EQ((*criteria_->hits)[0]->key, 10.0);  // no pixel-size levels under Z order
  EXPECT_DOUBLE_EQ((*criteria_->hits)[1]->key, 9999.0);
  // SysOrder 1 and 3 span the whole 10 to 9999 scale. The missing one is placed just past its end;
  // scaling DBL_MAX along with them would squeeze 1 and 3 together.
  EXPECT_DOUBLE_EQ((*criteria_->hits)[2]->key, 9999.5);
}

TEST_F(OrderingTest, LockListChoosesAndOrders) {
  criteria_->orderingMode = 6;
  // An entry may name a group id, a group and item joined by a dot, or a raster name. Its position
  // in the list sets the order of the result.
  criteria_->lockList = {"b", "a.x", "name-c"};
  RasterBlobInfo* a = Group("a", 0, 0);
  RasterBlobInfo* b = Group("b", 0, 0);
  RasterBlobInfo* c = Group("c", 0, 0);
  Candidate(Item(a, "x", 1.0));
  Candidate(Item(a, "y", 1.0));                 // only a.x is locked
  Candidate(Item(Group("B", 0, 0), "i", 1.0));  // ids compare with case
  Candidate(Item(c, "i", 1.0));
  Candidate(Item(b, "i", 1.0));
  Candidate(Item(Group("other", 0, 0), "i", 1.0));
  ASSERT_TRUE(criteria_->FilterByLockList());
  ASSERT_TRUE(criteria_->OrderCandidates());
  EXPECT_EQ(Order(), (std::vector<std::string>{"b.i", "a.x", "c.i"}));
  // Wrong mode or no lock ids: refused.
  criteria_->lockList.clear();
  EXPECT_FALSE(criteria_->FilterByLockList());
  criteria_->lockList = {"b"};
  criteria_->orderingMode = 1;
  EXPECT_FALSE(criteria_->FilterByLockList());
}

TEST_F(OrderingTest, ByAttributeFiltersAndMeasuresFromTheBase) {
  criteria_->orderingMode = 5;
  criteria_->tileOrderFieldIndex = 1;
  criteria_->tileOrderBase.Parse("25(10,40)");
  auto withValue = [&](const std::string& id, double v) {
    RasterBlobInfo* g = Group(id, 0, 0);
    // Index 1 picks the second value. The 0.0 in front lies outside 10 to 40, so reading the wrong
    // index would drop every candidate.
    g->tileOrderValues = {0.0, v};
    Candidate(Item(g, "i", 1.0));
  };
  withValue("v30", 30);
  withValue("v45", 45);
  withValue("v40", 40);
  withValue("v24", 24);
  withValue("v9", 9);
  ASSERT_TRUE(criteria_->FilterByAttribute());
  // 45 and 9 fall outside the bounds, while 40 stays because the upper bound is inclusive.
  ASSERT_EQ(criteria_->hits->size(), 3u);
  ASSERT_TRUE(criteria_->ComputeKeys(3));
  // This is the raw key before normalisation, |30 - 25| = 5. The filter keeps the remaining
  // candidates in their old order, so v30 is still first.
  EXPECT_DOUBLE_EQ((*criteria_->hits)[0]->key, 5.0);
  ASSERT_TRUE(criteria_->OrderCandidates());
  // Distances from the base 25 are 1, 5 and 15.
  EXPECT_EQ(Order(), (std::vector<std::string>{"v24.i", "v30.i", "v40.i"}));
}

TEST_F(OrderingTest, SingleCandidateAndEqualKeys) {
  criteria_->orderingMode = 1;
  Candidate(Item(Group("only", 7, 7), "i", 1.0));
  ASSERT_TRUE(criteria_->OrderCandidates());
  EXPECT_EQ((*criteria_->hits)[0]->key, 0.0);  // no key computed
  Candidate(Item(Group("same", 7, 7), "i", 1.0));
  ASSERT_TRUE(criteria_->ComputeKeys(2));
  ASSERT_TRUE(criteria_->NormalizeKeys(2));
  // With equal keys the span is zero and scaling by it would divide by zero, so both take the
  // lowest normalised key.
  EXPECT_DOUBLE_EQ((*criteria_->hits)[0]->key, 10.0);
  EXPECT_DOUBLE_EQ((*criteria_->hits)[1]->key, 10.0);
  // Two candidates are present, so the refusal comes from the unset mode and not from an empty
  // list.
  criteria_->orderingMode = -1;
  EXPECT_FALSE(criteria_->OrderCandidates());
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
