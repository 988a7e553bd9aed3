/*
 * Takes form objects through loading, completing, validating, scripting, saving and caching. The
 * definitions say which elements and rules apply, the instance carries the values, and the outcome
 * is read back as a status number, a status text or the instance's XML. The fixture points the
 * environment at folders of its own, which the locator and list cache tests then fill. The tests
 * differ in the order in which they set definitions and instance, and the expected XML depends on
 * it, so keep that order when changing one.
 */
#include "forms/form_object.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "forms/list_cache.h"
#include "forms/node_access.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace {

using QUARLO::Veldra::Formulo::FormObject;
using QUARLO::Veldra::Formulo::IFormPage;
namespace fs = std::filesystem;
namespace TestSupport = QUARLO::Veldra::TestSupport;

// The attribute definition of the tests: typed, listed, required and file-ruled elements.
const char* const kXad =
    "<Order>"
    "<Count Count_TYPE_=\"INT\" Count_REQUIRED_=\"true\" Count_DESCRIPTION_=\"How many\" "
    "Count_DEU_=\"Wie viele\" Count_LEFT_=\"20\">1</Count>"
    "<Color Color_LIST_=\"red:Red;green:Green\" Color_VALIDATIONRULE_=\"_LIST_\">red</Color>"
    "<Note Note_REQUIRED_=\"true\">none</Note>"
    "<Output Output_VALIDATIONRULE_=\"_FILE_\"/>"
    "<Input Input_VALIDATIONRULE_=\"_FILE_EXISTING_\"/>"
    "<Checked Checked_VALIDATIONRULE_=\"VBScript:CheckCount\"/>"
    "</Order>";

// Extra occurs here but not in kXad, and Note the other way round, so the XML after loading shows
// which definition an element came from. The script functions cover a sum, two halves, a Boolean
// and a division by zero. CheckCount answers 1 for a count below 10 and 0 otherwise; its "<" must
// be written as an entity because the script is XML text.
const char* const kXfd =
    "<Order><xfd_header CAPTION=\"Order\"/>"
    "<__TAB__ CAPTION=\"Main\"><Count/><Color/><Extra mode=\"plain\" Extra_LEFT_=\"5\"/></__TAB__>"
    "<__LINE__/>"
    "<Script language=\"VBScript\">"
    "Function Calc(a, b)\n Calc = a + b\nEnd Function\n"
    "Function Half()\n Half = 12.5\nEnd Function\n"
    "Function OddHalf()\n OddHalf = 13.5\nEnd Function\n"
    "Function Word()\n Word = True\nEnd Function\n"
    "Function Broken()\n Broken = 1 / 0\nEnd Function\n"
    "Function CheckCount()\n"
    " If CInt(formulo.getValueOf(\"/Order/Count\")) &lt; 10 Then CheckCount = 1 Else CheckCount = "
    "0\n"
    "End Function\n"
    "</Script></Order>";

class FormObjectTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the variables are set before a form is built. LC_ALL is removed
  // because it would take precedence over LANG.
  void SetUp() override {
    system_.Environment()
        .Set("VELDRA_FOLDER_43", system_.Folder("common"))
        .Set("VELDRA_FOLDER_26", system_.Folder("appdata"))
        .Set("VELDRA_DRIVE_ROOT", (dir_ / "drive").string())
        .Set("LANG", "C")
        .Unset("LC_ALL");
  }

  // Returns the full path, ready to be passed to a form or written into a definition.
  std::string Write(const fs::path& relative, const std::string& text) {
    const fs::path path = dir_ / relative;
    TestSupport::WriteText(path.string(), text);
    return path.string();
  }
  static std::string Read(const std::string& path) { return TestSupport::ReadText(path); }
  // Loads both definitions and an instance that has the required Note (loading with a form
  // definition completes the instance from the form definition only).
  static void Load(FormObject& form, std::string instance) {
    form.SetXADef(kXad);
    form.SetXFDef(kXfd);
    // The last closing root tag is the insertion point, so Note becomes the last child. An
    // instance without "</Order>" makes insert throw, because rfind then returns npos.
    instance.insert(instance.rfind("</Order>"), "<Note>n</Note>");
    form.SetInputXml(instance);
  }

  // Must stay declared before dir_, which is initialised from its path.
  TestSupport::PrivateSystem system_{"forms2"};
  const fs::path dir_ = system_.path();
};

// A page that writes the model's values into the instance document, as the window layer's does.
class ModelPage : public IFormPage {
 public:
  // Keeps a plain pointer, so the form must live as long as the page is used.
  explicit ModelPage(FormObject* form) : form_(form) {}
  void setUpdates() override {
    // A failed assertion returns from this method at once, and the output text below then stays as
    // it was.
    ASSERT_TRUE(QUARLO::Veldra::Formulo::xMain::UpdateXmlFromModel(form_->Globals()));
    form_->Globals().gszXMLOut = form_->Globals().xml->Xml();
  }
  void Dispose() override {}

 private:
  FormObject* form_;
};

TEST_F(FormObjectTest, FreshObjectHasTheDocumentedDefaults) {
  FormObject form;
  EXPECT_TRUE(form.SaveOnOK());
  EXPECT_FALSE(form.AllowPopups());
  EXPECT_FALSE(form.ApplyButton());
  EXPECT_EQ(form.Width(), -1);
  EXPECT_EQ(form.Height(), -1);
  EXPECT_EQ(form.Left(), -1);
  EXPECT_EQ(form.Top(), -1);
  EXPECT_EQ(form.Caption(), "");
  EXPECT_EQ(form.StatusId(), 0);
  EXPECT_EQ(form.StatusString(), "");
  EXPECT_EQ(form.XMLXPath(), "/");
  EXPECT_EQ(form.CommonFolder(), (dir_ / "common").string() + "\\QUARLO\\");
  // A negative width reads back as -1, the same as a width never set.
  form.SetWidth(-3);
  EXPECT_EQ(form.Width(), -1);
}

TEST_F(FormObjectTest, LoadingCompletesTheInstanceFromTheFormDefinition) {
  FormObject form;
  Load(form, "<Order><Count>3</Count></Order>");
  // Count and Note were there already; Color and Extra are appended behind them. Color stays empty
  // although kXad gives it the text "red", and Extra keeps its attribute mode but not Extra_LEFT_.
  EXPECT_EQ(form.InputXml(),
            "<Order><Count>3</Count><Note>n</Note><Color/><Extra mode=\"plain\"/></Order>");
  EXPECT_NE(form.XADef().find("Count_TYPE_"), std::string::npos);
}

TEST_F(FormObjectTest, AttributeDefinitionAddsRequiredElementsWithDefaults) {
  FormObject form;
  form.SetInputXml("<Order><Count/></Order>");
  form.SetXADef(kXad);
  // Here the attribute definition arrives after the instance. The empty Count takes the default 1
  // and the missing required Note is added with "none", while Color is not required and stays out.
  EXPECT_EQ(form.InputXml(), "<Order><Count>1</Count><Note>none</Note></Order>");
}

// Values of a listed element are split at semicolons and checked one by one: "green;red" passes,
// "red;blue" fails because of blue. A wrong type gives 404, a value off the list 405, an output
// path in a missing folder 406 and a missing input file 407.
TEST_F(FormObjectTest, ValidateReportsEachRuleWithItsText) {
  struct Case {
    std::string instance;
    int32_t status;
    std::string text;
  } cases[] = {
      {"<Order><Count>12</Count><Color>green;red</Color></Order>", 0, ""},
      {"<Order><Count>x1</Count></Order>", 404,
       "Illegal value detected for Count. (INT) value required"},
      {"<Order><Count>2</Count><Color>blue</Color></Order>", 405,
       "Illegal value detected for Color.Value must be one on the list"},
      {"<Order><Count>2</Count><Color>red;blue</Color></Order>", 405,
       "Illegal value detected for Color.Value must be one on the list"},
      {"<Order><Count>2</Count><Input>/no/such/file</Input></Order>", 407,
       "The filename, directory name, or volume label syntax is incorrect for "
       "Input_FILE_VALIDATION_"},
      {"<Order><Count>2</Count><Output>/no/such/folder/out.txt</Output></Order>", 406,
       "The filename, directory name, or volume label syntax is incorrect for Output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    // A new form for each case keeps a status from an earlier case out of the next.
    FormObject form;
    Load(form, c.instance);
    EXPECT_EQ(form.Validate(), c.status == 0);
    EXPECT_EQ(form.StatusId(), c.status);
    EXPECT_EQ(form.StatusString(), c.text);
  }
}

TEST_F(FormObjectTest, UnknownTypeIsReported) {
  FormObject form;
  form.SetXADef("<R><A A_TYPE_=\"number\"/></R>");
  form.SetInputXml("<R><A>1</A></R>");
  EXPECT_FALSE(form.Validate());
  // The type word itself is refused, hence 403 and not the 404 of a value that does not fit its
  // type.
  EXPECT_EQ(form.StatusId(), 403);
  EXPECT_EQ(form.StatusString(),
            "Unknown type value detected for A.Valid values are (String, Bool, Int, Float, Date, "
            "Time, DateTime, Currency)");
}

TEST_F(FormObjectTest, FileRuleAcceptsACreatableFileAndLeavesNothingBehind) {
  FormObject form;
  // The folder exists and the file does not, which is enough for the _FILE_ rule; an Input element
  // with _FILE_EXISTING_ would need the file itself.
  const std::string target = (dir_ / "new.txt").string();
  Load(form, "<Order><Count>2</Count><Output>" + target + "</Output></Order>");
  EXPECT_TRUE(form.Validate()) << form.StatusString();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(FormObjectTest, MissingRequiredElementsAreListedWithoutChangingTheInstance) {
  FormObject form;
  form.SetXADef(kXad);
  // With this set to "no" the instance keeps its gap, which leaves Validate something to report.
  ASSERT_TRUE(form.setProperty("CreateRequiredElements", "no"));
  form.SetInputXml("<Order><Count>2</Count></Order>");
  const std::string before = form.InputXml();
  EXPECT_FALSE(form.Validate());
  EXPECT_EQ(form.StatusId(), 411);
  EXPECT_EQ(form.StatusString(), "Note\r\nElement not defined!\r\n//Order/Note\r\n\r\n\r\n");
  // Validation names the missing Note but must not add it.
  EXPECT_EQ(form.InputXml(), before);
}

TEST_F(FormObjectTest, ScriptRuleReadsTheValueThroughTheScriptObject) {
  // The rule sits on Checked but looks at Count: for 3 CheckCount answers 1 and the form is valid,
  // for 30 it answers 0 and validation fails.
  for (const auto& [count, valid] : {std::pair{"3", true}, std::pair{"30", false}}) {
    FormObject form;
    Load(form, std::string("<Order><Count>") + count + "</Count><Checked>x</Checked></Order>");
    EXPECT_EQ(form.Validate(), valid) << count;
  }
}

TEST_F(FormObjectTest, ScriptsAnswerWholeNumbersAndReportErrors) {
  FormObject form;
  form.SetXFDef(kXfd);
  // Status 100 means that the function ran. Halves go to the even neighbour: 12.5 becomes 12 and
  // 13.5 becomes 14. True is not a number and gives 0. An unknown function gives status 0 and
  // result 1, while another language or a command without a colon leaves the result untouched.
  struct Case {
    std::string command, args;
    int32_t status, result;
  } cases[] = {
      {"VBScript:Calc", "1, 2", 100, 3}, {"vbscript:calc", "3, 4", 100, 7},
      {"VBScript:Half", "", 100, 12},    {"VBScript:OddHalf", "", 100, 14},
      {"VBScript:Word", "", 100, 0},     {"VBScript:Missing", "", 0, 1},
      {"JScript:Calc", "", 0, -5},       {"NoColon", "", 0, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Both start at values that no successful case expects, so it shows which outputs the call
    // wrote.
    int32_t status = -1;
    int32_t result = -5;
    form.DoScript(c.command, c.args, &status, &result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result, c.result);
  }
  int32_t status = -1;
  int32_t result = -5;
  // The division by zero fails while the script runs: besides status 0, the form itself then holds
  // 413 and a text with the reason.
  form.DoScript("VBScript:Broken", "", &status, &result);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(form.StatusId(), 413);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(form.StatusString().rfind("Script error: ", 0), 0u);
}

TEST_F(FormObjectTest, SaveWritesTheEditedValues) {
  FormObject form;
  const std::string input = Write("data/order.xml", "<Order><Count>3</Count></Order>");
  // The attribute definition is set before the instance here, and the saved text below has no Note
  // although kXad requires one; compare the test that sets it afterwards.
  form.SetXADef(kXad);
  form.SetInputXml(input);
  EXPECT_FALSE(form.Save((dir_ / "out.xml").string()));  // no page: nothing is written
  EXPECT_FALSE(fs::exists(dir_ / "out.xml"));

  // The call returns false with status 2, yet afterwards the node model is filled, and the loop
  // below relies on that.
  EXPECT_FALSE(form.show());
  EXPECT_EQ(form.StatusId(), 2);
  ASSERT_FALSE(form.Globals().colNodes_.empty());
  for (const auto& record : form.Globals().colNodes_.front()->cNodes_) {
    // This changes the model alone; the document receives 42 through the setUpdates method of
    // ModelPage.
    if (record->szName == "Count") record->szValue = "42";
  }
  form.SetPage(std::make_shared<ModelPage>(&form));
  // Double quotes around the target path are accepted and do not become part of the file name.
  ASSERT_TRUE(form.Save("\"" + (dir_ / "out.xml").string() + "\""));
  EXPECT_EQ(Read((dir_ / "out.xml").string()), "<Order><Count>42</Count></Order>");
  ASSERT_TRUE(form.SynchronizeUI());  // back into the file it came from
  EXPECT_EQ(Read(input), "<Order><Count>42</Count></Order>");
  // A missing target folder is not created; the save fails with 700.
  EXPECT_FALSE(form.Save((dir_ / "missing" / "out.xml").string()));
  EXPECT_EQ(form.StatusId(), 700);
  EXPECT_EQ(form.StatusString(), "Error saving XML file!");
}

TEST_F(FormObjectTest, CompanionDefinitionsAreLoadedBesideTheInstanceFile) {
  Write("data/order.XADef", kXad);
  Write("data/order.XFDef", kXfd);
  const std::string input = Write("data/order.xml", "<Order><Count>5</Count><Note/></Order>");
  FormObject form;
  // The form is given nothing but the instance's path; both definitions are found by its stem
  // "order" in the same folder.
  form.SetInputXml(input);
  EXPECT_NE(form.XADef().find("Count_TYPE_"), std::string::npos);
  ASSERT_TRUE(form.FormDefinition());
  EXPECT_NE(form.FormDefinition()->Xml().find("xfd_header"), std::string::npos);
  EXPECT_TRUE(form.Validate()) << form.StatusString();
}

TEST_F(FormObjectTest, BareDefinitionNameIsFoundThroughTheLocator) {
  const std::string folderA = (dir_ / "defs-a").string();
  const std::string folderB = (dir_ / "defs-b").string();
  Write("defs-b/shop.XADef", kXad);
  // The entry counts only in section [loc], with blanks around "=" allowed and the comment line
  // passed over. The wanted definition lies in the second listed folder, so the search must go on
  // when the first has no match.
  Write("common/QUARLO/Veldra/XADefs/XAD.LOC",
        "[other]\nXADef=nothing\n[loc]\n; comment\nXADef = " + folderA + ";" + folderB + "\n");
  // This locator names just the folder without the definition, so a hit has to come through
  // XAD.LOC.
  Write("common/QUARLO/Veldra/XADefs/Formulo.LOC", "[loc]\nXADef=" + folderA + "\n");
  FormObject form;
  form.SetXADef("shop.XADef");
  EXPECT_NE(form.XADef().find("Count_TYPE_"), std::string::npos) << form.StatusString();

  std::string path;
  // ".." is not the name of a definition, so the search fails even in a folder that holds one.
  EXPECT_FALSE(form.FindDefinitionFile(folderB, "..", "XADef", &path));
  // Only the file title is searched: a name with folders cannot leave the listed folders.
  EXPECT_TRUE(form.FindDefinitionFile((dir_ / "common/QUARLO/Veldra/XADefs").string(),
                                      "../../etc/shop.XADef", "XADef", &path));
  EXPECT_EQ(path, folderB + "\\shop.XADef");
}

TEST_F(FormObjectTest, LocatorWithoutTheSectionReportsTheReadError) {
  // The key is present but stands under [other], so the lookup must not take it.
  const std::string locator = Write("defs/XAD.LOC", "[other]\nxad=x\n");
  FormObject form;
  std::string value;
  EXPECT_FALSE(form.ReadLocatorEntry(locator, "xad", &value));
  EXPECT_EQ(form.StatusId(), 408);
  EXPECT_EQ(form.StatusString(), "Err reading " + locator);
}

TEST_F(FormObjectTest, InvalidSourcesSetStatusOne) {
  FormObject form;
  // The text is neither well-formed XML nor the path of a file, so one message covers both
  // readings.
  form.SetXFDef("<broken");
  EXPECT_EQ(form.StatusId(), 1);
  EXPECT_EQ(form.StatusString(),
            "Initialization failed: Invalid XFDef string passed/file cannot be accessed");
}

TEST_F(FormObjectTest, DefaultXmlDropsMetaAttributesAndKeepsTheDeclaration) {
  FormObject form;
  // Without an attribute definition there is nothing to build from: the text is empty and the
  // status 412.
  EXPECT_EQ(form.CreateDefaultXml(), "");
  EXPECT_EQ(form.StatusId(), 412);
  form.SetXADef(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + kXad);
  const std::string xml = form.CreateDefaultXml();
  // The declaration comes back in single quotes. Of the attributes on Count, the type, required,
  // description and language ones are gone, while Count_LEFT_ stays.
  EXPECT_EQ(
      xml.rfind("<?xml version='1.0' encoding='UTF-8'?><Order><Count Count_LEFT_=\"20\">1", 0), 0u)
      << xml;
  EXPECT_EQ(xml.find("_TYPE_"), std::string::npos);
  EXPECT_EQ(xml.find("_DEU_"), std::string::npos);
  EXPECT_NE(form.XADef().find("Count_TYPE_"), std::string::npos);  // the definition is kept
}

TEST_F(FormObjectTest, IncludesAreMergedIntoTheAttributeDefinition) {
  // The include below selects Addr by its XPath, so the children of Addr are merged, not the Lib
  // or Addr elements themselves.
  const std::string lib = Write("lib.xml", "<Lib><Addr><b B_TYPE_=\"INT\">2</b><c/></Addr></Lib>");
  FormObject form;
  form.SetXADef(
      "<R><X_DEF><HELP_PATH>x\\h.chm</HELP_PATH></X_DEF><E><a/><b>1</b><X_DEF>"
      "<XADEF_PATH>" +
      lib +
      "</XADEF_PATH><XADEF_XPATH>//Addr</XADEF_XPATH>"
      "</X_DEF></E></R>");
  // The included b replaces the existing one together with its attribute, a stays and c is
  // appended. The X_DEF that named the include disappears, while the one under the root with
  // HELP_PATH remains.
  EXPECT_EQ(form.XADef(),
            "<R><X_DEF><HELP_PATH>x\\h.chm</HELP_PATH></X_DEF><E><a></a><b B_TYPE_=\"INT\">2</b>"
            "<c></c></E></R>");
}

TEST_F(FormObjectTest, RuntimePropertiesIgnoreCaseAndBlanks) {
  FormObject form;
  // A value of blanks alone is refused.
  EXPECT_FALSE(form.setProperty("Caption", "  "));
  EXPECT_TRUE(form.setProperty(" caption ", "One"));
  EXPECT_TRUE(form.setProperty("CAPTION", "Two"));
  EXPECT_EQ(form.getProperty("Caption"), "Two");
  EXPECT_EQ(form.GetCaption(), "Two");
  EXPECT_TRUE(form.setProperty("srs ", "GEOGCS[\"WGS 84\",DATUM[]]"));
  // SRS collects where Caption replaces: a second value is added on a new line behind the first.
  EXPECT_TRUE(form.setProperty("SRS", "PROJCS[\"UTM 32\"]"));
  EXPECT_EQ(form.getProperty("SRS"), "GEOGCS[\"WGS 84\",DATUM[]]\r\nPROJCS[\"UTM 32\"]");
  // A value that starts with a double quote is not accepted as an SRS entry.
  EXPECT_FALSE(form.setProperty("SRS", "\"first quote\""));
  EXPECT_EQ(form.getProperty("never"), "");
}

TEST_F(FormObjectTest, ListCacheIsWrittenAndReadBack) {
  FormObject writer;
  std::string folders;
  for (int i = 0; i < 25; ++i) folders += "/data/f" + std::to_string(i) + "\r\n";
  // An empty list is not written, so no cache file appears either.
  EXPECT_FALSE(QUARLO::Veldra::Formulo::WriteOutSRS(writer, "DIR_CACHE"));  // empty list
  EXPECT_FALSE(fs::exists(QUARLO::Veldra::Formulo::ListCachePath()));
  ASSERT_TRUE(writer.setProperty("DIR_CACHE", folders));
  ASSERT_TRUE(writer.setProperty("SRS", "GEOGCS[\"WGS 84\"]"));
  ASSERT_TRUE(QUARLO::Veldra::Formulo::WriteOutSRS(writer, "DIR_CACHE"));
  // Both lists share one file, so writing the second must keep the first; the checks below look
  // for both.
  ASSERT_TRUE(QUARLO::Veldra::Formulo::WriteOutSRS(writer, "SRS"));
  const std::string path = QUARLO::Veldra::Formulo::ListCachePath();
  EXPECT_EQ(path, (dir_ / "appdata").string() + "\\QUARLO\\Veldra\\Formulo\\Formulo.tmp");
  // The path is built with backslashes, so the part from the first one on is replaced by slashes
  // before the file is read here.
  const std::string file = Read(QUARLO::Veldra::Formulo::ListCachePath().replace(
      path.find('\\'), std::string::npos, "/QUARLO/Veldra/Formulo/Formulo.tmp"));
  // Of the 25 folders, f0 to f24, the first 20 are kept: f19 is directly followed by the end of
  // the list.
  EXPECT_NE(file.find("<FLD>/data/f19</FLD></CFLD>"), std::string::npos) << file;
  EXPECT_NE(file.find("<CSRS><SRS>GEOGCS[\"WGS 84\"]</SRS></CSRS>"), std::string::npos);

  FormObject reader;
  std::string filled;
  ASSERT_TRUE(QUARLO::Veldra::Formulo::ReadInSRS(reader, "/DATA/F1", "DIR_CACHE",
                                                 [&](const std::string& t) { filled = t; }));
  // The current value comes first and its cached twin is left out whatever its case: "/DATA/F1"
  // leads and f0 is followed by f2. The text for the callback starts with the list's name, which
  // the property checked next does not hold.
  EXPECT_EQ(filled.substr(0, 40), "DIR_CACHE\r\n/DATA/F1\r\n/data/f0\r\n/data/f2\r");
  EXPECT_EQ(reader.getProperty("DIR_CACHE").substr(0, 18), "/DATA/F1\r\n/data/f0");
}

TEST_F(FormObjectTest, RequiredElementsAreAddedToEveryGroupOccurrence) {
  FormObject form;
  form.SetInputXml("<Shop><Items><Item/><Item><Name>b</Name></Item><Item/></Items></Shop>");
  form.SetXADef(
      "<Shop><Items><Item Item_GROUP_=\"true\"><Name Name_REQUIRED_=\"true\">n</Name>"
      "<Tag code=\"7\" code_REQUIRED_=\"1\"/></Item></Items></Shop>");
  // Completion works on each Item separately: the second keeps its own Name "b" and gains just the
  // Tag. Tag is added because its attribute code is required, and code_REQUIRED_ itself does not
  // reach the instance.
  EXPECT_EQ(form.InputXml(),
            "<Shop><Items><Item><Name>n</Name><Tag code=\"7\"/></Item>"
            "<Item><Name>b</Name><Tag code=\"7\"/></Item>"
            "<Item><Name>n</Name><Tag code=\"7\"/></Item></Items></Shop>");
}

TEST_F(FormObjectTest, PreparationSearchesTheFormDefinitionBesideTheInstance) {
  const std::string xad = Write("defs/job.XADef", kXad);
  Write("data/form.XFDef", "<Order><Count/><Extra/></Order>");
  const std::string input =
      Write("data/job.xml", "<Order><X_DEF><XADEF_PATH>" + xad +
                                "</XADEF_PATH><XFDEF_PATH>form.XFDef</XFDEF_PATH></X_DEF>"
                                "<Count>2</Count></Order>");
  FormObject form;
  // The instance names the attribute definition by its full path and the form definition by a bare
  // name, which is looked up beside the instance. The call succeeds even though the missing header
  // leaves status 414.
  ASSERT_TRUE(form.InitFromSources(input, "", "//"));
  EXPECT_EQ(form.XfdMode(), "XFDSRCH");
  ASSERT_TRUE(form.FormDefinition());
  EXPECT_EQ(form.FormDefinition()->Xml(), "<Order><Count/><Extra/></Order>");
  EXPECT_EQ(form.StatusId(), 414);  // the form definition has no header
  EXPECT_EQ(form.StatusString(), "<xfd_header> node is not defined!");
  // The "//" passed above is reduced to "/".
  EXPECT_EQ(form.XMLXPath(), "/");
  // On this route both definitions complete the instance: Extra comes from the form definition and
  // Note, with its default, from the attribute definition.
  EXPECT_NE(form.InputXml().find("<Extra/>"), std::string::npos);
  EXPECT_NE(form.InputXml().find("<Note>none</Note>"), std::string::npos);
}

TEST_F(FormObjectTest, MissingFormDefinitionPathIsReported) {
  FormObject form;
  std::string source = (dir_ / "nowhere.XFDef").string();
  // Starts as true, so that the failure must be written by the call.
  bool ok = true;
  form.LoadFormDefinition(&source, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(form.StatusId(), 409);
  EXPECT_EQ(form.StatusString(), "XFD file '" + (dir_ / "nowhere.XFDef").string() + "' not found!");
}

TEST_F(FormObjectTest, IncludesThatIncludeEachOtherEnd) {
  const std::string a = (dir_ / "a.xml").string();
  const std::string b = (dir_ / "b.xml").string();
  Write("a.xml", "<A><D><x/><K><X_DEF><XADEF_PATH>" + b +
                     "</XADEF_PATH><XADEF_XPATH>//D</XADEF_XPATH></X_DEF></K></D></A>");
  Write("b.xml", "<B><D><y/><K><X_DEF><XADEF_PATH>" + a +
                     "</XADEF_PATH><XADEF_XPATH>//D</XADEF_XPATH></X_DEF></K></D></B>");
  FormObject form;
  // The chain runs from this definition to a.xml, on to b.xml and back to a.xml. Merging has to
  // stop by itself, or this call would never return.
  form.SetXADef("<R><E><X_DEF><XADEF_PATH>" + a +
                "</XADEF_PATH><XADEF_XPATH>//D</XADEF_XPATH></X_DEF></E></R>");
  // Just the start is compared: x, the first child taken from a.xml, must have arrived.
  EXPECT_EQ(form.XADef().rfind("<R><E><x></x>", 0), 0u) << form.XADef();
}

TEST_F(FormObjectTest, CommaLocaleCutsTheFractionOfAScriptAnswer) {
  // Overrides the "C" locale of SetUp and has to come before the form is built. The same function
  // that gives 14 there gives 13 here.
  system_.Environment().Set("LANG", "de_DE.UTF-8");
  FormObject form;
  form.SetXFDef(kXfd);
  int32_t status = 0;
  int32_t result = 0;
  form.DoScript("VBScript:OddHalf", "", &status, &result);
  EXPECT_EQ(status, 100);
  EXPECT_EQ(result, 13);
}

TEST_F(FormObjectTest, SpatialReferenceCacheKeepsEveryParsedEntry) {
  FormObject form;
  // With no cache file the read fails before a callback is needed, so a null one will do.
  EXPECT_FALSE(QUARLO::Veldra::Formulo::ReadInSRS(form, "x", "SRS", nullptr));  // no file yet
  // The middle line does not have the form of an entry and is lost on the way through the file,
  // but the repeated entry is kept twice.
  ASSERT_TRUE(form.setProperty("SRS", "A[\"a\"]\r\nnot an entry\r\nA[\"a\"]"));
  ASSERT_TRUE(QUARLO::Veldra::Formulo::WriteOutSRS(form, "SRS"));
  FormObject reader;
  std::string filled;
  ASSERT_TRUE(QUARLO::Veldra::Formulo::ReadInSRS(reader, "", "srs",
                                                 [&](const std::string& t) { filled = t; }));
  // The list name is matched without regard to case and handed back as the caller wrote it. The
  // empty current value adds no line of its own.
  EXPECT_EQ(filled, "srs\r\nA[\"a\"]\r\nA[\"a\"]");
  EXPECT_EQ(reader.getProperty("SRS"), "A[\"a\"]\r\nA[\"a\"]");
}

}  // namespace
namespace {

// `depth` elements nested in one another around a text.
std::string DeepChain(size_t depth) {
  // A depth of 2 gives "<N><N>deep</N></N>".
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<N>";
  xml += "deep";
  for (size_t i = 0; i < depth; ++i) xml += "</N>";
  return xml;
}

TEST_F(FormObjectTest, DocumentsNestedTooDeepAreRefusedWithTheReason) {
  // Each of the three documents in turn 100,000 levels deep, the others small.
  const std::string deep = DeepChain(100000);
  const std::string small = "<N><N>x</N></N>";
  const char* const kinds[] = {"XADef", "XFDef", "XML"};
  // The reason is checked right after the setter concerned, before a later document can change the
  // status. Validate still runs at the end of each round, so a form with a refused document has to
  // survive that too.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(kinds[k]);
    FormObject form;
    form.SetXADef(k == 0 ? deep : small);
    if (k == 0) {
      EXPECT_EQ(form.StatusString(),
                "Initialization failed: the XADef is nested more than 1000 levels deep");
    }
    form.SetXFDef(k == 1 ? deep : small);
    if (k == 1) {
      EXPECT_EQ(form.StatusString(),
                "Initialization failed: the XFDef is nested more than 1000 levels deep");
    }
    form.SetInputXml(k == 2 ? deep : small);
    if (k == 2) {
      EXPECT_EQ(form.StatusString(),
                "Initialization failed: the XML is nested more than 1000 levels deep");
    }
    (void)form.Validate();
  }
  // At the limit a document is a form's like any other.
  FormObject form;
  // The limit itself is allowed: 1000 levels load without a status, and refusal starts above that.
  form.SetXADef(DeepChain(1000));
  form.SetInputXml(DeepChain(1000));
  EXPECT_EQ(form.StatusId(), 0) << form.StatusString();
  EXPECT_NE(form.InputXml().find("deep"), std::string::npos);
}

}  // namespace
