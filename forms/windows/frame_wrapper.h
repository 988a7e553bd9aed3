// The wrapper `clsxmlMain` over a form's dialog frame: it creates the stand-alone or the embedded
// frame, forwards its members to whichever is in use and raises the frame's events on to the form
// object. Not thread-safe: used on the user-interface thread of its form; it owns its frame and
// keeps the receiver of its events without owning it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "forms/form_object.h"
#include "forms/windows/dialog_frame.h"
#include "forms/windows/frame_events.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

class clsxmlMain {
 public:
  explicit clsxmlMain(Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current());
  ~clsxmlMain();
  clsxmlMain(const clsxmlMain&) = delete;
  clsxmlMain& operator=(const clsxmlMain&) = delete;

  // The receiver of EndDialog, DoCmdBtn, EndPrompt, SetCurrentTab, SetCtrlFocus and KeyDown (the
  // embedded frame's EndPrompt and SetCtrlFocus do not reach it).
  void SetEvents(IFrameEvents* sink) { sink_ = sink; }

  // Stand-alone: shows the frame modeless (0) or modal (1; returns when it has closed).
  // Embedded: shows the frame window without activating it.
  void show(int16_t style);
  [[nodiscard]] Platform::Ui::Hdc hDC() const;
  [[nodiscard]] Platform::Ui::Hwnd hWnd() const;
  void Caption(const std::string& caption);
  // The frame as a generic form.
  [[nodiscard]] Platform::Ui::Form& Form() const;
  [[nodiscard]] xmlFrame& Frame() const;
  [[nodiscard]] Platform::Ui::CommandButton& CmdBtn(int16_t index) const;
  [[nodiscard]] Platform::Ui::Line& DarkLine() const;
  [[nodiscard]] Platform::Ui::Line& LightLine() const;
  // Position and size in twips; read values are rounded to whole twips.
  [[nodiscard]] int32_t Left() const;
  void Left(double twips);
  [[nodiscard]] int32_t width() const;
  void width(double twips);
  [[nodiscard]] int32_t Height() const;
  void Height(double twips);
  [[nodiscard]] int32_t Top() const;
  void Top(double twips);
  void clsBase(FormObject* form);
  // Creates the frame: the embedded one when OCX is set, else the stand-alone one.
  void Init();
  [[nodiscard]] bool OCX() const { return m_bOCX; }
  void OCX(bool on) { m_bOCX = on; }
  [[nodiscard]] bool HasFrame() const { return frame_ != nullptr; }
  // Creates cmd_btn(index), hidden, with the design values of element 0.
  void AddCmdBtn(int16_t index);
  void KeyDown(int16_t keyCode, int16_t shift);
  // Embedded: closes the frame without asking. Stand-alone: nothing.
  void ExtrnOCXQueryUnload();
  // Stand-alone: the first or last usable button takes the focus. Embedded: nothing.
  void SetCtrlFocus(bool forward);

 private:
  // Receives the frame's events and raises them on.
  class Relay final : public IFrameEvents {
   public:
    explicit Relay(clsxmlMain& owner) : owner_(owner) {}
    void EndDialog() override;
    void DoCmdBtn(int16_t& index) override;
    void EndPrompt(int32_t& answer) override;
    void SetCurrentTab() override;
    void SetCtrlFocus(bool forward) override;
    void KeyDown(int16_t& keyCode, int16_t& shift) override;

   private:
    clsxmlMain& owner_;
  };

  Platform::Ui::WindowSystem& system_;
  bool m_bOCX = false;
  std::unique_ptr<xmlFrame> frame_;
  Relay relay_{*this};
  IFrameEvents* sink_ = nullptr;
};

}  // namespace QUARLO::Veldra::Formulo
