// The grid stand-in: its recordset over a table file, the grid window with its cells child, and
// the messages a subclassing hook of the grid window sees.
#include "platform/ui/grid_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// Checks a grid at two levels: the recordset that reads a tab-separated table file, and the
// control that shows and edits it in a window with a child for the cells. SetUp writes the same
// small file for each test. The window test replaces the grid's window procedure with a hook,
// drives the cells by mouse and keyboard, and then looks at both the recordset and the messages
// the hook saw.
class GridControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is deliberately uneven: mixed line ends, an empty line and a third value under a
    // two-column header. It must still read as two fields and three records.
    TestSupport::WriteText(path_, "Code\tName\r\n1\tOne\r\n2\tTwo\n\n3\tThree\tignored\n");
  }

  const TestSupport::TempFolder folder_{"veldra-grid"};
  // Built from folder_, so it has to be declared after it.
  const std::string path_ = folder_.File("grid.tpd");
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
};

TEST_F(GridControlTest, RecordsetReadsATableFile) {
  GridRecordset records;
  EXPECT_FALSE(records.IsInitialised());
  ASSERT_TRUE(records.OpenTPD(path_, ""));
  EXPECT_TRUE(records.IsInitialised());
  EXPECT_GT(records.MajorVER(), 0);
  EXPECT_EQ(records.fieldcount(), 2);
  EXPECT_EQ(records.FieldName(1), "Name");
  EXPECT_EQ(records.RecordCount(), 3);
  std::vector<std::string> names;
  for (records.MoveFirst(); !records.Eof(); records.MoveNext()) {
    names.push_back(records.GetFieldValue("Name"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three"}));
  // These run with the recordset past its last record. Reading a known field there gives 3021, an
  // unknown field name gives 3265 even without a current record, and column 2 is outside the valid
  // 0 to 1.
  struct Case {
    std::function<void()> action;
    int32_t number;
  };
  for (const Case& c : std::vector<Case>{{[&] { (void)records.GetFieldValue("Name"); }, 3021},
                                         {[&] { (void)records.GetFieldValue("Size"); }, 3265},
                                         {[&] { (void)records.FieldName(2); }, 9}}) {
    try {
      c.action();
      ADD_FAILURE() << "no error " << c.number;
    } catch (const UiError& e) {
      EXPECT_EQ(e.Number(), c.number);
    }
  }
  // A failed open also drops the table that was loaded before.
  EXPECT_FALSE(records.OpenTPD(path_ + ".missing", ""));
  EXPECT_FALSE(records.IsInitialised());
}

// A window procedure is a plain function and cannot capture, so the hook reaches the test's vector
// and the procedure it replaced through these globals.
std::vector<uint32_t>* g_hooked = nullptr;
WndProc g_previous = nullptr;

// Notes two kinds of message and passes every message on, so the grid keeps working while it is
// hooked.
intptr_t GridHook(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == Msg::kKillFocus || message == Msg::kParentNotify) g_hooked->push_back(message);
  return CallWindowProc(g_previous, hwnd, message, wParam, lParam);
}

TEST_F(GridControlTest, GridWindowShowsEditsAndTellsItsHook) {
  Form form(system_, "Page", [](Form& f) {
    f.SetClientSize(300, 200);
    f.Add<GridControl>("grid").SetBounds(RectPx{0, 0, 200, 120});
    f.Add<TextBox>("matgrid_txt").SetBounds(RectPx{0, 130, 100, 151});
  });
  form.Show();
  auto& grid = form.Control<GridControl>("grid");
  ASSERT_TRUE(grid.LoadTPD(path_));
  EXPECT_EQ(GetClassName(grid.hWnd()), "ThunderRT6UserControlDC");
  const Hwnd cells = GetWindow(grid.hWnd(), kGwChild);
  EXPECT_EQ(GetClassName(cells), "SGGrid.CtlWin.10");
  std::vector<uint32_t> hooked;
  g_hooked = &hooked;
  g_previous = reinterpret_cast<WndProc>(
      SetWindowLong(grid.hWnd(), kGwlWndProc, reinterpret_cast<intptr_t>(&GridHook)));
  int clicks = 0;
  form.On("grid", Ev::kClick, [&](EventArgs&) { ++clicks; });
  // Row 2 (third record), column 1: below the header row.
  const int32_t y = grid.RowHeight() * 3 + grid.RowHeight() / 2;
  driver_.ClickAt(*grid.Cells(), PointPx{120, y});
  EXPECT_EQ(grid.CurrentRow(), 2);
  EXPECT_EQ(grid.CurrentColumn(), 1);
  EXPECT_EQ(clicks, 1);
  // The click landed on the cells child, but the focus belongs to the outer grid window.
  EXPECT_EQ(GetFocus(), grid.hWnd());
  driver_.Type("Drei");
  driver_.Press(Vk::kUp);  // moving on keeps the typed value
  EXPECT_EQ(grid.Recordset().Value(2, 1), "Drei");
  EXPECT_EQ(grid.CurrentRow(), 1);
  driver_.Click(form.Control<TextBox>("matgrid_txt"));
  EXPECT_EQ(hooked, (std::vector<uint32_t>{Msg::kParentNotify, Msg::kKillFocus}));
  // The original procedure goes back before `hooked` is destroyed, because the hook writes through
  // g_hooked and the form outlives the vector.
  SetWindowLong(grid.hWnd(), kGwlWndProc, reinterpret_cast<intptr_t>(g_previous));
  g_hooked = nullptr;
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
