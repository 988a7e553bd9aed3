// What a person sees of the form engine's own dialogs: the validation error list and the date
// calendar, compared with reference pictures kept beside the tests.
#include <gtest/gtest.h>

#include <string>

#include "forms/windows/error_dialog.h"
#include "platform/ui/driver.h"
#include "platform/ui/render.h"
#include "platform/ui/window_system.h"
#include "tests/support/ui/reference_picture.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::Picture;
using Platform::Ui::WindowSystem;

testing::AssertionResult MatchesReference(const Picture& picture, const std::string& name) {
  return TestSupport::MatchesReferencePicture(picture, "forms/windows/tests/data/" + name);
}

class DialogPicturesTest : public ::testing::Test {
 protected:
  // The picture of the modal form the call shows, taken while it is up; the form is then closed
  // with Escape.
  template <typename ShowCall>
  Picture PictureOfModal(ShowCall show) {
    Picture shown;
    driver_.QueueAction("picture", [&shown](WindowSystem& system) {
      shown = Platform::Ui::RenderWindow(*system.ModalForm());
      (void)system.ModalForm()->Unload();
    });
    show();
    return shown;
  }

  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  Platform::Ui::UiDriver driver_{system_};
};

TEST_F(DialogPicturesTest, TheErrorListUnderItsHeaderLine) {
  disperr_frm dialog(system_);
  dialog.SetErr("The document is not valid:",
                "Count: the value 'x' is not a whole number.\r\n"
                "Start date: the date 20241341 does not exist.\r\n"
                "Sensor: 'sonar' is not in the list.");
  const Picture picture = PictureOfModal([&] { dialog.Show(Platform::Ui::kModal); });
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(MatchesReference(picture, "error_dialog.png"));
}

TEST_F(DialogPicturesTest, TheDateCalendarOpensOnToday) {
  system_.SetToday(Platform::Ui::Date{2024, 3, 5});
  date_frm dialog(system_);
  const Picture picture = PictureOfModal([&] { dialog.Show(Platform::Ui::kModal); });
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(MatchesReference(picture, "date_dialog.png"));
  EXPECT_EQ(dialog.dateSelected(), "");
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
