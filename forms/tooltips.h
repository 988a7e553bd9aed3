// `clsTT`: the tooltips of a page's controls through one tooltip window, one tool per control.
// Not thread-safe: used on the user-interface thread of its page; it owns its tooltip window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/common_controls.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::Formulo {

class clsTT {
 public:
  clsTT() = default;
  ~clsTT();
  clsTT(const clsTT&) = delete;
  clsTT& operator=(const clsTT&) = delete;

  // The time a tip stays and the delay before it shows, in milliseconds (clamped to 0..32767).
  void VisibleTime(int32_t milliseconds);
  void DelayTime(int32_t milliseconds);
  // Creates the tooltip window owned by the form (tips wrap at 400 pixels); its handle.
  void CreateTool(Platform::Ui::Form& owner, Platform::Ui::Hwnd* tooltip);
  // Replaces the text of the window's tool; nothing when it has none.
  void changeText(Platform::Ui::Hwnd window, const std::string& text);
  // Adds a tool for the window unless it has one; *ok is the add's result.
  void AddTool(Platform::Ui::Hwnd window, const std::string& text, bool* ok);
  [[nodiscard]] int32_t ToolCount() const;
  [[nodiscard]] Platform::Ui::ToolTipWindow* Window() const { return tip_.get(); }

 private:
  std::unique_ptr<Platform::Ui::ToolTipWindow> tip_;
};

}  // namespace QUARLO::Veldra::Formulo
