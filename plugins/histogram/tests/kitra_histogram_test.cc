// Tests of the histogram plug-in's Kitra objects: updater, statistics, min/max pass, classifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/histogram/classifiers.h"
#include "plugins/histogram/hist_stats.h"
#include "plugins/histogram/histogram.h"
#include "plugins/histogram/join.h"
#include "plugins/histogram/min_max_operator.h"
#include "rasterprocess/raster_process.h"

namespace Kitra {
namespace {

// Argument order is columns, rows, bands, bits per band; the row count matters to the image tests,
// which compare it with that of the input.
SimpleImageInfo Info(uint32_t cols, uint32_t rows, uint32_t bands, uint32_t bits) {
  SimpleImageInfo info;
  info.cols = cols;
  info.rows = rows;
  info.bands = bands;
  info.bitsPerBand = bits;
  return info;
}

// Properties are set before Init, which reads them to lay out the bins. The classifier is passed
// as a plain pointer that the test keeps: it must stay alive as long as rows are processed.
template <typename T>
std::unique_ptr<HistogramUpdator<T>> MakeUpdator(
    const SimpleImageInfo& info, const std::vector<std::pair<std::string, std::string>>& props,
    PixelClassifier<T>* classifier = nullptr) {
  Status status;
  std::unique_ptr<HistogramUpdator<T>> updator(HistogramUpdator<T>::create("simple", status));
  for (const auto& [name, value] : props) updator->SetProperty(name, value);
  EXPECT_TRUE(updator->Init(info, classifier));
  return updator;
}

// Two interleaved bands: band 0 gets the samples at even indices and band 1 those at odd ones, so
// each sees 0, 1 and 255 once. ProcessRow returns the very pointer it was given, since the row
// isn't changed.
TEST(HistogramUpdator, Uint8DefaultsCountEachValueInItsBin) {
  auto updator = MakeUpdator<uint8_t>(Info(3, 1, 2, 8), {});
  const uint8_t row[] = {0, 0, 1, 1, 255, 255};
  EXPECT_EQ(updator->ProcessRow(row, 0), row);
  for (uint32_t b = 0; b < 2; ++b) {
    const Histogram& h = *updator->GetHistograms().at(b);
    ASSERT_EQ(h.binCount, 256u);
    EXPECT_EQ(h.counts[0], 1u);
    EXPECT_EQ(h.counts[1], 1u);
    EXPECT_EQ(h.counts[255], 1u);
  }
}

TEST(HistogramUpdator, BinsFollowRoundHalfUpOverTheRange) {
  // With 4 bins over 0..6 the bin is floor(v * 3 / 6 + 0.5): value 1 gives 1.0 and bin 1, 2 gives
  // 1.5 and bin 1, 3 gives 2.0 and bin 2, 6 gives 3.5 and bin 3. Value 7 lies above MaxBin and is
  // dropped rather than put into the last bin.
  struct Case {
    const char* maxBin;
    uint8_t value;
    int bin;  // -1: not counted
  } cases[] = {{"3", 1, 1}, {"6", 1, 1}, {"6", 2, 1}, {"6", 3, 2}, {"6", 7, -1}, {"6", 6, 3}};
  for (const Case& c : cases) {
    auto updator = MakeUpdator<uint8_t>(Info(1, 1, 1, 8),
                                        {{"NBins", "4"}, {"MinBin", "0"}, {"MaxBin", c.maxBin}});
    const uint8_t row[] = {c.value};
    updator->ProcessRow(row, 0);
    const Histogram& h = *updator->GetHistograms().at(0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(h.counts[i], i == c.bin ? 1u : 0u)
          << "MaxBin " << c.maxBin << " value " << int(c.value);
    }
  }
}

TEST(HistogramUpdator, Int32SamplesAreFixedPoint) {
  auto updator = MakeUpdator<int32_t>(Info(1, 1, 1, 32), {});
  // A stored 16384 means 1.0. It must land in bin 2048 of the default 4096, which it would miss if
  // the raw integer were taken as the value.
  const int32_t row[] = {16384};
  updator->ProcessRow(row, 0);
  const Histogram& h = *updator->GetHistograms().at(0);
  ASSERT_EQ(h.binCount, 4096u);
  EXPECT_EQ(h.counts[2048], 1u);
}

// One bin would leave nothing to spread the range over, as the bin formula multiplies by NBins -
// 1. The setting is therefore dropped in favour of 256, the default for 8-bit samples.
TEST(HistogramUpdator, FewerThanTwoBinsTakeTheDefault) {
  auto updator = MakeUpdator<uint8_t>(Info(1, 1, 1, 8), {{"NBins", "1"}});
  EXPECT_EQ(updator->BinCount(), 256u);
}

// A range of width zero has no bin formula, for it would divide by MaxBin - MinBin. Both samples
// equal the bound and still aren't counted.
TEST(HistogramUpdator, EqualBoundsCountNothing) {
  auto updator = MakeUpdator<uint16_t>(Info(2, 1, 1, 16), {{"MinBin", "5"}, {"MaxBin", "5"}});
  const uint16_t row[] = {5, 5};
  updator->ProcessRow(row, 0);
  for (uint32_t c : updator->GetHistograms().at(0)->counts) EXPECT_EQ(c, 0u);
}

TEST(HistogramUpdator, WindowRule) {
  // For a row of 10 pixels, an end of 0 means up to the row's end, so 5..0 gives 5 samples from 5.
  // An end before the start, or a start beyond the row, falls back to the whole row. The end is
  // exclusive: 2..4 is 2 samples.
  struct Case {
    uint32_t start, end, first, count;
  } cases[] = {{5, 0, 5, 5}, {8, 3, 0, 10}, {20, 30, 0, 10}, {2, 4, 2, 2}};
  for (const Case& c : cases) {
    auto updator = MakeUpdator<uint8_t>(Info(10, 1, 1, 8), {});
    updator->SetWindow(c.start, c.end);
    EXPECT_EQ(updator->FirstSample(), c.first);
    EXPECT_EQ(updator->SampleCount(), c.count);
  }
}

TEST(HistogramUpdator, ClassZeroLeavesTheWholePixelOut) {
  const SimpleImageInfo info = Info(3, 1, 2, 8);
  Status status;
  // Declared before the updater and therefore destroyed after it, so the pointer the updater holds
  // stays valid.
  std::unique_ptr<PixelClassifier<uint8_t>> classifier(
      PixelClassifier<uint8_t>::create("forNoData", info, status));
  classifier->SetProperty("noDataValue", "7,8");
  ASSERT_TRUE(classifier->Init(info));
  auto updator = MakeUpdator<uint8_t>(info, {}, classifier.get());
  // Pixel (7, 8) matches the no-data pair and is left out of both bands. Pixel (7, 9) matches in
  // one band only and counts in full, so bin 7 of band 0 holds 1 and not 2.
  const uint8_t row[] = {7, 8, 7, 9, 1, 1};
  updator->ProcessRow(row, 0);
  const Histogram& band0 = *updator->GetHistograms().at(0);
  const Histogram& band1 = *updator->GetHistograms().at(1);
  EXPECT_EQ(band0.counts[7], 1u);
  EXPECT_EQ(band1.counts[8], 0u);
  EXPECT_EQ(band1.counts[9], 1u);
  EXPECT_EQ(band0.counts[1], 1u);
}

// The rows of a count check: fills row r (cols x bands samples) from the generator `next`.
template <typename T>
using RowFill =
    std::function<void(std::vector<T>& row, uint32_t r, const std::function<uint32_t()>& next)>;

// Runs of equal samples as well as jumps over the whole type.
template <typename T>
void RunsAndJumps(std::vector<T>& row, uint32_t, const std::function<uint32_t()>& next) {
  T previous = static_cast<T>(next());
  for (T& v : row) {
    // Two times in three a new value is drawn, otherwise the last one repeats, so short runs and
    // jumps mix within a row. The cast keeps the low bits, which spreads the values over the
    // type's whole range.
    if (next() % 3 != 0) previous = static_cast<T>(next());
    v = previous;
  }
}

// The bins of every band against a plain loop over the samples (bin of v: round half up of
// (v - MinBin) * (NBins - 1) / (MaxBin - MinBin), values outside the range not counted), for
// widths that leave runs shorter than, equal to and longer than the counting lanes, windows, rows
// counted in several calls and histograms read between rows.
template <typename T>
void CheckCountsAgainstPlainLoop(uint32_t bands, uint32_t cols, uint32_t start, uint32_t end,
                                 const std::vector<std::pair<std::string, std::string>>& props,
                                 uint32_t seed, const RowFill<T>& fill = RunsAndJumps<T>,
                                 ByteCountPath path = FastestByteCountPath()) {
  // Names the failing combination, because one call site in a loop runs this check for many
  // shapes.
  SCOPED_TRACE(testing::Message() << "bits " << 8 * sizeof(T) << " bands " << bands << " cols "
                                  << cols << " window " << start << ".." << end << " path "
                                  << static_cast<int>(path));
  Status status;
  std::unique_ptr<HistogramUpdator<T>> updator(HistogramUpdator<T>::create("simple", status));
  // The path is chosen before Init, as are the properties.
  updator->SetByteCountPath(path);
  for (const auto& [name, value] : props) updator->SetProperty(name, value);
  ASSERT_TRUE(updator->Init(Info(cols, 4, bands, 8 * sizeof(T)), nullptr));
  updator->SetWindow(start, end);
  // Bin count and bounds are read back from the updater after Init, so the same loop serves tests
  // that rely on defaults. The formula is thus checked for the range the updater settled on.
  const uint32_t bins = updator->BinCount();
  const double low = updator->MinBin();
  const double high = updator->MaxBin();
  std::vector<std::vector<uint32_t>> expected(bands, std::vector<uint32_t>(bins, 0));
  uint32_t random = seed;
  const std::function<uint32_t()> next = [&random] {
    // Unsigned arithmetic wraps at 2^32, which is the modulus of this generator. The shift drops
    // the lowest bits, which repeat after short periods in generators of this kind.
    random = random * 1664525u + 1013904223u;
    return random >> 8;
  };
  // FirstSample and SampleCount are in samples, not pixels, so both are divided by the band count:
  // 17 pixels of 2 bands are 34 samples.
  const uint32_t first = updator->FirstSample() / bands;
  const uint32_t last = first + updator->SampleCount() / bands;
  for (uint32_t r = 0; r < 4; ++r) {
    std::vector<T> row(static_cast<size_t>(cols) * bands);
    fill(row, r, next);
    updator->ProcessRow(row.data(), r);
    for (uint32_t p = first; p < last; ++p) {
      for (uint32_t b = 0; b < bands; ++b) {
        const double v = row[static_cast<size_t>(p) * bands + b];
        if (v < low || v > high) continue;
        // With 10 bins over 20..200, value 29 gives 9 * 9 / 180 + 0.5 = 0.95 and bin 0, while 30
        // gives 1.0 and bin 1.
        const double bin = std::floor((v - low) * (bins - 1) / (high - low) + 0.5);
        ++expected[b][std::min<uint32_t>(static_cast<uint32_t>(bin), bins - 1)];
      }
    }
    // Rows 1 and 2 are counted before the histograms are read again.
    if (r == 1) continue;
    for (uint32_t b = 0; b < bands; ++b) {
      // The expected counts grow over all rows, so a match also shows that reading the histograms
      // doesn't clear them. A gathered count that wasn't carried over at a read would be missing
      // here.
      ASSERT_EQ(updator->GetHistograms().at(b)->counts, expected[b])
          << "band " << b << " row " << r;
    }
  }
}

TEST(HistogramUpdator, CountsMatchAPlainLoop) {
  // Columns are bands, width, window start and window end. An end of 0 means no limit, so {7, 9,
  // 2, 0} covers pixels 2..8 of seven bands.
  struct Case {
    uint32_t bands, cols, start, end;
  } cases[] = {{1, 1, 0, 0},  {1, 3, 0, 0},   {1, 4, 0, 0},  {1, 37, 0, 0}, {1, 37, 5, 30},
               {2, 3, 0, 0},  {2, 19, 1, 18}, {3, 1, 0, 0},  {3, 2, 0, 0},  {3, 41, 0, 0},
               {3, 41, 7, 9}, {4, 23, 0, 0},  {5, 17, 0, 0}, {7, 9, 2, 0}};
  const std::vector<std::pair<std::string, std::string>> settings[] = {
      {}, {{"NBins", "10"}, {"MinBin", "20"}, {"MaxBin", "200"}}};
  // Raised before each call, so that no two checks see the same data.
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (const auto& props : settings) {
      CheckCountsAgainstPlainLoop<uint8_t>(c.bands, c.cols, c.start, c.end, props, ++seed);
      CheckCountsAgainstPlainLoop<uint16_t>(c.bands, c.cols, c.start, c.end, props, ++seed);
    }
  }
}

// 8-bit rows on every counting path this processor runs. Rows long enough for blocks of 512
// samples per band: bands of narrow, middling, wide and whole-range spread (blocks of every kind,
// the widest counted per sample), lying at the bottom, in the middle and at the top of the
// values, different for each band and changing along the row. Short rows, odd lengths and one
// pixel (runs left to the per-sample loop and a last pixel left over from the pairs). Long rows
// of one value per band (a few others at the start), at the ends of the range, so that a pair
// counter fills up within a row and between two reads (a counter that wrapped would lose 65536).
TEST(HistogramUpdator, EightBitCountsAgreeOnEveryPath) {
  const auto spreadRow = [](std::vector<uint8_t>& row, uint32_t r,
                            const std::function<uint32_t()>& next, uint32_t bands) {
    const uint32_t spreads[] = {1, 16, 32, 33, 64, 65, 128, 129, 256};
    for (size_t i = 0; i < row.size(); ++i) {
      const uint32_t b = static_cast<uint32_t>(i % bands);
      // The spread and the base change every 700 pixels, differently per band and row.
      const uint32_t part = static_cast<uint32_t>(i / bands / 700) + 3 * b + 5 * r;
      const uint32_t spread = spreads[part % 9];
      const uint32_t bases[] = {0, 97, 256 - spread};
      // Keeps base + spread - 1 within 255. It matters for a spread of 256, where a base of 97
      // would run past the end and wrap; the base becomes 0.
      const uint32_t base = std::min(bases[(part / 9 + b) % 3], 256 - spread);
      row[i] = static_cast<uint8_t>(base + next() % spread);
    }
  };
  struct Case {
    uint32_t bands, cols, start, end;
  } cases[] = {{1, 5000, 0, 0},    {1, 2100, 3, 1900}, {2, 2600, 0, 0}, {3, 3000, 0, 0},
               {3, 1800, 1, 1799}, {4, 1500, 0, 0},    {5, 1100, 0, 0}, {3, 511, 0, 0},
               {1, 1, 0, 0},       {1, 2, 0, 0},       {1, 63, 0, 0},   {1, 64, 0, 0},
               {1, 65, 0, 0},      {1, 66, 1, 66},     {2, 1, 0, 0},    {2, 33, 0, 0},
               {3, 1, 0, 0},       {3, 21, 0, 0},      {3, 22, 0, 0},   {3, 23, 0, 0},
               {3, 40, 1, 39},     {4, 1, 0, 0},       {4, 17, 0, 0},   {4, 19, 2, 18}};
  const std::vector<std::pair<std::string, std::string>> settings[] = {
      {}, {{"NBins", "10"}, {"MinBin", "20"}, {"MaxBin", "200"}}};
  // 131070 samples of one band are 65535 pairs, the most a 16-bit counter can hold. 140001 samples
  // are 70000 pairs, past that limit, with one sample left over.
  const Case longRows[] = {
      {1, 140001, 0, 0}, {1, 131070, 0, 0}, {2, 140000, 0, 0}, {3, 70001, 0, 0}, {4, 70000, 0, 0}};
  std::vector<ByteCountPath> paths;
  for (ByteCountPath path : {ByteCountPath::kPerSample, ByteCountPath::kPairs,
                             ByteCountPath::kPairsWide, ByteCountPath::kBitPlanes}) {
    // Paths that need instructions this processor lacks are left out, so the test passes on any
    // machine but covers only what it can run.
    if (ByteCountPathAvailable(path)) paths.push_back(path);
  }
  uint32_t seed = 7;
  for (ByteCountPath path : paths) {
    for (const Case& c : longRows) {
      const RowFill<uint8_t> nearlyOneValue = [bands = c.bands](
                                                  std::vector<uint8_t>& row, uint32_t,
                                                  const std::function<uint32_t()>& next) {
        const uint8_t values[] = {255, 0, 128, 254};
        for (size_t i = 0; i < row.size(); ++i) {
          // The call to next stands behind the length test, so numbers are drawn for the first
          // 1000 samples only. Flipping the lowest bit turns 255 into 254 and 0 into 1, so the few
          // other values stay beside the main one. The table has four entries, which limits these
          // rows to four bands.
          const bool flip = i < 1000 && next() % 8 == 0;
          row[i] = static_cast<uint8_t>(values[i % bands] ^ (flip ? 1 : 0));
        }
      };
      CheckCountsAgainstPlainLoop<uint8_t>(c.bands, c.cols, c.start, c.end, {}, ++seed,
                                           nearlyOneValue, path);
    }
    for (const Case& c : cases) {
      // Adapts spreadRow to the RowFill signature. The band count is copied into the lambda under
      // its own name because spreadRow needs it to tell the bands apart.
      const RowFill<uint8_t> fill = [&, bands = c.bands](std::vector<uint8_t>& row, uint32_t r,
                                                         const std::function<uint32_t()>& next) {
        spreadRow(row, r, next, bands);
      };
      for (const auto& props : settings) {
        CheckCountsAgainstPlainLoop<uint8_t>(c.bands, c.cols, c.start, c.end, props, ++seed, fill,
                                             path);
      }
      // The mixed runs are repeated on each path with default bins, since spreadRow has no
      // deliberate runs of equal samples.
      CheckCountsAgainstPlainLoop<uint8_t>(c.bands, c.cols, c.start, c.end, settings[0], ++seed,
                                           RunsAndJumps<uint8_t>, path);
    }
  }
}

TEST(HistogramJoin, DecimalsAndOtherFormats) {
  // The largest value has the top bit set and must not come out negative. A null separator means
  // ", ", a single value gets no separator, and a count of 0 gives empty text.
  const uint32_t values[] = {0, 7, 65536, 4294967295u};
  EXPECT_EQ(joinFormatted(values, 4, "%lu", ", "), "0, 7, 65536, 4294967295");
  EXPECT_EQ(joinFormatted(values, 2, "%03lu", nullptr), "000, 007");
  EXPECT_EQ(joinFormatted(values, 1, "%lu", ";"), "0");
  EXPECT_EQ(joinFormatted(values, 0, "%lu", ", "), "");
}

TEST(HistogramUpdator, UnknownMethodIsRefused) {
  Status status;
  // An unknown name gives null with the reason in the status, the name quoted as it was passed.
  // Known names are matched without regard to case or surrounding blanks, as "  Simple " shows.
  EXPECT_EQ(HistogramUpdator<uint8_t>::create("complex", status), nullptr);
  ASSERT_GE(status.items.size(), 2u);
  EXPECT_EQ(status.items[0].id, 0x7C02u);
  EXPECT_EQ(status.items[0].message, "unrecognized method specified: 'complex'");
  std::unique_ptr<HistogramUpdator<uint8_t>> made(
      HistogramUpdator<uint8_t>::create("  Simple ", status));
  EXPECT_NE(made, nullptr);
}

TEST(HistogramUpdator, MergeAveragesBandsRoundingHalfUp) {
  BandHistograms bands;
  // The outer index is the bin and the inner one the band. Bin 0 sums to 4, floor(4 / 3 + 0.5) =
  // 1; bin 1 sums to 5, floor(5 / 3 + 0.5) = 2.
  const uint32_t counts[][3] = {{1, 1, 2}, {1, 2, 2}};
  Histogram combined;
  for (uint32_t b = 0; b < 3; ++b) {
    bands[b] = std::make_unique<Histogram>();
    bands[b]->Init(2, 0, 1);
    bands[b]->counts[0] = counts[0][b];
    bands[b]->counts[1] = counts[1][b];
  }
  // The target needs its bins laid out before the merge, with the same count and range as the
  // bands.
  combined.Init(2, 0, 1);
  ASSERT_TRUE(MergeBandHistograms(&bands, 3, combined));
  EXPECT_EQ(combined.counts[0], 1u);
  EXPECT_EQ(combined.counts[1], 2u);
  EXPECT_FALSE(MergeBandHistograms(nullptr, 3, combined));
}

// The range 0..bins - 1 makes each bin number equal to its value, so expected results can be
// worked out directly from bin numbers. Bins not listed stay at 0.
Histogram Filled(uint32_t bins, const std::vector<std::pair<uint32_t, uint32_t>>& counts) {
  Histogram h;
  h.Init(bins, 0, bins - 1.0);
  for (const auto& [bin, n] : counts) h.counts[bin] = n;
  return h;
}

// Five values each in bins 2 and 4: the mean is 3, each deviation is 1, and the sample deviation
// is sqrt(10 / 9) = 1.05409. The median is the mean of 4 (first above a count of 5) and 2 (first
// to reach 5). Bins 2 and 4 tie for the mode and the lower one is reported.
TEST(HistogramStats, TwoBinExample) {
  HistStats stats;
  stats.SetProperty("StatsType", "detailed");
  stats.Compute(Filled(256, {{2, 5}, {4, 5}}));
  PropertyLookUp& r = stats.GetResults();
  EXPECT_EQ(r["Mean"], "3.00000");
  EXPECT_EQ(r["Median"], "3.00000");
  EXPECT_EQ(r["Mode"], "2");
  EXPECT_EQ(r["Stdev"], "1.05409");
  EXPECT_EQ(r["AverageDeviation"], "1.00000");
  EXPECT_EQ(r["Skewness"], "0.00000");
  EXPECT_EQ(r["Kurtosis"], "-2.19000");
  EXPECT_EQ(r["Count"], "10");
}

// Minimum and maximum look at bin 0, the percentile search doesn't, so a histogram with everything
// in bin 0 reports a median of 1. At the other end no bin up to 254 passes the threshold, and the
// search falls through to 255.
TEST(HistogramStats, PercentileSearchSkipsBinZero) {
  HistStats stats;
  stats.SetProperty("StatsType", "Full");
  stats.Compute(Filled(256, {{0, 100}}));
  PropertyLookUp& r = stats.GetResults();
  EXPECT_EQ(r["Minimum"], "0");
  EXPECT_EQ(r["Maximum"], "0");
  EXPECT_EQ(r["PercentInBin0"], "100.00000");
  EXPECT_EQ(r["Median"], "1.00000");
  EXPECT_EQ(r["Bin1Percent"], "1.00000");
  stats.Compute(Filled(256, {{255, 100}}));
  EXPECT_EQ(stats.GetResults()["Bin25Percent"], "255.00000");
  EXPECT_EQ(stats.GetResults()["PercentInLastBin"], "100.00000");
}

// Percentile bins against the plain search: the first bin of 1..n-2 whose cumulative count passes
// the threshold (above it under 50 %, at least it over 50 %, the mean of both at 50 %), else n - 1.
TEST(HistogramStats, PercentileBinsMatchAPlainSearch) {
  const auto plain = [](const std::vector<uint32_t>& counts, double percent) {
    const int64_t n = static_cast<int64_t>(counts.size());
    std::vector<double> cumulative;
    // Holds the running sum while the list is built and the total once it is done; the thresholds
    // below use it as the total.
    double running = 0;
    for (uint32_t c : counts) cumulative.push_back(running += c);
    const auto search = [&](double threshold, bool orEqual) {
      // Signed numbers are needed here: with one bin n - 2 is -1 and the loop is skipped, giving
      // bin 0, whereas an unsigned count would wrap to a huge limit.
      for (int64_t i = 1; i <= n - 2; ++i) {
        if (cumulative[i] > threshold || (orEqual && cumulative[i] == threshold)) return double(i);
      }
      return double(n - 1);
    };
    if (percent < 50) return search(percent * running / 100, false);
    if (percent > 50) return search(running - (100 - percent) * running / 100, true);
    const double half = 50 * running / 100;
    return (search(half, false) + search(running - half, true)) * 0.5;
  };
  uint32_t random = 7;
  // The small bin counts cover searches with no candidates (1 and 2 bins) or very few, the large
  // ones the lengths in real use.
  for (uint32_t bins : {1u, 2u, 3u, 4u, 5u, 256u, 4096u}) {
    for (int fill = 0; fill < 4; ++fill) {
      std::vector<uint32_t> counts(bins);
      for (uint32_t& c : counts) {
        random = random * 1664525u + 1013904223u;
        // Fill 0 leaves the histogram empty, fill 1 occupies about every second bin and the others
        // about one in nine. Long empty stretches matter because the cumulative count then stays
        // level and can sit exactly on a threshold.
        c = fill == 0 ? 0 : (random >> 24) % (fill == 1 ? 2 : 9) == 0 ? (random >> 8) % 50 : 0;
      }
      Histogram h;
      h.Init(bins, 0, bins - 1.0);
      h.counts = counts;
      HistStats stats;
      stats.Compute(h);
      // The list has both ends, both sides of 50 and 50 itself, where the rule changes. Results
      // are whole bins or halves, which a double holds exactly, so exact comparison is right.
      for (double p : {0.0, 0.01, 1.0, 10.0, 25.0, 49.9, 50.0, 50.1, 75.0, 99.0, 99.99, 100.0}) {
        EXPECT_EQ(stats.GetPercentileBin(p), plain(counts, p)) << bins << " bins, " << p << " %";
      }
    }
  }
}

// With no samples the shares must be 0 and not the NaN of 0 / 0. The percentiles follow from the
// comparisons: no cumulative count is above 0, so 10 % falls through to 255, but bin 1 already
// reaches 0, so 90 % gives 1.
TEST(HistogramStats, EmptyHistogramWritesZeroShares) {
  HistStats stats;
  stats.SetProperty("StatsType", "Full");
  stats.Compute(Filled(256, {}));
  PropertyLookUp& r = stats.GetResults();
  EXPECT_EQ(r["PercentInBin0"], "0.00000");
  EXPECT_EQ(r["PercentInLastBin"], "0.00000");
  EXPECT_EQ(r["Count"], "0");
  EXPECT_EQ(r["Stdev"], "0.00000");
  EXPECT_EQ(r["Bin10Percent"], "255.00000");
  EXPECT_EQ(r["Bin90Percent"], "1.00000");
}

TEST(HistogramStats, OneBinHistogramHasNoDivisionByZero) {
  HistStats stats;
  stats.SetProperty("StatsType", "Full");
  Histogram h;
  // Both the bin range and NBins - 1 are zero here, and either would be a zero divisor. The mean
  // is 0, not 5, because without ActualValues the figures are bin numbers.
  h.Init(1, 5, 5);
  h.counts[0] = 4;
  stats.Compute(h);
  PropertyLookUp& r = stats.GetResults();
  EXPECT_EQ(r["Mean"], "0.00000");
  EXPECT_EQ(r["Median"], "0.00000");
  EXPECT_EQ(r["Count"], "4");
}

// Before the first Compute the results hold start values. Later calls overwrite only what they
// work out: 200 bins leave PercentInLastBin at -1, 256 bins set it to 3 / 4 = 75 %, and the Basic
// run after that leaves the 75 standing. Readers of the results must not take such a figure as
// belonging to the last histogram.
TEST(HistogramStats, ResetValuesAndDetailedNamesStay) {
  HistStats stats;
  EXPECT_EQ(stats.GetResults()["Mean"], "1.00000");
  EXPECT_EQ(stats.GetResults()["Count"], "-1");
  stats.SetProperty("StatsType", "Full");
  stats.Compute(Filled(200, {{10, 1}}));
  EXPECT_EQ(stats.GetResults()["PercentInLastBin"], "-1.00000");
  stats.Compute(Filled(256, {{255, 3}, {1, 1}}));
  stats.SetProperty("StatsType", "Basic");
  stats.Compute(Filled(256, {{10, 1}}));
  EXPECT_EQ(stats.GetResults()["PercentInLastBin"], "75.00000");
}

TEST(HistogramStats, ActualValuesMapBinsToTheRange) {
  HistStats stats;
  stats.SetProperty("ActualValues", "true");
  Histogram h;
  // 201 bins over -100..100 are one unit apart, so bin 150 stands for -100 + 150 = 50.
  h.Init(201, -100, 100);
  h.counts[150] = 2;
  stats.Compute(h);
  EXPECT_EQ(stats.GetResults()["Minimum"], "50");
}

TEST(HistogramMinMax, FindsExtremesIncludingAllNegativeAndZero) {
  // The all-negative case needs a maximum below 0, and the cases with a 0 need it kept as a real
  // extreme, so 0 can't double as a sign for "nothing found yet". A row without values leaves the
  // range at -1000..1000.
  struct Case {
    std::vector<double> values;
    double minimum, maximum;
  } cases[] = {{{-3.5, 120.25, 0}, -3.5, 120.25},
               {{-20, -5}, -20, -5},
               {{-20, 0}, -20, 0},
               {{0, 7}, 0, 7},
               {{}, -1000, 1000}};
  for (const Case& c : cases) {
    Status status;
    std::unique_ptr<MinMaxRowOperator<int32_t>> op(MinMaxRowOperator<int32_t>::create("", status));
    op->SetProperty("MinBin", "0");
    op->SetProperty("MaxBin", "0");
    const uint32_t n = static_cast<uint32_t>(c.values.size());
    ASSERT_TRUE(op->Init(Info(n, 1, 1, 32)));
    std::vector<int32_t> row;
    // The values are multiples of 1/4, which fixed point holds exactly (-3.5 becomes -57344), so
    // the extremes come back without rounding.
    for (double v : c.values) row.push_back(static_cast<int32_t>(v * 16384));
    if (n > 0) op->ProcessRow(row.data(), 0);
    EXPECT_DOUBLE_EQ(op->GetMinimum(), c.minimum);
    EXPECT_DOUBLE_EQ(op->GetMaximum(), c.maximum);
  }
}

// Bounds that aren't both 0 are starting values that data can only widen, so samples of -100 and
// 100 leave -5000..5000 as it is. The sample -9999 would push the minimum lower if it weren't
// skipped. No-data is given in whole units and matched against stored values 16384 times as large.
TEST(HistogramMinMax, StartValuesWidenAndNoDataIsSkipped) {
  Status status;
  std::unique_ptr<MinMaxRowOperator<int32_t>> op(
      MinMaxRowOperator<int32_t>::create("simple", status));
  op->SetProperty("MinBin", "-5000");
  op->SetProperty("MaxBin", "5000");
  op->SetProperty("NoData", "-9999");
  ASSERT_TRUE(op->Init(Info(3, 1, 1, 32)));
  const int32_t row[] = {-100 * 16384, -9999 * 16384, 100 * 16384};
  op->ProcessRow(row, 0);
  EXPECT_DOUBLE_EQ(op->GetMinimum(), -5000);
  EXPECT_DOUBLE_EQ(op->GetMaximum(), 5000);
}

TEST(HistogramRangeList, ParsesAndRejects) {
  Status status;
  std::vector<ValueRange> ranges;
  // A leading "string:" is skipped, semicolon and comma both separate entries, and a single number
  // becomes a range with equal ends. Each call starts the list anew.
  ASSERT_TRUE(ParseRangeList("string:10-20;30,40:50", ranges, status));
  EXPECT_EQ(ranges, (std::vector<ValueRange>{{10, 20}, {30, 30}, {40, 50}}));
  // Bounds are cut to 255, so both ends fall together. In the next case a leading hyphen isn't
  // read as a minus sign, so "-5" gives 5, and fractions are cut off: 1.5-3.7 becomes 1..3.
  ASSERT_TRUE(ParseRangeList("300-400", ranges, status));
  EXPECT_EQ(ranges, (std::vector<ValueRange>{{255, 255}}));
  ASSERT_TRUE(ParseRangeList("-5;1.5-3.7", ranges, status));
  EXPECT_EQ(ranges, (std::vector<ValueRange>{{5, 5}, {1, 3}}));
  EXPECT_FALSE(ParseRangeList("a-5", ranges, status));
  EXPECT_EQ(status.items[0].id, 0x44FFu);
  EXPECT_EQ(status.items[0].message, "error: failed near: 'a-5'");
  EXPECT_TRUE(ParseRangeList("", ranges, status));
  EXPECT_TRUE(ranges.empty());
}

TEST(HistogramBandValues, WholeValueForWideOrSingleBandPixels) {
  uint8_t u8[5];
  // How one text fills the bands depends on width and band count. A list shorter than the bands
  // starts over (10, 20, 10), text that isn't a number gives 0, and values beyond the type are cut
  // to its maximum. A lone number for five 8-bit bands fills the first and leaves the rest 0,
  // while for 16 bits it is repeated in every band.
  ParseBandValues<uint8_t>("16777215", u8, 1);
  EXPECT_EQ(u8[0], 255);
  ParseBandValues<uint8_t>("abc", u8, 3);
  EXPECT_EQ((std::vector<uint8_t>(u8, u8 + 3)), (std::vector<uint8_t>{0, 0, 0}));
  ParseBandValues<uint8_t>("10,20", u8, 3);
  EXPECT_EQ((std::vector<uint8_t>(u8, u8 + 3)), (std::vector<uint8_t>{10, 20, 10}));
  ParseBandValues<uint8_t>("7", u8, 5);
  EXPECT_EQ((std::vector<uint8_t>(u8, u8 + 5)), (std::vector<uint8_t>{7, 0, 0, 0, 0}));
  ParseBandValues<uint8_t>("1000", u8, 1);
  EXPECT_EQ(u8[0], 255);
  uint16_t u16[3];
  ParseBandValues<uint16_t>("1000", u16, 1);
  EXPECT_EQ(u16[0], 1000);
  ParseBandValues<uint16_t>("1000", u16, 3);
  EXPECT_EQ((std::vector<uint16_t>(u16, u16 + 3)), (std::vector<uint16_t>{1000, 1000, 1000}));
  ParseBandValues<uint16_t>("70000,5", u16, 2);
  EXPECT_EQ(u16[0], 65535);
  EXPECT_EQ(u16[1], 5);
  int32_t i32[1];
  // Negative values survive for 32-bit samples and aren't multiplied by 16384 at this stage.
  ParseBandValues<int32_t>("-1", i32, 1);
  EXPECT_EQ(i32[0], -1);
  EXPECT_EQ(ClampToByte(254.5), 255);
  EXPECT_EQ(ClampToByte(-3), 0);
}

// Runs the order the classifiers need: create, set properties, Init. With expectInit false a
// refused Init is the wanted outcome, and the classifier is still returned so that the test can
// read its status.
template <typename T>
std::unique_ptr<PixelClassifier<T>> MakeClassifier(
    const std::string& method, const SimpleImageInfo& info,
    const std::vector<std::pair<std::string, std::string>>& props, bool expectInit = true) {
  Status status;
  std::unique_ptr<PixelClassifier<T>> classifier(PixelClassifier<T>::create(method, info, status));
  EXPECT_NE(classifier, nullptr) << method;
  for (const auto& [name, value] : props) classifier->SetProperty(name, value);
  EXPECT_EQ(classifier->Init(info), expectInit) << method;
  return classifier;
}

TEST(HistogramPixelClassifier, FactoryNamesAndRefusals) {
  Status status;
  const SimpleImageInfo info = Info(2, 1, 1, 8);
  // Case and blanks around the name don't matter, yet the metadata gives back the name as typed,
  // only trimmed. An empty name selects forInclusion.
  std::unique_ptr<PixelClassifier<uint8_t>> noData(
      PixelClassifier<uint8_t>::create(" FORNODATA ", info, status));
  ASSERT_NE(noData, nullptr);
  EXPECT_EQ(noData->GetMetadata()["method"], "FORNODATA");
  std::unique_ptr<PixelClassifier<uint8_t>> inclusion(
      PixelClassifier<uint8_t>::create("", info, status));
  EXPECT_EQ(inclusion->GetMetadata()["method"], "forInclusion");
  // A fresh status, so that the two items checked below come from this refusal alone.
  Status refused;
  EXPECT_EQ(PixelClassifier<uint8_t>::create("forExclusion", info, refused), nullptr);
  ASSERT_EQ(refused.items.size(), 2u);
  EXPECT_EQ(refused.items[0].id, 0x4401u);
  EXPECT_EQ(refused.items[0].message,
            "could not create PixelClassifier.  Unrecognized method: 'forExclusion'");
  EXPECT_EQ(refused.items[1].source, "PixelClassifier/create");
}

TEST(HistogramPixelClassifier, NoDataTuples) {
  auto rgb =
      MakeClassifier<uint8_t>("forNoData", Info(3, 1, 3, 8), {{"noDataValue", "0;16777215"}});
  // Class 0 means left out and 255 kept. The pixels (0, 0, 0) and (255, 255, 255) match one of the
  // two values in all bands; (0, 0, 255) mixes them and is kept.
  const uint8_t row[] = {0, 0, 0, 255, 255, 255, 0, 0, 255};
  const uint8_t* classes = rgb->ProcessRow(row, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 0);
  EXPECT_EQ(classes[2], 255);
  auto wide =
      MakeClassifier<uint16_t>("forNoData", Info(2, 1, 2, 16), {{"noDataValue", "100,200"}});
  const uint16_t row16[] = {100, 200, 100, 100};
  classes = wide->ProcessRow(row16, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 255);
  auto gray16 = MakeClassifier<uint16_t>("forNoData", Info(2, 1, 1, 16), {{"noDataValue", "1000"}});
  // 232 is the low byte of 1000 and must not match it.
  const uint16_t g16[] = {1000, 232};
  classes = gray16->ProcessRow(g16, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 255);
  auto deep = MakeClassifier<int32_t>("forNoData", Info(2, 1, 3, 32), {{"noDataValue", "-1"}});
  // The value -1 is looked for as -16384. For 32-bit samples a single matching band is enough to
  // leave the pixel out, unlike the 8-bit and 16-bit cases above, where every band must match.
  const int32_t row32[] = {5, -16384, 5, 5, 5, 5};
  classes = deep->ProcessRow(row32, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 255);
}

TEST(HistogramPixelClassifier, DemNoDataInStoredUnits) {
  auto dem8 = MakeClassifier<uint8_t>("forDEM", Info(2, 1, 2, 8), {});
  const uint8_t row[] = {0, 0, 0, 1};
  const uint8_t* classes = dem8->ProcessRow(row, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 255);
  auto dem16 = MakeClassifier<uint16_t>("forDEM", Info(1, 1, 1, 16), {});
  // The cast is valid because "forDEM" was the method asked for. The value is in stored units, not
  // metres or whole numbers, which is why it is read from the classifier's own accessor.
  EXPECT_EQ(static_cast<Classifier_ForDEM<uint16_t>*>(dem16.get())->GetNoDataPixel(), 16384);
}

TEST(HistogramPixelClassifier, BorderWidthsAndClamping) {
  // "border" sets all four sides and "borderLeft" overrides one. The 0.25 is a share of the width,
  // 200 * 0.25 = 50, so columns 0..49 are out on the left and 190..199 on the right.
  auto border = MakeClassifier<uint8_t>("forBorder", Info(200, 100, 1, 8),
                                        {{"border", "10"}, {"borderLeft", "0.25"}});
  // Only the row number decides the classes, so no samples are passed.
  const uint8_t* top = border->ProcessRow(nullptr, 5);
  EXPECT_EQ(top[100], 0);
  const uint8_t* middle = border->ProcessRow(nullptr, 50);
  EXPECT_EQ(middle[49], 0);
  EXPECT_EQ(middle[50], 255);
  EXPECT_EQ(middle[189], 255);
  EXPECT_EQ(middle[190], 0);
  // Rows beyond the image and borders wider than it stay inside the prepared rows.
  EXPECT_EQ(border->ProcessRow(nullptr, 1000)[100], 0);
  // Left and right add up to 16 of 10 columns, top and bottom to 6 of 4 rows. The overlap must
  // leave everything out without writing past the row.
  auto wide = MakeClassifier<uint8_t>(
      "forBorder", Info(10, 4, 1, 8),
      {{"borderLeft", "8"}, {"borderRight", "8"}, {"borderTop", "3"}, {"borderBottom", "3"}});
  for (uint32_t r = 0; r < 4; ++r) {
    const uint8_t* classes = wide->ProcessRow(nullptr, r);
    for (int c = 0; c < 10; ++c) EXPECT_EQ(classes[c], 0);
  }
}

TEST(HistogramPixelClassifier, InclusionModes) {
  auto all = MakeClassifier<uint8_t>("forInclusion", Info(2, 1, 3, 8), {{"noDataValue", "0"}});
  const uint8_t row[] = {0, 0, 0, 0, 0, 1};
  const uint8_t* classes = all->ProcessRow(row, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 255);
  // With both modes on, 15 lies in both ranges and is kept, 30 lies in neither and is kept too,
  // and 0 is left out.
  auto mode1 = MakeClassifier<uint8_t>(
      "forInclusion", Info(3, 1, 1, 8),
      {{"Include", "And"}, {"Exclude", "And"}, {"IncRange-1", "10-20"}, {"ExcRange", "15"}});
  const uint8_t values[] = {15, 30, 0};
  classes = mode1->ProcessRow(values, 0);
  EXPECT_EQ(classes[0], 255);
  EXPECT_EQ(classes[1], 255);
  EXPECT_EQ(classes[2], 0);
  // A range with a band number replaces the general one for that band: in band 2 only 9 excludes,
  // so (1, 7, 1) is kept. With "Or" one excluded band is enough to drop the pixel.
  auto perBand =
      MakeClassifier<uint8_t>("forInclusion", Info(3, 1, 3, 8),
                              {{"Exclude", "Or"}, {"ExcRange", "7"}, {"ExcRange-2", "9"}});
  const uint8_t pixels[] = {7, 1, 1, 1, 9, 1, 1, 7, 1};
  classes = perBand->ProcessRow(pixels, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 0);
  EXPECT_EQ(classes[2], 255);
  auto bad = MakeClassifier<uint8_t>("forInclusion", Info(1, 1, 1, 8),
                                     {{"Include", "And"}, {"IncRange-1", "x"}}, false);
  EXPECT_EQ(bad->GetStatus().items[0].id, 0x4404u);
  // 32-bit pixels hold their ranges as sets: same rules, no 2^32 tables.
  auto deep = MakeClassifier<int32_t>("forInclusion", Info(4, 1, 1, 32),
                                      {{"Include", "And"}, {"IncRange-1", "0-20"}});
  // The ranges are compared with the raw stored numbers here, not with value / 16384: 5 is inside
  // 0-20 and 21 isn't. The 0 is left out although the range covers it.
  const int32_t deepValues[] = {0, 5, 21, -4};
  classes = deep->ProcessRow(deepValues, 0);
  EXPECT_EQ(classes[0], 0);
  EXPECT_EQ(classes[1], 255);
  EXPECT_EQ(classes[2], 0);
  EXPECT_EQ(classes[3], 0);
}

TEST(HistogramPixelClassifier, DeltaColour) {
  auto delta = MakeClassifier<uint8_t>("forDeltaColor", Info(3, 1, 3, 8),
                                       {{"minInclude", "100"}, {"maxInclude", "156"}});
  // Equal bands (50, 50, 50) are kept and a strong red is dropped, but (0, 0, 0) is left out even
  // though its bands are equal. The 16-bit rows below use the same limits, so the limits don't
  // depend on the sample width.
  const uint8_t row[] = {50, 50, 50, 200, 50, 50, 0, 0, 0};
  const uint8_t* classes = delta->ProcessRow(row, 0);
  EXPECT_EQ(classes[0], 255);
  EXPECT_EQ(classes[1], 0);
  EXPECT_EQ(classes[2], 0);
  auto wide = MakeClassifier<uint16_t>("forDeltaColor", Info(2, 1, 3, 16),
                                       {{"minInclude", "100"}, {"maxInclude", "156"}});
  const uint16_t row16[] = {5000, 5000, 5000, 60000, 1000, 1000};
  classes = wide->ProcessRow(row16, 0);
  EXPECT_EQ(classes[0], 255);
  EXPECT_EQ(classes[1], 0);
  // Colour differences need more than one band, so Init refuses a grey image.
  auto grey = MakeClassifier<uint8_t>("forDeltaColor", Info(2, 1, 1, 8), {}, false);
  EXPECT_EQ(grey->GetStatus().items[0].id, 0x4405u);
}

TEST(HistogramPixelClassifier, DeltaColourMetadata) {
  Status status;
  const SimpleImageInfo info = Info(1, 1, 3, 8);
  std::unique_ptr<PixelClassifier<uint8_t>> delta(
      PixelClassifier<uint8_t>::create("forDeltaColor", info, status));
  // No limits are set, so the metadata shows the defaults, written once per band and joined by
  // commas.
  ASSERT_TRUE(delta->Init(info));
  EXPECT_EQ(delta->GetMetadata()["minInclude"], "0, 0, 0");
  EXPECT_EQ(delta->GetMetadata()["maxInclude"], "255, 255, 255");
}

// A raster of rows 0..rows-1 whose pixels hold their row number; rows outside the image are null.
class RowNumberRaster : public QUARLO::Veldra::Pixmor::RasterProcess {
 public:
  // Fills in the raster's description at construction, so it is complete before anyone asks for
  // it. One row buffer is allocated, as wide as the image.
  RowNumberRaster(uint32_t cols, uint32_t rows) : row_(cols) {
    rasterInfo.cols = cols;
    rasterInfo.rows = rows;
    rasterInfo.bands = 1;
    rasterInfo.bitsPerBand = 8;
  }
  int SetProperties(const QUARLO::Veldra::Pixmor::NameValueMap*) override { return 1; }

 protected:
  int DoInit() override { return 1; }
  int DoSetWindow(uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }
  const unsigned char* DoGetRow(uint32_t row) override {
    if (row >= rasterInfo.rows) return nullptr;
    // The same buffer is refilled on each request, so a returned pointer holds its row only until
    // the next call. Row numbers are cut to a byte, which keeps them distinct up to 255.
    std::fill(row_.begin(), row_.end(), static_cast<unsigned char>(row));
    return row_.data();
  }

 private:
  std::vector<unsigned char> row_;
};

using Image8 = SimpleImage<SimpleRowTraits<uint8_t>>;
using Updator8 = HistogramUpdator<uint8_t>;
using UpdatorImage = ImageViaUnaryRowOperator<Image8, Updator8>;

TEST(HistogramOperatorImage, InitChecksAndRowRequests) {
  Status status;
  std::unique_ptr<UpdatorImage> image(UpdatorImage::create("ignored", status));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(status.source, "ImageViaUnaryRowOperator/create");
  RowNumberRaster raster(4, 3);
  Image8 input;
  input.SetInputRaster(&raster, false);
  auto updator = MakeUpdator<uint8_t>(Info(4, 3, 1, 8), {});
  // Each refused Init puts its own id first in the status, so items of an earlier refusal don't
  // linger. After the refusals the same image object can still be set up with valid arguments.
  EXPECT_FALSE(image->Init(nullptr, updator.get()));
  EXPECT_EQ(image->GetStatus().items[0].id, 0x4701u);
  EXPECT_FALSE(image->Init(&input, nullptr));
  EXPECT_EQ(image->GetStatus().items[0].id, 0x4702u);
  auto taller = MakeUpdator<uint8_t>(Info(4, 5, 1, 8), {});
  EXPECT_FALSE(image->Init(&input, taller.get()));
  EXPECT_EQ(image->GetStatus().items[0].message,
            "Image-height mismatch between input image-info (3) and operator output-info (5)");
  ASSERT_TRUE(image->Init(&input, updator.get()));
  // Rows may be asked for in any order, and the next index follows the last request: after row 0
  // it is 1. A refused request moves it as well, to 3, so the GetNextRow after it finds no row
  // either.
  EXPECT_NE(image->GetRow(2), nullptr);
  EXPECT_NE(image->GetRow(0), nullptr);
  EXPECT_EQ(image->GetNextRowIndex(), 1u);
  EXPECT_EQ(image->GetRow(3), nullptr);
  EXPECT_EQ(image->GetStatus().items[0].id, 0x4703u);
  EXPECT_EQ(image->GetNextRowIndex(), 3u);
  EXPECT_EQ(image->GetNextRow(), nullptr);
  const Histogram& h = *updator->GetHistograms().at(0);
  // Each pixel holds its row number and the rows are 4 wide, so a row that was requested once
  // shows as a count of 4 in its own bin.
  EXPECT_EQ(h.counts[2], 4u);
  EXPECT_EQ(h.counts[0], 4u);
}

TEST(HistogramOperatorImage, WindowEndsBeyondTheImageAreCut) {
  Status status;
  std::unique_ptr<UpdatorImage> image(UpdatorImage::create("", status));
  RowNumberRaster raster(10, 2);
  Image8 input;
  input.SetInputRaster(&raster, false);
  auto updator = MakeUpdator<uint8_t>(Info(10, 2, 1, 8), {});
  ASSERT_TRUE(image->Init(&input, updator.get()));
  // The arguments are left, top, right and bottom. The huge right end is cut to the width of 10
  // before it reaches the updater, which is told the window through its own properties, such as
  // startCol.
  ASSERT_TRUE(image->SetWindow(6, 0, 0xFFFFFFFFu, 2));
  EXPECT_EQ(updator->SampleCount(), 4u);  // the rows hold columns 6..9 only
  EXPECT_EQ(updator->GetProperties().getString("startCol"), "6");
  image->GetRow(1);
  EXPECT_EQ(updator->GetHistograms().at(0)->counts[1], 4u);
}

}  // namespace
}  // namespace Kitra
