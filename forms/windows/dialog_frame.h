// The dialog frames around a form's page: `xmlMain`, the stand-alone frame (a top-level window
// with a fixed dialog border), and `xmlMainOCX`, the embedded frame (borderless, made a child of
// the host's window). Both carry the command buttons `cmd_btn` and the separator lines, turn
// clicks, accelerators, focus moves and close requests into frame events, and put the focus into
// the page. Not thread-safe: each frame lives on the user-interface thread of its form; its
// wrapper owns it, and it keeps the form object and the event sink without owning them.
#pragma once

#include <cstdint>

#include "forms/form_object.h"
#include "forms/shared_state.h"
#include "forms/windows/frame_events.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::Formulo {

// What both frames share.
class xmlFrame : public Platform::Ui::Form {
 public:
  ~xmlFrame() override;

  // Keeps the form object and its shared state; must come before any other use.
  void clsBase(FormObject* form);
  // The receiver of the frame's events (the wrapper); nullptr raises nothing.
  void SetEvents(IFrameEvents* sink) { events_ = sink; }
  [[nodiscard]] bool IsEmbedded() const { return embedded_; }

  // Accelerators: Alt alone with a key other than Alt presses the command whose caption marks
  // that key's letter.
  void KeyDown(int16_t& keyCode, int16_t& shift);
  // The buttons' click handler: raises DoCmdBtn.
  void cmd_btn_Click(int16_t index);
  [[nodiscard]] Platform::Ui::CommandButton& cmd_btn(int16_t index) const;
  [[nodiscard]] Platform::Ui::Line& DarkLine() const;
  [[nodiscard]] Platform::Ui::Line& LightLine() const;
  [[nodiscard]] int16_t ActivateCount() const { return m_nActivateCount; }

 protected:
  xmlFrame(Platform::Ui::WindowSystem& system, const char* name, bool embedded);
  void OnUnloaded() override;

  // Removes cmd_btn elements nCtrlCmdBtn - 1 down to 1, ignoring every error.
  void UnloadCmdButtons();
  // Puts the focus into the page at the first two activations.
  void FocusIntoPage();

  FormObject* m_clsBase = nullptr;
  clssGlobals_* m_clsGlobals = nullptr;
  IFrameEvents* events_ = nullptr;
  int16_t m_nActivateCount = 0;

 private:
  void BindHandlers();
  bool embedded_;
  bool closing_ = false;
};

// The stand-alone frame.
class xmlMain : public xmlFrame {
 public:
  explicit xmlMain(Platform::Ui::WindowSystem& system);
  // The first (forward) or last usable command button takes the focus; nothing when none is.
  void SetCtrlFocus(bool forward);
};

// The embedded frame.
class xmlMainOCX : public xmlFrame {
 public:
  explicit xmlMainOCX(Platform::Ui::WindowSystem& system);
  // Closes the frame without asking.
  void ExtrnOCXQueryUnload();
};

}  // namespace QUARLO::Veldra::Formulo
