// Live windows on a desktop: an Xvfb server of the test's own (test support library; no
// window manager), dialogs shown as GTK windows, xdotool finding them, focusing them, typing,
// pressing keys and accelerators; what the desktop shows compared with the window system's own
// rendering. Skips only when Xvfb or xdotool is not installed (scripts/setup installs both).
#include "platform/ui/live_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/gdi.h"
#include "platform/ui/render.h"
#include "platform/ui/window_system.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/reference_picture.h"
#include "tests/support/ui/virtual_display.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// A desktop of the test's own (Xvfb, no window manager; 24 bits a pixel unless a test asks for
// another depth) and a live window system on it. The desktop toolkit opens one display per
// process, so a test has one desktop.
class LiveDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestSupport::XvfbAndXdotoolInstalled()) {
      GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    display_ = std::make_unique<TestSupport::NamedVirtualDisplay>(Depth());
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
    system_ = std::make_unique<WindowSystem>(WindowSystem::DisplayMode::kLive);
    ASSERT_TRUE(system_->IsLive());
    system_->SetModalTimeLimit(std::chrono::seconds(60));
  }
  // Shows the form modal while xdotool focuses the window captioned `caption` and runs `keys`
  // (xdotool commands; a further run after "&&"); xdotool's exit code, none when it did not end.
  std::optional<int> ShowDriven(Form& form, const std::string& caption, const std::string& keys) {
    TestSupport::ChildOptions options;
    options.environment = {"DISPLAY=" + display_->Name()};
    options.nullStdio = true;
    TestSupport::ChildProcess xdotool;  // stopped when this returns, whatever happens
    if (!xdotool.Start("sh",
                       {"-c", "xdotool search --sync --onlyvisible --name '^" + caption +
                                  "$' windowfocus --sync %1 sleep 0.2 " + keys},
                       options)) {
      return std::nullopt;
    }
    form.Show(kModal);
    return xdotool.Wait(20000);
  }
  WindowSystem& System() { return *system_; }
  [[nodiscard]] virtual int Depth() const { return 24; }

 private:
  std::unique_ptr<TestSupport::NamedVirtualDisplay> display_;
  std::unique_ptr<WindowSystem> system_;
};

// A dialog's OK and Cancel buttons: OK the default, Cancel the cancel button.
void AddButtons(Form& f) {
  CommandButton& ok = f.Add<CommandButton>("ok");
  ok.SetBounds(RectPx{124, 75, 204, 98});
  ok.SetCaption("&OK");
  ok.SetDefault(true);
  CommandButton& cancel = f.Add<CommandButton>("cancel");
  cancel.SetBounds(RectPx{210, 75, 290, 98});
  cancel.SetCaption("Cancel");
  cancel.SetCancel(true);
}

// Labelled text boxes "txt" (index 0, 1, ...) in rows of 30 pixels.
void AddLabelledBoxes(Form& f, const std::vector<const char*>& captions) {
  int32_t top = 10;
  for (size_t i = 0; i < captions.size(); ++i, top += 30) {
    const auto index = static_cast<int16_t>(i);
    Label& label = f.Add<Label>("lbl", nullptr, index);
    label.SetBounds(RectPx{10, top + 3, 70, top + 20});
    label.SetCaption(captions[i]);
    f.Add<TextBox>("txt", nullptr, index).SetBounds(RectPx{75, top, 290, top + 21});
  }
}

// The client area of a rendered top-level window.
Picture ClientPart(Window& window) {
  const Picture whole = RenderWindow(window);
  const Insets nc = window.NonClient();
  const SizePx client = window.ClientSize();
  Picture part = CreatePicture(client.cx, client.cy, 0);
  for (int32_t y = 0; y < client.cy; ++y) {
    for (int32_t x = 0; x < client.cx; ++x) {
      part->pixels[static_cast<size_t>(y * client.cx + x)] =
          whole->pixels[static_cast<size_t>((y + nc.top) * whole->width + x + nc.left)];
    }
  }
  return part;
}

// The keyboard on the desktop: typing, the OK accelerator, Alt with a label's letter (the focus
// goes to the control the label labels), and Enter and Esc with a combo box's list open (they
// close the list and the dialog stays open with the chosen entry; neither OK nor Cancel is
// pressed). At OK, what the desktop shows is the window system's own rendering of the dialog.
TEST_F(LiveDisplayTest, KeysOnTheDesktopReachTheDialog) {
  struct Case {
    const char* what;
    const char* caption;
    std::function<void(Form&)> layout;
    const char* keys;                         // xdotool commands once the dialog has the focus
    std::map<std::string, std::string> atOk;  // the text of a control (name(index)) at OK
  };
  const Case cases[] = {
      {"typing and the OK accelerator",
       "Live sample",
       [](Form& f) { AddLabelledBoxes(f, {"&Name:"}); },
       "type --delay 30 'Hello Xvfb' && xdotool key alt+o",
       {{"txt(0)", "Hello Xvfb"}}},
      {"Alt and a label's letter",
       "Label keys",
       [](Form& f) {
         AddLabelledBoxes(f, {"&First:", "&Second:"});
       },
       "key alt+s && xdotool type --delay 20 two && xdotool key alt+f && "
       "xdotool type --delay 20 one && xdotool key alt+o",
       {{"txt(0)", "one"}, {"txt(1)", "two"}}},
      // The last Down, with the list closed, chooses the next entry.
      {"Esc and Enter with the list open",
       "List keys",
       [](Form& f) {
         ComboBox& kind = f.Add<ComboBox>("kind");
         kind.SetBounds(RectPx{10, 10, 200, 31});
         for (const char* entry : {"Raster", "Elevation", "Vector"}) kind.AddItem(entry);
         kind.SetListIndex(0);
       },
       "key alt+Down sleep 0.1 key Down sleep 0.1 key Escape sleep 0.1 "
       "key alt+Down sleep 0.1 key Return sleep 0.1 key Down sleep 0.3 && xdotool key alt+o",
       {{"kind", "Vector"}}},
  };
  const TestSupport::TempFolder folder("veldra-live");
  const std::string screenshot = folder.File("live_dialog.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Form dialog(System(), "Live", [&c](Form& f) {
      f.SetBorderStyle(3);
      f.SetCaption(c.caption);
      f.SetBounds(RectPx{100, 100, 100, 100});
      f.SetClientSize(300, 110);
      c.layout(f);
      AddButtons(f);
    });
    std::vector<std::string> clicks;
    std::map<std::string, std::string> atOk;
    Picture rendered;
    bool captured = false;
    dialog.On("ok", Ev::kClick, [&](EventArgs&) {
      clicks.push_back("ok");
      for (Window* control : dialog.Controls()) {
        if (control->GetKind() != Kind::kTextBox && control->GetKind() != Kind::kComboBox) continue;
        const std::string index =
            control->Index() >= 0 ? "(" + std::to_string(control->Index()) + ")" : "";
        atOk[control->Name() + index] = control->WindowText();
      }
      rendered = RenderWindow(dialog);
      captured = System().Live()->Screenshot(dialog, screenshot);
      dialog.Unload();
    });
    dialog.On("cancel", Ev::kClick, [&](EventArgs&) {
      clicks.push_back("cancel");
      dialog.Unload();
    });
    EXPECT_EQ(ShowDriven(dialog, c.caption, c.keys), 0);
    EXPECT_EQ(clicks, std::vector<std::string>{"ok"});
    EXPECT_EQ(atOk, c.atOk);
    EXPECT_FALSE(dialog.IsLoaded());
    EXPECT_EQ(System().AbandonedModalLoops(), 0);

    // The desktop showed the model's own rendering of the client area.
    ASSERT_TRUE(captured);
    const Picture shot = LoadPicture(screenshot);
    ASSERT_NE(shot, nullptr);
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(shot->width, 300);
    EXPECT_EQ(shot->height, 110);
    const Insets nc = dialog.NonClient();
    int differing = 0;
    for (int32_t y = 0; y < shot->height; ++y) {
      for (int32_t x = 0; x < shot->width; ++x) {
        if (PixelColour(*shot, x, y) != PixelColour(*rendered, x + nc.left, y + nc.top))
          ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

// With a desktop too, the screen is the display's, and an answer the test queued answers the
// common dialog.
TEST_F(LiveDisplayTest, AQueuedAnswerAnswersACommonDialogOnTheDesktop) {
  EXPECT_EQ(System().ScreenSize(), (SizePx{1024, 768}));
  InputQueue::Item answer;
  answer.answer = DialogAnswer::OpenFiles({"C:\\data\\a.txt"});
  System().Input().Push(answer);
  std::string chosen;
  EXPECT_TRUE(GetFileName(System(), FileDialogRequest{}, &chosen));
  EXPECT_EQ(System().DialogLog().back().source, DialogRecord::Source::kQueue);
}

// Lets the box's loop and the desktop run for a while, as they would with a person looking, then
// compares what the desktop shows with the box as the window system renders it. A busy machine
// may draw late: the box is looked at again for up to five seconds; a box that stays wrong
// (black, or missing parts) fails.
testing::AssertionResult ShowsAsRendered(WindowSystem& s, Form& box, const std::string& shot) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  testing::AssertionResult same = testing::AssertionFailure() << "not captured";
  while (!same && std::chrono::steady_clock::now() < deadline) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      (void)s.DoEvents();
      if (!s.Live()->Pump()) (void)s.Live()->Wait(std::chrono::milliseconds(40));
    }
    if (!s.Live()->Capture(box, shot)) continue;
    same = TestSupport::PicturesMatch(LoadPicture(shot), ClientPart(box), "live_message_box");
  }
  return same;
}

// A desktop of each colour depth the boxes are shown on.
class LiveMessageBoxTest : public LiveDisplayTest, public ::testing::WithParamInterface<int> {
 protected:
  [[nodiscard]] int Depth() const override { return GetParam(); }
};

// Every kind of message box the form engine raises (its texts, icons and button sets), opened
// from a key press on the desktop as a form's handler opens it, at 24 and 16 bits a pixel: what
// the desktop shows once the box's own loop has run is the box as the window system renders it
// (nothing black, nothing missing). A second box opened over a first shows whole too, and the
// first shows whole again once the second has gone.
TEST_P(LiveMessageBoxTest, MessageBoxesShowOnTheDesktopAsTheyAreRendered) {
  struct Case {
    const char* title;
    const char* prompt;
    int32_t style;
    const char* over;  // the prompt of a second box opened over this one; null: none
  };
  const std::vector<Case> cases = {
      {"Formulo", "Hello from the form's script", kMbOk | kMbIconInformation, nullptr},
      {"Entry error", "Type mismatch, expecting an integer number", kMbOk | kMbIconInformation,
       nullptr},
      {"Entry error", "Type mismatch, expecting a valid date\r\nFormat: DD/MM/YYYY",
       kMbOk | kMbIconInformation, nullptr},
      {"Entry error", "Value out of range, please enter a value between [1-10]",
       kMbOk | kMbIconInformation, nullptr},
      {"Formulo", "Rename group key? (apple -> kiwi)", kMbYesNo | kMbIconQuestion, nullptr},
      {"Formulo", "Save changes?", kMbYesNoCancel | kMbIconExclamation, nullptr},
      {"Formulo", "The form cannot be shown.", kMbOk | kMbIconStop, nullptr},
      {"Formulo", "No icon, two buttons", kMbOkCancel | kMbDefButton2, nullptr},
      {"Formulo", "A first box, wide enough to stand out around the second one",
       kMbOk | kMbIconInformation, "A second box"},
  };
  const TestSupport::TempFolder folder("veldra-live-boxes");
  const std::string shot = folder.File("box.png");
  WindowSystem& system = System();
  Form owner(system, "Owner", [](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption("Box owner");
    f.SetBounds(RectPx{100, 100, 100, 100});
    f.SetClientSize(420, 300);
    CommandButton& show = f.Add<CommandButton>("show");
    show.SetBounds(RectPx{10, 10, 90, 33});
    show.SetCaption("&Show");
  });
  std::vector<std::string> checked;
  // Runs first in the loop of the box shown next: checks it (and the box over it), closes it.
  std::function<void(const Case&, bool)> look = [&](const Case& c, bool second) {
    InputQueue::Item item;
    item.action = [&, c, second](WindowSystem& s) {
      Form* box = s.ActiveForm();
      if (box == nullptr || box == &owner) return;
      const std::string prompt = second ? c.over : c.prompt;
      EXPECT_TRUE(ShowsAsRendered(s, *box, shot)) << prompt;
      checked.push_back(prompt);
      if (!second && c.over != nullptr) {
        look(c, true);
        (void)MessageBox(s, box->hWnd(), c.over, c.title, kMbOk | kMbIconExclamation);
        EXPECT_TRUE(ShowsAsRendered(s, *box, shot)) << prompt << ", after the second box";
      }
      box->Unload();
    };
    system.Input().Push(item);
  };
  owner.On("show", Ev::kClick, [&](EventArgs&) {
    for (const Case& c : cases) {
      look(c, false);
      (void)MessageBox(system, owner.hWnd(), c.prompt, c.title, c.style);
    }
    owner.Unload();
  });
  EXPECT_EQ(ShowDriven(owner, "Box owner", "key alt+s"), 0);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    expected.push_back(c.prompt);
    if (c.over != nullptr) expected.push_back(c.over);
  }
  EXPECT_EQ(checked, expected);
}

INSTANTIATE_TEST_SUITE_P(Depths, LiveMessageBoxTest, ::testing::Values(24, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Bits";
                         });

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
