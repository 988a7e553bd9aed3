// The live half of the window system: shown top-level forms as real desktop windows (GTK 3),
// drawn from the same rendering as pictures, with mouse and keys fed into the model; and GTK's
// choosers for the common dialogs. Only gtk_display.cc sees GTK. Not thread-safe: used on the
// thread that opened it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

class Form;
class Window;
class WindowSystem;

// One object of a live window's accessible tree, as the desktop's accessibility layer gives it.
struct AccessibleNode {
  int32_t depth = 0;        // 0 for the objects right below the window's own
  std::string role;         // the layer's name of the role: "push button", "text", "label", ...
  std::string name;         // a caption, or the caption of the label that names the control
  std::string description;  // the text a text box or combo box shows
  bool focused = false;
  bool enabled = false;
  bool showing = false;
};

class ILiveDisplay {
 public:
  virtual ~ILiveDisplay() = default;
  // A top-level window became shown, hidden, or changed its caption, position or size.
  virtual void Shown(Window& window) = 0;
  virtual void Hidden(Window& window) = 0;
  virtual void Changed(Window& window) = 0;
  // Something may look different: every live window is drawn again.
  virtual void Redraw() = 0;
  // Handles the desktop's pending events without waiting; true when any was handled.
  virtual bool Pump() = 0;
  // Waits up to `limit` for a desktop event and handles what came; true when any was handled.
  virtual bool Wait(std::chrono::milliseconds limit) = 0;
  // Draws pending changes now, so the desktop shows the model's state.
  virtual void Flush() = 0;
  // Writes what the desktop shows of a live window to a PNG file (a screenshot).
  [[nodiscard]] virtual bool Screenshot(Window& window, const std::string& path) = 0;
  // The same without drawing first: what the desktop shows at this moment.
  [[nodiscard]] virtual bool Capture(Window& window, const std::string& path) = 0;
  // Every accessible object of a live window, walked through the accessibility layer.
  [[nodiscard]] virtual std::vector<AccessibleNode> AccessibleTree(Window& window) = 0;
  // The screen's size in pixels.
  [[nodiscard]] virtual SizePx ScreenSize() const = 0;
  // GTK choosers; false when cancelled.
  virtual bool FileDialog(const FileDialogRequest& request, std::vector<std::string>* files) = 0;
  virtual bool ColourDialog(Hwnd owner, Colour initial, Colour* chosen) = 0;
  virtual bool FontDialog(Hwnd owner, FontChoice* chosen) = 0;
  virtual bool FolderDialog(Hwnd owner, const std::string& title, const std::string& start,
                            std::string* folder) = 0;
};

// True when the environment names a display (DISPLAY or WAYLAND_DISPLAY).
[[nodiscard]] bool DisplayNamed();
// Opens the desktop for the window system; nullptr when there is no display or GTK cannot open it.
[[nodiscard]] std::unique_ptr<ILiveDisplay> OpenLiveDisplay(WindowSystem& system);

}  // namespace QUARLO::Veldra::Platform::Ui
