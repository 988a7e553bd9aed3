// Statistics of one histogram (count, mean, median, mode, moments, shares, percentiles) as texts.
// Not thread-safe: one object serves one thread; it owns its results, which only grow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/histogram/histogram.h"
#include "rasterprocess/kitra_image.h"

namespace Kitra {

class HistStats : public PropertiesStatusSupport {
 public:
  static constexpr int kPercentileCount = 15;
  static constexpr double kPercentiles[kPercentileCount] = {
      0.01, 0.05, 0.1, 0.5, 1, 10, 25, 50, 75, 90, 99, 99.5, 99.9, 99.95, 99.99};

  HistStats();
  virtual ~HistStats();

  // Reset; true.
  virtual bool Clear();
  // Back to the reset values (every statistic -1) and their basic results; true.
  virtual bool Reset();
  // Computes every statistic of the histogram and writes the results; true.
  virtual bool Compute(const Histogram& histogram);
  virtual PropertyLookUp& GetResults();
  // The bin index at which the cumulative count reaches the percentage (bins 1..n-2 searched;
  // n - 1 when none qualifies); 0 for a percentage outside 0..100.
  virtual double GetPercentileBin(double percent);

 private:
  void WriteResults();

  PropertyLookUp results;
  std::string statsType;
  bool actualValues = false;
  std::vector<double> cumulativeCounts;
  uint32_t binCount = 0;
  double total = 0;
  double meanBin = -1;
  double count = -1;
  double binWidth = -1;
  double binOffset = 0;
  double stdev = -1;
  double averageDeviation = -1;
  double variance = -1;
  double skewness = -1;
  double kurtosis = -1;
  double mode = -1;
  double minBin = -1;
  double maxBin = -1;
  double minimum = -1;
  double maximum = -1;
  double skipFactorX = -1;
  double skipFactorY = -1;
  double percentInBin0 = -1;
  double percentInBin1 = -1;
  double percentInBinLastBut1 = -1;
  double percentInLastBin = -1;
  double percentileValues[kPercentileCount] = {};
};

}  // namespace Kitra
