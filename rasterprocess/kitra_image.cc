/*
 * Keeps the properties of images, fits their windows and converts between RasterInfo and
 * SimpleImageInfo. The colour space changes form on the way: a RasterInfo holds a code, while
 * SimpleImageInfo holds its name as the "ColorSpace" property and works the code out again when
 * asked. The position is held as the upper left corner, and the opposite edges are computed from
 * size and pixel size.
 */
#include "rasterprocess/kitra_image.h"

#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

MetadataSupport::MetadataSupport() = default;
MetadataSupport::~MetadataSupport() = default;

PropertyLookUp& MetadataSupport::GetMetadata() { return metadata; }

bool MetadataSupport::EnableMetadata(bool enable) {
  metadataEnabled = enable;
  return metadataEnabled;
}

PropertiesStatusSupport::PropertiesStatusSupport() = default;
PropertiesStatusSupport::~PropertiesStatusSupport() = default;

bool PropertiesStatusSupport::SetProperty(const std::string& name, const std::string& value) {
  // The check comes first because indexing below would add a missing name.
  if (!allowNewProperties && !properties.has(name)) return false;
  properties[name] = value;
  return true;
}

bool PropertiesStatusSupport::SetProperties(const PropertyLookUp& source,
                                            const std::string& prefix) {
  for (const PropertyLookUp::Pair& pair : source.pairs) {
    std::string name = pair.first;
    // With the prefix "Img.", "img.Width" is stored as "Width". If two source names become equal
    // this way, the later pair wins. Refused names are skipped without a sign to the caller.
    if (!prefix.empty() && StringUtility::startsWith(name, prefix, true)) {
      name = name.substr(prefix.size());
    }
    SetProperty(name, pair.second);
  }
  return true;
}

void ImageWindowSupport::FitWindow(uint32_t cols, uint32_t rows) {
  // An end of 0 also means up to the image's end.
  if (endCol == 0) endCol = kWholeExtent;
  if (endRow == 0) endRow = kWholeExtent;
  startCol = std::min(startCol, cols);
  startRow = std::min(startRow, rows);
  endCol = std::min(endCol, cols);
  endRow = std::min(endRow, rows);
  // For 100 columns, a window from 150 to 200 is clamped to 100 and 100, which is empty, so it
  // becomes 0 to 100. Rows are judged separately.
  if (startCol >= endCol) {
    startCol = 0;
    endCol = cols;
  }
  if (startRow >= endRow) {
    startRow = 0;
    endRow = rows;
  }
}

std::string ColorSpaceName(const RasterInfo& description) {
  return QUARLO::Veldra::Pixmor::ColorSpaceText(description.colorSpace);
}

SimpleImageInfo::SimpleImageInfo() { properties["ColorSpace"] = "Unknown"; }

SimpleImageInfo::SimpleImageInfo(const RasterInfo& description) : SimpleImageInfo() {
  *this = description;
}

// Properties other than "ColorSpace" survive the assignment, while scale and offset return to 1
// and 0.
SimpleImageInfo& SimpleImageInfo::operator=(const RasterInfo& description) {
  rows = description.rows;
  cols = description.cols;
  bands = description.bands;
  bitsPerBand = description.bitsPerBand;
  ulX = description.XMin;
  ulY = description.YMax;
  pixelSizeX = description.pixelSizeX;
  pixelSizeY = description.pixelSizeY;
  unusedCode1 = 0;
  unusedCode2 = 0;
  valueScale = 1.0;
  valueOffset = 0.0;
  pixelCode = description.pixelCode;
  properties["ColorSpace"] = ColorSpaceName(description);
  return *this;
}

void SimpleImageInfo::ToRasterInfo(RasterInfo& description) const {
  description.XMin = ulX;
  // With ulX 10, 100 columns and pixel size 0.5, XMax is 60. Y falls as rows go down, so YMin is
  // subtracted from ulY.
  description.XMax = ulX + static_cast<double>(cols) * pixelSizeX;
  description.YMax = ulY;
  description.YMin = ulY - static_cast<double>(rows) * pixelSizeY;
  description.pixelSizeX = pixelSizeX;
  description.pixelSizeY = pixelSizeY;
  description.bands = bands;
  description.bitsPerBand = bitsPerBand;
  description.cols = cols;
  description.rows = rows;
  description.pixelCode = pixelCode;
  description.colorSpace = GetColorSpaceCode();
}

uint32_t SimpleImageInfo::GetColorSpaceCode() const {
  const std::string text = properties.getString("ColorSpace", "");
  const auto is = [&text](const char* name) {
    return StringUtility::isEqualString(text, name, true);
  };
  if (is("Gray")) return 0;
  if (is("RGB")) return 1;
  if (is("CMYK")) return 2;
  if (is("Paletted")) return 7;
  if (is("HSI")) return 5;
  // The constructor's "Unknown" ends here too, so a code without a name comes back as 255, not as
  // its old value.
  return 255;
}

}  // namespace Kitra
