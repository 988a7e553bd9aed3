#include "forms/windows/dialog_frame.h"

#include <exception>
#include <string>

#include "forms/form_strings.h"
#include "forms/thread_state.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::CommandButton;
using Platform::Ui::Ev;
using Platform::Ui::EventArgs;
using Platform::Ui::Form;
using Platform::Ui::Hwnd;
using Platform::Ui::Line;
using Platform::Ui::Window;

namespace {

// The frames' design: the first command button and the two separator lines.
void FrameDesign(Form& f, bool embedded) {
  f.SetCaption("xfdWindow");
  f.SetKeyPreview(true);
  f.SetBorderStyle(embedded ? 0 : 3);
  CommandButton& ok = f.Add<CommandButton>("cmd_btn", nullptr, 0);
  ok.SetCaption("&OK");
  ok.Move(0, 0, 1200, 345);
  // The first button comes last in the tab order.
  ok.SetTabIndex(32765);
  f.Add<Line>("DarkLine").SetBorderColor(Platform::Ui::Rgb(0x40, 0x40, 0x40));
  f.Add<Line>("LightLine").SetBorderColor(Platform::Ui::Rgb(0x80, 0x80, 0x80));
}

// The class name holds both words, letter case ignored.
bool ClassHolds(Hwnd hwnd, const char* a, const char* b) {
  const std::string name = Platform::Ui::GetClassName(hwnd);
  return ContainsNoCase(name, a) && ContainsNoCase(name, b);
}

bool IsFrameControl(Hwnd hwnd) { return ClassHolds(hwnd, "THUNDER", "FRAME"); }

}  // namespace

xmlFrame::xmlFrame(Platform::Ui::WindowSystem& system, const char* name, bool embedded)
    : Form(system, name, [embedded](Form& f) { FrameDesign(f, embedded); }), embedded_(embedded) {
  BindHandlers();
}

xmlFrame::~xmlFrame() = default;

void xmlFrame::clsBase(FormObject* form) {
  m_clsBase = form;
  m_clsGlobals = form != nullptr ? &form->Globals() : nullptr;
}

void xmlFrame::BindHandlers() {
  On(Ev::kLoad, [this](EventArgs&) { m_nActivateCount = 0; });
  On("cmd_btn", Ev::kClick, [this](EventArgs& e) { cmd_btn_Click(e.index); });
  // Keys that reach the frame itself: only Ctrl+F1 goes on, to the page's help.
  On(Ev::kKeyDown, [this](EventArgs& e) {
    if (e.keyCode == 112 && e.shift == 2 && events_ != nullptr) {
      int16_t key = e.keyCode;
      int16_t shift = e.shift;
      events_->KeyDown(key, shift);
    }
  });
  On("cmd_btn", Ev::kGotFocus, [this](EventArgs&) {
    const Hwnd page = Platform::Ui::GetWindow(hWnd(), Platform::Ui::kGwChild);
    if (page != 0) Platform::Ui::EnableWindow(page, true);
  });
  On(Ev::kActivate, [this](EventArgs&) {
    System().SetMousePointer(Platform::Ui::kPointerDefault);
    if (m_nActivateCount < INT16_MAX) ++m_nActivateCount;
    if (m_nActivateCount <= 2) FocusIntoPage();
  });
  On(Ev::kPaint, [](EventArgs&) {
    const int32_t last = ThreadState().g_hLastFocusWnd;
    if (last > 0 && Platform::Ui::IsWindow(last)) Platform::Ui::SetFocus(last);
  });
  On(Ev::kQueryUnload, [this](EventArgs& e) {
    if (m_clsGlobals != nullptr && m_clsGlobals->g_bIsDirty && events_ != nullptr) {
      int32_t answer = 0;
      events_->EndPrompt(answer);
      if (answer == 2) {
        e.cancel = 1;
        return;
      }
    }
    UnloadCmdButtons();
  });
}

void xmlFrame::OnUnloaded() {
  // The frame is closed: the wrapper (and through it the form object) hears of it last, since
  // its handler may let the frame go.
  if (events_ != nullptr) events_->EndDialog();
}

void xmlFrame::KeyDown(int16_t& keyCode, int16_t& shift) {
  if (shift != 4 || keyCode == 18) return;
  if (embedded_ && m_clsGlobals != nullptr && m_clsGlobals->mb_Parent) return;
  if (m_clsGlobals == nullptr) return;
  const std::string accel(1, static_cast<char>(keyCode & 0xFF));
  int32_t code = -1;
  std::shared_ptr<clsCmdInfo> info;
  if (m_clsGlobals->gclsCmdBtn->GetCmdAtAccel(accel, &code, &info)) cmd_btn_Click(info->nIndex);
}

void xmlFrame::cmd_btn_Click(int16_t index) {
  if (events_ == nullptr) return;
  int16_t argument = index;
  events_->DoCmdBtn(argument);
}

CommandButton& xmlFrame::cmd_btn(int16_t index) const {
  return Control<CommandButton>("cmd_btn", index);
}

Line& xmlFrame::DarkLine() const { return Control<Line>("DarkLine"); }
Line& xmlFrame::LightLine() const { return Control<Line>("LightLine"); }

void xmlFrame::UnloadCmdButtons() {
  if (m_clsGlobals == nullptr) return;
  for (int16_t i = static_cast<int16_t>(m_clsGlobals->nCtrlCmdBtn - 1); i >= 1; --i) {
    try {
      UnloadControl("cmd_btn", i);
    } catch (const std::exception&) {
      // An element already gone does not stop the close.
    }
  }
}

void xmlFrame::FocusIntoPage() {
  const Hwnd page = Platform::Ui::GetWindow(hWnd(), Platform::Ui::kGwChild);
  Window* pageWindow = System().FromHandle(page);
  if (pageWindow == nullptr || pageWindow->GetKind() != Platform::Ui::Kind::kForm) return;
  auto& pageForm = static_cast<Form&>(*pageWindow);
  if (ThreadState().gbListHeaderKept) {
    // List mode: the page's list view.
    Window* list = pageForm.FindControl("mlv");
    if (list != nullptr && list->IsWindowed()) Platform::Ui::SetFocus(list->hWnd());
    return;
  }
  // The page's control frame holds the generated controls: the top-most of its windows is
  // chosen (equal tops keep the earlier one).
  Window* controls = pageForm.FindControl("ctrls_f");
  if (controls == nullptr || controls->hWnd() == 0) return;
  Hwnd choice = Platform::Ui::GetWindow(controls->hWnd(), Platform::Ui::kGwChild);
  if (choice == 0) return;
  auto topLeftOf = [](Hwnd hwnd) {
    Platform::Ui::RectPx rect;
    (void)Platform::Ui::GetWindowRect(hwnd, &rect);
    return rect;
  };
  for (Hwnd w = Platform::Ui::GetWindow(choice, Platform::Ui::kGwHwndNext); w != 0;
       w = Platform::Ui::GetWindow(w, Platform::Ui::kGwHwndNext)) {
    if (!Platform::Ui::IsWindowVisible(w)) continue;
    if (Platform::Ui::GetWindowText(w).substr(0, 3) == "{T}") continue;
    const Platform::Ui::RectPx mine = topLeftOf(w);
    const Platform::Ui::RectPx chosen = topLeftOf(choice);
    const bool above =
        mine.top < chosen.top && (mine.top >= 0 || (mine.left >= 0 && mine.left <= chosen.left));
    if (above || !Platform::Ui::IsWindowVisible(choice)) choice = w;
  }
  if (!Platform::Ui::IsWindow(choice)) return;
  if (!embedded_ && IsFrameControl(choice)) {
    // A frame on top: the first control inside it, or nothing usable when that is disabled.
    const Hwnd inner = Platform::Ui::GetWindow(choice, Platform::Ui::kGwChild);
    if (inner == 0 || !Platform::Ui::IsWindowEnabled(inner)) {
      (void)Platform::Ui::SetFocus(controls->hWnd());
      return;
    }
    choice = inner;
  }
  (void)Platform::Ui::SetFocus(choice);
}

xmlMain::xmlMain(Platform::Ui::WindowSystem& system) : xmlFrame(system, "xmlMain", false) {
  // Leaving the last button forward, or the first backward with the left Shift key, hands the
  // focus to the page.
  On("cmd_btn", Ev::kLostFocus, [this](EventArgs& e) {
    if (events_ == nullptr) return;
    const int16_t count = static_cast<int16_t>(ArrayIndexes("cmd_btn").size());
    const bool leftShift = Platform::Ui::GetKeyState(Platform::Ui::Vk::kLShift) < 0;
    if (e.index == count - 1) {
      if (!leftShift) events_->SetCtrlFocus(true);
    } else if (e.index == 0 && leftShift) {
      events_->SetCtrlFocus(false);
    }
  });
}

void xmlMain::SetCtrlFocus(bool forward) {
  const std::vector<int16_t> indexes = ArrayIndexes("cmd_btn");
  const int16_t count = static_cast<int16_t>(indexes.size());
  for (int16_t step = 0; step < count; ++step) {
    const int16_t i = forward ? step : static_cast<int16_t>(count - 1 - step);
    Window* button = FindControl("cmd_btn", i);
    if (button == nullptr || !button->Visible() || !button->Enabled()) continue;
    if (System().SetFocus(button)) return;
  }
}

xmlMainOCX::xmlMainOCX(Platform::Ui::WindowSystem& system) : xmlFrame(system, "xmlMainOCX", true) {}

void xmlMainOCX::ExtrnOCXQueryUnload() {
  if (m_clsGlobals != nullptr) UnloadCmdButtons();
  Unload(Platform::Ui::kFormCode);
}

}  // namespace QUARLO::Veldra::Formulo
