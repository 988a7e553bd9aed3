// The dialog page: commands of the command bar, the prompt on cancel, committing the edited
// values, changes, script events, the keyboard and focus rules and the help key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/windows/tests/dialog_fixture.h"
#include "platform/base/debug_output.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo::Testing {
namespace {

using Platform::Ui::CommandButton;
using Platform::Ui::DialogAnswer;
using Platform::Ui::DialogKind;
using Platform::Ui::kAltMask;
using Platform::Ui::kCtrlMask;
using Platform::Ui::kShiftMask;
using Platform::Ui::TextBox;
namespace Vk = Platform::Ui::Vk;

// The tests address buttons by their position in the list that OpenWithAllCommands passes: 0 is
// OK, 1 Cancel, 2 Apply, 3 Save and 4 Save and exit. An edit goes into a record first and reaches
// the document only when a command commits it, so NameInDocument tells a commit ("Bob") from a
// discarded edit ("Ann").
class PageTest : public DialogFixture {
 protected:
  // The default commands and Apply and Save.
  void OpenWithAllCommands() {
    // The order is part of the contract: a command inserted before another shifts the numbers the
    // tests give to Press and CmdBtn.
    Open({{"CMDBTN_OK", "&OK", "OK"},
          {"CMDBTN_CANCEL", "&Cancel", "CANCEL"},
          {"CMDBTN_APPLY", "&Apply", "APPLY"},
          {"CMDBTN_SAVE", "&Save", "SAVE"},
          {"CMDBTN_EXIT", "Save and e&xit", "SAVE_AND_EXIT"}});
    // Drops what opening the dialog logged, so a test sees only the entries its own steps cause.
    TakeLog();
  }
  // An edit of the first record, as a control handler makes it.
  void EditName(const std::string& value) {
    // A failing ASSERT returns from this helper only; the calling test runs on with the record
    // unedited.
    ModelRecord record;
    ASSERT_TRUE(xMain::FindNodeInfo("Name", *form_.Globals().colNodes_.front(), &record,
                                    "/#document/Root/Name"));
    // The record alone does not make the form dirty. MarkChanged, called next, sets g_bIsDirty and
    // enables Save, and without it Cancel would see an unchanged form.
    record.SetValue(value);
    (void)page_->MarkChanged();
  }
  // Calls the click handler directly, so an index without a button can be tried as well.
  void Press(int16_t index) { page_->cmd_btn_Click(index); }
  [[nodiscard]] std::string NameInDocument() const {
    return form_.Globals().xml->SelectSingleNode("/Root/Name").Text();
  }
};

TEST_F(PageTest, OkAndSaveAndExitCommitCloseAndEndTheDialog) {
  for (int16_t command : {0, 4}) {
    SCOPED_TRACE(command);
    // Both commands run in one test, so the log, the button count and the command bar of the first
    // pass are reset before the dialog is opened again.
    log_.clear();
    form_.Globals().nCtrlCmdBtn = 0;
    form_.Globals().gclsCmdBtn = std::make_shared<clsCmdBar>();
    LoadInstance();
    OpenWithAllCommands();
    EditName("Bob");
    Press(command);
    EXPECT_TRUE(page_->Update());
    EXPECT_FALSE(page_->IsLoaded());
    EXPECT_FALSE(frame_->Form().IsLoaded());
    EXPECT_EQ(NameInDocument(), "Bob");
    EXPECT_FALSE(form_.Globals().g_bIsDirty);
    const std::vector<std::string> log = TakeLog();
    // The size is unsigned: with fewer than two entries, size() - 2 would wrap round and index far
    // outside the log.
    ASSERT_GE(log.size(), 2u);
    // Only the tail is compared, because the order that matters is the page closing before the
    // dialog ends.
    EXPECT_EQ(log[log.size() - 2], "DialogClosed");
    EXPECT_EQ(log.back(), "EndDialog");
  }
}

TEST_F(PageTest, TheCommittedTextStartsWithTheDeclarationTheDocumentCarried) {
  LoadInstance();
  OpenWithAllCommands();
  EditName("Bob");
  Press(2);  // APPLY
  const std::string& out = form_.Globals().gszXMLOut;
  // A reverse search from position 0 can match only at the start, so the result 0 means "starts
  // with"; a declaration elsewhere or in another form gives npos.
  EXPECT_EQ(out.rfind("<?xml version='1.0' encoding='ISO-8859-1'?>", 0), 0u) << out;
  EXPECT_NE(out.find("<Name>Bob</Name>"), std::string::npos);
  // The script is asked before the host gets Apply. There is no DialogClosed, because Apply
  // commits and leaves the page up.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"doScriptEvent(APPLY_OnClick)", "Apply"}));
  EXPECT_TRUE(page_->IsLoaded());
  EXPECT_TRUE(page_->Update());
}

TEST_F(PageTest, SaveKeepsTheDialogOpenDisablesSaveAndLeavesUpdateFalse) {
  LoadInstance();
  OpenWithAllCommands();
  CommandButton& save = frame_->CmdBtn(3);
  EditName("Bob");
  EXPECT_TRUE(save.Enabled());
  Press(3);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"doScriptEvent(SAVE_OnClick)", "saveUpdates"}));
  EXPECT_TRUE(page_->IsLoaded());
  // This is where Save differs from Apply: both commit and keep the page loaded, but only Apply
  // sets Update.
  EXPECT_FALSE(page_->Update());
  EXPECT_FALSE(save.Enabled());
  EXPECT_EQ(NameInDocument(), "Bob");
  // A second edit after the commit has to enable the button again, so the disabling is not final.
  EditName("Cy");
  EXPECT_TRUE(save.Enabled());
}

TEST_F(PageTest, CancelOfAnUnchangedFormClosesWithoutAsking) {
  LoadInstance();
  OpenWithAllCommands();
  // The prompt is switched on but nothing was edited, so the empty dialog log shows that the
  // changed state decides as well as the setting.
  form_.Globals().colSP.Put("PROMPTONCANCEL", "true");
  Press(1);
  EXPECT_FALSE(page_->IsLoaded());
  EXPECT_TRUE(system_.DialogLog().empty());
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"doScriptEvent(CANCEL_OnClick)", "DialogClosed",
                                                 "EndDialog"}));
}

TEST_F(PageTest, CancelOfAChangedFormWithoutThePromptDiscardsTheChanges) {
  LoadInstance();
  OpenWithAllCommands();
  EditName("Bob");
  Press(1);
  EXPECT_FALSE(page_->IsLoaded());
  EXPECT_FALSE(page_->Update());
  // The edit lived in the record only, so dropping it leaves the document at its initial value.
  EXPECT_EQ(NameInDocument(), "Ann");
  EXPECT_TRUE(system_.DialogLog().empty());
}

TEST_F(PageTest, CancelAsksAndEachAnswerHasItsEffect) {
  // answer is the button pressed in the prompt, pendingInvalid puts text that is no number in the
  // Size box, open tells whether the page stays up, and name is the document's Name afterwards.
  struct Case {
    int32_t answer;
    bool pendingInvalid;
    bool open;
    const char* name;
  };
  // Cancel keeps the page and the edit; No closes and drops it; Yes commits "Bob" and closes. In
  // the last row Yes meets "3x" in the number field: the commit is refused as a whole, so the page
  // stays and even the good Name edit does not reach the document.
  const Case cases[] = {
      {kIdCancel, false, true, "Ann"},
      {kIdNo, false, false, "Ann"},
      {kIdYes, false, false, "Bob"},
      {kIdYes, true, true, "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer) + (c.pendingInvalid ? " invalid" : ""));
    log_.clear();
    // Each row opens a new dialog, so the buttons of the row before must not be counted again.
    form_.Globals().nCtrlCmdBtn = 0;
    form_.Globals().gclsCmdBtn = std::make_shared<clsCmdBar>();
    LoadInstance();
    OpenWithAllCommands();
    form_.Globals().colSP.Put("PROMPTONCANCEL", "1");
    // A pending entry in a number field.
    TextBox& size =
        AddControl<TextBox>("ctrl_txt", 1, "Size,3,/#document/Root/Size,,,,0,,0", 0, 10);
    size.SetText(c.pendingInvalid ? "3x" : "4");
    // Names the box whose entry is still pending when the prompt appears, by its window handle.
    form_.Globals().g_ctrlAtPrompt = size.hWnd();
    EditName("Bob");
    // The message box is modal and Press returns only after it is answered, so the answer has to
    // be queued first.
    driver_.QueueAnswer(DialogAnswer::MessageBoxButton(c.answer));
    Press(1);
    EXPECT_EQ(page_->IsLoaded(), c.open);
    EXPECT_EQ(NameInDocument(), c.name);
    const std::vector<std::string> log = TakeLog();
    // A count rather than a search: a closing page must report it exactly once, a page that stays
    // not at all.
    EXPECT_EQ(std::count(log.begin(), log.end(), "DialogClosed"), c.open ? 0 : 1);
    if (c.open) {
      EXPECT_TRUE(form_.Globals().g_bIsDirty);
    }
    // Just the row with Yes and a valid number meets both conditions; Yes alone is not enough.
    EXPECT_EQ(page_->Update(), c.answer == kIdYes && !c.open);
    EXPECT_EQ(system_.DialogLog().front().prompt, "Do you want to save changes?");
    EXPECT_EQ(system_.DialogLog().front().flags, 3u | 48u);
    if (c.open) {
      // The page is still up with unsaved changes. Clearing the flag lets it unload without asking
      // again, for which no answer is queued.
      form_.Globals().g_bIsDirty = false;
      (void)frame_->Form().Unload();
    }
  }
}

TEST_F(PageTest, AScriptThatReturnsNonZeroVetoesEveryStandardCommand) {
  LoadInstance();
  OpenWithAllCommands();
  // The fixture's script host answers non-zero for the procedures named here.
  vetoes_ = {"OK_OnClick", "SAVE_OnClick", "APPLY_OnClick", "CANCEL_OnClick"};
  EditName("Bob");
  for (int16_t command : {0, 1, 2, 3}) Press(command);
  EXPECT_TRUE(page_->IsLoaded());
  EXPECT_EQ(NameInDocument(), "Ann");
  EXPECT_FALSE(page_->Update());
  // One script call per press, in the order of the indexes, and nothing after it: neither "Apply"
  // nor "saveUpdates" nor "DialogClosed".
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                           "doScriptEvent(OK_OnClick)", "doScriptEvent(CANCEL_OnClick)",
                           "doScriptEvent(APPLY_OnClick)", "doScriptEvent(SAVE_OnClick)"}));
}

TEST_F(PageTest, ACustomCommandRunsItsScriptAndACommandKnownByItsIdUsesTheId) {
  LoadInstance();
  // The third value is the command. "export" gives the procedure EXPORT_OnClick; the empty one
  // falls back to the id, so btnHelp gives BTNHELP_OnClick. Both are put in upper case.
  Open({{"CMDBTN_OK", "&OK", "ok"}, {"btnExport", "E&xport", "export"}, {"btnHelp", "&Help", ""}});
  TakeLog();
  Press(1);
  Press(2);
  Press(7);  // no such command
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"doScriptEvent(EXPORT_OnClick)",
                                                 "doScriptEvent(BTNHELP_OnClick)"}));
  // The command was given as "ok" in lower case and still acts as the standard OK.
  Press(0);
  EXPECT_FALSE(page_->IsLoaded());
}

TEST_F(PageTest, ChangesAreMarkedOnlyOutsideInternalChanges) {
  LoadInstance();
  OpenWithAllCommands();
  CommandButton& save = frame_->CmdBtn(3);
  // While this flag is set, the page is changing controls itself, and MarkChanged must answer
  // false and leave both the dirty flag and Save alone.
  form_.Globals().g_IsIntrnChange = true;
  EXPECT_FALSE(page_->MarkChanged());
  EXPECT_FALSE(form_.Globals().g_bIsDirty);
  EXPECT_FALSE(save.Enabled());
  form_.Globals().g_IsIntrnChange = false;
  // A record of a text box marks the form changed and runs no handler.
  clsIDInfo info;
  info.ctrlType_ = kCtrlTextBox;
  page_->UpdateWithEvent(&info);
  EXPECT_TRUE(form_.Globals().g_bIsDirty);
  EXPECT_TRUE(save.Enabled());
  EXPECT_TRUE(TakeLog().empty());
  // A null record has to be accepted; the test asks no more than that the call returns.
  page_->UpdateWithEvent(nullptr);
}

TEST_F(PageTest, TheFrameCloseBoxAsksThroughThePageAndCommitsOnYes) {
  LoadInstance();
  OpenWithAllCommands();
  form_.Globals().colSP.Put("PROMPTONCANCEL", "on");
  EditName("Bob");
  driver_.QueueAnswer(DialogAnswer::MessageBoxButton(kIdYes));
  driver_.Close(frame_->Form());
  // The answer Yes arrives as 6. Unlike the Cancel button, this way out runs no CANCEL_OnClick
  // script and logs no DialogClosed.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"EndPrompt=6", "EndDialog"}));
  EXPECT_TRUE(page_->Update());
  EXPECT_EQ(NameInDocument(), "Bob");
  EXPECT_FALSE(page_->IsLoaded());
}

TEST_F(PageTest, UnloadingCleansThePageUp) {
  LoadInstance();
  OpenWithAllCommands();
  clssGlobals_& g = form_.Globals();
  for (int16_t i = 1; i <= 3; ++i) {
    (void)page_->LoadControl("ctrl_txt", i);
    (void)page_->LoadControl("ctrl_lbl", i);
  }
  // A count is one above the highest index, so 4 covers text boxes 1 to 3, while 3 for the labels
  // leaves label 3 out.
  g.nCtrlTxt = 4;
  g.nCtrlLbl = 3;  // one label more than counted stays
  g.gxfdVisible = true;
  g.gnStatusCode = 100;
  g.sz_hdr_hlpName = "help.chm";
  g.colVisibleCtrls_.push_back(std::make_shared<clsVisibleCtrls>());
  page_->extrnUnload();
  EXPECT_FALSE(page_->IsLoaded());
  EXPECT_FALSE(g.gxfdVisible);
  EXPECT_EQ(g.gnStatusCode, 0);
  EXPECT_TRUE(g.sz_hdr_hlpName.empty());
  EXPECT_TRUE(g.colVisibleCtrls_.empty());
  EXPECT_EQ(g.nCtrlTxt, 4);  // the counts stay
}

TEST_F(PageTest, ScrollingRaisesTheScrollBarsValue) {
  LoadInstance();
  OpenWithAllCommands();
  Platform::Ui::VScrollBar& bar = page_->VNScroll();
  bar.SetMax(10);
  bar.SetVisible(true);
  bar.SetValue(3);
  driver_.DragTo(bar, 5);
  // Setting the value from code raises the event once with 3; the drag to 5 raises it twice with
  // the final value.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"VScroll(3)", "VScroll(5)", "VScroll(5)"}));
}

// ----- Script events -----

TEST_F(PageTest, ScriptEventsNeedAnIdThatDrivesNoCondition) {
  LoadInstance();
  OpenWithAllCommands();
  // Registers "kind" as an id that drives a condition, which bars the third box below from script
  // events.
  form_.Globals().colJmpID.Put("kind", "kind");
  // The last field but one of the tag is the id: empty here, "nameId" and "kind" in the next two.
  TextBox& plain = AddControl<TextBox>("ctrl_txt", 1, "Name,0,/#document/Root/Name,,,,0,,0", 0, 10);
  TextBox& named =
      AddControl<TextBox>("ctrl_txt", 2, "Name,0,/#document/Root/Name,,,,0,nameId,0", 1, 40);
  TextBox& condition =
      AddControl<TextBox>("ctrl_txt", 3, "Size,0,/#document/Root/Size,,,,0,kind,0", 2, 70);
  named.SetText("Bob");
  std::string id;
  EXPECT_FALSE(page_->GetScriptId(plain, &id));
  EXPECT_FALSE(page_->GetScriptId(condition, &id));
  ASSERT_TRUE(page_->GetScriptId(named, &id));
  EXPECT_EQ(id, "nameId");
  std::string args;
  int32_t errorCode = 0;
  int32_t result = 0;
  bool done = false;
  // Clears what setting the text and adding the controls logged, so that only the raised event is
  // compared.
  TakeLog();
  page_->RaiseScriptEvent(id, "OnChange", args, errorCode, result, &named, done);
  EXPECT_TRUE(done);
  // The script procedure runs first, then the host is told the id, the event, the empty arguments
  // and the control's text.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"doScriptEvent(nameId_OnChange)",
                                                 "SetEvent(nameId,OnChange,,Bob)"}));
  // A procedure that answers non-zero keeps the host's Notify back.
  vetoes_ = {"nameId_OnChange"};
  page_->RaiseScriptEvent(id, "OnChange", args, errorCode, result, &named, done);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"doScriptEvent(nameId_OnChange)"}));
}

// ----- Keyboard and focus -----

class PageKeyboardTest : public PageTest {
 protected:
  // Builds three text boxes with the tab indexes 0, 1 and 2, from top to bottom, in a dialog with
  // all five commands.
  void SetUp() override {
    LoadInstance();
    OpenWithAllCommands();
    first_ = &AddControl<TextBox>("ctrl_txt", 1, "A,0,/#document/Root/Name,,,,0,,0", 0, 10);
    second_ = &AddControl<TextBox>("ctrl_txt", 2, "B,0,/#document/Root/Size,,,,0,,0", 1, 40);
    third_ = &AddControl<TextBox>("ctrl_txt", 3, "C,0,/#document/Root/Size,,,,0,,0", 2, 70);
    second_->SetText("middle");
    page_->Refresh();  // the first paint builds the tab-order table
    // Handles the paint that Refresh asked for; until then the table that the Tab key walks is not
    // there.
    driver_.Pump();
    TakeLog();
  }
  TextBox* first_ = nullptr;
  TextBox* second_ = nullptr;
  TextBox* third_ = nullptr;
};

TEST_F(PageKeyboardTest, TheTabOrderTableHoldsTheTaggedWindowsAndTabStopsAreOff) {
  // MaxTab is the highest index, not the number of entries: three boxes give 2.
  EXPECT_EQ(page_->MaxTab(), 2);
  ASSERT_EQ(page_->TabOrderTable().size(), 3u);
  // The table keeps window handles as decimal text, placed by tab index.
  EXPECT_EQ(page_->TabOrderTable()[1], std::to_string(second_->hWnd()));
  // The page moves the focus in its own key handler, so the controls are no tab stops of their
  // own.
  EXPECT_FALSE(first_->TabStop());
  EXPECT_FALSE(page_->ctrl_tab().TabStop());
}

TEST_F(PageKeyboardTest, TabWalksTheTableSkipsUnusableControlsAndPutsTheCaretAtTheEnd) {
  first_->SetFocus();
  driver_.Press(Vk::kTab);
  EXPECT_TRUE(second_->HasFocus());
  // The caret stands behind the six letters of "middle" with nothing selected, so typing appends
  // instead of replacing the text.
  EXPECT_EQ(second_->SelStart(), 6);
  EXPECT_EQ(second_->SelLength(), 0);
  // With the middle box disabled, Tab goes from index 0 to 2 and Shift+Tab from 2 to 0; the hidden
  // box further down is passed over in the same way.
  second_->SetEnabled(false);
  first_->SetFocus();
  driver_.Press(Vk::kTab);
  EXPECT_TRUE(third_->HasFocus());
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_TRUE(first_->HasFocus());
  second_->SetEnabled(true);
  second_->SetVisible(false);
  third_->SetFocus();
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_TRUE(first_->HasFocus());
  // Four Tab presses give four entries; the second number is the shift mask, 1 for the two
  // backward steps. SetFocus from code logs nothing.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"page.KeyDown(9,0)", "page.KeyDown(9,0)",
                                                 "page.KeyDown(9,1)", "page.KeyDown(9,1)"}));
}

TEST_F(PageKeyboardTest, TabOnTheLastControlLeavesThePageForward) {
  third_->SetFocus();
  driver_.Press(Vk::kTab);
  const std::vector<std::string> log = TakeLog();
  ASSERT_FALSE(log.empty());
  // The argument is the direction, true for forward. Focus leaves the page through this event, and
  // the frame decides where it goes.
  EXPECT_EQ(log.front(), "page.SetCtrlFocus(true)");
  // The frame took it: its first button has the focus.
  EXPECT_TRUE(frame_->CmdBtn(0).HasFocus());
}

TEST_F(PageKeyboardTest, ShiftTabOnTheFirstControlGoesToTheTabsOrOutOfThePage) {
  first_->SetFocus();
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_EQ(TakeLog().front(), "page.SetCtrlFocus(false)");
  // Going backward, the frame takes its last button, index 4 of the five.
  EXPECT_TRUE(frame_->CmdBtn(4).HasFocus());
  // With a tab present, the strip becomes a stop before the first control, so Shift+Tab there no
  // longer leaves the page.
  page_->ctrl_tab().AddTab(0, "", "General");
  // Leaving the last button hands the focus to the page's first control (here: the tabs), so
  // the focus goes back through the first button.
  frame_->CmdBtn(0).SetFocus();
  first_->SetFocus();
  TakeLog();
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_TRUE(page_->ctrl_tab().HasFocus());
  // Just the key is logged, without SetCtrlFocus, because the focus stayed inside the page.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"page.KeyDown(9,1)"}));
  // From the tab strip: Tab to the first usable control, Shift+Tab out of the page.
  first_->SetVisible(false);
  driver_.Press(Vk::kTab);
  EXPECT_TRUE(second_->HasFocus());
  page_->ctrl_tab().SetFocus();
  TakeLog();
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_EQ(TakeLog().front(), "page.SetCtrlFocus(false)");
}

TEST_F(PageKeyboardTest, EscapeAndEnterBecomeTheCancelAndOkAccelerators) {
  first_->SetFocus();
  // Enter with Ctrl held is not turned into OK, and it logs nothing.
  driver_.Press(Vk::kReturn, kCtrlMask);
  EXPECT_TRUE(TakeLog().empty());
  driver_.Press(Vk::kEscape);
  std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 2u);
  // Escape arrives as key 67, the letter C, with the Alt mask 4: the accelerator of "&Cancel".
  // Enter likewise becomes 79, the letter O of "&OK".
  EXPECT_EQ(log[0], "page.KeyDown(67,4)");
  EXPECT_EQ(log[1], "DoCmdBtn(1)");
  EXPECT_FALSE(page_->IsLoaded());
}

TEST_F(PageKeyboardTest, EnterPressesOk) {
  second_->SetFocus();
  driver_.Press(Vk::kReturn);
  std::vector<std::string> log = TakeLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "page.KeyDown(79,4)");
  EXPECT_EQ(log[1], "DoCmdBtn(0)");
  // OK sets Update even though nothing was edited.
  EXPECT_TRUE(page_->Update());
}

TEST_F(PageKeyboardTest, AnEmbeddedPageLeavesEscapeAndEnterAlone) {
  // With this flag the page sits in a parent, and both keys pass without closing it or pressing a
  // button.
  form_.Globals().mb_Parent = true;
  first_->SetFocus();
  driver_.Press(Vk::kEscape);
  driver_.Press(Vk::kReturn);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(page_->IsLoaded());
}

TEST_F(PageKeyboardTest, TheFocusComingIntoThePageTakesTheTabsOrTheFirstUsableControl) {
  bool result = false;
  // With the first box hidden, entering forward has to land on the second.
  first_->SetVisible(false);
  page_->SetCtrlFocus(true, result);
  EXPECT_TRUE(result);
  EXPECT_TRUE(second_->HasFocus());
  // Entering backward starts from the end of the table and takes the last usable control.
  page_->SetCtrlFocus(false, result);
  EXPECT_TRUE(third_->HasFocus());
  EXPECT_EQ(third_->SelStart(), static_cast<int32_t>(third_->Text().size()));
  page_->ctrl_tab().AddTab(0, "", "General");
  page_->SetCtrlFocus(true, result);
  EXPECT_TRUE(page_->ctrl_tab().HasFocus());
}

TEST_F(PageKeyboardTest, SetCurrentTabBeforeAnyTabClickOnlyTraces) {
  (void)Platform::TakeDebugOutput();
  // Starts as true so that the false below proves the call wrote it.
  bool result = true;
  page_->SetCurrentTab(result);
  EXPECT_FALSE(result);
  EXPECT_EQ(Platform::TakeDebugOutput(),
            (std::vector<std::string>{"Invalid TabIndex set at 'SetTabFocusToCurrent'"}));
}

// ----- Help -----

TEST_F(PageKeyboardTest, CtrlF1OpensTheHelpFileAtTheActiveControlsTopic) {
  // One row gives the help file, the control's tag and the command line expected.
  struct Case {
    const char* file;
    const char* tag;      // nullptr: the control has no Tag
    const char* command;  // "" when nothing opens
  };
  // The sixth field of the tag is the topic: "Depth" opens Depth.htm inside the file. Nothing
  // opens without a file, with a file that is not .chm (in either case), with an empty topic, or
  // with "x" where the second field holds a number. A control without a tag opens the file itself.
  const Case cases[] = {
      {"", "A,0,/p,,,Depth,0,,0", ""},
      {"C:\\Help\\form.txt", "A,0,/p,,,Depth,0,,0", ""},
      {"C:\\Help\\form.chm", "A,0,/p,,,Depth,0,,0", "hh.exe C:\\Help\\form.chm::/Depth.htm"},
      {"C:\\Help\\form.CHM", "A,0,/p,,,Depth,0,,0", "hh.exe C:\\Help\\form.CHM::/Depth.htm"},
      {"C:\\Help\\form.chm", "A,0,/p,,,,0,,0", ""},
      {"C:\\Help\\form.chm", nullptr, "hh.exe C:\\Help\\form.chm"},
      {"C:\\Help\\form.chm", "A,x,/p,,,Depth,0,,0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.tag != nullptr ? c.tag : "(none)"));
    form_.Globals().sz_hdr_hlpName = c.file;
    if (c.tag != nullptr) {
      first_->SetTag(c.tag);
    } else {
      first_->SetTag("");
    }
    // The topic comes from the control that has the focus, so the box must have it before the key
    // is pressed.
    first_->SetFocus();
    // The dialog log grows from row to row, so each row compares with the size it found.
    const size_t before = system_.DialogLog().size();
    driver_.Press(Vk::kF1, kCtrlMask);
    if (*c.command == '\0') {
      EXPECT_EQ(system_.DialogLog().size(), before);
    } else {
      ASSERT_EQ(system_.DialogLog().size(), before + 1);
      EXPECT_EQ(system_.DialogLog().back().kind, DialogKind::kHelp);
      EXPECT_EQ(system_.DialogLog().back().prompt, c.command);
    }
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo::Testing
