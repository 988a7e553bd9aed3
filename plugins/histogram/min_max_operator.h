// Pass-through row operator that finds the smallest and largest value over all bands of the rows
// it sees (the pre-pass of 32-bit histograms). Not thread-safe: driven by the thread pulling rows.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "plugins/histogram/pixel_classifier.h"
#include "plugins/histogram/pixel_value.h"

namespace Kitra {

template <typename T>
class MinMaxRowOperator : public UnaryRowOperatorBase<SimpleRowTraits<T>, SimpleRowTraits<T>> {
 public:
  // The only method is "simple" (also the empty method). Null with 0x7C02 for any other.
  static MinMaxRowOperator* create(const std::string& method, Status& status) {
    status.Prepend(0, "", "MinMaxRowOperator/create");
    if (!IsSimpleMethod(method, status)) return nullptr;
    return new (std::nothrow) MinMaxRowOperator();
  }

  MinMaxRowOperator() {
    this->allowNewProperties = true;
    this->windowSet = false;
    Reset();
  }
  MinMaxRowOperator(const MinMaxRowOperator&) = delete;
  MinMaxRowOperator& operator=(const MinMaxRowOperator&) = delete;
  ~MinMaxRowOperator() override { Reset(); }

  SimpleImageInfo GetImageInfo() const override { return outputInfo; }

  // Start values: "MinBin" and "MaxBin" when given and not 0, else the extremes of a double, so
  // that any value seen replaces them. "NoData" (default -9999) is skipped. True.
  virtual bool Init(const SimpleImageInfo& info) {
    Reset();
    outputInfo = info;
    bandCount = info.bands;
    minimum = this->properties.getDouble("MinBin", DBL_MAX);
    if (std::fabs(minimum) <= kDoubleEpsilon) minimum = DBL_MAX;
    maximum = this->properties.getDouble("MaxBin", -DBL_MAX);
    if (std::fabs(maximum) <= kDoubleEpsilon) maximum = -DBL_MAX;
    skipValue = this->properties.getDouble("NoData", -9999);
    if (!this->windowSet) {
      this->startColumn = 0;
      this->endColumn = info.cols;
      firstSample = 0;
      sampleCount = info.cols * bandCount;
    }
    return true;
  }

  virtual bool Reset() {
    this->status.Reset(0, "", "MinMaxRowOperator", "");
    return true;
  }

  bool SetWindow(uint32_t start, uint32_t end) override {
    this->ApplyWindowRule(start, end, outputInfo.cols);
    firstSample = this->startColumn * bandCount;
    sampleCount = (this->endColumn - this->startColumn) * bandCount;
    this->windowSet = true;
    return true;
  }

  const T* ProcessRow(const T* row, uint32_t /*rowIndex*/) override {
    if (row == nullptr) return row;
    const T* samples = row + firstSample;
    double low = minimum;
    double high = maximum;
    for (uint32_t i = 0; i < sampleCount; ++i) {
      const double v = SampleValue<T>(samples[i]);
      if (v == skipValue) continue;
      if (v < low) low = v;
      if (v > high) high = v;
    }
    minimum = low;
    maximum = high;
    return row;
  }

  // The smallest value seen; -1000 when nothing was seen and no start value was given.
  virtual double GetMinimum() { return minimum == DBL_MAX ? -1000.0 : minimum; }
  // The largest value seen; 1000 when nothing was seen and no start value was given.
  virtual double GetMaximum() { return maximum == -DBL_MAX ? 1000.0 : maximum; }

 private:
  SimpleImageInfo outputInfo;
  uint32_t bandCount = 0;
  uint32_t firstSample = 0;
  uint32_t sampleCount = 0;
  double minimum = DBL_MAX;
  double maximum = -DBL_MAX;
  double skipValue = -9999;
};

}  // namespace Kitra
