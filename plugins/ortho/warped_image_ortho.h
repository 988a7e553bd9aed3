// Orthorectification warpers: nearest-neighbour, bilinear and bicubic rows through the grid.
// Not thread-safe: one caller per warper; it owns the grid's node table once initialised.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/ambrel/buffer_allocator.h"
#include "plugins/ortho/correction_map_ortho.h"
#include "rasterprocess/warped_image.h"
#include "utility/string_utils.h"
#include "utility/timer.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
using QUARLO::Veldra::GeneralUtilityLib::Timer;
using QUARLO::Veldra::Global::IBufferAllocator;

// A double result as a sample of T, truncated toward zero and kept inside T's range.
template <typename T>
inline T ToSample(double v) {
  if (!(v == v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  // Plain comparisons and a truncating conversion: it runs once per output sample.
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// floor(v) without a library call for the coordinates of the input (|v| below 1e9); others go
// through std::floor.
inline double FloorOf(double v) {
  if (!(v > -1.0e9 && v < 1.0e9)) return std::floor(v);
  const double t = static_cast<double>(static_cast<int64_t>(v));
  return t > v ? t - 1.0 : t;
}

// Index of the pixel whose half-open interval [i - 0.5, i + 0.5) holds a coordinate (pixel
// centres at whole numbers), as GDAL's warper takes it: a position on an edge belongs to the
// pixel after it, and one within 1e-10 pixel below an edge too, so that the rounding noise of
// the positions does not turn a tie the other way. Saturated to the 32-bit range (a NaN gives
// the largest index). Plain comparisons: it runs once per output pixel.
inline int32_t NearestIndex(double v) {
  if (v != v) return 2147483647;
  const double r = v + 0.5 + 1e-10;
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  const int32_t t = static_cast<int32_t>(r);  // truncation toward zero
  return static_cast<double>(t) > r ? t - 1 : t;
}

// Whether floored coordinates can be taken as 32-bit indexes.
inline bool InIndexRange(double fx, double fy) {
  return fx > -1.0e9 && fx < 1.0e9 && fy > -1.0e9 && fy < 1.0e9;
}

// Start of a column run, limited to the signed 32-bit range.
inline int32_t RunBound(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::ceil(v))));
}

// ---- Pixel steps ----
// The steps of the three warpers over the input buffer, for one sample type and a band count
// known when compiled (kBands 0: the buffer's own count), on the untested (cells of code 0) or
// the tested path. Each output sample is exactly what the step's formula gives; the code is only
// arranged so that the compiler unrolls the band and tap loops and keeps the buffer's geometry
// in registers.

template <typename T, uint32_t kBands>
struct InputView {
  const T* data;
  size_t rowLength;  // samples from one buffer row to the next
  uint32_t bands;    // samples per pixel
  int32_t W, H;      // pixels of the loaded window

  [[nodiscard]] uint32_t Bands() const { return kBands != 0 ? kBands : bands; }
  [[nodiscard]] const T* At(int32_t i, int32_t k) const {
    return data + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(rowLength) +
           static_cast<ptrdiff_t>(i) * static_cast<ptrdiff_t>(Bands());
  }
  [[nodiscard]] bool FitsBilinear(int32_t fx, int32_t fy) const {
    return fy >= 0 && fx >= 0 && fy + 1 < H && fx + 1 < W;
  }
};

// Nearest neighbour: the pixel at the rounded position, copied whole; on the tested path only
// when it lies in the buffer.
template <bool kTested, typename T, uint32_t kBands>
inline void NearestPixel(const InputView<T, kBands>& in, double x, double y, T* out) {
  const int32_t i = NearestIndex(x);
  const int32_t k = NearestIndex(y);
  if (kTested && (k < 0 || k >= in.H || i < 0 || i >= in.W)) return;
  const T* p = in.At(i, k);
  const uint32_t bands = in.Bands();
  for (uint32_t s = 0; s < bands; ++s) out[s] = p[s];
}

// Bilinear interpolation of every sample over the 2 x 2 pixels from (fx, fy).
template <typename T, uint32_t kBands>
inline void BilinearValue(const InputView<T, kBands>& in, int32_t fx, int32_t fy, double u,
                          double v, T* out) {
  const uint32_t bands = in.Bands();
  const T* p00 = in.At(fx, fy);
  const T* p01 = p00 + bands;
  const T* p10 = p00 + in.rowLength;
  const T* p11 = p10 + bands;
  for (uint32_t s = 0; s < bands; ++s) {
    const double t0 = p00[s] + (static_cast<double>(p01[s]) - p00[s]) * u;
    const double t1 = p10[s] + (static_cast<double>(p11[s]) - p10[s]) * u;
    out[s] = ToSample<T>(t0 + (t1 - t0) * v + 0.5);
  }
}

// True when a position's fraction puts it on a pixel centre (an input on the output's grid): the
// interpolated value of 8- and 16-bit samples then rounds to that pixel's own value, which is
// copied. Other sample types are always interpolated.
template <typename T>
inline bool OnPixelCentre(double fraction) {
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    return fraction < 1e-6 || fraction > 1.0 - 1e-6;
  } else {
    (void)fraction;
    return false;
  }
}

// Bilinear step; on the tested path a pixel whose 2 x 2 neighbourhood is not in the buffer falls
// back to the nearest-neighbour step.
template <bool kTested, typename T, uint32_t kBands>
inline void BilinearPixel(const InputView<T, kBands>& in, double x, double y, T* out) {
  const double ffx = FloorOf(x), ffy = FloorOf(y);
  if (kTested && !InIndexRange(ffx, ffy)) return;
  const int32_t fx = static_cast<int32_t>(ffx), fy = static_cast<int32_t>(ffy);
  if (!kTested || in.FitsBilinear(fx, fy)) {
    const double u = x - ffx, v = y - ffy;
    if (OnPixelCentre<T>(u) && OnPixelCentre<T>(v)) {
      const T* p = in.At(fx + (u > 0.5 ? 1 : 0), fy + (v > 0.5 ? 1 : 0));
      const uint32_t bands = in.Bands();
      for (uint32_t s = 0; s < bands; ++s) out[s] = p[s];
    } else {
      BilinearValue(in, fx, fy, u, v, out);
    }
  } else {
    NearestPixel<true>(in, x, y, out);
  }
}

// The bicubic weights and clamp of a warper.
struct CubicWeights {
  const double* table;  // 32 phases x 4 weights
  double maxValue;
};

// Cubic convolution of every sample over the 4 x 4 pixels from (fx - 1, fy - 1): per row r the
// sum over columns c of wx[c] x I, added up from c = 0, then the sum over rows of wy[r] x that,
// from r = 0; clamped to 0 .. maxValue and truncated. One band: the four row sums are formed two
// rows to a vector register, each lane adding in the same order as the plain loop.
template <typename T, uint32_t kBands>
__attribute__((always_inline)) inline void CubicValue(const InputView<T, kBands>& in, int32_t fx,
                                                      int32_t fy, const double* wx,
                                                      const double* wy, double maxValue, T* out) {
  const uint32_t bands = in.Bands();
  const T* top = in.At(fx - 1, fy - 1);
  const ptrdiff_t stride = static_cast<ptrdiff_t>(in.rowLength);
  if constexpr (kBands == 1) {
    // Columns 0..3 of rows a and b as (a, b) pairs of doubles.
    __m128d c0, c1, c2, c3;
    const auto columns = [&](const T* a, const T* b) {
      __m128i lo, hi;  // (a0, b0, a1, b1) and (a2, b2, a3, b3) as 32-bit integers
      if constexpr (sizeof(T) == 1) {
        uint32_t ra, rb;
        std::memcpy(&ra, a, 4);
        std::memcpy(&rb, b, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i words =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(ra)),
                                                _mm_cvtsi32_si128(static_cast<int>(rb))),
                              zero);
        lo = _mm_unpacklo_epi16(words, zero);
        hi = _mm_unpackhi_epi16(words, zero);
      } else if constexpr (sizeof(T) == 2) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i words =
            _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
        lo = _mm_unpacklo_epi16(words, zero);
        hi = _mm_unpackhi_epi16(words, zero);
      } else {
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        lo = _mm_unpacklo_epi32(ra, rb);
        hi = _mm_unpackhi_epi32(ra, rb);
      }
      c0 = _mm_cvtepi32_pd(lo);
      c1 = _mm_cvtepi32_pd(_mm_srli_si128(lo, 8));
      c2 = _mm_cvtepi32_pd(hi);
      c3 = _mm_cvtepi32_pd(_mm_srli_si128(hi, 8));
    };
    const __m128d w0 = _mm_set1_pd(wx[0]), w1 = _mm_set1_pd(wx[1]);
    const __m128d w2 = _mm_set1_pd(wx[2]), w3 = _mm_set1_pd(wx[3]);
    // The row sums of rows (0, 1) and (2, 3), each lane from 0 in column order.
    const auto rowSums = [&]() {
      __m128d sum = _mm_add_pd(_mm_setzero_pd(), _mm_mul_pd(w0, c0));
      sum = _mm_add_pd(sum, _mm_mul_pd(w1, c1));
      sum = _mm_add_pd(sum, _mm_mul_pd(w2, c2));
      return _mm_add_pd(sum, _mm_mul_pd(w3, c3));
    };
    const T* r1 = top + stride;
    const T* r2 = r1 + stride;
    const T* r3 = r2 + stride;
    columns(top, r1);
    const __m128d s01 = rowSums();
    columns(r2, r3);
    const __m128d s23 = rowSums();
    // wy[r] x row sum r, two to a register, then added up from 0 in row order.
    const __m128d p01 = _mm_mul_pd(_mm_loadu_pd(wy), s01);
    const __m128d p23 = _mm_mul_pd(_mm_loadu_pd(wy + 2), s23);
    double value = 0.0;
    value += _mm_cvtsd_f64(p01);
    value += _mm_cvtsd_f64(_mm_unpackhi_pd(p01, p01));
    value += _mm_cvtsd_f64(p23);
    value += _mm_cvtsd_f64(_mm_unpackhi_pd(p23, p23));
    if (value < 0.0) value = 0.0;
    if (value > maxValue) value = maxValue;
    out[0] = ToSample<T>(value);
  } else {
    for (uint32_t s = 0; s < bands; ++s) {
      double value = 0.0;
      const T* line = top + s;
      for (int r = 0; r < 4; ++r, line += stride) {
        double sum = 0.0;
        sum += wx[0] * static_cast<double>(line[0]);
        sum += wx[1] * static_cast<double>(line[bands]);
        sum += wx[2] * static_cast<double>(line[2 * bands]);
        sum += wx[3] * static_cast<double>(line[3 * bands]);
        value += wy[r] * sum;
      }
      if (value < 0.0) value = 0.0;
      if (value > maxValue) value = maxValue;
      out[s] = ToSample<T>(value);
    }
  }
}

// Bicubic step (positions already shifted by the phase offset); on the tested path a pixel whose
// 4 x 4 neighbourhood is not in the buffer falls back to the bilinear step, then the nearest.
template <bool kTested, typename T, uint32_t kBands>
inline void BicubicPixel(const InputView<T, kBands>& in, const CubicWeights& weights, double x,
                         double y, T* out) {
  const double ffx = FloorOf(x), ffy = FloorOf(y);
  if (kTested && !InIndexRange(ffx, ffy)) return;
  const int32_t fx = static_cast<int32_t>(ffx), fy = static_cast<int32_t>(ffy);
  if (kTested && (weights.table == nullptr ||
                  !(fy - 1 >= 0 && fx - 1 >= 0 && fy + 2 < in.H && fx + 2 < in.W))) {
    if (in.FitsBilinear(fx, fy)) {
      BilinearValue(in, fx, fy, x - ffx, y - ffy, out);
    } else {
      NearestPixel<true>(in, x, y, out);
    }
    return;
  }
  const int ix = std::min(31, static_cast<int>((x - ffx) * 32.0));
  const int iy = std::min(31, static_cast<int>((y - ffy) * 32.0));
  CubicValue(in, fx, fy, weights.table + 4 * ix, weights.table + 4 * iy, weights.maxValue, out);
}

// The steps as objects the row frame calls: Pixel<kTested>(in, x, y, out).
struct NearestKernel {
  template <bool kTested, typename T, uint32_t kBands>
  void Pixel(const InputView<T, kBands>& in, double x, double y, T* out) const {
    NearestPixel<kTested>(in, x, y, out);
  }
};

struct BilinearKernel {
  template <bool kTested, typename T, uint32_t kBands>
  void Pixel(const InputView<T, kBands>& in, double x, double y, T* out) const {
    BilinearPixel<kTested>(in, x, y, out);
  }
};

struct BicubicKernel {
  CubicWeights weights;
  template <bool kTested, typename T, uint32_t kBands>
  void Pixel(const InputView<T, kBands>& in, double x, double y, T* out) const {
    BicubicPixel<kTested>(in, weights, x, y, out);
  }
};

// A kernel that takes the tested path on every cell (for a warper whose cells were classified
// with a smaller margin than its step needs).
template <typename Kernel>
struct TestedAlways {
  Kernel kernel;
  template <bool kTested, typename T, uint32_t kBands>
  void Pixel(const InputView<T, kBands>& in, double x, double y, T* out) const {
    kernel.template Pixel<true>(in, x, y, out);
  }
};

// A bilinear run along an input row of whole pixels (an input on the output's grid: each step one
// pixel to the right, every position on a pixel centre, every 2 x 2 neighbourhood in the buffer):
// the pixels BilinearPixel copies one by one, copied at once. False (nothing written) for any
// other run.
template <typename T, uint32_t kBands>
inline bool CopyAlignedRun(const InputView<T, kBands>& in, double x, double y, double dx, double dy,
                           int32_t count, T* out) {
  if (dx != 1.0 || dy != 0.0 || count <= 0) return false;
  const double ffx = FloorOf(x), ffy = FloorOf(y);
  const double u = x - ffx, v = y - ffy;
  if (!OnPixelCentre<T>(u) || !OnPixelCentre<T>(v) || !InIndexRange(ffx + count, ffy)) {
    return false;
  }
  const int32_t fx = static_cast<int32_t>(ffx), fy = static_cast<int32_t>(ffy);
  if (!in.FitsBilinear(fx, fy) || !in.FitsBilinear(fx + count - 1, fy)) return false;
  const T* first = in.At(fx + (u > 0.5 ? 1 : 0), fy + (v > 0.5 ? 1 : 0));
  std::memcpy(out, first, sizeof(T) * in.Bands() * static_cast<size_t>(count));
  return true;
}

// A nearest-neighbour run along an input row of whole pixels (each step one pixel to the right,
// every position more than 1e-6 pixel from an edge between two pixels, so that the rounding of
// the stepped positions cannot move one, and every pixel in the buffer): the pixels NearestPixel
// copies one by one, copied at once. False (nothing written) for any other run.
template <typename T, uint32_t kBands>
inline bool CopyNearestRun(const InputView<T, kBands>& in, double x, double y, double dx, double dy,
                           int32_t count, T* out) {
  if (dx != 1.0 || dy != 0.0 || count <= 0) return false;
  const auto clear = [](double v) {
    const double edge = v + 0.5 - FloorOf(v + 0.5);  // 0 on an edge, 1 just below one
    return edge > 1e-6 && edge < 1.0 - 1e-6;
  };
  if (!clear(x) || !clear(y) || !InIndexRange(x + count, y)) return false;
  const int32_t i = NearestIndex(x), k = NearestIndex(y);
  if (i < 0 || k < 0 || k >= in.H || i + count > in.W) return false;
  std::memcpy(out, in.At(i, k), sizeof(T) * in.Bands() * static_cast<size_t>(count));
  return true;
}

// A run of pixels of one output row: positions start at (x, y) and move by (dx, dy) per pixel.
template <bool kTested, typename Kernel, typename T, uint32_t kBands>
inline void DrawRun(const Kernel& kernel, const InputView<T, kBands>& in, double x, double y,
                    double dx, double dy, int32_t count, T* out) {
  if constexpr (std::is_same_v<Kernel, BilinearKernel>) {
    if (CopyAlignedRun(in, x, y, dx, dy, count, out)) return;
  } else if constexpr (std::is_same_v<Kernel, NearestKernel>) {
    if (CopyNearestRun(in, x, y, dx, dy, count, out)) return;
  }
  const uint32_t bands = in.Bands();
  for (int32_t k = 0; k < count; ++k, out += bands) {
    kernel.template Pixel<kTested>(in, x, y, out);
    x += dx;
    y += dy;
  }
}

template <typename T>
class WarpedImageOrtho : public WarpedImage<T, CorrectionMapOrtho, IBufferAllocator> {
  using Base = WarpedImage<T, CorrectionMapOrtho, IBufferAllocator>;

 public:
  using Image = typename Base::Image;

  WarpedImageOrtho() {
    this->properties["BackgroundColor"] = "";
    this->properties["pixelFlag"] = "";
    this->properties["maxInputBufferSize"] = "";
    allocator = nullptr;
    WarpedImageOrtho::Release();
  }
  ~WarpedImageOrtho() override { WarpedImageOrtho::Release(); }

  // The warper of the sampling method: "bilinear", "bicubic" (any case), else nearest neighbour.
  // Puts a trace item at the front of status; null when memory is short.
  static std::unique_ptr<WarpedImageOrtho> create(const std::string& method, Status& status);

  // Checks the inputs, takes the grid's nodes over and classifies them. False with one item.
  bool Init(CorrectionMapOrtho* grid, Image* input, IBufferAllocator* alloc) override;
  // Prepares the whole output: input window, buffers and background. The arguments only select
  // the call; the window is always the whole output. False with the reason in the status.
  bool SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;
  // One output row, nearest-neighbour resampling.
  const T* GetRow(uint32_t row) override { return ProduceRow(row, 0.0, NearestKernel{}); }
  bool Reset() override { return Release(); }
  // Frees buffers, node and flag tables and clears the state and status. True.
  bool Release();
  // Loads the input window of the band's group (or the whole window). False when the input image
  // yields no row.
  bool LoadInputWindow(uint32_t band);

  [[nodiscard]] bool HasInvalidNodes() const { return hasInvalidNodes; }
  [[nodiscard]] bool HasNoCoverage() const { return noCoverage; }
  [[nodiscard]] int32_t CellCode(uint32_t r, uint32_t c) const {
    return r < this->coverage.size() ? this->coverage[r][c] : -9;
  }
  [[nodiscard]] const std::vector<BandWindow>& GetBandWindows() const { return this->bandWindows; }
  [[nodiscard]] bool IsSingleWindow() const { return this->singleWindow; }
  [[nodiscard]] uint32_t InputWindow(int i) const { return this->inputWindow[i]; }

 protected:
  // The row frame shared by the warpers: produces the band of `row` once, cell by cell.
  template <typename Kernel>
  const T* ProduceRow(uint32_t row, double shift, const Kernel& kernel) {
    const uint32_t R = this->gridInfo.rows;
    const uint32_t ch = this->gridLayout.cellHeight;
    if (R < 2 || ch == 0 || this->nodes.empty() || this->coverage.empty()) {
      return nullptr;
    }
    uint32_t b = row / ch;
    if (b > R - 2) {
      b = R - 2;
      if (row < b * ch || row > b * ch + this->gridLayout.lastCellHeight - 1) {
        return this->filledRow.get();
      }
    }
    if (!this->windowSet) return nullptr;
    if (b != this->cachedGridRow) {
      this->FillOutputBuffer();
      if (!this->inputLoaded && this->bandWindows[b].group != this->loadedGroup) {
        if (!LoadInputWindow(b))
          this->status.Prepend(kWarpBufferFailed, "Fill Input Buffer failed", "");
      }
      const uint32_t h = b == R - 2 ? this->gridLayout.lastCellHeight : ch;
      const uint32_t C = this->gridInfo.cols;
      for (uint32_t c = 0; c + 1 < C; ++c) {
        const uint32_t w = c == C - 2 ? this->gridLayout.lastCellWidth : this->gridLayout.cellWidth;
        switch (this->inputBands) {
          case 1:
            DrawCell<1>(b, c, w, h, shift, kernel);
            break;
          case 3:
            DrawCell<3>(b, c, w, h, shift, kernel);
            break;
          case 4:
            DrawCell<4>(b, c, w, h, shift, kernel);
            break;
          default:
            DrawCell<0>(b, c, w, h, shift, kernel);
            break;
        }
      }
      this->cachedGridRow = b;
    }
    ++this->blockCount;
    return this->outputData + static_cast<size_t>(row - b * ch) * this->outputRowLength;
  }

  // Draws cell (b, c) with the kernel; kBands is the buffer's band count, or 0 for any.
  template <uint32_t kBands, typename Kernel>
  void DrawCell(uint32_t b, uint32_t c, uint32_t w, uint32_t h, double shift,
                const Kernel& kernel) {
    const int32_t code = this->coverage[b][c];
    if (code < 0 || code > 4) return;
    const bool tested = code != 0;
    const Point& n00 = this->nodes[b][c];
    const Point& n01 = this->nodes[b][c + 1];
    const Point& n10 = this->nodes[b + 1][c];
    const Point& n11 = this->nodes[b + 1][c + 1];
    // Code 4: a corner is invalid (the cell stays background), or no corner lies safely inside
    // the input; such a cell may still straddle the input's edge, so its pixels are tested one
    // by one like those of codes 1 to 3.
    if (code == 4 && (n00.x == -2.0 || n01.x == -2.0 || n10.x == -2.0 || n11.x == -2.0)) return;
    const double ox = this->windowOriginX - shift;
    const double oy = this->windowOriginY - shift;
    const double p00x = n00.x - ox, p00y = n00.y - oy;
    const double p01x = n01.x - ox, p01y = n01.y - oy;
    const double p10x = n10.x - ox, p10y = n10.y - oy;
    const double p11x = n11.x - ox, p11y = n11.y - oy;
    double x0 = p00x, y0 = p00y;
    const double sx = (p10x - p00x) * this->invCellHeight;
    const double sy = (p10y - p00y) * this->invCellHeight;
    double dx = (p01x - p00x) * this->invCellWidth;
    double dy = (p01y - p00y) * this->invCellWidth;
    const double ddx = (p11x - p10x) * this->invCellArea - dx * this->invCellHeight;
    const double ddy = (p11y - p10y) * this->invCellArea - dy * this->invCellHeight;
    const double W = this->windowCols;
    const double H = this->windowRows;
    const uint32_t bands = this->inputBands;
    const InputView<T, kBands> in{this->inputData, this->inputRowLength, bands,
                                  static_cast<int32_t>(this->windowCols),
                                  static_cast<int32_t>(this->windowRows)};
    for (uint32_t r = 0; r < h; ++r) {
      T* out = this->outputData + static_cast<size_t>(r) * this->outputRowLength +
               static_cast<size_t>(c) * this->gridLayout.cellWidth * bands;
      if (!tested) {
        DrawRun<false>(kernel, in, x0, y0, dx, dy, static_cast<int32_t>(w), out);
      } else {
        int32_t xs, xe, ys, ye;
        Run(w, dx, x0, W, xs, xe);
        Run(w, dy, y0, H, ys, ye);
        const int32_t kStart = std::max({xs, ys, 0});
        int32_t kEnd = std::min({xe, ye, static_cast<int32_t>(w)});
        if (kEnd < 1) kEnd = 0;
        if (kStart < kEnd) {
          DrawRun<true>(kernel, in, x0 + kStart * dx, y0 + kStart * dy, dx, dy, kEnd - kStart,
                        out + static_cast<size_t>(kStart) * bands);
        }
      }
      x0 += sx;
      y0 += sy;
      dx += ddx;
      dy += ddy;
    }
  }

  // Run of columns whose coordinate v0 + k * d can fall inside [-0.5, size - 0.5).
  static void Run(uint32_t w, double d, double v0, double size, int32_t& start, int32_t& end) {
    if (std::fabs(w * d) <= 0.1) {
      if (v0 >= -0.5 && v0 < size - 0.5) {
        start = 0;
        end = INT32_MAX;
      } else {
        start = INT32_MAX;
        end = 0;
      }
      return;
    }
    const int32_t p = RunBound((size - 0.5 - v0) / d);
    const int32_t q = RunBound((-0.5 - v0) / d);
    start = std::min(p, q);
    end = std::max(p, q);
  }

  bool noCoverage = false;
  bool hasInvalidNodes = false;
  IBufferAllocator* allocator = nullptr;

 private:
  // Steps of Init: nodes of a grid without cells or without a table become invalid (x = -2);
  // outside flags of the nodes and edge points, recorded into the extremes, with -1 for invalid
  // ones; each cell's flag becomes the number of its outside corners (4 with an invalid one); the
  // node and coverage texts of the metadata.
  void InvalidateNodes();
  void ClassifyNodes();
  void CountCoverage();
  void GridTexts(std::string& gridText, std::string& flagsText) const;
  // Sets the status and the over-size ratio of a buffer beyond its limit; false.
  bool FailTooLarge(const char* format, double bytes, double limit, double ratio, Timer& timer);
  bool MakeOutput(uint32_t rowsInBuffer, Timer& timer);

  std::vector<BandWindow> initialBandWindows;
};

template <typename T>
class WarpBilinearOrtho : public WarpedImageOrtho<T> {
 public:
  const T* GetRow(uint32_t row) override {
    // Cells are safe without tests only when Init used the bilinear margin.
    if (this->kernelMargin < 2) return this->ProduceRow(row, 0.0, TestedAlways<BilinearKernel>{});
    return this->ProduceRow(row, 0.0, BilinearKernel{});
  }
};

template <typename T>
class WarpBicubicOrtho : public WarpedImageOrtho<T> {
 public:
  const T* GetRow(uint32_t row) override {
    const BicubicKernel kernel{{this->kernelTable, this->maxSampleValue}};
    // Cells are safe without tests only when Init used the bicubic margin and made the weights.
    if (this->kernelMargin < 3 || this->kernelTable == nullptr) {
      return this->ProduceRow(row, this->phaseOffset, TestedAlways<BicubicKernel>{kernel});
    }
    return this->ProduceRow(row, this->phaseOffset, kernel);
  }
};

// ---- WarpedImageOrtho ----

template <typename T>
std::unique_ptr<WarpedImageOrtho<T>> WarpedImageOrtho<T>::create(const std::string& method,
                                                                 Status& status) {
  status.Prepend(0, "", "Pixmor.Kitra.WarpedImageOrtho.create");
  const std::string m = QUARLO::Veldra::GeneralUtilityLib::chopSpaces(method);
  WarpedImageOrtho<T>* made = nullptr;
  if (StringUtility::isEqualString(m, "bilinear", true)) {
    made = new (std::nothrow) WarpBilinearOrtho<T>();
  } else if (StringUtility::isEqualString(m, "bicubic", true)) {
    made = new (std::nothrow) WarpBicubicOrtho<T>();
  } else {
    made = new (std::nothrow) WarpedImageOrtho<T>();
  }
  return std::unique_ptr<WarpedImageOrtho<T>>(made);
}

template <typename T>
bool WarpedImageOrtho<T>::Release() {
  this->outputBuffer.reset();
  this->outputData = nullptr;
  this->inputBuffer.reset();
  this->inputData = nullptr;
  this->filledRow.reset();
  hasInvalidNodes = false;
  noCoverage = false;
  this->FreeTables();
  this->oversizeRatio = 0.0;
  this->windowOriginX = this->windowOriginY = this->bytesPerPixel = 0.0;
  this->gridMaxX = this->gridMaxY = this->gridMinX = this->gridMinY = 0.0;
  this->inputImage = nullptr;
  this->correctionMap = nullptr;
  this->blockCount = this->pixelSamples = 0;
  this->gridStartCol = this->gridCols = this->gridStartRow = this->gridRows = 0;
  this->kernelMargin = this->windowCols = this->windowRows = this->inputBands = 0;
  this->fullWindowStartCol = 0;
  this->inputLoaded = this->singleWindow = false;
  for (uint32_t& v : this->inputWindow) v = 0;
  this->maxInputBufferBytes = this->outputBufferBytes = this->maxOutputBufferBytes = 0;
  // No window is usable once the buffers are gone.
  this->windowSet = false;
  this->cachedGridRow = kNoBand;
  this->loadedGroup = kNoBand;
  this->status.Reset(0, "", "Pixmor.Kitra.WarpedImageOrtho", "");
  return true;
}

template <typename T>
bool WarpedImageOrtho<T>::Init(CorrectionMapOrtho* grid, Image* input, IBufferAllocator* alloc) {
  Release();
  this->status.Reset(0, "", "Pixmor.Kitra.WarpedImageOrtho.Init", "");
  allocator = alloc;
  Timer timer;
  if (this->metadataEnabled) timer.start();
  this->ReadSamplingMethod();
  if (!this->TakeInputs(grid, input) || !this->CheckCellSize()) return false;
  this->DescribeOutput();
  this->TakeNodes(grid);
  const uint32_t C = this->gridInfo.cols;
  const uint32_t R = this->gridInfo.rows;
  if (this->nodes.empty() || R < 2 || C < 2) InvalidateNodes();
  if (R >= 2 && C >= 2) {
    ClassifyNodes();
    CountCoverage();
  } else {
    for (std::vector<int32_t>& flags : this->coverage) std::fill_n(flags.begin(), C, 4);
    hasInvalidNodes = true;
  }
  std::string gridText, flagsText;
  if (this->metadataEnabled && R <= 10 && C <= 10 && R >= 2 && C >= 2) {
    GridTexts(gridText, flagsText);
  }
  this->ReadBufferLimits();
  noCoverage = this->gridMaxX == -kLargestDouble && this->gridMaxY == -kLargestDouble &&
               this->gridMinX == kLargestDouble && this->gridMinY == kLargestDouble;
  initialBandWindows = this->bandWindows;
  this->WriteInitMetadata(timer, grid, gridText, flagsText);
  return true;
}

template <typename T>
void WarpedImageOrtho<T>::InvalidateNodes() {
  const uint32_t C = this->gridInfo.cols;
  const uint32_t R = this->gridInfo.rows;
  if (this->nodes.empty()) this->nodes = NodeTable(R);
  for (uint32_t r = 0; r < R; ++r) {
    Point* row = this->nodes.EnsureRow(r, C);
    for (uint32_t c = 0; c < C; ++c) row[c].x = -2.0;
  }
}

template <typename T>
void WarpedImageOrtho<T>::ClassifyNodes() {
  const uint32_t C = this->gridInfo.cols;
  const uint32_t R = this->gridInfo.rows;
  const NodeTable& N = this->nodes;
  std::vector<std::vector<int32_t>>& flags = this->coverage;
  const double m = this->kernelMargin;
  const double eps = kWarpInsideEps;
  const double maxCol = static_cast<double>(this->inputInfo.cols) - 1.0;
  const double maxRow = static_cast<double>(this->inputInfo.rows) - 1.0;
  auto flagOf = [&](const Point& p) -> int32_t {
    const bool inside =
        p.x > m - eps && p.x <= maxCol - m + eps && p.y > m - eps && p.y <= maxRow - m + eps;
    return inside ? 0 : 1;
  };
  // A node whose elevation was out of range (x = -2) covers nothing: its flag is -1.
  auto invalid = [this](int32_t& flag) {
    flag = -1;
    hasInvalidNodes = true;
  };
  const bool general = R >= 3 && C >= 3;
  for (uint32_t r = 0; r + 1 < R; ++r) {
    for (uint32_t c = 0; c + 1 < C; ++c) {
      const Point& p = N[r][c];
      if (p.x == -2.0) {
        invalid(flags[r][c]);
        continue;
      }
      this->RecordPoint(p.x, p.y, r, true);
      flags[r][c] = flagOf(p);
    }
  }
  // Right edge, bottom edge and corner: the true output edge lies inside the last cells.
  const double rx =
      static_cast<double>(this->gridLayout.lastCellWidth) / this->gridLayout.cellWidth;
  const double ry =
      static_cast<double>(this->gridLayout.lastCellHeight) / this->gridLayout.cellHeight;
  for (uint32_t r = 0; r + 1 < R; ++r) {
    if (N[r][C - 2].x == -2.0 || N[r][C - 1].x == -2.0) {
      invalid(flags[r][C - 1]);
      continue;
    }
    if (general) this->ContinueEdge(N[r][C - 3], N[r][C - 2], N[r][C - 1]);
    const Point p = this->Between(N[r][C - 2], N[r][C - 1], rx);
    this->RecordPoint(p.x, p.y, r, true);
    flags[r][C - 1] = flagOf(p);
  }
  for (uint32_t c = 0; c + 1 < C; ++c) {
    if (N[R - 2][c].x == -2.0 || N[R - 1][c].x == -2.0) {
      invalid(flags[R - 1][c]);
      continue;
    }
    if (general) this->ContinueEdge(N[R - 3][c], N[R - 2][c], N[R - 1][c]);
    const Point p = this->Between(N[R - 2][c], N[R - 1][c], ry);
    this->RecordPoint(p.x, p.y, R - 2, false);
    flags[R - 1][c] = flagOf(p);
  }
  if (general) this->ContinueEdge(N[R - 3][C - 3], N[R - 2][C - 2], N[R - 1][C - 1]);
  if (N[R - 2][C - 2].x == -2.0 || N[R - 1][C - 2].x == -2.0) {
    invalid(flags[R - 1][C - 1]);
    return;
  }
  const Point p = this->Between(this->Between(N[R - 2][C - 2], N[R - 2][C - 1], rx),
                                this->Between(N[R - 1][C - 2], N[R - 1][C - 1], rx), ry);
  this->RecordPoint(p.x, p.y, R - 2, false);
  flags[R - 1][C - 1] = flagOf(p);
}

template <typename T>
void WarpedImageOrtho<T>::CountCoverage() {
  const uint32_t C = this->gridInfo.cols;
  const uint32_t R = this->gridInfo.rows;
  std::vector<std::vector<int32_t>>& flags = this->coverage;
  // Cell codes; the flags of the last row and column stay. A cell with an invalid corner is 4.
  std::vector<int32_t> below(C);
  for (uint32_t r = 0; r + 1 < R; ++r) {
    for (uint32_t c = 0; c < C; ++c) below[c] = flags[r + 1][c];
    int32_t right = flags[r][0];
    for (uint32_t c = 0; c + 1 < C; ++c) {
      const int32_t f00 = right;
      const int32_t f01 = flags[r][c + 1];
      const int32_t f10 = below[c];
      const int32_t f11 = below[c + 1];
      right = f01;
      flags[r][c] = (f00 < 0 || f01 < 0 || f10 < 0 || f11 < 0) ? 4 : f00 + f01 + f10 + f11;
    }
  }
}

template <typename T>
void WarpedImageOrtho<T>::GridTexts(std::string& gridText, std::string& flagsText) const {
  const uint32_t C = this->gridInfo.cols;
  const uint32_t R = this->gridInfo.rows;
  const NodeTable& N = this->nodes;
  for (uint32_t r = 0; r + 1 < R; ++r) {
    for (uint32_t c = 0; c < C; ++c) {
      gridText += StringUtility::printToString("%0.5lf,%0.5lf;", N[r][c].x, N[r][c].y);
    }
  }
  gridText += StringUtility::printToString("%0.5lf,%0.5lf;", N[R - 1][C - 1].x, N[R - 1][C - 1].y);
  for (uint32_t r = 0; r + 1 < R; ++r) {
    for (uint32_t c = 0; c + 1 < C; ++c) {
      flagsText += StringUtility::printToString(
          "%lu ", static_cast<unsigned long>(static_cast<uint32_t>(this->coverage[r][c])));
    }
    flagsText += "\n";
  }
}

template <typename T>
bool WarpedImageOrtho<T>::FailTooLarge(const char* format, double bytes, double limit, double ratio,
                                       Timer& timer) {
  if (!StringUtility::toBoolean(this->properties["SimulateMosaic"], false)) {
    this->status.Prepend(kWarpTooLarge,
                         StringUtility::printToString(format, bytes * 9.5367431640625e-07,
                                                      limit * 9.5367431640625e-07),
                         "");
  }
  this->oversizeRatio = ratio;
  this->WriteWindowMetadata(timer);
  return false;
}

template <typename T>
bool WarpedImageOrtho<T>::MakeOutput(uint32_t rowsInBuffer, Timer& timer) {
  try {
    if (!this->outputBuffer->Init(this->outputInfo.cols, rowsInBuffer, this->pixelSamples,
                                  allocator)) {
      this->status.Prepend(kWarpBufferFailed, "Output Image-Buffer initialization failed", "");
      this->status.Merge(this->outputBuffer->GetStatus());
      return false;
    }
  } catch (...) {
    this->status.Prepend(kWarpBufferFailed, "Exception Caught while allocating Output Buffer", "");
    return false;
  }
  this->outputData = this->outputBuffer->GetData();
  this->outputRowLength = this->outputBuffer->GetStride();
  this->outputRowCount = this->outputBuffer->GetRowCount();
  this->filledRow.reset();
  Status local;
  if (!createFilledRow(this->filledRow, this->outputInfo.cols, this->pixelSamples,
                       this->properties["BackgroundColor"], local)) {
    this->status.Prepend(kWarpFillRowFailed, "createFilledRow() failed", "");
    this->status.Merge(local);
    return false;
  }
  this->FillOutputBuffer();
  this->WriteWindowMetadata(timer);
  this->windowSet = true;
  return true;
}

template <typename T>
bool WarpedImageOrtho<T>::SetWindow(uint32_t sc, uint32_t sr, uint32_t ec, uint32_t er) {
  this->status.Reset(0, "", "Pixmor.Kitra.WarpedImageOrtho.SetWindow", "");
  this->windowSet = false;
  Timer timer;
  if (this->metadataEnabled) timer.start();
  const uint32_t rows = this->outputInfo.rows;
  const uint32_t cols = this->outputInfo.cols;
  this->startCol = sc;
  this->startRow = sr;
  this->endCol = ec;
  this->endRow = er;
  this->FitWindow(cols, rows);
  this->startCol = 0;
  this->startRow = 0;
  this->endCol = cols;
  this->endRow = rows;
  this->outputBuffer = std::make_unique<RowBuffer<T>>();
  this->inputBuffer = std::make_unique<RowBuffer<T>>();
  this->outputData = nullptr;
  this->inputData = nullptr;
  // Every window starts from what Init left: nothing produced, nothing loaded.
  this->cachedGridRow = kNoBand;
  this->loadedGroup = kNoBand;
  this->inputLoaded = false;
  this->singleWindow = false;
  this->bandWindows = initialBandWindows;
  if (this->nodes.empty() || this->gridInfo.rows < 2 || this->gridLayout.cellHeight == 0 ||
      this->gridLayout.cellWidth == 0) {
    this->status.Prepend(kWarpNoOutputInfo, "init(): aoi request info not supplied", "");
    return false;
  }
  this->bytesPerPixel =
      this->inputInfo.bands * static_cast<double>(this->inputInfo.bitsPerBand / 8);
  this->invCellHeight = 1.0 / this->gridLayout.cellHeight;
  this->invCellWidth = 1.0 / this->gridLayout.cellWidth;
  this->invCellArea =
      1.0 / (static_cast<double>(this->gridLayout.cellWidth) * this->gridLayout.cellHeight);
  if (noCoverage) {
    this->inputBands = this->inputInfo.bands;
    const double wholeBytes = static_cast<double>(rows) * cols * this->bytesPerPixel;
    if (wholeBytes > this->maxOutputBufferBytes) {
      return FailTooLarge(
          "Output Buffer is too large (%.0lf MB) for this request.Maximum Output Buffer size is "
          "set to %.0lf MB",
          wholeBytes, this->maxOutputBufferBytes,
          this->maxOutputBufferBytes > 0 ? wholeBytes / this->maxOutputBufferBytes : 0.0, timer);
    }
    this->outputBufferBytes = static_cast<uint32_t>(wholeBytes);
    return MakeOutput(rows, timer);
  }
  uint32_t window[4];
  if (!this->ClampInputWindow(rows, cols, window)) return false;
  const uint32_t startColIn = window[0], endColIn = window[1];
  const uint32_t startRowIn = window[2], endRowIn = window[3];
  if (!this->SetInputImageWindow(startColIn, startRowIn, endColIn, endRowIn)) return false;
  const double fullBytes =
      std::trunc(static_cast<double>(this->windowCols) * this->windowRows * this->bytesPerPixel);
  if (fullBytes <= this->maxInputBufferBytes) {
    this->singleWindow = true;
  } else {
    this->GroupBandWindows();
    const double bufferBytes = std::trunc(static_cast<double>(this->maxGroupCols) *
                                          this->maxGroupRows * this->bytesPerPixel);
    if (bufferBytes > this->maxInputBufferBytes) {
      return FailTooLarge(
          "Input image window is too large (%.0lf MB) for this request.Maximum window size is set "
          "to %.0lf MB",
          bufferBytes, this->maxInputBufferBytes, bufferBytes > 0 ? fullBytes / bufferBytes : 0.0,
          timer);
    }
  }
  try {
    const bool ok = this->singleWindow
                        ? this->inputBuffer->Init(this->windowCols, this->windowRows,
                                                  this->inputBands, allocator)
                        : this->inputBuffer->Init(this->maxGroupCols, this->maxGroupRows,
                                                  this->inputBands, allocator);
    if (!ok) {
      this->status.Prepend(kWarpBufferFailed, "input image-buffer initialization failed", "");
      this->status.Merge(this->inputBuffer->GetStatus());
      return false;
    }
  } catch (...) {
    this->status.Prepend(kWarpBufferFailed, "Exception Caught while allocating Input Buffer", "");
    return false;
  }
  this->inputData = this->inputBuffer->GetData();
  this->inputRowLength = this->inputBuffer->GetStride();
  this->inputRowCount = this->inputBuffer->GetRowCount();
  const uint32_t bandRows = std::max(this->gridLayout.cellHeight, this->gridLayout.lastCellHeight);
  const double outBytes = std::trunc(static_cast<double>(bandRows) * cols * this->bytesPerPixel);
  this->outputBufferBytes = static_cast<uint32_t>(std::fmin(outBytes, 4294967295.0));
  if (outBytes > this->maxOutputBufferBytes) {
    return FailTooLarge(
        "Output Buffer is too large (%.0lf MB) for this request.Maximum Output Buffer size is set "
        "to %.0lf MB",
        outBytes, this->maxOutputBufferBytes,
        outBytes > 0 ? static_cast<double>(rows) * cols * this->bytesPerPixel / outBytes : 0.0,
        timer);
  }
  return MakeOutput(bandRows, timer);
}

template <typename T>
bool WarpedImageOrtho<T>::LoadInputWindow(uint32_t band) {
  if (noCoverage) {
    this->inputLoaded = true;
    return true;
  }
  const uint32_t bands = this->inputBands;
  if (this->singleWindow) {
    for (uint32_t r = this->inputWindow[2]; r < this->inputWindow[3]; ++r) {
      const T* row = this->inputImage->GetRow(r);
      if (row == nullptr) return false;
      std::memcpy(
          this->inputData + static_cast<size_t>(r - this->inputWindow[2]) * this->inputRowLength,
          row, static_cast<size_t>(this->windowCols) * bands * sizeof(T));
    }
    this->inputLoaded = true;
    return true;
  }
  const std::vector<BandWindow>& bw = this->bandWindows;
  const uint32_t g = bw[band].group;
  size_t last = band;
  while (last + 1 < bw.size() && bw[last + 1].group == g) ++last;
  const BandWindow& win = bw[last];
  const uint32_t sc = static_cast<uint32_t>(win.minX), ec = static_cast<uint32_t>(win.maxX);
  const uint32_t sr = static_cast<uint32_t>(win.minY), er = static_cast<uint32_t>(win.maxY);
  this->inputWindow[0] = sc;
  this->inputWindow[1] = ec;
  this->inputWindow[2] = sr;
  this->inputWindow[3] = er;
  this->windowCols = win.cols;
  this->windowRows = win.rows;
  this->loadedGroup = g;
  this->windowOriginX = sc;
  this->windowOriginY = sr;
  const size_t offset = static_cast<size_t>(sc - this->fullWindowStartCol) * bands;
  for (uint32_t r = sr; r < er; ++r) {
    const T* row = this->inputImage->GetRow(r);
    if (row == nullptr) return false;
    std::memcpy(this->inputData + static_cast<size_t>(r - sr) * this->inputRowLength, row + offset,
                static_cast<size_t>(this->windowCols) * bands * sizeof(T));
  }
  return true;
}

}  // namespace Kitra
