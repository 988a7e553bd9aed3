/*
 * Narrows a list of search hits and puts it in order by giving each hit a numeric key, where a
 * smaller key comes first. The filters and the key steps work on the shared hits list and rewrite
 * keys in place, so their order matters. In lock mode FilterByLockList writes the keys and must
 * run before OrderCandidates, which then only sorts. In the other modes OrderCandidates computes
 * raw keys, scales them to a common range, bands them by pixel size, lets a display order override
 * them, and sorts last.
 */
#include "store/selection_criteria.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceCore {

using GeneralUtilityLib::StringUtility;

namespace {

// The position in this table is the derivation code, and the range tests below depend on that
// order: S forms are 3 to 5, T forms 6 to 8, D forms 9 to 11.
constexpr const char* kDerivationNames[] = {"P", "PE", "PI", "S", "SE", "SI",
                                            "T", "TE", "TI", "D", "DE", "DI"};

bool IsSMethod(int32_t code) { return code >= 3 && code <= 5; }
bool IsTMethod(int32_t code) { return code >= 6 && code <= 8; }
bool IsDMethod(int32_t code) { return code >= 9 && code <= 11; }
// D methods count as ordinary, and so does code -1 from a hit without an item; only S and T keys
// stay out of scaling and levels.
bool IsOrdinary(int32_t code) { return !IsSMethod(code) && !IsTMethod(code); }

// Groups keep the largest double for a value they were not given.
bool IsMissingValue(double key) { return !(std::fabs(key) < DBL_MAX); }

int32_t CodeOf(const SearchHit& hit) { return hit.item != nullptr ? hit.item->derivationCode : -1; }

double LowPixelSize(const SearchHit& hit) {
  return hit.item != nullptr ? hit.item->groupPixelSizeRange.Low() : 0.0;
}

// Reads low and high from the tokens inside the brackets; one token is high when the bracketed
// text starts with ",", else low.
void ParseBounds(const std::string& inside, TileOrderBase& base) {
  // Each bound falls back to its present value, so a side that is not given stays unlimited after
  // Reset.
  const std::vector<std::string> inner = GeneralUtilityLib::split(inside, ",");
  if (inner.size() >= 2) {
    base.low = StringUtility::toDouble(inner[0], base.low);
    base.high = StringUtility::toDouble(inner[1], base.high);
  } else if (inner.size() == 1) {
    if (!inside.empty() && inside[0] == ',') {
      base.high = StringUtility::toDouble(inner[0], base.high);
    } else {
      base.low = StringUtility::toDouble(inner[0], base.low);
    }
  }
}

}  // namespace

// Matches the whole text without regard to case, so "se" gives 4; text that matches no name
// returns the fallback.
int32_t ParseDerivationMethod(const std::string& text, int32_t fallback) {
  for (int32_t code = 0; code < 12; ++code) {
    if (strcasecmp(text.c_str(), kDerivationNames[code]) == 0) return code;
  }
  return fallback;
}

bool IsInClosedRange(double low, double value, double high) {
  return low <= value && value <= high;
}

double PlanarDistance(const Pixmor::Point& a, const Pixmor::Point& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

void TileOrderBase::Reset() {
  value = 0.0;
  low = -DBL_MAX;
  high = DBL_MAX;
}

// With parts "5" and "1,9", value becomes 5, low 1 and high 9. A lone "1,9" sets just the bounds,
// and a lone "5" just the value.
void TileOrderBase::Parse(const std::string& text) {
  Reset();
  if (text.empty()) return;
  const std::vector<std::string> parts = GeneralUtilityLib::split(text, "()");
  if (parts.empty()) return;
  if (parts.size() == 1) {
    const std::vector<std::string> inner = GeneralUtilityLib::split(parts[0], ",");
    if (inner.size() >= 2) {
      low = StringUtility::toDouble(inner[0], low);
      high = StringUtility::toDouble(inner[1], high);
    } else if (!StringUtility::startsWith(text, "(", true)) {
      value = StringUtility::toDouble(parts[0], 0.0);
    } else {
      ParseBounds(parts[0], *this);
    }
    return;
  }
  ParseBounds(parts[1], *this);
  value = StringUtility::toDouble(parts[0], 0.0);
}

// Every hit must be non-null, and must have an item when sorting by pixel size. std::sort is not
// stable, so hits that compare equal may come out in either order.
void SortCandidates(SearchHits& hits, bool byPixelSize) {
  if (byPixelSize) {
    std::sort(hits.begin(), hits.end(),
              [](const auto& a, const auto& b) { return a->item->PixelSize < b->item->PixelSize; });
  } else {
    std::sort(hits.begin(), hits.end(),
              [](const auto& a, const auto& b) { return a->key < b->key; });
  }
}

std::unique_ptr<SelectionCriteria> SelectionCriteria::Create(double pixelSize) {
  auto criteria = std::make_unique<SelectionCriteria>(pixelSize);
  criteria->hits = std::make_unique<SearchHits>();
  return criteria;
}

void SelectionCriteria::Destroy(std::unique_ptr<SelectionCriteria>& holder) {
  if (!holder) return;
  holder->Reset();
  holder.reset();
}

SelectionCriteria::SelectionCriteria(double pixelSize) : searchPixelSize(pixelSize) {}

// Afterwards hits is null, not empty, so the filters and OrderCandidates return false until a new
// list is set.
void SelectionCriteria::Reset() {
  lockList.clear();
  hits.reset();
  errorText.clear();
  tileOrderBase.Reset();
}

// Returns false for a missing or empty list, for mode -1, or when a step fails or throws; the keys
// and order may already have changed by then. A single hit succeeds with its key untouched.
bool SelectionCriteria::OrderCandidates() {
  try {
    if (!hits || hits->empty()) return false;
    if (hits->size() == 1) return true;
    if (orderingMode == -1) return false;
    if (orderingMode == static_cast<int32_t>(OrderingMode::Lock)) {
      SortCandidates(*hits, false);
      return true;
    }
    const size_t n = hits->size();
    if (!ComputeKeys(n) || !NormalizeKeys(n) || !GroupByPixelSize(n) || !ApplyDisplayOrder(n)) {
      return false;
    }
    SortCandidates(*hits, false);
    return true;
  } catch (...) {
    return false;
  }
}

bool SelectionCriteria::ComputeKeys(size_t n) {
  if (!hits) return false;
  n = std::min(n, hits->size());
  for (size_t i = 0; i < n; ++i) {
    SearchHit* hit = (*hits)[i].get();
    if (hit == nullptr || hit->item == nullptr || hit->group == nullptr) continue;
    const int32_t code = CodeOf(*hit);
    if (IsSMethod(code)) {
      // The large offset puts S hits behind the ordinary keys, which end below 10000.
      hit->key = LowPixelSize(*hit) + 100000.0;
      continue;
    }
    if (IsTMethod(code)) {
      const bool onTop = orderingMode == 1 || orderingMode == 3 || orderingMode == 4;
      hit->key = onTop ? LowPixelSize(*hit) - 100000.0 : LowPixelSize(*hit) + 10000.0;
      continue;
    }
    const RasterBlobInfo& group = *hit->group;
    switch (static_cast<OrderingMode>(orderingMode)) {
      case OrderingMode::Nadir:
      case OrderingMode::Viewpoint:
        hit->key = PlanarDistance(referencePoint, group.nadir);
        break;
      case OrderingMode::Center:
        hit->key = PlanarDistance(referencePoint, group.centre);
        break;
      case OrderingMode::Northwest:
        // Smaller means further north or west, with y counting double: centres (0,100), (100,100)
        // and (0,0) give -200, -100 and 0.
        hit->key = group.centre.x - 2.0 * group.centre.y;
        break;
      case OrderingMode::ZOrder:
        hit->key = group.SysOrder;
        break;
      case OrderingMode::ByAttribute:
        if (tileOrderFieldIndex >= 0 &&
            static_cast<size_t>(tileOrderFieldIndex) < group.tileOrderValues.size()) {
          hit->key = std::fabs(group.tileOrderValues[tileOrderFieldIndex] - tileOrderBase.value);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// If no key qualifies, least stays above greatest; NormalizeKeys then gets a negative range and
// raises it to 1.
void SelectionCriteria::KeyRange(size_t n, double& least, double& greatest) const {
  least = DBL_MAX;
  greatest = -DBL_MAX;
  if (!hits) return;
  n = std::min(n, hits->size());
  for (size_t i = 0; i < n; ++i) {
    const SearchHit* hit = (*hits)[i].get();
    if (hit == nullptr || !IsOrdinary(CodeOf(*hit)) || IsMissingValue(hit->key)) continue;
    least = std::min(least, hit->key);
    greatest = std::max(greatest, hit->key);
  }
}

bool SelectionCriteria::NormalizeKeys(size_t n) {
  if (!hits) return false;
  n = std::min(n, hits->size());
  double least = 0.0;
  double greatest = 0.0;
  KeyRange(n, least, greatest);
  double range = greatest - least;
  // Avoids dividing by zero when the keys are equal, and keeps small differences from being
  // stretched over the full scale.
  if (range < 1.0) range = 1.0;
  for (size_t i = 0; i < n; ++i) {
    SearchHit* hit = (*hits)[i].get();
    if (hit == nullptr || !IsOrdinary(CodeOf(*hit))) continue;
    // A key made from a missing value (a group without SysOrder or without the attribute) goes
    // last (after the largest normalised key, 9999) instead of squeezing every
    // other key into one.
    hit->key = IsMissingValue(hit->key) ? 9999.5 : (hit->key - least) / range * 9989.0 + 10.0;
  }
  for (size_t i = 0; i < n; ++i) {
    SearchHit* hit = (*hits)[i].get();
    // Puts a D hit just ahead of another ordinary hit with the same scaled key, for example 9
    // against 10.
    if (hit != nullptr && IsDMethod(CodeOf(*hit))) hit->key -= 1.0;
  }
  return true;
}

bool SelectionCriteria::GroupByPixelSize(size_t n) {
  if (orderingMode < 0 || orderingMode > 3) return true;
  if (!hits || hits->empty()) return false;
  n = std::min(n, hits->size());
  SortCandidates(*hits, true);
  ++levelCount;
  // A level runs up to 1.9 times the pixel size that opened it: sizes 1, 1.5, 2 and 3.9 fall in
  // levels 0, 0, 1 and 2. This relies on the ascending sort above.
  double threshold = 1.9 * (*hits)[0]->item->PixelSize;
  for (size_t i = 0; i < n; ++i) {
    SearchHit* hit = (*hits)[i].get();
    if (!IsOrdinary(CodeOf(*hit))) continue;
    if (!(hit->item->PixelSize < threshold)) {
      ++levelCount;
      threshold = 1.9 * hit->item->PixelSize;
    }
    hit->level = static_cast<int32_t>(levelCount) - 1;
  }
  const double levels = static_cast<double>(levelCount);
  for (size_t i = 0; i < n; ++i) {
    SearchHit* hit = (*hits)[i].get();
    // Shrinks the scale into one band per level, finer pixels first. With two levels, key 10
    // becomes 5 in level 0 and 4999.5 in level 1.
    if (hit->level >= 0) hit->key = hit->level * (9989.0 / levels) + hit->key * (1.0 / levels);
  }
  return true;
}

// Runs after scaling because it replaces the key outright, also for S and T hits. Orders -2, -1, 1
// and 2 give -100002, -100001, 100001 and 100002; 0 keeps the computed key.
bool SelectionCriteria::ApplyDisplayOrder(size_t n) {
  if (!hits) return false;
  n = std::min(n, hits->size());
  for (size_t i = 0; i < n; ++i) {
    SearchHit* hit = (*hits)[i].get();
    if (hit == nullptr || hit->group == nullptr) continue;
    const int32_t d = hit->group->DispOrder;
    if (d >= 1) {
      hit->key = d + 100000.0;
    } else if (d <= -1) {
      hit->key = d - 100000.0;
    }
  }
  return true;
}

// False means the filter did not apply and hits is unchanged; true can still leave an empty list.
bool SelectionCriteria::FilterByLockList() {
  if (orderingMode != static_cast<int32_t>(OrderingMode::Lock) || !hits || lockList.empty()) {
    return false;
  }
  std::unique_ptr<SearchHits> kept(new (std::nothrow) SearchHits());
  if (!kept) return false;
  for (std::unique_ptr<SearchHit>& hit : *hits) {
    if (!hit || hit->group == nullptr || hit->item == nullptr) continue;
    const std::string full = hit->group->RasterId + "." + hit->item->ItemId;
    for (size_t position = 0; position < lockList.size(); ++position) {
      const std::string& id = lockList[position];
      if (id == hit->group->RasterName || id == hit->group->RasterId || id == full) {
        // The first matching lock entry decides the position, and the break keeps the moved hit
        // from being used again.
        hit->key = static_cast<double>(position);
        kept->push_back(std::move(hit));
        break;
      }
    }
  }
  hits = std::move(kept);
  return true;
}

bool SelectionCriteria::FilterByAttribute() {
  if (orderingMode != static_cast<int32_t>(OrderingMode::ByAttribute) || !hits) return false;
  std::unique_ptr<SearchHits> kept(new (std::nothrow) SearchHits());
  if (!kept) return false;
  for (std::unique_ptr<SearchHit>& hit : *hits) {
    if (!hit || hit->group == nullptr) continue;
    const std::vector<double>& values = hit->group->tileOrderValues;
    if (tileOrderFieldIndex < 0 || static_cast<size_t>(tileOrderFieldIndex) >= values.size()) {
      continue;
    }
    const double v = values[tileOrderFieldIndex];
    // Both bounds are inclusive and NaN fails. With no upper bound, a missing value stored as
    // DBL_MAX still passes, and NormalizeKeys later places it last.
    if (tileOrderBase.low <= v && v <= tileOrderBase.high) kept->push_back(std::move(hit));
  }
  hits = std::move(kept);
  return true;
}

}  // namespace QUARLO::Veldra::ServiceCore
