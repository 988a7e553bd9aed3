// Pictures of windows: the sample dialog with every control kind, compared with the reference
// picture kept beside this test (VELDRA_UPDATE_REFERENCES=1 writes a new reference instead).
#include "platform/ui/render.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/dialogs.h"
#include "platform/ui/driver.h"
#include "platform/ui/tests/sample_dialog.h"
#include "platform/ui/window_system.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/reference_picture.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Draws windows into pictures and checks them either against stored reference images or pixel by
// pixel. The fixture supplies what the sample dialog takes from outside, a table file and the
// current date, so that repeated runs give the same image. The pixel test changes the controls
// between renderings, so every RenderWindow call must reflect their present state. A message box
// can only be pictured while its modal loop runs, so that is done by an action queued ahead of the
// click that ends it.
testing::AssertionResult MatchesReference(const Picture& picture, const std::string& name) {
  return TestSupport::MatchesReferencePicture(picture, "platform/ui/tests/data/" + name);
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSupport::WriteText(table_, "Code\tName\n1\tNorth\n2\tSouth\n3\tEast\n");
    // A fixed date keeps the reference picture from changing with the day of the run.
    system_.SetToday(Date{2009, 3, 5});
  }

  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  // Must be declared before table_, whose initializer asks this folder for the file's path.
  const TestSupport::TempFolder folder_{"veldra-render"};
  const std::string table_ = folder_.File("render_grid.tpd");
};

TEST_F(RenderTest, SampleDialogWithEveryControlKindLooksAsTheReference) {
  Form dialog(system_, "Sample", [this](Form& f) { Testing::SampleDesign(f, table_); });
  dialog.Show();
  driver_.Pump();
  Testing::DrawSlider(dialog.Control<PictureBox>("ctrl_sldr", 0), 40);
  ASSERT_EQ(system_.FocusControl(), &dialog.Control<TextBox>("ctrl_txt", 0));
  const Picture picture = RenderWindow(dialog);
  // Less two borders of 3 and the caption of 19, this leaves a client area of 640 by 440.
  EXPECT_EQ(picture->width, 646);  // the client area with fixed-dialog borders and caption
  EXPECT_EQ(picture->height, 465);
  EXPECT_TRUE(MatchesReference(picture, "sample_dialog.png"));
}

TEST_F(RenderTest, PicturesFollowTheModel) {
  Form dialog(system_, "Sample", [this](Form& f) { Testing::SampleDesign(f, table_); });
  dialog.Show();
  auto& swatch = dialog.Control<PictureBox>("ctrl_pic", 0);
  const RectPx at = swatch.ScreenRect();
  const RectPx form = dialog.ScreenRect();
  // The picture starts at the form's outer corner, so the difference of the two screen positions
  // gives the swatch's place in it. The extra 5 pixels move the probe off the swatch's edge.
  const int32_t x = at.left - form.left + 5;
  const int32_t y = at.top - form.top + 5;
  EXPECT_EQ(PixelColour(*RenderWindow(dialog), x, y), Rgb(255, 0, 0));
  swatch.SetBackColor(Rgb(0, 255, 0));
  EXPECT_EQ(PixelColour(*RenderWindow(dialog), x, y), Rgb(0, 255, 0));
  swatch.SetVisible(false);
  // Once the swatch is hidden, the same spot must show something other than its green.
  EXPECT_NE(PixelColour(*RenderWindow(dialog), x, y), Rgb(0, 255, 0));
  // Any window renders on its own, at its own size.
  const Picture button = RenderWindow(dialog.Control<CommandButton>("cmd_btn", 0));
  EXPECT_EQ(button->width, 80);
  EXPECT_EQ(button->height, 23);
  EXPECT_EQ(PixelColour(*button, 0, 0), Rgb(0, 0, 0));  // the default button's black frame
}

TEST_F(RenderTest, AMessageBoxShowsItsIconPromptAndButtons) {
  Picture shown;
  Form owner(system_, "Owner");
  owner.Show();
  // Runs inside the box's loop, the only time ModalForm() returns the box. It has to come before
  // the queued click, which ends the loop.
  driver_.QueueAction("picture of the box", [&shown](WindowSystem& system) {
    shown = RenderWindow(*system.ModalForm());
  });
  driver_.QueueClick(Target::Button("Yes"));
  EXPECT_EQ(MessageBox(system_, owner.hWnd(), "Do you want to save changes?", "Formulo",
                       kMbYesNoCancel | kMbIconExclamation),
            kIdYes);
  // Stops here if the queued action never ran and no picture was taken.
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(MatchesReference(shown, "message_box.png"));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
