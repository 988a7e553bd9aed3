// Control arrays: elements loaded and unloaded at run time, with the forms runtime's errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Checks how a form loads, numbers, moves and unloads the elements of control arrays. SetUp
// creates element 0 of ctrl_txt and ctrl_frm inside one frame, plus a button outside any array.
// LoadControl makes further elements from element 0, and UnloadControl removes them again.
// FindControl, ArrayIndexes and the window handles then show which elements are left.
class ControlArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "Page", [](Form& f) {
      Frame& frame = f.Add<Frame>("ctrls_f");
      frame.SetBounds(RectPx{0, 0, 300, 200});
      TextBox& text = f.Add<TextBox>("ctrl_txt", &frame, 0);
      text.SetBounds(RectPx{10, 10, 110, 31});
      FontSpec font = text.Font();
      // Bold type and the tag give element 0 values that differ from a plain text box, so a loaded
      // element that failed to copy them would be noticed.
      font.bold = true;
      text.SetFont(font);
      text.SetTag("design");
      f.Add<Frame>("ctrl_frm", &frame, 0);
      f.Add<CommandButton>("ok");
    });
    form_->Show();
    driver_.Pump();
  }
  // Runs the action and returns the number of the UiError it throws, or 0 when it throws nothing.
  // An exception of another type passes through and fails the test.
  static int32_t ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const UiError& e) {
      return e.Number();
    }
    return 0;
  }

  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> form_;
};

TEST_F(ControlArrayTest, LoadedElementsTakeTheDesignValuesOfElementZero) {
  auto& first = form_->Control<TextBox>("ctrl_txt", 0);
  Window& loaded = form_->LoadControl("ctrl_txt", 1);
  auto& second = dynamic_cast<TextBox&>(loaded);
  EXPECT_EQ(second.Index(), 1);
  EXPECT_EQ(second.Name(), "ctrl_txt");
  // A loaded element starts hidden, so code that wants it clicked or seen has to call
  // SetVisible(true) first.
  EXPECT_FALSE(second.Visible());
  EXPECT_EQ(second.Parent(), first.Parent());
  EXPECT_EQ(second.Bounds(), first.Bounds());
  EXPECT_TRUE(second.Font().bold);
  EXPECT_EQ(second.Tag(), "design");
  EXPECT_NE(second.hWnd(), 0);
  EXPECT_NE(second.hWnd(), first.hWnd());
  EXPECT_EQ(GetClassName(second.hWnd()), "ThunderRT6TextBox");
  // A new element goes to the end of the tab order: with n controls in the order it gets index n -
  // 1.
  EXPECT_EQ(second.TabIndex(), static_cast<int16_t>(form_->TabOrder().size()) - 1);
  // The name is given in capitals on purpose: control names are matched without regard to case.
  EXPECT_EQ(form_->ArrayIndexes("CTRL_TXT"), (std::vector<int16_t>{0, 1}));
}

// An unloaded element is deleted at the next pump: its lifetime token expires then (a holder of a
// plain pointer to it, such as a form page's visibility registry, sees that), while the token of
// an element still loaded does not.
TEST_F(ControlArrayTest, AnUnloadedElementsLifetimeEndsWhenItIsDeleted) {
  // Held as weak_ptr so that the test itself does not keep the token alive past the element.
  const std::weak_ptr<const void> loaded = form_->LoadControl("ctrl_txt", 1).Lifetime();
  const std::weak_ptr<const void> design = form_->Control<TextBox>("ctrl_txt", 0).Lifetime();
  EXPECT_FALSE(loaded.expired());
  form_->UnloadControl("ctrl_txt", 1);
  driver_.Pump();
  EXPECT_TRUE(loaded.expired());
  EXPECT_FALSE(design.expired());
}

TEST_F(ControlArrayTest, LoadAndUnloadErrors) {
  struct Case {
    const char* what;
    std::function<void()> action;
    int32_t number;
  };
  // 360 means the index is already in use, 340 that the array or the element does not exist, and
  // 362 that the element belongs to the design and cannot be unloaded.
  const std::vector<Case> cases = {
      {"load an element that is loaded", [&] { form_->LoadControl("ctrl_txt", 0); }, 360},
      {"load from an array that does not exist", [&] { form_->LoadControl("ctrl_cb", 1); }, 340},
      {"unload a design element", [&] { form_->UnloadControl("ctrl_txt", 0); }, 362},
      {"unload an element that is not loaded", [&] { form_->UnloadControl("ctrl_txt", 5); }, 340},
      {"reach an element that is not loaded", [&] { (void)form_->Control<TextBox>("ctrl_txt", 3); },
       340},
      {"add a design element twice", [&] { form_->Add<TextBox>("ctrl_txt", nullptr, 0); }, 360},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.action), c.number) << c.what;
}

TEST_F(ControlArrayTest, UnloadedElementsAreGoneAndCanBeLoadedAgain) {
  // Indexes need not be consecutive: 4 loads while 1 to 3 do not exist.
  const Hwnd hwnd = form_->LoadControl("ctrl_txt", 4).hWnd();
  form_->UnloadControl("ctrl_txt", 4);
  // The handle is dead and the name free right after the unload, before any pump, although the
  // object itself is deleted later. The same index can therefore be loaded again at once, and it
  // gets a new handle.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(form_->FindControl("ctrl_txt", 4), nullptr);
  Window& again = form_->LoadControl("ctrl_txt", 4);
  EXPECT_NE(again.hWnd(), hwnd);
}

TEST_F(ControlArrayTest, EventsOfLoadedElementsCarryTheirIndex) {
  std::vector<int16_t> changed;
  // One handler serves the whole array, and e.index tells which element raised the event: first 2,
  // then 0.
  form_->On("ctrl_txt", Ev::kChange, [&](EventArgs& e) { changed.push_back(e.index); });
  auto& third = dynamic_cast<TextBox&>(form_->LoadControl("ctrl_txt", 2));
  third.SetText("x");
  form_->Control<TextBox>("ctrl_txt", 0).SetText("y");
  EXPECT_EQ(changed, (std::vector<int16_t>{2, 0}));
}

TEST_F(ControlArrayTest, UnloadingAFrameUnloadsTheControlsInsideIt) {
  auto& frame = dynamic_cast<Frame&>(form_->LoadControl("ctrl_frm", 1));
  Window& inside = form_->LoadControl("ctrl_txt", 1);
  // Moves the text box out of the design frame into the loaded one. Only because of this does
  // unloading ctrl_frm(1) take ctrl_txt(1) with it.
  inside.SetContainer(frame);
  const Hwnd hwnd = inside.hWnd();
  form_->UnloadControl("ctrl_frm", 1);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(form_->FindControl("ctrl_txt", 1), nullptr);
}

TEST_F(ControlArrayTest, AHandlerMayUnloadTheElementWhoseEventItHandles) {
  // LoadControl needs an existing element 0, which may also be added after the form is shown.
  auto& button = form_->Add<CommandButton>("ctrl_btn", nullptr, 0);
  auto& loaded = dynamic_cast<CommandButton&>(form_->LoadControl("ctrl_btn", 1));
  loaded.SetVisible(true);
  int clicks = 0;
  form_->On("ctrl_btn", Ev::kClick, [&](EventArgs& e) {
    ++clicks;
    // Removes the button while its own Click is being delivered. Deletion waits for a pump, so the
    // object outlives the handler, but `loaded` must not be used after the click.
    if (e.index == 1) form_->UnloadControl("ctrl_btn", 1);
  });
  driver_.Click(loaded);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(form_->FindControl("ctrl_btn", 1), nullptr);
  driver_.Click(button);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlArrayTest, AFormLoadedAgainStartsFromItsDesign) {
  form_->LoadControl("ctrl_txt", 1);
  form_->Control<TextBox>("ctrl_txt", 0).SetText("edited");
  // Unload discards the controls and Load runs the design again, so element 1 and the edited text
  // are both gone. References taken earlier are invalid, hence the new lookup below.
  EXPECT_TRUE(form_->Unload());
  form_->Load();
  EXPECT_EQ(form_->ArrayIndexes("ctrl_txt"), (std::vector<int16_t>{0}));
  EXPECT_EQ(form_->Control<TextBox>("ctrl_txt", 0).Text(), "");
}

TEST_F(ControlArrayTest, TabIndexesRenumberAsTheyAreMoved) {
  auto& ok = form_->Control<CommandButton>("ok");
  const auto count = static_cast<int16_t>(form_->TabOrder().size());
  ok.SetTabIndex(32765);  // beyond the end: the last place
  EXPECT_EQ(ok.TabIndex(), count - 1);
  // Moving the button to the front shifts the others back by one, so the frame goes from 0 to 1. A
  // negative index is refused with error 380 instead of being brought into range.
  ok.SetTabIndex(0);
  EXPECT_EQ(ok.TabIndex(), 0);
  EXPECT_EQ(form_->Control<Frame>("ctrls_f").TabIndex(), 1);
  EXPECT_EQ(ErrorOf([&] { ok.SetTabIndex(-1); }), 380);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
