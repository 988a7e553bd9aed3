// The label width table: the widest label text per section key and left position.
// Not thread-safe: owned by one form object on its user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace QUARLO::Veldra::Formulo {

// Measures a text on a device context: the horizontal extent in pixels.
using TextExtentFunction = std::function<int32_t(uint32_t hdc, std::string_view text)>;

// The extent of the text in the font of a device context of the window system
// (GetTextExtentPoint32); 0 for a handle that names no device context.
[[nodiscard]] int32_t MeasureOnDC(uint32_t hdc, std::string_view text);

// One column of a section: the widest label seen so far.
struct clsxfdInfo {
  int16_t width = 0;
};

// One section: columns keyed by the decimal text of their left position.
class clsxfdfrmtInfo {
 public:
  explicit clsxfdfrmtInfo(TextExtentFunction measure) : measure_(std::move(measure)) {}

  void setDC(uint32_t hdc) { hdc_ = hdc; }
  // The column's width into *width; false, *width untouched, when the column is unknown.
  [[nodiscard]] bool getXPad(int16_t left, int16_t* width) const;
  // Measures the longest line of the text (lines split at backslash-n; the first of equally
  // long lines) and keeps the larger of it and the column's width so far.
  void addLocLeft(int16_t left, std::string_view text);

 private:
  TextExtentFunction measure_;
  uint32_t hdc_ = 0;
  std::map<std::string, clsxfdInfo> columns_;
};

class clsxfdfrmt {
 public:
  clsxfdfrmt();
  explicit clsxfdfrmt(TextExtentFunction measure);

  void hDC(uint32_t hdc) { hdc_ = hdc; }
  [[nodiscard]] uint32_t hDC() const { return hdc_; }
  // The number of sections.
  [[nodiscard]] int32_t Entries() const { return static_cast<int32_t>(sections_.size()); }
  // The widest label of that section (key compared without regard to case) and left position;
  // false, *width untouched, when either is unknown.
  [[nodiscard]] bool getPadLen(std::string_view key, int16_t left, int16_t* width) const;
  // Measures a label and records it in its section and column, creating them when new.
  void addNodePath(std::string_view key, int16_t left, std::string_view text);

 private:
  TextExtentFunction measure_;
  uint32_t hdc_ = 0;
  std::map<std::string, std::unique_ptr<clsxfdfrmtInfo>> sections_;  // lower-cased key
};

}  // namespace QUARLO::Veldra::Formulo
