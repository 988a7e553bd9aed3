#include "outside/corvel/xml_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace QUARLO::Veldra::ServiceCore {
namespace {

// Coordinates and sizes are written as "%.17g" writes them: every digit that tells the double
// apart, an exponent for the very large and very small.
TEST(XmlTextNumber, IsWhatSeventeenSignificantDigitsGive) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           0.1,
                           -2.5,
                           500000.0,
                           5000000.0 - 64 * 10.0,
                           1.0 / 3.0,
                           123456789012345678.0,
                           1e17,
                           1e-5,
                           1.5e-300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::nan("")};
  for (double value : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.17g", value);
    EXPECT_EQ(Number(value), expected) << expected;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
