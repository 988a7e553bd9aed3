// Live windows on a desktop: an Xvfb server of the test's own (test support library; no
// window manager), the dialog shown as a GTK window, xdotool finding it,
// focusing it, typing into its text box and pressing its OK accelerator. Skips only when Xvfb or
// xdotool is not installed (scripts/setup installs both).
#include "platform/ui/live_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

// Starts xdotool on the display with a shell script of its commands (stopped when `xdotool`
// goes); false when it cannot start.
bool StartXdotool(TestSupport::ChildProcess& xdotool,
                  const TestSupport::NamedVirtualDisplay& display, const std::string& script) {
  TestSupport::ChildOptions options;
  options.environment = {"DISPLAY=" + display.Name()};
  options.nullStdio = true;
  return xdotool.Start("sh", {"-c", script}, options);
}

TEST(LiveDisplayTest, XdotoolTypesIntoTheLiveDialogAndPressesItsOkAccelerator) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::NamedVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";

  WindowSystem system(WindowSystem::DisplayMode::kLive);
  ASSERT_TRUE(system.IsLive());
  EXPECT_EQ(system.ScreenSize(), (SizePx{1024, 768}));
  system.SetModalTimeLimit(std::chrono::seconds(60));

  Form dialog(system, "Live", [](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption("Live sample");
    f.SetBounds(RectPx{100, 100, 100, 100});
    f.SetClientSize(300, 110);
    Label& label = f.Add<Label>("lbl");
    label.SetBounds(RectPx{10, 13, 60, 30});
    label.SetCaption("&Name:");
    f.Add<TextBox>("name").SetBounds(RectPx{65, 10, 290, 31});
    CommandButton& ok = f.Add<CommandButton>("ok");
    ok.SetBounds(RectPx{124, 75, 204, 98});
    ok.SetCaption("&OK");
    CommandButton& cancel = f.Add<CommandButton>("cancel");
    cancel.SetBounds(RectPx{210, 75, 290, 98});
    cancel.SetCaption("Cancel");
    cancel.SetCancel(true);
  });
  std::string result = "none";
  std::string typedAtOk;
  const TestSupport::TempFolder folder("veldra-live");
  const std::string screenshot = folder.File("live_dialog.png");
  Picture rendered;
  dialog.On("ok", Ev::kClick, [&](EventArgs&) {
    typedAtOk = dialog.Control<TextBox>("name").Text();
    rendered = RenderWindow(dialog);
    EXPECT_TRUE(system.Live()->Screenshot(dialog, screenshot));
    result = "OK";
    dialog.Unload();
  });
  dialog.On("cancel", Ev::kClick, [&](EventArgs&) {
    result = "Cancel";
    dialog.Unload();
  });

  TestSupport::ChildProcess xdotool;  // stopped when the test ends, whatever happens
  // xdotool types every word after "type", so the accelerator is a second run.
  const std::string script =
      "xdotool search --sync --onlyvisible --name '^Live sample$' windowfocus --sync %1 "
      "sleep 0.2 type --delay 30 'Hello Xvfb' && xdotool key alt+o";
  ASSERT_TRUE(StartXdotool(xdotool, display, script));
  dialog.Show(kModal);

  EXPECT_EQ(xdotool.Wait(20000), 0);
  EXPECT_EQ(result, "OK");
  EXPECT_EQ(typedAtOk, "Hello Xvfb");
  EXPECT_FALSE(dialog.IsLoaded());
  EXPECT_EQ(system.AbandonedModalLoops(), 0);

  // The desktop showed the model's own rendering of the client area.
  const Picture shot = LoadPicture(screenshot);
  ASSERT_NE(shot, nullptr);
  ASSERT_NE(rendered, nullptr);
  EXPECT_EQ(shot->width, 300);
  EXPECT_EQ(shot->height, 110);
  const Insets nc = dialog.NonClient();
  int differing = 0;
  for (int32_t y = 0; y < shot->height; ++y) {
    for (int32_t x = 0; x < shot->width; ++x) {
      if (PixelColour(*shot, x, y) != PixelColour(*rendered, x + nc.left, y + nc.top)) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);

  // With a desktop too, an answer the test queued answers the common dialog.
  InputQueue::Item answer;
  answer.answer = DialogAnswer::OpenFiles({"C:\\data\\a.txt"});
  system.Input().Push(answer);
  std::string chosen;
  EXPECT_TRUE(GetFileName(system, FileDialogRequest{}, &chosen));
  EXPECT_EQ(system.DialogLog().back().source, DialogRecord::Source::kQueue);
}

// Alt and the letter a label marks give the focus to the control after the label, on the desktop
// as in the model.
TEST(LiveDisplayTest, AltAndALabelsLetterFocusTheControlItLabels) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::NamedVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  WindowSystem system(WindowSystem::DisplayMode::kLive);
  ASSERT_TRUE(system.IsLive());
  system.SetModalTimeLimit(std::chrono::seconds(60));
  Form dialog(system, "Labels", [](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption("Label keys");
    f.SetBounds(RectPx{100, 100, 100, 100});
    f.SetClientSize(300, 110);
    int32_t top = 10;
    for (const char* caption : {"&First:", "&Second:"}) {
      Label& label = f.Add<Label>("lbl", nullptr, static_cast<int16_t>(top / 30));
      label.SetBounds(RectPx{10, top + 3, 70, top + 20});
      label.SetCaption(caption);
      f.Add<TextBox>("txt", nullptr, static_cast<int16_t>(top / 30))
          .SetBounds(RectPx{75, top, 290, top + 21});
      top += 30;
    }
    CommandButton& ok = f.Add<CommandButton>("ok");
    ok.SetBounds(RectPx{210, 75, 290, 98});
    ok.SetCaption("&OK");
  });
  std::string first;
  std::string second;
  dialog.On("ok", Ev::kClick, [&](EventArgs&) {
    first = dialog.Control<TextBox>("txt", 0).Text();
    second = dialog.Control<TextBox>("txt", 1).Text();
    dialog.Unload();
  });
  TestSupport::ChildProcess xdotool;  // stopped when the test ends, whatever happens
  const std::string script =
      "xdotool search --sync --onlyvisible --name '^Label keys$' windowfocus --sync %1 "
      "sleep 0.2 key alt+s && xdotool type --delay 20 two && xdotool key alt+f && "
      "xdotool type --delay 20 one && xdotool key alt+o";
  ASSERT_TRUE(StartXdotool(xdotool, display, script));
  dialog.Show(kModal);
  EXPECT_EQ(xdotool.Wait(20000), 0);
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
}

// On the desktop, Esc and Enter with a combo box's list open close the list and leave the dialog
// open with the chosen entry (neither Cancel nor OK is pressed); the keys after them still reach
// the dialog, and the OK accelerator ends it.
TEST(LiveDisplayTest, EnterAndEscapeWithAnOpenListKeepTheDialogOpen) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::NamedVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  WindowSystem system(WindowSystem::DisplayMode::kLive);
  ASSERT_TRUE(system.IsLive());
  system.SetModalTimeLimit(std::chrono::seconds(60));
  Form dialog(system, "Lists", [](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption("List keys");
    f.SetBounds(RectPx{100, 100, 100, 100});
    f.SetClientSize(300, 110);
    ComboBox& kind = f.Add<ComboBox>("kind");
    kind.SetBounds(RectPx{10, 10, 200, 31});
    for (const char* entry : {"Raster", "Elevation", "Vector"}) kind.AddItem(entry);
    kind.SetListIndex(0);
    CommandButton& ok = f.Add<CommandButton>("ok");
    ok.SetBounds(RectPx{124, 75, 204, 98});
    ok.SetCaption("&OK");
    ok.SetDefault(true);
    CommandButton& cancel = f.Add<CommandButton>("cancel");
    cancel.SetBounds(RectPx{210, 75, 290, 98});
    cancel.SetCaption("Cancel");
    cancel.SetCancel(true);
  });
  std::vector<std::string> clicks;
  std::string chosenAtOk;
  dialog.On("ok", Ev::kClick, [&](EventArgs&) {
    clicks.push_back("ok");
    chosenAtOk = dialog.Control<ComboBox>("kind").Text();
    dialog.Unload();
  });
  dialog.On("cancel", Ev::kClick, [&](EventArgs&) {
    clicks.push_back("cancel");
    dialog.Unload();
  });
  TestSupport::ChildProcess xdotool;  // stopped when the test ends, whatever happens
  const std::string script =
      "xdotool search --sync --onlyvisible --name '^List keys$' windowfocus --sync %1 "
      "sleep 0.2 key alt+Down sleep 0.1 key Down sleep 0.1 key Escape sleep 0.1 "
      "key alt+Down sleep 0.1 key Return sleep 0.1 key Down sleep 0.3 && xdotool key alt+o";
  ASSERT_TRUE(StartXdotool(xdotool, display, script));
  dialog.Show(kModal);
  EXPECT_EQ(xdotool.Wait(20000), 0);
  EXPECT_EQ(clicks, std::vector<std::string>{"ok"});
  EXPECT_EQ(chosenAtOk, "Vector");  // the last Down, with the list closed, chose the next entry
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

// Every kind of message box the form engine raises (its texts, icons and button sets), opened
// from a key press on the desktop as a form's handler opens it: what the desktop shows once the
// box's own loop has run is the box as the window system renders it (nothing black, nothing
// missing).
TEST(LiveDisplayTest, MessageBoxesShowOnTheDesktopAsTheyAreRendered) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::NamedVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  WindowSystem system(WindowSystem::DisplayMode::kLive);
  ASSERT_TRUE(system.IsLive());
  system.SetModalTimeLimit(std::chrono::seconds(60));

  struct Case {
    const char* title;
    const char* prompt;
    int32_t style;
  };
  const std::vector<Case> cases = {
      {"Formulo", "Hello from the form's script", kMbOk | kMbIconInformation},
      {"Entry error", "Type mismatch, expecting an integer number", kMbOk | kMbIconInformation},
      {"Entry error", "Type mismatch, expecting a valid date\r\nFormat: DD/MM/YYYY",
       kMbOk | kMbIconInformation},
      {"Entry error", "Value out of range, please enter a value between [1-10]",
       kMbOk | kMbIconInformation},
      {"Formulo", "Rename group key? (apple -> kiwi)", kMbYesNo | kMbIconQuestion},
      {"Formulo", "Save changes?", kMbYesNoCancel | kMbIconExclamation},
      {"Formulo", "The form cannot be shown.", kMbOk | kMbIconStop},
      {"Formulo", "No icon, two buttons", kMbOkCancel | kMbDefButton2},
  };
  Form owner(system, "Owner", [](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption("Box owner");
    f.SetBounds(RectPx{100, 100, 100, 100});
    f.SetClientSize(420, 300);
    CommandButton& show = f.Add<CommandButton>("show");
    show.SetBounds(RectPx{10, 10, 90, 33});
    show.SetCaption("&Show");
  });
  const TestSupport::TempFolder folder("veldra-live-boxes");
  std::vector<std::string> checked;
  owner.On("show", Ev::kClick, [&](EventArgs&) {
    for (const Case& c : cases) {
      // Runs first in the box's own loop: lets that loop's work and the desktop's run for a
      // while, as they would with a person looking, then takes what the desktop shows.
      InputQueue::Item look;
      look.action = [&](WindowSystem& s) {
        Form* box = s.ActiveForm();
        if (box == nullptr || box == &owner) return;
        // A busy machine may draw late: the box is looked at again for up to five seconds; a
        // box that stays wrong (black, or missing parts) fails.
        const std::string shot = folder.File("box.png");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        testing::AssertionResult same = testing::AssertionFailure() << "not captured";
        for (int look = 0; !same && std::chrono::steady_clock::now() < deadline; ++look) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
          while (std::chrono::steady_clock::now() < until) {
            (void)s.DoEvents();
            if (!s.Live()->Pump()) (void)s.Live()->Wait(std::chrono::milliseconds(40));
          }
          if (!s.Live()->Capture(*box, shot)) continue;
          same =
              TestSupport::PicturesMatch(LoadPicture(shot), ClientPart(*box), "live_message_box");
        }
        EXPECT_TRUE(same) << c.prompt;
        checked.push_back(box->WindowText());
        box->Unload();
      };
      system.Input().Push(look);
      (void)MessageBox(system, owner.hWnd(), c.prompt, c.title, c.style);
    }
    owner.Unload();
  });
  TestSupport::ChildProcess xdotool;  // stopped when the test ends, whatever happens
  ASSERT_TRUE(StartXdotool(xdotool, display,
                           "xdotool search --sync --onlyvisible --name '^Box owner$' "
                           "windowfocus --sync %1 sleep 0.2 key alt+s"));
  owner.Show(kModal);
  EXPECT_EQ(xdotool.Wait(20000), 0);
  EXPECT_EQ(checked.size(), cases.size());
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
