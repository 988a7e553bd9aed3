// The form builder on small definitions: pages from the tab elements, controls of each kind in
// their arrays with their Tag records, positions and sizes from the placement rules, the command
// buttons, decorations, computed values and definitions that cannot be built whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "forms/atom_table.h"
#include "forms/builder/tests/shown_form.h"
#include "forms/control_tag.h"
#include "forms/list_cache.h"
#include "forms/object/xfdef.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/render.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/reference_picture.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::RectPx;
using Platform::Ui::Window;
using Platform::Ui::WindowSystem;
using Testing::PrivateAppData;
using Testing::ShowPickerField;

class BuilderTest : public ::testing::Test {
 protected:
  // Shows the form modeless from the three documents (an empty text leaves that one out).
  testing::AssertionResult Show(const std::string& xad, const std::string& xfd,
                                const std::string& xml) {
    if (!xad.empty()) form_.SetXADef(xad);
    if (!xfd.empty()) form_.SetXFDef(xfd);
    if (!xml.empty()) form_.SetInputXml(xml);
    form_.SetModeless(true);
    if (!form_.show()) {
      return testing::AssertionFailure()
             << "show failed: " << form_.StatusId() << " " << form_.StatusString();
    }
    driver_.Pump();
    return testing::AssertionSuccess();
  }
  xmlWin& Page() { return *form_.PageWindow(); }
  Platform::Ui::Form& Frame() { return form_.FrameWrapper()->Form(); }

  // The value control of an element: the control whose Tag names it (companions and labels,
  // whose Tags start with a window handle or are empty, are never found).
  Window* ControlOf(const std::string& name) {
    for (Window* c : Page().Controls()) {
      if (c->Index() < 0 || c->Tag().empty()) continue;
      std::string extra;
      if (xMain::GetTagField(c->Tag(), 0, &extra) == name) return c;
    }
    return nullptr;
  }
  // Field `index` of the element's Tag record.
  std::string Field(const std::string& name, int32_t index) {
    Window* c = ControlOf(name);
    if (c == nullptr) return "<no control>";
    std::string extra;
    return xMain::GetTagField(c->Tag(), index, &extra);
  }
  // The companion whose Tag names the control's window first.
  Window* CompanionOf(const Window& control, const char* array = nullptr) {
    const std::string owner = std::to_string(control.hWnd()) + ",";
    for (Window* c : Page().Controls()) {
      if (c->Index() < 0 || c->Tag().rfind(owner, 0) != 0) continue;
      if (array == nullptr || c->Name() == array) return c;
    }
    return nullptr;
  }
  // The label showing the text.
  Window* LabelShowing(const std::string& text) {
    for (Window* c : Page().Controls()) {
      if (c->Name() == "ctrl_lbl" && c->WindowText() == text) return c;
    }
    return nullptr;
  }
  // The frame's command buttons that show, left to right.
  std::vector<Platform::Ui::CommandButton*> CommandButtons() {
    std::vector<Platform::Ui::CommandButton*> buttons;
    for (Window* c : Frame().Controls()) {
      if (c->Name() == "cmd_btn" && c->Visible()) {
        buttons.push_back(static_cast<Platform::Ui::CommandButton*>(c));
      }
    }
    std::sort(buttons.begin(), buttons.end(),
              [](auto* a, auto* b) { return a->Bounds().left < b->Bounds().left; });
    return buttons;
  }

  // Recent folders and references a closing form keeps go to a folder of the test's own.
  PrivateAppData appData_{"veldra-builder"};
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  Platform::Ui::UiDriver driver_{system_};
  XFDef form_{system_};
};

const char* const kEveryKindXad =
    "<Job>"
    "<Name Name_DESCRIPTION_=\"Job name\" Name_ID_=\"name\">x</Name>"
    "<Count Count_TYPE_=\"INT\" Count_UOM_=\"pcs\">1</Count>"
    "<Ratio Ratio_TYPE_=\"float\">0.5</Ratio>"
    "<Active Active_TYPE_=\"BOOL\" Active_DESCRIPTION_=\"Active\">true</Active>"
    "<Kind Kind_LIST_=\"r:Raster;e:Elevation\" Kind_VALIDATIONRULE_=\"_LIST_\">e</Kind>"
    "<Carrier Carrier_LIST_=\"Aircraft;Drone\" "
    "Carrier_VALIDATIONRULE_=\"_LIST_NS_\">Drone</Carrier>"
    "<Bands Bands_LIST_=\"r:Red;g:Green\" Bands_VALIDATIONRULE_=\"_M_LIST_\">r</Bands>"
    "<Plain Plain_LIST_=\"a;b\">a</Plain>"
    "<Note Note_TYPE_=\"MEMO\">first</Note>"
    "<Day Day_TYPE_=\"DATE\" Day_LIST_=\"[DATE]\">20240305</Day>"
    "<Colour Colour_TYPE_=\"COLOR\" Colour_LIST_=\"[COLOR]\">255</Colour>"
    "<Report Report_LIST_=\"[file=C:\\r,Text (*.txt)|*.txt]\">C:\\r\\a.txt</Report>"
    "<Folder Folder_LIST_=\"[DIR=C:\\data]\">C:\\data</Folder>"
    "<Srs Srs_LIST_=\"[PRJ]\"></Srs>"
    "</Job>";

const char* const kEveryKindXml =
    "<Job><Name>North</Name><Count>7</Count><Ratio>1.25</Ratio><Active>yes</Active>"
    "<Kind>e</Kind><Carrier>Drone</Carrier><Bands>r</Bands><Plain>b</Plain><Note>a note</Note>"
    "<Day>20240305</Day><Colour>255</Colour><Report>C:\\r\\a.txt</Report>"
    "<Folder>C:\\data</Folder><Srs></Srs></Job>";

size_t FieldCount(const std::string& tag) {
  return static_cast<size_t>(std::count(tag.begin(), tag.end(), ',')) + 1;
}

TEST_F(BuilderTest, ControlsOfEveryKindGoToTheirArraysWithTheirTagRecords) {
  ASSERT_TRUE(Show(kEveryKindXad, "", kEveryKindXml));
  struct Case {
    const char* element;
    const char* array;
    const char* kind;   // field 1
    const char* rule;   // field 4
    const char* shown;  // window text
    size_t fields;
  };
  const Case cases[] = {
      {"Name", "ctrl_txt", "0", "", "North", 9},
      {"Count", "ctrl_txt", "3", "", "7", 9},
      {"Ratio", "ctrl_txt", "2", "", "1.25", 9},
      {"Active", "ctrl_chk", "1", "", "Active:", 9},
      {"Kind", "ctrl_cb", "0", "_LIST_", "Elevation", 9},
      {"Carrier", "ctrl_cb_ns", "0", "_LIST_NS_", "Drone", 9},
      {"Bands", "ctrl_lst", "0", "_M_LIST_", "", 9},
      {"Plain", "ctrl_txt", "0", "", "b", 9},  // a list without a rule stays a text box
      {"Note", "ctrl_mtxt", "10", "", "a note", 9},
      {"Day", "ctrl_txt", "4", "", "05/03/2024", 9},
      {"Colour", "ctrl_txt", "3", "", "255", 9},
      {"Report", "ctrl_txt", "0", "", "C:\\r\\a.txt", 9},
      {"Folder", "ctrl_cb_ns", "0", "", "C:\\data", 9},
      {"Srs", "ctrl_cb", "0", "", "", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Window* control = ControlOf(c.element);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->Name(), c.array);
    EXPECT_EQ(Field(c.element, 1), c.kind);
    EXPECT_EQ(Field(c.element, 2), std::string("/#document/Job/") + c.element);
    EXPECT_EQ(Field(c.element, 4), c.rule);
    EXPECT_EQ(control->WindowText(), c.shown);
    EXPECT_EQ(FieldCount(control->Tag()), c.fields) << control->Tag();
    EXPECT_TRUE(control->Visible());
  }
  EXPECT_EQ(Field("Name", 7), "name");  // the identifier
  EXPECT_EQ(form_.GetControl("@name"), ControlOf("Name"));
  EXPECT_EQ(Field("Srs", 9), "1");  // a spatial-reference picker

  // Companions: the Tag starts with the owner's window handle and the picker kind.
  struct Companion {
    const char* element;
    const char* array;
    const char* pickerKind;  // companion Tag field 2, as written
    bool inField8;           // the value Tag's field 8 names the companion
  };
  const Companion companions[] = {
      {"Day", "ctrl_btn", "DATE", true},     {"Colour", "ctrl_pic", "COLOR", true},
      {"Report", "ctrl_btn", "file", false}, {"Folder", "ctrl_btn", "DIR", false},
      {"Srs", "ctrl_btn", "PRJ", false},
  };
  for (const Companion& c : companions) {
    SCOPED_TRACE(c.element);
    Window* control = ControlOf(c.element);
    ASSERT_NE(control, nullptr);
    Window* companion = CompanionOf(*control);
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion->Name(), c.array);
    std::string extra;
    EXPECT_EQ(xMain::GetTagField(companion->Tag(), 1, &extra), "12");
    EXPECT_EQ(xMain::GetTagField(companion->Tag(), 2, &extra), c.pickerKind);
    EXPECT_EQ(Field(c.element, 8), c.inField8 ? std::to_string(companion->hWnd()) : "0");
  }
  // The file button keeps "..." (a kind written in lower case gets no picture); the others show
  // a picture; the spatial-reference field has its information button too.
  auto* fileButton = static_cast<Platform::Ui::CommandButton*>(CompanionOf(*ControlOf("Report")));
  EXPECT_EQ(fileButton->Caption(), "...");
  auto* folderButton = static_cast<Platform::Ui::CommandButton*>(CompanionOf(*ControlOf("Folder")));
  EXPECT_EQ(folderButton->Caption(), "");
  EXPECT_NE(folderButton->GetPicture(), nullptr);
  int infoButtons = 0;
  const std::string srsOwner = std::to_string(ControlOf("Srs")->hWnd()) + ",12,SRSINFO";
  for (Window* c : Page().Controls()) {
    if (c->Tag().rfind(srsOwner, 0) == 0) ++infoButtons;
  }
  EXPECT_EQ(infoButtons, 1);
  // The list boxes and combos hold their entries; the stored value is selected.
  auto& kind = static_cast<Platform::Ui::ComboBox&>(*ControlOf("Kind"));
  EXPECT_EQ(kind.ListCount(), 2);
  auto& bands = static_cast<Platform::Ui::ListBox&>(*ControlOf("Bands"));
  ASSERT_EQ(bands.ListCount(), 2);
  EXPECT_TRUE(bands.Selected(0));
  EXPECT_FALSE(bands.Selected(1));
}

TEST_F(BuilderTest, ControlsAreLaidOutInRowsBesideTheirLabels) {
  ASSERT_TRUE(Show(kEveryKindXad, "", kEveryKindXml));
  const char* const rows[] = {"Name",  "Count", "Ratio", "Active", "Kind",   "Carrier", "Bands",
                              "Plain", "Note",  "Day",   "Colour", "Report", "Folder",  "Srs"};
  const Window* previous = nullptr;
  const int32_t column = ControlOf("Name")->Bounds().left;
  for (const char* name : rows) {
    SCOPED_TRACE(name);
    const Window* control = ControlOf(name);
    ASSERT_NE(control, nullptr);
    const RectPx& b = control->Bounds();
    // Each row starts 5 pixels below the one above.
    if (previous != nullptr) {
      EXPECT_EQ(b.top, previous->Bounds().bottom + 5);
    }
    previous = control;
    if (control->Name() == "ctrl_chk") {
      // A check box stands 2 pixels left of the label column and is as wide as its caption
      // plus 13 pixels.
      EXPECT_EQ(b.left, 8);
      continue;
    }
    // The value controls line up right of the widest label, at the default width.
    EXPECT_EQ(b.left, column);
    EXPECT_EQ(b.Width(), 150);
    if (control->Name() == "ctrl_txt" || control->Name() == "ctrl_mtxt") {
      EXPECT_EQ(b.Height(), 20);
    }
  }
  EXPECT_EQ(ControlOf("Bands")->Bounds().Height(), 77);  // a list box's own default
  // Description labels at the column's left, 3 pixels lower beside text boxes and combos.
  const struct {
    const char* label;
    const char* element;
    int32_t lower;
  } labels[] = {{"Job name: ", "Name", 3}, {"Kind: ", "Kind", 3}, {"Bands: ", "Bands", 0}};
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label);
    Window* label = LabelShowing(l.label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Bounds().left, 10);
    EXPECT_EQ(label->Bounds().top, ControlOf(l.element)->Bounds().top + l.lower);
    EXPECT_LT(label->Bounds().right, column);
  }
  // The unit label 5 pixels right of its control, level with the description.
  Window* unit = LabelShowing("pcs");
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->Bounds().left, ControlOf("Count")->Bounds().right + 5);
  EXPECT_EQ(unit->Bounds().top, LabelShowing("Count: ")->Bounds().top);
  // Companions 30 twips (2 pixels) right of their control, at its top; the information button
  // of the spatial reference 2 pixels right of the picker button.
  for (const char* name : {"Day", "Colour", "Report", "Folder", "Srs"}) {
    SCOPED_TRACE(name);
    const Window* control = ControlOf(name);
    const Window* companion = CompanionOf(*control);
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion->Bounds().left, control->Bounds().right + 2);
    EXPECT_EQ(companion->Bounds().top, control->Bounds().top);
  }
  // Tab order: each description label, its control, then its companion.
  const Window* report = ControlOf("Report");
  EXPECT_EQ(LabelShowing("Report: ")->TabIndex(), report->TabIndex() - 1);
  EXPECT_EQ(CompanionOf(*report)->TabIndex(), report->TabIndex() + 1);
  EXPECT_EQ(LabelShowing("Folder: ")->TabIndex(), report->TabIndex() + 2);
  EXPECT_EQ(ControlOf("Folder")->TabIndex(), report->TabIndex() + 3);
}

// What a person sees of a form with every control kind: labels in one column, fields beside them,
// companions and unit labels to their right, the command buttons at the bottom right.
TEST_F(BuilderTest, EveryControlKindAsAPersonSeesIt) {
  ASSERT_TRUE(Show(kEveryKindXad, "", kEveryKindXml));
  const Platform::Ui::Picture picture = Platform::Ui::RenderWindow(Frame());
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(
      TestSupport::MatchesReferencePicture(picture, "forms/builder/tests/data/every_kind.png"));
}

// A form in list mode: the list of the header's values above the form's own fields; a click on
// a row reaches the host as a Notify of the list view with the row's attributes.
TEST_F(BuilderTest, AListModeFormShowsItsListAndReportsClicks) {
  struct Host final : IXFDefEvents {
    void EndDialog(int16_t&) override {}
    void Notify(Window* sender, EventInfo& e) override {
      senders.push_back(sender == nullptr ? "" : sender->Name());
      events.push_back(e);
    }
    void SetClientCtrlFocus(int16_t) override {}
    void Apply() override {}
    std::vector<std::string> senders;
    std::vector<EventInfo> events;
  } host;
  form_.Advise(&host);
  form_.SetWidth(360);
  form_.SetHeight(300);
  ASSERT_TRUE(Show("<Job><Note>x</Note></Job>",
                   "<Job><xfd_header CAPTION=\"Services\" view_type=\"listview\"><list_fields>"
                   "<Name width=\"14\"/><Kind width=\"10\"/></list_fields><list_values>"
                   "<Rasters icon=\"FLDR\"><north Kind=\"service\"/></Rasters>"
                   "<Elevation icon=\"VelxSERVICE\" Kind=\"service\"/>"
                   "<Imagery icon=\"PSCATALOG\" Kind=\"catalog\"/></list_values></xfd_header>"
                   "<Note/></Job>",
                   "<Job><Note>Pick a service</Note></Job>"));
  ListView& list = Page().mlv();
  ASSERT_EQ(list.lv().ItemCount(), 3);
  EXPECT_TRUE(list.lv().IsShown());
  EXPECT_TRUE(TestSupport::MatchesReferencePicture(Platform::Ui::RenderWindow(Frame()),
                                                   "forms/builder/tests/data/list_mode.png"));
  // The list's rows are clicked with the mouse.
  driver_.ClickItem(list.lv(), 2);
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.senders[0], "mlv");
  EXPECT_EQ(host.events[0].Id, "FormuloListView");
  EXPECT_EQ(host.events[0].Name, "Click");
  EXPECT_EQ(host.events[0].Args, std::string("icon\0VelxSERVICE;Kind\0service", 29));
  EXPECT_EQ(host.events[0].szUserData1, "Elevation");
}

// The host's view of a shown form: the instance's values in the controls, a script event that
// reaches the host as Notify, Apply and OK writing the edited values back, Cancel writing nothing.
class HostTest : public BuilderTest, public IXFDefEvents {
 protected:
  void EndDialog(int16_t& result) override {
    log_.push_back("EndDialog " + std::to_string(result));
  }
  void Notify(Window* sender, EventInfo& e) override {
    log_.push_back("Notify " + (sender == nullptr ? std::string() : sender->Name()) + " " + e.Id +
                   " " + e.Name + " " + e.szUserData0);
  }
  void SetClientCtrlFocus(int16_t) override {}
  void Apply() override { log_.push_back("Apply " + form_.UpdatedXml()); }
  void ShowSurvey() {
    form_.Advise(this);
    form_.SetApplyButton(true);
    ASSERT_TRUE(
        Show("<Job><Name Name_ID_=\"name\">x</Name><Count Count_TYPE_=\"INT\">1</Count></Job>",
             "<Job><xfd_header CAPTION=\"Job\"/><Name/><Count/>"
             "<Script language=\"VBScript\">Function name_OnChange()\n"
             "name_OnChange = 0\nEnd Function</Script></Job>",
             "<Job><Name>North</Name><Count>7</Count></Job>"));
  }
  void Retype(Window& control, const std::string& text) {
    driver_.Click(control);
    driver_.Press(Platform::Ui::Vk::kEnd);
    driver_.Press(Platform::Ui::Vk::kHome, Platform::Ui::kShiftMask);
    driver_.Type(text);
  }
  std::vector<std::string> log_;
};

TEST_F(HostTest, ScriptEventsReachTheHostAndApplyAndOkWriteBack) {
  ShowSurvey();
  EXPECT_EQ(ControlOf("Name")->WindowText(), "North");
  EXPECT_EQ(ControlOf("Count")->WindowText(), "7");
  Retype(*ControlOf("Name"), "S");
  // Every event of an identified control reaches the host (the script may keep it back).
  EXPECT_NE(std::find(log_.begin(), log_.end(), "Notify ctrl_txt name OnChange S"), log_.end())
      << testing::PrintToString(log_);
  Retype(*ControlOf("Count"), "9");
  EXPECT_EQ(log_.back(), "Notify ctrl_txt name OnLostFocus S");
  log_.clear();
  driver_.Click(*CommandButtons().back());  // Apply
  EXPECT_EQ(log_, (std::vector<std::string>{"Apply <Job><Name>S</Name><Count>9</Count></Job>"}));
  driver_.Click(*CommandButtons().front());  // OK
  EXPECT_EQ(log_.back(), "EndDialog -1");
  EXPECT_NE(form_.UpdatedXml().find("<Name>S</Name><Count>9</Count>"), std::string::npos);
}

TEST_F(HostTest, CancelWritesNothing) {
  ShowSurvey();
  Retype(*ControlOf("Count"), "9");
  driver_.Click(*CommandButtons()[1]);  // Cancel
  EXPECT_EQ(log_.back(), "EndDialog 0");
  // No edited XML is handed out and the instance keeps its values.
  EXPECT_EQ(form_.UpdatedXml(), "");
  EXPECT_NE(form_.InputXml().find("<Name>North</Name><Count>7</Count>"), std::string::npos)
      << form_.InputXml();
}

// A keyed, editable group: the group element's own meta-attributes make an editable key selector
// with plus and minus buttons; each member takes its own description and kind; the key field is
// edited through the selector only; a description's marked letter reaches its control.
TEST_F(BuilderTest, AKeyedGroupGetsAnEditableSelectorButtonsAndMembersWithTheirOwnAttributes) {
  ASSERT_TRUE(Show(
      "<Shop><Owner Owner_DESCRIPTION_=\"O&amp;wner\">o</Owner><Items><Item Item_GROUP_=\"true\" "
      "Item_KEY_=\"Name\" Item_EDIT_=\"yes\" "
      "Item_DESCRIPTION_=\"Article\"><Name Name_DESCRIPTION_=\"Item name\">n</Name>"
      "<Qty Qty_TYPE_=\"INT\" Qty_DESCRIPTION_=\"&amp;Quantity\">0</Qty></Item></Items></Shop>",
      "<Shop><xfd_header CAPTION=\"Shop\"/><Owner/><Items><Item><Name/><Qty/></Item></Items>"
      "</Shop>",
      "<Shop><Owner>Ann</Owner><Items><Item><Name>apple</Name><Qty>1</Qty></Item>"
      "<Item><Name>pear</Name><Qty>2</Qty></Item></Items></Shop>"));
  Window* selector = ControlOf("Item");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->Name(), "ctrl_cb_ns");
  EXPECT_EQ(Field("Item", 6), "10");
  auto& combo = static_cast<Platform::Ui::ComboBox&>(*selector);
  ASSERT_EQ(combo.ListCount(), 2);
  EXPECT_EQ(combo.List(0), "apple");
  EXPECT_EQ(combo.List(1), "pear");
  int buttons = 0;
  for (Window* c : Page().Controls()) {
    if (c->Name() == "ctrl_btn" && c->Visible() && c->Tag().find(",GROUP,") != std::string::npos) {
      ++buttons;
    }
  }
  EXPECT_EQ(buttons, 2);
  EXPECT_NE(LabelShowing("Article: "), nullptr);
  EXPECT_NE(LabelShowing("&Quantity: "), nullptr);
  EXPECT_EQ(LabelShowing("Item name: "), nullptr);  // the key is edited in the selector
  EXPECT_EQ(Field("Qty", 1), "3");                  // INT
  EXPECT_EQ(ControlOf("Name"), nullptr);
  // Alt and the letter a description marks give its control the focus.
  ASSERT_NE(ControlOf("Owner"), nullptr);
  driver_.Click(*ControlOf("Owner"));
  driver_.Press('Q', Platform::Ui::kAltMask);
  EXPECT_EQ(system_.FocusControl(), ControlOf("Qty"));
  driver_.Press('W', Platform::Ui::kAltMask);
  EXPECT_EQ(system_.FocusControl(), ControlOf("Owner"));
}

// Controls loaded on a later page start in the page's own container, not in a frame of the
// first page where the array's first element lies: a group on the second page shows its
// selector, its plus and minus buttons and its members when that page is chosen.
TEST_F(BuilderTest, AGroupOnALaterPageShowsWithItsButtonsBesideAFrameOfTheFirstPage) {
  ASSERT_TRUE(
      Show("<Job><Due Due_TYPE_=\"DATE\" Due_LIST_=\"[DATE]\">20240101</Due><Steps>"
           "<Step Step_GROUP_=\"true\" Step_KEY_=\"Code\" Step_EDIT_=\"true\"><Code>c</Code>"
           "<Hours Hours_TYPE_=\"FLOAT\">0</Hours></Step></Steps></Job>",
           "<Job><xfd_header CAPTION=\"Job\"/><__TAB__ index=\"1\" heading=\"Job\">"
           "<__FRAME__ heading=\"Schedule\"><Due/></__FRAME__></__TAB__>"
           "<__TAB__ index=\"2\" heading=\"Steps\"><Steps><Step><Code/><Hours/></Step></Steps>"
           "</__TAB__></Job>",
           "<Job><Due>20240410</Due><Steps><Step><Code>plan</Code><Hours>1.5</Hours></Step>"
           "<Step><Code>fly</Code><Hours>3</Hours></Step></Steps></Job>"));
  std::vector<Window*> groupButtons;
  for (Window* c : Page().Controls()) {
    if (c->Name() == "ctrl_btn" && c->Tag().find(",GROUP,") != std::string::npos) {
      groupButtons.push_back(c);
    }
  }
  ASSERT_EQ(groupButtons.size(), 2u);
  for (Window* button : groupButtons) EXPECT_FALSE(button->IsShown());
  Page().ctrl_tab().SelectTab(2);
  driver_.Pump();
  for (Window* button : groupButtons) {
    EXPECT_TRUE(button->IsShown());
    EXPECT_EQ(button->Parent(), &Page().ctrls_f());
  }
  EXPECT_TRUE(ControlOf("Step")->IsShown());
  EXPECT_TRUE(ControlOf("Hours")->IsShown());
  EXPECT_FALSE(ControlOf("Due")->IsShown());
}

// A script's MsgBox shows a message box of the form's window system, with the script's buttons,
// icon and title, and gives the script the button pressed; without pop-ups it fails as a script
// error and shows nothing.
TEST_F(BuilderTest, AScriptsMsgBoxIsAMessageBoxOfTheForm) {
  struct Case {
    const char* what;
    bool popups;
    std::vector<std::string> boxes;  // title: text
    int32_t status;
  };
  const Case cases[] = {
      {"pop-ups allowed", true, {"Script box: Keep North?", "Formulo: no icon", "t: pressed 7 1"}, 0},
      {"no pop-ups", false, {}, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    Platform::Ui::UiDriver driver(system);
    XFDef form(system);
    form.SetXADef("<Job><Name Name_ID_=\"name\">x</Name></Job>");
    form.SetXFDef(
        "<Job><xfd_header CAPTION=\"Job\"/><Name/>"
        "<Script language=\"VBScript\">Function name_OnChange()\n"
        "a = MsgBox(\"Keep North?\", 36, \"Script box\")\n"
        "b = MsgBox(\"no icon\")\n"
        "formulo.MessageBox \"pressed \" &amp; a &amp; \" \" &amp; b, \"t\"\n"
        "name_OnChange = 0\n"
        "End Function</Script></Job>");
    form.SetInputXml("<Job><Name>North</Name></Job>");
    form.SetAllowPopups(c.popups);
    form.SetModeless(true);
    ASSERT_TRUE(form.show()) << form.StatusString();
    driver.Pump();
    Window* name = nullptr;
    for (Window* w : form.PageWindow()->Controls()) {
      if (w->Index() >= 0 && xMain::GetTagField(w->Tag(), 0, nullptr) == "Name") name = w;
    }
    ASSERT_NE(name, nullptr);
    driver.QueueAnswer(Platform::Ui::DialogAnswer::MessageBoxButton(Platform::Ui::kIdNo));
    const size_t before = system.DialogLog().size();
    driver.Click(*name);
    driver.Type("S");
    std::vector<std::string> boxes;
    for (size_t i = before; i < system.DialogLog().size(); ++i) {
      boxes.push_back(system.DialogLog()[i].title + ": " + system.DialogLog()[i].prompt);
    }
    EXPECT_EQ(boxes, c.boxes);
    if (c.popups) {
      EXPECT_EQ(system.DialogLog()[before].flags, 36u);
    }
    EXPECT_EQ(form.StatusId(), c.status) << form.StatusString();
    system.Input().Clear();
  }
}

// A form's script reaches the controls through the form object: the combo box wrapper's list
// (ListCount, ListIndex read and set, FindString, FindStringExact), the text box's Value, the
// check box's Value, Disabled, getType and getValueOf; what the script set is saved on OK (a
// check box ticked by a script included).
TEST_F(BuilderTest, AScriptReachesTheControlsThroughTheFormObject) {
  ASSERT_TRUE(Show(
      "<Job><Name Name_ID_=\"name\">x</Name>"
      "<Kind Kind_ID_=\"kind\" Kind_LIST_=\"r:Raster;e:Elevation;v:Vector\" "
      "Kind_VALIDATIONRULE_=\"_LIST_\">r</Kind>"
      "<Count Count_ID_=\"count\" Count_TYPE_=\"INT\">1</Count>"
      "<Flag Flag_ID_=\"flag\" Flag_TYPE_=\"BOOL\">no</Flag></Job>",
      "<Job><xfd_header CAPTION=\"Job\"/><Name/><Kind/><Count/><Flag/>"
      "<Script language=\"VBScript\">Function name_OnChange()\n"
      "name_OnChange = 0\n"
      "If formulo.getValueOf(\"@name\", False) &lt;&gt; \"NorthS\" Then Exit Function\n"
      "Set c = formulo.GetControl(\"@kind\")\n"
      "formulo.MessageBox c.Name &amp; \",\" &amp; c.ListCount &amp; \",\" &amp; c.ListIndex "
      "&amp; \",\" &amp; c.FindString(\"ele\") &amp; \",\" &amp; c.FindStringExact(\"vector\") "
      "&amp; \",\" &amp; c.FindStringExact(\"Vec\"), \"t\"\n"
      "c.ListIndex = 2\n"
      "Set t = formulo.GetControl(\"@count\")\n"
      "formulo.MessageBox t.Name &amp; \",\" &amp; t.Value, \"t\"\n"
      "t.Value = \"9\"\n"
      "formulo.GetControl(\"@flag\").Value = 1\n"
      "formulo.Disabled \"@count\", True\n"
      "formulo.MessageBox formulo.getType(\"@kind\") &amp; \",\" &amp; formulo.getType(\"@flag\") "
      "&amp; \",\" &amp; formulo.getType(\"@none\") &amp; \",\" &amp; "
      "formulo.getValueOf(\"@kind\", False) &amp; \",\" &amp; formulo.getValueOf(\"@kind\", True), "
      "\"t\"\n"
      "End Function</Script></Job>",
      "<Job><Name>North</Name><Kind>r</Kind><Count>7</Count><Flag>no</Flag></Job>"));
  const size_t before = system_.DialogLog().size();
  driver_.Click(*ControlOf("Name"));
  driver_.Type("S");
  std::vector<std::string> boxes;
  for (size_t i = before; i < system_.DialogLog().size(); ++i) {
    boxes.push_back(system_.DialogLog()[i].prompt);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"COMBOBOX,3,0,1,2,-1", "TEXTBOX,7",
                                             "COMBOBOX,CHECKBOX,,v,Vector"}));
  EXPECT_EQ(ControlOf("Kind")->WindowText(), "Vector");
  EXPECT_EQ(ControlOf("Count")->WindowText(), "9");
  EXPECT_TRUE(static_cast<Platform::Ui::TextBox*>(ControlOf("Count"))->Locked());
  driver_.Click(*CommandButtons().front());  // OK
  EXPECT_NE(form_.UpdatedXml().find("<Kind>v</Kind><Count>9</Count><Flag>yes</Flag>"),
            std::string::npos)
      << form_.UpdatedXml();
}

// A conditional switch of definitions, end to end: the instance names the combo box's
// identifier in its X_DEF block, the attribute definition's If entry names other definition
// files for one value; choosing that value rebuilds the page from them with the values entered
// so far and runs the new form's Formulo_Load.
TEST_F(BuilderTest, ChoosingAConditionalValueReloadsThePageFromOtherDefinitions) {
  const TestSupport::TempFolder folder("veldra-form-reload");
  const std::string second = folder.File("b.XADef");
  const std::string secondForm = folder.File("b.XFDef");
  {
    std::ofstream(second) << "<Job><Name>n</Name><Kind Kind_ID_=\"kind\" "
                             "Kind_LIST_=\"r:Raster;e:Elevation\" Kind_VALIDATIONRULE_=\"_LIST_\">"
                             "r</Kind><Height Height_TYPE_=\"FLOAT\">0</Height></Job>";
    std::ofstream(secondForm)
        << "<Job><xfd_header CAPTION=\"Elevation job\"/><Name/><Kind/><Height/>"
           "<Script language=\"VBScript\">Function Formulo_Load()\n"
           "formulo.MessageBox \"loaded\", \"t\"\nFormulo_Load = 0\nEnd Function</Script></Job>";
  }
  ASSERT_TRUE(
      Show("<Job><X_DEF><If ID=\"kind\" VALUE=\"e\"><XAD_PATH>" + second + "</XAD_PATH><XFD_PATH>" +
               secondForm +
               "</XFD_PATH></If></X_DEF><Name>n</Name><Kind Kind_ID_=\"kind\" "
               "Kind_LIST_=\"r:Raster;e:Elevation\" Kind_VALIDATIONRULE_=\"_LIST_\">r</Kind>"
               "</Job>",
           "<Job><xfd_header CAPTION=\"Job\"/><Name/><Kind/></Job>",
           "<Job><X_DEF><IF ID=\"kind\"/></X_DEF><Name>North</Name><Kind>r</Kind>"
           "<Height>5</Height></Job>"));
  EXPECT_EQ(ControlOf("Height"), nullptr);
  driver_.Click(*ControlOf("Name"));
  driver_.Press(Platform::Ui::Vk::kEnd);
  driver_.Type("S");
  const size_t before = system_.DialogLog().size();
  static_cast<Platform::Ui::ComboBox*>(ControlOf("Kind"))->SetListIndex(1);
  driver_.Pump();
  EXPECT_EQ(Frame().WindowText(), "Elevation job");
  ASSERT_NE(ControlOf("Height"), nullptr);
  EXPECT_EQ(ControlOf("Height")->WindowText(), "5");
  EXPECT_EQ(ControlOf("Name")->WindowText(), "NorthS");
  EXPECT_EQ(ControlOf("Kind")->WindowText(), "Elevation");
  ASSERT_EQ(system_.DialogLog().size(), before + 1);
  EXPECT_EQ(system_.DialogLog().back().prompt, "loaded");
}

// The entries a list value gives a combo box: ranges, file lists, the two caches and plain
// lists with stored and shown texts, each entry's stored text behind its item data.
TEST_F(BuilderTest, ListValuesFillComboBoxes) {
  const TestSupport::TempFolder folder("veldra-form-lists");
  for (const char* name : {"b.txt", "a.txt", "c.xml"}) std::ofstream(folder.File(name)) << "x";
  struct Case {
    std::string list;
    std::vector<std::string> shown;
    std::vector<std::string> stored;  // "" for an entry without item data
    int32_t selected;
  };
  const std::vector<Case> cases = {
      {"[1-3]", {"1", "2", "3"}, {"", "", ""}, 0},
      {"[3-1]", {}, {}, -1},
      {"[-2-2]", {"[-2-2]"}, {"[-2-2]"}, 0},
      {"[A=B]", {}, {}, -1},
      {"a;b;c", {"a", "b", "c"}, {"a", "b", "c"}, 0},
      {"1:One;2:Two", {"One", "Two"}, {"1", "2"}, 0},
      {"x\\:y", {"x:y"}, {"x:y"}, 0},
      {"DIR_CACHE\r\nC:\\a\r\nC:\\a\r\nC:\\b", {"C:\\a", "C:\\b"}, {"", ""}, 0},
      {"SRS\r\nGEOGCS[\"WGS 84\",DATUM[\"D\"]]", {"WGS 84"}, {"{SRS}WGS 84"}, 0},
      {"", {}, {}, -1},
  };
  ASSERT_TRUE(Show("<R><A>x</A></R>", "<R><xfd_header CAPTION=\"R\"/><A/></R>", "<R><A>x</A></R>"));
  int16_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto& combo = static_cast<Platform::Ui::ComboBox&>(Page().LoadControl("ctrl_cb", ++index));
    combo.Clear();
    form_.FillListControl(combo, c.list, 0);
    std::vector<std::string> shown;
    std::vector<std::string> stored;
    for (int32_t i = 0; i < combo.ListCount(); ++i) {
      shown.push_back(combo.List(i));
      std::string text;
      if (combo.ItemData(i) != 0) (void)modAPIIMP::GetAtomText(combo.ItemData(i), &text);
      stored.push_back(text);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(combo.ListIndex(), c.selected);
  }
  // The files that match a pattern, by name, none selected.
  auto& files = static_cast<Platform::Ui::ComboBox&>(Page().LoadControl("ctrl_cb", ++index));
  files.Clear();
  form_.FillListControl(files, "[FILE_LIST=" + folder.File("*.txt") + "]", 0);
  std::vector<std::string> names;
  for (int32_t i = 0; i < files.ListCount(); ++i) names.push_back(files.List(i));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(files.ListIndex(), -1);
}

TEST_F(BuilderTest, LayoutAttributesOfTheFormDefinition) {
  const std::string xad =
      "<Job><Code>y</Code><Name>x</Name><Kind Kind_LIST_=\"a;b\" "
      "Kind_VALIDATIONRULE_=\"_LIST_\">a</Kind><Note>z</Note><Size>1</Size></Job>";
  const std::string xfd =
      "<Job><xfd_header CAPTION=\"Layout\"/>"
      "<Code Code_PASSWORD_=\"\" Code_BOLD_=\"yes\" Code_READONLY_=\"1\"/>"
      "<Name Name_LEFT_=\"20\" Name_TOP_=\"40\" Name_WIDTH_=\"-200\" Name_HEIGHT_=\"30\"/>"
      "<Kind Kind_HEIGHT_=\"50\" Kind_TABINDEX_=\"0\"/>"
      "<Note Note_TOP_=\"-1\"/>"
      "<Size Size_ALIGN_=\"bottom\"/></Job>";
  ASSERT_TRUE(Show(xad, xfd,
                   "<Job><Code>secret</Code><Name>n</Name><Kind>a</Kind>"
                   "<Note>z</Note><Size>1</Size></Job>"));
  auto& code = static_cast<Platform::Ui::TextBox&>(*ControlOf("Code"));
  EXPECT_EQ(code.Bounds().top, 0);
  EXPECT_EQ(code.PasswordChar(), "*");
  EXPECT_TRUE(code.Font().bold);
  EXPECT_TRUE(code.Locked());
  // The label measuring pass already moved the column to the first LEFT of the definition.
  EXPECT_EQ(LabelShowing("Code: ")->Bounds().left, 20);
  // LEFT moves the label (and the column of every later label); TOP, WIDTH (its absolute value)
  // and HEIGHT are taken as written.
  const RectPx name = ControlOf("Name")->Bounds();
  EXPECT_EQ(name.top, 40);
  EXPECT_EQ(name.Width(), 200);
  EXPECT_EQ(name.Height(), 30);
  EXPECT_EQ(LabelShowing("Name: ")->Bounds().left, 20);
  EXPECT_EQ(LabelShowing("Name: ")->Bounds().top, 43);
  EXPECT_EQ(LabelShowing("Kind: ")->Bounds().left, 20);
  // The next row starts below a control placed by its TOP; a combo keeps the height of its
  // font; a tab index is taken as written.
  const RectPx kind = ControlOf("Kind")->Bounds();
  EXPECT_EQ(kind.top, name.bottom + 5);
  EXPECT_EQ(kind.Height(), 21);
  EXPECT_EQ(ControlOf("Kind")->TabIndex(), 0);
  // A top of -1 is not applied: the defaults hold.
  const RectPx note = ControlOf("Note")->Bounds();
  EXPECT_EQ(note.left, kind.left);
  EXPECT_EQ(note.top, kind.bottom + 5);
  // ALIGN bottom puts the control under its label, at the label's left.
  const RectPx size = ControlOf("Size")->Bounds();
  EXPECT_EQ(size.left, LabelShowing("Size: ")->Bounds().left);
  EXPECT_EQ(size.top, note.bottom + 5 + 20);
}

TEST_F(BuilderTest, PagesComeFromTheTabElementsAndEmptyPagesAreDropped) {
  const std::string xad = "<Job><A>1</A><B>2</B><C>3</C></Job>";
  const std::string xfd =
      "<Job><xfd_header CAPTION=\"Pages\"/>"
      // Index 0 is page 1; page 2 gets no heading and no control, so its tab goes.
      "<__TAB__ index=\"0\" heading=\"First\"><A/></__TAB__>"
      "<__TAB__ index=\"3\" heading=\"Third\"><B/><C/></__TAB__></Job>";
  ASSERT_TRUE(Show(xad, xfd, "<Job><A>1</A><B>2</B><C>3</C></Job>"));
  Platform::Ui::TabStrip& tabs = Page().ctrl_tab();
  ASSERT_EQ(tabs.TabCount(), 2);
  EXPECT_EQ(tabs.TabAt(1).caption, "First");
  EXPECT_EQ(tabs.TabAt(1).tag, "1");
  EXPECT_EQ(tabs.TabAt(2).caption, "Third");
  EXPECT_EQ(tabs.TabAt(2).tag, "3");
  // Only the selected page's controls show; both pages start at the same top.
  EXPECT_TRUE(ControlOf("A")->Visible());
  EXPECT_FALSE(ControlOf("B")->Visible());
  EXPECT_EQ(ControlOf("B")->Bounds().top, ControlOf("A")->Bounds().top);
  driver_.SelectTab(tabs, 2);
  EXPECT_FALSE(ControlOf("A")->Visible());
  EXPECT_TRUE(ControlOf("B")->Visible());
  EXPECT_TRUE(ControlOf("C")->Visible());
  EXPECT_TRUE(LabelShowing("C: ")->Visible());
  EXPECT_FALSE(LabelShowing("A: ")->Visible());
}

TEST_F(BuilderTest, CommandButtons) {
  const std::string xad = "<Job><A>1</A></Job>";
  const std::string xml = "<Job><A>1</A></Job>";
  struct Case {
    const char* what;
    const char* header;
    bool apply;
    bool readOnly;
    const char* okCaption;
    std::vector<std::string> captions;
    int32_t width;
  };
  const Case cases[] = {
      {"no header", "", false, false, "", {"&OK", "&Cancel"}, 80},
      {"apply button", "<xfd_header/>", true, false, "", {"&OK", "&Cancel", "&Apply"}, 80},
      {"OK caption", "<xfd_header/>", false, false, "Save", {"Save", "&Cancel"}, 80},
      {"read-only form", "<xfd_header/>", false, true, "", {"&OK", "&Cancel"}, 80},
      {"command bar",
       "<xfd_header><cmdBar width=\"-120\"><BUTTON caption=\"Sa&ve\" command=\"save\"/>"
       "<BUTTON caption=\"Check\" command=\"CHECKIT\"/></cmdBar></xfd_header>",
       false,
       false,
       "",
       {"Sa&ve", "&OK", "&Cancel"},
       120},
      // The OK command always shows the form's OK caption ("&OK" unless the host set one).
      {"own buttons only",
       "<xfd_header><cmdBar><BUTTON caption=\"Done\" command=\"OK\"/>"
       "<BUTTON caption=\"Run\" command=\"RUN\" id=\"run\"/></cmdBar></xfd_header>",
       false,
       false,
       "",
       {"&OK", "Run"},
       80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    XFDef form(system);
    form.SetApplyButton(c.apply);
    if (*c.okCaption != '\0') form.SetOKButtonCaption(c.okCaption);
    if (c.readOnly) {
      ASSERT_TRUE(form.setProperty("READONLY", "yes"));
    }
    form.SetXADef(xad);
    form.SetXFDef(std::string("<Job>") + c.header + "<A/></Job>");
    form.SetInputXml(xml);
    form.SetModeless(true);
    ASSERT_TRUE(form.show()) << form.StatusString();
    std::vector<Platform::Ui::CommandButton*> buttons;
    for (Window* w : form.FrameWrapper()->Form().Controls()) {
      if (w->Name() == "cmd_btn" && w->Visible()) {
        buttons.push_back(static_cast<Platform::Ui::CommandButton*>(w));
      }
    }
    std::sort(buttons.begin(), buttons.end(),
              [](auto* a, auto* b) { return a->Bounds().left < b->Bounds().left; });
    std::vector<std::string> captions;
    for (auto* b : buttons) captions.push_back(b->Caption());
    EXPECT_EQ(captions, c.captions);
    const int32_t containerWidth = form.PageWindow()->ctrls_f().Bounds().Width();
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(buttons[i]->Bounds().Width(), c.width);
      if (i > 0) {
        EXPECT_EQ(buttons[i]->Bounds().left, buttons[i - 1]->Bounds().right + 4);
      }
    }
    // The row ends 2 pixels right of the controls' container, with Apply after Cancel.
    EXPECT_EQ(buttons.back()->Bounds().right, containerWidth + 2);
    EXPECT_EQ(buttons.front()->Enabled(), !c.readOnly);
  }
}

TEST_F(BuilderTest, DecorationsDescriptionsAndComputedValues) {
  const std::string xad =
      "<Job><depth>1</depth><Blank Blank_DESCRIPTION_=\"\">2</Blank>"
      "<Two Two_DESCRIPTION_=\"First\\nSecond\">3</Two>"
      "<One One_DESCRIPTION_=\"Keep\\\\none\">4</One>"
      "<Now Now_SOURCE_=\"computed\" Now_COMPUTEAS_=\"DATE_TIME_NOW\">5</Now>"
      "<Fixed Fixed_SOURCE_=\"constant\">6</Fixed></Job>";
  const std::string xfd =
      "<Job><xfd_header/><__HEADING__>Shown heading</__HEADING__><depth/><Blank/>"
      "<__HEADING__>Hidden heading</__HEADING__><__TEXT__>Plain words</__TEXT__>"
      "<Two/><One/><__LINE__/><Now/><Fixed/></Job>";
  ASSERT_TRUE(Show(xad, xfd,
                   "<Job><depth>1</depth><Blank>2</Blank><Two>3</Two><One>4</One><Now>5</Now>"
                   "<Fixed>6</Fixed></Job>"));
  EXPECT_NE(LabelShowing("Depth: "), nullptr);  // the name, capitalised
  EXPECT_NE(LabelShowing(""), nullptr);         // an empty description has no ": "
  EXPECT_NE(LabelShowing("First\r\nSecond: "), nullptr);
  EXPECT_NE(LabelShowing("Keep\\\\none: "), nullptr);  // an escaped escape is no break
  EXPECT_NE(LabelShowing("Shown heading"), nullptr);
  EXPECT_EQ(LabelShowing("Hidden heading"), nullptr);  // a heading followed by a text
  EXPECT_NE(LabelShowing("Plain words"), nullptr);
  const std::string now = ControlOf("Now")->WindowText();
  ASSERT_EQ(now.size(), 15u) << now;
  EXPECT_EQ(now[8], 'T');
  auto& fixed = static_cast<Platform::Ui::TextBox&>(*ControlOf("Fixed"));
  EXPECT_TRUE(fixed.Locked());
  bool line = false;
  for (Window* c : Page().Controls()) {
    if (c->Name() == "ctrl_ln" && c->Index() > 0 && c->Visible()) line = true;
  }
  EXPECT_FALSE(line);  // a line decoration makes no control of its own
}

// A command decoration is placed by its own _LEFT_ and _WIDTH_ texts (the value's parent is the
// decoration element): pixels, or the edge of a control named by its identifier plus an offset.
TEST_F(BuilderTest, ACommandIsPlacedBesideTheControlItsPositionNames) {
  struct Case {
    const char* what;
    const char* left;   // the decoration's _LEFT_ text
    const char* width;  // the decoration's _WIDTH_ text
    // The command's expected left edge from the Name box's left and right edges; -1 when it
    // stays where the builder's cursor is.
    std::function<int32_t(const Platform::Ui::RectPx&)> expectedLeft;
    int32_t expectedWidth;  // -2: the Name box's right edge
  };
  const Case cases[] = {
      {"right edge plus offset", "@name:Right+10", "", [](auto& r) { return r.right + 10; }, 80},
      {"left edge plus offset", "@name:left+5", "120", [](auto& r) { return r.left + 5; }, 120},
      {"pixels", "30", "-90", [](auto&) { return 30; }, 90},
      {"an identifier of no control", "@nobody:Right+10", "", [](auto&) { return -1; }, 80},
      {"a width from a control's right edge", "", "@name:Right+0", [](auto&) { return -1; }, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    XFDef form(system);
    form.SetXADef("<Job><Name Name_ID_=\"name\">x</Name><Count>1</Count></Job>");
    std::string decoration = "<__COMMAND__ __COMMAND___ID_=\"run\"";
    if (*c.left != '\0') decoration += std::string(" __COMMAND___LEFT_=\"") + c.left + "\"";
    if (*c.width != '\0') decoration += std::string(" __COMMAND___WIDTH_=\"") + c.width + "\"";
    form.SetXFDef("<Job><xfd_header/><Name/>" + decoration + ">Run</__COMMAND__><Count/></Job>");
    form.SetInputXml("<Job><Name>North</Name><Count>7</Count></Job>");
    form.SetModeless(true);
    ASSERT_TRUE(form.show()) << form.StatusString();
    Window* name = nullptr;
    Window* command = nullptr;
    for (Window* w : form.PageWindow()->Controls()) {
      if (w->Index() < 0) continue;
      std::string extra;
      if (xMain::GetTagField(w->Tag(), 0, &extra) == "Name") name = w;
      if (w->Name() == "ctrl_btn" && w->Tag().find(",13,ID,run") != std::string::npos) {
        command = w;
      }
    }
    ASSERT_NE(name, nullptr);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->WindowText(), "Run");
    const int32_t left = c.expectedLeft(name->Bounds());
    if (left >= 0) {
      EXPECT_EQ(command->Bounds().left, left);
    } else {
      EXPECT_LT(command->Bounds().left, name->Bounds().right);
    }
    const int32_t width = c.expectedWidth == -2 ? name->Bounds().right : c.expectedWidth;
    EXPECT_EQ(command->Bounds().Width(), width);
  }
}

// What a person sees resting the mouse on each element's control: the long description, broken
// into lines of about 77 characters unless it gives its own breaks; no tip without one.
TEST_F(BuilderTest, ALongDescriptionShowsAsTheControlsTooltip) {
  std::string longText;
  for (int i = 0; i < 12; ++i)
    longText += "The swath width of survey line " + std::to_string(i) + ". ";
  const std::string xad = "<Job><Long Long_LONGDESCRIPTION_=\"" + longText +
                          "\">1</Long><Broken Broken_LONGDESCRIPTION_=\"First line\\nSecond "
                          "line\">2</Broken><Plain>3</Plain></Job>";
  ASSERT_TRUE(Show(xad, "<Job><xfd_header/><Long/><Broken/><Plain/></Job>",
                   "<Job><Long>1</Long><Broken>2</Broken><Plain>3</Plain></Job>"));
  Platform::Ui::ToolTipWindow* tip = form_.ToolTipWindow();
  ASSERT_NE(tip, nullptr);
  const auto tipOf = [&](const char* name) -> std::string {
    driver_.Hover(*ControlOf(name));
    return tip->ShownFor() == ControlOf(name)->hWnd() ? tip->WindowText() : "<no tip>";
  };
  EXPECT_EQ(tipOf("Broken"), "First line\r\nSecond line");
  EXPECT_EQ(tipOf("Plain"), "<no tip>");
  const std::string wrapped = tipOf("Long");
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = wrapped.find("\r\n"); at != std::string::npos;
       at = wrapped.find("\r\n", start)) {
    lines.push_back(wrapped.substr(start, at - start));
    start = at + 2;
  }
  lines.push_back(wrapped.substr(start));
  ASSERT_GT(lines.size(), 5u) << wrapped;
  std::string rejoined;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 77u + 8u) << line;  // a line ends at the word that crosses 77
    if (&line != &lines.back()) {
      EXPECT_GE(line.size(), 77u - 8u) << line;
    }
    EXPECT_NE(line.front(), ' ');
    rejoined += (rejoined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(rejoined, longText);
}

// Leaving a folder picker's combo with a folder typed in: a folder its list lacks becomes the most
// recent folder, and joins the list at once only while no folder was recent; a listed folder
// (in any case) changes nothing; quotes around the folder are dropped.
TEST_F(BuilderTest, AFolderTypedIntoAFolderPickerJoinsTheRecentFolders) {
  struct Case {
    const char* what;
    const char* list;  // the element's list value
    const char* typed;
    const char* stored;  // the folder as kept; empty when nothing changes
    bool recentBefore;   // the session starts with a recent folder, C:\old
  };
  const Case cases[] = {
      {"no recent folders", "[DIR]", "C:\\new", "C:\\new", false},
      {"quoted, no recent folders", "[DIR]", "\"C:\\q\"", "C:\\q", false},
      {"recent folders", "[DIR=C:\\data]", "C:\\new", "C:\\new", true},
      {"a listed folder", "[DIR=C:\\data]", "c:\\OLD", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSupport::PrivateSystem folder("veldra-form-recent");
    folder.Environment().Set("VELDRA_FOLDER_26", folder.File("appdata"));
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    Platform::Ui::UiDriver driver(system);
    if (c.recentBefore) {
      // An earlier session kept C:\old as its recent folder.
      XFDef earlier(system);
      ASSERT_TRUE(earlier.setProperty("DIR_CACHE", "C:\\old\r\n"));
      ASSERT_TRUE(WriteOutSRS(earlier, "DIR_CACHE"));
    }
    XFDef form(system);
    form.SetXADef(std::string("<Job><Folder Folder_LIST_=\"") + c.list +
                  "\">C:\\data</Folder><Other>1</Other></Job>");
    form.SetXFDef("<Job><xfd_header/><Folder/><Other/></Job>");
    form.SetInputXml("<Job><Folder>C:\\data</Folder><Other>1</Other></Job>");
    form.SetModeless(true);
    ASSERT_TRUE(form.show()) << form.StatusString();
    driver.Pump();
    Platform::Ui::ComboBox* combo = nullptr;
    Window* other = nullptr;
    for (Window* w : form.PageWindow()->Controls()) {
      if (w->Index() < 0) continue;
      std::string extra;
      const std::string name = xMain::GetTagField(w->Tag(), 0, &extra);
      if (name == "Folder") combo = dynamic_cast<Platform::Ui::ComboBox*>(w);
      if (name == "Other") other = w;
    }
    ASSERT_NE(combo, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string before = form.getProperty("DIR_CACHE");
    ASSERT_EQ(!before.empty(), c.recentBefore) << before;
    const int32_t entriesBefore = combo->ListCount();
    driver.Click(*combo);
    combo->SetText(c.typed);
    driver.Click(*other);
    driver.Pump();
    const std::string stored = c.stored;
    EXPECT_EQ(form.getProperty("DIR_CACHE"), stored.empty() ? before : stored + "\r\n" + before);
    const bool joins = !stored.empty() && !c.recentBefore;
    ASSERT_EQ(combo->ListCount(), entriesBefore + (joins ? 1 : 0));
    if (joins) {
      EXPECT_EQ(combo->List(0), stored);
    }
  }
}

// The font and user-input pickers as a person uses them: the "..." button beside the field asks
// and writes the answer into the field; a cancelled dialog or a property the font picker does not
// know leaves the field as it was.
TEST_F(BuilderTest, FontAndUserInputPickersWriteTheAnswerIntoTheirField) {
  using Platform::Ui::DialogAnswer;
  using Platform::Ui::DialogKind;
  using Platform::Ui::FontChoice;
  struct Case {
    const char* what;
    const char* list;  // the element's list value
    DialogAnswer answer;
    const char* expected;
  };
  const Case cases[] = {
      {"font name", "[FONT=NAME]", DialogAnswer::Font(FontChoice{"DejaVu Sans", 100, 400, false}),
       "DejaVu Sans"},
      {"whole size", "[FONT=size]", DialogAnswer::Font(FontChoice{"A", 120, 400, false}), "12"},
      {"half size", "[FONT=SIZE]", DialogAnswer::Font(FontChoice{"A", 105, 400, false}), "10.5"},
      {"bold italic", "[FONT=STYLE]", DialogAnswer::Font(FontChoice{"A", 80, 700, true}),
       "Bold Italic"},
      {"bold", "[FONT=STYLE]", DialogAnswer::Font(FontChoice{"A", 80, 800, false}), "Bold"},
      {"italic", "[FONT=STYLE]", DialogAnswer::Font(FontChoice{"A", 80, 400, true}), "Italic"},
      {"regular", "[FONT=STYLE]", DialogAnswer::Font(FontChoice{"A", 80, 699, false}), "Regular"},
      {"font cancelled", "[FONT=NAME]", DialogAnswer::Cancel(DialogKind::kFont), "before"},
      {"unknown font property", "[FONT=COLOUR]",
       DialogAnswer::Font(FontChoice{"A", 80, 400, false}), "before"},
      {"user input", "[USERINPUT]", DialogAnswer::InputText("typed by hand"), "typed by hand"},
      {"user input cancelled", "[USERINPUT]", DialogAnswer::Cancel(DialogKind::kInputBox),
       "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    Platform::Ui::UiDriver driver(system);
    XFDef form(system);
    form.SetAllowPopups(true);
    Window* field = nullptr;
    Window* button = nullptr;
    ASSERT_TRUE(ShowPickerField(form, driver, "Pick", std::string("Pick_LIST_=\"") + c.list + "\"",
                                "before", &field, &button));
    ASSERT_EQ(field->WindowText(), "before");
    Platform::Ui::InputQueue::Item item;
    item.answer = c.answer;
    system.Input().Push(item);
    driver.Click(*button);
    driver.Pump();
    EXPECT_EQ(field->WindowText(), c.expected);
    ASSERT_FALSE(system.DialogLog().empty());
    EXPECT_EQ(system.DialogLog().back().kind, c.answer.kind);
  }
}

// The date picker as a person uses it: the calendar opens on today at the button, a click on a
// day closes it and writes the day into the field as DD/MM/YYYY; Esc closes it and leaves the
// field as it was.
TEST_F(BuilderTest, TheDatePickerWritesTheClickedDayIntoItsField) {
  struct Case {
    const char* what;
    bool clickDay;  // false: Esc
    const char* expected;
  };
  const Case cases[] = {
      {"a day clicked", true, "05/03/2024"},
      {"Esc", false, "01/01/2024"},  // the stored 20240101 as shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    system.SetToday(Platform::Ui::Date{2024, 3, 1});
    Platform::Ui::UiDriver driver(system);
    XFDef form(system);
    Window* field = nullptr;
    Window* button = nullptr;
    ASSERT_TRUE(ShowPickerField(form, driver, "Day", "Day_TYPE_=\"DATE\" Day_LIST_=\"[DATE]\"",
                                "20240101", &field, &button));
    std::string caption;
    bool atButton = false;
    Platform::Ui::Date shownMonth;
    driver.QueueAction("use the calendar", [&](WindowSystem& s) {
      Platform::Ui::Form* dialog = s.ModalForm();
      if (dialog == nullptr) return;
      caption = dialog->Caption();
      atButton = dialog->ScreenRect().left == button->ScreenRect().left &&
                 dialog->ScreenRect().top == button->ScreenRect().top;
      auto* calendar = dynamic_cast<Platform::Ui::MonthView*>(dialog->FindControl("mv"));
      if (calendar == nullptr) return;
      shownMonth = calendar->Value();
      if (c.clickDay) {
        driver.ClickDay(*calendar, Platform::Ui::Date{2024, 3, 5});
      } else {
        driver.Press(Platform::Ui::Vk::kEscape);
      }
    });
    driver.Click(*button);
    driver.Pump();
    EXPECT_EQ(caption, "Select date");
    EXPECT_TRUE(atButton);
    EXPECT_EQ(shownMonth, (Platform::Ui::Date{2024, 3, 1}));
    EXPECT_EQ(field->WindowText(), c.expected);
    EXPECT_EQ(system.ModalForm(), nullptr);
  }
}

// Which decorations are drawn: one that introduces a shown element, a command or a frame under
// the same parent; a command as the last element; not one followed by another decoration.
TEST_F(BuilderTest, ADecorationIsDrawnWhenWhatFollowsItIsShown) {
  struct Case {
    const char* what;
    const char* body;  // the form definition's elements
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"a command as the last element", "<Name/><__COMMAND__>Run</__COMMAND__>", {"Run"}, {}},
      {"a heading before a command",
       "<__HEADING__>Head</__HEADING__><__COMMAND__>Run</__COMMAND__>"
       "<Name/>",
       {"Head", "Run"},
       {}},
      {"a heading before a heading",
       "<__HEADING__>First</__HEADING__><__HEADING__>Second</__HEADING__><Name/>",
       {"Second"},
       {"First"}},
      {"a heading before a frame",
       "<__HEADING__>Head</__HEADING__><__FRAME__ HEADING='Box'><Name/></__FRAME__>",
       {"Head"},
       {}},
      {"a heading before a frame of elements the instance lacks",
       "<__HEADING__>Head</__HEADING__><__FRAME__><Missing/></__FRAME__><Name/>",
       {},
       {"Head"}},
      {"an empty frame at the end", "<Name/><__FRAME__ HEADING='Tail box'/>", {"Tail box"}, {}},
      {"a heading at the end", "<Name/><__HEADING__>Tail</__HEADING__>", {}, {"Tail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    XFDef form(system);
    form.SetXADef("<Job><Name>x</Name></Job>");
    form.SetXFDef(std::string("<Job><xfd_header/>") + c.body + "</Job>");
    form.SetInputXml("<Job><Name>North</Name></Job>");
    form.SetModeless(true);
    ASSERT_TRUE(form.show()) << form.StatusString();
    const auto drawn = [&form](const std::string& text) {
      for (Window* w : form.PageWindow()->Controls()) {
        if ((w->Name() == "ctrl_lbl" || w->Name() == "ctrl_btn" || w->Name() == "ctrl_frm") &&
            w->Visible() && w->WindowText() == text) {
          return true;
        }
      }
      return false;
    };
    for (const std::string& text : c.shown) EXPECT_TRUE(drawn(text)) << text;
    for (const std::string& text : c.hidden) EXPECT_FALSE(drawn(text)) << text;
  }
}

// The information button beside a projection field shows the definition kept for the chosen
// spatial reference, one clause a line; with none chosen there is none to show.
TEST_F(BuilderTest, TheSpatialReferenceInformationButtonShowsTheChosenDefinition) {
  struct Case {
    const char* what;
    const char* chosen;  // the projection entry chosen; empty: none
    const char* shown;   // the message box's text
  };
  const Case cases[] = {
      {"a recent reference", "WGS 84", "GEOGCS[\"WGS 84\",\r\nDATUM[\"D\"]]"},
      {"nothing chosen", "", "Information not available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSupport::PrivateSystem folder("veldra-form-srs");
    folder.Environment().Set("VELDRA_FOLDER_26", folder.File("appdata"));
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    Platform::Ui::UiDriver driver(system);
    {
      // An earlier session kept WGS 84 as its recent spatial reference.
      XFDef earlier(system);
      ASSERT_TRUE(earlier.setProperty("SRS", "GEOGCS[\"WGS 84\",DATUM[\"D\"]]"));
      ASSERT_TRUE(WriteOutSRS(earlier, "SRS"));
    }
    XFDef form(system);
    form.SetAllowPopups(true);
    Window* field = nullptr;
    Window* button = nullptr;
    ASSERT_TRUE(ShowPickerField(form, driver, "Srs", "Srs_LIST_=\"[PRJ]\"", "", &field, &button));
    Window* info = nullptr;
    for (Window* w : form.PageWindow()->Controls()) {
      if (w->Index() >= 0 && w->Name() == "ctrl_btn" &&
          w->Tag().find("SRSINFO") != std::string::npos)
        info = w;
    }
    ASSERT_NE(info, nullptr);
    auto& combo = static_cast<Platform::Ui::ComboBox&>(*field);
    if (*c.chosen != '\0') {
      const int32_t entry = combo.FindString(c.chosen, -1, true);
      ASSERT_GE(entry, 0);
      combo.SetListIndex(entry);
    } else {
      combo.SetListIndex(-1);
    }
    Platform::Ui::InputQueue::Item ok;
    ok.answer = Platform::Ui::DialogAnswer::MessageBoxButton(Platform::Ui::kIdOk);
    system.Input().Push(ok);
    const size_t before = system.DialogLog().size();
    driver.Click(*info);
    driver.Pump();
    ASSERT_EQ(system.DialogLog().size(), before + 1);
    EXPECT_EQ(system.DialogLog().back().title, "Spatial Reference System");
    EXPECT_EQ(system.DialogLog().back().prompt, c.shown);
  }
}

TEST_F(BuilderTest, ADefinitionTallerThanTheDialogGetsAScrollRange) {
  std::string xad = "<Job>";
  std::string xfd = "<Job><xfd_header/>";
  std::string xml = "<Job>";
  for (int i = 0; i < 30; ++i) {
    const std::string n = "F" + std::to_string(i);
    xad += "<" + n + ">v</" + n + ">";
    xfd += "<" + n + "/>";
    xml += "<" + n + ">v</" + n + ">";
  }
  form_.SetHeight(200);
  ASSERT_TRUE(Show(xad + "</Job>", xfd + "</Job>", xml + "</Job>"));
  EXPECT_EQ(Frame().Bounds().Height(), 200);
  Platform::Ui::VScrollBar& bar = Page().VNScroll();
  ASSERT_TRUE(bar.Visible());
  EXPECT_GT(bar.Max(), 0);
  EXPECT_GT(bar.LargeChange(), 0);
  // Scrolling to the end brings the last row into the page's client area.
  const int32_t restingTop = Page().ctrls_f().Bounds().top;
  bar.SetValue(bar.Max());
  driver_.Pump();
  const int32_t shift = restingTop - Page().ctrls_f().Bounds().top;
  EXPECT_GT(shift, 0);
  const int32_t lastBottom = ControlOf("F29")->Bounds().bottom - shift + restingTop;
  EXPECT_LE(lastBottom, Page().ClientSize().cy);
  EXPECT_GT(lastBottom, 0);
}

TEST_F(BuilderTest, DefinitionsThatCannotBeBuiltWhole) {
  // No element to show: the status says so and nothing is shown.
  {
    WindowSystem system(WindowSystem::DisplayMode::kHeadless);
    XFDef form(system);
    form.SetXADef("<Job><A>1</A></Job>");
    form.SetXFDef("<Job><xfd_header/></Job>");
    form.SetInputXml("<Job><A>1</A></Job>");
    form.SetModeless(true);
    EXPECT_FALSE(form.show());
    EXPECT_EQ(form.StatusId(), 2);
  }
  // Elements the instance does not have are added to it empty when the definitions are checked,
  // so they get a field; an unknown decoration is an ordinary element; layout values that do not
  // read are passed over; the rest is built.
  const std::string xfd =
      "<Job><xfd_header WIDTH=\"wide\"/><Nothing/><__WHATEVER__>x</__WHATEVER__>"
      "<A A_LEFT_=\"far\" A_WIDTH_=\"99999\"/><B/></Job>";
  ASSERT_TRUE(Show("<Job><A>1</A><B>2</B></Job>", xfd, "<Job><A>1</A><B>2</B></Job>"));
  ASSERT_NE(ControlOf("A"), nullptr);
  ASSERT_NE(ControlOf("B"), nullptr);
  ASSERT_NE(ControlOf("Nothing"), nullptr);
  EXPECT_EQ(ControlOf("Nothing")->WindowText(), "");
  EXPECT_EQ(ControlOf("A")->Bounds().Width(), 150);
  EXPECT_EQ(ControlOf("A")->Bounds().left, ControlOf("B")->Bounds().left);
  EXPECT_EQ(ControlOf("B")->Bounds().top, ControlOf("A")->Bounds().bottom + 5);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
