// Window calls with handles: the window tree, rectangles, styles, posted and sent messages,
// subclassing, message hooks, parent notifications and key states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Drives a small two-form setup through handle-based calls and compares the results with what the
// form objects report. Every test starts from the fixture's dialog frame, into which a borderless
// page has been moved as a child window. Posted messages wait until DoEvents runs them, while sent
// ones reach the window procedure at once, and several tests depend on that difference. Window and
// hook procedures carry no context argument, so they reach a test's local vectors through
// file-level or static pointers. Such a pointer must be set before the first message arrives and
// stay valid until the procedure is removed.
std::vector<uint32_t>* g_seen = nullptr;
// Holds the procedure that SetWindowLong returned when Subclass was installed. Subclass needs it
// for every message it does not handle itself.
WndProc g_previousTextProc = nullptr;

intptr_t Subclass(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Recorded before the filter below, so a swallowed message still shows up in the list. There is
  // no null check: g_seen must point to a live vector for as long as Subclass is installed.
  g_seen->push_back(message);
  if (message == Msg::kSetText) return 0;  // the subclass swallows text changes
  return CallWindowProc(g_previousTextProc, hwnd, message, wParam, lParam);
}

std::vector<std::pair<int, uint32_t>>* g_hookedTextMessages = nullptr;
// Lives at file level because the hook procedures must pass a handle to CallNextHookEx and have no
// other way to get one.
Hhook g_hook = 0;

// For a call hook lParam points to a CallWndProcInfo, for a message hook to a PostedMessage. The
// cast in each procedure must therefore match the hook kind it is registered for.
intptr_t CallHook(int32_t code, uintptr_t wParam, intptr_t lParam) {
  g_hookedTextMessages->emplace_back(kWhCallWndProc,
                                     reinterpret_cast<CallWndProcInfo*>(lParam)->message);
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

intptr_t GetHook(int32_t code, uintptr_t wParam, intptr_t lParam) {
  g_hookedTextMessages->emplace_back(kWhGetMessage,
                                     reinterpret_cast<PostedMessage*>(lParam)->message);
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<Form>(system_, "Frame", [](Form& f) {
      f.SetBorderStyle(3);
      f.SetCaption("Frame");
      f.SetBounds(RectPx{100, 50, 406, 275});
      CommandButton& button = f.Add<CommandButton>("cmd_btn", nullptr, 0);
      button.SetBounds(RectPx{200, 170, 280, 193});
    });
    // The order in which controls are added decides the sibling order that the window tree test
    // walks: the scroll bar, then the frame. The text box and the check box name ctrls_f as their
    // container, so they become its children and not the page's.
    page_ = std::make_unique<Form>(system_, "Page", [](Form& f) {
      f.SetBorderStyle(0);
      f.SetCaption("KXW");
      f.SetBounds(RectPx{0, 0, 300, 160});
      f.Add<Label>("lbl");  // windowless: no window of its own
      VScrollBar& bar = f.Add<VScrollBar>("VNScroll");
      bar.SetBounds(RectPx{280, 0, 296, 150});
      // With a large change of 5 and a maximum of 20, two page-downs from 0 stay inside the range,
      // so the paging test does not meet the end stop.
      bar.SetMax(20);
      bar.SetLargeChange(5);
      Frame& frame = f.Add<Frame>("ctrls_f");
      frame.SetBounds(RectPx{0, 0, 270, 150});
      TextBox& text = f.Add<TextBox>("ctrl_txt", &frame, 0);
      text.SetBounds(RectPx{10, 20, 110, 41});
      f.Add<CheckBox>("ctrl_chk", &frame, 0).SetBounds(RectPx{10, 50, 110, 67});
    });
    frame_->Show();
    page_->Load();
    // The page is loaded but not yet shown, so it gets its parent first and is made visible only
    // inside the frame.
    SetParent(page_->hWnd(), frame_->hWnd());
    ShowWindow(page_->hWnd(), kSwShowNa);
    driver_.Pump();
  }

  // Declared first and so destroyed last: the driver and both forms are constructed with a
  // reference to it.
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> frame_;
  std::unique_ptr<Form> page_;
};

TEST_F(MessagesTest, TheWindowTreeInWindowOrder) {
  const Hwnd page = page_->hWnd();
  EXPECT_EQ(GetWindow(frame_->hWnd(), kGwChild), page);  // SetParent puts it in front
  EXPECT_EQ(GetWindow(page, kGwHwndNext), frame_->Control<CommandButton>("cmd_btn", 0).hWnd());
  EXPECT_EQ(GetParent(page), frame_->hWnd());
  const Hwnd first = GetWindow(page, kGwChild);  // the label has no window
  EXPECT_EQ(GetClassName(first), "ThunderRT6VScrollBar");
  const Hwnd second = GetWindow(first, kGwHwndNext);
  EXPECT_EQ(GetClassName(second), "ThunderRT6Frame");
  // The text box and the check box do not appear at this level, since their parent is the frame
  // control. The frame is therefore the last child of the page.
  EXPECT_EQ(GetWindow(second, kGwHwndNext), 0);
  EXPECT_EQ(GetWindow(second, kGwHwndPrev), first);
  EXPECT_EQ(GetClassName(GetWindow(second, kGwChild)), "ThunderRT6TextBox");
  // IsChild accepts any depth: the text box lies inside ctrls_f, which lies inside the page, which
  // lies inside the frame form.
  EXPECT_TRUE(IsChild(frame_->hWnd(), GetWindow(second, kGwChild)));
  EXPECT_EQ(GetWindowText(page), "KXW");
  EXPECT_EQ(GetClassName(page), "ThunderRT6FormDC");
}

TEST_F(MessagesTest, RectanglesOfFramesAndChildren) {
  RectPx rect;
  ASSERT_TRUE(GetWindowRect(frame_->hWnd(), &rect));
  EXPECT_EQ(rect, (RectPx{100, 50, 406, 275}));
  // The outer size is 306 by 225. Taking off two borders of 3 leaves a width of 300, and taking
  // off two borders and the caption leaves a height of 225 - 6 - 19 = 200.
  ASSERT_TRUE(GetClientRect(frame_->hWnd(), &rect));
  // A fixed dialog: 3-pixel borders and a 19-pixel caption.
  EXPECT_EQ(rect, (RectPx{0, 0, 300, 200}));
  const Hwnd text = page_->Control<TextBox>("ctrl_txt", 0).hWnd();
  ASSERT_TRUE(GetWindowRect(text, &rect));
  // The frame's client area starts at (103, 72) on the screen. The page and ctrls_f both sit at
  // its origin and add no offset, so the text box at (10, 20) lands at (113, 92) and keeps its
  // size of 100 by 21.
  EXPECT_EQ(rect, (RectPx{113, 92, 213, 113}));
  PointPx point{5, 5};
  ASSERT_TRUE(ClientToScreen(text, &point));
  EXPECT_EQ(point, (PointPx{118, 97}));
  ASSERT_TRUE(ScreenToClient(frame_->hWnd(), &point));
  // Converted against the frame form and not the text box: 118 - 103 = 15 and 97 - 72 = 25.
  EXPECT_EQ(point, (PointPx{15, 25}));
  // The zeros for position and order are ignored because of the two flags; only the size of 150 by
  // 30 takes effect, which moves the right and bottom edges to 160 and 50.
  ASSERT_TRUE(SetWindowPos(text, 0, 0, 0, 150, 30, kSwpNoMove | kSwpNoZOrder));
  EXPECT_EQ(page_->Control<TextBox>("ctrl_txt", 0).Bounds(), (RectPx{10, 20, 160, 50}));
  // Width() answers in twips, not pixels: at 96 dots per inch a pixel is 1440 / 96 = 15 twips, so
  // 150 pixels make 2250.
  EXPECT_EQ(page_->Control<TextBox>("ctrl_txt", 0).Width(), 2250);
}

TEST_F(MessagesTest, StylesAndWindowLongs) {
  const Hwnd text = page_->Control<TextBox>("ctrl_txt", 0).hWnd();
  const auto style = static_cast<uint32_t>(GetWindowLong(text, kGwlStyle));
  EXPECT_NE(style & Style::kChild, 0u);
  EXPECT_NE(style & Style::kVisible, 0u);
  EXPECT_NE(style & Style::kTabStop, 0u);
  // Controls do not notify their parent of clicks until the flag is cleared.
  EXPECT_NE(GetWindowLong(text, kGwlExStyle) & ExStyle::kNoParentNotify, 0);
  // A style bit written through the handle must show in the control's own property, so both views
  // have to share one state.
  SetWindowLong(text, kGwlStyle, static_cast<intptr_t>(style & ~Style::kTabStop));
  EXPECT_FALSE(page_->Control<TextBox>("ctrl_txt", 0).TabStop());
  // SetWindowLong returns the value it replaces, here the id 0 that the control had before.
  EXPECT_EQ(SetWindowLong(text, kGwlId, 7), 0);
  EXPECT_EQ(GetDlgCtrlID(text), 7);
  // EnableWindow tells whether the window was disabled before the call, not whether it worked.
  // Disabling an enabled window gives false, and enabling it again gives true.
  EXPECT_TRUE(EnableWindow(text, false) == false);
  EXPECT_FALSE(IsWindowEnabled(text));
  EXPECT_TRUE(EnableWindow(text, true));
  // ShowWindow likewise reports the earlier visibility: true when hiding a visible window, false
  // when showing a hidden one.
  EXPECT_TRUE(ShowWindow(text, kSwHide));
  EXPECT_FALSE(IsWindowVisible(text));
  EXPECT_FALSE(ShowWindow(text, kSwShowNa));
  EXPECT_TRUE(IsWindowVisible(text));
}

TEST_F(MessagesTest, PostedClicksRunWhenMessagesArePumped) {
  auto& text = page_->Control<TextBox>("ctrl_txt", 0);
  int clicks = 0;
  page_->On("ctrl_txt", Ev::kClick, [&](EventArgs&) { ++clicks; });
  // What the engine's ClickWindow does: a posted press and release.
  EXPECT_TRUE(PostMessage(text.hWnd(), Msg::kLButtonDown, kMkLButton, 0));
  EXPECT_TRUE(PostMessage(text.hWnd(), Msg::kLButtonUp, 0, 0));
  // Posting alone changes nothing: the focus moves only when DoEvents hands the press to the text
  // box.
  EXPECT_NE(GetFocus(), text.hWnd());
  DoEvents();
  EXPECT_EQ(GetFocus(), text.hWnd());
  EXPECT_EQ(clicks, 1);
  // The handle names no window, so the post is refused instead of being queued.
  EXPECT_FALSE(PostMessage(123, Msg::kClose, 0, 0));
}

TEST_F(MessagesTest, AKeyPostedToTheScrollBarPagesIt) {
  auto& bar = page_->Control<VScrollBar>("VNScroll");
  std::vector<int32_t> values;
  // The handler reads Value() while the change event runs, so each entry is the value after that
  // step: 0 to 5, 5 to 10, then back to 5.
  page_->On("VNScroll", Ev::kChange, [&](EventArgs&) { values.push_back(bar.Value()); });
  PostMessage(bar.hWnd(), Msg::kKeyDown, Vk::kNext, 0x41510001);
  PostMessage(bar.hWnd(), Msg::kKeyDown, Vk::kNext, 0x41510001);
  PostMessage(bar.hWnd(), Msg::kKeyDown, Vk::kPrior, 0x41490001);
  DoEvents();
  EXPECT_EQ(values, (std::vector<int32_t>{5, 10, 5}));
}

TEST_F(MessagesTest, SubclassingSeesMessagesAndCanHandThemOn) {
  std::vector<uint32_t> seen;
  g_seen = &seen;
  auto& text = page_->Control<TextBox>("ctrl_txt", 0);
  // Subclass needs g_previousTextProc for its first forwarded message, so nothing may be sent to
  // the text box between installing the procedure and storing the result.
  g_previousTextProc = reinterpret_cast<WndProc>(
      SetWindowLong(text.hWnd(), kGwlWndProc, reinterpret_cast<intptr_t>(&Subclass)));
  EXPECT_EQ(g_previousTextProc, &ClassWindowProc);
  EXPECT_EQ(GetWindowLong(text.hWnd(), kGwlWndProc), reinterpret_cast<intptr_t>(&Subclass));
  text.SetFocus();
  driver_.Type("a");
  SetWindowText(text.hWnd(), "swallowed");
  // The kSetText message stops in Subclass, so the control keeps the typed letter.
  EXPECT_EQ(text.Text(), "a");
  // Clicking the check box takes the focus from the text box, which accounts for the final
  // kKillFocus in the list.
  driver_.Click(page_->Control<CheckBox>("ctrl_chk", 0));
  EXPECT_EQ(seen, (std::vector<uint32_t>{Msg::kSetFocus, Msg::kKeyDown, Msg::kChar, Msg::kKeyUp,
                                         Msg::kSetText, Msg::kKillFocus}));
  // The old procedure goes back before g_seen is cleared. The fixture destroys the windows after
  // the test body, and a message arriving then would make Subclass write through a null pointer.
  SetWindowLong(text.hWnd(), kGwlWndProc, reinterpret_cast<intptr_t>(g_previousTextProc));
  g_seen = nullptr;
}

TEST_F(MessagesTest, HooksSeeSentAndPostedMessages) {
  std::vector<std::pair<int, uint32_t>> hooked;
  g_hookedTextMessages = &hooked;
  g_hook = SetWindowsHookEx(kWhCallWndProc, &CallHook);
  const Hhook getHook = SetWindowsHookEx(kWhGetMessage, &GetHook);
  const Hwnd bar = page_->Control<VScrollBar>("VNScroll").hWnd();
  // A sent message bypasses the queue, so only the call hook sees it. The posted key is seen
  // twice: by the message hook when it is taken from the queue, then by the call hook when it is
  // delivered.
  SendMessage(bar, Msg::kGetTextLength, 0, 0);
  PostMessage(bar, Msg::kKeyDown, Vk::kNext, 0);
  DoEvents();
  EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
  EXPECT_TRUE(UnhookWindowsHookEx(getHook));
  // A handle that has already been removed is refused.
  EXPECT_FALSE(UnhookWindowsHookEx(getHook));
  // Sent with both hooks gone; the list checked below must not contain it.
  SendMessage(bar, Msg::kGetTextLength, 0, 0);
  EXPECT_EQ(hooked, (std::vector<std::pair<int, uint32_t>>{{kWhCallWndProc, Msg::kGetTextLength},
                                                           {kWhGetMessage, Msg::kKeyDown},
                                                           {kWhCallWndProc, Msg::kKeyDown}}));
  g_hookedTextMessages = nullptr;
}

TEST_F(MessagesTest, ParentNotificationFollowsTheChildsStyle) {
  std::vector<Hwnd> notified;
  // Static because the window procedure below must be a plain function pointer: the lambda may
  // capture nothing, and the unary plus turns it into that pointer.
  static std::vector<Hwnd>* s_notified = nullptr;
  static WndProc s_previous = nullptr;
  s_notified = &notified;
  auto& frame = page_->Control<Frame>("ctrls_f");
  s_previous = reinterpret_cast<WndProc>(SetWindowLong(
      frame.hWnd(), kGwlWndProc,
      reinterpret_cast<intptr_t>(+[](Hwnd hwnd, uint32_t message, uintptr_t w, intptr_t l) {
        // For a parent notification the low word of wParam carries the child's message, so the
        // mask picks out presses and ignores other notifications.
        if (message == Msg::kParentNotify && (w & 0xFFFF) == Msg::kLButtonDown) {
          s_notified->push_back(hwnd);
        }
        return CallWindowProc(s_previous, hwnd, message, w, l);
      })));
  auto& text = page_->Control<TextBox>("ctrl_txt", 0);
  driver_.Click(text);
  // Controls start with kNoParentNotify set, so the first click must leave no trace. Only the
  // second, made with the flag cleared, is reported.
  EXPECT_TRUE(notified.empty());
  SetWindowLong(
      text.hWnd(), kGwlExStyle,
      GetWindowLong(text.hWnd(), kGwlExStyle) & ~static_cast<intptr_t>(ExStyle::kNoParentNotify));
  driver_.Click(text);
  EXPECT_EQ(notified, (std::vector<Hwnd>{frame.hWnd()}));
  SetWindowLong(frame.hWnd(), kGwlWndProc, reinterpret_cast<intptr_t>(s_previous));
}

TEST_F(MessagesTest, KeyStatesTellTheLeftShiftFromTheRight) {
  driver_.KeyDown(Vk::kRShift);
  // A key that is down sets the top bit of the 16-bit state, which makes the result negative.
  // kShift answers for either shift key, while kLShift and kRShift each answer for one side.
  EXPECT_LT(GetKeyState(Vk::kShift), 0);
  EXPECT_EQ(GetKeyState(Vk::kLShift), 0);
  EXPECT_LT(GetAsyncKeyState(Vk::kRShift), 0);
  driver_.KeyUp(Vk::kRShift);
  driver_.KeyDown(Vk::kLShift);
  EXPECT_LT(GetKeyState(Vk::kLShift), 0);
  driver_.KeyUp(Vk::kLShift);
  EXPECT_EQ(GetKeyState(Vk::kShift), 0);
}

TEST_F(MessagesTest, ScreenMeasures) {
  struct Case {
    int32_t index;
    int32_t value;
  };
  // The caption height of 19 is the same one that the rectangle test takes off the frame form.
  for (const Case& c : std::vector<Case>{{kSmCxScreen, 1024},
                                         {kSmCyScreen, 768},
                                         {kSmCxBorder, 1},
                                         {kSmCxHThumb, 16},
                                         {kSmCxVScroll, 16},
                                         {kSmCyCaption, 19}}) {
    EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
  }
  EXPECT_EQ(GetDeviceCaps(frame_->hDC(), kVertRes), 768);
  EXPECT_EQ(GetDeviceCaps(frame_->hDC(), kLogPixelsX), 96);
  EXPECT_EQ(GetSysColor(kColorBtnFace), Rgb(212, 208, 200));
  EXPECT_EQ(GetSysColor(kColorWindow), Rgb(255, 255, 255));
}

TEST_F(MessagesTest, ClosingByMessageRunsTheCloseProtocol) {
  std::vector<int16_t> modes;
  frame_->On(Ev::kQueryUnload, [&](EventArgs& e) { modes.push_back(e.unloadMode); });
  std::vector<int16_t> pageModes;
  page_->On(Ev::kQueryUnload, [&](EventArgs& e) { pageModes.push_back(e.unloadMode); });
  // Taken while the page is loaded, so that the last check asks about this very handle after the
  // close.
  const Hwnd text = page_->Control<TextBox>("ctrl_txt", 0).hWnd();
  PostMessage(frame_->hWnd(), Msg::kClose, 0, 0);
  DoEvents();
  // A close message counts as the user closing the form from its control menu, whereas the page is
  // told that its owner is closing.
  EXPECT_EQ(modes, (std::vector<int16_t>{kFormControlMenu}));
  EXPECT_EQ(pageModes, (std::vector<int16_t>{kFormOwner}));  // the page goes with its frame
  EXPECT_FALSE(page_->IsLoaded());
  EXPECT_FALSE(IsWindow(text));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
