// Pixel classifiers (a class byte per pixel, 0 = not counted) and their range and value parsers.
// Not thread-safe: one caller drives a classifier; its class row lives until the next row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plugins/histogram/pixel_value.h"
#include "plugins/histogram/row_operator.h"
#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;
using QUARLO::Veldra::GeneralUtilityLib::split;

// One inclusive range of a range list.
using ValueRange = std::pair<int64_t, int64_t>;

// Parses "[string:]a-b;c,d:e" into ranges with bounds clamped to 0..255. False, with 0x44FF
// prepended to status, at the first bad piece (the ranges before it stay).
bool ParseRangeList(const std::string& text, std::vector<ValueRange>& ranges, Status& status);
// The ranges of the text scaled, rounded, clamped to [low, high], a reversed range reduced to its
// upper bound. False when the text does not parse.
bool ParseRangeSet(const std::string& text, std::vector<ValueRange>& ranges, double low,
                   double high, double scale, Status& status);
// Sets table[a..b] = fill for every range of the text (ParseRangeSet); the table must hold
// high + 1 entries.
bool FillRangeTable(const std::string& text, uint8_t* table, uint32_t tableSize, double low,
                    double high, double scale, int fill, Status& status);
// 0 below 0, 255 above 255, else x rounded half up.
uint8_t ClampToByte(double x);

// One value per band from a text. A single number is taken as a packed colour (its three low
// bytes, the third repeated) only for 8-bit pixels of several bands; otherwise the whole number,
// saturated to T, goes to every band. A list ("a,b,c") gives one value per band, missing ones
// taking the first, each saturated to T. Always true.
template <typename T>
bool ParseBandValues(const std::string& text, T* values, uint32_t count) {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  if (count == 0) return true;
  if (text.find(',') == std::string::npos) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (count > 1) {
        const uint32_t packed = StringUtility::toULong(text, 0);
        for (uint32_t i = 0; i < count && i < 3; ++i) values[i] = (packed >> (8 * i)) & 0xFF;
        for (uint32_t i = 3; i < count; ++i) values[i] = values[2];
        return true;
      }
    }
    const T whole = SaturateTo<T>(StringUtility::toDouble(text, 0.0));
    for (uint32_t i = 0; i < count; ++i) values[i] = whole;
    return true;
  }
  const std::vector<std::string> pieces = split(text, ",;");
  const std::string first = pieces.empty() ? std::string() : pieces[0];
  const double firstValue = StringUtility::toDouble(first, 0.0);
  for (uint32_t i = 0; i < count; ++i) values[i] = SaturateTo<T>(firstValue);
  for (uint32_t i = 1; i < count && i < pieces.size(); ++i) {
    values[i] = SaturateTo<T>(StringUtility::toDouble(pieces[i], std::trunc(firstValue)));
  }
  return true;
}

// Abstract classifier of pixels of type T into 8-bit classes.
template <typename T>
class PixelClassifier : public UnaryRowOperatorBase<SimpleRowTraits<T>, SimpleRowTraits<uint8_t>> {
 public:
  // A classifier by method name: forInclusion (also the empty name), forBorder, forDeltaColor,
  // forDEM, forNoData. Null with 0x4401 for any other name. The caller owns the object.
  static PixelClassifier* create(const std::string& method, const SimpleImageInfo& info,
                                 Status& status);

  PixelClassifier() {
    this->allowNewProperties = true;
    PixelClassifier::Reset();
  }
  PixelClassifier(const PixelClassifier&) = delete;
  PixelClassifier& operator=(const PixelClassifier&) = delete;
  ~PixelClassifier() override { PixelClassifier::Reset(); }

  SimpleImageInfo GetImageInfo() const override { return outputInfo; }
  bool SetWindow(uint32_t start, uint32_t end) override {
    this->ApplyWindowRule(start, end, outputInfo.cols);
    windowStartValue = this->startColumn * bandCount;
    windowEndValue = this->endColumn * bandCount;
    windowPixelCount = this->endColumn - this->startColumn;
    return true;
  }

  virtual bool Init(const SimpleImageInfo& inputInfo) = 0;
  virtual bool Reset() {
    this->status.Clear("PixelClassifier");
    return true;
  }

  [[nodiscard]] uint32_t GetBandCount() const { return bandCount; }

 protected:
  // Output description (one 8-bit grey band), band and column counts, and the whole-row window.
  void StartInit(const SimpleImageInfo& inputInfo) {
    outputInfo = inputInfo;
    outputInfo.bands = 1;
    outputInfo.bitsPerBand = 8;
    outputInfo.valueScale = 1.0;
    outputInfo.valueOffset = 0.0;
    outputInfo.properties["ColorSpace"] = "Gray";
    bandCount = inputInfo.bands;
    columnCount = inputInfo.cols;
    valuesPerRow = inputInfo.cols * inputInfo.bands;
    SetWindow(this->windowSet ? this->startColumn : 0,
              this->windowSet ? this->endColumn : kWholeExtent);
  }

  SimpleImageInfo outputInfo;
  std::vector<uint8_t> classRow;
  uint32_t bandCount = 0;
  uint32_t valuesPerRow = 0;
  uint32_t columnCount = 0;
  uint32_t windowPixelCount = 0;
  uint32_t windowStartValue = 0;
  uint32_t windowEndValue = 0;
};

}  // namespace Kitra
