#include "platform/ui/render.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/gdi_table.h"
#include "platform/ui/grid_control.h"
#include "platform/ui/render_cairo.h"
#include "platform/ui/text_engine.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// ----- Primitives (pixel-exact: shapes are drawn without antialiasing) -----

void Source(cairo_t* cr, Colour colour) {
  const Colour rgb = ResolveColour(colour);
  cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       ((rgb >> 16) & 0xFF) / 255.0);
}

void Fill(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h, Colour colour) {
  if (w <= 0 || h <= 0) return;
  Source(cr, colour);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

void Dot(cairo_t* cr, int32_t x, int32_t y, Colour colour) { Fill(cr, x, y, 1, 1, colour); }

// A one-pixel frame: top and left in `topLeft`, bottom and right in `bottomRight`.
void Frame1(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h, Colour topLeft,
            Colour bottomRight) {
  if (w <= 0 || h <= 0) return;
  Fill(cr, x, y, w - 1, 1, topLeft);
  Fill(cr, x, y, 1, h - 1, topLeft);
  Fill(cr, x, y + h - 1, w, 1, bottomRight);
  Fill(cr, x + w - 1, y, 1, h, bottomRight);
}

const Colour kFace = SystemColour(kColorBtnFace);
const Colour kShadow = SystemColour(kColorBtnShadow);
const Colour kHighlight = SystemColour(kColorBtnHighlight);
const Colour kDark = SystemColour(kColor3dDkShadow);
const Colour kLight = SystemColour(kColor3dLight);
const Colour kWindowColour = SystemColour(kColorWindow);
const Colour kText = SystemColour(kColorWindowText);
const Colour kGrey = SystemColour(kColorGrayText);
const Colour kSelection = SystemColour(kColorHighlight);
const Colour kSelectionText = SystemColour(kColorHighlightText);

void Sunken(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h) {
  Frame1(cr, x, y, w, h, kShadow, kHighlight);
  Frame1(cr, x + 1, y + 1, w - 2, h - 2, kDark, kLight);
}

void Raised(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h) {
  Frame1(cr, x, y, w, h, kHighlight, kDark);
  Frame1(cr, x + 1, y + 1, w - 2, h - 2, kLight, kShadow);
}

void Etched(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h) {
  Frame1(cr, x, y, w - 1, h - 1, kShadow, kShadow);
  Frame1(cr, x + 1, y + 1, w - 1, h - 1, kHighlight, kHighlight);
  Fill(cr, x + 1, y + 1, w - 3, 1, kHighlight);
}

void FocusRect(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h) {
  for (int32_t i = 0; i < w; i += 2) {
    Dot(cr, x + i, y, kText);
    Dot(cr, x + i, y + h - 1, kText);
  }
  for (int32_t i = 0; i < h; i += 2) {
    Dot(cr, x, y + i, kText);
    Dot(cr, x + w - 1, y + i, kText);
  }
}

// A filled triangle pointing down (or up) with its top-left corner at (x, y), `size` pixels wide
// at its base row.
void Arrow(cairo_t* cr, int32_t x, int32_t y, int32_t size, bool down, Colour colour) {
  const int32_t rows = (size + 1) / 2;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t width = size - 2 * r;
    const int32_t row = down ? y + r : y + rows - 1 - r;
    Fill(cr, x + r, row, width, 1, colour);
  }
}

// Draws text; disabled text is embossed as the classic look does.
SizePx Text(cairo_t* cr, const FontSpec& font, const std::string& text, int32_t x, int32_t y,
            Colour colour, bool enabled = true, bool mnemonic = false, int32_t wrap = 0) {
  const Detail::Layout layout(font, text, wrap, mnemonic);
  if (!enabled) {
    Source(cr, kHighlight);
    layout.Draw(cr, x + 1, y + 1);
    Source(cr, kGrey);
  } else {
    Source(cr, colour);
  }
  layout.Draw(cr, x, y);
  return layout.Extent();
}

SizePx Extent(const FontSpec& font, const std::string& text, bool mnemonic = false,
              int32_t wrap = 0) {
  return Detail::Layout(font, text, wrap, mnemonic).Extent();
}

void DrawPicture(cairo_t* cr, const Picture& picture, int32_t x, int32_t y, int32_t width = -1,
                 int32_t height = -1) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_ARGB32, picture->width,
      picture->height, picture->width * 4);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  if (width > 0 && height > 0 && (width != picture->width || height != picture->height)) {
    cairo_scale(cr, static_cast<double>(width) / picture->width,
                static_cast<double>(height) / picture->height);
  }
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

// A vertical scroll bar drawn inside another control.
void ScrollBarLook(cairo_t* cr, int32_t x, int32_t y, int32_t w, int32_t h, const RectPx& thumb,
                   bool enabled) {
  Fill(cr, x, y, w, h, Rgb(234, 232, 228));
  const int32_t arrow = std::min(16, h / 2);
  Fill(cr, x, y, w, arrow, kFace);
  Raised(cr, x, y, w, arrow);
  Arrow(cr, x + (w - 7) / 2, y + (arrow - 4) / 2, 7, false, enabled ? kText : kGrey);
  Fill(cr, x, y + h - arrow, w, arrow, kFace);
  Raised(cr, x, y + h - arrow, w, arrow);
  Arrow(cr, x + (w - 7) / 2, y + h - arrow + (arrow - 4) / 2, 7, true, enabled ? kText : kGrey);
  if (enabled && thumb.Height() > 0) {
    Fill(cr, x + thumb.left, y + thumb.top, thumb.Width(), thumb.Height(), kFace);
    Raised(cr, x + thumb.left, y + thumb.top, thumb.Width(), thumb.Height());
  }
}

// ----- Message box icons -----

void Circle(cairo_t* cr, double cx, double cy, double r, Colour fill, Colour edge) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  Source(cr, fill);
  cairo_fill_preserve(cr);
  Source(cr, edge);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
}

// ----- Controls -----

bool Active(Window& w) {
  Form* form = w.OwnerForm();
  Form* active = w.System().ActiveForm();
  return active == nullptr || active == form;
}

void DrawFormFrame(Form& form, cairo_t* cr) {
  const RectPx b = form.Bounds();
  const int32_t w = b.Width();
  const int32_t h = b.Height();
  if (form.BorderStyle() == 0) return;
  Fill(cr, 0, 0, w, h, kFace);
  Frame1(cr, 0, 0, w, h, kLight, kDark);
  Frame1(cr, 1, 1, w - 2, h - 2, kHighlight, kShadow);
  const Insets nc = form.NonClient();
  const int32_t captionHeight = form.CaptionHeight();
  if (captionHeight == 0) return;
  const int32_t frame = nc.left;
  const bool active = Active(form);
  Fill(cr, frame, frame, w - 2 * frame, captionHeight - 1,
       SystemColour(active ? kColorActiveCaption : kColorInactiveCaption));
  FontSpec font = form.Font();
  font.bold = true;
  const SizePx extent = Extent(font, form.Caption());
  cairo_save(cr);
  cairo_rectangle(cr, frame, frame, w - 2 * frame - 22, captionHeight - 1);
  cairo_clip(cr);
  Text(cr, font, form.Caption(), frame + 3, frame + (captionHeight - 1 - extent.cy) / 2,
       SystemColour(active ? kColorCaptionText : kColorInactiveCaptionText));
  cairo_restore(cr);
  if (form.ControlBox()) {
    const int32_t bw = 16;
    const int32_t bh = captionHeight - 5;
    const int32_t bx = w - frame - 2 - bw;
    const int32_t by = frame + 2;
    Fill(cr, bx, by, bw, bh, kFace);
    Raised(cr, bx, by, bw, bh);
    // The close cross.
    for (int32_t i = 0; i < 6; ++i) {
      const int32_t cx = bx + 5 + i;
      const int32_t top = by + (bh - 6) / 2;
      Fill(cr, cx, top + i, 2, 1, kText);
      Fill(cr, cx, top + 5 - i, 2, 1, kText);
    }
  }
}

void DrawTextBox(TextBox& box, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = box.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, box.BackColor());
  Sunken(cr, 0, 0, w, h);
  std::string shown = box.Text();
  if (!box.PasswordChar().empty()) {
    std::string masked;
    for (char c : shown) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) masked += box.PasswordChar();
    }
    shown = masked;
  }
  const int32_t innerW = w - 6;
  const Detail::Layout layout(box.Font(), shown, box.MultiLine() ? std::max(1, innerW) : 0);
  // Indexes into the shown text (a masked text has one mask per character).
  auto shownIndex = [&box, &shown](int32_t index) {
    if (box.PasswordChar().empty()) return index;
    int32_t characters = 0;
    for (int32_t i = 0; i < index && i < static_cast<int32_t>(box.Text().size()); ++i) {
      if ((static_cast<unsigned char>(box.Text()[static_cast<size_t>(i)]) & 0xC0) != 0x80) {
        ++characters;
      }
    }
    return std::min(static_cast<int32_t>(shown.size()),
                    characters * static_cast<int32_t>(box.PasswordChar().size()));
  };
  int32_t lineHeight = 0;
  const PointPx caret = layout.PositionOf(shownIndex(box.CaretPosition()), &lineHeight);
  // Scroll so the caret stays visible.
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  if (!box.MultiLine() && caret.x > innerW - 1) offsetX = caret.x - innerW + 1;
  if (box.MultiLine() && caret.y + lineHeight > h - 6) offsetY = caret.y + lineHeight - (h - 6);
  cairo_save(cr);
  cairo_rectangle(cr, 2, 2, w - 4, h - 4);
  cairo_clip(cr);
  const int32_t x = 3 - offsetX;
  const int32_t y = (box.MultiLine() ? 3 : (h - lineHeight) / 2) - offsetY;
  Source(cr, enabled ? box.ForeColor() : kGrey);
  layout.Draw(cr, x, y);
  const bool focused = box.HasFocus();
  if (focused && box.SelLength() > 0) {
    const int32_t from = shownIndex(box.SelStart());
    const int32_t to = shownIndex(box.SelStart() + box.SelLength());
    // The selection, line by line.
    int32_t cursor = from;
    while (cursor < to) {
      int32_t height = 0;
      const PointPx start = layout.PositionOf(cursor, &height);
      int32_t end = cursor;
      while (end < to && layout.PositionOf(end).y == start.y) ++end;
      const PointPx stop = layout.PositionOf(end);
      const int32_t right = stop.y == start.y ? stop.x : layout.Extent().cx;
      cairo_save(cr);
      cairo_rectangle(cr, x + start.x, y + start.y, std::max(1, right - start.x), height);
      cairo_clip(cr);
      Fill(cr, x + start.x, y + start.y, std::max(1, right - start.x), height, kSelection);
      Source(cr, kSelectionText);
      layout.Draw(cr, x, y);
      cairo_restore(cr);
      cursor = end == cursor ? end + 1 : end;
    }
  }
  if (focused) Fill(cr, x + caret.x, y + caret.y, 1, lineHeight, kText);
  cairo_restore(cr);
}

void DrawComboBox(ComboBox& combo, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = combo.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, enabled ? combo.BackColor() : kFace);
  Sunken(cr, 0, 0, w, h);
  const int32_t bw = 16;
  const int32_t bx = w - 2 - bw;
  Fill(cr, bx, 2, bw, h - 4, kFace);
  Raised(cr, bx, 2, bw, h - 4);
  Arrow(cr, bx + (bw - 7) / 2, 2 + (h - 4 - 4) / 2, 7, true, enabled ? kText : kGrey);
  const std::string text = combo.Text();
  const Detail::Layout layout(combo.Font(), text);
  const SizePx extent = layout.Extent();
  const int32_t ty = (h - extent.cy) / 2;
  cairo_save(cr);
  cairo_rectangle(cr, 2, 2, bx - 2, h - 4);
  cairo_clip(cr);
  const bool focused = combo.HasFocus();
  if (combo.Style() == ComboBox::kDropdownList) {
    if (focused) {
      Fill(cr, 3, 3, bx - 4, h - 6, kSelection);
      FocusRect(cr, 3, 3, bx - 4, h - 6);
    }
    Source(cr, focused ? kSelectionText : (enabled ? combo.ForeColor() : kGrey));
    layout.Draw(cr, 4, ty);
  } else {
    Source(cr, enabled ? combo.ForeColor() : kGrey);
    layout.Draw(cr, 4, ty);
    if (focused) {
      const int32_t start = combo.EditSelStart();
      const int32_t length = combo.EditSelLength();
      if (length > 0) {
        const int32_t x0 = layout.PositionOf(start).x;
        const int32_t x1 = layout.PositionOf(start + length).x;
        cairo_save(cr);
        cairo_rectangle(cr, 4 + x0, ty, x1 - x0, extent.cy);
        cairo_clip(cr);
        Fill(cr, 4 + x0, ty, x1 - x0, extent.cy, kSelection);
        Source(cr, kSelectionText);
        layout.Draw(cr, 4, ty);
        cairo_restore(cr);
      } else {
        Fill(cr, 4 + layout.PositionOf(start).x, ty, 1, extent.cy, kText);
      }
    }
  }
  cairo_restore(cr);
}

void DrawDroppedList(ComboBox& combo, cairo_t* cr, int32_t x, int32_t y) {
  const RectPx rect = combo.DropRect();
  const int32_t w = rect.Width();
  const int32_t h = rect.Height();
  Fill(cr, x, y, w, h, kWindowColour);
  Frame1(cr, x, y, w, h, kText, kText);
  const int32_t itemHeight = combo.ItemHeight();
  const int32_t rows = std::min(combo.ListCount(), 8);
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t top = y + 1 + i * itemHeight;
    const bool selected = i == combo.ListIndex();
    if (selected) Fill(cr, x + 1, top, w - 2, itemHeight, kSelection);
    Text(cr, combo.Font(), combo.List(i), x + 3, top + 1, selected ? kSelectionText : kText);
  }
}

void DrawListBox(ListBox& list, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = list.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, list.BackColor());
  Sunken(cr, 0, 0, w, h);
  const int32_t itemHeight = list.ItemHeight();
  const int32_t rows = std::max(1, (h - 4) / itemHeight);
  const bool scroll = list.ListCount() > rows;
  const int32_t innerRight = scroll ? w - 2 - 16 : w - 2;
  cairo_save(cr);
  cairo_rectangle(cr, 2, 2, innerRight - 2, h - 4);
  cairo_clip(cr);
  const bool focused = list.HasFocus();
  for (int32_t i = list.TopIndex(); i < list.ListCount() && i < list.TopIndex() + rows + 1; ++i) {
    const int32_t top = 2 + (i - list.TopIndex()) * itemHeight;
    const bool selected = list.Selected(i);
    if (selected) Fill(cr, 2, top, innerRight - 2, itemHeight, kSelection);
    Text(cr, list.Font(), list.List(i), 4, top, selected ? kSelectionText : list.ForeColor(),
         enabled || selected);
    if (focused && i == list.ListIndex()) FocusRect(cr, 2, top, innerRight - 2, itemHeight);
  }
  cairo_restore(cr);
  if (scroll) {
    const int32_t track = std::max(0, h - 4 - 32);
    const int32_t range = list.ListCount() - rows;
    const int32_t thumb = std::max(8, track * rows / std::max(1, list.ListCount()));
    const int32_t offset = range <= 0 ? 0 : (track - thumb) * list.TopIndex() / range;
    ScrollBarLook(cr, w - 2 - 16, 2, 16, h - 4, RectPx{0, 16 + offset, 16, 16 + offset + thumb},
                  enabled);
  }
}

void CheckMark(cairo_t* cr, int32_t x, int32_t y, Colour colour) {
  static constexpr const char* kRows[] = {"......X", ".....XX", "X...XXX", "XX.XXX.",
                                          "XXXXX..", ".XXX...", "..X...."};
  for (int32_t r = 0; r < 7; ++r) {
    for (int32_t c = 0; c < 7; ++c) {
      if (kRows[r][c] == 'X') Dot(cr, x + c, y + r, colour);
    }
  }
}

void DrawCheckBox(CheckBox& box, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = box.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, box.BackColor());
  const int32_t by = (h - 13) / 2;
  Fill(cr, 0, by, 13, 13, enabled && box.Value() != 2 ? kWindowColour : kFace);
  Sunken(cr, 0, by, 13, 13);
  if (box.Value() != 0) CheckMark(cr, 3, by + 3, box.Value() == 1 && enabled ? kText : kGrey);
  const SizePx extent = Extent(box.Font(), box.Caption(), true);
  const int32_t ty = (h - extent.cy) / 2;
  Text(cr, box.Font(), box.Caption(), 17, ty, box.ForeColor(), enabled, true);
  if (box.HasFocus()) FocusRect(cr, 15, ty, std::min(extent.cx + 4, w - 15), extent.cy);
}

void DrawButton(CommandButton& button, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = button.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, button.BackColor());
  Form* form = button.OwnerForm();
  const bool focused = button.HasFocus();
  const bool emphasized = focused || (form != nullptr && form->DefaultButton() == &button &&
                                      !(form->ActiveControl() != nullptr &&
                                        form->ActiveControl()->GetKind() == Kind::kCommandButton &&
                                        form->ActiveControl() != &button));
  int32_t x = 0;
  int32_t y = 0;
  int32_t bw = w;
  int32_t bh = h;
  if (emphasized) {
    Frame1(cr, 0, 0, w, h, kText, kText);
    x = y = 1;
    bw -= 2;
    bh -= 2;
  }
  const int32_t shift = button.Pressed() ? 1 : 0;
  if (button.Pressed()) {
    Frame1(cr, x, y, bw, bh, kShadow, kShadow);
  } else {
    Raised(cr, x, y, bw, bh);
  }
  const Picture& picture = button.GetPicture();
  const SizePx extent = Extent(button.Font(), button.Caption(), true);
  if (picture) {
    const int32_t total = picture->height + (button.Caption().empty() ? 0 : extent.cy + 2);
    const int32_t py = (h - total) / 2 + shift;
    DrawPicture(cr, picture, (w - picture->width) / 2 + shift, py);
    if (!button.Caption().empty()) {
      Text(cr, button.Font(), button.Caption(), (w - extent.cx) / 2 + shift,
           py + picture->height + 2, button.ForeColor(), enabled, true);
    }
  } else {
    Text(cr, button.Font(), button.Caption(), (w - extent.cx) / 2 + shift,
         (h - extent.cy) / 2 + shift, button.ForeColor(), enabled, true);
  }
  if (focused) FocusRect(cr, 4, 4, w - 8, h - 8);
}

void DrawLabel(Label& label, cairo_t* cr, int32_t w, int32_t h) {
  if (label.BackStyle() == 1) Fill(cr, 0, 0, w, h, label.BackColor());
  int32_t inset = 0;
  if (label.BorderStyle() != 0) {
    Sunken(cr, 0, 0, w, h);
    inset = 2;
  }
  const int32_t wrap = std::max(1, w - 2 * inset);
  const SizePx extent = Extent(label.Font(), label.Caption(), label.UseMnemonic(), wrap);
  int32_t x = inset;
  if (label.Alignment() == 1) x = w - inset - extent.cx;
  if (label.Alignment() == 2) x = (w - extent.cx) / 2;
  Text(cr, label.Font(), label.Caption(), x, inset, label.ForeColor(), label.IsEnabledInTree(),
       label.UseMnemonic(), wrap);
}

void DrawFrame(Frame& frame, cairo_t* cr, int32_t w, int32_t h) {
  Fill(cr, 0, 0, w, h, frame.BackColor());
  const SizePx extent = Extent(frame.Font(), frame.Caption(), true);
  const int32_t top = frame.Caption().empty() ? 0 : extent.cy / 2;
  if (frame.BorderStyle() != 0) Etched(cr, 0, top, w, h - top);
  if (!frame.Caption().empty()) {
    Fill(cr, 6, 0, extent.cx + 4, extent.cy, frame.BackColor());
    Text(cr, frame.Font(), frame.Caption(), 8, 0, frame.ForeColor(), frame.IsEnabledInTree(), true);
  }
}

void DrawLine(Line& line, cairo_t* cr) {
  const PointPx a = line.From();
  const PointPx b = line.To();
  const Colour colour = line.BorderColor();
  const int32_t width = line.BorderWidth();
  if (a.y == b.y) {
    Fill(cr, std::min(a.x, b.x), a.y, std::abs(b.x - a.x) + 1, width, colour);
  } else if (a.x == b.x) {
    Fill(cr, a.x, std::min(a.y, b.y), width, std::abs(b.y - a.y) + 1, colour);
  } else {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    Source(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, a.x + 0.5, a.y + 0.5);
    cairo_line_to(cr, b.x + 0.5, b.y + 0.5);
    cairo_stroke(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  }
}

void DrawTabStrip(TabStrip& tabs, cairo_t* cr, int32_t w, int32_t h) {
  Fill(cr, 0, 0, w, h, tabs.BackColor());
  const int32_t header = tabs.HeaderHeight();
  Raised(cr, 0, header, w, h - header);
  const std::vector<RectPx> rects = tabs.TabRects();
  const bool focused = tabs.HasFocus();
  for (size_t i = 0; i < rects.size(); ++i) {
    const bool selected = static_cast<int32_t>(i) + 1 == tabs.SelectedIndex();
    RectPx r = rects[i];
    if (selected) r = RectPx{r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
    Fill(cr, r.left, r.top, r.Width(), r.Height(), tabs.BackColor());
    Fill(cr, r.left, r.top + 2, 1, r.Height() - 2, kHighlight);
    Fill(cr, r.left + 2, r.top, r.Width() - 4, 1, kHighlight);
    Dot(cr, r.left + 1, r.top + 1, kHighlight);
    Fill(cr, r.right - 2, r.top + 2, 1, r.Height() - 2, kShadow);
    Fill(cr, r.right - 1, r.top + 2, 1, r.Height() - 2, kDark);
    Dot(cr, r.right - 2, r.top + 1, kDark);
    const std::string& caption = tabs.TabAt(static_cast<int32_t>(i) + 1).caption;
    const SizePx extent = Extent(tabs.Font(), caption, true);
    const int32_t tx = r.left + (r.Width() - extent.cx) / 2;
    const int32_t ty = r.top + (r.Height() - extent.cy) / 2;
    Text(cr, tabs.Font(), caption, tx, ty, tabs.ForeColor(), tabs.IsEnabledInTree(), true);
    if (selected && focused) FocusRect(cr, tx - 2, ty, extent.cx + 4, extent.cy);
  }
}

void DrawScrollBar(VScrollBar& bar, cairo_t* cr, int32_t w, int32_t h) {
  ScrollBarLook(cr, 0, 0, w, h, bar.ThumbRect(), bar.IsEnabledInTree());
  if (bar.HasFocus()) {
    const RectPx thumb = bar.ThumbRect();
    FocusRect(cr, thumb.left + 2, thumb.top + 2, thumb.Width() - 4, thumb.Height() - 4);
  }
}

void DrawListView(ListView& view, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = view.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, view.BackColor());
  Sunken(cr, 0, 0, w, h);
  cairo_save(cr);
  cairo_rectangle(cr, 2, 2, w - 4, h - 4);
  cairo_clip(cr);
  const int32_t header = view.HeaderHeight();
  int32_t x = 2;
  std::vector<int32_t> lefts;
  for (int32_t c = 1; c <= view.ColumnCount(); ++c) {
    const int32_t cw = TwipsToPixelsRounded(view.Column(c).width);
    lefts.push_back(x);
    Fill(cr, x, 2, cw, header, kFace);
    Raised(cr, x, 2, cw, header);
    cairo_save(cr);
    cairo_rectangle(cr, x, 2, std::max(0, cw - 4), header);
    cairo_clip(cr);
    Text(cr, view.Font(), view.Column(c).text, x + 5, 2 + (header - LineHeight(view.Font())) / 2,
         kText, enabled);
    cairo_restore(cr);
    x += cw;
  }
  if (x < w - 2) {
    Fill(cr, x, 2, w - 2 - x, header, kFace);
    Raised(cr, x, 2, w - 2 - x, header);
  }
  const int32_t rowHeight = view.RowHeight();
  const bool focused = view.HasFocus();
  const int32_t rows = std::max(1, (h - 4 - header) / rowHeight + 1);
  for (int32_t i = view.TopIndex(); i <= view.ItemCount() && i < view.TopIndex() + rows; ++i) {
    const ListItem& item = view.Item(i);
    const int32_t top = 2 + header + (i - view.TopIndex()) * rowHeight;
    const int32_t right = lefts.empty() ? w - 2 : x;
    if (item.selected) Fill(cr, 2, top, right - 2, rowHeight, kSelection);
    const Colour colour = item.selected ? kSelectionText : view.ForeColor();
    int32_t tx = 4;
    if (ImageList* images = view.SmallIcons(); images != nullptr && item.smallIcon > 0) {
      DrawPicture(cr, images->ImageAt(item.smallIcon), 4, top + (rowHeight - 16) / 2, 16, 16);
      tx = 24;
    }
    const int32_t ty = top + (rowHeight - LineHeight(view.Font())) / 2;
    for (size_t c = 0; c < std::max<size_t>(1, lefts.size()); ++c) {
      const int32_t left = lefts.empty() ? 2 : lefts[c];
      const int32_t cw = lefts.empty()
                             ? w - 4
                             : TwipsToPixelsRounded(view.Column(static_cast<int32_t>(c) + 1).width);
      cairo_save(cr);
      cairo_rectangle(cr, left, top, std::max(0, cw - 2), rowHeight);
      cairo_clip(cr);
      Text(cr, view.Font(), view.SubItem(i, static_cast<int32_t>(c) + 1),
           c == 0 ? left + tx - 2 : left + 5, ty, colour, enabled);
      cairo_restore(cr);
    }
    if (view.GridLines()) Fill(cr, 2, top + rowHeight - 1, right - 2, 1, kLight);
    if (focused && item.selected) FocusRect(cr, 2, top, right - 2, rowHeight);
  }
  cairo_restore(cr);
}

void DrawTreeView(TreeView& tree, cairo_t* cr, int32_t w, int32_t h) {
  const bool enabled = tree.IsEnabledInTree();
  Fill(cr, 0, 0, w, h, tree.BackColor());
  Sunken(cr, 0, 0, w, h);
  cairo_save(cr);
  cairo_rectangle(cr, 2, 2, w - 4, h - 4);
  cairo_clip(cr);
  const int32_t rowHeight = tree.RowHeight();
  const int32_t indent = tree.Indentation();
  int32_t row = 0;
  for (const auto& [id, depth] : tree.VisibleNodes()) {
    const TreeNode& node = tree.Node(id);
    const int32_t top = 2 + row * rowHeight;
    const int32_t left = 2 + depth * indent;
    if (!node.children.empty()) {
      const int32_t bx = left + (indent - 9) / 2;
      const int32_t by = top + (rowHeight - 9) / 2;
      Fill(cr, bx, by, 9, 9, kWindowColour);
      Frame1(cr, bx, by, 9, 9, kShadow, kShadow);
      Fill(cr, bx + 2, by + 4, 5, 1, kText);
      if (!node.expanded) Fill(cr, bx + 4, by + 2, 1, 5, kText);
    }
    const SizePx extent = Extent(tree.Font(), node.text);
    const int32_t tx = left + indent;
    const bool selected = id == tree.SelectedNode();
    if (selected) Fill(cr, tx - 2, top, extent.cx + 4, rowHeight, kSelection);
    Text(cr, tree.Font(), node.text, tx, top + (rowHeight - extent.cy) / 2,
         selected ? kSelectionText : node.foreColor, enabled);
    if (selected && tree.HasFocus()) FocusRect(cr, tx - 2, top, extent.cx + 4, rowHeight);
    ++row;
  }
  cairo_restore(cr);
}

void DrawMonthView(MonthView& view, cairo_t* cr, int32_t w, int32_t h) {
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  static constexpr const char* kDays[] = {"S", "M", "T", "W", "T", "F", "S"};
  Fill(cr, 0, 0, w, h, view.BackColor());
  Frame1(cr, 0, 0, w, h, kShadow, kShadow);
  const Date value = view.Value();
  Fill(cr, 1, 1, w - 2, 21, SystemColour(kColorActiveCaption));
  const std::string title =
      std::string(kMonths[value.month - 1]) + " " + std::to_string(value.year);
  FontSpec bold = view.Font();
  bold.bold = true;
  const SizePx extent = Extent(bold, title);
  Text(cr, bold, title, (w - extent.cx) / 2, 1 + (21 - extent.cy) / 2,
       SystemColour(kColorCaptionText));
  // Month arrows.
  for (int32_t r = 0; r < 4; ++r) {
    Fill(cr, 10 + 3 - r, 7 + r, 1, 8 - 2 * r, kHighlight);
    Fill(cr, w - 14 + r, 7 + r, 1, 8 - 2 * r, kHighlight);
  }
  const int32_t cellWidth = std::max(1, (w - 4) / 7);
  for (int32_t d = 0; d < 7; ++d) {
    const SizePx e = Extent(view.Font(), kDays[d]);
    Text(cr, view.Font(), kDays[d], 2 + d * cellWidth + (cellWidth - e.cx) / 2, 23,
         SystemColour(kColorActiveCaption));
  }
  Fill(cr, 4, 38, w - 8, 1, kShadow);
  const Date today = view.System().Today();
  for (int32_t day = 1; day <= MonthView::DaysInMonth(value.year, value.month); ++day) {
    const RectPx r = view.DayRect(day);
    const std::string text = std::to_string(day);
    const SizePx e = Extent(view.Font(), text);
    const bool selected = day == value.day;
    if (selected) Fill(cr, r.left + 1, r.top, r.Width() - 2, r.Height(), kSelection);
    Text(cr, view.Font(), text, r.left + (r.Width() - e.cx) / 2, r.top + (r.Height() - e.cy) / 2,
         selected ? kSelectionText : view.ForeColor(), view.IsEnabledInTree());
    if (today.year == value.year && today.month == value.month && today.day == day) {
      Frame1(cr, r.left, r.top, r.Width(), r.Height(), Rgb(255, 0, 0), Rgb(255, 0, 0));
    }
  }
}

void DrawToolTip(ToolTipWindow& tip, cairo_t* cr, int32_t w, int32_t h) {
  Fill(cr, 0, 0, w, h, tip.BackColor());
  Frame1(cr, 0, 0, w, h, kText, kText);
  const int32_t wrap = tip.MaxTipWidth() > 0 ? tip.MaxTipWidth() : 0;
  Text(cr, tip.Font(), tip.WindowText(), 4, 2, tip.ForeColor(), true, false, wrap);
}

void DrawGridCells(GridCells& cells, cairo_t* cr, int32_t w, int32_t h) {
  GridControl& grid = cells.Grid();
  const GridRecordset& records = grid.Recordset();
  Fill(cr, 0, 0, w, h, cells.BackColor());
  const int32_t rowHeight = grid.RowHeight();
  int32_t x = 0;
  for (int32_t c = 0; c < records.fieldcount(); ++c) {
    const int32_t cw = grid.ColumnWidth(c);
    Fill(cr, x, 0, cw, rowHeight, kFace);
    Raised(cr, x, 0, cw, rowHeight);
    cairo_save(cr);
    cairo_rectangle(cr, x + 1, 0, cw - 2, rowHeight);
    cairo_clip(cr);
    Text(cr, cells.Font(), records.FieldName(c), x + 3, 2, kText);
    cairo_restore(cr);
    for (int32_t r = grid.TopRow(); r < records.RecordCount(); ++r) {
      const int32_t top = rowHeight + (r - grid.TopRow()) * rowHeight;
      if (top > h) break;
      const bool current = r == grid.CurrentRow() && c == grid.CurrentColumn();
      std::string value = records.Value(r, c);
      if (current && grid.Editing()) value = grid.EditText();
      if (current && grid.HasFocus()) Fill(cr, x, top, cw, rowHeight, kSelection);
      Fill(cr, x + cw - 1, top, 1, rowHeight, kLight);
      Fill(cr, x, top + rowHeight - 1, cw, 1, kLight);
      cairo_save(cr);
      cairo_rectangle(cr, x + 1, top, cw - 2, rowHeight);
      cairo_clip(cr);
      Text(cr, cells.Font(), value, x + 3, top + 2,
           current && grid.HasFocus() ? kSelectionText : cells.ForeColor());
      cairo_restore(cr);
    }
    x += cw;
  }
}

void DrawContent(Window& w, cairo_t* cr, int32_t cw, int32_t ch) {
  switch (w.GetKind()) {
    case Kind::kForm:
    case Kind::kPictureBox:
    case Kind::kUserControl:
      Fill(cr, 0, 0, cw, ch, w.BackColor());
      if (w.GetKind() == Kind::kPictureBox) {
        DrawPicture(cr, static_cast<PictureBox&>(w).GetPicture(), 0, 0);
      }
      break;
    case Kind::kTextBox:
      DrawTextBox(static_cast<TextBox&>(w), cr, cw, ch);
      break;
    case Kind::kComboBox:
      DrawComboBox(static_cast<ComboBox&>(w), cr, cw, ch);
      break;
    case Kind::kListBox:
      DrawListBox(static_cast<ListBox&>(w), cr, cw, ch);
      break;
    case Kind::kCheckBox:
      DrawCheckBox(static_cast<CheckBox&>(w), cr, cw, ch);
      break;
    case Kind::kCommandButton:
      DrawButton(static_cast<CommandButton&>(w), cr, cw, ch);
      break;
    case Kind::kLabel:
      DrawLabel(static_cast<Label&>(w), cr, cw, ch);
      break;
    case Kind::kFrame:
      DrawFrame(static_cast<Frame&>(w), cr, cw, ch);
      break;
    case Kind::kImage: {
      auto& image = static_cast<Image&>(w);
      if (image.Stretch()) {
        DrawPicture(cr, image.GetPicture(), 0, 0, cw, ch);
      } else {
        DrawPicture(cr, image.GetPicture(), 0, 0);
      }
      break;
    }
    case Kind::kTabStrip:
      DrawTabStrip(static_cast<TabStrip&>(w), cr, cw, ch);
      break;
    case Kind::kVScrollBar:
      DrawScrollBar(static_cast<VScrollBar&>(w), cr, cw, ch);
      break;
    case Kind::kListView:
      DrawListView(static_cast<ListView&>(w), cr, cw, ch);
      break;
    case Kind::kTreeView:
      DrawTreeView(static_cast<TreeView&>(w), cr, cw, ch);
      break;
    case Kind::kMonthView:
      DrawMonthView(static_cast<MonthView&>(w), cr, cw, ch);
      break;
    case Kind::kToolTip:
      DrawToolTip(static_cast<ToolTipWindow&>(w), cr, cw, ch);
      break;
    case Kind::kGridCells:
      DrawGridCells(static_cast<GridCells&>(w), cr, cw, ch);
      break;
    case Kind::kLine:
    case Kind::kImageList:
    case Kind::kComboEdit:
      break;
  }
}

void DrawTree(Window& w, cairo_t* cr, bool withFrame) {
  const RectPx bounds = w.Bounds();
  const Insets nc = withFrame ? w.NonClient() : Insets{};
  const SizePx client = w.ClientSize();
  if (withFrame) {
    if (w.GetKind() == Kind::kForm) {
      DrawFormFrame(static_cast<Form&>(w), cr);
    } else if (w.GetKind() == Kind::kPictureBox && nc.left > 0) {
      Sunken(cr, 0, 0, bounds.Width(), bounds.Height());
    }
  }
  cairo_save(cr);
  cairo_translate(cr, nc.left, nc.top);
  cairo_rectangle(cr, 0, 0, client.cx, client.cy);
  cairo_clip(cr);
  DrawContent(w, cr, client.cx, client.cy);
  if (w.IsWindowed() && w.hWnd() != 0) {
    if (Picture surface = w.System().Gdi().Surface(w, false)) DrawPicture(cr, surface, 0, 0);
  }
  const std::vector<Window*> children = w.StackedChildren();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    Window* child = *it;
    if (!child->IsAlive() || !child->Visible()) continue;
    const Kind kind = child->GetKind();
    if (kind == Kind::kComboEdit || kind == Kind::kImageList) continue;
    if (kind == Kind::kLine) {
      DrawLine(static_cast<Line&>(*child), cr);
      continue;
    }
    const RectPx b = child->Bounds();
    cairo_save(cr);
    cairo_translate(cr, b.left, b.top);
    cairo_rectangle(cr, 0, 0, b.Width(), b.Height());
    cairo_clip(cr);
    DrawTree(*child, cr, true);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

}  // namespace

namespace Detail {

void PaintWindow(Window& window, cairo_t* cr, bool withFrame) {
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  ApplyFontOptions(cr);
  DrawTree(window, cr, withFrame);
  // The dropped list of a combo box lies over everything else of its top-level window.
  ComboBox* combo = window.System().DroppedCombo();
  if (combo != nullptr && combo->IsAlive() && combo->IsShown() && combo->TopLevel() == &window &&
      window.Parent() == nullptr) {
    const PointPx origin =
        withFrame ? PointPx{window.Bounds().left, window.Bounds().top} : window.ClientOrigin();
    const RectPx at = combo->ScreenRect();
    DrawDroppedList(*combo, cr, at.left - origin.x, at.bottom - origin.y);
  }
  cairo_restore(cr);
}

}  // namespace Detail

Picture RenderWindow(Window& window) {
  const RectPx bounds = window.Bounds();
  Picture picture = CreatePicture(bounds.Width(), bounds.Height(), 0, false);
  if (picture->width == 0 || picture->height == 0) return picture;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(picture->pixels.data()), CAIRO_FORMAT_ARGB32, picture->width,
      picture->height, picture->width * 4);
  cairo_t* cr = cairo_create(surface);
  if (window.GetKind() == Kind::kLine) {
    cairo_translate(cr, -bounds.left, -bounds.top);
    DrawLine(static_cast<Line&>(window), cr);
  } else {
    Detail::PaintWindow(window, cr, true);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return picture;
}

bool SaveWindowPicture(Window& window, const std::string& path) {
  return SavePicture(RenderWindow(window), path);
}

Picture MessageIcon(int32_t style) {
  Picture picture = CreatePicture(32, 32, 0, false);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture->pixels.data()),
                                          CAIRO_FORMAT_ARGB32, 32, 32, 32 * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  Detail::ApplyFontOptions(cr);
  FontSpec font;
  font.size = 16;
  font.bold = true;
  const int32_t icon = style & 0x70;
  auto mark = [&](const char* text, Colour colour) {
    const SizePx e = Extent(font, text);
    Text(cr, font, text, (32 - e.cx) / 2, (32 - e.cy) / 2, colour);
  };
  if (icon == kMbIconStop) {
    Circle(cr, 16, 16, 14.5, Rgb(255, 0, 0), Rgb(128, 0, 0));
    mark("X", Rgb(255, 255, 255));
  } else if (icon == kMbIconExclamation) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_move_to(cr, 16, 1.5);
    cairo_line_to(cr, 30.5, 29.5);
    cairo_line_to(cr, 1.5, 29.5);
    cairo_close_path(cr);
    Source(cr, Rgb(255, 255, 0));
    cairo_fill_preserve(cr);
    Source(cr, Rgb(0, 0, 0));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    font.size = 14;
    const SizePx e = Extent(font, "!");
    Text(cr, font, "!", (32 - e.cx) / 2, 29 - e.cy, Rgb(0, 0, 0));
  } else if (icon == kMbIconQuestion) {
    Circle(cr, 16, 16, 14.5, Rgb(255, 255, 255), Rgb(0, 0, 128));
    mark("?", Rgb(0, 0, 255));
  } else if (icon == kMbIconInformation) {
    Circle(cr, 16, 16, 14.5, Rgb(255, 255, 255), Rgb(0, 0, 128));
    mark("i", Rgb(0, 0, 255));
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return picture;
}

}  // namespace QUARLO::Veldra::Platform::Ui
