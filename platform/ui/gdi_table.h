// Inside the window system: the table of device contexts, drawing objects and the persistent
// drawing surfaces of windows. Only the layer's own sources include this header.
// Not thread-safe: belongs to one window system.
#pragma once

#include <cstdint>
#include <map>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui::Detail {

struct DeviceContext {
  Hwnd window = 0;  // 0 for a memory device context
  Hgdiobj bitmap = 0;
  Hgdiobj pen = 0;
  Hgdiobj brush = 0;
  FontSpec font;
  PointPx position;
};

struct GdiObject {
  enum class Type : uint8_t { kBitmap, kPen, kBrush };
  Type type = Type::kBrush;
  Picture bitmap;
  Colour colour = 0;
  int32_t width = 1;
  bool stock = false;
};

class GdiTable {
 public:
  GdiTable() = default;
  GdiTable(const GdiTable&) = delete;
  GdiTable& operator=(const GdiTable&) = delete;

  // A device context drawing on the window's surface, with the window's font.
  [[nodiscard]] Hdc WindowDC(Window& window);
  void ReleaseWindowDC(Hdc hdc);
  [[nodiscard]] Hdc MemoryDC();
  bool DeleteDC(Hdc hdc);
  [[nodiscard]] DeviceContext* Dc(Hdc hdc);
  [[nodiscard]] Hgdiobj AddObject(GdiObject object);
  [[nodiscard]] GdiObject* Object(Hgdiobj handle);
  bool DeleteObject(Hgdiobj handle);
  [[nodiscard]] Hgdiobj SysColorBrush(int32_t index);
  // The picture a device context draws on; nullptr for an unknown one.
  [[nodiscard]] Picture Target(Hdc hdc);
  // The persistent surface of a window: created on first use at the client size, grown with it.
  [[nodiscard]] Picture Surface(Window& window, bool create);
  // A window went away: its surface and device contexts go too.
  void Forget(Hwnd hwnd);

 private:
  std::map<Hdc, DeviceContext> dcs_;
  std::map<Hgdiobj, GdiObject> objects_;
  std::map<Hwnd, Picture> surfaces_;
  std::map<Hwnd, Window*> surfaceWindows_;
  std::map<int32_t, Hgdiobj> sysBrushes_;
  uint32_t next_ = 0x1000;
};

}  // namespace QUARLO::Veldra::Platform::Ui::Detail
