// The form object's window side: set-up, the events of the frame and the page, the host's
// events, showing the form and the properties that act on a shown form.
#include "forms/object/xfdef.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/list_cache.h"
#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/thread_state.h"
#include "forms/user_locale.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "forms/windows/error_dialog.h"
#include "platform/base/os_path.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Hwnd;
using Platform::Ui::Window;

// ----- Relays: the frame's and the page's events reach the form object's handlers -----

class XFDef::FrameRelay final : public IFrameEvents {
 public:
  explicit FrameRelay(XFDef& owner) : owner_(owner) {}
  void EndDialog() override { owner_.OnEndDialog(); }
  void DoCmdBtn(int16_t& index) override { owner_.OnDoCmdBtn(index); }
  void EndPrompt(int32_t& answer) override { owner_.OnEndPrompt(answer); }
  void SetCurrentTab() override { owner_.OnSetCurrentTab(); }
  void SetCtrlFocus(bool forward) override { owner_.OnFrameSetCtrlFocus(forward); }
  void KeyDown(int16_t& keyCode, int16_t& shift) override { owner_.OnFrameKeyDown(keyCode, shift); }

 private:
  // The form object owns both relays, so this back reference stays valid for the relay's whole
  // life. A nested class may call the protected handlers, which keeps them out of the public
  // interface.
  XFDef& owner_;
};

// Arguments left unnamed in these overrides are dropped here and never reach the form object. The
// two list view clicks share one handler and differ in the event name passed.
class XFDef::PageRelay final : public IPageEvents {
 public:
  explicit PageRelay(XFDef& owner) : owner_(owner) {}
  void DialogClosed() override { owner_.OnDialogClosed(); }
  void saveUpdates() override { (void)owner_.GetDialogResult(); }
  void setScrollRange(int16_t tab) override { owner_.OnSetScrollRange(tab); }
  void VScroll(int16_t value) override { owner_.OnVScroll(value); }
  void Apply() override { owner_.OnApply(); }
  void DoScript(const std::string& spec, const std::string&, const std::string& args,
                int32_t& errorCode, int32_t& result) override {
    owner_.DoScript(spec, args, &errorCode, &result);
  }
  void doScriptEvent(const std::string& procedure, const std::string&, std::string& args,
                     int32_t& errorCode, int32_t& result) override {
    owner_.doScriptEvent(procedure, args, &errorCode, &result);
  }
  void doUserDlg(const std::string& current, std::string& reply) override {
    // The user's own entry for the field: an input box, when pop-ups are allowed.
    if (!owner_.Globals().gbAllowUI) return;
    // The typed text goes to a local first, so a cancelled box leaves the caller's reply as it
    // was.
    std::string answer;
    if (Platform::Ui::InputBox(owner_.System(), "", kApplicationTitle, current, &answer)) {
      reply = answer;
    }
  }
  // Prompt endings travel from the frame to the page only, through OnEndPrompt. The page's own
  // event has nothing to do here.
  void EndPrompt(int32_t&) override {}
  void CmbClick(int32_t window, std::string& tag, std::string& value, int16_t& answer) override {
    owner_.OnCmbClick(window, tag, value, answer);
  }
  void KeyDown(int16_t& keyCode, int16_t& shift) override { owner_.OnPageKeyDown(keyCode, shift); }
  void SetEvent(const std::string& id, const std::string& name, const std::string& args,
                const std::string& userData, int32_t window) override {
    owner_.OnSetEvent(id, name, args, userData, window);
  }
  void lvClick(const std::string&, int16_t number) override {
    (void)owner_.ListViewEvent(number, "Click");
  }
  void lvDblClick(const std::string&, int16_t number) override {
    (void)owner_.ListViewEvent(number, "DblClick");
  }
  void lvPreDblClick(const std::string& path, bool& cancel) override {
    owner_.OnLvPreDblClick(path, cancel);
  }
  void SetCtrlFocus(bool forward) override { owner_.OnPageSetCtrlFocus(forward); }

 private:
  XFDef& owner_;
};

IFrameEvents* XFDef::FrameSink() const { return frameRelay_.get(); }
IPageEvents* XFDef::PageSink() const { return pageRelay_.get(); }

// ----- Set-up and tear-down -----

XFDef::XFDef(Platform::Ui::WindowSystem& system)
    : system_(system),
      frameRelay_(std::make_unique<FrameRelay>(*this)),
      pageRelay_(std::make_unique<PageRelay>(*this)) {
  // These flags live outside the object, so constructing another form object that shares this
  // state clears them for the first one too.
  ThreadState().gbListHeaderKept = false;
  ThreadState().gbRebuild = false;
  std::string separator;
  // When the lookup fails, szDecimalSep stays empty, so code that reads it must cope with an empty
  // separator.
  if (xMain::GetLocaleString(kLocaleDecimal, &separator)) szDecimalSep = separator;
}

// The page is disposed first, while the frame still exists. The frame then loses its event
// receiver before it is freed, so its teardown cannot call back into a half-destroyed form object.
// Retired windows and globals go last.
XFDef::~XFDef() {
  if (page_) {
    page_->Dispose();
    SetPage(nullptr);
  }
  if (frame_) frame_->SetEvents(nullptr);
  frame_.reset();
  page_.reset();
  FreeRetired();
}

void XFDef::Advise(IXFDefEvents* sink) {
  // Null and already registered receivers are ignored, so a receiver gets each event once however
  // often it is advised, and one Unadvise removes it.
  if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
    sinks_.push_back(sink);
  }
}

void XFDef::Unadvise(IXFDefEvents* sink) {
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void XFDef::RaiseEndDialog(int16_t result) {
  // The loop runs over a copy because a receiver may call Advise or Unadvise from its handler,
  // which would invalidate iterators into sinks_. Such a change takes effect from the next event.
  const std::vector<IXFDefEvents*> sinks = sinks_;
  for (IXFDefEvents* sink : sinks) {
    // Each receiver gets a fresh copy of the result, so a value written by one does not reach the
    // next.
    int16_t value = result;
    sink->EndDialog(value);
  }
}

// Unlike the result in RaiseEndDialog, the record is shared: a change made by one receiver is seen
// by those after it and by the caller.
void XFDef::RaiseNotify(Window* sender, EventInfo& e) {
  const std::vector<IXFDefEvents*> sinks = sinks_;
  for (IXFDefEvents* sink : sinks) sink->Notify(sender, e);
}

// Moves the page and the frame into the retired lists instead of destroying them, since a call
// into them may still be on the stack. Afterwards page_ and frame_ are null, so the null checks in
// the other handlers make late events harmless no-ops. Calling it twice does nothing more.
void XFDef::Retire() {
  if (page_) {
    page_->Dispose();
    retiredPages_.push_back(page_);
    page_.reset();
    SetPage(nullptr);
  }
  if (frame_) {
    // The frame lives on in the retired list, so it must be detached here or it would go on
    // sending events to this object.
    frame_->SetEvents(nullptr);
    retiredFrames_.push_back(std::move(frame_));
  }
}

// References taken from Globals() before OnEndDialog replaced them point into retiredGlobals_.
// Call this only when no method holding such a reference, or running inside a retired window, is
// still active.
void XFDef::FreeRetired() {
  retiredPages_.clear();
  retiredFrames_.clear();
  retiredGlobals_.clear();
}

Platform::Ui::Form* XFDef::PageForm() const { return page_.get(); }

void XFDef::UpdateCtrlWithEvent(const clsIDInfo& info) {
  if (page_) page_->UpdateWithEvent(&info);
}

void XFDef::FocusChildControl(bool on) {
  if (!page_ || !page_->IsLoaded()) return;
  bool result = false;
  page_->SetCtrlFocus(on, result);
}

// With pop-ups turned off the error is dropped silently. Otherwise the dialog is modal, so the
// call returns only after the user has closed it.
void XFDef::ShowValidationError(const std::string& headline, const std::string& message) {
  if (!Globals().gbAllowUI) return;
  disperr_frm dialog(system_);
  dialog.SetErr(headline, message);
  dialog.Show(Platform::Ui::kModal);
}

// ----- Properties on a shown form -----

void XFDef::SetParent(int32_t window) {
  // A zero handle takes the form off its host: the frame's unload step runs first, while frame and
  // page are still in place, and only then are both retired.
  if (window == 0) {
    if (page_) {
      if (frame_ && frame_->HasFrame()) frame_->ExtrnOCXQueryUnload();
      Retire();
    }
    return;
  }
  Window* host = system_.FromHandle(window);
  // An unknown or dead handle changes nothing, so the form does not become embedded by mistake.
  if (host == nullptr || !Platform::Ui::IsWindow(window)) return;
  hostWindow_ = window;
  Globals().mb_Parent = true;
  Platform::Ui::RectPx client;
  if (Platform::Ui::GetClientRect(window, &client)) {
    // A value of -1 means that no position or size was given. Only those fields are filled from
    // the host's client area, so numbers set earlier win over it.
    if (left_ == -1) left_ = client.left;
    if (top_ == -1) top_ = client.top;
    if (width_ == -1) width_ = client.right;
  }
}

void XFDef::SetEnabled(bool enabled) {
  FormObject::SetEnabled(enabled);
  if (frame_ && frame_->HasFrame()) {
    // The frame's first child window is switched, not the frame itself, so the frame window keeps
    // its own enabled state.
    const Hwnd child = Platform::Ui::GetWindow(frame_->hWnd(), Platform::Ui::kGwChild);
    if (child != 0) (void)Platform::Ui::EnableWindow(child, enabled);
  }
}

void XFDef::SetVisible(bool visible) {
  FormObject::SetVisible(visible);
  if (frame_ && frame_->HasFrame() && page_ && page_->IsLoaded()) {
    // The show command used here does not activate the window, so making the form visible leaves
    // the focus where it is.
    const int32_t command = visible ? Platform::Ui::kSwShowNa : Platform::Ui::kSwHide;
    (void)Platform::Ui::ShowWindow(page_->hWnd(), command);
    (void)Platform::Ui::ShowWindow(frame_->hWnd(), command);
  }
}

void XFDef::SetWidth(int32_t width) {
  // A width outside 0 to 32767 is ignored and the stored one is kept.
  if (width < 0 || width > INT16_MAX) return;
  FormObject::SetWidth(width);
  // An embedded form only stores the new width, as does one whose page is not loaded. The resize
  // and the new layout are for a stand-alone dialog.
  if (page_ && page_->IsLoaded() && frame_ && !Globals().mb_Parent) {
    page_->SetWidth(modAPIIMP::PixelsToTwips(width_, false));
    (void)Relayout(
        width_, static_cast<int16_t>(frame_->CmdBtn(0).Top()),
        static_cast<int16_t>(modAPIIMP::TwipsToPixels(static_cast<int32_t>(page_->Height()), true)),
        false);
  }
}

void XFDef::SetHeight(int32_t height) {
  if (height < 0 || height > INT16_MAX) return;
  FormObject::SetHeight(height);
  if (page_ && page_->IsLoaded() && frame_ && !Globals().mb_Parent) {
    // The page gets 5 pixels more than asked for, and the frame 60 more than the page. A height of
    // 400 gives a page of 405 and a frame of 465 pixels. This replaces the value the base setter
    // was given, so it must come after that call.
    height_ = height + 5;
    page_->SetHeight(modAPIIMP::PixelsToTwips(height_, true));
    frame_->Height(page_->Height() + modAPIIMP::PixelsToTwips(60, true));
    (void)Relayout(modAPIIMP::TwipsToPixels(static_cast<int32_t>(page_->Width()), false),
                   static_cast<int16_t>(frame_->CmdBtn(0).Top()), static_cast<int16_t>(height_),
                   true);
  }
}

void XFDef::SetLeft(int32_t left) {
  FormObject::SetLeft(left);
  if (frame_ && frame_->HasFrame()) frame_->Left(modAPIIMP::PixelsToTwips(left, false));
}

void XFDef::SetTop(int32_t top) {
  FormObject::SetTop(top);
  if (frame_ && frame_->HasFrame()) frame_->Top(modAPIIMP::PixelsToTwips(top, true));
}

void XFDef::SetInputXml(const std::string& source) {
  // A loaded page takes the new values into its existing controls, and the base setter is skipped.
  // Before that, the source is just handed to the base class for the next build.
  if (page_ && page_->IsLoaded()) {
    (void)RefreshControls(source);
    return;
  }
  FormObject::SetInputXml(source);
}

// ----- Frame events -----

void XFDef::OnDoCmdBtn(int16_t& index) {
  if (page_ && page_->IsLoaded()) page_->cmd_btn_Click(index);
}

void XFDef::OnEndPrompt(int32_t& answer) {
  if (page_) page_->procEndPrompt(answer);
}

void XFDef::OnFrameKeyDown(int16_t& keyCode, int16_t& shift) {
  if (page_) page_->KeyDown(keyCode, shift);
}

void XFDef::OnFrameSetCtrlFocus(bool forward) {
  if (!page_ || !page_->IsLoaded()) return;
  bool result = false;
  page_->SetCtrlFocus(forward, result);
}

void XFDef::OnSetCurrentTab() {
  if (!page_) return;
  bool result = false;
  page_->SetCurrentTab(result);
}

// Runs at the end of the frame's close protocol, in two cases: a real end, which reports the
// result to the host, or a reload asked for by RequestPageReload, which rebuilds this object and
// shows it again without raising EndDialog.
void XFDef::OnEndDialog() {
  clssGlobals_& g = Globals();
  // The page is unloaded but page_ still points to it, because FinishDialog asks it for its result
  // further down.
  if (page_ && page_->IsLoaded()) (void)page_->Unload();
  (void)WriteOutSRS(*this, "SRS");
  (void)WriteOutSRS(*this, "DIR_CACHE");
  ReloadRequest& reload = CurrentReloadRequest();
  if (!reload.pending) {
    FinishDialog();
    return;
  }
  // A conditional reload: the same form object shows the other definitions in place.
  std::string instance;
  // The instance is carried over either as a file path, with quotes stripped, or as the text of
  // the document in memory. It must be taken before the globals are replaced below.
  if (ThreadState().gbListHeaderKept) {
    instance = ReplaceAll(xMain::FileUrlToPath(xmlUrl_), "\"", "");
  } else if (g.xml) {
    instance = g.xml->Xml();
  }
  // Copied before ResetState so that the output path survives the reset and can be set again
  // afterwards.
  const std::string recordedOutput = reloadPath_;
  // The old globals are kept, not freed, because callers further up the stack may still hold
  // references to them.
  retiredGlobals_.push_back(ReplaceGlobals());
  clsColumnWidths = std::make_unique<clsxfdfrmt>();
  ResetState();
  system_.SetMousePointer(Platform::Ui::kPointerHourglass);
  SetOutputXml(recordedOutput);
  (void)InitFromSources(instance, "", "");
  SetModeless(true);
  // RequestPageReload cleared the changed flag before closing, so both saved values are put back
  // here. Without this, edits made before the reload would no longer count as changes.
  Globals().g_bIsDirty = savedChangedFlag;
  Globals().gbAllowUI = savedAllowPopups;
  // Set again after the globals and state were replaced, so that show() runs with the request
  // marked as pending.
  CurrentReloadRequest().pending = true;
  ThreadState().gbRebuild = true;
  (void)show();
}

// ----- Page events -----

bool XFDef::GetDialogResult() {
  // Without a page the answer is false. Each call runs the page's Update again and may save again,
  // so Apply followed by a normal end does both twice.
  const bool accepted = page_ && page_->Update();
  if (accepted && SaveOnOK()) (void)Save("");
  return accepted;
}

void XFDef::FinishDialog() {
  // The result is fetched before the column widths are dropped and before the host hears of the
  // end, so any save is done by the time EndDialog arrives.
  const bool accepted = GetDialogResult();
  clsColumnWidths.reset();
  RaiseEndDialog(accepted ? -1 : 0);
}

void XFDef::OnApply() {
  (void)GetDialogResult();
  // Apply is raised whether or not the page accepted its values, and the dialog stays open.
  const std::vector<IXFDefEvents*> sinks = sinks_;
  for (IXFDefEvents* sink : sinks) sink->Apply();
}

void XFDef::OnDialogClosed() {
  // Closing the frame runs its close protocol, whose EndDialog ends the dialog.
  if (frame_ && frame_->HasFrame() && frame_->Form().IsLoaded()) (void)frame_->Form().Unload();
}

void XFDef::OnPageKeyDown(int16_t& keyCode, int16_t& shift) {
  if (frame_ && frame_->HasFrame() && frame_->Form().IsLoaded()) frame_->KeyDown(keyCode, shift);
}

void XFDef::OnPageSetCtrlFocus(bool forward) {
  // An embedded form has no button row of its own to move to, so the host is told which way the
  // focus leaves. A stand-alone form passes it to its frame.
  if (Globals().mb_Parent) {
    const std::vector<IXFDefEvents*> sinks = sinks_;
    for (IXFDefEvents* sink : sinks) sink->SetClientCtrlFocus(forward ? 1 : -1);
    return;
  }
  if (frame_ && frame_->HasFrame()) frame_->SetCtrlFocus(forward);
}

void XFDef::OnSetEvent(const std::string& id, const std::string& name, const std::string& args,
                       const std::string& userData, int32_t window) {
  EventInfo e;
  e.Id = id;
  e.Name = name;
  e.Args = args;
  e.szUserData0 = userData;
  Window* control = nullptr;
  // An event whose window is not found among the page's controls is dropped, so receivers get
  // Notify from here only after a successful lookup.
  if (!page_ || !xMain::FindCtrlByHwnd(*page_, window, &control)) return;
  RaiseNotify(control, e);
}

void XFDef::OnLvPreDblClick(const std::string& path, bool& cancel) {
  (void)path;
  clssGlobals_& g = Globals();
  // Only unsaved changes lead to a question. Cancel stops the double click and keeps the changed
  // flag; Yes stores the page's values first; Yes and No both end with the flag cleared.
  if (!g.g_bIsDirty) return;
  constexpr int32_t kYesNoCancelExclamation = 3 | 48;
  const int32_t answer =
      ShowMessageBox(modCom::LoadResText(101), kYesNoCancelExclamation, kApplicationTitle);
  if (answer == kIdCancel) {
    cancel = true;
    return;
  }
  if (answer == kIdYes && page_) {
    page_->setUpdates();
    (void)GetDialogResult();
  }
  g.g_bIsDirty = false;
}

void XFDef::OnCmbClick(int32_t window, const std::string& tag, std::string& value,
                       int16_t& answer) {
  clssGlobals_& g = Globals();
  const std::string id = xMain::GetTagField(tag, kTagId, nullptr);
  const auto selected = static_cast<int16_t>(
      Platform::Ui::SendMessage(window, Platform::Ui::Msg::kCbGetCurSel, 0, 0));
  const ReloadRequest& last = CurrentReloadRequest();
  // Choosing the entry that caused the last reload again must not start another one, so the page
  // gets a special answer instead.
  if (id == last.id && selected == last.index) {
    answer = 243;
    return;
  }
  if (!g.xad_) return;
  Platform::Xml::NodeList entries;
  try {
    entries = g.xad_->SelectNodes("//X_DEF/If");
  } catch (const std::exception&) {
    // A definition that cannot be searched counts as one without conditions: the selection stands
    // and nothing reloads.
    return;
  }
  std::string xadPath;
  std::string xfdPath;
  std::string xmlPath;
  std::string xfdXPath;
  bool taken = false;
  for (int32_t i = 0; i < entries.Length() && !taken; ++i) {
    const Platform::Xml::Node entry = entries.Item(i);
    std::string entryId;
    std::string entryValue;
    // Ids are compared without regard to case, but the values below must match exactly.
    if (!GetAttributeValue(entry, "ID", &entryId) || ToUpper(entryId) != ToUpper(id)) continue;
    (void)GetAttributeValue(entry, "VALUE", &entryValue);
    // A leading exclamation mark negates the test. VALUE "!Metric" matches any selection except
    // "Metric", while VALUE "Metric" matches only that text.
    const bool matches = !entryValue.empty() && entryValue.front() == '!'
                             ? value != ReplaceAll(entryValue, "!", "")
                             : value == entryValue;
    if (!matches) continue;
    // The entry is parsed into a document of its own, so the path below starts at this entry and
    // cannot pick up children of its neighbours.
    Platform::Xml::Document scratch;
    if (!scratch.LoadXml(entry.Xml())) continue;
    const Platform::Xml::NodeList children = scratch.SelectNodes("/If/*");
    for (int32_t c = 0; c < children.Length(); ++c) {
      const Platform::Xml::Node child = children.Item(c);
      const std::string name = ToUpper(child.Name());
      const std::string text = TrimBlanks(child.Text());
      if (name == "XAD_PATH") {
        xadPath = text;
      } else if (name == "XFD_PATH") {
        xfdPath = text;
      } else if (name == "XML_PATH") {
        xmlPath = text;
      } else if (name == "XFD_XPATH") {
        xfdXPath = text;
      }
    }
    // Only an entry that names an XAD_PATH ends the search, so a match without one lets later
    // entries be tried.
    if (!xadPath.empty()) taken = true;
  }
  if (!taken) return;
  const auto index = static_cast<int16_t>(
      Platform::Ui::SendMessage(window, Platform::Ui::Msg::kCbGetCurSel, 0, 0));
  RequestPageReload(xadPath, xfdPath, xfdXPath, id, index);
}

// Records what to load and then closes the frame. The reload itself happens later, in OnEndDialog,
// which finds the pending flag set.
void XFDef::RequestPageReload(const std::string& xadSource, const std::string& xfdSource,
                              const std::string& xfdXPath, const std::string& id, int16_t index) {
  clssGlobals_& g = Globals();
  const auto exists = [](const std::string& path) {
    // The error code overload makes the file check report an unreadable path as missing instead of
    // throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(Platform::ToOsPath(path), error);
  };
  if (!exists(xadUrl_) && g.xml && g.xml->GetParseError().errorCode != 0) return;
  // Both files must exist before anything is recorded, so a bad path leaves the current form open
  // and unchanged.
  if (!exists(xadSource) || !exists(xfdSource)) {
    xMain::ShowMessage("Unable to open file(s) for <IF id = '" + id + "'>", kMbIconInformation, g,
                       "");
    return;
  }
  ReloadRequest& reload = CurrentReloadRequest();
  reload.pending = true;
  reload.xadSource = xadSource;
  reload.xfdSource = xfdSource;
  reload.xfdXPath = xfdXPath;
  // The id and index are what OnCmbClick compares with to recognise a repeated selection.
  reload.id = id;
  reload.index = index;
  reload.keepChanges = true;
  // The selected tab is remembered by index and by caption, since the rebuilt form may have other
  // tabs.
  if (page_ && page_->ctrl_tab().TabCount() > 0) {
    const int32_t selected = page_->ctrl_tab().SelectedIndex();
    nLastTabIndex = static_cast<int16_t>(selected);
    szLastTabCaption = page_->ctrl_tab().TabAt(selected).caption;
    reload.tabIndex = nLastTabIndex;
    reload.tabCaption = szLastTabCaption;
  }
  // Both flags are saved before the changed flag is cleared. Swapping these lines would lose the
  // state that OnEndDialog restores.
  savedChangedFlag = g.g_bIsDirty;
  savedAllowPopups = g.gbAllowUI;
  g.g_bIsDirty = false;
  if (page_) page_->setUpdates();
  // The close message is posted, not sent, so this call returns and the combo box handler finishes
  // before the page it runs in is unloaded.
  if (frame_ && frame_->HasFrame()) {
    (void)Platform::Ui::PostMessage(frame_->hWnd(), Platform::Ui::Msg::kClose, 0, 0);
  }
}

}  // namespace QUARLO::Veldra::Formulo
