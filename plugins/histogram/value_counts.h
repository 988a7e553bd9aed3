// Counting 8- and 16-bit samples per value and band: the per-sample lane loop, and for 8-bit runs
// pair tables (1 to 4 bands, any x86-64) and a bit-plane kernel (1 or 2 bands, AVX-512
// BW/VBMI/VPOPCNTDQ with GFNI, chosen at run time). Thread-compatible: a BytePairCounts or
// BytePlaneCounts belongs to one updater and is driven by its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/histogram/pixel_value.h"

namespace Kitra {

// Counts a run of pixel-interleaved samples into `lanes` tables of a count per value (the table
// of lane l at tables + l * TypeValueCount<T>()): sample i goes to lane i % lanes. lanes is a
// multiple of the band count and the run starts at a pixel, so every lane holds one band (lane l:
// band l % bands). Neighbouring samples of one band are alike in imagery; counting them in
// separate lanes keeps one increment from waiting on the one before. Counts wrap as 32-bit
// counters.
template <typename T>
void CountInLanes(const T* samples, size_t count, uint32_t lanes, uint32_t* tables) {
  constexpr size_t kValues = static_cast<size_t>(TypeValueCount<T>());
  size_t i = 0;
  const auto fixed = [&]<uint32_t kLanes>() {
    for (; i + kLanes <= count; i += kLanes) {
#pragma GCC unroll 8
      for (uint32_t l = 0; l < kLanes; ++l) ++tables[l * kValues + samples[i + l]];
    }
  };
  switch (lanes) {
    case 4:
      fixed.template operator()<4>();
      break;
    case 6:
      fixed.template operator()<6>();
      break;
    default:
      for (; i + lanes <= count; i += lanes) {
        for (uint32_t l = 0; l < lanes; ++l) ++tables[l * kValues + samples[i + l]];
      }
      break;
  }
  // The last samples of the run (fewer than a lane count): lane = place in the run.
  for (uint32_t l = 0; i < count; ++i, ++l) ++tables[l * kValues + samples[i]];
}

// How 8-bit samples are counted.
enum class ByteCountPath {
  kPerSample,  // CountInLanes: one increment per sample
  kPairs,      // two neighbouring samples at a time, one increment per pair (BytePairCounts)
  kPairsWide,  // the same, the tables read out 32 bytes at a time (AVX2)
  kBitPlanes,  // 512 samples of a band at a time as bit planes, counted with popcounts (1 or 2
               // bands; more bands, and the samples after a block of wide spread, as kPairsWide)
};

// Whether this processor and its operating system run the path (kPerSample always does).
[[nodiscard]] bool ByteCountPathAvailable(ByteCountPath path);
// The fastest path available here, or a narrower one named by the environment variable
// VELDRA_BYTE_COUNT_PATH ("pairs", "per_sample").
[[nodiscard]] ByteCountPath FastestByteCountPath();

// The pair path's counts of 8-bit samples, kept between reads of the histograms. Each 16-bit word
// of a run (two neighbouring samples) is counted once, in a table of 65536 16-bit counters indexed
// by the word itself: half an increment per sample. A word's samples belong to fixed bands (one
// band: both samples band 0; two: bands 0, 1; three, per two pixels: words (0, 1), (2, 0), (1, 2);
// four: (0, 1), (2, 3)), so one table per word place of a group of words (one pixel, or two for
// odd band counts) holds the counts of its first band as row sums and of its second as column
// sums. A table's counters never pass its number of words, which stays below 65536 between
// read-outs (a read-out is made before it would not), so its sums fit 16 bits too.
class BytePairCounts {
 public:
  // Starts over for runs of `bands` bands, the tables read out with AVX2 (wideReadOut) or SSE2.
  // False (and Count takes nothing) for band counts other than 1 to 4 or a read-out this
  // processor cannot run.
  [[nodiscard]] bool Start(uint32_t bands, bool wideReadOut);
  // Takes nothing until the next Start.
  void Stop() { bands_ = 0; }
  [[nodiscard]] bool Active() const { return bands_ != 0; }

  // Counts the run (which starts at a pixel) group by group and returns the number of samples
  // taken; the rest (less than a group: one pixel at most) is the caller's, and so is a whole run
  // shorter than kShortestRun samples. Counts are read out into `tables` (band b's into the table
  // of lane b, 256 counters each) whenever a table could fill up.
  size_t Count(const uint8_t* samples, size_t count, uint32_t* tables);

  // Adds the counts held so far to the tables, band b's to the table of lane b (wrapping as
  // 32-bit counters), and clears them.
  void MoveTo(uint32_t* tables);

  // Runs shorter than this are cheaper counted per sample.
  static constexpr size_t kShortestRun = 64;
  // Word groups counted between read-outs at most: no counter or sum of a table passes it.
  static constexpr uint32_t kMostGroups = 65535;

 private:
  uint16_t* Table(uint32_t word) { return storage_.data() + offset_ + word * kTableStride; }

  // 65536 counters, then a gap that sets the tables apart in the cache's sets (tables whose
  // counters lie 4 KiB apart make the processor wait on stores to the other one).
  static constexpr size_t kTableStride = 65536 + 1056;

  uint32_t bands_ = 0;
  uint32_t words_ = 0;    // words per group: 1 (1 or 2 bands), 2 (4 bands), 3 (3 bands)
  uint32_t pending_ = 0;  // groups counted since the last read-out
  bool wideReadOut_ = false;
  std::vector<uint16_t> storage_;  // words_ tables from offset_ (64-byte aligned)
  size_t offset_ = 0;
};

// The bit-plane path's counts of 8-bit samples, kept per band and value between reads of the
// histograms. Each block of 512 samples of a band is turned into its 8 bit planes; the samples of
// value v are those whose planes spell v, so the count of v is a popcount of the planes' AND. A
// block only counts the values between its least and greatest sample (up to 128 of them, in
// blocks of 16), which is what makes it pay: blocks of imagery span few values. A band of wider
// spread is counted per sample instead, into the lane tables, and the next kRestSamples samples
// are left to the caller (noise is likely to go on). One or two bands: for more, parting the
// bands costs more than the pair tables (measured).
class BytePlaneCounts {
 public:
  // Starts over for runs of `bands` bands. False (and Count takes nothing) when the bit-plane
  // path is not available here or the band count is not 1 or 2.
  [[nodiscard]] bool Start(uint32_t bands);
  // Takes nothing until the next Start.
  void Stop() { bands_ = 0; }
  [[nodiscard]] bool Active() const { return bands_ != 0; }

  // Counts the run (which starts at a pixel) block by block, the last part filled up to a block,
  // and returns the number of samples taken, a multiple of the band count; the rest (a last part
  // too short to pay, what follows a block of wide spread, the whole run while resting) is the
  // caller's. A band of wide spread goes to the `lanes` tables (see CountInLanes; their length is
  // a multiple of any lane count the updater uses for 1 or 2 bands).
  size_t Count(const uint8_t* samples, size_t count, uint32_t lanes, uint32_t* tables);

  // Adds the counts held so far to the tables, band b's to the table of lane b (wrapping as
  // 32-bit counters), and clears them.
  void MoveTo(uint32_t* tables);

  // 512 samples of each band per block; the per-value sums of one band take kSlots slots of 8
  // 64-bit counters (values from the block's least sample up to 127 above it may be counted).
  static constexpr size_t kBlockSamples = 512;
  static constexpr size_t kSlots = 256 + 128;
  // Samples left to the caller after a block of wide spread.
  static constexpr size_t kRestSamples = 65536;

 private:
  uint64_t* Sums() { return storage_.data() + offset_; }

  uint32_t bands_ = 0;
  bool pending_ = false;
  size_t resting_ = 0;             // samples still to be left to the caller
  std::vector<uint64_t> storage_;  // bands_ * kSlots * 8 counters from offset_ (64-byte aligned)
  size_t offset_ = 0;
};

}  // namespace Kitra
