// Test support: an Xvfb server of the test's own (-displayfd, so parallel tests never share a
// display; no window manager), for tests that show live windows and drive them with xdotool.
// Not thread-safe: a display belongs to the test that started it; the server stops with it.
#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::TestSupport {

// True when both Xvfb and xdotool are installed (scripts/setup installs them).
[[nodiscard]] bool XvfbAndXdotoolInstalled();

class VirtualDisplay {
 public:
  // Starts the server (1024 by 768 pixels, `depth` bits a pixel); Name() is empty when it could
  // not start.
  explicit VirtualDisplay(int depth = 24);
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // The display's name (":N").
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  ChildProcess server_;  // stopped when the object goes
  std::string name_;
};

// A display of the test's own that the environment names while the object lives (DISPLAY set,
// WAYLAND_DISPLAY unset), so that a window system opened live uses it. Name() is empty when the
// server could not start.
class NamedVirtualDisplay {
 public:
  explicit NamedVirtualDisplay(int depth = 24) : display_(depth) {
    if (!display_.Name().empty()) {
      environment_.Set("DISPLAY", display_.Name()).Unset("WAYLAND_DISPLAY");
    }
  }
  [[nodiscard]] const std::string& Name() const { return display_.Name(); }

 private:
  VirtualDisplay display_;
  EnvironmentScope environment_;
};

}  // namespace QUARLO::Veldra::TestSupport
