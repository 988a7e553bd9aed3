/*
 * Sets up the bin counts of one band and folds the counts of several bands into one averaged
 * histogram, which needs its own Init beforehand.
 */
#include "plugins/histogram/histogram.h"

#include <cmath>

namespace Kitra {

bool Histogram::Init(uint32_t bins, double minimum, double maximum) {
  if (bins == 0) return false;
  binCount = bins;
  minValue = minimum;
  maxValue = maximum;
  counts.assign(bins, 0);
  return true;
}

bool MergeBandHistograms(const BandHistograms* histograms, uint32_t bandCount,
                         Histogram& combined) {
  if (histograms == nullptr || bandCount == 0 || !combined.HasCounts()) return false;
  // All bands are checked before the first count is added, so a missing one leaves combined
  // untouched.
  for (uint32_t b = 0; b < bandCount; ++b) {
    const auto band = histograms->find(b);
    if (band == histograms->end() || band->second == nullptr) return false;
  }
  for (uint32_t b = 0; b < bandCount; ++b) {
    const Histogram& band = *histograms->at(b);
    const uint32_t bins = std::min<uint32_t>(combined.binCount, band.counts.size());
    for (uint32_t j = 0; j < bins; ++j) combined.counts[j] += band.counts[j];
  }
  // One band's average is its count (a 32-bit count divides by 1 exactly).
  if (bandCount == 1) return true;
  // Counts of 1, 1 and 0 in three bands sum to 2, and floor(2 / 3 + 0.5) gives 1.
  for (uint32_t& c : combined.counts) {
    c = static_cast<uint32_t>(std::floor(static_cast<double>(c) / bandCount + 0.5));
  }
  return true;
}

}  // namespace Kitra
