// The order of events as the forms runtime delivers them (the table in platform/ui/README.md).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Compares the exact order of the events that a form and its controls raise with expected lists,
// for user input, property changes, window messages, showing and closing. Design fills the form
// with the controls, and the fixture passes it to Form. Trace shows the form if needed, records
// only what one action and the pump after it cause, and returns the events as text. Within a table
// the cases share one form, so the focus and values left by one case are the starting point of the
// next, and their order is part of the test.
void Design(Form& f) {
  f.SetBorderStyle(3);
  // Added first; the traces rely on this box having the focus once the form is shown.
  TextBox& text = f.Add<TextBox>("txt");
  text.SetBounds(RectPx{10, 10, 110, 31});
  CheckBox& check = f.Add<CheckBox>("chk");
  check.SetBounds(RectPx{10, 40, 110, 57});
  check.SetCaption("Check");
  ComboBox& combo = f.Add<ComboBox>("cb");
  combo.SetBounds(RectPx{10, 60, 110, 81});
  for (const char* item : {"a", "b", "c"}) combo.AddItem(item);
  ListBox& list = f.Add<ListBox>("lst");
  list.SetBounds(RectPx{10, 90, 110, 150});
  for (const char* item : {"a", "b", "c"}) list.AddItem(item);
  CommandButton& button = f.Add<CommandButton>("btn");
  button.SetBounds(RectPx{120, 10, 200, 33});
  button.SetCaption("Go");
  Label& label = f.Add<Label>("lbl");
  label.SetBounds(RectPx{120, 40, 200, 57});
  label.SetCaption("Label");
  VScrollBar& bar = f.Add<VScrollBar>("bar");
  bar.SetBounds(RectPx{210, 10, 226, 150});
  // Leaves room for the values 4 and 7 that the tests set.
  bar.SetMax(10);
  TabStrip& tabs = f.Add<TabStrip>("tabs");
  tabs.SetBounds(RectPx{10, 160, 200, 230});
  tabs.AddTab(0, "", "One");
  tabs.AddTab(0, "", "Two");
}

class EventOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "F", Design);
    // Reads the flag each time the form asks, so a test can refuse one close and allow the next. A
    // cancel value other than 0 keeps the form loaded.
    form_->On(Ev::kQueryUnload, [this](EventArgs& e) { e.cancel = refuseClose_ ? 1 : 0; });
  }
  // Shows the form, then traces only what `action` causes.
  std::vector<std::string> Trace(const std::function<void()>& action) {
    // Showing happens before tracing starts, so the events of loading, activating and the first
    // paint stay out of the result.
    if (!form_->Visible()) {
      form_->Show();
      driver_.Pump();
    }
    system_.TraceEvents(true);
    action();
    // Pumped while tracing is still on, because some events come only when messages are handled,
    // such as the Paint after a resize.
    driver_.Pump();
    system_.TraceEvents(false);
    return system_.TakeTrace();
  }
  template <class T>
  T& C(const char* name) {
    return form_->Control<T>(name);
  }

  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> form_;
  bool refuseClose_ = false;
};

TEST_F(EventOrderTest, ShowingAFormLoadsResizesActivatesFocusesAndPaints) {
  // Traced by hand, since Trace would show the form before recording and lose the very events
  // checked here.
  system_.TraceEvents(true);
  form_->Show();
  driver_.Pump();
  EXPECT_EQ(system_.TakeTrace(),
            (std::vector<std::string>{"F.Initialize", "F.Load", "F.Resize", "F.Activate",
                                      "F.txt.GotFocus", "F.Paint"}));
}

TEST_F(EventOrderTest, UserInputTable) {
  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  // Keys report the key code in KeyDown and KeyUp but the character in KeyPress: 65 and 97 for a
  // typed "a". Backspace raises Change only because that "a" is there to delete. A button clicks
  // after MouseUp, while a list and a tab strip click before it. The label takes no focus, so the
  // check box loses it only in the list case. Picking a combo entry takes two presses, one to open
  // the list and one to choose.
  const std::vector<Case> cases = {
      {"typing a character",
       [&] { driver_.Type("a"); },
       {"F.txt.KeyDown(65,0)", "F.txt.KeyPress(97)", "F.txt.Change", "F.txt.KeyUp(65,0)"}},
      {"Backspace",
       [&] { driver_.Press(Vk::kBack); },
       {"F.txt.KeyDown(8,0)", "F.txt.KeyPress(8)", "F.txt.Change", "F.txt.KeyUp(8,0)"}},
      {"clicking a button moves the focus first",
       [&] { driver_.Click(C<CommandButton>("btn")); },
       {"F.txt.LostFocus", "F.btn.GotFocus", "F.btn.MouseDown(1)", "F.btn.MouseUp(1)",
        "F.btn.Click"}},
      {"clicking a check box",
       [&] { driver_.Click(C<CheckBox>("chk")); },
       {"F.btn.LostFocus", "F.chk.GotFocus", "F.chk.MouseDown(1)", "F.chk.MouseUp(1)",
        "F.chk.Click"}},
      {"Space on a check box",
       [&] { driver_.Press(Vk::kSpace); },
       {"F.chk.KeyDown(32,0)", "F.chk.KeyPress(32)", "F.chk.KeyUp(32,0)", "F.chk.Click"}},
      {"double-clicking a label",
       [&] { driver_.DoubleClick(C<Label>("lbl")); },
       {"F.lbl.MouseDown(1)", "F.lbl.MouseUp(1)", "F.lbl.Click", "F.lbl.DblClick",
        "F.lbl.MouseUp(1)"}},
      {"clicking a list entry",
       [&] { driver_.Select(C<ListBox>("lst"), 1); },
       {"F.chk.LostFocus", "F.lst.GotFocus", "F.lst.MouseDown(1)", "F.lst.Click",
        "F.lst.MouseUp(1)"}},
      {"picking a combo entry",
       [&] { driver_.Select(C<ComboBox>("cb"), 2); },
       {"F.lst.LostFocus", "F.cb.GotFocus", "F.cb.MouseDown(1)", "F.cb.MouseUp(1)",
        "F.cb.MouseDown(1)", "F.cb.Click", "F.cb.MouseUp(1)"}},
      {"clicking a tab",
       [&] { driver_.SelectTab(C<TabStrip>("tabs"), 2); },
       {"F.cb.LostFocus", "F.tabs.GotFocus", "F.tabs.MouseDown(1)", "F.tabs.Click",
        "F.tabs.MouseUp(1)"}},
      {"dragging a scroll bar's thumb",
       [&] { driver_.DragTo(C<VScrollBar>("bar"), 4); },
       {"F.bar.Scroll", "F.bar.Change"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Trace(c.action), c.expected) << c.what;
}

TEST_F(EventOrderTest, ADialogDuringAPressTakesTheButtonsClick) {
  // A LostFocus handler that refuses the entry shows a message box while the button is held: the
  // button then gets neither MouseUp nor Click, and the next press clicks as usual.
  bool refuse = true;
  form_->On("txt", Ev::kLostFocus, [&](EventArgs&) {
    if (refuse) (void)MessageBox(system_, form_->hWnd(), "Bad entry", "Check", 0);
  });
  // Queued before the click, because the message box opens in the middle of it and there is no
  // desktop to answer it.
  driver_.QueueAnswer(DialogAnswer::MessageBoxButton(kIdOk));
  EXPECT_EQ(Trace([&] { driver_.Click(C<CommandButton>("btn")); }),
            (std::vector<std::string>{"F.txt.LostFocus", "F.btn.GotFocus", "F.btn.MouseDown(1)"}));
  // An assertion that stops the test, so the next line cannot index an empty log.
  ASSERT_EQ(system_.DialogLog().size(), 1u);
  EXPECT_EQ(system_.DialogLog()[0].source, DialogRecord::Source::kQueue);
  refuse = false;
  // No focus events this time: the button kept the focus from the first press, so the text box has
  // none to lose.
  EXPECT_EQ(Trace([&] { driver_.Click(C<CommandButton>("btn")); }),
            (std::vector<std::string>{"F.btn.MouseDown(1)", "F.btn.MouseUp(1)", "F.btn.Click"}));
}

TEST_F(EventOrderTest, PropertiesThatRaiseEvents) {
  struct Case {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> expected;
  };
  // Setting a property raises the same event as the user's action, but only when the value
  // changes: the second "x" and the second choice of tab 2 give nothing. The messages differ among
  // themselves. WM_SETTEXT raises Change, while BM_SETCHECK and CB_SETCURSEL stay silent even
  // though they alter the state, from 1 to 0 and from entry 1 to entry 2.
  const std::vector<Case> cases = {
      {"text box Text", [&] { C<TextBox>("txt").SetText("x"); }, {"F.txt.Change"}},
      {"the same Text again", [&] { C<TextBox>("txt").SetText("x"); }, {}},
      {"WM_SETTEXT to a text box",
       [&] { SetWindowText(C<TextBox>("txt").hWnd(), "y"); },
       {"F.txt.Change"}},
      {"check box Value", [&] { C<CheckBox>("chk").SetValue(1); }, {"F.chk.Click"}},
      {"BM_SETCHECK", [&] { SendMessage(C<CheckBox>("chk").hWnd(), Msg::kBmSetCheck, 0, 0); }, {}},
      {"combo box ListIndex", [&] { C<ComboBox>("cb").SetListIndex(1); }, {"F.cb.Click"}},
      {"CB_SETCURSEL", [&] { SendMessage(C<ComboBox>("cb").hWnd(), Msg::kCbSetCurSel, 2, 0); }, {}},
      {"combo box Text", [&] { C<ComboBox>("cb").SetText("typed"); }, {"F.cb.Change"}},
      {"list box ListIndex", [&] { C<ListBox>("lst").SetListIndex(2); }, {"F.lst.Click"}},
      {"list box Selected", [&] { C<ListBox>("lst").SetSelected(0, true); }, {"F.lst.Click"}},
      {"scroll bar Value", [&] { C<VScrollBar>("bar").SetValue(7); }, {"F.bar.Change"}},
      {"selecting a tab", [&] { C<TabStrip>("tabs").SelectTab(2); }, {"F.tabs.Click"}},
      {"the selected tab again", [&] { C<TabStrip>("tabs").SelectTab(2); }, {}},
      {"button Value = True", [&] { C<CommandButton>("btn").PerformClick(); }, {"F.btn.Click"}},
      {"resizing the form", [&] { form_->SetClientSize(400, 300); }, {"F.Resize", "F.Paint"}},
  };
  // The text names the failing case, since all of them report this one line.
  for (const Case& c : cases) EXPECT_EQ(Trace(c.action), c.expected) << c.what;
}

TEST_F(EventOrderTest, ClosingAndUnloading) {
  refuseClose_ = true;
  // The argument tells who asks: 0 for a close by the user, 1 for Unload called from code. After a
  // refusal no Unload event follows, and the form stays loaded and visible.
  EXPECT_EQ(Trace([&] { driver_.Close(*form_); }), (std::vector<std::string>{"F.QueryUnload(0)"}));
  EXPECT_TRUE(form_->IsLoaded());
  EXPECT_TRUE(form_->Visible());
  refuseClose_ = false;
  EXPECT_EQ(Trace([&] { EXPECT_TRUE(form_->Unload()); }),
            (std::vector<std::string>{"F.QueryUnload(1)", "F.Unload"}));
  EXPECT_FALSE(form_->IsLoaded());
  // Unloading also removes the controls, so references obtained through C before it must not be
  // used afterwards.
  EXPECT_EQ(form_->FindControl("txt"), nullptr);
}

TEST_F(EventOrderTest, FocusBetweenFormsActivatesInsteadOfLosingFocus) {
  Form other(system_, "G", [](Form& f) { f.Add<TextBox>("t2"); });
  // When another form becomes active, the text box gets no LostFocus, and no GotFocus on the way
  // back; the forms report Deactivate and Activate instead. Both come before the MouseDown of the
  // click that brings F back.
  EXPECT_EQ(
      Trace([&] {
        other.Show();
        // Handles the first Paint of G before the click, which keeps it ahead of G.Deactivate in
        // the trace.
        driver_.Pump();
        driver_.Click(C<TextBox>("txt"));
      }),
      (std::vector<std::string>{"G.Initialize", "G.Load", "G.Resize", "F.Deactivate", "G.Activate",
                                "G.t2.GotFocus", "G.Paint", "G.Deactivate", "F.Activate",
                                "F.txt.MouseDown(1)", "F.txt.MouseUp(1)", "F.txt.Click"}));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
