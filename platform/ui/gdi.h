// Pictures and the drawing calls of the window system: device contexts of windows (their
// persistent drawing surfaces) and in memory, bitmaps, pens and brushes, filling, lines, block
// copies and text measurement on a device context. Not thread-safe: the objects belong to the
// window system of the calling thread (WindowSystem::Current()).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/text_metrics.h"
#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

// A picture: width x height premultiplied ARGB pixels (0xAARRGGBB), rows top to bottom.
struct PixelImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  [[nodiscard]] uint32_t At(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};
using Picture = std::shared_ptr<PixelImage>;

// A picture of the size filled with a colour (transparent when `opaque` is false).
[[nodiscard]] Picture CreatePicture(int32_t width, int32_t height, Colour fill, bool opaque = true);
// Reads a PNG file; nullptr when it cannot be read.
[[nodiscard]] Picture LoadPicture(const std::string& path);
// Writes a PNG file; false when it cannot be written.
[[nodiscard]] bool SavePicture(const Picture& picture, const std::string& path);
// The RGB colour of a pixel (alpha dropped).
[[nodiscard]] Colour PixelColour(const PixelImage& picture, int32_t x, int32_t y);

// Raster operation of BitBlt.
inline constexpr uint32_t kSrcCopy = 0x00CC0020;
// Pen styles.
inline constexpr int32_t kPsSolid = 0;

// ----- Device contexts -----
// The device context of a window: draws into the window's persistent surface (shown under its
// children), measures with the window's font. 0 for a handle that names no window.
[[nodiscard]] Hdc GetDC(Hwnd hwnd);
int32_t ReleaseDC(Hwnd hwnd, Hdc hdc);
// A memory device context (with a 1 x 1 bitmap selected until another is).
[[nodiscard]] Hdc CreateCompatibleDC(Hdc hdc);
bool DeleteDC(Hdc hdc);

// ----- Objects -----
[[nodiscard]] Hgdiobj CreateCompatibleBitmap(Hdc hdc, int32_t width, int32_t height);
// A bitmap holding a copy of the picture; and a picture copied from a bitmap (nullptr when the
// handle names no bitmap).
[[nodiscard]] Hgdiobj CreateBitmapFromPicture(const Picture& picture);
[[nodiscard]] Picture PictureFromBitmap(Hgdiobj bitmap);
[[nodiscard]] Hgdiobj CreatePen(int32_t style, int32_t width, Colour colour);
[[nodiscard]] Hgdiobj CreateSolidBrush(Colour colour);
// The brush of a system colour (it need not be deleted).
[[nodiscard]] Hgdiobj GetSysColorBrush(int32_t index);
// Selects a bitmap, pen or brush into a device context; answers the object it replaces (0 on
// failure). A bitmap can be selected into a memory device context only.
Hgdiobj SelectObject(Hdc hdc, Hgdiobj object);
bool DeleteObject(Hgdiobj object);

// ----- Drawing -----
int32_t FillRect(Hdc hdc, const RectPx& rect, Hgdiobj brush);
bool MoveToEx(Hdc hdc, int32_t x, int32_t y, PointPx* previous);
// Draws with the selected pen from the current position to (x, y), the end point excluded.
bool LineTo(Hdc hdc, int32_t x, int32_t y);
bool SetPixel(Hdc hdc, int32_t x, int32_t y, Colour colour);
[[nodiscard]] Colour GetPixel(Hdc hdc, int32_t x, int32_t y);
// Copies a block of pixels between device contexts (only kSrcCopy is supported).
bool BitBlt(Hdc destination, int32_t x, int32_t y, int32_t width, int32_t height, Hdc source,
            int32_t sourceX, int32_t sourceY, uint32_t rop);
// Draws text with the device context's font in `colour`, its top-left corner at (x, y).
bool TextOut(Hdc hdc, int32_t x, int32_t y, std::string_view text, Colour colour);

// ----- Measures -----
// The extent of a text in the device context's font, in pixels.
bool GetTextExtentPoint32(Hdc hdc, std::string_view text, SizePx* size);
// The font of a device context (the window's font for a window's context).
[[nodiscard]] FontSpec FontOfDC(Hdc hdc);
bool SetFontOfDC(Hdc hdc, const FontSpec& font);
// kHorzRes, kVertRes (the screen's size), kLogPixelsX, kLogPixelsY (96), kBitsPixel (32).
[[nodiscard]] int32_t GetDeviceCaps(Hdc hdc, int32_t index);

}  // namespace QUARLO::Veldra::Platform::Ui
