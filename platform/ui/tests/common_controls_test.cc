// Tab strip, list view, tree view, month calendar and tooltip window.
#include "platform/ui/common_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Drives a form of common controls through a window system without a display and checks the state,
// events and errors that result. SetUp builds the form, shows it and pumps once, so a test starts
// from a window already shown. Tests change the controls through their own methods or send mouse
// and key input through the driver. Handlers registered with On append to local vectors, which are
// then compared with the expected sequence.
class CommonControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Form>(system_, "F", [](Form& f) {
      f.SetClientSize(500, 400);
      f.Add<TabStrip>("tabs").SetBounds(RectPx{0, 0, 300, 100});
      f.Add<ListView>("lv").SetBounds(RectPx{0, 110, 300, 260});
      f.Add<ImageList>("images");
      f.Add<TreeView>("tree").SetBounds(RectPx{310, 0, 490, 200});
      f.Add<MonthView>("cal").SetBounds(RectPx{310, 210, 490, 368});
      f.Add<TextBox>("txt").SetBounds(RectPx{0, 270, 100, 291});
    });
    form_->Show();
    driver_.Pump();
  }
  template <class T>
  T& C(const char* name) {
    return form_->Control<T>(name);
  }

  // Order matters here: the driver and the form are built on system_, and members are destroyed in
  // reverse order, so the form goes first and the window system last.
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  std::unique_ptr<Form> form_;
};

TEST_F(CommonControlsTest, TabsAreNumberedFromOneAndTheFirstIsSelected) {
  auto& tabs = C<TabStrip>("tabs");
  EXPECT_EQ(tabs.SelectedIndex(), 0);
  tabs.AddTab(0, "", "General");
  EXPECT_EQ(tabs.SelectedIndex(), 1);
  // Position 0 appends, giving General, Layout. The insert at 1 below then makes First, General,
  // Layout, so General stays selected as number 2 and Layout becomes number 3.
  tabs.AddTab(0, "", "Layout").tag = "2";
  tabs.AddTab(1, "", "First");  // before the others: the selection moves with its tab
  EXPECT_EQ(tabs.TabCount(), 3);
  EXPECT_EQ(tabs.SelectedIndex(), 2);
  EXPECT_EQ(tabs.TabAt(3).tag, "2");
  // Removes the selected tab, General. The selection passes to the tab that moves into its place,
  // so Layout is now number 2 and a click on tab 1 is a real change.
  tabs.RemoveTab(2);
  EXPECT_EQ(tabs.TabAt(tabs.SelectedIndex()).caption, "Layout");
  std::vector<int32_t> clicks;
  form_->On("tabs", Ev::kClick, [&](EventArgs&) { clicks.push_back(tabs.SelectedIndex()); });
  driver_.SelectTab(tabs, 1);
  tabs.SelectTab(1);  // already selected: no Click
  // The click gave the strip the focus, so the arrow key reaches it and moves the selection from 1
  // to 2, which raises the second Click.
  driver_.Press(Vk::kRight);
  EXPECT_EQ(clicks, (std::vector<int32_t>{1, 2}));
  try {
    (void)tabs.TabAt(3);
    // Without this line the test would pass when TabAt(3) throws nothing, because the check of the
    // number sits in the handler.
    FAIL() << "no error";
  } catch (const UiError& e) {
    EXPECT_EQ(e.Number(), 35600);
  }
  tabs.ClearTabs();
  EXPECT_EQ(tabs.SelectedIndex(), 0);
}

TEST_F(CommonControlsTest, ListViewColumnsItemsSortingAndClicks) {
  auto& lv = C<ListView>("lv");
  auto& images = C<ImageList>("images");
  images.AddImage(0, "fldr", CreatePicture(16, 16, Rgb(255, 200, 0)));
  lv.SetSmallIcons(&images);
  lv.AddColumn(0, "", "Name", 1500);
  lv.AddColumn(0, "", "Size", 900);
  for (const char* name : {"beta", "Alpha", "gamma"}) {
    ListItem& item = lv.AddItem(0, "", name, 0, 1);
    // The second column holds the first letter of the name. Columns count from one with the item's
    // text as the first, so SubItem(2, 2) reads subItems[0] of Alpha.
    item.subItems = {std::string(name).substr(0, 1)};
  }
  EXPECT_EQ(lv.SubItem(2, 2), "A");
  lv.SetSortKey(0);
  lv.SetSortOrder(1);
  // Key 0 sorts by the item's text and order 1 is descending: gamma, beta, Alpha. The later delta
  // lands between gamma and beta, as row 2.
  lv.SetSorted(true);
  EXPECT_EQ(lv.Item(1).text, "gamma");
  EXPECT_EQ(lv.Item(3).text, "Alpha");
  lv.AddItem(0, "", "delta");  // a sorted list puts new items in their place
  EXPECT_EQ(lv.Item(2).text, "delta");
  std::vector<std::string> seen;
  form_->On("lv", Ev::kItemClick,
            [&](EventArgs& e) { seen.push_back("item " + std::to_string(e.item)); });
  form_->On("lv", Ev::kClick, [&](EventArgs&) { seen.push_back("click"); });
  form_->On("lv", Ev::kDblClick, [&](EventArgs&) { seen.push_back("double"); });
  form_->On("lv", Ev::kColumnClick,
            [&](EventArgs& e) { seen.push_back("column " + std::to_string(e.item)); });
  driver_.ClickItem(lv, 3);
  EXPECT_EQ(lv.SelectedIndex(), 3);
  driver_.Press(Vk::kDown);
  EXPECT_EQ(lv.SelectedIndex(), 4);
  // The first column is 1500 twips wide, 100 pixels at 15 twips each, so x = 120 falls on the
  // header of the second. A header click raises ColumnClick without Click, and the Down key before
  // it raised ItemClick without Click.
  driver_.ClickAt(lv, PointPx{120, 8});
  EXPECT_EQ(seen, (std::vector<std::string>{"item 3", "click", "item 4", "column 2"}));
  // HitTest in twips of the control, and the row under the mouse as GetCursorPos reports it.
  const int32_t y = 2 + lv.HeaderHeight() + lv.RowHeight() + lv.RowHeight() / 2;
  // The point is half a row into the second row, and 150 twips are 10 pixels from the left edge.
  EXPECT_EQ(lv.HitTest(150, y * 15.0), 2);
  driver_.ClickAt(lv, PointPx{30, y});
  PointPx cursor;
  ASSERT_TRUE(GetCursorPos(&cursor));
  // GetCursorPos reports screen coordinates, while ItemAtPoint expects pixels inside the list's
  // own window.
  ASSERT_TRUE(ScreenToClient(lv.hWnd(), &cursor));
  EXPECT_EQ(lv.ItemAtPoint(cursor), 2);
  // 5 twips is less than one pixel from the top, above the first row, and 0 means no item.
  EXPECT_EQ(lv.HitTest(150, 5), 0);
}

TEST_F(CommonControlsTest, TreeViewNodesExpandAndReportClicks) {
  auto& tree = C<TreeView>("tree");
  const int32_t root = tree.AddNode(0, TreeView::kLast, "", "root");
  const int32_t child = tree.AddNode(root, TreeView::kChild, "", "child");
  // Nodes are numbered in the order they are added, so this is 3 and the grandchild 4. kFirst
  // places it ahead of its sibling 2 under the root, not below it.
  tree.AddNode(child, TreeView::kFirst, "", "first child");
  tree.AddNode(child, TreeView::kChild, "", "grandchild");
  tree.Node(child).foreColor = Rgb(0, 0, 255);
  EXPECT_EQ(tree.Node(root).children, (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(tree.VisibleNodes().size(), 1u);
  tree.SetExpanded(root, true);
  // Pairs of node number and depth. Node 4 is absent because its parent, node 2, is still
  // collapsed.
  EXPECT_EQ(tree.VisibleNodes(),
            (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {3, 1}, {2, 1}}));
  std::vector<int32_t> clicked;
  form_->On("tree", Ev::kNodeClick, [&](EventArgs& e) { clicked.push_back(e.item); });
  driver_.ClickNode(tree, child);
  // Right expands the clicked node without a NodeClick; only then can Down reach node 4, which
  // does report one.
  driver_.Press(Vk::kRight);
  driver_.Press(Vk::kDown);
  EXPECT_EQ(clicked, (std::vector<int32_t>{child, 4}));
  EXPECT_THROW((void)tree.Node(99), UiError);
  tree.ClearNodes();
  EXPECT_EQ(tree.NodeCount(), 0);
}

TEST_F(CommonControlsTest, MonthCalendarReportsTheClickedDay) {
  // Must come before Load, since the calendar takes its first value from the system's today.
  system_.SetToday(Date{2009, 1, 20});
  Form dialog(system_, "date_frm", [](Form& f) { f.Add<MonthView>("mv"); });
  dialog.Load();
  auto& mv = dialog.Control<MonthView>("mv");
  EXPECT_EQ(mv.Value(), (Date{2009, 1, 20}));  // today
  std::vector<Date> clicked;
  dialog.On("mv", Ev::kDateClick, [&](EventArgs& e) { clicked.push_back(e.date); });
  dialog.Show();
  driver_.ClickDay(mv, Date{2009, 3, 5});
  EXPECT_EQ(clicked, (std::vector<Date>{{2009, 3, 5}}));
  EXPECT_EQ(MonthView::WeekDay(Date{2009, 3, 5}), 4);  // a Thursday
  EXPECT_EQ(MonthView::DaysInMonth(2000, 2), 29);
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is.
  EXPECT_EQ(MonthView::DaysInMonth(1900, 2), 28);
  EXPECT_THROW(mv.SetValue(Date{2009, 2, 30}), UiError);
}

TEST_F(CommonControlsTest, TooltipsHaveOneToolPerWindowAndPopUpOnHover) {
  ToolTipWindow tips(*form_);
  EXPECT_EQ(GetClassName(tips.hWnd()), "tooltips_class32");
  EXPECT_EQ(GetWindow(tips.hWnd(), kGwOwner), form_->hWnd());
  const Hwnd text = C<TextBox>("txt").hWnd();
  EXPECT_TRUE(tips.AddTool(text, ToolTipWindow::kIdIsHwnd | ToolTipWindow::kSubclass, ""));
  // A window handle identifies one tool, so a second AddTool for it is refused and the count stays
  // 1.
  EXPECT_FALSE(tips.AddTool(text, ToolTipWindow::kIdIsHwnd, "again"));
  EXPECT_EQ(tips.ToolCount(), 1);
  EXPECT_TRUE(tips.UpdateTipText(text, "The depth\r\nin metres"));
  EXPECT_FALSE(tips.UpdateTipText(tips.hWnd(), "no tool"));
  EXPECT_EQ(tips.EnumTool(0)->text, "The depth\r\nin metres");
  // Tools are numbered from zero, and an index past the last gives null.
  EXPECT_EQ(tips.EnumTool(1), nullptr);
  tips.SetMaxTipWidth(400);
  driver_.Hover(C<TextBox>("txt"));
  EXPECT_TRUE(tips.Visible());
  EXPECT_EQ(tips.ShownFor(), text);
  EXPECT_EQ(GetWindowText(tips.hWnd()), "The depth\r\nin metres");
  driver_.Click(C<TextBox>("txt"));
  EXPECT_FALSE(tips.Visible());
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
