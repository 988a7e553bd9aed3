// The list mode's list view: set-up from the form definition with its messages, columns, rows
// with their icons and sorting, descending into folders and back up with the mouse and the keys,
// and the properties the form object reads.
#include "forms/windows/list_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {
namespace {

namespace Ui = Platform::Ui;
using namespace std::string_literals;

// The rows of the sample, in document order: a file with columns, a folder shown by its display
// name, an entry without attributes, a catalog, a service, an empty icon and a second folder.
const char* const kList =
    "<Job><xfd_header view_type=\"ListView\"><list_fields><Name/><Size width=\"10\"/><Kind/>"
    "</list_fields><list_values>"
    "<b icon=\"FILE\" Size=\"2\" Kind=\"tif\"/>"
    "<Maps icon=\" fldr \" displayName=\"Map folder\" Size=\"3\">"
    "<m1 Size=\"1\" Kind=\"shp\"/><Sub icon=\"FLDR\"><deep/></Sub></Maps>"
    "<a/>"
    "<Cat icon=\"PSCATALOG\"/><Svc icon=\"VelxSERVICE\"/><E icon=\"\"/><C icon=\"FLDR\"/>"
    "</list_values></xfd_header></Job>";

class Recorder final : public IListViewEvents {
 public:
  void Click(const std::string& xpath, int16_t keyCode) override {
    log.push_back("Click " + xpath + " " + std::to_string(keyCode));
  }
  void DblClick(const std::string& xpath, int16_t keyCode) override {
    log.push_back("DblClick " + xpath + " " + std::to_string(keyCode));
  }
  void PreDblClick(const std::string& xpath, bool& cancel) override {
    log.push_back("PreDblClick " + xpath);
    cancel = cancelNext;
  }
  void KeyDown(int16_t keyCode, int16_t) override {
    log.push_back("KeyDown " + std::to_string(keyCode));
  }
  void OnRoot(const std::string& xpath) override { log.push_back("OnRoot " + xpath); }
  std::vector<std::string> log;
  bool cancelNext = false;
};

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Ui::Form>(system_, "Host", [](Ui::Form& f) {
      f.SetClientSize(400, 300);
      f.Add<Ui::ImageList>("img_lst");
      f.Add<Ui::ListView>("mlv").SetBounds(Ui::RectPx{0, 0, 400, 300});
    });
    form_->Show();
    list_ = std::make_unique<ListView>(form_->Control<Ui::ListView>("mlv"),
                                       form_->Control<Ui::ImageList>("img_lst"));
    list_->SetEvents(&events_);
  }
  bool Init(const std::string& xml, std::string start = "") { return list_->Init(xml, start); }
  Ui::ListView& Lv() { return list_->lv(); }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (int32_t i = 1; i <= Lv().ItemCount(); ++i) texts.push_back(Lv().Item(i).text);
    return texts;
  }
  int32_t IndexOf(const std::string& text) {
    for (int32_t i = 1; i <= Lv().ItemCount(); ++i) {
      if (Lv().Item(i).text == text) return i;
    }
    return 0;
  }
  // The middle of row `index` in the list's client pixels.
  Ui::PointPx RowPoint(int32_t index) {
    return Ui::PointPx{20, Lv().HeaderHeight() + (index - Lv().TopIndex()) * Lv().RowHeight() +
                               Lv().RowHeight() / 2};
  }
  // A double click on the row as the list gets it: the first click selects it.
  void DoubleClick(const std::string& text) {
    const int32_t index = IndexOf(text);
    ASSERT_GT(index, 0) << text;
    Lv().SetSelectedIndex(index);
    list_->LvDblClick(RowPoint(index));
  }
  std::string LastMessage() {
    const auto& log = system_.DialogLog();
    return log.empty() ? "" : log.back().prompt;
  }

  Ui::WindowSystem system_{Ui::WindowSystem::DisplayMode::kHeadless};
  Ui::UiDriver driver_{system_};
  std::unique_ptr<Ui::Form> form_;
  std::unique_ptr<ListView> list_;
  Recorder events_;
};

TEST_F(ListViewTest, InitRefusesDefinitionsThatAreNoListWithTheirMessages) {
  struct Case {
    const char* what;
    std::string xml;
    std::string start;
    const char* message;  // "" when none is shown
  };
  const std::string base = "//Job/xfd_header/list_values";
  const Case cases[] = {
      {"not XML", "<Job>", "", ""},
      {"bare header", "<Job><xfd_header/></Job>", "", "No attributes defined in <xfd_header>"},
      {"no view type", "<Job><xfd_header CAPTION=\"x\"/></Job>", "",
       "View-type not defined, using default view"},
      {"another view", "<Job><xfd_header view_type=\"normal\"/></Job>", "", ""},
      {"no fields", "<Job><xfd_header view_type=\"listview\"/></Job>", "",
       "ListView Init: Object variable or With block variable not set"},
      {"relative start", kList, "Job/xfd_header",
       "xPath should begin from root, either "
       "beginning with '//'"},
      {"start outside the list", kList, "//Job/other",
       "Please enter the xPath prefixed with root base, either //[root]/xfd_header/list_values/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = system_.DialogLog().size();
    EXPECT_FALSE(Init(c.xml, c.start));
    if (*c.message == '\0') {
      EXPECT_EQ(system_.DialogLog().size(), before);
    } else {
      ASSERT_EQ(system_.DialogLog().size(), before + 1);
      EXPECT_EQ(LastMessage(), c.message);
      EXPECT_EQ(system_.DialogLog().back().kind, Ui::DialogKind::kMessageBox);
    }
  }
  // The base itself as start lists the top level.
  EXPECT_TRUE(Init(kList, base));
  EXPECT_EQ(list_->Depth(), 0);
  EXPECT_EQ(list_->XPath(), base);
}

TEST_F(ListViewTest, ColumnsRowsAndIcons) {
  ASSERT_TRUE(Init(kList));
  ASSERT_EQ(Lv().ColumnCount(), 3);
  EXPECT_EQ(Lv().Column(1).text, "Name");
  // A field without a width keeps the one before it (0 for the first).
  EXPECT_EQ(Lv().Column(1).width, 0);
  EXPECT_GT(Lv().Column(2).width, 0);
  EXPECT_EQ(Lv().Column(3).width, Lv().Column(2).width);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"b", "Map folder", "a", "Cat", "Svc", "E", "C"}));
  const std::vector<int32_t> icons = {2, 1, 2, 4, 5, 6, 1};
  for (int32_t i = 1; i <= Lv().ItemCount(); ++i) EXPECT_EQ(Lv().Item(i).icon, icons[i - 1]);
  EXPECT_EQ(Lv().SubItem(1, 2), "2");
  EXPECT_EQ(Lv().SubItem(1, 3), "tif");
  EXPECT_EQ(list_->SelectedIndex(), -1);
  EXPECT_EQ(list_->Attributes(false, false), "");
  list_->SetSelectedIndex(1);
  EXPECT_EQ(list_->SelectedIndex(), 1);
  EXPECT_EQ(list_->Values(), "b\0"s + "2\0tif"s);
  EXPECT_EQ(list_->Attributes(false, false), "icon\0FILE;Size\0002;Kind\0tif"s);
  EXPECT_EQ(list_->Attributes(true, false), "");  // list_values has no attributes
  list_->SetSelectedIndex(99);
  EXPECT_EQ(list_->SelectedIndex(), 1);
  EXPECT_EQ(list_->Path(), "/");
}

TEST_F(ListViewTest, SortingPutsFoldersFirstAndEachGroupInOrder) {
  list_->SetSortOrder(1);
  ASSERT_TRUE(Init(kList));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"C", "Map folder", "a", "b", "Cat", "Svc", "E"}));
  list_->SetSortOrder(2);
  ASSERT_TRUE(Init(kList));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Map folder", "C", "b", "a", "Cat", "Svc", "E"}));
  // A level descended into keeps document order, with ".." first.
  DoubleClick("Map folder");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"..", "m1", "Sub"}));
  EXPECT_EQ(Lv().Item(1).icon, 3);
}

TEST_F(ListViewTest, DescendingByTheMouseAndClimbingByTheKeys) {
  ASSERT_TRUE(Init(kList));
  const std::string base = "//Job/xfd_header/list_values";
  // A click on a row selects it.
  list_->LvClick(RowPoint(1));
  EXPECT_EQ(list_->Selected(), "b");
  // A double click on a folder shown by its display name descends into the element.
  DoubleClick("Map folder");
  EXPECT_EQ(list_->XPath(), base + "/Maps");
  EXPECT_EQ(list_->Depth(), 1);
  DoubleClick("Sub");
  EXPECT_EQ(list_->XPath(), base + "/Maps/Sub");
  EXPECT_EQ(list_->Path(), "/Map folder/Sub");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"..", "deep"}));
  // A double click on an entry that is no folder selects it.
  DoubleClick("deep");
  EXPECT_EQ(list_->Selected(), "deep");
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{
                "Click " + base + "/b 0", "PreDblClick " + base, "DblClick " + base + "/Maps 0",
                "PreDblClick " + base + "/Maps", "DblClick " + base + "/Maps/Sub 0",
                "PreDblClick " + base + "/Maps/Sub", "DblClick " + base + "/Maps/Sub/deep 0"}));
  events_.log.clear();
  // Enter on ".." climbs; Backspace climbs to the top, selects the row descended from again and
  // says the top level is reached.
  Lv().SetSelectedIndex(1);
  list_->LvKeyDown(13, 0);
  EXPECT_EQ(list_->XPath(), base + "/Maps");
  list_->LvKeyDown(8, 0);
  EXPECT_EQ(list_->XPath(), base);
  EXPECT_EQ(list_->SelectedIndex(), IndexOf("Map folder"));
  EXPECT_EQ(events_.log,
            (std::vector<std::string>{"DblClick " + base + "/Maps 13", "KeyDown 13",
                                      "OnRoot " + base, "DblClick " + base + " 8", "KeyDown 8"}));
  events_.log.clear();
  // Backspace at the top level: OnRoot and the key, nothing else.
  list_->LvKeyDown(8, 0);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"OnRoot " + base, "KeyDown 8"}));
  EXPECT_EQ(list_->Path(), "/");
  events_.log.clear();
  // A key released on a selected row is a click with its key code.
  list_->LvKeyUp(40);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"Click " + base + "/Map folder 40"}));
}

TEST_F(ListViewTest, ADoubleClickCanBeCancelledOrMissTheRows) {
  ASSERT_TRUE(Init(kList));
  const std::string base = "//Job/xfd_header/list_values";
  events_.cancelNext = true;
  DoubleClick("Map folder");
  EXPECT_EQ(list_->Depth(), 0);
  events_.cancelNext = false;
  list_->LvDblClick(Ui::PointPx{20, 290});  // below the last row
  EXPECT_EQ(list_->Depth(), 0);
  EXPECT_EQ(events_.log, (std::vector<std::string>{"PreDblClick " + base, "PreDblClick " + base}));
}

TEST_F(ListViewTest, AnEmptyListOfValues) {
  // Under a document element named root the rows already shown stay.
  ASSERT_TRUE(Init(kList));
  const std::string empty =
      "<xfd_header view_type=\"listview\"><list_fields><Name/></list_fields><list_values/>"
      "</xfd_header>";
  EXPECT_TRUE(Init("<Root>" + empty + "</Root>"));
  EXPECT_EQ(Lv().ItemCount(), 7);
  // Under another name the list is cleared and Init fails.
  EXPECT_FALSE(Init("<Job>" + empty + "</Job>"));
  EXPECT_EQ(Lv().ItemCount(), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
