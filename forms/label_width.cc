/*
 * Finds the width a label column needs by measuring labels as they are added and keeping the
 * maximum per section and left position. clsxfdfrmt hands its measuring function and device
 * context down to the section, which does the measuring. The device context must therefore be set
 * with hDC before labels are added; getPadLen only reads stored widths.
 */
#include "forms/label_width.h"

#include <cstdint>
#include <vector>

#include "forms/form_strings.h"
#include "forms/text_escapes.h"
#include "platform/ui/gdi.h"

namespace QUARLO::Veldra::Formulo {

int32_t MeasureOnDC(uint32_t hdc, std::string_view text) {
  Platform::Ui::SizePx size;
  if (!Platform::Ui::GetTextExtentPoint32(hdc, text, &size)) return 0;
  return size.cx;
}

bool clsxfdfrmtInfo::getXPad(int16_t left, int16_t* width) const {
  const auto it = columns_.find(std::to_string(left));
  if (it == columns_.end()) return false;
  *width = it->second.width;
  return true;
}

void clsxfdfrmtInfo::addLocLeft(int16_t left, std::string_view text) {
  std::vector<std::string> lines;
  xMain::SplitEscapedLines(text, &lines);
  std::string longest;
  for (const std::string& line : lines) {
    if (line.size() > longest.size()) longest = line;
  }
  int32_t extent = measure_ ? measure_(hdc_, longest) : 0;
  if (extent > INT16_MAX) extent = INT16_MAX;  // a wider text keeps the widest width there is
  if (extent < 0) extent = 0;
  // The limits above come before the cast: 40000 pixels become 32767, where a bare cast would wrap
  // to -25536 and lose against any width already kept.
  const int16_t width = static_cast<int16_t>(extent);
  const std::string key = std::to_string(left);
  const auto it = columns_.find(key);
  if (it == columns_.end()) {
    columns_[key].width = width;
  } else if (it->second.width < width) {
    it->second.width = width;
  }
}

clsxfdfrmt::clsxfdfrmt() : measure_(MeasureOnDC) {}

clsxfdfrmt::clsxfdfrmt(TextExtentFunction measure) : measure_(std::move(measure)) {
  if (!measure_) measure_ = MeasureOnDC;
}

bool clsxfdfrmt::getPadLen(std::string_view key, int16_t left, int16_t* width) const {
  const auto it = sections_.find(ToLower(key));
  if (it == sections_.end()) return false;
  return it->second->getXPad(left, width);
}

void clsxfdfrmt::addNodePath(std::string_view key, int16_t left, std::string_view text) {
  std::unique_ptr<clsxfdfrmtInfo>& section = sections_[ToLower(key)];
  if (!section) section = std::make_unique<clsxfdfrmtInfo>(measure_);
  // A section holds its own copy of the device context, so it is passed on at each call; otherwise
  // a section made earlier would go on measuring with the old one.
  section->setDC(hdc_);
  section->addLocLeft(left, text);
}

}  // namespace QUARLO::Veldra::Formulo
