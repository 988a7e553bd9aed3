// The dialog page: design, load and unload, commands of the command bar, prompts and commit.
#include "forms/windows/page.h"

#include <exception>
#include <string>

#include "forms/control_access.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/text_escapes.h"
#include "forms/value_conversion.h"
#include "forms/windows/button_faces.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::CheckBox;
using Platform::Ui::ComboBox;
using Platform::Ui::CommandButton;
using Platform::Ui::Ev;
using Platform::Ui::EventArgs;
using Platform::Ui::Frame;
using Platform::Ui::Image;
using Platform::Ui::Label;
using Platform::Ui::Line;
using Platform::Ui::ListBox;
using Platform::Ui::PictureBox;
using Platform::Ui::RectPx;
using Platform::Ui::TabStrip;
using Platform::Ui::TextBox;
using Platform::Ui::TreeView;
using Platform::Ui::VScrollBar;
using Platform::Ui::Window;

namespace {

// The design size of the page's client area in pixels; the builder sizes it for each form.
constexpr int32_t kDesignWidth = 400;
constexpr int32_t kFieldWidth = 150;
constexpr int32_t kFieldHeight = 20;
constexpr int32_t kCompanionWidth = 24;
constexpr int32_t kCompanionHeight = 20;
constexpr int32_t kDesignHeight = 300;
// Where the control frame starts: below the tab headers.
constexpr int32_t kControlsLeft = 2;
constexpr int32_t kControlsTop = xmlWin::ControlsTop();

// Returns the control it was given, with its own type, so that adding, hiding and setting up a
// control can be chained in one expression.
template <class T>
T& Hidden(T& control) {
  control.SetVisible(false);
  return control;
}

}  // namespace

// Design is handed to the base as a callback. The cast holds because this lambda is passed on only
// by xmlWin's own constructor.
xmlWin::xmlWin(Platform::Ui::WindowSystem& system)
    : Form(system, "xmlWin", [](Form& f) { static_cast<xmlWin&>(f).Design(); }) {
  BindHandlers();
}

xmlWin::~xmlWin() = default;

// Builds the fixed controls and one hidden element 0 for each control array. Names, indexes and
// the order of the Add calls all matter: the accessors and event bindings look controls up by
// these names, and the order gives the window order described below.
void xmlWin::Design() {
  SetCaption(kPageCaption);
  SetBorderStyle(0);
  SetControlBox(false);
  SetKeyPreview(true);
  SetClientSize(kDesignWidth, kDesignHeight);
  // Window order: the scroll bar, the grid's text box and the control frame come first, so the
  // control frame is the third child window (scrolling moves it) and lies above the tab strip.
  VScrollBar& bar = Hidden(Add<VScrollBar>("VNScroll"));
  bar.SetBounds(RectPx{kDesignWidth - 17, 0, kDesignWidth, kDesignHeight});
  Hidden(Add<TextBox>("matgrid_txt"));
  Frame& controls = Add<Frame>("ctrls_f");
  controls.SetBorderStyle(0);
  controls.SetCaption("");
  // With a design size of 400 by 300, the frame runs from 2 to 398 across and ends at 296, which
  // leaves a narrow border of the tab strip visible around it.
  controls.SetBounds(
      RectPx{kControlsLeft, kControlsTop, kDesignWidth - kControlsLeft, kDesignHeight - 4});
  Frame& listFrame = Hidden(Add<Frame>("bctrl_frm", &controls));
  listFrame.SetBorderStyle(0);
  listFrame.SetCaption("");
  Platform::Ui::ImageList& icons = Add<Platform::Ui::ImageList>("img_lst");
  // The codes 1 to 6 are ListView's kIcon constants, which are positions in this image list, so
  // the icons must be added in ascending order and without gaps.
  for (int32_t code = 1; code <= 6; ++code) (void)icons.AddImage(0, "", DrawListIcon(code));
  Hidden(Add<Platform::Ui::ListView>("mlv", &listFrame));
  Hidden(Add<TreeView>("TVCtrl", &controls));
  // Element 0 of every control array.
  // Text boxes and check boxes are designed at the builder's default size, so the row below one
  // starts 5 pixels under it (the builder steps down by the height a control has before it
  // gets its default size).
  Hidden(Add<TextBox>("ctrl_txt", &controls, 0)).SetBounds(RectPx{0, 0, kFieldWidth, kFieldHeight});
  TextBox& memo = Hidden(Add<TextBox>("ctrl_mtxt", &controls, 0));
  memo.SetMultiLine(true);
  memo.SetBounds(RectPx{0, 0, kFieldWidth, kFieldHeight});
  Hidden(Add<ComboBox>("ctrl_cb", &controls, 0)).SetStyle(ComboBox::kDropdownList);
  Hidden(Add<ComboBox>("ctrl_cb_ns", &controls, 0)).SetStyle(ComboBox::kDropdownCombo);
  Hidden(Add<ListBox>("ctrl_lst", &controls, 0)).SetMultiSelect(1);
  Hidden(Add<CheckBox>("ctrl_chk", &controls, 0))
      .SetBounds(RectPx{0, 0, kFieldWidth, kFieldHeight});
  // Companions sit beside a field of the default height: small square-ish buttons and swatches.
  CommandButton& companionButton = Hidden(Add<CommandButton>("ctrl_btn", &controls, 0));
  companionButton.SetCaption("...");
  companionButton.SetBounds(RectPx{0, 0, kCompanionWidth, kCompanionHeight});
  PictureBox& swatch = Hidden(Add<PictureBox>("ctrl_pic", &controls, 0));
  swatch.SetBounds(RectPx{0, 0, kCompanionWidth, kCompanionHeight});
  Hidden(Add<PictureBox>("ctrl_sldr", &controls, 0));
  Hidden(Add<Frame>("ctrl_frm", &controls, 0)).SetCaption("Frame1");
  Hidden(Add<Label>("ctrl_lbl", &controls, 0)).SetCaption("Label");
  Hidden(Add<Line>("ctrl_ln", &controls, 0));
  // The button that parks the focus for a moment lies outside the page's client area.
  CommandButton& park = Add<CommandButton>("tmp_btn");
  park.SetCaption("{T}");
  // This button is not passed through Hidden because a hidden window cannot take the focus. It
  // stays visible and is placed where the user can't see it.
  park.SetBounds(RectPx{-40, -40, -30, -30});
  TabStrip& tabs = Add<TabStrip>("ctrl_tab");
  tabs.SetBounds(RectPx{0, 0, kDesignWidth, kDesignHeight});
  // Button faces the control factory copies.
  for (const ButtonFace face : kAllButtonFaces) {
    Image& image = Hidden(Add<Image>(ButtonFaceName(face)));
    image.SetPicture(DrawButtonFace(face));
    image.SetBounds(RectPx{0, 0, 16, 16});
  }
}

void xmlWin::BindHandlers() {
  BindControlHandlers();
  BindListViewHandlers();
  // Resets the page's running state on load. m_bUpdate stays false until CommitChanges sets it, so
  // it tells whether this page has committed.
  On(Ev::kLoad, [this](EventArgs&) {
    m_bUpdate = false;
    m_ctlLastText = 0;
    m_nVisibleTabIndex = 1;
    m_nCurTab = -1;
  });
  On(Ev::kUnload, [this](EventArgs&) { CleanUpPage(); });
  // Painting can happen many times. The test on m_nMaxTab keeps the tab order from being built
  // again once it holds at least one entry.
  On(Ev::kPaint, [this](EventArgs&) {
    if (m_nMaxTab < 1) BuildTabOrder();
  });
  On(Ev::kKeyDown, [this](EventArgs& e) { PageKeyDown(e.keyCode, e.shift); });
  // Change and Scroll are both forwarded, so the sink follows the thumb while it is dragged as
  // well as its final position. The value travels as a 16-bit number, so the bar's range has to
  // stay within 32767.
  On("VNScroll", Ev::kChange, [this](EventArgs&) {
    if (events_ != nullptr) events_->VScroll(static_cast<int16_t>(VNScroll().Value()));
  });
  On("VNScroll", Ev::kScroll, [this](EventArgs&) {
    if (events_ != nullptr) events_->VScroll(static_cast<int16_t>(VNScroll().Value()));
  });
  On("tmp_btn", Ev::kGotFocus, [this](EventArgs&) { tmp_btn_GotFocus(); });
}

// ----- Controls -----

TabStrip& xmlWin::ctrl_tab() const { return Control<TabStrip>("ctrl_tab"); }
// Like its neighbours, this looks the control up by the name given in Design. Name and type must
// match the Add call there.
VScrollBar& xmlWin::VNScroll() const { return Control<VScrollBar>("VNScroll"); }
Frame& xmlWin::ctrls_f() const { return Control<Frame>("ctrls_f"); }
Frame& xmlWin::bctrl_frm() const { return Control<Frame>("bctrl_frm"); }
TextBox& xmlWin::matgrid_txt() const { return Control<TextBox>("matgrid_txt"); }
CommandButton& xmlWin::tmp_btn() const { return Control<CommandButton>("tmp_btn"); }
TreeView& xmlWin::TVCtrl() const { return Control<TreeView>("TVCtrl"); }

// ----- Attaching -----

void xmlWin::clsBase(FormObject* form, IPageEvents* events) {
  // Neither pointer is owned. The globals belong to the form, so Dispose has to be called before
  // the form goes away. A null form leaves the page without globals, a state the commands and the
  // cleanup test for.
  m_clsBase = form;
  m_clsGlobals = form != nullptr ? &form->Globals() : nullptr;
  events_ = events;
}

// Detaches the page from form and sink but leaves its controls alone. CleanUpPage needs the
// globals to empty the control arrays, so an orderly unload comes before this call.
void xmlWin::Dispose() {
  m_clsBase = nullptr;
  m_clsGlobals = nullptr;
  events_ = nullptr;
}

// ----- Commit and changes -----

void xmlWin::setUpdates() { CommitChanges(); }

void xmlWin::CommitChanges() {
  // Set before the test for globals, so the page counts as committed even when there is no form to
  // write to.
  m_bUpdate = true;
  if (m_clsGlobals == nullptr) return;
  clssGlobals_& g = *m_clsGlobals;
  g.g_bIsDirty = false;
  g.bxfdAccepted = false;
  (void)xMain::UpdateXmlFromModel(g);
  // Without a document the output text keeps its earlier value, although the dirty flag is already
  // cleared.
  if (!g.xml) return;
  g.gszXMLOut = g.xml->Xml();
  std::string declaration;
  // The serialized text may spell the XML declaration differently from the one GetXmlDeclaration
  // returns. The first child's text is what the serializer wrote, and it is swapped for the wanted
  // declaration. An empty search text is skipped.
  if (xMain::GetXmlDeclaration(*g.xml, &declaration)) {
    const Platform::Xml::Node first = g.xml->Root().FirstChild();
    const std::string written = first.Xml();
    if (!written.empty()) g.gszXMLOut = ReplaceAll(g.gszXMLOut, written, declaration);
  }
  // The output document is created once and then reloaded in place, so holders of the shared
  // pointer see the new content. It is parsed from the final text, after the declaration has been
  // replaced.
  if (g.geInitStats == 1) {
    if (!g.xmlOut) g.xmlOut = std::make_shared<Platform::Xml::Document>();
    (void)g.xmlOut->LoadXml(g.gszXMLOut);
  }
}

// Returns false when there is no form or when the program itself is changing values, so filling in
// fields does not make the form dirty. A zero gWndSaveBtn means there is no save button to enable.
bool xmlWin::MarkChanged() {
  if (m_clsGlobals == nullptr || m_clsGlobals->g_IsIntrnChange) return false;
  m_clsGlobals->g_bIsDirty = true;
  if (m_clsGlobals->gWndSaveBtn != 0) {
    (void)Platform::Ui::EnableWindow(m_clsGlobals->gWndSaveBtn, true);
  }
  return true;
}

// ----- Commands -----

void xmlWin::cmd_btn_Click(int16_t& index) {
  m_bUpdate = false;
  if (m_clsGlobals == nullptr) return;
  std::shared_ptr<clsCmdInfo> command;
  if (!m_clsGlobals->gclsCmdBtn->GetCmdAtIndex(index, &command)) return;
  // Upper case makes the comparisons below independent of how the form spells the command. It also
  // shapes the script name: a command "save" raises "SAVE_OnClick".
  const std::string word = ToUpper(command->isCmdID() ? command->cmdID : command->szCmd);
  std::string args;
  int32_t errorCode = 0;
  int32_t result = 0;
  bool done = false;
  RaiseScriptEvent(word, "OnClick", args, errorCode, result, nullptr, done);
  if (result != 0) return;  // the script vetoed the standard action
  // A command that commits first checks the text entry still pending: Enter (the default
  // button) or a click with message boxes turned off reaches here without the entry's
  // lost-focus check having stopped it.
  const bool commits = word == "OK" || word == "SAVE_AND_EXIT" || word == "SAVE" || word == "APPLY";
  // True means the pending entry was not accepted. The command ends here, with nothing committed
  // and the page still open.
  if (commits && CheckPendingText()) return;
  // A word that matches none of these branches has no standard action, only the script event
  // raised above.
  if (word == "OK" || word == "SAVE_AND_EXIT") {
    // The commit must precede the unload, whose cleanup removes array controls and clears parts of
    // the globals. The sink hears of the closing last.
    CommitChanges();
    UnloadPage();
    if (events_ != nullptr) events_->DialogClosed();
  } else if (word == "SAVE") {
    CommitChanges();
    if (events_ != nullptr) events_->saveUpdates();
    // The globals are tested again because the sink has just been called and may have detached the
    // page.
    if (m_clsGlobals != nullptr && m_clsGlobals->gWndSaveBtn != 0) {
      (void)Platform::Ui::EnableWindow(m_clsGlobals->gWndSaveBtn, false);
    }
    m_bUpdate = false;
  } else if (word == "APPLY") {
    CommitChanges();
    if (events_ != nullptr) events_->Apply();
  } else if (word == "CANCEL") {
    CancelCommand();
  }
}

// Needs the globals to be set. An unchanged form closes at once. Otherwise the answer decides:
// Cancel keeps the page open and dirty, Yes commits first, and No closes without committing.
void xmlWin::CancelCommand() {
  if (!m_clsGlobals->g_bIsDirty) {
    UnloadPage();
    if (events_ != nullptr) events_->DialogClosed();
    return;
  }
  const int32_t answer = AskSaveChanges();
  if (answer == kIdCancel) return;
  if (answer == kIdYes) {
    // A rejected entry turns Yes into staying on the page, so the user can correct it before
    // anything is written.
    if (CheckPendingText()) return;
    CommitChanges();
  } else {
    m_clsGlobals->g_bIsDirty = false;
  }
  UnloadPage();
  if (events_ != nullptr) events_->DialogClosed();
}

// The box appears only if the form's PROMPTONCANCEL setting is true. Otherwise the answer is No
// without asking, and CancelCommand then discards the changes.
int32_t xmlWin::AskSaveChanges() {
  std::string prompt;
  if (m_clsGlobals != nullptr) (void)m_clsGlobals->colSP.Get("PROMPTONCANCEL", &prompt);
  if (!modAPIIMP::IsTrue(prompt)) return kIdNo;
  constexpr int32_t kYesNoCancelExclamation = 3 | 48;
  return ShowMessageBox(modCom::LoadResText(101), kYesNoCancelExclamation, kApplicationTitle);
}

// True tells the caller to stop. No remembered handle, a handle whose control no longer exists, or
// a control other than a TextBox all count as nothing pending.
bool xmlWin::CheckPendingText() {
  if (m_clsGlobals == nullptr || m_clsGlobals->g_ctrlAtPrompt == 0) return false;
  Window* control = System().FromHandle(m_clsGlobals->g_ctrlAtPrompt);
  if (control == nullptr || std::string(control->TypeName()) != "TextBox") return false;
  return CheckCtrlValue(*control);
}

// The answer is output only; its incoming value is ignored. Yes becomes Cancel when the pending
// entry is rejected, so the caller must read it back before closing. The dirty flag is not
// consulted here, and unloading is left to the caller.
void xmlWin::procEndPrompt(int32_t& answer) {
  answer = AskSaveChanges();
  if (answer != kIdYes) return;
  if (CheckPendingText()) {
    answer = kIdCancel;
  } else {
    CommitChanges();
  }
}

// Reports a change made outside the normal control events. For the two combo box kinds, the
// element is found by its window handle and its Click handler is run; other kinds are only marked
// as changed.
void xmlWin::UpdateWithEvent(const clsIDInfo* info) {
  if (info == nullptr) return;
  const char* array = nullptr;
  int16_t count = 0;
  if (info->ctrlType_ == kCtrlComboBox) {
    array = "ctrl_cb";
    count = m_clsGlobals != nullptr ? m_clsGlobals->nCtrlCb : 0;
  } else if (info->ctrlType_ == kCtrlComboBoxNS) {
    array = "ctrl_cb_ns";
    count = m_clsGlobals != nullptr ? m_clsGlobals->nCtrlCbNS : 0;
  }
  if (array != nullptr) {
    for (int16_t i = 0; i < count; ++i) {
      Window* combo = FindControl(array, i);
      if (combo == nullptr || combo->hWnd() != info->hCtrlWnd) continue;
      // The combo box's Click handler, as if the user had chosen the entry.
      EventArgs click;
      click.kind = Ev::kClick;
      click.source = combo;
      click.index = i;
      Dispatch(click);
      break;
    }
  }
  (void)MarkChanged();
}

void xmlWin::tabClick() {
  TabStrip& tabs = ctrl_tab();
  if (tabs.TabCount() < 1) return;
  EventArgs click;
  click.kind = Ev::kClick;
  click.source = &tabs;
  Dispatch(click);
}

// ----- Unload -----

void xmlWin::UnloadPage() { (void)Unload(Platform::Ui::kFormCode); }

// Cleans up directly and then unloads, which raises the Unload event and runs CleanUpPage a second
// time. The cleanup therefore has to tolerate being repeated.
void xmlWin::extrnUnload() {
  CleanUpPage();
  UnloadPage();
}

// The count includes element 0, which was made in Design and stays. A count of 4 unloads 3, 2 and
// 1; a count of 0 or 1 unloads nothing.
void xmlWin::UnloadCtrlArray(int16_t count, const char* name) {
  for (int16_t i = static_cast<int16_t>(count - 1); i >= 1; --i) {
    try {
      // A failure on one element, for instance one already gone, must not keep the rest from being
      // unloaded.
      UnloadControl(name, i);
    } catch (const std::exception&) {
    }
  }
}

void xmlWin::CleanUpPage() {
  // Dropped first, and even without globals, because the list view holds references to the inner
  // list and the image list and must not outlive them.
  mlv_.reset();  // its list goes with the page's controls
  if (m_clsGlobals == nullptr) return;
  clssGlobals_& g = *m_clsGlobals;
  UnloadCtrlArray(g.nCtrlTxt, "ctrl_txt");
  UnloadCtrlArray(g.nCtrlmTxt, "ctrl_mtxt");
  UnloadCtrlArray(g.nCtrlLbl, "ctrl_lbl");
  UnloadCtrlArray(g.nCtrlChk, "ctrl_chk");
  UnloadCtrlArray(g.nCtrlBtn, "ctrl_btn");
  UnloadCtrlArray(g.nCtrlFrm, "ctrl_frm");
  UnloadCtrlArray(g.nCtrlPic, "ctrl_pic");
  g.colVisibleCtrls_.clear();
  g.gnStatusCode = 0;
  g.gxfdVisible = false;
  g.sz_dhr_xadName.clear();
  g.sz_dhr_xfdName.clear();
  g.sz_hdr_cmd_ok_caption.clear();
  g.sz_hdr_hlpName.clear();
  g.sz_hdr_xad_xPath.clear();
  g.sz_hdr_xfd_xPath.clear();
}

// ----- Scrolling -----

void xmlWin::RaiseScrollRange(int16_t tab) {
  if (events_ != nullptr) events_->setScrollRange(tab);
}

std::string TagField(const Window& control, int32_t index) {
  return xMain::GetTagField(control.Tag(), index, nullptr);
}

// Text that is not an integer, or lies outside the signed 32-bit range, gives 0, meaning no
// window. Negative numbers are accepted, since a window handle written as a signed 32-bit number
// can be negative.
Platform::Ui::Hwnd HandleInText(const std::string& text) {
  const auto value = ParseInteger(text, INT32_MIN, INT32_MAX);
  return value ? static_cast<Platform::Ui::Hwnd>(*value) : 0;
}

// ----- Script events -----

bool xmlWin::GetScriptId(const Window& control, std::string* id) const {
  std::string value;
  if (!modCom::SplitItem(control.Tag(), kTagId, ",", &value)) value.clear();
  if (value.empty()) return false;
  // Ids listed in colJmpID raise no script events. As with a missing id, the output is left
  // untouched.
  if (m_clsGlobals != nullptr && m_clsGlobals->colJmpID.Contains(value)) return false;
  *id = value;
  return true;
}

// The script runs first and can veto through a non-zero result. Only with a zero result and a
// control does SetEvent follow, carrying the control's current value. The flag done is set in
// every case, so it does not tell whether a script handled the event.
void xmlWin::RaiseScriptEvent(const std::string& name, const std::string& event, std::string& args,
                              int32_t& errorCode, int32_t& result, Window* control, bool& done) {
  const std::string procedure = name + "_" + event;
  std::string none;
  if (events_ != nullptr) events_->doScriptEvent(procedure, args, none, errorCode, result);
  // The sink is tested again because the script may have detached the page during the call.
  if (result == 0 && control != nullptr && events_ != nullptr) {
    events_->SetEvent(name, event, args, DefaultPropertyText(*control), control->hWnd());
  }
  done = true;
}

// Code and result may be null; local zeros then take their place and the script's answers are
// dropped. A control without a usable script id raises nothing and leaves both values as they
// were. A non-zero incoming result that the script leaves alone also suppresses SetEvent.
void xmlWin::RaiseControlEvent(Window& control, const char* event, int32_t* code,
                               int32_t* result) {
  std::string id;
  if (!GetScriptId(control, &id)) return;
  std::string args;
  int32_t ownCode = 0;
  int32_t ownResult = 0;
  bool done = false;
  RaiseScriptEvent(id, event, args, code != nullptr ? *code : ownCode,
                   result != nullptr ? *result : ownResult, &control, done);
}

}  // namespace QUARLO::Veldra::Formulo
