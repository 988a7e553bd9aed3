// The events the dialog page raises to its form object, in their declaration order. Arguments
// passed by reference carry the handler's answer back to the page.
// Thread-safety: raised and handled on the form's user-interface thread, one at a time.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Formulo {

class IPageEvents {
 public:
  // The page unloaded itself on OK, SAVE_AND_EXIT or CANCEL.
  virtual void DialogClosed() = 0;
  // SAVE: the updated instance is to be saved.
  virtual void saveUpdates() = 0;
  // The selected tab changed: the scroll range of that page (1-based) is to be set.
  virtual void setScrollRange(int16_t tab) = 0;
  // The scroll bar moved to a value.
  virtual void VScroll(int16_t value) = 0;
  // APPLY, or a slider released.
  virtual void Apply() = 0;
  // Runs a script procedure ("language:procedure[:words]").
  virtual void DoScript(const std::string& spec, const std::string& reserved,
                        const std::string& args, int32_t& errorCode, int32_t& result) = 0;
  // Runs the procedure of that name in whichever script defines it; nothing when none does.
  virtual void doScriptEvent(const std::string& procedure, const std::string& reserved,
                             std::string& args, int32_t& errorCode, int32_t& result) = 0;
  // A user dialog: the current text in, the reply out.
  virtual void doUserDlg(const std::string& current, std::string& reply) = 0;
  // Declared for the frame's prompt; the page never raises it.
  virtual void EndPrompt(int32_t& answer) = 0;
  // A selection in a combo box that drives a conditional reload; answer 243 when the same entry
  // was chosen again, 255 closes the dialog.
  virtual void CmbClick(int32_t window, std::string& tag, std::string& value, int16_t& answer) = 0;
  virtual void KeyDown(int16_t& keyCode, int16_t& shift) = 0;
  // A control's script event, for the host's Notify.
  virtual void SetEvent(const std::string& id, const std::string& name, const std::string& args,
                        const std::string& userData, int32_t window) = 0;
  virtual void lvClick(const std::string& path, int16_t number) = 0;
  virtual void lvDblClick(const std::string& path, int16_t number) = 0;
  virtual void lvPreDblClick(const std::string& path, bool& cancel) = 0;
  // The focus leaves the page forward (true) or backward.
  virtual void SetCtrlFocus(bool forward) = 0;

 protected:
  ~IPageEvents() = default;
};

}  // namespace QUARLO::Veldra::Formulo
