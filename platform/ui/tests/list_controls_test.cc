// Combo and list box operations through their messages and properties, with their answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Drives combo and list boxes both by window messages and by their properties, and checks that the
// two views agree. The fixture shows one form with an editable combo box, a dropdown list, a
// single-selection list box and a multiple-selection one, and keeps the window handles that the
// message tests send to. Answers follow the Windows conventions: an index, count or length on
// success and an error constant on failure, while the properties raise UiError instead.
class ListControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "F", [](Form& f) {
      ComboBox& combo = f.Add<ComboBox>("cb");
      for (const char* item : {"Alpha", "beta", "Gamma", "alphabet"}) combo.AddItem(item);
      ComboBox& list = f.Add<ComboBox>("cbl");
      list.SetStyle(ComboBox::kDropdownList);
      for (const char* item : {"one", "two"}) list.AddItem(item);
      ListBox& box = f.Add<ListBox>("lst");
      box.SetBounds(RectPx{0, 0, 100, 120});
      for (const char* item : {"a", "b", "c", "d"}) box.AddItem(item);
      ListBox& multi = f.Add<ListBox>("multi");
      multi.SetBounds(RectPx{0, 130, 100, 250});
      // This setting allows Shift to select a range and Ctrl to toggle one entry, which the mouse
      // test relies on.
      multi.SetMultiSelect(2);
      for (const char* item : {"a", "b", "c", "d"}) multi.AddItem(item);
    });
    form_->Show();
    driver_.Pump();
    combo_ = form_->Control<ComboBox>("cb").hWnd();
    list_ = form_->Control<ListBox>("lst").hWnd();
    multi_ = form_->Control<ListBox>("multi").hWnd();
  }
  // Takes wParam signed so that a test can write -1 plainly. The last argument is always text, so
  // messages that need a number or a buffer there call SendMessage directly.
  intptr_t Cb(uint32_t message, intptr_t wParam, const std::string& text = {}) {
    return SendMessage(combo_, message, static_cast<uintptr_t>(wParam), text);
  }

  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> form_;
  Hwnd combo_ = 0;
  Hwnd list_ = 0;
  Hwnd multi_ = 0;
};

TEST_F(ListControlsTest, ComboFindAnswers) {
  struct Case {
    uint32_t message;
    // The search begins with the entry after this one and wraps round, so -1 begins with entry 0.
    // From 0, an exact "alpha" passes "alphabet", which is not a whole match, and comes back to 0.
    intptr_t start;
    const char* text;
    intptr_t answer;
  };
  const std::vector<Case> cases = {
      {Msg::kCbFindStringExact, -1, "alpha", 0},  // whole entry, letter case ignored
      {Msg::kCbFindStringExact, -1, "alph", kCbErr},
      {Msg::kCbFindStringExact, 0, "alpha", 0},  // wraps around to the start
      {Msg::kCbFindString, -1, "ALPH", 0},       // prefix
      {Msg::kCbFindString, 0, "alph", 3},        // searching after entry 0
      {Msg::kCbFindString, 3, "alph", 0},        // wrapping from the last entry
      {Msg::kCbFindStringExact, -1, "delta", kCbErr},
      {Msg::kCbFindStringExact, -1, "GAMMA", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cb(c.message, c.start, c.text), c.answer) << c.text << " from " << c.start;
  }
}

TEST_F(ListControlsTest, ComboInsertDeleteCountSelectAndItemData) {
  auto& combo = form_->Control<ComboBox>("cb");
  EXPECT_EQ(Cb(Msg::kCbGetCount, 0), 4);
  EXPECT_EQ(Cb(Msg::kCbInsertString, 0, "first"), 0);
  // Position -1 appends: with "first" now at the front there are five entries, so the new one gets
  // index 5. Position 9 is beyond the end and inserts nothing, which is why the next add answers
  // 6.
  EXPECT_EQ(Cb(Msg::kCbInsertString, -1, "last"), 5);
  EXPECT_EQ(Cb(Msg::kCbInsertString, 9, "beyond"), kCbErr);
  EXPECT_EQ(Cb(Msg::kCbAddString, 0, "added"), 6);
  EXPECT_EQ(Cb(Msg::kCbGetCount, 0), 7);
  EXPECT_EQ(Cb(Msg::kCbGetCurSel, 0), kCbErr);
  EXPECT_EQ(Cb(Msg::kCbSetCurSel, 2), 2);
  EXPECT_EQ(combo.Text(), "beta");
  EXPECT_EQ(Cb(Msg::kCbGetCurSel, 0), 2);
  // An index out of range does more than answer an error: it also clears the selection and the
  // text.
  EXPECT_EQ(Cb(Msg::kCbSetCurSel, 99), kCbErr);
  EXPECT_EQ(Cb(Msg::kCbGetCurSel, 0), kCbErr);
  EXPECT_EQ(combo.Text(), "");
  EXPECT_EQ(SendMessage(combo_, Msg::kCbSetItemData, 1, 0xC001), 0);
  EXPECT_EQ(Cb(Msg::kCbGetItemData, 1), 0xC001);
  EXPECT_EQ(combo.ItemData(1), 0xC001);
  EXPECT_EQ(Cb(Msg::kCbGetItemData, 50), kCbErr);
  // The answer to a deletion is the number of entries left, 6 of 7. Valid indexes now end at 5, so
  // deleting 6 fails.
  EXPECT_EQ(Cb(Msg::kCbDeleteString, 0), 6);
  EXPECT_EQ(combo.List(0), "Alpha");
  EXPECT_EQ(Cb(Msg::kCbDeleteString, 6), kCbErr);
  char buffer[64] = {};
  // The answer is the length without the closing null, which still needs room in the buffer.
  EXPECT_EQ(SendMessage(combo_, Msg::kCbGetLbText, 1, reinterpret_cast<intptr_t>(buffer)), 4);
  EXPECT_STREQ(buffer, "beta");
  EXPECT_EQ(Cb(Msg::kCbGetLbTextLen, 2), 5);
  EXPECT_EQ(Cb(Msg::kCbResetContent, 0), 0);
  EXPECT_EQ(Cb(Msg::kCbGetCount, 0), 0);
}

TEST_F(ListControlsTest, ComboDroppedWidthIsAtLeastTheBoxWidth) {
  auto& combo = form_->Control<ComboBox>("cb");
  const intptr_t width = combo.Bounds().Width();
  EXPECT_EQ(Cb(Msg::kCbGetDroppedWidth, 0), width);
  // A width below that of the box is raised to it, and the answer is the width in effect, not the
  // one asked for.
  EXPECT_EQ(Cb(Msg::kCbSetDroppedWidth, 40), width);
  EXPECT_EQ(Cb(Msg::kCbSetDroppedWidth, 300), 300);
  EXPECT_EQ(combo.DroppedWidth(), 300);
}

TEST_F(ListControlsTest, DropdownListTextSelectsAnEntryOrFails) {
  auto& list = form_->Control<ComboBox>("cbl");
  EXPECT_EQ(list.Edit(), nullptr);
  // Text is matched without regard to case, and the property then reads back in the entry's own
  // spelling. Text that matches no entry raises an error.
  list.SetText("TWO");
  EXPECT_EQ(list.ListIndex(), 1);
  EXPECT_EQ(list.Text(), "two");
  EXPECT_THROW(list.SetText("three"), UiError);
  // Setting the text by message is refused for this style even though "one" is an entry.
  EXPECT_EQ(SendMessage(list.hWnd(), Msg::kSetText, 0, std::string("one")), kCbErr);
}

TEST_F(ListControlsTest, TypingIntoADropdownComboEditsItsText) {
  auto& combo = form_->Control<ComboBox>("cb");
  combo.SetFocus();
  // The focus goes to the edit child inside the combo box, not to the combo window itself.
  EXPECT_EQ(GetFocus(), combo.Edit()->hWnd());
  EXPECT_EQ(GetClassName(GetFocus()), "Edit");
  EXPECT_EQ(GetParent(GetFocus()), combo.hWnd());
  int changes = 0;
  form_->On("cb", Ev::kChange, [&](EventArgs&) { ++changes; });
  driver_.Type("abc");
  driver_.Press(Vk::kBack);
  EXPECT_EQ(combo.Text(), "ab");
  // Three letters typed and one deleted make four changes.
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(GetWindowText(combo.hWnd()), "ab");
  EXPECT_EQ(GetWindowText(combo.Edit()->hWnd()), "ab");
  // "ab" is not an entry, so nothing is selected yet and Down starts at the first one.
  driver_.Press(Vk::kDown);  // the arrow keys move through the entries
  EXPECT_EQ(combo.ListIndex(), 0);
  EXPECT_EQ(combo.Text(), "Alpha");
}

TEST_F(ListControlsTest, ListBoxMessagesOfASingleSelectionList) {
  auto& list = form_->Control<ListBox>("lst");
  EXPECT_EQ(SendMessage(list_, Msg::kLbGetCount, 0, 0), 4);
  EXPECT_EQ(SendMessage(list_, Msg::kLbGetCurSel, 0, 0), kLbErr);
  EXPECT_EQ(SendMessage(list_, Msg::kLbSetCurSel, 2, 0), 2);
  EXPECT_EQ(list.ListIndex(), 2);
  EXPECT_EQ(SendMessage(list_, Msg::kLbGetSel, 2, 0), 1);
  EXPECT_EQ(SendMessage(list_, Msg::kLbGetSel, 1, 0), 0);
  // Counting selections and setting them one by one belong to multiple-selection lists, so a
  // single-selection list answers both with an error.
  EXPECT_EQ(SendMessage(list_, Msg::kLbGetSelCount, 0, 0), kLbErr);
  EXPECT_EQ(SendMessage(list_, Msg::kLbSetSel, 1, 0), kLbErr);
  EXPECT_EQ(
      SendMessage(list_, Msg::kLbFindStringExact, static_cast<uintptr_t>(-1), std::string("C")), 2);
  EXPECT_EQ(SendMessage(list_, Msg::kLbFindString, 3, std::string("a")), 0);
  // The list becomes a, x, b, c, d, which moves the selected "c" from index 2 to 3.
  EXPECT_EQ(SendMessage(list_, Msg::kLbInsertString, 1, std::string("x")), 1);
  EXPECT_EQ(list.ListIndex(), 3);  // the selection moved with its entry
  EXPECT_EQ(SendMessage(list_, Msg::kLbDeleteString, 9, 0), kLbErr);
  // Four entries are left, and the selection is still on "c", which the window text confirms.
  EXPECT_EQ(SendMessage(list_, Msg::kLbDeleteString, 0, 0), 4);
  EXPECT_EQ(GetWindowText(list_), "c");
}

TEST_F(ListControlsTest, MultipleSelectionByMouseAndMessages) {
  auto& multi = form_->Control<ListBox>("multi");
  int clicks = 0;
  form_->On("multi", Ev::kClick, [&](EventArgs&) { ++clicks; });
  // The plain click selects 0 and sets the anchor, Shift extends the selection to 0, 1 and 2, and
  // Ctrl then takes 1 out, leaving 0 and 2.
  driver_.Select(multi, 0);
  driver_.Select(multi, 2, kShiftMask);  // a range from the anchor
  driver_.Select(multi, 1, kCtrlMask);   // Ctrl toggles one entry
  EXPECT_EQ(clicks, 3);
  std::vector<bool> selected;
  for (int32_t i = 0; i < multi.ListCount(); ++i) selected.push_back(multi.Selected(i));
  EXPECT_EQ(selected, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(multi.SelCount(), 2);
  EXPECT_EQ(SendMessage(multi_, Msg::kLbGetSelCount, 0, 0), 2);
  // An index of -1 applies to the whole list. Here wParam says whether to select or deselect, and
  // lParam names the entry.
  EXPECT_EQ(SendMessage(multi_, Msg::kLbSetSel, 1, -1), 0);  // select all, no Click
  EXPECT_EQ(multi.SelCount(), 4);
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(SendMessage(multi_, Msg::kLbSetSel, 0, 3), 0);
  EXPECT_EQ(SendMessage(multi_, Msg::kLbGetSel, 3, 0), 0);
}

TEST_F(ListControlsTest, PropertyErrorsOfLists) {
  auto& list = form_->Control<ListBox>("lst");
  auto& combo = form_->Control<ComboBox>("cb");
  struct Case {
    const char* what;
    std::function<void()> action;
    int32_t number;
  };
  // The number depends on the kind of access: 381 for reading with a bad index, 380 for assigning
  // a bad ListIndex, and 5 for a method given a bad position. Both lists hold four entries, so 4
  // is the first index out of range.
  const std::vector<Case> cases = {
      {"List(9)", [&] { (void)list.List(9); }, 381},
      {"ItemData(-1)", [&] { (void)combo.ItemData(-1); }, 381},
      {"ListIndex = 4", [&] { list.SetListIndex(4); }, 380},
      {"RemoveItem 7", [&] { combo.RemoveItem(7); }, 5},
      {"AddItem at 9", [&] { combo.AddItem("x", 9); }, 5},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      // Reached only when the action raised nothing. It records a failure without leaving the
      // loop, so the other cases still run.
      ADD_FAILURE() << c.what << " raised no error";
    } catch (const UiError& e) {
      EXPECT_EQ(e.Number(), c.number) << c.what;
    }
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
