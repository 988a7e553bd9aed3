/*
 * Turns the bin counts of one histogram into statistics and keeps them as formatted texts. Compute
 * first scans the occupied bins for count, mean, mode and extremes, then builds the cumulative
 * counts that GetPercentileBin searches, and last sums the deviations from the finished mean, so
 * these steps cannot change places. A bin index i is turned into a reported value as i * binWidth
 * + binOffset.
 */
#include "plugins/histogram/hist_stats.h"

#include <algorithm>
#include <cmath>

#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

namespace {

// Runs parallel to kPercentiles, so both lists must change together. WriteResults reports the
// entry at kMedianIndex as Median instead.
constexpr const char* kPercentileNames[HistStats::kPercentileCount] = {
    "Bin0p01Percent", "Bin0p05Percent",  "Bin0p1Percent",  "Bin0p5Percent",
    "Bin1Percent",    "Bin10Percent",    "Bin25Percent",   "",
    "Bin75Percent",   "Bin90Percent",    "Bin99Percent",   "Bin99p5Percent",
    "Bin99p9Percent", "Bin99p95Percent", "Bin99p99Percent"};
constexpr int kMedianIndex = 7;

std::string Fixed5(double v) { return StringUtility::printToString("%0.5lf", v); }
std::string Fixed0(double v) { return StringUtility::printToString("%0.0lf", v); }

// A share in per cent; an empty histogram has no shares to give, so they read 0.
double Share(double part, double whole) { return whole > 0 ? part * 100.0 / whole : 0.0; }

}  // namespace

HistStats::HistStats() {
  allowNewProperties = true;
  Reset();
}

HistStats::~HistStats() { Reset(); }

bool HistStats::Clear() {
  Reset();
  return true;
}

bool HistStats::Reset() {
  status.Reset(0, "", "HistStats", "");
  cumulativeCounts.clear();
  // Makes WriteResults below rewrite the basic entries alone; detailed entries of an earlier
  // Compute stay in results.
  statsType = "Basic";
  actualValues = false;
  meanBin = count = binWidth = -1;
  binOffset = 0;
  stdev = averageDeviation = variance = skewness = kurtosis = mode = -1;
  minBin = maxBin = minimum = maximum = skipFactorX = skipFactorY = -1;
  percentInBin0 = percentInBin1 = percentInBinLastBut1 = percentInLastBin = -1;
  for (double& v : percentileValues) v = -1;
  WriteResults();
  return true;
}

PropertyLookUp& HistStats::GetResults() { return results; }

bool HistStats::Compute(const Histogram& histogram) {
  statsType = properties.getString("StatsType", statsType);
  cumulativeCounts.clear();
  // A Histogram that was never given bins still carries binCount 0xFFFFFFFF, so that number is
  // used only when counts exist.
  binCount = histogram.HasCounts() ? histogram.binCount : 0;
  minBin = histogram.minValue;
  maxBin = histogram.maxValue;
  actualValues = properties.getBool("ActualValues", actualValues);

  // Fewer than two bins have no step between bins: every bin stands for the offset.
  const double steps = binCount >= 2 ? binCount - 1.0 : 0.0;
  // With ActualValues the results are in pixel values, otherwise on a scale of 0 to 255. For 65536
  // bins the second case gives a step of 255 / 65535, so bin 257 is reported as 1.
  if (actualValues) {
    binOffset = minBin;
    binWidth = steps > 0 ? (maxBin - minBin) / steps : 0.0;
  } else {
    binOffset = 0;
    binWidth = steps > 0 ? 255.0 / steps : 0.0;
  }

  const uint32_t* c = histogram.counts.data();
  // Empty bins add nothing to any sum below (adding zeros is exact) and never become the mode, so
  // the loops run over the bins from the first to the last occupied one (16-bit histograms have
  // 65536 bins, imagery fills a few thousand).
  uint32_t from = 0;
  while (from < binCount && c[from] == 0) ++from;
  uint32_t to = binCount;
  while (to > from && c[to - 1] == 0) --to;
  double sum = 0;
  double weighted = 0;
  int64_t first = -1;
  int64_t last = 0;
  uint32_t modeBin = 0;
  for (uint32_t i = from; i < to; ++i) {
    sum += c[i];
    weighted += static_cast<double>(c[i]) * i;
    if (c[i] > 0) {
      if (first < 0) first = i;
      last = i;
    }
    // Only a strictly larger count takes over, so of equal bins the lowest is the mode. It stays a
    // bin index, unlike minimum and maximum.
    if (c[i] > c[modeBin]) modeBin = i;
  }
  count = sum;
  minimum = first * binWidth + binOffset;
  maximum = last * binWidth + binOffset;
  meanBin = count > 0 ? weighted / count : 0;
  mode = modeBin;

  percentInBin0 = binCount > 0 ? Share(c[0], count) : 0;
  percentInBin1 = binCount > 1 ? Share(c[1], count) : 0;
  // These shares belong to the fixed bins 254 and 255. With fewer bins the members keep what they
  // held before, -1 after Reset.
  if (binCount >= 255) percentInBinLastBut1 = Share(c[254], count);
  if (binCount >= 256) percentInLastBin = Share(c[255], count);

  cumulativeCounts.assign(binCount, 0.0);
  double running = 0;
  for (uint32_t i = from; i < to; ++i) {
    running += c[i];
    cumulativeCounts[i] = running;
  }
  // Filling the tail with the full count keeps the list non-decreasing, which the binary searches
  // need. Counts 0, 2, 0, 2, 0 give 0, 2, 2, 4, 4.
  std::fill(cumulativeCounts.begin() + to, cumulativeCounts.end(), running);
  total = running;

  for (int k = 0; k < kPercentileCount; ++k) {
    percentileValues[k] = GetPercentileBin(kPercentiles[k]) * binWidth + binOffset;
  }

  double a = 0, s2 = 0, s3 = 0, s4 = 0;
  for (uint32_t i = from; i < to; ++i) {
    if (c[i] == 0) continue;
    const double d = (i - meanBin) * binWidth;
    const double d2 = d * d;
    a += c[i] * std::fabs(d);
    s2 += c[i] * d2;
    s3 += c[i] * d2 * d;
    s4 += c[i] * d2 * d2;
  }
  const double n = count;
  // At most one count, or no spread, would lead to a division by zero below.
  if (n <= 1 || s2 <= 0) {
    averageDeviation = variance = stdev = skewness = kurtosis = 0;
  } else {
    // The variance divides by n - 1, the other averages by n. One count each in bins 0 and 2 at
    // width 1 has mean 1 and s2 = 2, hence variance 2 and average deviation 1.
    variance = s2 / (n - 1);
    stdev = std::sqrt(variance);
    averageDeviation = a / n;
    skewness = s3 / (n * variance * stdev);
    kurtosis = s4 / (n * variance * variance) - 3;
  }
  WriteResults();
  return true;
}

double HistStats::GetPercentileBin(double percent) {
  // Written as a negated test so that NaN also returns 0.
  if (!(percent > -1.1920928955078125e-07 && percent <= 100.00000011920929)) return 0;
  const int64_t n = binCount;
  const double t = total;
  if (n <= 0) return 0;
  // The cumulative counts never decrease, so the first bin of 1..n-2 past a threshold is found by
  // halving (16-bit histograms have 65536 bins); none gives n - 1.
  const auto begin = cumulativeCounts.begin();
  // With fewer than three bins none lies between the first and the last, and for one bin begin + 1
  // would lie past the search end.
  const auto firstAbove = [&](double threshold) -> double {
    if (n < 3) return static_cast<double>(n - 1);
    return static_cast<double>(std::upper_bound(begin + 1, begin + (n - 1), threshold) - begin);
  };
  const auto firstAtLeast = [&](double threshold) -> double {
    if (n < 3) return static_cast<double>(n - 1);
    return static_cast<double>(std::lower_bound(begin + 1, begin + (n - 1), threshold) - begin);
  };
  if (percent < 50) return firstAbove(percent * t / 100);
  if (percent > 50) return firstAtLeast(t - (100 - percent) * t / 100);
  // The median averages both searches, so a gap is split in the middle. For the counts 0, 2, 0, 2,
  // 0 half is 2: the first bin above it is 3, the first with at least 2 is 1, and the result is 2.
  const double half = 50 * t / 100;
  return (firstAbove(half) + firstAtLeast(t - half)) * 0.5;
}

void HistStats::WriteResults() {
  results["Mean"] = Fixed5(meanBin * binWidth + binOffset);
  results["Median"] = Fixed5(percentileValues[kMedianIndex]);
  results["Mode"] = Fixed0(mode);
  results["MinBin"] = Fixed5(minBin);
  results["MaxBin"] = Fixed5(maxBin);
  results["Minimum"] = Fixed0(minimum);
  results["Maximum"] = Fixed0(maximum);
  results["Stdev"] = Fixed5(stdev);
  results["Count"] = Fixed0(count);
  if (!StringUtility::isEqualString(statsType, "Detailed", true) &&
      !StringUtility::isEqualString(statsType, "Full", true)) {
    return;
  }
  skipFactorX = skipFactorY = 1;
  results["SkipFactorX"] = Fixed0(skipFactorX);
  results["SkipFactorY"] = Fixed0(skipFactorY);
  results["Skewness"] = Fixed5(skewness);
  results["Kurtosis"] = Fixed5(kurtosis);
  results["PercentInBin0"] = Fixed5(percentInBin0);
  results["PercentInBin1"] = Fixed5(percentInBin1);
  results["PercentInBinLastBut1"] = Fixed5(percentInBinLastBut1);
  results["PercentInLastBin"] = Fixed5(percentInLastBin);
  for (int k = 0; k < kPercentileCount; ++k) {
    if (k == kMedianIndex) continue;
    results[kPercentileNames[k]] = Fixed5(percentileValues[k]);
  }
  results["AverageDeviation"] = Fixed5(averageDeviation);
}

}  // namespace Kitra
