// Text measurement of the window system: Pango on one installed DejaVu face at 96 dots per inch,
// with fixed hinting and antialiasing, so widths are equal on every machine.
// Thread-safe: each thread measures with a Pango context of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

// A font as the forms runtime describes it. The name is kept as given; every name is drawn with
// the one face (FontFamily), in its regular or bold weight.
struct FontSpec {
  std::string name = "MS Sans Serif";
  double size = 8.0;  // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// The family that draws every text ("DejaVu Sans"), and the files it comes from.
[[nodiscard]] const char* FontFamily();
// True when the face's files are installed (scripts/setup installs fonts-dejavu-core); without
// them the system's own fonts stand in and measures may differ between machines.
[[nodiscard]] bool FixedFaceInstalled();

// The UTF-8 form of a character.
[[nodiscard]] std::string EncodeUtf8(uint32_t character);

// A caption with its accelerator marker: "&OK" shows "OK" with the O underlined; "&&" shows "&".
struct MnemonicText {
  std::string text;        // the text to show
  int32_t underline = -1;  // byte offset of the underlined character in text, -1 for none
};
[[nodiscard]] MnemonicText StripMnemonic(std::string_view caption);
// The accelerator of a caption: the upper-cased character after its first single "&", or 0.
[[nodiscard]] char AcceleratorOf(std::string_view caption);

// The extent of a text in pixels, laid out without wrapping; CR LF and LF break lines. An empty
// text measures 0 wide and one line high (as GetTextExtentPoint32 answers).
[[nodiscard]] SizePx MeasureText(const FontSpec& font, std::string_view text);
// The extent of a text wrapped at word boundaries into lines of at most `width` pixels.
[[nodiscard]] SizePx MeasureWrapped(const FontSpec& font, std::string_view text, int32_t width);
// The height of one line of the font in pixels.
[[nodiscard]] int32_t LineHeight(const FontSpec& font);

}  // namespace QUARLO::Veldra::Platform::Ui
