// Modal loops: input queued before a dialog is shown, the dialog's own end, nested message boxes,
// and a loop that runs out of input.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Runs modal dialogs and message boxes from inside a single test thread. Show(kModal), MessageBox
// and InputBox do not return until the dialog has ended, so a test queues its input first and
// checks the results afterwards. The fixture keeps a main form on screen and a dialog that is
// loaded on demand, whose two buttons end it in different ways and leave a note in result_. When
// the queue runs dry, the loop ends the dialog itself, and the window system counts this as an
// abandoned loop. The later tests cover focus after a box and the order of unload notifications.
class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = std::make_unique<Form>(system_, "Main", [](Form& f) {
      f.Add<TextBox>("note");
      f.Add<CommandButton>("open").SetCaption("&Open");
    });
    dialog_ = std::make_unique<Form>(system_, "Dialog", [](Form& f) {
      f.SetBorderStyle(3);
      f.SetCaption("Name");
      f.Add<TextBox>("name");
      CommandButton& ok = f.Add<CommandButton>("ok");
      ok.SetCaption("&OK");
      ok.SetDefault(true);
      CommandButton& cancel = f.Add<CommandButton>("cancel");
      cancel.SetCaption("Cancel");
      cancel.SetCancel(true);
    });
    // Handlers are tied to a control's name and registered once. They still work after the dialog
    // has been unloaded and shown again, which the end table relies on.
    dialog_->On("ok", Ev::kClick, [this](EventArgs&) {
      // The text is copied into result_ before Unload takes the dialog's windows down.
      result_ = "ok:" + dialog_->Control<TextBox>("name").Text();
      dialog_->Unload();
    });
    dialog_->On("cancel", Ev::kClick, [this](EventArgs&) {
      result_ = "cancel";
      // Hiding ends the modal loop just as unloading does, but leaves the dialog loaded. This is
      // why the Esc case in the end table expects loaded to be true.
      dialog_->Hide();
    });
    main_->Show();
    driver_.Pump();
  }

  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> main_;
  std::unique_ptr<Form> dialog_;
  std::string result_;
};

TEST_F(ModalTest, QueuedInputDrivesTheDialogUntilItEndsItself) {
  // Alt+O matches the underlined letter of "&OK". The main form's "&Open" has the same letter, but
  // the key goes to the modal dialog.
  driver_.QueueType("Ann").QueuePress('O', kAltMask);
  dialog_->Show(kModal);
  EXPECT_EQ(result_, "ok:Ann");
  EXPECT_FALSE(dialog_->IsLoaded());
  // An empty queue together with no abandoned loop shows that the dialog was ended by the queued
  // input and not for lack of it.
  EXPECT_TRUE(system_.Input().Empty());
  EXPECT_EQ(system_.AbandonedModalLoops(), 0);
}

TEST_F(ModalTest, TheEndTable) {
  struct Case {
    const char* what;
    std::function<void()> queue;
    std::string result;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"Enter clicks the default button", [&] { driver_.QueueType("Bo").QueuePress(Vk::kReturn); },
       "ok:Bo", false},
      {"Esc clicks the cancel button, which hides", [&] { driver_.QueuePress(Vk::kEscape); },
       "cancel", true},
      {"a click on a button by caption", [&] { driver_.QueueClick(Target::Button("OK")); },
       "ok:", false},
      {"the close box", [&] { driver_.QueueClose(Target::FormItself("Dialog")); }, "", false},
  };
  for (const Case& c : cases) {
    result_.clear();
    // Each case needs a freshly loaded dialog. Without this the dialog hidden by the Esc case
    // would stay loaded into the next one. The "ok:" case also shows that the "Bo" typed in the
    // first case is gone.
    dialog_->Unload();
    c.queue();
    dialog_->Show(kModal);
    // The close box runs neither button's handler, so result_ stays as empty as clear() left it.
    EXPECT_EQ(result_, c.result) << c.what;
    EXPECT_EQ(dialog_->IsLoaded(), c.loaded) << c.what;
    EXPECT_FALSE(dialog_->Visible()) << c.what;
    EXPECT_EQ(system_.ModalForm(), nullptr) << c.what;
  }
  EXPECT_EQ(system_.AbandonedModalLoops(), 0);
}

TEST_F(ModalTest, OtherFormsAreDisabledWhileTheDialogRunsAndTheFocusComesBack) {
  auto& note = main_->Control<TextBox>("note");
  // Starts as true so that the later check for false also proves that the activate handler ran.
  bool mainEnabledInside = true;
  dialog_->On(Ev::kActivate, [&](EventArgs&) { mainEnabledInside = main_->Enabled(); });
  system_.TraceEvents(true);
  driver_.QueueClick(Target::Button("OK"));
  dialog_->Show(kModal);
  // The main form's repaint is still pending when Show returns; pumping brings it into the trace
  // as the last entry.
  driver_.Pump();
  EXPECT_FALSE(mainEnabledInside);
  EXPECT_TRUE(main_->Enabled());
  EXPECT_EQ(system_.FocusControl(), &note);
  const std::vector<std::string> trace = system_.TakeTrace();
  // Only the last two entries are compared, because the dialog's own events come before them.
  EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
            (std::vector<std::string>{"Main.Activate", "Main.Paint"}));
}

TEST_F(ModalTest, AHandlerShowsANestedMessageBoxAnsweredFromTheQueue) {
  int32_t answer = 0;
  dialog_->On("name", Ev::kChange, [&](EventArgs&) {
    answer =
        MessageBox(system_, dialog_->hWnd(), "Really?", "Question", kMbYesNo | kMbIconQuestion);
  });
  // The order matters: "x" raises the change event, whose handler opens the box; the box takes the
  // queued answer; and only then does Enter reach the dialog and click its default button.
  driver_.QueueType("x").QueueAnswer(DialogAnswer::MessageBoxButton(kIdNo)).QueuePress(Vk::kReturn);
  dialog_->Show(kModal);
  EXPECT_EQ(answer, kIdNo);
  EXPECT_EQ(result_, "ok:x");
  ASSERT_EQ(system_.DialogLog().size(), 1u);
  // An answer taken straight from the queue is logged as kQueue, while a box ended by clicks or
  // keys on its form is logged as kForm.
  EXPECT_EQ(system_.DialogLog()[0].source, DialogRecord::Source::kQueue);
  EXPECT_EQ(system_.DialogLog()[0].prompt, "Really?");
}

TEST_F(ModalTest, AMessageBoxIsAFormThatQueuedClicksDrive) {
  struct Case {
    int32_t style;
    std::function<void()> queue;
    int32_t answer;
  };
  // The second button of a Yes/No/Cancel box is No, so Enter with kMbDefButton2 gives kIdNo. Esc
  // means Cancel where there is such a button, and OK in a box that has only OK. The close target
  // is the form's name "MsgBox", not the title "Editor".
  const std::vector<Case> cases = {
      {kMbYesNoCancel, [&] { driver_.QueueClick(Target::Button("No")); }, kIdNo},
      {kMbYesNoCancel, [&] { driver_.QueuePress(Vk::kEscape); }, kIdCancel},
      {kMbYesNoCancel | kMbDefButton2, [&] { driver_.QueuePress(Vk::kReturn); }, kIdNo},
      {kMbOk, [&] { driver_.QueuePress(Vk::kEscape); }, kIdOk},
      {kMbYesNo, [&] { driver_.QueuePress('Y', kAltMask); }, kIdYes},
      {kMbOkCancel, [&] { driver_.QueueClose(Target::FormItself("MsgBox")); }, kIdCancel},
  };
  for (const Case& c : cases) {
    c.queue();
    EXPECT_EQ(MessageBox(system_, main_->hWnd(), "Save?", "Editor", c.style), c.answer) << c.style;
    EXPECT_EQ(system_.DialogLog().back().source, DialogRecord::Source::kForm);
  }
  EXPECT_EQ(system_.AbandonedModalLoops(), 0);
}

TEST_F(ModalTest, AMessageBoxWithoutAnAnswerTakesItsDefaultButtonAndSaysSo) {
  // Nothing is queued, so the box falls back on its default button, the second of Yes and No, and
  // the log marks the answer as kUnanswered.
  EXPECT_EQ(MessageBox(system_, 0, "Go on?", "", kMbYesNo | kMbDefButton2), kIdNo);
  EXPECT_EQ(system_.DialogLog().back().source, DialogRecord::Source::kUnanswered);
  std::string text = "unchanged";
  // An input box without an answer counts as cancelled: it returns false and leaves the caller's
  // string alone.
  EXPECT_FALSE(InputBox(system_, "Name?", "", "", &text));
  EXPECT_EQ(text, "unchanged");
}

TEST_F(ModalTest, InputBoxTakesTypedTextOrAQueuedAnswer) {
  std::string text;
  driver_.QueueType("typed").QueuePress(Vk::kReturn);
  EXPECT_TRUE(InputBox(system_, "Name?", "Title", "", &text));
  EXPECT_EQ(text, "typed");
  driver_.QueueAnswer(DialogAnswer::InputText("queued"));
  EXPECT_TRUE(InputBox(system_, "Name?", "Title", "", &text));
  EXPECT_EQ(text, "queued");
  driver_.QueuePress(Vk::kEscape);
  EXPECT_FALSE(InputBox(system_, "Name?", "Title", "default", &text));
  // After Esc the string still holds the earlier answer; the offered "default" is not written to
  // it.
  EXPECT_EQ(text, "queued");
}

TEST_F(ModalTest, ALoopWithoutInputClosesTheDialogAsItsCloseBoxWould) {
  std::vector<int16_t> modes;
  dialog_->On(Ev::kQueryUnload, [&](EventArgs& e) { modes.push_back(e.unloadMode); });
  dialog_->Show(kModal);
  EXPECT_FALSE(dialog_->IsLoaded());
  // The close goes through the usual unload query, with the same mode as a click on the close box,
  // so a handler can still refuse it.
  EXPECT_EQ(modes, (std::vector<int16_t>{kFormControlMenu}));
  EXPECT_EQ(system_.AbandonedModalLoops(), 1);
}

TEST_F(ModalTest, ALoopWhoseCloseIsRefusedHidesTheDialog) {
  // With the close refused and no input left, the loop could never end. Hiding the dialog lets
  // Show return while the form stays loaded.
  dialog_->On(Ev::kQueryUnload, [](EventArgs& e) { e.cancel = 1; });
  dialog_->Show(kModal);
  EXPECT_TRUE(dialog_->IsLoaded());
  EXPECT_FALSE(dialog_->Visible());
  EXPECT_EQ(system_.AbandonedModalLoops(), 1);
}

TEST_F(ModalTest, AfterAMessageBoxTheFocusReturnsToTheWindowThatHadIt) {
  // A page form inside the main form's window holds the focus when the box opens.
  Form page(system_, "Page", [](Form& f) {
    f.SetBorderStyle(0);
    f.Add<TextBox>("field");
  });
  page.Load();
  page.SetParentWindow(main_.get());
  page.SetVisible(true);
  auto& field = page.Control<TextBox>("field");
  field.SetFocus();
  int32_t answer = 0;
  page.On("field", Ev::kChange,
          [&](EventArgs&) { answer = MessageBox(system_, field.hWnd(), "Typed", "", kMbOk); });
  // The click on OK must be queued before typing, because Type opens the box from within the
  // change handler and comes back only when the box is closed.
  driver_.QueueClick(Target::Button("OK"));
  driver_.Type("z");
  EXPECT_EQ(answer, kIdOk);
  EXPECT_EQ(system_.FocusControl(), &field);
  // The page is a child window of the main form, so it can hold the focus while the main form
  // remains the active one.
  EXPECT_EQ(system_.ActiveForm(), main_.get());
}

TEST_F(ModalTest, ShowingAShownFormModallyFails) {
  dialog_->Show();
  try {
    dialog_->Show(kModal);
    // Reached only if Show returns normally; the expected path is the UiError with number 400.
    FAIL() << "no error";
  } catch (const UiError& e) {
    EXPECT_EQ(e.Number(), 400);
  }
}

// A form that records when its windows are gone, and may let itself go at that moment.
class RecordingForm : public Form {
 public:
  // The log is borrowed, not owned, and must outlive the form, since OnUnloaded writes to it.
  RecordingForm(WindowSystem& system, std::string name, std::vector<std::string>* log)
      : Form(system, std::move(name), [](Form& f) { f.Add<TextBox>("text"); }), log_(log) {}
  std::function<void()> afterUnload;

 protected:
  void OnUnloaded() override {
    log_->push_back(Name() + (IsLoaded() || hWnd() != 0 ? " still loaded" : " unloaded"));
    // Has to remain the last statement: the callback may destroy this form, after which no member
    // may be touched.
    if (afterUnload) afterUnload();
  }

 private:
  std::vector<std::string>* log_;
};

TEST_F(ModalTest, OnUnloadedRunsAfterTheWindowsAreGoneAlsoForInnerForms) {
  std::vector<std::string> log;
  RecordingForm outer(system_, "Outer", &log);
  auto inner = std::make_unique<RecordingForm>(system_, "Inner", &log);
  outer.Show();
  inner->Show();
  // Makes the inner form part of the outer one's window, so unloading the outer form also unloads
  // the inner.
  inner->SetParentWindow(&outer);
  outer.On(Ev::kUnload, [&](EventArgs&) { log.push_back("Outer.Unload"); });
  inner->On(Ev::kQueryUnload, [&](EventArgs& e) {
    log.push_back("Inner.QueryUnload(" + std::to_string(e.unloadMode) + ")");
  });
  // The inner form lets itself go when it is unloaded: the outer form goes on safely.
  inner->afterUnload = [&] { inner.reset(); };
  EXPECT_TRUE(outer.Unload());
  EXPECT_EQ(inner, nullptr);
  // The outer form's Unload event comes first, then the inner form goes completely, and only after
  // that is the outer form reported as unloaded.
  const std::vector<std::string> expected = {"Outer.Unload", "Inner.QueryUnload(5)",
                                             "Inner unloaded", "Outer unloaded"};
  EXPECT_EQ(log, expected);
  // A cancelled close does not reach OnUnloaded.
  log.clear();
  outer.Show();
  outer.On(Ev::kQueryUnload, [](EventArgs& e) { e.cancel = 1; });
  EXPECT_FALSE(outer.Unload());
  EXPECT_TRUE(log.empty());
  // Registering a handler for the same event replaces the earlier one; otherwise the refusal would
  // still be in force and the close below would fail.
  outer.On(Ev::kQueryUnload, [](EventArgs&) {});
  driver_.Close(outer);
  // Only the last entry is checked, as the Unload handler registered earlier writes to the same
  // log.
  EXPECT_EQ(log.back(), "Outer unloaded");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
