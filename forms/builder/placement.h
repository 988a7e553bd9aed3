// The records the form builder keeps while it walks a form definition: the page and frame context
// of an element and the row state of the last decoration.
// Not thread-safe: one build's records, on the user-interface thread of its form.
#pragma once

#include <cstdint>
#include <string>

#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// The page and frame context of a form-definition element (refilled for every element; fields a
// rule leaves alone carry over from the previous element).
struct PlacementRecord {
  std::string pageHeading;
  int32_t page = 1;
  bool inFrame = false;
  std::string frameHeading;
  int32_t frameNumber = -1;
  int32_t highestFrame = 0;
  int16_t frameIndex = 0;  // position in the frame list = index of its ctrl_frm element
  std::string framePath;
  std::string frameWidth = "0";
  std::string frameHeight;
  std::string frameLeft;
  std::string frameTop;
};

// The last decoration element met and the flags of a group entry row.
struct RowState {
  int kind = -1;  // 0 line, 1 heading, 2 text, 3 tab, 4 frame, 5 command
  std::string text;
  Platform::Xml::Node node;
  int32_t flags = 0;  // bit 0: a group entry's controls are read-only
};

// The six layout values of an element (align, left, top, width, height, tab index) and the flags
// of those it gives.
inline constexpr int32_t kLayoutAlign = 1;
inline constexpr int32_t kLayoutLeft = 2;
inline constexpr int32_t kLayoutTop = 4;
inline constexpr int32_t kLayoutWidth = 8;
inline constexpr int32_t kLayoutHeight = 16;
inline constexpr int32_t kLayoutBold = 32;
inline constexpr int32_t kLayoutReadOnly = 64;
inline constexpr int32_t kLayoutTabIndex = 128;
inline constexpr int32_t kLayoutPassword = 0x100;
struct LayoutValues {
  int32_t flags = 0;
  std::string align;
  std::string left;
  std::string top;
  std::string width;
  std::string height;
  std::string tabIndex;
};

}  // namespace QUARLO::Veldra::Formulo
