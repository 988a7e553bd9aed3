// Shared kernel tables of the Kitra warp engine.
#include "rasterprocess/warped_image.h"

#include <array>

namespace Kitra {

namespace {

// Row i holds the weights of four neighbours at distances 1 + f, f, 1 - f and 2 - f, with f = i /
// 32.
std::array<double, 128> RoundedTable(double a) {
  std::array<double, 128> table{};
  for (int i = 0; i < 32; ++i) {
    const double f = i * 0.03125;
    const double w[4] = {CubicConvolution(1.0 + f, a), CubicConvolution(f, a),
                         CubicConvolution(1.0 - f, a), CubicConvolution(2.0 - f, a)};
    for (int k = 0; k < 4; ++k) table[4 * i + k] = std::round(w[k] * 1e7) / 1e7;
  }
  return table;
}

}  // namespace

// At x = 0.5 and a = -0.5 the inner branch gives 1 + 0.25 * (0.75 - 2.5) = 0.5625.
double CubicConvolution(double x, double a) {
  const double t = std::fabs(x);
  if (t < 1.0) return 1.0 + t * (t * ((2.0 + a) * t - (a + 3.0)));
  if (t < 2.0) return t * ((a * t - 5.0 * a) * t + 8.0 * a) - 4.0 * a;
  return 0.0;
}

// Built once, on the first call; the pointer stays valid until the program ends.
const double* CubicKernelTableHalf() {
  static const std::array<double, 128> table = RoundedTable(-0.5);
  return table.data();
}

const double* CubicKernelTableOne() {
  static const std::array<double, 128> table = RoundedTable(-1.0);
  return table.data();
}

}  // namespace Kitra
