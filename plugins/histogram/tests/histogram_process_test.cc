// The histogram plug-in loaded with dlopen and driven through its entry points, its statistics
// checked against plain reference loops and against GDAL's own histogram and statistics.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/process_module.h"
#include "outside_raster/rasterhost/raster_workspace.h"
#include "tests/support/build_paths.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::RasterHost {
namespace {

using GeneralUtilityLib::StringUtility;
using Pixmor::IRasterProcess;
using Props = std::map<std::string, std::string>;

// The folder of this path also serves the GDAL test at the end, which hands it to the workspace as
// the process folder, so the plug-in loaded here and the one found by the chain come from the same
// place.
std::string ModulePath() { return TestSupport::BuildLibrary("Histogram.process"); }

// One module object is shared by every test of the program, because the static lives until the
// program ends. Loading happens on the first call; a failed load is only recorded (EXPECT, not
// ASSERT), the caller still gets the unloaded module, and the next call tries again.
ProcessModule& Module() {
  static ProcessModule module;
  if (!module.IsLoaded()) {
    EXPECT_TRUE(module.Load(ModulePath())) << module.GetStatus().ToTextString();
  }
  return module;
}

// One process object made by the module, destroyed through it.
class Process {
 public:
  // The text map is copied into the plug-in's own map type. An empty one is replaced by
  // generateMetadata=false, so a Process made without properties still passes one entry to
  // CreateObject. The dynamic_cast gives null if the module made nothing or made a raster that is
  // no raster process.
  explicit Process(const std::map<std::string, std::string>& properties) {
    NameValueMap map;
    for (const auto& [name, value] : properties) map[name] = value;
    if (map.Empty()) map["generateMetadata"] = "false";
    raster_ = Module().CreateObject(&map);
    process_ = dynamic_cast<IRasterProcess*>(raster_);
  }
  // The object was made inside the module, so it must go back there and not through delete.
  // DestroyObject takes the address of the IRaster pointer, which is why raster_ is kept beside
  // the cast process_.
  ~Process() { Module().DestroyObject(&raster_); }
  IRasterProcess* operator->() { return process_; }
  IRasterProcess* get() { return process_; }

  // Init over the input, whole window, every row pulled; the rows must come back unchanged.
  bool Run(IRaster& input) {
    // The order matters: the input must be set before Init, and Init must succeed before
    // SetWindow, or the later calls are refused. The first refusal ends the run with false, and
    // the caller can then print the status.
    process_->SetInputRaster(&input);
    if (process_->Init() == 0) return false;
    const Pixmor::RasterInfo info = *input.GetRasterInfo();
    if (process_->SetWindow(0, 0, info.cols, info.rows) == 0) return false;
    // Bytes of one row with the bands interleaved: 37 columns, 3 bands and 8 bits give 37 * 3 * 8
    // / 8 = 111. The multiplication comes before the division, and the cast to size_t widens the
    // whole product.
    const size_t rowBytes = static_cast<size_t>(info.cols) * info.bands * info.bitsPerBand / 8;
    for (uint32_t r = 0; r < info.rows; ++r) {
      const unsigned char* row = process_->GetRow(r);
      if (row == nullptr) return false;
      // The input's own row is fetched as the yardstick: the process only counts, so what it hands
      // on must equal it byte for byte. A difference is recorded but doesn't stop the loop, so the
      // statistics are still checked over all rows.
      const unsigned char* direct = input.GetRow(r);
      EXPECT_TRUE(std::equal(row, row + rowBytes, direct)) << "row " << r;
    }
    return true;
  }
  std::string Meta(const std::string& key) {
    return process_->GetMetadata().GetValue(key, "<none>");
  }
  uint32_t FirstId() {
    const auto& items = process_->GetStatus().items;
    return items.empty() ? 0 : items[0].id;
  }
  // For failures that leave several status items, where a test cares that an id was reported but
  // not at which position; FirstId is for the item that must come first.
  bool HasId(uint32_t id) {
    for (const auto& item : process_->GetStatus().items) {
      if (item.id == id) return true;
    }
    return false;
  }

 private:
  IRaster* raster_ = nullptr;
  IRasterProcess* process_ = nullptr;
};

// Copies the values as they lie in memory, so 16-bit and 32-bit samples keep the byte order of the
// machine, which is how the raster rows are read back. T must be a plain number type for memcpy to
// be valid.
template <typename T>
std::vector<unsigned char> Bytes(const std::vector<T>& values) {
  std::vector<unsigned char> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Statistics of whole-number values the plain way: from the values themselves, not from bins.
struct Reference {
  // The count is a double so that the divisions below are done in floating point.
  double count = 0, mean = 0, stdev = 0, skewness = 0, kurtosis = 0;
  long minimum = 0, maximum = 0, mode = 0;
  // Kept after construction because Percentile reads from it: in sorted order the value at index k
  // has a running count of at least k + 1.
  std::vector<long> sorted;

  // Needs at least two values that are not all equal. With a single value the variance divides by
  // zero, and with equal values it is 0, so skewness and kurtosis would come out as NaN.
  explicit Reference(std::vector<long> values) : sorted(std::move(values)) {
    std::sort(sorted.begin(), sorted.end());
    count = sorted.size();
    double sum = 0;
    for (long v : sorted) sum += v;
    mean = sum / count;
    double s2 = 0, s3 = 0, s4 = 0;
    for (long v : sorted) {
      const double d = v - mean;
      s2 += d * d;
      s3 += d * d * d;
      s4 += d * d * d * d;
    }
    // The variance divides by n - 1, but the third and fourth moments are averaged over n. Five 2s
    // and five 4s: mean 3, s2 = 10, variance 10 / 9, stdev 1.05409, s4 = 10, kurtosis 10 / (10 *
    // 1.2346) - 3 = -2.19.
    const double variance = s2 / (count - 1);
    stdev = std::sqrt(variance);
    skewness = s3 / (count * variance * stdev);
    kurtosis = s4 / (count * variance * variance) - 3;
    minimum = sorted.front();
    maximum = sorted.back();
    // The map runs in rising order and only a strictly larger tally replaces the best, so among
    // equally frequent values the smallest becomes the mode.
    std::map<long, int> tally;
    for (long v : sorted) ++tally[v];
    int best = -1;
    for (const auto& [v, n] : tally) {
      if (n > best) {
        best = n;
        mode = v;
      }
    }
  }
  // The percentile as the process defines it over bins first..last (searched from first + 1).
  double Percentile(double p, long first, long last) const {
    const double t = count;
    // Bin `first` can't be the answer, since the search starts one bin later: if all values are 0
    // and first is 0, each percentile is 1. It needs first + 1 <= last, as std::clamp requires its
    // bounds in order.
    const auto clampBin = [&](long v) { return std::clamp(v, first + 1, last); };
    const auto below = [&](double threshold) {  // first value whose running count exceeds it
      // With threshold 2.5 index 2 is the first whose running count (3) lies above it; with 3.0 it
      // is index 3, since a count of 3 doesn't exceed 3. The min keeps a threshold equal to the
      // count inside the array.
      size_t k = static_cast<size_t>(std::floor(threshold));
      return clampBin(sorted[std::min(k, sorted.size() - 1)]);
    };
    const auto atLeast = [&](double threshold) {  // first value whose running count reaches it
      // A threshold of 7.5 is reached by the eighth value, index 7, and 7.0 by the seventh, index
      // 6. Threshold 0 is reached at once, hence index 0 instead of k - 1, which would wrap
      // around.
      size_t k = static_cast<size_t>(std::ceil(threshold));
      return clampBin(sorted[k == 0 ? 0 : k - 1]);
    };
    // For 200 values, 25 % asks for the value above a running count of 50, which is index 50, and
    // 75 % for the one that reaches 200 - 50 = 150, which is index 149. The two sides mirror each
    // other.
    if (p < 50) return below(p * t / 100);
    if (p > 50) return atLeast(t - (100 - p) * t / 100);
    // Both searches meet at the middle. Five 2s and five 4s: threshold 5 is exceeded first at 4
    // and reached first at 2, so the median is 3, a value that doesn't occur.
    return (below(50 * t / 100) + atLeast(t - 50 * t / 100)) * 0.5;
  }
};

// F5 and F0 write numbers as the metadata does, with five decimals or none, so that most figures
// can be compared as text.
std::string F5(double v) { return StringUtility::printToString("%0.5lf", v); }
std::string F0(double v) { return StringUtility::printToString("%0.0lf", v); }

void ExpectStats(Process& process, const std::string& band, const Reference& ref, long first,
                 long last) {
  // Builds keys such as "HistStats-Mean-2": the statistic first, then the band number, which
  // counts from 1 (0 stands for all bands combined).
  const auto key = [&](const char* name) { return std::string("HistStats-") + name + "-" + band; };
  EXPECT_EQ(process.Meta(key("Count")), F0(ref.count));
  EXPECT_EQ(process.Meta(key("Mean")), F5(ref.mean));
  EXPECT_EQ(process.Meta(key("Minimum")), F0(ref.minimum));
  EXPECT_EQ(process.Meta(key("Maximum")), F0(ref.maximum));
  // The mode is compared as a distance from the first bin, while minimum and maximum are compared
  // as values. With first = 0 the two readings agree.
  EXPECT_EQ(process.Meta(key("Mode")), F0(ref.mode - first));
  // These three are compared with a tolerance, not as text: the reference sums powers over single
  // values in sorted order, so the last printed decimal may round differently.
  EXPECT_NEAR(std::stod(process.Meta(key("Stdev"))), ref.stdev, 1e-5);
  EXPECT_NEAR(std::stod(process.Meta(key("Skewness"))), ref.skewness, 1e-5);
  EXPECT_NEAR(std::stod(process.Meta(key("Kurtosis"))), ref.kurtosis, 1e-5);
  EXPECT_EQ(process.Meta(key("Median")), F5(ref.Percentile(50, first, last)));
  const struct {
    const char* name;
    double p;
  } percentiles[] = {{"Bin1Percent", 1},   {"Bin10Percent", 10}, {"Bin25Percent", 25},
                     {"Bin75Percent", 75}, {"Bin90Percent", 90}, {"Bin99Percent", 99}};
  for (const auto& pc : percentiles) {
    EXPECT_EQ(process.Meta(key(pc.name)), F5(ref.Percentile(pc.p, first, last))) << pc.name;
  }
}

// Pins the return values of the entry points. CreateObject refuses a null map but accepts an empty
// one, and DestroyObject clears the caller's pointer. Destroying again through the cleared
// pointer, or passing no address at all, still returns 1, so a cleanup that runs twice does no
// harm.
TEST(HistogramEntryPoints, FixedResultsAndObjectLifetime) {
  ProcessModule& module = Module();
  ASSERT_TRUE(module.IsLoaded());
  EXPECT_EQ(module.Initialize(), 0);
  EXPECT_EQ(module.GetModuleStatus(), 0);
  EXPECT_EQ(module.Cleanup(), 0);
  EXPECT_EQ(module.CreateObject(nullptr), nullptr);
  NameValueMap empty;
  IRaster* raster = module.CreateObject(&empty);
  ASSERT_NE(raster, nullptr);
  EXPECT_NE(dynamic_cast<IRasterProcess*>(raster), nullptr);
  EXPECT_EQ(raster->ToString().substr(0, 1), "\n");
  EXPECT_EQ(module.DestroyObject(&raster), 1);
  EXPECT_EQ(raster, nullptr);
  EXPECT_EQ(module.DestroyObject(&raster), 1);
  EXPECT_EQ(module.DestroyObject(nullptr), 1);
}

TEST(HistogramProcess, EightBitRgbAgainstReferenceLoop) {
  const uint32_t cols = 37, rows = 23, bands = 3;
  // A constant seed gives the same pixels on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::vector<uint8_t> pixels(cols * rows * bands);
  for (uint8_t& v : pixels)
    v = static_cast<uint8_t>(std::binomial_distribution<int>(255, 0.3)(random));
  MemoryRaster input(Bytes(pixels), cols, rows, bands, 8);
  Process process(Props{{"generateMetadata", "true"}, {"StatsType", "Full"}});
  ASSERT_TRUE(process.Run(input)) << process->GetStatus().ToTextString();
  EXPECT_EQ(process.Meta("NBins"), "256");
  EXPECT_EQ(process.Meta("ActualValues"), "false");
  EXPECT_EQ(process.Meta("BandID-2"), "2");
  EXPECT_EQ(process.Meta("BandDescription-3"), "Band 3");
  for (uint32_t b = 0; b < bands; ++b) {
    std::vector<long> values;
    std::vector<uint32_t> counts(256, 0);
    // Starting at b and stepping by the band count picks one band out of the interleaved samples:
    // band 1 of three takes indices 1, 4, 7 and so on, 851 values in all.
    for (size_t i = b; i < pixels.size(); i += bands) {
      values.push_back(pixels[i]);
      ++counts[pixels[i]];
    }
    const std::string band = std::to_string(b + 1);
    ExpectStats(process, band, Reference(values), 0, 255);
    std::string expected;
    for (size_t i = 0; i < counts.size(); ++i)
      expected += (i ? ", " : "") + std::to_string(counts[i]);
    EXPECT_EQ(process.Meta("BinCounts-" + band), expected);
  }
  // All bands together: per bin the bands' average, rounded half up.
  std::vector<uint32_t> combined(256, 0);
  for (uint8_t v : pixels) ++combined[v];
  double total = 0;
  std::string expected;
  for (size_t i = 0; i < combined.size(); ++i) {
    const double c = std::floor(combined[i] / 3.0 + 0.5);
    // The combined count is the sum of the rounded averages, not the pixel count. Counts of 1, 2
    // and 2 in a bin give floor(5 / 3 + 0.5) = 2, so the total may differ slightly from 851.
    total += c;
    expected += (i ? ", " : "") + F0(c);
  }
  EXPECT_EQ(process.Meta("BinCounts-0"), expected);
  EXPECT_EQ(process.Meta("HistStats-Count-0"), F0(total));
}

TEST(HistogramProcess, SixteenBitWithActualValues) {
  const uint32_t cols = 50, rows = 40;
  std::mt19937 random(11);
  std::vector<uint16_t> pixels(cols * rows);
  // The mean lies about 33 deviations above 0 and even further below 65535 in practice, so the
  // cast to 16 bits doesn't wrap.
  for (uint16_t& v : pixels)
    v = static_cast<uint16_t>(std::normal_distribution<double>(30000, 900)(random));
  MemoryRaster input(Bytes(pixels), cols, rows, 1, 16);
  Process process(
      Props{{"generateMetadata", "true"}, {"StatsType", "Detailed"}, {"ActualValues", "true"}});
  ASSERT_TRUE(process.Run(input)) << process->GetStatus().ToTextString();
  EXPECT_EQ(process.Meta("NBins"), "65536");
  EXPECT_EQ(process.Meta("BinCounts-1"), "<none>");
  // With 65536 bins over 0..65535 each bin holds one value, so the actual values equal the bin
  // numbers and the plain reference can be used as it is.
  ExpectStats(process, "1", Reference(std::vector<long>(pixels.begin(), pixels.end())), 0, 65535);
}

TEST(HistogramProcess, ThirtyTwoBitPrePassFindsTheRangeIncludingZero) {
  // Whole values 0..4095: the pass finds exactly 0 and 4095, so the 4096 bins hold one value each.
  const uint32_t cols = 64, rows = 32;
  std::mt19937 random(3);
  std::vector<int32_t> pixels(cols * rows);
  std::vector<long> values;
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Random values stay within 1..4094 and the two ends are planted once each, so the range
    // 0..4095 is certain and a pass that ignored a minimum of 0 would show up as 1 or more.
    long v = std::uniform_int_distribution<long>(1, 4094)(random);
    if (i == 5) v = 0;
    if (i == 9) v = 4095;
    // 32-bit samples are fixed point with 16384 for 1.0. The largest, 4095 * 16384 = 67092480,
    // fits well into 32 bits.
    pixels[i] = static_cast<int32_t>(v * 16384);
    values.push_back(v);
  }
  MemoryRaster input(Bytes(pixels), cols, rows, 1, 32);
  // Both bounds set to 0 make the process look for the range itself before it counts. The found
  // range is then readable as the properties MinBin and MaxBin, with twelve decimals.
  Process process(Props{{"generateMetadata", "true"},
                        {"StatsType", "Full"},
                        {"ActualValues", "true"},
                        {"MinBin", "0"},
                        {"MaxBin", "0"}});
  ASSERT_TRUE(process.Run(input)) << process->GetStatus().ToTextString();
  const auto* raster = dynamic_cast<Global::IObject*>(process.get());
  EXPECT_EQ(raster->GetProperty("MinBin"), "0.000000000000");
  EXPECT_EQ(raster->GetProperty("MaxBin"), "4095.000000000000");
  EXPECT_EQ(process.Meta("HistStats-MinBin-1"), "0.00000");
  EXPECT_EQ(process.Meta("HistStats-MaxBin-1"), "4095.00000");
  EXPECT_EQ(process.Meta("NBins"), "4096");
  ExpectStats(process, "1", Reference(values), 0, 4095);
  // One band: the combined bin counts are the band's, one bin per whole value.
  std::vector<uint32_t> tally(4096, 0);
  for (long v : values) ++tally[v];
  std::string expected;
  for (size_t i = 0; i < tally.size(); ++i) expected += (i ? ", " : "") + std::to_string(tally[i]);
  EXPECT_EQ(process.Meta("BinCounts-0"), expected);
  EXPECT_EQ(process.Meta("BinCounts-1"), "<none>");
}

// Values run from -5 to -24, as i % 20 + 5 covers 5..24 within the 64 pixels. A maximum that
// started at 0 would never be lowered to -5.
TEST(HistogramProcess, ThirtyTwoBitAllNegativeDataReportTheirMaximum) {
  const uint32_t cols = 16, rows = 4;
  std::vector<int32_t> pixels(cols * rows);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = -static_cast<int32_t>((i % 20) + 5) * 16384;
  MemoryRaster input(Bytes(pixels), cols, rows, 1, 32);
  Process process(Props{{"generateMetadata", "true"}, {"MinBin", "0"}, {"MaxBin", "0"}});
  ASSERT_TRUE(process.Run(input)) << process->GetStatus().ToTextString();
  const auto* raster = dynamic_cast<Global::IObject*>(process.get());
  EXPECT_EQ(raster->GetProperty("MinBin"), "-24.000000000000");
  EXPECT_EQ(raster->GetProperty("MaxBin"), "-5.000000000000");
  EXPECT_EQ(process.Meta("HistStats-Count-1"), F0(cols * rows));
}

TEST(HistogramProcess, PrePassReadsOnlyTheWindowRows) {
  const uint32_t cols = 4, rows = 6;
  std::vector<int32_t> pixels(cols * rows, 2 * 16384);
  pixels[0] = 900 * 16384;           // row 0, outside the window
  pixels[cols * 3 + 1] = 7 * 16384;  // row 3, inside
  MemoryRaster input(Bytes(pixels), cols, rows, 1, 32);
  Process process(Props{{"generateMetadata", "true"}, {"MinBin", "0"}, {"MaxBin", "0"}});
  process->SetInputRaster(&input);
  ASSERT_EQ(process->Init(), 1);
  // The arguments are left, top, right and bottom, with the ends exclusive: rows 2, 3 and 4, so 3
  // * 4 = 12 samples. If the pass also read row 0, MaxBin would be 900 and not 7.
  ASSERT_EQ(process->SetWindow(0, 2, cols, 5), 1);
  for (uint32_t r = 2; r < 5; ++r)
    ASSERT_NE(process->GetRow(r), nullptr) << process->GetStatus().ToTextString();
  const auto* raster = dynamic_cast<Global::IObject*>(process.get());
  EXPECT_EQ(raster->GetProperty("MaxBin"), "7.000000000000");
  EXPECT_EQ(process.Meta("HistStats-Count-1"), F0(3 * cols));
}

TEST(HistogramProcess, NoDataAndTransparency) {
  const uint32_t cols = 8, rows = 2;
  // Among the 16 samples are five 0s and three 255s. Leaving out the 0s gives 11, leaving out both
  // gives 8; the value 16777215 is cut to 255 for a single 8-bit band.
  std::vector<uint8_t> pixels = {0, 1, 2, 3, 255, 0, 4, 5, 0, 0, 9, 9, 255, 255, 7, 0};
  MemoryRaster input(Bytes(pixels), cols, rows, 1, 8);
  {
    Process process(Props{{"generateMetadata", "true"}, {"NoData", "0"}});
    ASSERT_TRUE(process.Run(input));
    EXPECT_EQ(process.Meta("HistStats-Count-1"), "11");
    EXPECT_EQ(process.Meta("NoData"), "0");
  }
  {
    Process process(Props{{"generateMetadata", "true"}, {"NoData", "0;16777215"}});
    ASSERT_TRUE(process.Run(input));
    EXPECT_EQ(process.Meta("HistStats-Count-1"), "8");
  }
  {
    // ignoreTransparent alone names the default no-data text but builds no classifier.
    Process process(Props{{"generateMetadata", "true"}, {"ignoreTransparent", "true"}});
    ASSERT_TRUE(process.Run(input));
    EXPECT_EQ(process.Meta("HistStats-Count-1"), "16");
    EXPECT_EQ(process.Meta("NoData"), "0;16777215");
  }
  {
    // A 16-bit single-band no-data value is taken whole (not as its low byte).
    std::vector<uint16_t> wide = {1000, 232, 1000, 5};
    MemoryRaster deep(Bytes(wide), 4, 1, 1, 16);
    Process process(Props{{"generateMetadata", "true"}, {"NoData", "1000"}});
    ASSERT_TRUE(process.Run(deep));
    EXPECT_EQ(process.Meta("HistStats-Count-1"), "2");
  }
}

TEST(HistogramProcess, MetadataSwitches) {
  std::vector<uint8_t> pixels(4, 3);
  MemoryRaster input(Bytes(pixels), 2, 2, 1, 8);
  // AlwaysTransmitMetadata has the last word when it holds text: "false" silences generateMetadata
  // and "yes" works without it. Empty text counts as not set, and StatsType alone doesn't turn
  // metadata on.
  struct Case {
    std::map<std::string, std::string> properties;
    bool metadata;
  } cases[] = {{{{"generateMetadata", "true"}}, true},
               {{{"generateMetadata", "true"}, {"AlwaysTransmitMetadata", "false"}}, false},
               {{{"generateMetadata", "true"}, {"AlwaysTransmitMetadata", ""}}, true},
               {{{"AlwaysTransmitMetadata", "yes"}}, true},
               {{{"StatsType", "Full"}}, false}};
  for (const Case& c : cases) {
    Process process(c.properties);
    ASSERT_TRUE(process.Run(input));
    EXPECT_EQ(process->GetMetadata().Empty(), !c.metadata);
  }
}

// Run counts the four samples once, and asking for row 0 again adds its two samples, which makes
// 6. Callers who want true counts must request each row exactly once.
TEST(HistogramProcess, RowsCountedEachTimeTheyAreRequested) {
  std::vector<uint8_t> pixels = {1, 2, 3, 4};
  MemoryRaster input(Bytes(pixels), 2, 2, 1, 8);
  Process process(Props{{"generateMetadata", "true"}});
  ASSERT_TRUE(process.Run(input));
  ASSERT_NE(process->GetRow(0), nullptr);
  EXPECT_EQ(process.Meta("HistStats-Count-1"), "6");
}

TEST(HistogramProcess, ErrorIdsForUnsupportedInputs) {
  {
    Process process(Props{{"generateMetadata", "true"}});
    EXPECT_EQ(process->Init(), 0);
    ASSERT_EQ(process->GetStatus().items.size(), 1u);
    EXPECT_EQ(process.FirstId(), 0x9F06u);
    EXPECT_EQ(process->GetStatus().items[0].message, "No Input Raster.");
    EXPECT_EQ(process->GetStatus().items[0].source, "Histogram Raster");
  }
  for (uint32_t bits : {1u, 4u, 64u}) {
    std::vector<unsigned char> pixels(64, 0);
    MemoryRaster input(pixels, 2, 2, 1, bits);
    Process process(Props{{"generateMetadata", "true"}});
    process->SetInputRaster(&input);
    EXPECT_EQ(process->Init(), 0);
    EXPECT_EQ(process.FirstId(), 0x9F01u);
    EXPECT_EQ(
        process->GetStatus().items[0].message,
        "Image format not supported : bits per channel (" + std::to_string(bits) + ") invalid");
  }
  {
    // Without Init there is no known pixel format, so the message names 0 bits, and this is the
    // first item, ahead of whatever the two refused calls add.
    Process process(Props{{"generateMetadata", "true"}});
    EXPECT_EQ(process->SetWindow(0, 0, 1, 1), 0);
    EXPECT_EQ(process->GetRow(0), nullptr);
    EXPECT_EQ(process.FirstId(), 0x9F01u);
    EXPECT_EQ(process->GetStatus().items[0].message,
              "Image format not supported : bits per channel (0) invalid");
  }
  {
    // The typed null pointer makes a raster that has a size and format but no pixel memory, so the
    // format check passes and Init fails later, with two status items.
    MemoryRaster input(static_cast<const unsigned char*>(nullptr), 2, 2, 1, 8);
    Process process(Props{{"generateMetadata", "true"}});
    process->SetInputRaster(&input);
    EXPECT_EQ(process->Init(), 0);
    EXPECT_EQ(process.FirstId(), 0x9F07u);
    EXPECT_EQ(process->GetStatus().items.size(), 2u);
  }
}

TEST(HistogramProcess, FailedInitLeavesNothingHalfBuilt) {
  std::vector<unsigned char> pixels(4, 0);
  MemoryRaster input(pixels, 2, 2, 0, 8);  // no bands: the updater refuses it
  Process process(Props{{"generateMetadata", "true"}});
  process->SetInputRaster(&input);
  EXPECT_EQ(process->Init(), 0);
  EXPECT_EQ(process.FirstId(), 0x9F08u);
  EXPECT_TRUE(process.HasId(0x9F03));
  // After the failed Init each later call must be refused cleanly: no window, no row and empty
  // metadata, instead of work on objects that were only partly set up.
  EXPECT_EQ(process->SetWindow(0, 0, 2, 2), 0);
  EXPECT_TRUE(process.HasId(0x9F16));
  EXPECT_EQ(process->GetRow(0), nullptr);
  EXPECT_TRUE(process->GetMetadata().Empty());
}

TEST(HistogramProcess, MissingInputRowsNeverReachTheOperators) {
  std::vector<uint8_t> pixels(12, 4);
  MemoryRaster input(Bytes(pixels), 3, 4, 1, 8);
  Process process(Props{{"generateMetadata", "true"}});
  process->SetInputRaster(&input);
  ASSERT_EQ(process->Init(), 1);
  // Only rows 0 and 1 of the four are in the window. Row 3 exists in the image but not in the
  // window, while row 9 lies beyond the image, and the two are told apart by their ids. The count
  // of 0 shows that no null row was counted.
  ASSERT_EQ(process->SetWindow(0, 0, 3, 2), 1);
  EXPECT_EQ(process->GetRow(3), nullptr);  // outside the window: the input gives no row
  EXPECT_TRUE(process.HasId(0x9F17));
  EXPECT_TRUE(process.HasId(0x4706));
  EXPECT_EQ(process.Meta("HistStats-Count-1"), "0");
  EXPECT_EQ(process->GetRow(9), nullptr);  // beyond the image
  EXPECT_TRUE(process.HasId(0x4703));
}

// A GeoTIFF written by GDAL, read through a workspace chain, checked against GDAL's own figures.
TEST(HistogramProcess, GdalFileThroughAWorkspaceChainMatchesGdal) {
  // GDAL's drivers must be registered before the file is written or opened.
  GDALAllRegister();
  const TestSupport::TempFolder folder("histo-test");
  const std::string path = folder.File("gray.tif");
  const int cols = 120, rows = 90;
  std::vector<uint8_t> pixels(cols * rows);
  std::mt19937 random(5);
  // The binomial draw gives 0..200, so with the 10 added the values span at most 10..210 and fit
  // into a byte.
  for (uint8_t& v : pixels)
    v = static_cast<uint8_t>(std::binomial_distribution<int>(200, 0.5)(random) + 10);
  ASSERT_TRUE(TestSupport::WriteGeoTiff(
      path,
      {.columns = cols, .rows = rows, .georeferenced = false, .value = [&](int, int x, int y) {
         return pixels[static_cast<size_t>(y * cols + x)];
       }}));
  RasterWorkspace workspace;
  // Must come before the chain is requested, because the chain names the process by its bare file
  // name.
  workspace.SetProcessFolder(std::filesystem::path(ModulePath()).parent_path().string());
  Pixmor::Aoi aoi;
  Status status;
  IRasterProcessChain* chain =
      workspace.GetRasterProcessChain(path, "Histogram.process", aoi, status);
  ASSERT_NE(chain, nullptr) << status.ToTextString();
  // Properties go in between the making of the chain and Initialize, and every row must be pulled
  // before the metadata is read, since counting happens as rows pass.
  chain->GetProcess(0)->SetProperty("generateMetadata", "true");
  chain->GetProcess(0)->SetProperty("StatsType", "Full");
  ASSERT_EQ(chain->Initialize(&aoi), 1) << chain->GetStatus().ToTextString();
  ASSERT_EQ(chain->SetWindow(0, 0, cols, rows), 1);
  for (int r = 0; r < rows; ++r) ASSERT_NE(chain->GetRow(r), nullptr);
  const NameValueMap meta = chain->GetMetadata();

  std::unique_ptr<GDALDataset> file(static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly)));
  GDALRasterBand* band = file->GetRasterBand(1);
  std::vector<GUIntBig> buckets(256);
  // The limits are moved by half a value so that each of the 256 buckets is 1 wide and centred on
  // a whole number: 17 falls into 16.5..17.5. The two FALSE arguments leave out values beyond the
  // limits and forbid an approximate result.
  ASSERT_EQ(band->GetHistogram(-0.5, 255.5, 256, buckets.data(), FALSE, FALSE, nullptr, nullptr),
            CE_None);
  std::string expected;
  for (int i = 0; i < 256; ++i) expected += (i ? ", " : "") + std::to_string(buckets[i]);
  EXPECT_EQ(meta.GetValue("0/BinCounts-1"), expected);
  double minimum, maximum, mean, stdev;
  ASSERT_EQ(band->ComputeStatistics(FALSE, &minimum, &maximum, &mean, &stdev, nullptr, nullptr),
            CE_None);
  EXPECT_EQ(meta.GetValue("0/HistStats-Minimum-1"), F0(minimum));
  EXPECT_EQ(meta.GetValue("0/HistStats-Maximum-1"), F0(maximum));
  EXPECT_NEAR(std::stod(meta.GetValue("0/HistStats-Mean-1")), mean, 1e-5);
  // GDAL gives the population deviation; the process the sample deviation (n - 1).
  const double n = cols * rows;
  // With n = 10800 and a deviation near 7.07 the two definitions differ by about 0.0003, more than
  // the tolerance of 0.0001, so the conversion is needed.
  EXPECT_NEAR(std::stod(meta.GetValue("0/HistStats-Stdev-1")), stdev * std::sqrt(n / (n - 1)),
              1e-4);
  file.reset();
  EXPECT_EQ(workspace.ReleaseRasterProcessChain(&chain), 1);
  EXPECT_EQ(chain, nullptr);
}

}  // namespace
}  // namespace QUARLO::Veldra::RasterHost
