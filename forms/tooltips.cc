/*
 * Passes tooltip settings and texts on to one tooltip window. CreateTool has to come first: before
 * it there is no window, so times and texts are dropped and AddTool reports false.
 */
#include "forms/tooltips.h"

#include <algorithm>

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::ToolTipWindow;

clsTT::~clsTT() = default;

void clsTT::VisibleTime(int32_t milliseconds) {
  if (tip_) tip_->SetDelayTime(ToolTipWindow::kAutoPop, std::clamp(milliseconds, 0, 32767));
}

void clsTT::DelayTime(int32_t milliseconds) {
  if (tip_) tip_->SetDelayTime(ToolTipWindow::kInitial, std::clamp(milliseconds, 0, 32767));
}

void clsTT::CreateTool(Platform::Ui::Form& owner, Platform::Ui::Hwnd* tooltip) {
  // A second call replaces the earlier window object.
  tip_ = std::make_unique<ToolTipWindow>(owner);
  tip_->SetMaxTipWidth(400);
  if (tooltip != nullptr) *tooltip = tip_->hWnd();
}

void clsTT::changeText(Platform::Ui::Hwnd window, const std::string& text) {
  if (tip_ && tip_->FindTool(window) != nullptr) (void)tip_->UpdateTipText(window, text);
}

void clsTT::AddTool(Platform::Ui::Hwnd window, const std::string& text, bool* ok) {
  *ok = false;
  // A window that already has a tool also gives false; changeText is the way to alter its text.
  if (!tip_ || tip_->FindTool(window) != nullptr) return;
  *ok = tip_->AddTool(window, ToolTipWindow::kIdIsHwnd | ToolTipWindow::kSubclass, text);
}

int32_t clsTT::ToolCount() const { return tip_ ? tip_->ToolCount() : 0; }

}  // namespace QUARLO::Veldra::Formulo
