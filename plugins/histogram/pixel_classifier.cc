/*
 * Turns range texts into bounds, and bounds into marked table entries. Each step builds on the one
 * before: FillRangeTable calls ParseRangeSet, which scales and clamps what ParseRangeList read. A
 * bad piece makes all three return false, and the table is then left untouched.
 */
#include "plugins/histogram/pixel_classifier.h"

#include <algorithm>
#include <cmath>

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

bool ParseRangeList(const std::string& text, std::vector<ValueRange>& ranges, Status& status) {
  ranges.clear();
  if (text.empty()) return true;
  std::string body = text;
  if (StringUtility::startsWith(body, "string:", true)) {
    StringUtility::replaceAll(body, "string:", "", true);
  }
  for (const std::string& piece : split(body, ";,")) {
    std::vector<std::string> bounds = split(piece, ":-");
    bool good = !bounds.empty();
    // A lone number is a range of one value: "7" becomes 7 to 7.
    if (good && bounds.size() == 1) bounds.push_back(bounds[0]);
    for (size_t i = 0; good && i < 2; ++i) {
      // The default of -1 makes a bound that is not a number fail the test below.
      const double number = StringUtility::toDouble(bounds[i], -1.0);
      good = std::trunc(number) >= 0.0;
    }
    if (!good) {
      status.Prepend(0x44FF,
                     StringUtility::printToString("error: failed near: '%s'", piece.c_str()), "");
      return false;
    }
    // Whole numbers: fractions are cut, bounds held to 0..255.
    const auto bound = [](const std::string& b) {
      const double number = std::trunc(StringUtility::toDouble(b, 0.0));
      return static_cast<int64_t>(std::clamp(number, 0.0, 255.0));
    };
    ranges.emplace_back(bound(bounds[0]), bound(bounds[1]));
  }
  return true;
}

namespace {

int64_t ScaleBound(int64_t bound, double scale, double low, double high) {
  double x = static_cast<double>(bound) * scale;
  // Rounds halves away from zero: bound 10 with scale 0.25 gives 2.5, then 3.
  x = x < 0 ? std::trunc(x - 0.5) : std::trunc(x + 0.5);
  return static_cast<int64_t>(std::trunc(std::clamp(x, low, high)));
}

}  // namespace

bool ParseRangeSet(const std::string& text, std::vector<ValueRange>& ranges, double low,
                   double high, double scale, Status& status) {
  status.Prepend(0, "", "");
  std::vector<ValueRange> parsed;
  ranges.clear();
  // Parsing into a local list keeps ranges empty on failure, although ParseRangeList leaves the
  // earlier pieces in its output.
  if (!ParseRangeList(text, parsed, status)) return false;
  for (const ValueRange& range : parsed) {
    int64_t a = ScaleBound(range.first, scale, low, high);
    const int64_t b = ScaleBound(range.second, scale, low, high);
    if (a > b) a = b;
    ranges.emplace_back(a, b);
  }
  return true;
}

bool FillRangeTable(const std::string& text, uint8_t* table, uint32_t /*tableSize*/, double low,
                    double high, double scale, int fill, Status& status) {
  std::vector<ValueRange> ranges;
  if (!ParseRangeSet(text, ranges, low, high, scale, status)) return false;
  for (const ValueRange& range : ranges) {
    // Both ends are written, and entries outside the ranges keep their value.
    for (int64_t i = range.first; i <= range.second; ++i) table[i] = static_cast<uint8_t>(fill);
  }
  return true;
}

uint8_t ClampToByte(double x) {
  if (x < 0) return 0;
  if (x > 255) return 255;
  // The limits come first because converting an out-of-range double to uint8_t is undefined; 254.5
  // gives 255.
  return static_cast<uint8_t>(std::trunc(x + 0.5));
}

}  // namespace Kitra
