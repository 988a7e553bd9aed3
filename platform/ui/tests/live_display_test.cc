// Live windows on a desktop: an Xvfb server of the test's own (test support library; no
// window manager), the dialog shown as a GTK window, xdotool finding it,
// focusing it, typing into its text box and pressing its OK accelerator. Skips only when Xvfb or
// xdotool is not installed (scripts/setup installs both).
#include "platform/ui/live_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/process/process.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/gdi.h"
#include "platform/ui/render.h"
#include "platform/ui/window_system.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/virtual_display.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

TEST(LiveDisplayTest, XdotoolTypesIntoTheLiveDialogAndPressesItsOkAccelerator) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  TestSupport::EnvironmentScope environment;
  environment.Set("DISPLAY", display.Name()).Unset("WAYLAND_DISPLAY");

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

  TestSupport::ChildOptions options;
  options.environment = {"DISPLAY=" + display.Name()};
  options.nullStdio = true;
  TestSupport::ChildProcess xdotool;  // stopped when the test ends, whatever happens
  // xdotool types every word after "type", so the accelerator is a second run.
  const std::string script =
      "xdotool search --sync --onlyvisible --name '^Live sample$' windowfocus --sync %1 "
      "sleep 0.2 type --delay 30 'Hello Xvfb' && xdotool key alt+o";
  ASSERT_TRUE(xdotool.Start("sh", {"-c", script}, options));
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

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
