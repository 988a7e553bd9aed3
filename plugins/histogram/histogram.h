// Band histograms and the histogram updater, the pass-through row operator that counts every band.
// Not thread-safe: driven by the thread that pulls rows; the updater owns its histograms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugins/histogram/join.h"
#include "plugins/histogram/pixel_classifier.h"
#include "plugins/histogram/pixel_value.h"
#include "plugins/histogram/value_counts.h"

namespace Kitra {

// One band's bin counts over [minValue, maxValue]; bin i stands for
// minValue + i * (maxValue - minValue) / (binCount - 1).
struct Histogram {
  uint32_t binCount = 0xFFFFFFFFu;
  double minValue = 0.0;
  double maxValue = 0.0;
  std::vector<uint32_t> counts;

  // False, record unchanged, for 0 bins; otherwise zeroed counts of binCount bins.
  bool Init(uint32_t bins, double minimum, double maximum);
  [[nodiscard]] bool HasCounts() const { return !counts.empty(); }
};

using BandHistograms = std::map<uint32_t, std::unique_ptr<Histogram>>;

// The combined histogram: per bin the average of the bands' counts, rounded half up. combined must
// be initialised from band 0. False without a map, without bands, or when a band is missing.
bool MergeBandHistograms(const BandHistograms* histograms, uint32_t bandCount, Histogram& combined);

// Counts the pixels of every row handed through it into one histogram per band.
template <typename T>
class HistogramUpdator : public UnaryRowOperatorBase<SimpleRowTraits<T>, SimpleRowTraits<T>> {
 public:
  using Classifier = PixelClassifier<T>;

  // The only method is "simple" (also the empty method). Null with 0x7C02 for any other.
  static HistogramUpdator* create(const std::string& method, Status& status) {
    status.Prepend(0, "", "HistogramUpdator/create");
    if (!IsSimpleMethod(method, status)) return nullptr;
    return new (std::nothrow) HistogramUpdator();
  }

  HistogramUpdator() {
    this->allowNewProperties = true;
    this->windowSet = false;
    Reset();
  }
  HistogramUpdator(const HistogramUpdator&) = delete;
  HistogramUpdator& operator=(const HistogramUpdator&) = delete;
  ~HistogramUpdator() override { Reset(); }

  SimpleImageInfo GetImageInfo() const override { return outputInfo; }

  // Starts every band over with the bins, range and classifier of the current properties.
  virtual bool Init(const SimpleImageInfo& info, Classifier* rowClassifier) {
    return InitWithRange(info, rowClassifier, nullptr);
  }

  // As Init, but the counted range is given as explicit values (a range found in a pre-pass),
  // so that a bound of exactly 0 is taken as it is.
  bool InitWithRange(const SimpleImageInfo& info, Classifier* rowClassifier, const double* range) {
    Reset();
    outputInfo = info;
    classifier = rowClassifier;
    bandCount = info.bands;
    typeValueCount = TypeValueCount<T>();
    if (bandCount == 0) {
      this->status.Prepend(0x7C03, "the image has no bands", "");
      return false;
    }
    binCount = this->properties.getULong("NBins", 0);
    // Fewer than two bins give no bin width: take the type's default.
    if (binCount < 2) binCount = DefaultBins();
    if (range != nullptr) {
      minBin = range[0];
      maxBin = range[1];
    } else {
      minBin = this->properties.getDouble("MinBin", 0);
      if (std::fabs(minBin) <= kDoubleEpsilon && typeValueCount == 0) minBin = -10000.0;
      maxBin = this->properties.getDouble("MaxBin", 0);
      if (std::fabs(maxBin) <= kDoubleEpsilon) {
        maxBin = typeValueCount == 0 ? 10000.0 : typeValueCount - 1.0;
      }
    }
    for (uint32_t b = 0; b < bandCount; ++b) {
      auto histogram = std::make_unique<Histogram>();
      histogram->Init(binCount, minBin, maxBin);
      histograms[b] = std::move(histogram);
    }
    BuildBinTable();
    if constexpr (TypeValueCount<T>() != 0) {
      laneCount = LanesFor(bandCount);
      valueCounts.assign(static_cast<size_t>(laneCount) * TypeValueCount<T>(), 0u);
      binsCurrent = true;
      if constexpr (sizeof(T) == 1) {
        planeCounts.Stop();
        pairCounts.Stop();
        if (countPath == ByteCountPath::kBitPlanes && !planeCounts.Start(bandCount)) {
          planeCounts.Stop();
        }
        if (countPath != ByteCountPath::kPerSample) {
          const bool wide = countPath != ByteCountPath::kPairs &&
                            ByteCountPathAvailable(ByteCountPath::kPairsWide);
          if (!pairCounts.Start(bandCount, wide)) pairCounts.Stop();
        }
      }
    }
    if (!this->windowSet) SetWholeRow();
    statsType = "Basic";
    return true;
  }

  virtual bool Reset() {
    this->status.Reset(0, "", "HistogramUpdator", "");
    histograms.clear();
    classifier = nullptr;
    return true;
  }

  bool SetWindow(uint32_t start, uint32_t end) override {
    this->ApplyWindowRule(start, end, outputInfo.cols);
    firstSample = this->startColumn * bandCount;
    sampleCount = (this->endColumn - this->startColumn) * bandCount;
    if (classifier != nullptr) classifier->SetWindow(start, end);
    this->windowSet = true;
    return true;
  }

  const T* ProcessRow(const T* row, uint32_t rowIndex) override {
    if (row == nullptr || histograms.size() != bandCount || bandCount == 0) return row;
    if (std::fabs(maxBin - minBin) <= kDoubleEpsilon) return row;
    const uint8_t* classes =
        classifier != nullptr ? classifier->ProcessRow(row, rowIndex) : nullptr;
    const uint32_t first = this->startColumn;
    const uint32_t last = this->endColumn;
    if (last <= first) return row;
    const uint32_t bands = bandCount;
    if constexpr (TypeValueCount<T>() != 0) {
      binsCurrent = false;
      if (classes == nullptr) {
        CountValues(row + static_cast<size_t>(first) * bands,
                    static_cast<size_t>(last - first) * bands);
        return row;
      }
      constexpr size_t kValues = static_cast<size_t>(TypeValueCount<T>());
      uint32_t* tables = valueCounts.data();
      for (uint32_t p = first; p < last; ++p) {
        if (classes[p] == 0) continue;
        const T* pixel = row + static_cast<size_t>(p) * bands;
        for (uint32_t b = 0; b < bands; ++b) ++tables[b * kValues + pixel[b]];
      }
    } else {
      counters.resize(bandCount);
      for (uint32_t b = 0; b < bandCount; ++b) counters[b] = histograms[b]->counts.data();
      const double k = (binCount - 1) / (maxBin - minBin);
      const uint32_t lastBin = binCount - 1;
      const double low = minBin;
      const double high = maxBin;
      for (uint32_t p = first; p < last; ++p) {
        if (classes != nullptr && classes[p] == 0) continue;
        const T* pixel = row + static_cast<size_t>(p) * bands;
        for (uint32_t b = 0; b < bands; ++b) {
          const double v = SampleValue<T>(pixel[b]);
          if (v < low || v > high) continue;
          // v - low is not negative here, so truncating x + 0.5 rounds half up like floor.
          const uint32_t bin = static_cast<uint32_t>((v - low) * k + 0.5);
          ++counters[b][std::min(bin, lastBin)];
        }
      }
    }
    return row;
  }

  // The histograms of the rows counted so far.
  virtual BandHistograms& GetHistograms() {
    SumBins();
    return histograms;
  }

  PropertyLookUp& GetMetadata() override {
    if (!this->metadataEnabled) return this->metadata;
    SumBins();
    ReadStatsType();
    this->metadata["NBins"] = Decimal(binCount);
    this->metadata["ActualValues"] =
        this->properties.getBool("ActualValues", false) ? "true" : "false";
    this->metadata["NoData"] = this->properties.getString("NoData", "");
    for (uint32_t b = 1; b <= bandCount; ++b) {
      if (StringUtility::isEqualString(statsType, "Full", true) && typeValueCount == 256) {
        const Histogram& h = *histograms[b - 1];
        this->metadata[Key("BinCounts", b)] = joinFormatted(h.counts.data(), binCount, "%lu", ", ");
      }
      this->metadata[Key("BandID", b)] = Decimal(b);
      this->metadata[Key("BandDescription", b)] =
          StringUtility::printToString("Band %lu", static_cast<unsigned long>(b));
    }
    return this->metadata;
  }

  // Adds the combined histogram's entries to the metadata (bin counts with the stats type Full).
  PropertyLookUp& GetHistogramMetadata(const Histogram& combined) {
    ReadStatsType();
    this->metadata["ActualValues"] =
        this->properties.getBool("ActualValues", false) ? "true" : "false";
    if (this->metadataEnabled && StringUtility::isEqualString(statsType, "Full", true) &&
        combined.HasCounts()) {
      this->metadata[Key("BinCounts", 0)] =
          joinFormatted(combined.counts.data(), combined.binCount, "%lu", ", ");
    }
    return this->metadata;
  }

  // How 8-bit rows are counted from the next Init on (the fastest available path by default; a
  // read-out or kernel this processor lacks is left out). Same counts on every path.
  void SetByteCountPath(ByteCountPath path) { countPath = path; }

  [[nodiscard]] uint32_t BinCount() const { return binCount; }
  [[nodiscard]] double MinBin() const { return minBin; }
  [[nodiscard]] double MaxBin() const { return maxBin; }
  [[nodiscard]] uint32_t FirstSample() const { return firstSample; }
  [[nodiscard]] uint32_t SampleCount() const { return sampleCount; }

 private:
  static uint32_t DefaultBins() {
    if constexpr (TypeValueCount<T>() != 0) return static_cast<uint32_t>(TypeValueCount<T>());
    return 4096;
  }
  static std::string Decimal(uint32_t value) {
    return StringUtility::printToString("%lu", static_cast<unsigned long>(value));
  }
  static std::string Key(const char* word, uint32_t band) {
    return StringUtility::printToString("%s-%lu", word, static_cast<unsigned long>(band));
  }
  void ReadStatsType() {
    statsType = this->properties.getString("StatsType", statsType);
    if (this->properties.getBool("IncDetailedStats", false)) statsType = "Full";
  }
  void SetWholeRow() {
    this->startColumn = 0;
    this->endColumn = outputInfo.cols;
    firstSample = 0;
    sampleCount = outputInfo.cols * bandCount;
  }
  // 8 and 16-bit rows are counted per value into lanes of value tables (CountInLanes), laneCount
  // a multiple of the band count; 8-bit rows first through the bit-plane counts (1 or 2 bands,
  // where the processor has them) and then the pair counts (1 to 4 bands), each leaving the rest
  // to the next. The bins are summed from the lanes when the histograms are read (SumBins).
  static uint32_t LanesFor(uint32_t bands) {
    if (bands >= 4) return bands;
    return bands * ((4 + bands - 1) / bands);
  }

  void CountValues(const T* samples, size_t count) {
    uint32_t* tables = valueCounts.data();
    if constexpr (sizeof(T) == 1) {
      size_t taken = planeCounts.Count(samples, count, laneCount, tables);
      taken += pairCounts.Count(samples + taken, count - taken, tables);
      samples += taken;
      count -= taken;
    }
    CountInLanes(samples, count, laneCount, tables);
  }

  // Bin counts of every band from its value lanes, through the bin table.
  void SumBins() {
    if constexpr (TypeValueCount<T>() != 0) {
      if (binsCurrent || histograms.size() != bandCount || laneCount == 0) return;
      constexpr size_t kValues = static_cast<size_t>(TypeValueCount<T>());
      if constexpr (sizeof(T) == 1) {
        planeCounts.MoveTo(valueCounts.data());
        pairCounts.MoveTo(valueCounts.data());
      }
      const int32_t* binOf = binTable.data();
      for (uint32_t b = 0; b < bandCount; ++b) {
        std::vector<uint32_t>& counts = histograms[b]->counts;
        std::fill(counts.begin(), counts.end(), 0u);
        uint32_t* bins = counts.data();
        for (uint32_t l = b; l < laneCount; l += bandCount) {
          const uint32_t* lane = valueCounts.data() + l * kValues;
          if (binPerValue) {
            // Bin v is value v: the lanes add up value by value.
            for (size_t v = 0; v < kValues; ++v) bins[v] += lane[v];
            continue;
          }
          for (size_t v = 0; v < kValues; ++v) {
            if (lane[v] != 0 && binOf[v] >= 0) bins[binOf[v]] += lane[v];
          }
        }
      }
      binsCurrent = true;
    }
  }

  // For 8 and 16-bit pixels the bin of every possible value, computed once (-1: not counted).
  void BuildBinTable() {
    if constexpr (TypeValueCount<T>() != 0) {
      binTable.assign(TypeValueCount<T>(), -1);
      binPerValue = false;
      if (std::fabs(maxBin - minBin) <= kDoubleEpsilon) return;
      const double k = (binCount - 1) / (maxBin - minBin);
      const double lastBin = binCount - 1.0;
      for (int32_t value = 0; value < TypeValueCount<T>(); ++value) {
        const double v = SampleValue<T>(static_cast<T>(value));
        if (v < minBin || v > maxBin) continue;
        // x is at least 0.5 here, where truncation is floor (without a library call per value).
        const double x = (v - minBin) * k + 0.5;
        const double whole = x >= 0.0 && x < 2147483648.0
                                 ? static_cast<double>(static_cast<int64_t>(x))
                                 : std::floor(x);
        binTable[value] = static_cast<int32_t>(std::min(whole, lastBin));
      }
      binPerValue = binCount == static_cast<uint32_t>(TypeValueCount<T>());
      for (int32_t value = 0; value < TypeValueCount<T>() && binPerValue; ++value) {
        binPerValue = binTable[value] == value;
      }
    }
  }

  SimpleImageInfo outputInfo;
  Classifier* classifier = nullptr;
  BandHistograms histograms;
  uint32_t bandCount = 0;
  uint32_t firstSample = 0;
  uint32_t sampleCount = 0;
  int32_t typeValueCount = TypeValueCount<T>();
  uint32_t binCount = 0;
  double minBin = 0.0;
  double maxBin = 0.0;
  std::string statsType;
  std::vector<int32_t> binTable;
  bool binPerValue = false;  // every value v of the type has bin v
  // 8 and 16-bit pixels: laneCount tables of a count per value (CountValues), and whether the bin
  // counts have been summed from them since the last row.
  std::vector<uint32_t> valueCounts;
  uint32_t laneCount = 0;
  bool binsCurrent = true;
  ByteCountPath countPath = FastestByteCountPath();
  BytePlaneCounts planeCounts;  // 8-bit pixels on the bit-plane path
  BytePairCounts pairCounts;    // 8-bit pixels on the pair path
  // 32-bit pixels: the bin counts of each band, counted directly.
  std::vector<uint32_t*> counters;
};

}  // namespace Kitra
