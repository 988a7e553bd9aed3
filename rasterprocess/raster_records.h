// Value records that cross library boundaries: RasterInfo, Aoi, ProcessModifierFlags.
// Plain values: copying copies every field; no locking, each thread uses its own copies.
#pragma once

#include <cstdint>
#include <string>

#include "outside/ambrel/name_value_map.h"
#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::Pixmor {

// Colour-space codes of RasterInfo::colorSpace.
inline constexpr uint32_t kColorSpaceGray = 0;
inline constexpr uint32_t kColorSpaceRgb = 1;
inline constexpr uint32_t kColorSpaceCmyk = 2;
inline constexpr uint32_t kColorSpaceHsi = 5;
inline constexpr uint32_t kColorSpacePaletted = 7;
inline constexpr uint32_t kColorSpaceUnknown = 255;

// "Gray", "RGB", "CMYK", "HSI", "Paletted", or "Unknown" for every other code.
[[nodiscard]] inline const char* ColorSpaceText(uint32_t code) {
  switch (code) {
    case kColorSpaceGray:
      return "Gray";
    case kColorSpaceRgb:
      return "RGB";
    case kColorSpaceCmyk:
      return "CMYK";
    case kColorSpaceHsi:
      return "HSI";
    case kColorSpacePaletted:
      return "Paletted";
    default:
      return "Unknown";
  }
}

// Description of a raster. Field order and widths are shared by every library that passes it.
class RasterInfo {
 public:
  double pixelSizeX = 0.0;                   // "PixelSizeX"
  double pixelSizeY = 0.0;                   // "PixelSizeY", positive
  uint32_t rows = 0;                         // "Rows"
  uint32_t cols = 0;                         // "Cols"
  uint32_t bands = 0;                        // "BandsPerPixel"
  uint32_t bitsPerBand = 0;                  // "BitsPerBand": 8, 16 or 32
  uint32_t colorSpace = kColorSpaceUnknown;  // set by every producer of a description
  uint32_t pixelCode = 0;                    // travels with the description, not interpreted
  Polygon footprint;                         // travels with the description
  // Outer edges of the pixel grid in map units; (XMin, YMax) is the upper-left corner.
  double XMin = 0.0;
  double XMax = 0.0;
  double YMin = 0.0;
  double YMax = 0.0;
  // Carried with the description.
  double reservedValue1 = 0.0;
  double reservedValue2 = 0.0;
  uint32_t reservedCode = 0;
};

// The area of interest of one request. Made by the image service core; processes receive it by
// pointer, write back only the window fields and sizeFactor, and may copy it.
class Aoi {
 public:
  // Requested extent in the client's spatial reference.
  double XMin = 0.0;
  double XMax = 0.0;
  double YMin = 0.0;
  double YMax = 0.0;
  double reservedValue1 = 0.0;
  double reservedValue2 = 0.0;
  // Size in pixels of the requested image.
  uint32_t columns = 0;
  uint32_t rows = 0;
  // Spatial reference of the request; empty = the service's own.
  std::string srs;
  // Extent and size of the image the raster processes produce.
  double imageXMin = 0.0;
  double imageXMax = 0.0;
  double imageYMin = 0.0;
  double imageYMax = 0.0;
  double reservedImageValue1 = 0.0;
  double reservedImageValue2 = 0.0;
  uint32_t imageColumns = 0;
  uint32_t imageRows = 0;
  // Outline of the request area.
  Polygon area;
  // Written back by a process at initialisation: the window it produces within the image.
  uint32_t windowStartCol = 0;
  uint32_t windowStartRow = 0;
  uint32_t windowCols = 0;
  uint32_t windowRows = 0;
  uint32_t reservedWindowCode1 = 0;
  uint32_t reservedWindowCode2 = 0;
  // Written back when a process refuses a window for its size.
  double sizeFactor = 0.0;
  // Client properties ("ClientProperties/..."), plus request settings such as "SimulateMosaic".
  Global::NameValueMap clientProperties;
};

// Six one-byte flags (0 off, 1 on) that a process sets and its host interprets.
struct ProcessModifierFlags {
  uint8_t flag1 = 0;
  uint8_t flag2 = 0;
  uint8_t flag3 = 0;
  uint8_t flag4 = 0;
  uint8_t flag5 = 0;
  uint8_t flag6 = 0;
};
static_assert(sizeof(ProcessModifierFlags) == 6, "six consecutive bytes");

}  // namespace QUARLO::Veldra::Pixmor
