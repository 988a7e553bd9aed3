// The events that windows raise to the handlers of their form, with the arguments the handlers
// may change (KeyCode, KeyAscii, Cancel). The order in which they come is in README.md.
// Thread-safety: events are raised and handled on the thread of the window system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

class Window;

enum class Ev : uint8_t {
  kInitialize,
  kLoad,
  kResize,
  kActivate,
  kDeactivate,
  kPaint,
  kQueryUnload,
  kUnload,
  kGotFocus,
  kLostFocus,
  kClick,
  kDblClick,
  kChange,
  kKeyDown,
  kKeyPress,
  kKeyUp,
  kMouseDown,
  kMouseUp,
  kMouseMove,
  kScroll,
  kDateClick,
  kItemClick,
  kColumnClick,
  kNodeClick,
};

// The name of an event as handlers are named after it ("Click", "KeyDown", ...).
[[nodiscard]] const char* EventName(Ev kind);

struct EventArgs {
  Ev kind = Ev::kClick;
  Window* source = nullptr;  // the control (or form) that raised the event
  int16_t index = -1;        // its control-array index, -1 outside an array
  int16_t keyCode = 0;       // KeyDown, KeyUp; a handler that sets 0 swallows the key
  int16_t keyAscii = 0;      // KeyPress; a handler that sets 0 swallows the character
  int16_t shift = 0;         // KeyDown, KeyUp, Mouse*: kShiftMask | kCtrlMask | kAltMask
  int16_t button = 0;        // Mouse*: kLeftButton, kRightButton, kMiddleButton
  float x = 0;               // Mouse*: position in the control's scale (twips, or pixels for
  float y = 0;               //   forms and picture boxes whose ScaleMode is pixels)
  int16_t cancel = 0;        // QueryUnload, Unload: non-zero keeps the form
  int16_t unloadMode = 0;    // QueryUnload: kFormControlMenu, kFormCode, kFormOwner
  Date date;                 // DateClick
  int32_t item = 0;          // ItemClick (1-based item), ColumnClick (1-based column),
                             // NodeClick (node id)
};

using EventHandler = std::function<void(EventArgs&)>;

}  // namespace QUARLO::Veldra::Platform::Ui
