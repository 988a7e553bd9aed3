// The form tool run as a program on the sample survey form: headless through an input-step file,
// live on an Xvfb display driven with xdotool, and as PNG pictures of its pages; exit statuses of
// OK, Cancel and failure; the instance document written on OK holds exactly the entered values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/reference_picture.h"
#include "tests/support/ui/virtual_display.h"

namespace QUARLO::Veldra::FormTool {
namespace {

using TestSupport::BuildProgram;
using TestSupport::ProgramResult;
using TestSupport::RunProgram;
using TestSupport::SourcePath;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The instance the sample starts from, with the values of the fields given in `changed`.
std::string SurveyXml(const std::vector<std::pair<std::string, std::string>>& changed) {
  std::vector<std::pair<std::string, std::string>> fields = {{"Name", "North field"},
                                                             {"Operator", "Ann"},
                                                             {"Notes", "Calm wind"},
                                                             {"Count", "12"},
                                                             {"Overlap", "0.6"},
                                                             {"Active", "yes"},
                                                             {"Start", "20240305"},
                                                             {"Time", "083000"},
                                                             {"Stamp", "20240305T083000"},
                                                             {"Sensor", "rgb"},
                                                             {"Carrier", "Drone"},
                                                             {"Bands", "r;g"},
                                                             {"Colour", "255"},
                                                             {"Report", "C:\\reports\\north.txt"},
                                                             {"Folder", "C:\\data"}};
  std::string xml = "<?xml version='1.0' encoding='UTF-8'?><Survey>";
  for (auto& [name, value] : fields) {
    for (const auto& [changedName, changedValue] : changed) {
      if (changedName == name) value = changedValue;
    }
    xml += "<" + name + ">" + value + "</" + name + ">";
  }
  return xml + "</Survey>";
}

class FormToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"survey.XADef", "survey.XFDef", "survey.xml"}) {
      std::filesystem::copy_file(SourcePath(std::string("tools/veldra-form/samples/") + name),
                                 folder_.File(name));
    }
    input_ = ReadText(folder_.File("survey.xml"));
  }
  // Runs the tool on the sample with the definitions named and the extra arguments.
  ProgramResult Run(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    std::vector<std::string> all = {"--xad", folder_.File("survey.XADef"), "--xfd",
                                    folder_.File("survey.XFDef")};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(folder_.File("survey.xml"));
    environment.push_back("VELDRA_DRIVE_ROOT=/");
    environment.push_back(AppData());
    return RunProgram(BuildProgram("veldra-form"), all, environment);
  }
  // The tool keeps its recent folders and references in the test's own application data.
  std::string AppData() { return "VELDRA_FOLDER_26=" + folder_.Folder("appdata"); }
  std::string Steps(const std::string& text, const std::string& name = "steps.txt") {
    const std::string path = folder_.File(name);
    WriteText(path, text);
    return path;
  }

  TestSupport::TempFolder folder_{"veldra-form-tool"};
  std::string input_;
};

// Replaces a text field's whole value through the keyboard.
std::string Retype(const std::string& element, const std::string& text) {
  return "click " + element + "\npress End\npress Shift+Home\ntype " + text + "\n";
}

TEST_F(FormToolTest, HeadlessStepsEditEveryFieldKindAndOkWritesTheInstance) {
  const std::string steps = Retype("Name", "South field") + Retype("Operator", "Bob") +
                            "click Notes\npress Ctrl+End\n" + "type , gusts later\n" +
                            Retype("Count", "14") + Retype("Overlap", "0.75") +
                            "click Active\n"
                            "tab 2\n" +
                            Retype("Start", "06/04/2024") + Retype("Time", "09:15:30") +
                            "select Sensor Lidar\n" + Retype("Carrier", "Boat") +
                            "select Bands Blue\n"
                            "click companion:Colour\n"
                            "answer colour 65280\n"
                            "click companion:Report\n"
                            "answer save /reports/south.txt\n"
                            "click companion:Folder\n"
                            "answer folder C:\\maps\\\n"
                            "click button:OK\n";
  const ProgramResult result = Run({"--out", folder_.File("out.xml"), "--steps", Steps(steps)});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  // Dates, times, booleans and lists in the instance's own formats; paths in their Windows
  // form, whatever the answer's form.
  EXPECT_EQ(ReadText(folder_.File("out.xml")), SurveyXml({{"Name", "South field"},
                                                          {"Operator", "Bob"},
                                                          {"Notes", "Calm wind, gusts later"},
                                                          {"Count", "14"},
                                                          {"Overlap", "0.75"},
                                                          {"Active", "no"},
                                                          {"Start", "20240406"},
                                                          {"Time", "091530"},
                                                          {"Sensor", "lidar"},
                                                          {"Carrier", "Boat"},
                                                          {"Bands", "r;g;b"},
                                                          {"Colour", "65280"},
                                                          {"Report", "C:\\reports\\south.txt"},
                                                          {"Folder", "C:\\maps\\"}}));
  EXPECT_EQ(ReadText(folder_.File("survey.xml")), input_);
}

TEST_F(FormToolTest, CancelLeavesTheInputUntouched) {
  for (const char* ending : {"click button:Cancel\n", "press Escape\n", "close\n"}) {
    SCOPED_TRACE(ending);
    const ProgramResult result = Run({"--steps", Steps(Retype("Name", "Changed") + ending)});
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(ReadText(folder_.File("survey.xml")), input_);
  }
}

TEST_F(FormToolTest, FailuresEndWithStatusTwo) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"unknown step",
       {"--steps", Steps("click Name\nwiggle Name\n", "unknown.txt")},
       "line 2: unknown step"},
      {"missing target",
       {"--steps", Steps("click Nowhere\n", "nowhere.txt")},
       "no control 'Nowhere'"},
      {"unreadable steps", {"--steps", folder_.File("none.txt")}, "cannot read"},
      {"bad argument", {"--colour"}, "bad argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult result = Run(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_EQ(ReadText(folder_.File("survey.xml")), input_);
  }
  // A form definition that is no XML document.
  WriteText(folder_.File("broken.XFDef"), "<Survey><Name></Survey>");
  const ProgramResult missing =
      RunProgram(BuildProgram("veldra-form"),
                 {"--xad", folder_.File("survey.XADef"), "--xfd", folder_.File("broken.XFDef"),
                  "--headless", folder_.File("survey.xml")},
                 {AppData()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.errors.find("form definition"), std::string::npos) << missing.errors;
}

// A keyed repeated group: a selector listing the entries by key, with plus and minus buttons,
// and the members of the selected entry.
constexpr char kShopXad[] =
    "<?xml version='1.0'?><Shop><Owner Owner_DESCRIPTION_='Owner'>o</Owner><Items>"
    "<Item Item_GROUP_='true' Item_KEY_='Name' Item_EDIT_='true' Item_DESCRIPTION_='Item'>"
    "<Name Name_DESCRIPTION_='Item name'>n</Name>"
    "<Qty Qty_TYPE_='INT' Qty_DESCRIPTION_='Quantity'>0</Qty></Item></Items></Shop>";
constexpr char kShopXfd[] =
    "<?xml version='1.0'?><Shop><xfd_header CAPTION='Shop'/><Owner/>"
    "<Items><Item><Name/><Qty/></Item></Items></Shop>";

std::string ShopXml(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string xml = "<?xml version='1.0'?><Shop><Owner>Ann</Owner><Items>";
  for (const auto& [name, qty] : items) {
    xml += "<Item><Name>" + name + "</Name><Qty>" + qty + "</Qty></Item>";
  }
  return xml + "</Items></Shop>";
}

TEST_F(FormToolTest, KeyedGroupEntriesAreEditedAddedAndRemoved) {
  WriteText(folder_.File("shop.XADef"), kShopXad);
  WriteText(folder_.File("shop.XFDef"), kShopXfd);
  const auto run = [&](const std::string& steps) {
    return RunProgram(BuildProgram("veldra-form"),
                      {"--xad", folder_.File("shop.XADef"), "--xfd", folder_.File("shop.XFDef"),
                       "--headless", "--popups", "--dialog-log", "--out", folder_.File("out.xml"),
                       "--steps", Steps(steps), folder_.File("shop.xml")},
                      {AppData()});
  };
  // The plus button is the first of the page's buttons, the minus button the second. A new entry
  // takes the key typed into the selector and is selected with its members emptied; a key that is
  // listed already is refused; after a removal the last entry is selected.
  WriteText(folder_.File("shop.xml"), ShopXml({{"apple", "1"}, {"pear", "2"}}));
  ProgramResult result = run("select Item pear\n" + Retype("Qty", "5") + Retype("Item", "kiwi") +
                             "click ctrl_btn(0)\n"
                             "click Qty\npress End\ntype 9\n" +
                             Retype("Item", "apple") +
                             "click ctrl_btn(0)\n"
                             "answer message ok\n"
                             "select Item apple\n"
                             "click ctrl_btn(1)\n"
                             "click button:OK\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(ReadText(folder_.File("out.xml")), ShopXml({{"pear", "5"}, {"kiwi", "9"}}));
  EXPECT_EQ(result.errors,
            "veldra-form: message box \"Formulo\": Dupliate keys are not allowed in groups.\r\n"
            "Please enter a unique key (input steps)\n");

  // The last entry cannot be removed; a member keeps its own kind: letters in a whole number
  // refuse OK, and the reason reaches stderr.
  WriteText(folder_.File("shop.xml"), ShopXml({{"apple", "1"}}));
  result =
      run("click ctrl_btn(1)\n"
          "answer message ok\n" +
          Retype("Qty", "zz") +
          "click button:OK\n"
          "answer message ok\n"
          "close\n");
  EXPECT_EQ(result.exitCode, 1) << result.errors;
  EXPECT_EQ(result.errors,
            "veldra-form: refused: Type mismatch, expecting an integer number (status 100)\n"
            "veldra-form: message box \"Formulo\": Deleting the last group entry is not allowed. "
            "(input steps)\n"
            "veldra-form: message box \"Entry error\": Type mismatch, expecting an integer number "
            "(input steps)\n"
            "veldra-form: status \"Type mismatch, expecting an integer number\"\n");
  EXPECT_EQ(ReadText(folder_.File("shop.xml")), ShopXml({{"apple", "1"}}));

  // A new key typed over the selected entry's renames it once the person agrees.
  WriteText(folder_.File("shop.xml"), ShopXml({{"apple", "1"}, {"pear", "2"}}));
  result = run("select Item pear\n" + Retype("Item", "plum") +
               "click Qty\n"
               "answer message yes\n"
               "click button:OK\n");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(ReadText(folder_.File("out.xml")), ShopXml({{"apple", "1"}, {"plum", "2"}}));
  EXPECT_EQ(result.errors,
            "veldra-form: message box \"Formulo\": Rename group key? (pear -> plum) "
            "(input steps)\n");
}

TEST_F(FormToolTest, PagesAsPictures) {
  const std::string pictures = folder_.File("png");
  const ProgramResult result = Run({"--png", pictures});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const std::string name = "page-" + std::to_string(page) + ".png";
    const Platform::Ui::Picture picture = Platform::Ui::LoadPicture(pictures + "/" + name);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(TestSupport::MatchesReferencePicture(
        picture, "tools/veldra-form/tests/data/survey-" + name));
  }
}

TEST_F(FormToolTest, LiveOnAVirtualDisplayDrivenWithXdotool) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  TestSupport::ChildOptions options;
  options.environment = {"DISPLAY=" + display.Name(), "WAYLAND_DISPLAY", "VELDRA_DRIVE_ROOT=/",
                         AppData()};
  options.stderrPath = folder_.File("tool.err");
  TestSupport::ChildProcess tool;  // stopped when the test ends, whatever happens
  ASSERT_TRUE(
      tool.Start(BuildProgram("veldra-form"),
                 {"--xad", folder_.File("survey.XADef"), "--xfd", folder_.File("survey.XFDef"),
                  "--out", folder_.File("out.xml"), folder_.File("survey.xml")},
                 options));
  // The first field has the focus when the dialog opens; Tab moves to the next; a click on the
  // "Active" check box's caption (client pixels of the dialog) clears it; the accelerator of OK
  // ends the dialog. xdotool types every word after "type", so keys and texts are separate runs.
  options.stderrPath.clear();
  options.nullStdio = true;
  TestSupport::ChildProcess xdotool;
  const std::string script =
      "w=$(xdotool search --sync --onlyvisible --name '^Survey$' | head -n 1) && "
      "xdotool windowfocus --sync $w sleep 0.3 key End shift+Home && "
      "xdotool type --delay 20 'South field' && "
      "xdotool key Tab End shift+Home && xdotool type --delay 20 'Bob' && "
      "xdotool mousemove --window $w 40 233 click 1 sleep 0.3 && xdotool key alt+o";
  ASSERT_TRUE(xdotool.Start("sh", {"-c", script}, options));
  EXPECT_EQ(xdotool.Wait(30000), 0);
  EXPECT_EQ(tool.Wait(30000), 0) << ReadText(folder_.File("tool.err"));
  EXPECT_EQ(ReadText(folder_.File("out.xml")),
            SurveyXml({{"Name", "South field"}, {"Operator", "Bob"}, {"Active", "no"}}));
  EXPECT_EQ(ReadText(folder_.File("survey.xml")), input_);
}

}  // namespace
}  // namespace QUARLO::Veldra::FormTool
