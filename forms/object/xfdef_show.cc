// Showing the form: the documents completed, the instance model built, page and frame created,
// the builder run, the controls filled and the frame shown stand-alone or in the host's window.
#include <exception>

#include "forms/control_binding.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/system_helpers.h"
#include "forms/thread_state.h"
#include "forms/value_conversion.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Hwnd;

namespace {

// Counts the calls that may still use a frame or page being let go.
class BusyScope {
 public:
  explicit BusyScope(int32_t& depth) : depth_(depth) { ++depth_; }
  ~BusyScope() { --depth_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int32_t& depth_;
};

}  // namespace

bool XFDef::show() {
  if (busy_ == 0) FreeRetired();
  BusyScope busy(busy_);
  try {
    clssGlobals_& g = Globals();
    if (modAPIIMP::IsTrue(GetRuntimeProperty("SPATIALREFERENCEDIALOG"))) {
      ShowSpatialReferenceDialog();
      return false;
    }
    // The documents a host left out are made from the others.
    if (!g.xad_ && g.xml) SetXADef(g.xml->Xml());
    if (!g.xml) SetInputXml(CreateDefaultXml());
    if (!xfdDocument_ && g.xml) {
      Platform::Xml::Document copy;
      if (copy.LoadXml(g.xml->Xml())) {
        for (;;) {
          const Platform::Xml::Node block = copy.SelectSingleNode("//X_DEF");
          if (block.IsNull()) break;
          (void)block.ParentNode().RemoveChild(block);
        }
        SetXFDef(copy.Xml());
      }
    }
    clssGlobals_& state = Globals();
    const int16_t pointer = system_.MousePointer();
    system_.SetMousePointer(Platform::Ui::kPointerHourglass);
    if (state.gxfdVisible) {
      SetStatus(kStatusAlreadyShown, modCom::LoadResText(104));
      xMain::ShowMessage(state.gszStatusString, kMbIconInformation, state, "");
      system_.SetMousePointer(pointer);
      return false;
    }
    xMain::ResetCtrlCounters(state);
    state.colNodes_.clear();
    if (!BuildInstanceModel()) {
      system_.SetMousePointer(pointer);
      return false;
    }
    ReloadRequest& reload = CurrentReloadRequest();
    // A page or frame of an earlier showing is let go.
    if (frame_ && frame_->HasFrame() && reload.pending) {
      nLastLeft = frame_->Left();
      nLastTop = frame_->Top();
    }
    Retire();
    page_ = std::make_shared<xmlWin>(system_);
    page_->Load();
    page_->clsBase(this, PageSink());
    SetPage(page_);
    if (!clsColumnWidths) clsColumnWidths = std::make_unique<clsxfdfrmt>();
    clsColumnWidths->hDC(page_->hDC());

    frame_ = std::make_unique<clsxmlMain>(system_);
    if (state.mb_Parent) {
      frame_->OCX(true);
      SetModeless(true);
    }
    frame_->Init();
    frame_->clsBase(this);
    frame_->SetEvents(FrameSink());

    clsToolTips = std::make_unique<clsTT>();
    Hwnd tooltip = 0;
    clsToolTips->CreateTool(*page_, &tooltip);
    clsToolTips->VisibleTime(20000);
    clsToolTips->DelayTime(0);

    Platform::Ui::SizePx extent;
    if (Platform::Ui::GetTextExtentPoint32(page_->hDC(), "IJ", &extent)) {
      state.g_nTextExtY = static_cast<int16_t>(extent.cy);
    }

    if (!BuildForm(*page_)) {
      system_.SetMousePointer(pointer);
      return false;
    }
    int16_t occurrence = 1;
    xMain::LoadCtrlValues(*page_, occurrence, false, "", state);
    state.gxfdVisible = true;

    // The page becomes a child window of the frame.
    page_->SetWindowStyle(page_->WindowStyle() | Platform::Ui::Style::kChild |
                          Platform::Ui::Style::kTabStop);
    page_->SetExtendedStyle(page_->ExtendedStyle() | Platform::Ui::ExStyle::kControlParent);
    page_->SetParentWindow(&frame_->Form());
    frame_->Form().SetExtendedStyle(
        (frame_->Form().ExtendedStyle() | Platform::Ui::ExStyle::kControlParent) &
        ~Platform::Ui::ExStyle::kNoParentNotify);
    const bool embedded = state.mb_Parent;
    // The page stays inside the frame at its origin; an embedded frame itself goes to the host's
    // Left and Top below.
    (void)Platform::Ui::SetWindowPos(page_->hWnd(), 0, 0, 0, 0, 0,
                                     Platform::Ui::kSwpNoSize | Platform::Ui::kSwpNoZOrder);
    if (!state.sz_hdr_cmd_ok_caption.empty()) SetOKButtonCaption(state.sz_hdr_cmd_ok_caption);

    system_.SetMousePointer(Platform::Ui::kPointerDefault);
    int32_t status = 0;
    int32_t result = 0;
    doScriptEvent(reload.pending ? "Formulo_Load" : "Formulo_Initialize", "", &status, &result);
    if (!page_) return false;  // the start-up script closed the form

    if (embedded) {
      // The frame lies in the host's window at the host's Left and Top.
      frame_->Form().SetWindowStyle(frame_->Form().WindowStyle() | Platform::Ui::Style::kChild);
      Platform::Ui::Window* host = system_.FromHandle(hostWindow_);
      if (host != nullptr) frame_->Form().SetParentWindow(host);
    }
    if (left_ >= 0) frame_->Left(modAPIIMP::PixelsToTwips(left_, false));
    if (top_ >= 0) frame_->Top(modAPIIMP::PixelsToTwips(top_, true));
    if (!embedded || Visible())
      (void)Platform::Ui::ShowWindow(page_->hWnd(), Platform::Ui::kSwShowNa);
    reload.pending = false;
    if (!embedded && modAPIIMP::IsTrue(GetRuntimeProperty("MINIMIZEBOX"))) {
      frame_->Form().SetWindowStyle(frame_->Form().WindowStyle() |
                                    Platform::Ui::Style::kMinimizeBox);
    }
    const Hwnd enabledWindow =
        embedded ? page_->hWnd() : Platform::Ui::GetWindow(frame_->hWnd(), Platform::Ui::kGwChild);
    if (enabledWindow != 0) (void)Platform::Ui::EnableWindow(enabledWindow, !notEnabled_);
    if (embedded && !Visible()) return true;
    const bool modal = !Modeless();
    const clsxmlMain* shown = frame_.get();
    frame_->show(modal ? Platform::Ui::kModal : Platform::Ui::kModeless);
    if (modal) {
      // A reload while the modal loop ran has let this frame go and shown another already.
      if (frame_.get() == shown) Retire();
      ThreadState().gbRebuild = false;
    }
    return true;
  } catch (const std::exception& e) {
    SetStatus(kStatusBuildFailed, e.what());
    return false;
  }
}

}  // namespace QUARLO::Veldra::Formulo
