#include "plugins/histogram/value_counts.h"

// GCC 12's AVX-512 intrinsics start their results from an undefined vector, which its
// uninitialised-use warnings report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Every function that uses the wide instructions carries this attribute; the rest of the build
// keeps its baseline, and the kernel runs only where ByteCountPathAvailable says so.
#define VELDRA_BIT_PLANES \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vpopcntdq,gfni")))

namespace Kitra {

namespace {

constexpr size_t kSlotCounters = 8;  // one 64-bit counter per qword lane of a vector

// The 8 bit planes of 512 samples (8 vectors of 64): plane k holds bit k of every sample, the
// samples in the same order in every plane. Each qword's 8x8 bits are transposed (GFNI: byte k
// of a qword then holds bit k of its 8 samples); pairs of vectors are merged so that each
// 16-byte lane holds one plane of 128 samples; two rounds of lane shuffles gather each plane's
// four lanes.
VELDRA_BIT_PLANES inline void BitPlanes(const __m512i* x, __m512i* planes) {
  const __m512i transpose = _mm512_set1_epi64(0x8040201008040201LL);
  alignas(64) uint8_t low[64], high[64];
  for (int k = 0; k < 4; ++k) {
    for (int h = 0; h < 2; ++h) {
      for (int q = 0; q < 8; ++q) {
        low[k * 16 + h * 8 + q] = static_cast<uint8_t>(h * 64 + q * 8 + k);
        high[k * 16 + h * 8 + q] = static_cast<uint8_t>(h * 64 + q * 8 + k + 4);
      }
    }
  }
  const __m512i planes03 = _mm512_load_si512(low);
  const __m512i planes47 = _mm512_load_si512(high);
  __m512i t[8], v[8];
  for (int m = 0; m < 4; ++m) {
    const __m512i even = _mm512_gf2p8affine_epi64_epi8(transpose, x[2 * m], 0);
    const __m512i odd = _mm512_gf2p8affine_epi64_epi8(transpose, x[2 * m + 1], 0);
    t[2 * m] = _mm512_permutex2var_epi8(even, planes03, odd);      // lane k: plane k
    t[2 * m + 1] = _mm512_permutex2var_epi8(even, planes47, odd);  // lane k: plane 4 + k
  }
  for (int half = 0; half < 2; ++half) {
    const __m512i* u = t + half;  // t[half], t[half + 2], ...: planes 4 * half + 0..3
    __m512i* w = v + 4 * half;
    w[0] = _mm512_shuffle_i64x2(u[0], u[2], 0x44);  // planes 0, 1 of u[0] and u[2]
    w[1] = _mm512_shuffle_i64x2(u[0], u[2], 0xEE);  // planes 2, 3
    w[2] = _mm512_shuffle_i64x2(u[4], u[6], 0x44);
    w[3] = _mm512_shuffle_i64x2(u[4], u[6], 0xEE);
    __m512i* p = planes + 4 * half;
    p[0] = _mm512_shuffle_i64x2(w[0], w[2], 0x88);
    p[1] = _mm512_shuffle_i64x2(w[0], w[2], 0xDD);
    p[2] = _mm512_shuffle_i64x2(w[1], w[3], 0x88);
    p[3] = _mm512_shuffle_i64x2(w[1], w[3], 0xDD);
  }
}

// The least byte of a vector.
VELDRA_BIT_PLANES inline uint32_t LeastByte(__m512i v) {
  const __m256i a = _mm256_min_epu8(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  __m128i b = _mm_min_epu8(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  b = _mm_min_epu8(b, _mm_srli_si128(b, 8));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_cvtepu8_epi16(b)))) & 0xFFFF;
}

// Adds the counts of values least + 0 .. least + 16 * kGroups - 1 of one band's block to its
// slots, from the planes of the samples less their least. Every such value is below 128, so
// plane 7 is clear and the group g (value bits 4..6) is picked from planes 4..6.
template <uint32_t kGroups>
VELDRA_BIT_PLANES inline void AddBlock(const __m512i* p, uint32_t least, uint64_t* sums) {
  // Samples whose bits 3,2 (and 1,0) spell each of the four pairs.
  const __m512i bits32[4] = {_mm512_ternarylogic_epi64(p[3], p[2], p[2], 0x03),
                             _mm512_andnot_si512(p[3], p[2]), _mm512_andnot_si512(p[2], p[3]),
                             _mm512_and_si512(p[3], p[2])};
  const __m512i bits10[4] = {_mm512_ternarylogic_epi64(p[1], p[0], p[0], 0x03),
                             _mm512_andnot_si512(p[1], p[0]), _mm512_andnot_si512(p[0], p[1]),
                             _mm512_and_si512(p[1], p[0])};
  const __m512i none = _mm512_setzero_si512();
  const __m512i all = _mm512_set1_epi64(-1);
  __m512i* slot = reinterpret_cast<__m512i*>(sums) + least;
  for (uint32_t g = 0; g < kGroups; ++g, slot += 16) {
    // Samples whose bits 6..4 spell g (bit 7 is clear for every sample counted here).
    const __m512i m6 = _mm512_xor_si512(p[6], (g & 4) ? none : all);
    const __m512i m5 = _mm512_xor_si512(p[5], (g & 2) ? none : all);
    const __m512i m4 = _mm512_xor_si512(p[4], (g & 1) ? none : all);
    const __m512i group = _mm512_ternarylogic_epi64(m6, m5, m4, 0x80);
#pragma GCC unroll 16
    for (int v = 0; v < 16; ++v) {
      const __m512i m = _mm512_ternarylogic_epi64(group, bits32[v >> 2], bits10[v & 3], 0x80);
      slot[v] = _mm512_add_epi64(slot[v], _mm512_popcnt_epi64(m));
    }
  }
}

// Band b's 64 samples of 64 pixels of kBands (1 or 2) bands (in: kBands vectors), picked with its
// index.
template <uint32_t kBands>
VELDRA_BIT_PLANES inline __m512i BandOf(const __m512i* in, __m512i index) {
  static_assert(kBands == 1 || kBands == 2);
  if constexpr (kBands == 1) {
    return in[0];
  } else {
    return _mm512_permutex2var_epi8(in[0], index, in[1]);
  }
}

// Band b of the first `pixels` pixels of a block, counted per sample into its lanes (b,
// b + kBands, ...).
template <uint32_t kBands>
void CountBandInLanes(const uint8_t* block, uint32_t b, uint32_t pixels, uint32_t lanes,
                      uint32_t* tables) {
  const uint32_t bandLanes = lanes / kBands;
  for (uint32_t p = 0; p < pixels; ++p) {
    ++tables[(b + kBands * (p % bandLanes)) * 256 + block[kBands * p + b]];
  }
}

// Counts one block of kBands bands, band by band: by bit planes into the sums, or, for a band
// spread over more than 128 values, per sample into the lanes (its first `pixels` pixels: the
// rest of a filled-up block are copies). Returns the bands counted by bit planes, one bit each.
template <uint32_t kBands>
VELDRA_BIT_PLANES uint32_t CountBlock(const uint8_t* block, uint32_t pixels, const __m512i* index,
                                      uint64_t* sums, uint32_t lanes, uint32_t* tables) {
  constexpr size_t kBandSums = BytePlaneCounts::kSlots * kSlotCounters;
  uint32_t planes = 0;
  for (uint32_t b = 0; b < kBands; ++b) {
    __m512i x[8];
    __m512i low = _mm512_set1_epi8(-1);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      __m512i in[kBands];
      for (uint32_t k = 0; k < kBands; ++k) {
        if (b == 0) {
          _mm_prefetch(reinterpret_cast<const char*>(block + 64 * (kBands * (j + 16) + k)),
                       _MM_HINT_T0);
        }
        in[k] = _mm512_loadu_si512(block + 64 * (kBands * j + k));
      }
      x[j] = BandOf<kBands>(in, index[b]);
      low = _mm512_min_epu8(low, x[j]);
    }
    // The planes of the samples less their least tell how far the band spreads: values below
    // 32 leave planes 5 to 7 clear, below 64 planes 6 and 7, below 128 plane 7.
    const uint32_t least = LeastByte(low);
    const __m512i base = _mm512_set1_epi8(static_cast<char>(least));
    for (int j = 0; j < 8; ++j) x[j] = _mm512_sub_epi8(x[j], base);
    __m512i p[8];
    BitPlanes(x, p);
    uint64_t* band = sums + b * kBandSums;
    if (_mm512_test_epi64_mask(p[7], p[7]) != 0) {
      CountBandInLanes<kBands>(block, b, pixels, lanes, tables);
      continue;
    }
    if (_mm512_test_epi64_mask(p[6], p[6]) != 0) {
      AddBlock<8>(p, least, band);
    } else if (_mm512_test_epi64_mask(p[5], p[5]) != 0) {
      AddBlock<4>(p, least, band);
    } else {
      AddBlock<2>(p, least, band);
    }
    planes |= 1u << b;
  }
  return planes;
}

// The blocks of the run, then its last part (a multiple of kBands samples) as a block filled up
// with copies of its first pixel, whose counts are taken off again; a last part too short to pay
// is left to the caller. Stops after a block with a band of wide spread (`wide`): the rest is the
// caller's too. Samples two blocks ahead are fetched into the cache while a block is counted.
template <uint32_t kBands>
VELDRA_BIT_PLANES size_t CountBlocks(const uint8_t* samples, size_t count, uint32_t lanes,
                                     uint32_t* tables, uint64_t* sums, bool& wide) {
  constexpr uint32_t kPixels = BytePlaneCounts::kBlockSamples;
  constexpr size_t kBlock = kPixels * kBands;
  constexpr size_t kBandSums = BytePlaneCounts::kSlots * kSlotCounters;
  constexpr uint32_t kAllBands = (1u << kBands) - 1;
  // A filled-up block costs about as much as a whole one: below half a block the last part is
  // cheaper counted per sample.
  constexpr size_t kShortest = kBlock / 2;
  __m512i index[kBands];
  for (uint32_t b = 0; b < kBands; ++b) {
    alignas(64) uint8_t where[64];
    for (uint32_t k = 0; k < 64; ++k) where[k] = static_cast<uint8_t>(kBands * k + b);
    index[b] = _mm512_load_si512(where);
  }
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    if (CountBlock<kBands>(samples + i, kPixels, index, sums, lanes, tables) != kAllBands) {
      wide = true;
      return i + kBlock;
    }
  }
  const size_t rest = count - i;
  if (rest < kShortest) return i;
  alignas(64) uint8_t last[kBlock];
  std::memcpy(last, samples + i, rest);
  for (size_t k = rest; k < kBlock; k += kBands) std::memcpy(last + k, samples + i, kBands);
  const uint32_t planes =
      CountBlock<kBands>(last, static_cast<uint32_t>(rest / kBands), index, sums, lanes, tables);
  const uint64_t copies = (kBlock - rest) / kBands;
  for (uint32_t b = 0; b < kBands; ++b) {
    if ((planes >> b) & 1u) sums[b * kBandSums + samples[i + b] * kSlotCounters] -= copies;
  }
  wide = planes != kAllBands;
  return count;
}

VELDRA_BIT_PLANES void MoveSums(uint64_t* sums, uint32_t bands, uint32_t* tables) {
  for (uint32_t b = 0; b < bands; ++b) {
    __m512i* slot = reinterpret_cast<__m512i*>(sums) + b * BytePlaneCounts::kSlots;
    uint32_t* table = tables + b * 256;
    // Slots past 255 stand for values no sample had: they only ever received zeros.
    for (uint32_t v = 0; v < 256; ++v) {
      table[v] += static_cast<uint32_t>(_mm512_reduce_add_epi64(slot[v]));
    }
    for (size_t s = 0; s < BytePlaneCounts::kSlots; ++s) slot[s] = _mm512_setzero_si512();
  }
}

// Adds a pair table's sums to two tables of 256 counters and clears it: column sums (the word's
// low byte, its first sample) to `first`, row sums (its high byte, the second sample) to `second`.
// Every counter and sum of the table fits 16 bits (it holds fewer than 65536 counts), so sums are
// formed in 16-bit lanes. Lines of zeros, most of a table for imagery, are only read.
void MovePairTable(uint16_t* table, uint32_t* first, uint32_t* second) {
  alignas(16) uint16_t columns[256] = {};
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t high = 0; high < 256; ++high) {
    __m128i* row = reinterpret_cast<__m128i*>(table + high * 256);
    __m128i total = zero;
    for (int k = 0; k < 32; k += 4) {
      const __m128i a = _mm_load_si128(row + k);
      const __m128i b = _mm_load_si128(row + k + 1);
      const __m128i c = _mm_load_si128(row + k + 2);
      const __m128i d = _mm_load_si128(row + k + 3);
      const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) continue;
      __m128i* column = reinterpret_cast<__m128i*>(columns) + k;
      column[0] = _mm_add_epi16(column[0], a);
      column[1] = _mm_add_epi16(column[1], b);
      column[2] = _mm_add_epi16(column[2], c);
      column[3] = _mm_add_epi16(column[3], d);
      total = _mm_add_epi16(total, _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)));
      row[k] = zero;
      row[k + 1] = zero;
      row[k + 2] = zero;
      row[k + 3] = zero;
    }
    total = _mm_add_epi16(total, _mm_srli_si128(total, 8));
    total = _mm_add_epi16(total, _mm_srli_si128(total, 4));
    total = _mm_add_epi16(total, _mm_srli_si128(total, 2));
    second[high] += static_cast<uint32_t>(_mm_cvtsi128_si32(total)) & 0xFFFFu;
  }
  for (uint32_t v = 0; v < 256; ++v) first[v] += columns[v];
}

// MovePairTable 32 bytes at a time (AVX2).
__attribute__((target("avx2"))) void MovePairTableWide(uint16_t* table, uint32_t* first,
                                                       uint32_t* second) {
  alignas(32) uint16_t columns[256] = {};
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t high = 0; high < 256; ++high) {
    __m256i* row = reinterpret_cast<__m256i*>(table + high * 256);
    __m256i total = zero;
    for (int k = 0; k < 16; k += 2) {
      const __m256i a = _mm256_load_si256(row + k);
      const __m256i b = _mm256_load_si256(row + k + 1);
      const __m256i any = _mm256_or_si256(a, b);
      if (_mm256_testz_si256(any, any)) continue;
      __m256i* column = reinterpret_cast<__m256i*>(columns) + k;
      column[0] = _mm256_add_epi16(column[0], a);
      column[1] = _mm256_add_epi16(column[1], b);
      total = _mm256_add_epi16(total, _mm256_add_epi16(a, b));
      row[k] = zero;
      row[k + 1] = zero;
    }
    __m128i sum = _mm_add_epi16(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
    second[high] += static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) & 0xFFFFu;
  }
  for (uint32_t v = 0; v < 256; ++v) first[v] += columns[v];
}

// Counts `groups` groups of kWords 16-bit words, word w of every group in table[w]. One and two
// words per group are read four words to a 64-bit load; three words (6-byte groups) one by one,
// which measured faster than shifting them out of wider loads.
template <uint32_t kWords>
void CountPairGroups(const uint8_t* samples, size_t groups, uint16_t* const* table) {
  // Steps of whole 64-byte lines; the lines kFetchAhead bytes on are asked into the cache first
  // (the counting loop alone waits on the samples: measured 5-20 % faster).
  constexpr size_t kFetchAhead = 2048;
  constexpr size_t kGroupBytes = 2 * kWords;
  constexpr size_t kStepBytes = kWords == 3 ? 192 : 64;
  constexpr size_t kStepGroups = kStepBytes / kGroupBytes;
  uint16_t* const t[3] = {table[0], table[1], table[2]};
  size_t g = 0;
  for (; g + kStepGroups <= groups; g += kStepGroups) {
    const uint8_t* step = samples + g * kGroupBytes;
    for (size_t line = 0; line < kStepBytes; line += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(step + line + kFetchAhead), _MM_HINT_T0);
    }
    if constexpr (kWords == 3) {
#pragma GCC unroll 4
      for (size_t q = 0; q < kStepBytes; q += 6) {
        uint16_t w0, w1, w2;
        std::memcpy(&w0, step + q, sizeof(w0));
        std::memcpy(&w1, step + q + 2, sizeof(w1));
        std::memcpy(&w2, step + q + 4, sizeof(w2));
        ++t[0][w0];
        ++t[1][w1];
        ++t[2][w2];
      }
    } else {
#pragma GCC unroll 8
      for (size_t q = 0; q < kStepBytes; q += 8) {
        uint64_t w;
        std::memcpy(&w, step + q, sizeof(w));
        ++t[0][w & 0xFFFF];
        ++t[kWords - 1][(w >> 16) & 0xFFFF];
        ++t[0][(w >> 32) & 0xFFFF];
        ++t[kWords - 1][w >> 48];
      }
    }
  }
  for (; g < groups; ++g) {
#pragma GCC unroll 3
    for (uint32_t k = 0; k < kWords; ++k) {
      uint16_t w;
      std::memcpy(&w, samples + 2 * (kWords * g + k), sizeof(w));
      ++t[k][w];
    }
  }
}

bool ProcessorHasBitPlanes() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vpopcntdq") &&
         __builtin_cpu_supports("gfni");
}

}  // namespace

bool ByteCountPathAvailable(ByteCountPath path) {
  switch (path) {
    case ByteCountPath::kBitPlanes: {
      static const bool bitPlanes = ProcessorHasBitPlanes();
      return bitPlanes;
    }
    case ByteCountPath::kPairsWide: {
      static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
      return avx2;
    }
    default:
      return true;
  }
}

ByteCountPath FastestByteCountPath() {
  // A narrower path named in the environment (to measure or check the paths other processors
  // take): "pairs" or "per_sample".
  if (const char* named = std::getenv("VELDRA_BYTE_COUNT_PATH"); named != nullptr) {
    if (std::strcmp(named, "per_sample") == 0) return ByteCountPath::kPerSample;
    if (std::strcmp(named, "pairs") == 0) {
      return ByteCountPathAvailable(ByteCountPath::kPairsWide) ? ByteCountPath::kPairsWide
                                                               : ByteCountPath::kPairs;
    }
  }
  for (ByteCountPath path : {ByteCountPath::kBitPlanes, ByteCountPath::kPairsWide}) {
    if (ByteCountPathAvailable(path)) return path;
  }
  return ByteCountPath::kPairs;
}

bool BytePairCounts::Start(uint32_t bands, bool wideReadOut) {
  bands_ = 0;
  pending_ = 0;
  if (bands < 1 || bands > 4) return false;
  if (wideReadOut && !ByteCountPathAvailable(ByteCountPath::kPairsWide)) return false;
  wideReadOut_ = wideReadOut;
  words_ = bands == 3 ? 3 : bands == 4 ? 2 : 1;
  storage_.assign(words_ * kTableStride + 32, 0);
  const auto address = reinterpret_cast<uintptr_t>(storage_.data());
  offset_ = ((64 - address % 64) % 64) / sizeof(uint16_t);
  bands_ = bands;
  return true;
}

size_t BytePairCounts::Count(const uint8_t* samples, size_t count, uint32_t* tables) {
  if (bands_ == 0 || count < kShortestRun) return 0;
  const size_t groupBytes = 2 * words_;
  const size_t groups = count / groupBytes;
  uint16_t* const table[3] = {Table(0), Table(words_ > 1 ? 1 : 0), Table(words_ > 2 ? 2 : 0)};
  for (size_t done = 0; done < groups;) {
    if (pending_ == kMostGroups) MoveTo(tables);
    const size_t take = std::min<size_t>(groups - done, kMostGroups - pending_);
    const uint8_t* from = samples + done * groupBytes;
    switch (words_) {
      case 1:
        CountPairGroups<1>(from, take, table);
        break;
      case 2:
        CountPairGroups<2>(from, take, table);
        break;
      default:
        CountPairGroups<3>(from, take, table);
        break;
    }
    pending_ += static_cast<uint32_t>(take);
    done += take;
  }
  return groups * groupBytes;
}

void BytePairCounts::MoveTo(uint32_t* tables) {
  if (bands_ == 0 || pending_ == 0) return;
  // Word w of a group holds samples 2w and 2w + 1 of it.
  for (uint32_t w = 0; w < words_; ++w) {
    uint32_t* first = tables + (2 * w) % bands_ * 256;
    uint32_t* second = tables + (2 * w + 1) % bands_ * 256;
    if (wideReadOut_) {
      MovePairTableWide(Table(w), first, second);
    } else {
      MovePairTable(Table(w), first, second);
    }
  }
  pending_ = 0;
}

bool BytePlaneCounts::Start(uint32_t bands) {
  bands_ = 0;
  pending_ = false;
  resting_ = 0;
  if (bands < 1 || bands > 2 || !ByteCountPathAvailable(ByteCountPath::kBitPlanes)) return false;
  const size_t counters = static_cast<size_t>(bands) * kSlots * kSlotCounters;
  storage_.assign(counters + kSlotCounters, 0);
  const auto address = reinterpret_cast<uintptr_t>(storage_.data());
  offset_ = ((64 - address % 64) % 64) / sizeof(uint64_t);
  bands_ = bands;
  return true;
}

size_t BytePlaneCounts::Count(const uint8_t* samples, size_t count, uint32_t lanes,
                              uint32_t* tables) {
  if (bands_ == 0) return 0;
  if (resting_ > 0) {
    resting_ -= std::min<size_t>(resting_, count);
    return 0;
  }
  pending_ = true;
  bool wide = false;
  const size_t taken = bands_ == 1 ? CountBlocks<1>(samples, count, lanes, tables, Sums(), wide)
                                   : CountBlocks<2>(samples, count, lanes, tables, Sums(), wide);
  if (wide) resting_ = kRestSamples;
  return taken;
}

void BytePlaneCounts::MoveTo(uint32_t* tables) {
  if (bands_ == 0 || !pending_) return;
  MoveSums(Sums(), bands_, tables);
  pending_ = false;
}

}  // namespace Kitra
