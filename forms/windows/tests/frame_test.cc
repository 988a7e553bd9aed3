// The dialog frames: accelerators, Ctrl+F1, focus between buttons and page, the close protocol
// and the focus placed into the page on activation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/thread_state.h"
#include "forms/windows/tests/dialog_fixture.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo::Testing {
namespace {

using Platform::Ui::CommandButton;
using Platform::Ui::DialogAnswer;
using Platform::Ui::kAltMask;
using Platform::Ui::kCtrlMask;
using Platform::Ui::kShiftMask;
using Platform::Ui::TextBox;
namespace Vk = Platform::Ui::Vk;

// Runs the frame against the fixture's sinks, so each test checks the logged events, their order
// and where the focus ends up.
class FrameTest : public DialogFixture {
 protected:
  // Three buttons whose commands only log (no standard action).
  void OpenThreeButtons() {
    // The marked letters are F, S and H. The third button has no command, so the fixture registers
    // it under its id.
    Open({{"first", "&First", "F1RST"}, {"second", "&Second", "SECOND"}, {"third", "T&hird", ""}});
    TakeLog();
  }
};

// The shift value is a mask with Alt as 4, so 5 adds Shift and 6 adds Ctrl, and neither may press
// a button. T fails because the caption T&hird marks the h, and 18 is the Alt key itself.
TEST_F(FrameTest, AltWithTheMarkedLetterPressesTheCommandAndNothingElseDoes) {
  LoadInstance();
  OpenThreeButtons();
  struct Case {
    int16_t key;
    int16_t shift;
    const char* pressed;  // "" for nothing
  };
  const Case cases[] = {
      {'F', 4, "DoCmdBtn(0)"},
      {'S', 4, "DoCmdBtn(1)"},
      {'H', 4, "DoCmdBtn(2)"},
      {'T', 4, ""},
      {'F', 5, ""},
      {'F', 6, ""},
      {18, 4, ""},
      {'F', 0, ""},
      {'x', 4, ""},
  };
  for (const Case& c : cases) {
    // KeyDown takes both arguments by reference, so it gets copies and the table stays as written.
    int16_t key = c.key;
    int16_t shift = c.shift;
    frame_->KeyDown(key, shift);
    std::vector<std::string> log = TakeLog();
    // A press also makes the page log its script event, so only the first entry is compared.
    const std::string pressed = log.empty() ? "" : log.front();
    EXPECT_EQ(pressed, c.pressed) << c.key << " " << c.shift;
  }
}

// K is marked in the second and third captions and the second wins, giving index 1. The press
// passes through the sink to the page, which raises the script event of command B.
TEST_F(FrameTest, TheFirstCommandWithALetterWinsAndATrailingAmpersandMarksNothing) {
  LoadInstance();
  Open({{"a", "Keep&", "A"}, {"b", "&Keep", "B"}, {"c", "&Kill", "C"}});
  TakeLog();
  int16_t key = 'K';
  int16_t shift = 4;
  frame_->KeyDown(key, shift);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"DoCmdBtn(1)", "doScriptEvent(B_OnClick)"}));
}

// Covers both ways a key can arrive: a direct call to the frame, and a key typed in the page that
// the page's sink passes on.
TEST_F(FrameTest, TheEmbeddedFrameTakesNoAccelerators) {
  LoadInstance();
  Platform::Ui::Form host(system_, "Host");
  host.Show();
  Open({{"CMDBTN_OK", "&OK", "OK"}}, &host);
  TakeLog();
  int16_t key = 'O';
  int16_t shift = 4;
  frame_->KeyDown(key, shift);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_TRUE(frame_->Form().IsLoaded());
  // Alt+O typed on a page control reaches the page and the frame, which does nothing.
  TextBox& text = AddControl<TextBox>("ctrl_txt", 1, "Name,0,/#document/Root/Name,,,,0,,0", 0, 10);
  text.SetFocus();
  driver_.Press('O', kAltMask);
  EXPECT_TRUE(frame_->Form().IsLoaded());
}

TEST_F(FrameTest, CtrlF1OnAFrameButtonReachesThePageAndOtherF1KeysDoNot) {
  LoadInstance();
  OpenThreeButtons();
  frame_->CmdBtn(1).SetFocus();
  TakeLog();
  driver_.Press(Vk::kF1, kCtrlMask);
  // The page's sink hands the key back to the frame, so exactly two entries also show that the
  // frame does not raise it a second time.
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"frame.KeyDown(112,2)", "page.KeyDown(112,2)"}));
  driver_.Press(Vk::kF1);
  driver_.Press(Vk::kF1, kCtrlMask | kShiftMask);
  for (const std::string& entry : TakeLog())
    EXPECT_EQ(entry.find("KeyDown(112"), std::string::npos);
}

TEST_F(FrameTest, LeavingTheButtonRowHandsTheFocusToThePage) {
  LoadInstance();
  OpenThreeButtons();
  TextBox& first = AddControl<TextBox>("ctrl_txt", 1, "Name,0,/#document/Root/Name,,,,0,,0", 0, 10);
  TextBox& last = AddControl<TextBox>("ctrl_txt", 2, "Size,3,/#document/Root/Size,,,,0,,0", 1, 40);
  // The controls were added after the frame was shown, so the page is refreshed and the queue
  // emptied before the focus moves.
  page_->Refresh();
  driver_.Pump();
  // Tab on the last button with the left Shift key up: into the page's first control.
  frame_->CmdBtn(2).SetFocus();
  TakeLog();
  driver_.Press(Vk::kTab);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"frame.SetCtrlFocus(true)"}));
  EXPECT_TRUE(first.HasFocus());
  // Shift+Tab on the first button with the left Shift key: into the page's last control.
  frame_->CmdBtn(0).SetFocus();
  TakeLog();
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"frame.SetCtrlFocus(false)"}));
  EXPECT_TRUE(last.HasFocus());
  // With the right Shift key nothing is raised.
  frame_->CmdBtn(0).SetFocus();
  TakeLog();
  driver_.KeyDown(Vk::kRShift);
  driver_.Press(Vk::kTab);
  // Releasing the key matters for the mouse step below, which must not run with Shift held.
  driver_.KeyUp(Vk::kRShift);
  EXPECT_TRUE(TakeLog().empty());
  // Leaving the last button by the mouse counts as well.
  frame_->CmdBtn(2).SetFocus();
  TakeLog();
  driver_.Click(frame_->CmdBtn(1));
  std::vector<std::string> log = TakeLog();
  ASSERT_FALSE(log.empty());
  // The click can log more than the loss of focus, so only the first entry is checked.
  EXPECT_EQ(log.front(), "frame.SetCtrlFocus(true)");
}

// One button is both the first and the last of the row, yet going backwards from it does not hand
// the focus to the page.
TEST_F(FrameTest, WithASingleButtonShiftTabRaisesNothing) {
  LoadInstance();
  Open({{"CMDBTN_OK", "&OK", "NOTHING"}});
  frame_->CmdBtn(0).SetFocus();
  TakeLog();
  driver_.Press(Vk::kTab, kShiftMask);
  EXPECT_TRUE(TakeLog().empty());
}

// True searches from the first button and false from the last. With the first hidden and the third
// disabled, both directions must settle on the second.
TEST_F(FrameTest, SetCtrlFocusTakesTheFirstUsableButtonFromEitherEnd) {
  LoadInstance();
  OpenThreeButtons();
  // The cast is unchecked and relies on a frame opened without a host being an xmlMain.
  auto& frame = static_cast<xmlMain&>(frame_->Frame());
  frame_->CmdBtn(0).SetVisible(false);
  frame.SetCtrlFocus(true);
  EXPECT_TRUE(frame_->CmdBtn(1).HasFocus());
  frame_->CmdBtn(2).SetEnabled(false);
  frame.SetCtrlFocus(false);
  EXPECT_TRUE(frame_->CmdBtn(1).HasFocus());
  // No usable button: the focus stays where it is.
  TextBox& text = AddControl<TextBox>("ctrl_txt", 1, "Name,0,/#document/Root/Name,,,,0,,0", 0, 10);
  text.SetFocus();
  frame_->CmdBtn(1).SetEnabled(false);
  frame.SetCtrlFocus(true);
  EXPECT_TRUE(text.HasFocus());
}

// The answers are the message box results 2 for Cancel, 6 for Yes and 7 for No; only Cancel keeps
// the frame open.
TEST_F(FrameTest, ClosingAChangedFormAsksAndTheAnswerDecides) {
  struct Case {
    int32_t answer;
    bool closed;
  };
  for (const Case c : {Case{2, false}, Case{6, true}, Case{7, true}}) {
    SCOPED_TRACE(c.answer);
    log_.clear();
    // Buttons are numbered from this counter, so without the reset the second pass would start at
    // index 3 instead of 0. The command bar is renewed for the same reason.
    form_.Globals().nCtrlCmdBtn = 0;
    form_.Globals().gclsCmdBtn = std::make_shared<clsCmdBar>();
    LoadInstance();
    Open(
        {{"CMDBTN_OK", "&OK", "OK"}, {"CMDBTN_CANCEL", "&Cancel", "CANCEL"}, {"x", "E&xtra", "X"}});
    form_.Globals().colSP.Put("PROMPTONCANCEL", "yes");
    form_.Globals().g_bIsDirty = true;
    TakeLog();
    // The answer has to be queued first, because the question is asked and answered inside Close.
    driver_.QueueAnswer(DialogAnswer::MessageBoxButton(c.answer));
    driver_.Close(frame_->Form());
    EXPECT_EQ(frame_->Form().IsLoaded(), !c.closed);
    // The sink logs the answer after the page has handled it, so this also shows that the page
    // left the number unchanged.
    std::vector<std::string> expected = {"EndPrompt=" + std::to_string(c.answer)};
    if (c.closed) expected.push_back("EndDialog");
    EXPECT_EQ(TakeLog(), expected);
    if (!c.closed) {
      // The frame stays open with every button.
      EXPECT_EQ(frame_->Form().ArrayIndexes("cmd_btn").size(), 3u);
      // With the changed mark cleared, this unload needs no further answer, and the next case can
      // open a new frame.
      form_.Globals().g_bIsDirty = false;
      (void)frame_->Form().Unload();
    }
    EXPECT_EQ(system_.DialogLog().back().prompt, "Do you want to save changes?");
  }
}

// The prompt option alone is not enough: nothing marks the form as changed here, so no question
// appears. The page is unloaded by the sink's EndDialog.
TEST_F(FrameTest, ClosingAnUnchangedFormAsksNothingAndRemovesTheAddedButtons) {
  LoadInstance();
  OpenThreeButtons();
  form_.Globals().colSP.Put("PROMPTONCANCEL", "yes");
  driver_.Close(frame_->Form());
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"EndDialog"}));
  EXPECT_TRUE(system_.DialogLog().empty());
  EXPECT_FALSE(frame_->Form().IsLoaded());
  EXPECT_FALSE(page_->IsLoaded());
}

// Both conditions for the question are met on purpose, so the empty dialog log proves that this
// way of closing skips it.
TEST_F(FrameTest, TheHostDetachingAnEmbeddedFormClosesItWithoutAPrompt) {
  LoadInstance();
  Platform::Ui::Form host(system_, "Host");
  host.Show();
  Open({{"CMDBTN_OK", "&OK", "OK"}, {"CMDBTN_CANCEL", "&Cancel", "CANCEL"}}, &host);
  form_.Globals().colSP.Put("PROMPTONCANCEL", "yes");
  form_.Globals().g_bIsDirty = true;
  TakeLog();
  frame_->ExtrnOCXQueryUnload();
  EXPECT_EQ(TakeLog(), (std::vector<std::string>{"EndDialog"}));
  EXPECT_FALSE(frame_->Form().IsLoaded());
  EXPECT_TRUE(system_.DialogLog().empty());
  // A stand-alone frame ignores the call.
  log_.clear();
  // Open builds a new frame and page but keeps the globals, so the button count and command bar
  // must start afresh.
  form_.Globals().nCtrlCmdBtn = 0;
  form_.Globals().gclsCmdBtn = std::make_shared<clsCmdBar>();
  Open();
  TakeLog();
  frame_->ExtrnOCXQueryUnload();
  EXPECT_TRUE(frame_->Form().IsLoaded());
  EXPECT_TRUE(TakeLog().empty());
}

// The frame is wired by hand because Open shows it before a test can add controls, and here they
// must exist at the first activation.
TEST_F(FrameTest, TheFirstTwoActivationsPutTheFocusOnTheTopmostPageControl) {
  LoadInstance();
  clssGlobals_& g = form_.Globals();
  g.mb_Parent = false;
  frame_ = std::make_unique<clsxmlMain>(system_);
  frame_->Init();
  frame_->clsBase(&form_);
  frame_->SetEvents(&frameSink_);
  page_ = std::make_shared<xmlWin>(system_);
  page_->Load();
  page_->clsBase(&form_, &pageSink_);
  AddCommandButton("CMDBTN_OK", "&OK", "OK");
  // Tab order and position disagree on purpose: this control has tab index 0 but lies at 60, the
  // other has 1 and lies at 20. Focus on the other shows that position decides.
  TextBox& lower = AddControl<TextBox>("ctrl_txt", 1, "A,0,/#document/Root/Name,,,,0,,0", 0, 60);
  TextBox& upper = AddControl<TextBox>("ctrl_txt", 2, "B,0,/#document/Root/Size,,,,0,,0", 1, 20);
  page_->SetParentWindow(&frame_->Form());
  page_->SetVisible(true);
  frame_->show(0);
  driver_.Pump();
  EXPECT_TRUE(upper.HasFocus());
  EXPECT_EQ(frame_->Frame().ActivateCount(), 1);
  // Back from another window: the second activation places the focus again, the third does not.
  Platform::Ui::Form other(system_, "Other", [](Platform::Ui::Form& f) { f.Add<TextBox>("text"); });
  other.Show();
  TextBox& elsewhere = other.Control<TextBox>("text");
  elsewhere.SetFocus();
  lower.SetFocus();
  // Focusing the lower control reactivates the frame, and the second activation moves the focus on
  // to the upper one.
  EXPECT_TRUE(upper.HasFocus());
  elsewhere.SetFocus();
  lower.SetFocus();
  EXPECT_TRUE(lower.HasFocus());
  // One activation from showing the frame and two from coming back.
  EXPECT_EQ(frame_->Frame().ActivateCount(), 3);
}

TEST_F(FrameTest, APaintGivesTheFocusBackToTheControlThatLastHadIt) {
  LoadInstance();
  OpenThreeButtons();
  TextBox& text = AddControl<TextBox>("ctrl_txt", 1, "A,0,/#document/Root/Name,,,,0,,0", 0, 10);
  frame_->CmdBtn(0).SetFocus();
  // Set by hand while a button holds the focus, so only the paint can explain the focus moving to
  // the text box.
  ThreadState().g_hLastFocusWnd = text.hWnd();
  frame_->Form().Refresh();
  EXPECT_TRUE(text.HasFocus());
  // A handle that names no window any more changes nothing.
  frame_->CmdBtn(0).SetFocus();
  ThreadState().g_hLastFocusWnd = kRefusedEntryFocus;
  frame_->Form().Refresh();
  EXPECT_TRUE(frame_->CmdBtn(0).HasFocus());
  // This state lives outside the fixture, so it is cleared to keep the value from reaching later
  // tests.
  ThreadState().g_hLastFocusWnd = 0;
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo::Testing
