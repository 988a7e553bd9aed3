// Row operators (a row in, a row out) and the image whose rows are an operator over an input.
// Not thread-safe: driven by the thread pulling rows; an image owns neither input nor operator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "rasterprocess/kitra_image.h"
#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

// The column window of a row operator; endColumn 0xFFFFFFFF means to the end of the row.
struct RowOperatorWindowSupport {
  bool windowSet = false;
  uint32_t startColumn = 0;
  uint32_t endColumn = kWholeExtent;
};

// True when the method names the one method of the simple row operators: "simple" in any case,
// or nothing (spaces around it are ignored). Otherwise 0x7C02 is prepended to status.
inline bool IsSimpleMethod(const std::string& method, Status& status) {
  const std::string m = QUARLO::Veldra::GeneralUtilityLib::chopSpaces(method);
  if (m.empty() || StringUtility::isEqualString(m, "simple", true)) return true;
  status.Prepend(
      0x7C02, StringUtility::printToString("unrecognized method specified: '%s'", m.c_str()), "");
  return false;
}

// Interface of every row operator: input rows of InTraits, output rows of OutTraits.
template <typename InTraits, typename OutTraits>
class UnaryRowOperatorBase : public MetadataSupport,
                             public PropertiesStatusSupport,
                             public RowOperatorWindowSupport {
 public:
  using InType = typename InTraits::value_type;
  using OutType = typename OutTraits::value_type;

  // The operator's output description.
  [[nodiscard]] virtual SimpleImageInfo GetImageInfo() const = 0;
  // The output row for one whole input row (bands interleaved) and its index in the image.
  virtual const OutType* ProcessRow(const InType* row, uint32_t rowIndex) = 0;
  virtual bool SetWindow(uint32_t startColumn, uint32_t endColumn) = 0;

 protected:
  // Stores the window clamped to columns; an end of 0 means the row's end, and an empty or
  // inverted window becomes the whole row.
  void ApplyWindowRule(uint32_t start, uint32_t end, uint32_t columns) {
    startColumn = std::min(start, columns);
    endColumn = std::min(end == 0 ? kWholeExtent : end, columns);
    if (startColumn >= endColumn) {
      startColumn = 0;
      endColumn = columns;
    }
    windowSet = true;
  }
};

// An image whose row r is the operator applied to row r of the input image.
template <typename InputImage, typename Op>
class ImageViaUnaryRowOperator
    : public ImageBase<SimpleRowTraits<typename InputImage::value_type>> {
 public:
  using value_type = typename InputImage::value_type;

  // The caller owns the new image; the method text is not read. Null when it cannot be made.
  static ImageViaUnaryRowOperator* create(const std::string& /*method*/, Status& status) {
    status.Clear("ImageViaUnaryRowOperator/create");
    return new (std::nothrow) ImageViaUnaryRowOperator();
  }

  ImageViaUnaryRowOperator() { Reset(); }
  ImageViaUnaryRowOperator(const ImageViaUnaryRowOperator&) = delete;
  ImageViaUnaryRowOperator& operator=(const ImageViaUnaryRowOperator&) = delete;
  ~ImageViaUnaryRowOperator() override { Reset(); }

  // The operator's metadata (the image's own list before an operator is known).
  PropertyLookUp& GetMetadata() override {
    if (rowOperator != nullptr) return rowOperator->GetMetadata();
    return MetadataSupport::GetMetadata();
  }

  SimpleImageInfo GetImageInfo() override { return outputInfo; }

  const value_type* GetRow(uint32_t row) override {
    nextRow = row;
    if (row >= rowCount) {
      this->status.Prepend(0x4703, "requesting beyond end of image", "");
      return nullptr;
    }
    nextRow = row + 1;
    const value_type* input = inputImage->GetRow(row);
    if (input == nullptr) {
      // A missing input row never reaches the operator.
      this->status.Prepend(0x4706,
                           StringUtility::printToString("input image returned no row %lu",
                                                        static_cast<unsigned long>(row)),
                           "");
      this->status.Append(inputImage->GetStatus());
      return nullptr;
    }
    return rowOperator->ProcessRow(input, row);
  }

  const value_type* GetNextRow() override { return GetRow(nextRow); }

  bool SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override {
    if (inputImage == nullptr || rowOperator == nullptr) return false;
    this->startCol = 0;
    this->startRow = 0;
    this->endCol = endCol - startCol;
    this->endRow = endRow - startRow;
    if (!inputImage->SetWindow(startCol, startRow, endCol, endRow)) {
      this->status.Append(inputImage->GetStatus());
      return false;
    }
    rowOperator->SetProperty("startCol", Decimal(startCol));
    rowOperator->SetProperty("startRow", Decimal(startRow));
    rowOperator->SetProperty("endCol", Decimal(endCol));
    rowOperator->SetProperty("endRow", Decimal(endRow));
    // The rows the input hands out hold only the window's columns, so the operator's window is
    // their count: an end beyond the image is cut to the image first.
    const uint32_t columns = outputInfo.cols;
    const uint32_t first = std::min(startCol, columns);
    const uint32_t last = std::min(endCol == 0 ? kWholeExtent : endCol, columns);
    const uint32_t width = last > first ? last - first : 0;
    if (!rowOperator->SetWindow(0, width)) {
      this->status.Prepend(0x4705, "SetWindow failed", "");
      this->status.Append(rowOperator->GetStatus());
      return false;
    }
    this->windowSet = true;
    return true;
  }

  virtual bool Init(InputImage* input, Op* op) {
    if (input == nullptr) {
      this->status.Prepend(0x4701, "input image not specified", "");
      return false;
    }
    if (op == nullptr) {
      this->status.Prepend(0x4702, "Unary Row-operator not specified", "");
      return false;
    }
    Reset();
    inputImage = input;
    const SimpleImageInfo inputInfo = inputImage->GetImageInfo();
    rowOperator = op;
    outputInfo = rowOperator->GetImageInfo();
    if (inputInfo.rows != outputInfo.rows) {
      this->status.Prepend(
          0x4704,
          StringUtility::printToString(
              "Image-height mismatch between input image-info (%lu) and operator output-info (%lu)",
              static_cast<unsigned long>(inputInfo.rows),
              static_cast<unsigned long>(outputInfo.rows)),
          "");
      return false;
    }
    rowCount = outputInfo.rows;
    valuesPerRow = outputInfo.cols * outputInfo.bands;
    bandCount = outputInfo.bands;
    return true;
  }

  virtual bool Reset() {
    this->status.Clear("ImageViaUnaryRowOperator");
    inputImage = nullptr;
    rowCount = 0;
    nextRow = 0;
    return true;
  }

  [[nodiscard]] uint32_t GetNextRowIndex() const { return nextRow; }

 private:
  static std::string Decimal(uint32_t value) {
    return StringUtility::printToString("%lu", static_cast<unsigned long>(value));
  }

  InputImage* inputImage = nullptr;
  Op* rowOperator = nullptr;
  SimpleImageInfo outputInfo;
  uint32_t rowCount = 0;
  uint32_t valuesPerRow = 0;
  uint32_t bandCount = 0;
  uint32_t nextRow = 0;
};

}  // namespace Kitra
