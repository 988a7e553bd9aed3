// Text boxes and labels: caret and selection, locked boxes, maximum length, multi-line text,
// password characters, the edit messages, and labels that size themselves.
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

// Gives each test a fresh headless form with a single-line box, a multi-line box and a label.
// Tests act through driver_ as a user would or through the controls as code would, and changes_
// counts the Change events of "txt".
class TextBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "F", [](Form& f) {
      f.Add<TextBox>("txt").SetBounds(RectPx{0, 0, 200, 21});
      TextBox& memo = f.Add<TextBox>("memo");
      memo.SetMultiLine(true);
      memo.SetBounds(RectPx{0, 30, 200, 90});
      f.Add<Label>("lbl").SetBounds(RectPx{0, 100, 60, 117});
    });
    form_->Show();
    driver_.Pump();
    // The handler is attached after the form is shown and its messages are pumped, so changes
    // raised while loading are not counted.
    form_->On("txt", Ev::kChange, [this](EventArgs&) { ++changes_; });
  }
  TextBox& Text() { return form_->Control<TextBox>("txt"); }

  // The order of these members matters: driver_ is built from system_, and form_, declared later,
  // is destroyed before the system it was created on.
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> form_;
  int changes_ = 0;
};

TEST_F(TextBoxTest, EditingKeysTable) {
  struct Case {
    const char* start;
    int32_t selStart;
    int32_t selLength;
    std::vector<std::pair<int, int16_t>> keys;
    const char* typed;
    const char* text;
    int32_t caret;
  };
  // Positions are byte offsets. In the last row 3 lies just after the two-byte character, so one
  // Backspace removes both bytes and the caret goes from 3 to 1. In the fifth row Shift+End
  // selects everything and Delete then empties the box.
  const std::vector<Case> cases = {
      {"abc", 3, 0, {}, "d", "abcd", 4},
      {"abc", 1, 1, {}, "X", "aXc", 2},  // typing replaces the selection
      {"abc", 3, 0, {{Vk::kLeft, 0}, {Vk::kBack, 0}}, "", "ac", 1},
      {"abc", 0, 0, {{Vk::kDelete, 0}}, "", "bc", 0},
      {"abc", 0, 0, {{Vk::kEnd, kShiftMask}, {Vk::kDelete, 0}}, "", "", 0},
      {"abc", 3, 0, {{Vk::kHome, 0}}, "_", "_abc", 1},
      {"h\xC3\xA9llo", 3, 0, {{Vk::kBack, 0}}, "", "hllo", 1},  // one character, two bytes
  };
  for (const Case& c : cases) {
    auto& text = Text();
    text.SetText(c.start);
    text.SetFocus();
    // The selection is set after the text and the focus, so that neither can move the starting
    // caret of the case.
    text.SetSelStart(c.selStart);
    text.SetSelLength(c.selLength);
    for (const auto& [vk, shift] : c.keys) driver_.Press(vk, shift);
    driver_.Type(c.typed);
    EXPECT_EQ(text.Text(), c.text) << c.start;
    EXPECT_EQ(text.SelStart(), c.caret) << c.start;
  }
}

TEST_F(TextBoxTest, LockedBoxesTakeNoTypingButStillRaiseKeyEvents) {
  auto& text = Text();
  text.SetText("fixed");
  text.SetLocked(true);
  text.SetFocus();
  int keys = 0;
  form_->On("txt", Ev::kKeyPress, [&](EventArgs&) { ++keys; });
  // Setting "fixed" above already raised a Change, so the count starts again here.
  changes_ = 0;
  driver_.Type("xy");
  driver_.Press(Vk::kDelete);
  EXPECT_EQ(text.Text(), "fixed");
  // The two typed characters raise KeyPress; Delete produces no character and adds none.
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(changes_, 0);
  text.SetText("code may still set it");
  EXPECT_EQ(changes_, 1);
}

TEST_F(TextBoxTest, MaximumLengthCountsCharacters) {
  auto& text = Text();
  text.SetMaxLength(3);
  text.SetFocus();
  driver_.Type("\xC3\xA9\xC3\xA9xyz");
  // Two two-byte characters and "x" make three characters in five bytes; "y" and "z" exceed the
  // limit and are dropped.
  EXPECT_EQ(text.Text(), "\xC3\xA9\xC3\xA9x");
  // A limit of 0 lifts the restriction, so the same box then accepts "yz".
  SendMessage(text.hWnd(), Msg::kEmSetLimitText, 0, 0);
  driver_.Type("yz");
  EXPECT_EQ(text.Text(), "\xC3\xA9\xC3\xA9xyz");
}

TEST_F(TextBoxTest, EditMessagesSelect) {
  auto& text = Text();
  text.SetText("abcdef");
  // The end is exclusive: 1 to 4 selects the characters at 1, 2 and 3.
  SendMessage(text.hWnd(), Msg::kEmSetSel, 1, 4);
  EXPECT_EQ(text.SelText(), "bcd");
  uint32_t start = 0;
  uint32_t end = 0;
  SendMessage(text.hWnd(), Msg::kEmGetSel, reinterpret_cast<uintptr_t>(&start),
              reinterpret_cast<intptr_t>(&end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 4u);
  // An end of -1 stands for the end of the text, so 0 and -1 select all six characters.
  SendMessage(text.hWnd(), Msg::kEmSetSel, 0, -1);
  EXPECT_EQ(text.SelLength(), 6);
  text.SetSelText("Z");
  EXPECT_EQ(text.Text(), "Z");
  // The read-only message and the Locked property share one state.
  SendMessage(text.hWnd(), Msg::kEmSetReadOnly, 1, 0);
  EXPECT_TRUE(text.Locked());
  EXPECT_THROW(text.SetSelStart(-1), UiError);
}

TEST_F(TextBoxTest, MultiLineBoxesTakeEnterAsALineBreak) {
  auto& memo = form_->Control<TextBox>("memo");
  form_->Add<CommandButton>("ok").SetDefault(true);
  int clicks = 0;
  form_->On("ok", Ev::kClick, [&](EventArgs&) { ++clicks; });
  memo.SetFocus();
  driver_.Type("one\ntwo");
  EXPECT_EQ(memo.Text(), "one\r\ntwo");
  EXPECT_EQ(clicks, 0);
  // Up moves the caret from the end of "two" to the end of "one", so the next character lands
  // before the line break.
  driver_.Press(Vk::kUp);
  driver_.Type("!");
  EXPECT_EQ(memo.Text(), "one!\r\ntwo");
  Text().SetFocus();
  driver_.Press(Vk::kReturn);  // a single-line box leaves Enter to the default button
  EXPECT_EQ(clicks, 1);
}

TEST_F(TextBoxTest, PasswordBoxesKeepTheirText) {
  auto& text = Text();
  text.SetPasswordChar("*");
  text.SetFocus();
  driver_.Type("pw");
  EXPECT_EQ(text.Text(), "pw");
  // The window's text is the real one too; the password character does not replace what is stored.
  EXPECT_EQ(GetWindowText(text.hWnd()), "pw");
}

TEST_F(TextBoxTest, LabelsSizeThemselvesToTheirCaption) {
  auto& label = form_->Control<Label>("lbl");
  label.SetCaption("A much longer caption");
  EXPECT_EQ(label.Bounds().Width(), 60);  // no AutoSize: the size stays
  // Turning AutoSize on resizes the label at once, without a new caption.
  label.SetAutoSize(true);
  const SizePx text = MeasureText(label.Font(), "A much longer caption");
  EXPECT_EQ(label.Bounds().Width(), text.cx);
  EXPECT_EQ(label.Bounds().Height(), text.cy);
  label.SetCaption("&Name:");  // the accelerator marker takes no room
  EXPECT_EQ(label.Bounds().Width(), MeasureText(label.Font(), "Name:").cx);
  label.SetWordWrap(true);
  // With wrapping on, the width is fixed at 40 and the height follows, so the bounds are set
  // before the caption that has to be laid out in them.
  label.SetBounds(RectPx{0, 100, 40, 117});
  label.SetCaption("Words that wrap onto lines");
  EXPECT_EQ(label.Bounds().Width(), 40);
  EXPECT_GT(label.Bounds().Height(), 2 * LineHeight(label.Font()));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
