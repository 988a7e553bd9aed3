// The events a dialog frame raises to its wrapper and the wrapper raises on to the form object.
// Thread-safety: raised and handled on the form's user-interface thread; arguments passed by
// reference carry the handler's answer back to the raising frame.
#pragma once

#include <cstdint>

namespace QUARLO::Veldra::Formulo {

class IFrameEvents {
 public:
  // The frame has closed.
  virtual void EndDialog() = 0;
  // A command button was clicked or its accelerator typed.
  virtual void DoCmdBtn(int16_t& index) = 0;
  // A changed form is being closed by other means than a command: 6 Yes, 7 No, 2 Cancel (keeps
  // the frame open); 0 on entry.
  virtual void EndPrompt(int32_t& answer) = 0;
  virtual void SetCurrentTab() = 0;
  // The focus leaves the buttons: into the page's first (true) or last (false) control.
  virtual void SetCtrlFocus(bool forward) = 0;
  // Ctrl+F1 reached the frame.
  virtual void KeyDown(int16_t& keyCode, int16_t& shift) = 0;

 protected:
  ~IFrameEvents() = default;
};

}  // namespace QUARLO::Veldra::Formulo
