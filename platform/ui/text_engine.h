// Inside the window system: the Pango layouts that measuring and drawing share, so a text is
// drawn exactly as wide as it was measured. Only the layer's own sources include this header.
// Thread-safe: every thread has its own font map and context.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string_view>

#include "platform/ui/text_metrics.h"

namespace QUARLO::Veldra::Platform::Ui::Detail {

// Owns a PangoLayout.
class Layout {
 public:
  // A layout of the text in the font; `wrapWidth` > 0 wraps words at that width in pixels;
  // `mnemonic` treats "&" as the accelerator marker (underlining the accelerator).
  Layout(const FontSpec& font, std::string_view text, int32_t wrapWidth = 0, bool mnemonic = false);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  [[nodiscard]] PangoLayout* Get() const { return layout_; }
  // The logical extent in whole pixels.
  [[nodiscard]] SizePx Extent() const;
  // The top-left corner in pixels of the character at byte `index` of the laid-out text, and its
  // line's height.
  [[nodiscard]] PointPx PositionOf(int32_t index, int32_t* lineHeight = nullptr) const;
  // The byte index of the character boundary nearest to a point.
  [[nodiscard]] int32_t IndexAt(int32_t x, int32_t y) const;
  // The text as laid out (the accelerator markers removed).
  [[nodiscard]] const char* Text() const;
  // Draws the layout with its top-left corner at (x, y) in the current source colour.
  void Draw(cairo_t* cr, double x, double y) const;

 private:
  PangoLayout* layout_ = nullptr;
};

// The font options of every drawing: greyscale antialiasing, no hinting of outlines, metrics
// rounded to whole pixels (as GDI measures).
void ApplyFontOptions(cairo_t* cr);

}  // namespace QUARLO::Veldra::Platform::Ui::Detail
