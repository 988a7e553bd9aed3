/*
 * Draws on 32-bit pixel images in memory through numbered handles, in the style of the Windows GDI
 * calls. A table holds the device contexts and the pens, brushes and bitmaps, and the free
 * functions look their handles up there. Drawing first resolves the context to a target picture,
 * which is the window's lasting surface or the bitmap selected into a memory context, and then
 * writes its pixels directly or through cairo. Pixels are stored as premultiplied ARGB, while
 * colours passed in and out carry red in the low byte.
 */
#include "platform/ui/gdi.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "platform/ui/gdi_table.h"
#include "platform/ui/text_engine.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Swaps red and blue, since a Colour has red in its low byte and a pixel has blue there, and sets
// full alpha. For example 0x000000FF (red) becomes 0xFFFF0000. System colours are resolved first,
// because the byte shifts only make sense on a plain RGB value.
uint32_t Argb(Colour colour) {
  const Colour rgb = ResolveColour(colour);
  return 0xFF000000u | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// Handles are looked up in the table of the current window system, so a handle made in another
// system's table is not found through here.
Detail::GdiTable& Table() { return WindowSystem::Current().Gdi(); }

// A cairo surface over a picture's pixels (no copy).
cairo_surface_t* Wrap(PixelImage& image) {
  // The surface borrows the pixel memory: the image must outlive it, and its pixel vector must not
  // be resized meanwhile. The stride is the width times four because rows are stored without
  // padding.
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels.data()),
                                             CAIRO_FORMAT_ARGB32, image.width, image.height,
                                             image.width * 4);
}

// Paints a square of `width` pixels around the point, clipped pixel by pixel at the image edges.
// Width 3 covers offsets -1 to 1; an even width leans right and down, so width 2 covers offsets 0
// and 1.
void Plot(PixelImage& image, int32_t x, int32_t y, uint32_t argb, int32_t width) {
  const int32_t half = (width - 1) / 2;
  for (int32_t dy = -half; dy < width - half; ++dy) {
    for (int32_t dx = -half; dx < width - half; ++dx) {
      const int32_t px = x + dx;
      const int32_t py = y + dy;
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
      image.pixels[static_cast<size_t>(py) * static_cast<size_t>(image.width) +
                   static_cast<size_t>(px)] = argb;
    }
  }
}

}  // namespace

// Negative sizes become 0 and give an empty picture. When `opaque` is false the fill colour is
// ignored and every pixel starts fully transparent.
Picture CreatePicture(int32_t width, int32_t height, Colour fill, bool opaque) {
  auto picture = std::make_shared<PixelImage>();
  picture->width = std::max(0, width);
  picture->height = std::max(0, height);
  picture->pixels.assign(static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height),
                         opaque ? Argb(fill) : 0u);
  return picture;
}

Picture LoadPicture(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns a surface in an error state rather than null, so the status is what
  // tells, and the surface is still destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  const int32_t width = cairo_image_surface_get_width(surface);
  const int32_t height = cairo_image_surface_get_height(surface);
  const int32_t stride = cairo_image_surface_get_stride(surface);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  auto picture = std::make_shared<PixelImage>();
  picture->width = width;
  picture->height = height;
  picture->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    // Rows are found by cairo's stride, which counts bytes, so the offset is added before the cast
    // to 32-bit pixels.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t value = row[x];
      // The top byte of an RGB24 pixel is undefined in cairo; it is set to 255 so that the pixel
      // counts as opaque here.
      if (format == CAIRO_FORMAT_RGB24) value |= 0xFF000000u;
      picture
          ->pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          value;
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

bool SavePicture(const Picture& picture, const std::string& path) {
  if (!picture || picture->width <= 0 || picture->height <= 0) return false;
  cairo_surface_t* surface = Wrap(*picture);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// Undoes the premultiplication, rounding to nearest. A channel of 64 at alpha 128 gives (64 * 255
// + 64) / 128 = 128. Alpha 0 returns early, which also avoids dividing by zero, and the cap at 255
// handles a channel larger than its alpha.
Colour PixelColour(const PixelImage& picture, int32_t x, int32_t y) {
  const uint32_t argb = picture.At(x, y);
  const uint32_t a = argb >> 24;
  if (a == 0) return 0;
  auto channel = [a](uint32_t v) { return std::min<uint32_t>(255, (v * 255 + a / 2) / a); };
  const uint32_t r = channel((argb >> 16) & 0xFF);
  const uint32_t g = channel((argb >> 8) & 0xFF);
  const uint32_t b = channel(argb & 0xFF);
  return Rgb(r, g, b);
}

namespace Detail {

// Every call makes a new context with the window's font as it is now. The window's address is
// recorded so that Target can reach it later; Forget has to run before the window goes away, or
// that pointer would dangle. Contexts and objects draw their handles from the same counter.
Hdc GdiTable::WindowDC(Window& window) {
  const Hdc hdc = next_++;
  DeviceContext dc;
  dc.window = window.hWnd();
  dc.font = window.Font();
  dcs_[hdc] = dc;
  surfaceWindows_[window.hWnd()] = &window;
  return hdc;
}

void GdiTable::ReleaseWindowDC(Hdc hdc) {
  auto it = dcs_.find(hdc);
  // Memory contexts are left alone here; they end through DeleteDC. The window's surface stays
  // too, so what was drawn is still there for the next context.
  if (it != dcs_.end() && it->second.window != 0) dcs_.erase(it);
}

Hdc GdiTable::MemoryDC() {
  const Hdc hdc = next_++;
  DeviceContext dc;
  GdiObject bitmap;
  bitmap.type = GdiObject::Type::kBitmap;
  bitmap.bitmap = CreatePicture(1, 1, 0, false);
  // The 1 by 1 starting bitmap belongs to the context: marked as stock, it is refused by
  // DeleteObject and goes in DeleteDC.
  bitmap.stock = true;
  dc.bitmap = AddObject(bitmap);
  dcs_[hdc] = dc;
  return hdc;
}

bool GdiTable::DeleteDC(Hdc hdc) {
  auto it = dcs_.find(hdc);
  if (it == dcs_.end()) return false;
  // Only the context's own starting bitmap is erased along with it. A bitmap the caller created is
  // not stock and stays in the table until DeleteObject.
  if (it->second.window == 0) {
    auto bitmap = objects_.find(it->second.bitmap);
    if (bitmap != objects_.end() && bitmap->second.stock) objects_.erase(bitmap);
  }
  dcs_.erase(it);
  return true;
}

DeviceContext* GdiTable::Dc(Hdc hdc) {
  auto it = dcs_.find(hdc);
  return it == dcs_.end() ? nullptr : &it->second;
}

Hgdiobj GdiTable::AddObject(GdiObject object) {
  const Hgdiobj handle = next_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiObject* GdiTable::Object(Hgdiobj handle) {
  auto it = objects_.find(handle);
  return it == objects_.end() ? nullptr : &it->second;
}

// Refuses unknown handles and stock objects. Contexts that still have the object selected are not
// updated: their handle then finds nothing, so LineTo falls back to colour 0 and width 1, and a
// memory context without its bitmap has no target.
bool GdiTable::DeleteObject(Hgdiobj handle) {
  auto it = objects_.find(handle);
  if (it == objects_.end() || it->second.stock) return false;
  objects_.erase(it);
  return true;
}

// One brush is kept per index and handed out again on later calls. Its colour is resolved at the
// first request, and the stock mark keeps DeleteObject from invalidating the cached handle.
Hgdiobj GdiTable::SysColorBrush(int32_t index) {
  auto it = sysBrushes_.find(index);
  if (it != sysBrushes_.end()) return it->second;
  GdiObject brush;
  brush.type = GdiObject::Type::kBrush;
  brush.colour = ResolveColour(SystemColour(index));
  brush.stock = true;
  const Hgdiobj handle = AddObject(brush);
  sysBrushes_[index] = handle;
  return handle;
}

// Returns the window's surface, or nullptr when there is none and `create` is false or the window
// has no handle. With `create` the surface also grows to cover the client area, but it never
// shrinks: a 100 by 50 surface for an 80 by 60 client becomes 100 by 60. Callers therefore may get
// a picture larger than the client area.
Picture GdiTable::Surface(Window& window, bool create) {
  const SizePx size = window.ClientSize();
  auto it = surfaces_.find(window.hWnd());
  if (it == surfaces_.end()) {
    if (!create || window.hWnd() == 0) return nullptr;
    Picture surface = CreatePicture(size.cx, size.cy, 0, false);
    surfaces_[window.hWnd()] = surface;
    surfaceWindows_[window.hWnd()] = &window;
    return surface;
  }
  Picture& surface = it->second;
  if (create && (surface->width < size.cx || surface->height < size.cy)) {
    Picture grown = CreatePicture(std::max(size.cx, surface->width),
                                  std::max(size.cy, surface->height), 0, false);
    for (int32_t y = 0; y < surface->height; ++y) {
      // Copied row by row because the two pictures can differ in width, so the same row starts at
      // different offsets. The added area stays transparent.
      std::copy_n(surface->pixels.begin() + static_cast<ptrdiff_t>(y) * surface->width,
                  surface->width, grown->pixels.begin() + static_cast<ptrdiff_t>(y) * grown->width);
    }
    // `surface` refers to the table's entry, so this replaces the stored picture. A Picture
    // fetched earlier still points at the old pixels.
    surface = grown;
  }
  return surface;
}

// Resolved anew for each drawing call, so a window that has grown gets its larger surface before
// anything is drawn.
Picture GdiTable::Target(Hdc hdc) {
  DeviceContext* dc = Dc(hdc);
  if (dc == nullptr) return nullptr;
  if (dc->window != 0) {
    auto window = surfaceWindows_.find(dc->window);
    if (window == surfaceWindows_.end()) return nullptr;
    return Surface(*window->second, true);
  }
  GdiObject* bitmap = Object(dc->bitmap);
  return bitmap == nullptr ? nullptr : bitmap->bitmap;
}

// Drops the surface, the stored window pointer and all contexts of the window, so that a context
// handle still held by a caller is unknown afterwards instead of leading to a dead window.
void GdiTable::Forget(Hwnd hwnd) {
  surfaces_.erase(hwnd);
  surfaceWindows_.erase(hwnd);
  for (auto it = dcs_.begin(); it != dcs_.end();) {
    if (it->second.window == hwnd) {
      it = dcs_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace Detail

Hdc GetDC(Hwnd hwnd) {
  Window* window = WindowSystem::WindowOfHandle(hwnd);
  if (window == nullptr) return 0;
  return window->System().Gdi().WindowDC(*window);
}

// Returns 1 for any known context, although a memory context is not removed by this call.
int32_t ReleaseDC(Hwnd, Hdc hdc) {
  Detail::GdiTable& table = Table();
  if (table.Dc(hdc) == nullptr) return 0;
  table.ReleaseWindowDC(hdc);
  return 1;
}

Hdc CreateCompatibleDC(Hdc) { return Table().MemoryDC(); }

bool DeleteDC(Hdc hdc) { return Table().DeleteDC(hdc); }

Hgdiobj CreateCompatibleBitmap(Hdc, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  Detail::GdiObject bitmap;
  bitmap.type = Detail::GdiObject::Type::kBitmap;
  // A new bitmap starts opaque black, unlike the transparent surfaces of windows.
  bitmap.bitmap = CreatePicture(width, height, Rgb(0, 0, 0), true);
  return Table().AddObject(bitmap);
}

Hgdiobj CreateBitmapFromPicture(const Picture& picture) {
  if (!picture) return 0;
  Detail::GdiObject bitmap;
  bitmap.type = Detail::GdiObject::Type::kBitmap;
  // The bitmap gets its own copy of the pixels, so drawing on it leaves the caller's picture
  // unchanged. PictureFromBitmap copies for the same reason in the other direction.
  bitmap.bitmap = std::make_shared<PixelImage>(*picture);
  return Table().AddObject(bitmap);
}

Picture PictureFromBitmap(Hgdiobj handle) {
  Detail::GdiObject* object = Table().Object(handle);
  if (object == nullptr || object->type != Detail::GdiObject::Type::kBitmap) return nullptr;
  return std::make_shared<PixelImage>(*object->bitmap);
}

// The first parameter, unnamed here, has no effect. Widths below 1 are raised to 1 so that a line
// always has a pixel to plot.
Hgdiobj CreatePen(int32_t, int32_t width, Colour colour) {
  Detail::GdiObject pen;
  pen.type = Detail::GdiObject::Type::kPen;
  pen.colour = ResolveColour(colour);
  pen.width = std::max(1, width);
  return Table().AddObject(pen);
}

Hgdiobj CreateSolidBrush(Colour colour) {
  Detail::GdiObject brush;
  brush.type = Detail::GdiObject::Type::kBrush;
  brush.colour = ResolveColour(colour);
  return Table().AddObject(brush);
}

Hgdiobj GetSysColorBrush(int32_t index) { return Table().SysColorBrush(index); }

// The object's type decides which slot of the context it takes. The result is meant for selecting
// the earlier object back.
Hgdiobj SelectObject(Hdc hdc, Hgdiobj handle) {
  Detail::GdiTable& table = Table();
  Detail::DeviceContext* dc = table.Dc(hdc);
  Detail::GdiObject* object = table.Object(handle);
  if (dc == nullptr || object == nullptr) return 0;
  Hgdiobj previous = 0;
  switch (object->type) {
    case Detail::GdiObject::Type::kBitmap:
      // A window context draws on the window's surface, so it cannot take a bitmap.
      if (dc->window != 0) return 0;
      previous = dc->bitmap;
      dc->bitmap = handle;
      break;
    case Detail::GdiObject::Type::kPen:
      previous = dc->pen;
      dc->pen = handle;
      break;
    case Detail::GdiObject::Type::kBrush:
      previous = dc->brush;
      dc->brush = handle;
      break;
  }
  // With nothing selected before, the new handle itself is returned, so that success is not
  // mistaken for the 0 of a failure.
  return previous != 0 ? previous : handle;
}

bool DeleteObject(Hgdiobj handle) { return Table().DeleteObject(handle); }

int32_t FillRect(Hdc hdc, const RectPx& rect, Hgdiobj brushHandle) {
  Detail::GdiTable& table = Table();
  Picture target = table.Target(hdc);
  Detail::GdiObject* brush = table.Object(brushHandle);
  if (!target || brush == nullptr || brush->type != Detail::GdiObject::Type::kBrush) return 0;
  const uint32_t argb = Argb(brush->colour);
  // The rectangle is clipped to the picture, right and bottom edges excluded. Left -5 and right 10
  // on a picture 8 wide fill columns 0 to 7. An empty or inverted rectangle paints nothing and
  // still returns 1.
  const int32_t left = std::max(0, rect.left);
  const int32_t top = std::max(0, rect.top);
  const int32_t right = std::min(target->width, rect.right);
  const int32_t bottom = std::min(target->height, rect.bottom);
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      target->pixels[static_cast<size_t>(y) * static_cast<size_t>(target->width) +
                     static_cast<size_t>(x)] = argb;
    }
  }
  return 1;
}

bool MoveToEx(Hdc hdc, int32_t x, int32_t y, PointPx* previous) {
  Detail::DeviceContext* dc = Table().Dc(hdc);
  if (dc == nullptr) return false;
  if (previous != nullptr) *previous = dc->position;
  dc->position = PointPx{x, y};
  return true;
}

bool LineTo(Hdc hdc, int32_t x, int32_t y) {
  Detail::GdiTable& table = Table();
  Detail::DeviceContext* dc = table.Dc(hdc);
  Picture target = table.Target(hdc);
  if (dc == nullptr || !target) return false;
  Colour colour = 0;
  int32_t width = 1;
  if (Detail::GdiObject* pen = table.Object(dc->pen)) {
    colour = pen->colour;
    width = pen->width;
  }
  const uint32_t argb = Argb(colour);
  // Bresenham from the current position to the end point, the end point excluded.
  int32_t x0 = dc->position.x;
  int32_t y0 = dc->position.y;
  const int32_t dx = std::abs(x - x0);
  const int32_t dy = -std::abs(y - y0);
  const int32_t sx = x0 < x ? 1 : -1;
  const int32_t sy = y0 < y ? 1 : -1;
  // `dy` is kept negative, so one error term serves both axes. From (0,0) to (3,1) it starts at 3
  // - 1 = 2, and the loop plots (0,0), (1,0) and (2,1), then stops on reaching (3,1).
  int32_t error = dx + dy;
  while (x0 != x || y0 != y) {
    Plot(*target, x0, y0, argb, width);
    // Taken once per step, so both tests see the error from before either axis moved; a diagonal
    // step passes both.
    const int32_t e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += sy;
    }
  }
  // The next LineTo continues from here and paints the end pixel this one left out. A line to the
  // current position paints nothing but succeeds.
  dc->position = PointPx{x, y};
  return true;
}

bool SetPixel(Hdc hdc, int32_t x, int32_t y, Colour colour) {
  Picture target = Table().Target(hdc);
  if (!target || x < 0 || y < 0 || x >= target->width || y >= target->height) return false;
  Plot(*target, x, y, Argb(colour), 1);
  return true;
}

// 0xFFFFFFFF reports a missing target or a point outside it; a fully transparent pixel reads as 0,
// the same as black.
Colour GetPixel(Hdc hdc, int32_t x, int32_t y) {
  Picture target = Table().Target(hdc);
  if (!target || x < 0 || y < 0 || x >= target->width || y >= target->height) return 0xFFFFFFFF;
  return PixelColour(*target, x, y);
}

bool BitBlt(Hdc destination, int32_t x, int32_t y, int32_t width, int32_t height, Hdc source,
            int32_t sourceX, int32_t sourceY, uint32_t rop) {
  // Plain copying is the one raster operation carried out. Pixels are transferred with their alpha
  // and replace the destination without blending.
  if (rop != kSrcCopy) return false;
  Detail::GdiTable& table = Table();
  Picture to = table.Target(destination);
  Picture from = table.Target(source);
  if (!to || !from) return false;
  const PixelImage copy = *from;  // source and destination may be the same
  for (int32_t row = 0; row < height; ++row) {
    const int32_t sy = sourceY + row;
    const int32_t dy = y + row;
    if (sy < 0 || sy >= copy.height || dy < 0 || dy >= to->height) continue;
    for (int32_t column = 0; column < width; ++column) {
      const int32_t sx = sourceX + column;
      const int32_t dx = x + column;
      // Skipping single pixels rather than moving the start keeps source and destination aligned:
      // with x = -2 and sourceX = 0, the first column written is 0, and it takes source column 2.
      if (sx < 0 || sx >= copy.width || dx < 0 || dx >= to->width) continue;
      to->pixels[static_cast<size_t>(dy) * static_cast<size_t>(to->width) +
                 static_cast<size_t>(dx)] = copy.At(sx, sy);
    }
  }
  return true;
}

bool TextOut(Hdc hdc, int32_t x, int32_t y, std::string_view text, Colour colour) {
  Detail::GdiTable& table = Table();
  Detail::DeviceContext* dc = table.Dc(hdc);
  Picture target = table.Target(hdc);
  if (dc == nullptr || !target) return false;
  cairo_surface_t* surface = Wrap(*target);
  cairo_t* cr = cairo_create(surface);
  Detail::ApplyFontOptions(cr);
  const Colour rgb = ResolveColour(colour);
  cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       ((rgb >> 16) & 0xFF) / 255.0);
  Detail::Layout(dc->font, text).Draw(cr, x, y);
  // The drawing context goes first and the surface is flushed before it is destroyed, so the text
  // has reached the picture's own pixels when the function returns.
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return true;
}

// Measures with the font of the context and needs no target picture, so nothing is created or
// drawn.
bool GetTextExtentPoint32(Hdc hdc, std::string_view text, SizePx* size) {
  Detail::DeviceContext* dc = Table().Dc(hdc);
  if (dc == nullptr || size == nullptr) return false;
  *size = MeasureText(dc->font, text);
  return true;
}

FontSpec FontOfDC(Hdc hdc) {
  Detail::DeviceContext* dc = Table().Dc(hdc);
  return dc == nullptr ? FontSpec{} : dc->font;
}

// Changes the font of this context alone; the window and contexts obtained later keep the window's
// font.
bool SetFontOfDC(Hdc hdc, const FontSpec& font) {
  Detail::DeviceContext* dc = Table().Dc(hdc);
  if (dc == nullptr) return false;
  dc->font = font;
  return true;
}

// The context is ignored, so memory contexts report the screen's values as well. An index not
// listed gives 0.
int32_t GetDeviceCaps(Hdc, int32_t index) {
  const SizePx screen = WindowSystem::Current().ScreenSize();
  switch (index) {
    case kHorzRes:
      return screen.cx;
    case kVertRes:
      return screen.cy;
    case kLogPixelsX:
    case kLogPixelsY:
      return kDotsPerInch;
    case kBitsPixel:
      return 32;
    default:
      return 0;
  }
}

}  // namespace QUARLO::Veldra::Platform::Ui
