/*
 * Measures and draws text by laying it out with Pango. The measuring functions build a temporary
 * Layout and return its extent, while drawing code can keep a Layout and also ask it for caret
 * positions and hits. Each Layout takes its context from an engine that a thread creates on first
 * use and keeps until it ends, so the font files are looked up for that engine once per thread.
 * Captions pass through the marker stripping first and then through UTF-8 repair before Pango sees
 * them.
 */
#include "platform/ui/text_metrics.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "platform/ui/text_engine.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Has to be the family name stored in the files below, since fonts are looked up by it.
constexpr const char* kFamily = "DejaVu Sans";
constexpr const char* kFaceFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

std::string FontFolder() {
  const char* folder = std::getenv("VELDRA_UI_FONT_DIR");
  // An empty variable counts as unset, so the default folder applies.
  if (folder != nullptr && *folder != '\0') return folder;
  return "/usr/share/fonts/truetype/dejavu";
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a font file counts, while a folder or a broken link
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The per-thread font machinery: a private fontconfig configuration that holds the one face only
// (so no machine's font settings or other fonts change a measure), a font map over it and one
// context at 96 dots per inch with fixed font options.
class Engine {
 public:
  Engine() {
    options_ = cairo_font_options_create();
    cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(options_, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    // The FreeType kind is requested because the fontconfig call below works on such a map only.
    fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    // Without both files the map keeps its default configuration and finds the fonts of the system
    // instead.
    if (FixedFaceInstalled()) {
      // A configuration created this way starts empty and reads no settings of the machine, so it
      // knows just the files added here.
      FcConfig* config = FcConfigCreate();
      for (const char* file : kFaceFiles) {
        const std::string path = FontFolder() + "/" + file;
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
      }
      pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config);
      FcConfigDestroy(config);  // the font map keeps its own reference
    }
    context_ = pango_font_map_create_context(fontMap_);
    // The resolution turns points into pixels: at 96 dots per inch, 8 points become about 10.7
    // pixels.
    pango_cairo_context_set_resolution(context_, kDotsPerInch);
    pango_cairo_context_set_font_options(context_, options_);
  }
  ~Engine() {
    g_object_unref(context_);
    g_object_unref(fontMap_);
    cairo_font_options_destroy(options_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] PangoContext* Context() const { return context_; }
  [[nodiscard]] const cairo_font_options_t* Options() const { return options_; }

 private:
  cairo_font_options_t* options_ = nullptr;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
};

Engine& ThreadEngine() {
  // Built on the first call in a thread and destroyed when the thread ends. Layouts made from its
  // context belong on that thread as well.
  thread_local Engine engine;
  return engine;
}

// Pango needs valid UTF-8; invalid bytes become U+FFFD.
std::string ValidUtf8(std::string_view text) {
  // With an explicit length a NUL byte also counts as invalid, so such text takes the repair path
  // below.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The caller owns the description and has to free it. The name in the font is ignored, and a size
// of 0 or less becomes 8 points.
PangoFontDescription* Describe(const FontSpec& font) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, kFamily);
  const double size = font.size > 0 ? font.size : 8.0;
  // Pango takes sizes in 1/1024 of a point, so 8 points are passed as 8192.
  pango_font_description_set_size(description, static_cast<gint>(std::lround(size * PANGO_SCALE)));
  pango_font_description_set_weight(description,
                                    font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description,
                                   font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return description;
}

}  // namespace

const char* FontFamily() { return kFamily; }

// Expects a code point up to 0x10FFFF that is no surrogate, as the value is not checked. For 0xE9
// the top bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
std::string EncodeUtf8(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

// One missing file is enough for false, so the engine never runs with the regular weight but no
// bold.
bool FixedFaceInstalled() {
  for (const char* file : kFaceFiles) {
    if (!FileExists(FontFolder() + "/" + file)) return false;
  }
  return true;
}

// Works on bytes, which is sound for UTF-8 because "&" cannot occur inside a longer character.
MnemonicText StripMnemonic(std::string_view caption) {
  MnemonicText result;
  result.text.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') {
        result.text.push_back('&');
        ++i;
        continue;
      }
      if (i + 1 < caption.size() && result.underline < 0) {
        // The offset is the length of the output so far, which is where the next character will
        // go: in "Save && E&xit" it is 8, after "Save & E". Later markers are dropped without
        // moving it.
        result.underline = static_cast<int32_t>(result.text.size());
      }
      continue;
    }
    result.text.push_back(caption[i]);
  }
  return result;
}

char AcceleratorOf(std::string_view caption) {
  // Stopping one byte early means a trailing "&" has no character to name and yields 0.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    // The cast is needed because toupper is undefined for negative values, which bytes above 0x7F
    // can be as plain char.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(caption[i + 1])));
  }
  return 0;
}

SizePx MeasureText(const FontSpec& font, std::string_view text) {
  return Detail::Layout(font, text).Extent();
}

SizePx MeasureWrapped(const FontSpec& font, std::string_view text, int32_t width) {
  // Layout takes a width of 0 as no wrapping, so widths below 1 are raised to 1 and still wrap.
  return Detail::Layout(font, text, std::max(width, 1)).Extent();
}

// An empty layout still has the height of one line, so no sample text is needed.
int32_t LineHeight(const FontSpec& font) { return Detail::Layout(font, "").Extent().cy; }

namespace Detail {

Layout::Layout(const FontSpec& font, std::string_view text, int32_t wrapWidth, bool mnemonic) {
  layout_ = pango_layout_new(ThreadEngine().Context());
  PangoFontDescription* description = Describe(font);
  pango_layout_set_font_description(layout_, description);
  // The layout has copied the description, so it can be freed at once.
  pango_font_description_free(description);
  std::string shown;
  int32_t underline = -1;
  if (mnemonic) {
    MnemonicText stripped = StripMnemonic(text);
    shown = ValidUtf8(stripped.text);
    underline = stripped.underline;
  } else {
    shown = ValidUtf8(text);
  }
  pango_layout_set_text(layout_, shown.c_str(), static_cast<int>(shown.size()));
  PangoAttrList* attributes = pango_attr_list_new();
  if (font.underline)
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (font.strikethrough) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
  // Skips captions without a marker, where the offset is -1, and keeps the offset inside the text
  // for the pointer step below.
  if (underline >= 0 && underline < static_cast<int32_t>(shown.size())) {
    PangoAttribute* mark = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    mark->start_index = static_cast<guint>(underline);
    const char* next = g_utf8_next_char(shown.c_str() + underline);
    // The underline ends after one whole character, however many bytes it has; for "&OK" it runs
    // from 0 to 1.
    mark->end_index = static_cast<guint>(next - shown.c_str());
    pango_attr_list_insert(attributes, mark);
  }
  pango_layout_set_attributes(layout_, attributes);
  pango_attr_list_unref(attributes);
  if (wrapWidth > 0) {
    pango_layout_set_width(layout_, wrapWidth * PANGO_SCALE);
    // Breaks between words where possible and inside a word when that word alone is too wide for
    // the line.
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
}

Layout::~Layout() { g_object_unref(layout_); }

SizePx Layout::Extent() const {
  PangoRectangle logical{};
  // The logical rectangle includes spaces and line spacing, which the ink rectangle, left out
  // here, would not.
  pango_layout_get_pixel_extents(layout_, nullptr, &logical);
  return SizePx{logical.width, logical.height};
}

PointPx Layout::PositionOf(int32_t index, int32_t* lineHeight) const {
  PangoRectangle position{};
  // Pango answers in units of 1/1024 pixel, so the values below are divided and rounded to the
  // nearest pixel.
  pango_layout_index_to_pos(layout_, index, &position);
  if (lineHeight != nullptr) {
    *lineHeight =
        static_cast<int32_t>(std::lround(static_cast<double>(position.height) / PANGO_SCALE));
  }
  return PointPx{static_cast<int32_t>(std::lround(static_cast<double>(position.x) / PANGO_SCALE)),
                 static_cast<int32_t>(std::lround(static_cast<double>(position.y) / PANGO_SCALE))};
}

const char* Layout::Text() const { return pango_layout_get_text(layout_); }

int32_t Layout::IndexAt(int32_t x, int32_t y) const {
  int index = 0;
  int trailing = 0;
  pango_layout_xy_to_index(layout_, x * PANGO_SCALE, y * PANGO_SCALE, &index, &trailing);
  const char* text = pango_layout_get_text(layout_);
  const char* at = text + index;
  // Pango reports the start of the character that was hit and how many characters to step past
  // when the point is in its trailing half. A hit on the right half of the second character of
  // "h\xC3\xA9llo" gives index 1 and trailing 1, and so returns 3.
  for (int i = 0; i < trailing && *at != '\0'; ++i) at = g_utf8_next_char(at);
  return static_cast<int32_t>(at - text);
}

void Layout::Draw(cairo_t* cr, double x, double y) const {
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout_);
}

// Uses the options the thread's layouts are measured with, so drawn glyphs keep the measured
// spacing.
void ApplyFontOptions(cairo_t* cr) { cairo_set_font_options(cr, ThreadEngine().Options()); }

}  // namespace Detail
}  // namespace QUARLO::Veldra::Platform::Ui
