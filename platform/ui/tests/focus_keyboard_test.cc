// Focus order, accelerators, default and cancel buttons: the keyboard rules of forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// A form with a row of five text boxes t(0..4), a check box "&Remember", a label "&Name:" in
// front of t(2), and OK / Cancel buttons.
class KeyboardTest : public ::testing::Test {
 protected:
  // The layout lambda fills the form, then Show and Pump bring it up with the focus on t(0), the
  // first control in the tab order. The tests count their key presses from there, so a new control
  // placed ahead of t(0) would shift them all.
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "Dialog", [](Form& f) {
      f.SetBorderStyle(3);
      f.SetCaption("Keys");
      for (int16_t i = 0; i < 5; ++i) {
        TextBox& t = f.Add<TextBox>("t", nullptr, i);
        // The boxes are 21 pixels high and 25 apart, so they never overlap and a click can only
        // land on one: t(3) spans 85 to 106.
        t.SetBounds(RectPx{10, 10 + i * 25, 110, 31 + i * 25});
      }
      Label& label = f.Add<Label>("label");
      label.SetCaption("&Name:");
      label.SetTabIndex(2);  // just before t(2)
      CheckBox& check = f.Add<CheckBox>("remember");
      check.SetCaption("&Remember");
      CommandButton& ok = f.Add<CommandButton>("ok");
      ok.SetCaption("&OK");
      ok.SetDefault(true);
      CommandButton& cancel = f.Add<CommandButton>("cancel");
      cancel.SetCaption("Cancel");
      cancel.SetCancel(true);
    });
    // Each handler logs the name of its own button, so clicks_ shows both which buttons were
    // clicked and in what order. `name` is captured by value because the loop variable is gone by
    // the time a click arrives.
    for (const char* name : {"ok", "cancel", "remember"}) {
      form_->On(name, Ev::kClick, [this, name](EventArgs&) { clicks_.push_back(name); });
    }
    form_->Show();
    driver_.Pump();
  }

  // Members of a control array come out as name plus index, such as "t2", and other controls,
  // whose index is negative, as the bare name. With no focus the answer is "(none)", so a failed
  // comparison stays readable instead of dereferencing null.
  std::string FocusName() const {
    Window* w = system_.FocusControl();
    if (w == nullptr) return "(none)";
    return w->Index() >= 0 ? w->Name() + std::to_string(w->Index()) : w->Name();
  }

  // Declared first because the driver and the form are both built on it. Members are destroyed in
  // reverse order, so the form goes before its window system.
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> form_;
  std::vector<std::string> clicks_;
};

TEST_F(KeyboardTest, TabWalksTheTabOrderSkippingHiddenAndDisabledControls) {
  form_->Control<TextBox>("t", 1).SetVisible(false);
  form_->Control<TextBox>("t", 3).SetEnabled(false);
  // Each step starts from the focus the one before it left, so the list is a single walk: six Tabs
  // from t0 round to t0 again, then six Shift+Tabs back through the same stops. Both directions
  // wrap at the ends.
  struct Step {
    int16_t shift;
    const char* focus;
  };
  // Tab order: t0 t1 label t2 t3 t4 remember ok cancel; t1 hidden, t3 disabled, label no stop.
  const std::vector<Step> steps = {
      {0, "t2"},
      {0, "t4"},
      {0, "remember"},
      {0, "ok"},
      {0, "cancel"},
      {0, "t0"},
      {kShiftMask, "cancel"},
      {kShiftMask, "ok"},
      {kShiftMask, "remember"},
      {kShiftMask, "t4"},
      {kShiftMask, "t2"},
      {kShiftMask, "t0"},
  };
  ASSERT_EQ(FocusName(), "t0");
  for (const Step& step : steps) {
    driver_.Press(Vk::kTab, step.shift);
    EXPECT_EQ(FocusName(), step.focus) << "shift " << step.shift;
  }
}

TEST_F(KeyboardTest, TabIntoATextBoxSelectsItsText) {
  // The text is set while t0 still has the focus, so the selection checked below, all three
  // characters from position 0, comes from tabbing in.
  form_->Control<TextBox>("t", 1).SetText("abc");
  driver_.Press(Vk::kTab);
  const auto& t1 = form_->Control<TextBox>("t", 1);
  EXPECT_EQ(t1.SelStart(), 0);
  EXPECT_EQ(t1.SelLength(), 3);
}

TEST_F(KeyboardTest, WithoutTabStopsTabReachesKeyDown) {
  // With no control left to move to, Tab is not used up by navigation: the focus stays on t0 and
  // the key arrives as an ordinary KeyDown.
  for (Window* w : form_->Controls()) w->SetTabStop(false);
  std::vector<int16_t> keys;
  // Key preview lets the form's own KeyDown handler see a key that is pressed while a text box has
  // the focus.
  form_->SetKeyPreview(true);
  form_->On(Ev::kKeyDown, [&](EventArgs& e) { keys.push_back(e.keyCode); });
  driver_.Press(Vk::kTab);
  EXPECT_EQ(FocusName(), "t0");
  EXPECT_EQ(keys, (std::vector<int16_t>{Vk::kTab}));
}

TEST_F(KeyboardTest, AcceleratorsClickButtonsToggleCheckBoxesAndFollowLabels) {
  struct Case {
    int vk;
    const char* focus;
    std::vector<std::string> clicks;
    int16_t checked;
  };
  // Alt+R clicks the check box, which turns its value from 0 to 1. Alt+N belongs to a label, which
  // cannot take the focus itself, so the focus goes to t2, the next control in the tab order, and
  // nothing is clicked.
  const std::vector<Case> cases = {
      {'R', "remember", {"remember"}, 1},
      {'N', "t2", {}, 0},
      {'O', "ok", {"ok"}, 0},
      {'Q', "t0", {}, 0},  // no accelerator: the key goes on as KeyDown
  };
  for (const Case& c : cases) {
    // Every case starts from the same state. clicks_ is cleared last, so anything raised by moving
    // the focus or resetting the check box is not counted.
    form_->Control<TextBox>("t", 0).SetFocus();
    form_->Control<CheckBox>("remember").SetValue(0);
    clicks_.clear();
    driver_.Press(c.vk, kAltMask);
    EXPECT_EQ(FocusName(), c.focus) << static_cast<char>(c.vk);
    EXPECT_EQ(clicks_, c.clicks) << static_cast<char>(c.vk);
    EXPECT_EQ(form_->Control<CheckBox>("remember").Value(), c.checked);
  }
}

TEST_F(KeyboardTest, AcceleratorWithControlHeldDoesNothing) {
  // Alt+O alone would click OK. With Ctrl added, the combination AltGr stands for on Windows
  // keyboards, it neither clicks nor moves the focus.
  driver_.Press('O', kAltMask | kCtrlMask);
  EXPECT_TRUE(clicks_.empty());
  EXPECT_EQ(FocusName(), "t0");
}

TEST_F(KeyboardTest, EnterAndEscapeClickTheDefaultAndCancelButtons) {
  struct Case {
    const char* focus;
    int16_t index;
    int vk;
    std::vector<std::string> clicks;
  };
  // Enter goes to the default button unless the focused control is itself a button, and a check
  // box does not count as one. The click handlers only log, so the form stays open from case to
  // case.
  const std::vector<Case> cases = {
      {"t", 0, Vk::kReturn, {"ok"}},
      {"t", 0, Vk::kEscape, {"cancel"}},
      {"cancel", -1, Vk::kReturn, {"cancel"}},  // a focused button takes Enter itself
      {"remember", -1, Vk::kReturn, {"ok"}},
  };
  for (const Case& c : cases) {
    form_->FindControl(c.focus, c.index)->SetFocus();
    clicks_.clear();
    driver_.Press(c.vk);
    EXPECT_EQ(clicks_, c.clicks) << c.focus << " " << c.vk;
  }
}

// Enter and Esc with a combo box's list open close the list and go no further; with the list
// closed they click the default and cancel buttons.
TEST(OpenListKeys, AnOpenDropDownListTakesEnterAndEscape) {
  WindowSystem system(WindowSystem::DisplayMode::kHeadless);
  UiDriver driver(system);
  std::vector<std::string> clicks;
  Form form(system, "Dialog", [](Form& f) {
    f.SetBorderStyle(3);
    ComboBox& combo = f.Add<ComboBox>("kind");
    combo.SetBounds(RectPx{10, 10, 150, 31});
    for (const char* entry : {"Raster", "Elevation", "Vector"}) combo.AddItem(entry);
    combo.SetListIndex(0);
    f.Add<CommandButton>("ok").SetDefault(true);
    f.Add<CommandButton>("cancel").SetCancel(true);
  });
  for (const char* name : {"ok", "cancel"}) {
    form.On(name, Ev::kClick, [&clicks, name](EventArgs&) { clicks.push_back(name); });
  }
  form.Show();
  driver.Pump();
  auto& combo = form.Control<ComboBox>("kind");
  combo.SetFocus();
  // Alt+Down opens the list without changing the entry. The next Down moves from Raster (0) to
  // Elevation (1), and Enter closes the list with that choice kept.
  driver.Press(Vk::kDown, kAltMask);
  ASSERT_TRUE(combo.DroppedDown());
  driver.Press(Vk::kDown);
  driver.Press(Vk::kReturn);
  EXPECT_FALSE(combo.DroppedDown());
  EXPECT_EQ(combo.Text(), "Elevation");
  driver.Press(Vk::kDown, kAltMask);
  driver.Press(Vk::kEscape);
  EXPECT_FALSE(combo.DroppedDown());
  // Checked after both an Enter and an Esc, so neither key reached a button while the list was
  // open. The next two presses, with the list closed, must add exactly one click each.
  EXPECT_TRUE(clicks.empty());
  EXPECT_TRUE(form.Visible());
  driver.Press(Vk::kReturn);
  driver.Press(Vk::kEscape);
  EXPECT_EQ(clicks, (std::vector<std::string>{"ok", "cancel"}));
}

TEST_F(KeyboardTest, DisabledDefaultButtonTakesNoEnter) {
  form_->Control<CommandButton>("ok").SetEnabled(false);
  // The empty log covers all three logged controls, so Enter does not pass to another button when
  // the default one is disabled.
  driver_.Press(Vk::kReturn);
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(KeyboardTest, OneDefaultButtonPerForm) {
  auto& cancel = form_->Control<CommandButton>("cancel");
  // Making one button the default takes the property away from the button that had it, so OK loses
  // it without being touched.
  cancel.SetDefault(true);
  EXPECT_FALSE(form_->Control<CommandButton>("ok").Default());
  EXPECT_EQ(form_->DefaultButton(), &cancel);
}

TEST_F(KeyboardTest, FocusMovesRaiseLostFocusThenGotFocus) {
  // Tracing starts after SetUp, so the events of showing the form and of its first focus are not
  // in the expected list.
  system_.TraceEvents(true);
  driver_.Click(form_->Control<TextBox>("t", 3));
  // The Tab press leaves no KeyDown in the trace because navigation uses it. Its KeyUp (key code
  // 9, no shift) goes to t(4), which has the focus by the time the key is released.
  driver_.Press(Vk::kTab);
  const std::vector<std::string> expected = {
      "Dialog.t(0).LostFocus",  "Dialog.t(3).GotFocus",   "Dialog.t(3).MouseDown(1)",
      "Dialog.t(3).MouseUp(1)", "Dialog.t(3).Click",      "Dialog.t(3).LostFocus",
      "Dialog.t(4).GotFocus",   "Dialog.t(4).KeyUp(9,0)",
  };
  EXPECT_EQ(system_.TakeTrace(), expected);
}

TEST_F(KeyboardTest, LostFocusHandlerThatLetsMessagesRunSeesTheNextGotFocusFirst) {
  std::vector<std::string> seen;
  form_->On("t", Ev::kLostFocus, [&](EventArgs& e) {
    seen.push_back("lost " + std::to_string(e.index));
    // Running the waiting messages inside the handler delivers t(1)'s GotFocus before this
    // LostFocus handler has finished, so "got 1" lands between its two entries. The active control
    // is already t(1) by then.
    system_.DoEvents();
    seen.push_back("active " + std::to_string(form_->ActiveControl()->Index()));
  });
  form_->On("t", Ev::kGotFocus,
            [&](EventArgs& e) { seen.push_back("got " + std::to_string(e.index)); });
  driver_.Press(Vk::kTab);
  EXPECT_EQ(seen, (std::vector<std::string>{"lost 0", "got 1", "active 1"}));
}

TEST_F(KeyboardTest, SetFocusOnAHiddenControlFails) {
  auto& t4 = form_->Control<TextBox>("t", 4);
  t4.SetVisible(false);
  try {
    t4.SetFocus();
    // FAIL returns from the test, so the focus check after the catch block runs only when the
    // error was raised.
    FAIL() << "no error";
  } catch (const UiError& e) {
    EXPECT_EQ(e.Number(), 5);
  }
  EXPECT_EQ(FocusName(), "t0");
}

TEST_F(KeyboardTest, KeyPreviewSeesKeysFirstAndCanSwallowThem) {
  form_->SetKeyPreview(true);
  std::vector<std::string> seen;
  form_->On(Ev::kKeyDown, [&](EventArgs& e) {
    seen.push_back("form " + std::to_string(e.keyCode));
    // Setting the key code to 0 keeps the key from the text box's own KeyDown handler: "t 88"
    // never appears, while Y, which is left alone, gives both "form 89" and "t 89".
    if (e.keyCode == 'X') e.keyCode = 0;
  });
  form_->On(Ev::kKeyPress, [&](EventArgs& e) {
    seen.push_back("form press " + std::to_string(e.keyAscii));
    if (e.keyAscii == 'y') e.keyAscii = 0;
  });
  form_->On("t", Ev::kKeyDown,
            [&](EventArgs& e) { seen.push_back("t " + std::to_string(e.keyCode)); });
  driver_.Type("xy");
  EXPECT_EQ(seen, (std::vector<std::string>{"form 88", "form press 120", "form 89", "t 89",
                                            "form press 121"}));
  // The character of a swallowed KeyDown is still typed; a swallowed KeyPress is not.
  EXPECT_EQ(form_->Control<TextBox>("t", 0).Text(), "x");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
