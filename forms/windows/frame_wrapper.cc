/*
 * Gives the form object one interface over two kinds of dialog frame. The OCX flag is chosen
 * first, then Init builds the matching frame; the forwarding members need that frame and must not
 * be called earlier. Events go the other way, from the frame through relay_ to sink_, and are
 * dropped while no sink is set.
 */
#include "forms/windows/frame_wrapper.h"

#include <cmath>

#include "platform/ui/controls.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

clsxmlMain::clsxmlMain(Platform::Ui::WindowSystem& system) : system_(system) {}

clsxmlMain::~clsxmlMain() {
  // relay_ is declared after frame_ and so is destroyed before it; cutting the link here keeps a
  // closing frame from calling a relay that is gone.
  if (frame_) frame_->SetEvents(nullptr);
}

// The OCX flag must not change after this call, since later casts of frame_ rely on it to tell the
// frame's type.
void clsxmlMain::Init() {
  if (m_bOCX) {
    frame_ = std::make_unique<xmlMainOCX>(system_);
  } else {
    frame_ = std::make_unique<xmlMain>(system_);
  }
  frame_->SetEvents(&relay_);
  frame_->Load();
}

void clsxmlMain::show(int16_t style) {
  if (m_bOCX) {
    (void)Platform::Ui::ShowWindow(frame_->hWnd(), Platform::Ui::kSwShowNa);
  } else {
    frame_->Show(style);
  }
}

Platform::Ui::Hdc clsxmlMain::hDC() const { return frame_->hDC(); }
Platform::Ui::Hwnd clsxmlMain::hWnd() const { return frame_->hWnd(); }
void clsxmlMain::Caption(const std::string& caption) { frame_->SetCaption(caption); }
Platform::Ui::Form& clsxmlMain::Form() const { return *frame_; }
xmlFrame& clsxmlMain::Frame() const { return *frame_; }
Platform::Ui::CommandButton& clsxmlMain::CmdBtn(int16_t index) const {
  return frame_->cmd_btn(index);
}
Platform::Ui::Line& clsxmlMain::DarkLine() const { return frame_->DarkLine(); }
Platform::Ui::Line& clsxmlMain::LightLine() const { return frame_->LightLine(); }

// Halves are rounded away from zero: 1200.5 reads as 1201. The setters pass fractions on
// unrounded.
int32_t clsxmlMain::Left() const { return static_cast<int32_t>(std::lround(frame_->Left())); }
void clsxmlMain::Left(double twips) { frame_->SetLeft(twips); }
int32_t clsxmlMain::width() const { return static_cast<int32_t>(std::lround(frame_->Width())); }
void clsxmlMain::width(double twips) { frame_->SetWidth(twips); }
int32_t clsxmlMain::Height() const { return static_cast<int32_t>(std::lround(frame_->Height())); }
void clsxmlMain::Height(double twips) { frame_->SetHeight(twips); }
int32_t clsxmlMain::Top() const { return static_cast<int32_t>(std::lround(frame_->Top())); }
void clsxmlMain::Top(double twips) { frame_->SetTop(twips); }

// Until a form object is set, the frame ignores accelerators and closes without a prompt.
void clsxmlMain::clsBase(FormObject* form) { frame_->clsBase(form); }

// Element 0 comes from the frame's design, so added buttons count from 1.
void clsxmlMain::AddCmdBtn(int16_t index) { (void)frame_->LoadControl("cmd_btn", index); }

void clsxmlMain::KeyDown(int16_t keyCode, int16_t shift) { frame_->KeyDown(keyCode, shift); }

void clsxmlMain::ExtrnOCXQueryUnload() {
  if (m_bOCX) static_cast<xmlMainOCX&>(*frame_).ExtrnOCXQueryUnload();
}

void clsxmlMain::SetCtrlFocus(bool forward) {
  if (!m_bOCX) static_cast<xmlMain&>(*frame_).SetCtrlFocus(forward);
}

void clsxmlMain::Relay::EndDialog() {
  if (owner_.sink_ != nullptr) owner_.sink_->EndDialog();
}
void clsxmlMain::Relay::DoCmdBtn(int16_t& index) {
  if (owner_.sink_ != nullptr) owner_.sink_->DoCmdBtn(index);
}
// With the embedded frame the answer remains 0, and since the frame stops its closing only on 2,
// it closes.
void clsxmlMain::Relay::EndPrompt(int32_t& answer) {
  // The embedded frame's prompt reaches nobody: its answer stays as it is.
  if (owner_.sink_ != nullptr && !owner_.m_bOCX) owner_.sink_->EndPrompt(answer);
}
void clsxmlMain::Relay::SetCurrentTab() {
  if (owner_.sink_ != nullptr) owner_.sink_->SetCurrentTab();
}
// Reports focus leaving the buttons for the page; the wrapper's own SetCtrlFocus moves it the
// opposite way, onto a button.
void clsxmlMain::Relay::SetCtrlFocus(bool forward) {
  if (owner_.sink_ != nullptr && !owner_.m_bOCX) owner_.sink_->SetCtrlFocus(forward);
}
void clsxmlMain::Relay::KeyDown(int16_t& keyCode, int16_t& shift) {
  if (owner_.sink_ != nullptr) owner_.sink_->KeyDown(keyCode, shift);
}

}  // namespace QUARLO::Veldra::Formulo
