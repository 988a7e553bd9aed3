// The editor's dialogs shown as forms of the form engine (Formulo.XFDef through COM, registered
// in a private registry) on a headless window system, driven by input steps as a user would
// drive them: the values entered come back to the caller in the documents it expects, Cancel
// gives 0 and changes nothing, a form that cannot be shown gives -1; pictures of the dialogs.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "outside_ui/editorui/dialog_form.h"
#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/com/runtime.h"
#include "platform/ui/form.h"
#include "platform/ui/render.h"
#include "platform/ui/window_system.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui/reference_picture.h"
#include "tests/support/ui/virtual_display.h"
#include "tools/veldra-form/input_steps.h"

namespace QUARLO::Veldra::ServiceEditorUI {
namespace {

namespace Com = Platform::Com;
namespace Ui = Platform::Ui;

std::string FormuloModule() { return TestSupport::BuildLibrary("Formulo.so"); }

// The text at an XPath of an XML text ("" when it does not read or has no such node).
std::string At(const std::string& xml, const char* xpath) {
  pugi::xml_document document;
  if (!document.load_string(xml.c_str())) return "<not XML>";
  return document.select_node(xpath).node().text().get();
}

std::string Serialized(const pugi::xml_document& document) {
  std::ostringstream out;
  document.document_element().print(out, "", pugi::format_raw);
  return out.str();
}

std::string Root(const std::string& xml) {
  pugi::xml_document document;
  return document.load_string(xml.c_str()) ? document.document_element().name() : "";
}

// A private install whose definitions folder is the build tree's, the form engine registered
// there, no desktop, and a headless window system on the test's thread.
class DialogFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.Environment()
        .Unset("DISPLAY")
        .Unset("WAYLAND_DISPLAY")
        .Set("VELDRA_FOLDER_26", system_.Folder("appdata"));  // the forms' recent lists
    ASSERT_TRUE(TestSupport::SetInstallHome(TestSupport::BuildDir()));
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(Com::CallDllRegisterServer(FormuloModule()), Com::S_OK) << Com::CoLastErrorText();
  }
  void TearDown() override {
    (void)Com::CallDllUnregisterServer(FormuloModule());
    Com::CoUninitialize();
  }
  // Queues input steps for the next modal form.
  void Steps(const std::string& text) {
    std::vector<FormTool::InputStep> steps;
    std::string error;
    ASSERT_TRUE(FormTool::ParseSteps(text, &steps, &error)) << error;
    ASSERT_TRUE(FormTool::QueueSteps(windows_, steps, &error)) << error;
  }
  // Queues a picture of the modal dialog as it is then.
  void Picture(Ui::Picture* picture) {
    windows_.Input().Push({"picture",
                           [picture](Ui::WindowSystem& system) {
                             if (Ui::Form* form = system.ModalForm())
                               *picture = RenderWindow(*form);
                           },
                           std::nullopt});
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = system_.File(name);
    TestSupport::WriteText(path, text);
    return path;
  }

  TestSupport::PrivateSystem system_{"veldra-dialog-forms"};
  Ui::WindowSystem windows_{Ui::WindowSystem::DisplayMode::kHeadless};
};

// Replaces a text field's whole value through the keyboard.
std::string Retype(const std::string& element, const std::string& text) {
  return "click " + element + "\npress End\npress Shift+Home\ntype " + text + "\n";
}

TEST_F(DialogFormsTest, NewServiceValuesEnteredComeBackAsTheParametersDocument) {
  Steps(Retype("FilePath", "/data/North") + Retype("Name", "North") + "click Prj\ntype WGS 84\n" +
        Retype("NBands", "1") + "select BitDepth 16\nselect PixelType Unsigned 16 bits\n" +
        "select ColorSpace Gray\nclick button:OK\n");
  NewServiceParametersDialog dialog;
  ASSERT_EQ(dialog.Show(), 1) << dialog.GetStatus().ToString();
  const std::string& answer = dialog.NewServiceParameters();
  EXPECT_EQ(Root(answer), "NewServiceParameters") << answer;
  EXPECT_EQ(At(answer, "//FilePath"), "/data/North");
  EXPECT_EQ(At(answer, "//Name"), "North");
  EXPECT_EQ(At(answer, "//Srs/Prj"), "WGS 84");
  EXPECT_EQ(At(answer, "//NBands"), "1");
  EXPECT_EQ(At(answer, "//BitDepth"), "16");
  EXPECT_EQ(At(answer, "//PixelType"), "U16");
  EXPECT_EQ(At(answer, "//ColorSpace"), "Gray");
  EXPECT_TRUE(dialog.GetStatus().items.empty());
}

TEST_F(DialogFormsTest, CancelOrTheCloseBoxGivesZeroAndNoAnswer) {
  const char* endings[] = {"click button:Cancel\n", "press Escape\n", "close\n"};
  for (const char* ending : endings) {
    SCOPED_TRACE(ending);
    Steps(Retype("Name", "North") + ending);
    NewServiceParametersDialog dialog;
    EXPECT_EQ(dialog.Show(), 0);
    EXPECT_TRUE(dialog.NewServiceParameters().empty());
    ASSERT_EQ(dialog.GetStatus().items.size(), 1u);
    EXPECT_EQ(dialog.GetStatus().items[0].id, kDialogCancelled);
    EXPECT_TRUE(windows_.Input().Empty());
  }
  // Nobody at the keyboard: the dialog is closed as its close box would close it.
  ValidateOptionsDialog validate;
  EXPECT_EQ(validate.Show(), 0);
  EXPECT_TRUE(validate.ValidateOptions().empty());
}

TEST_F(DialogFormsTest, ValidateAndBuildOptionsComeBackAsTheirCallersReadThem) {
  Steps("click ValidateRasterSrc\nclick button:OK\n");
  ValidateOptionsDialog validate;
  ASSERT_EQ(validate.Show(), 1) << validate.GetStatus().ToString();
  EXPECT_EQ(Root(validate.ValidateOptions()), "ValidateOptions");
  // A check box writes the boolean words of its value's kind.
  EXPECT_EQ(At(validate.ValidateOptions(), "//ValidateRPDefs"), "true");
  EXPECT_EQ(At(validate.ValidateOptions(), "//ValidateRasterSrc"), "false");
  EXPECT_EQ(At(validate.ValidateOptions(), "//CompileService"), "true");

  // The defaults given start the form; options it does not show pass through; the preview
  // choice is offered with the boundary pre-checked.
  const std::string defaults =
      "<ServiceEditorDefaults><Build><ComputePixelSizeRanges>False</ComputePixelSizeRanges>"
      "<DeriveBoundary>False</DeriveBoundary><Extra>7</Extra></Build></ServiceEditorDefaults>";
  Steps("click ComputePixelSizeRanges\nclick CompileService\nclick button:OK\n");
  BuilderOptionsDialog build;
  ASSERT_EQ(build.Show(defaults, true, true), 1) << build.GetStatus().ToString();
  const std::string& options = build.BuildOptions();
  EXPECT_EQ(Root(options), "ServiceEditorDefaults") << options;
  EXPECT_EQ(At(options, "//Build/ComputePixelSizeRanges"), "true");
  EXPECT_EQ(At(options, "//Build/DeriveBoundary"), "true");
  EXPECT_EQ(At(options, "//Build/CompileService"), "true");
  EXPECT_EQ(At(options, "//Build/OutputProperties"), "true");
  EXPECT_EQ(At(options, "//Build/Extra"), "7");

  // Without the preview offered the boundary choice is not on the form and keeps its default.
  Ui::Picture picture;
  Picture(&picture);
  Steps("click button:OK\n");
  BuilderOptionsDialog hidden;
  ASSERT_EQ(hidden.Show(defaults, false, false), 1) << hidden.GetStatus().ToString();
  EXPECT_EQ(At(hidden.BuildOptions(), "//Build/DeriveBoundary"), "False");
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(TestSupport::MatchesReferencePicture(
      picture, "outside_ui/editorui/tests/data/BuilderOptionsDialog-without-preview.png"));
}

TEST_F(DialogFormsTest, ServicePropertiesEditTheDefinitionAndKeepTheRest) {
  const std::string definition = WriteFile(
      "ImageService.VelxDef",
      "<Veldra><ImageServiceDefinition><Definition><Name>Old</Name><NBands>3</NBands>"
      "</Definition><ClientInterfaceControl><MaxNCols>4096</MaxNCols><AllowedMosaicMethod>"
      "Center;Nadir</AllowedMosaicMethod></ClientInterfaceControl><FootprintTable><Fields>"
      "<Field>RasterSrc</Field></Fields></FootprintTable></ImageServiceDefinition></Veldra>");
  const std::string before = TestSupport::ReadText(definition);
  Steps(Retype("Name", "New") + "tab 2\n" + Retype("MaxNCols", "2048") +
        "select AllowedMosaicMethod Seamline\nclick button:OK\n");
  ServicePropertiesDialog dialog;
  ASSERT_EQ(dialog.Show(definition, false), 1) << dialog.GetStatus().ToString();
  const std::string& edited = dialog.ServiceDefinition();
  EXPECT_EQ(At(edited, "/Veldra/ImageServiceDefinition/Definition/Name"), "New");
  EXPECT_EQ(At(edited, "//ClientInterfaceControl/MaxNCols"), "2048");
  EXPECT_EQ(At(edited, "//ClientInterfaceControl/AllowedMosaicMethod"), "Center;Nadir;Seamline");
  EXPECT_EQ(At(edited, "//Definition/NBands"), "3");
  EXPECT_EQ(At(edited, "//FootprintTable/Fields/Field"), "RasterSrc");
  EXPECT_EQ(TestSupport::ReadText(definition), before);

  // Read-only: OK is disabled, so the dialog can only be left without an answer.
  Steps(Retype("Name", "Other") + "click button:OK\n");
  ServicePropertiesDialog readOnly;
  EXPECT_EQ(readOnly.Show(definition, true), 0);
  EXPECT_TRUE(readOnly.ServiceDefinition().empty());

  ServicePropertiesDialog missing;
  EXPECT_EQ(missing.Show(system_.File("none.VelxDef"), false), -1);
  ASSERT_FALSE(missing.GetStatus().items.empty());
  EXPECT_EQ(missing.GetStatus().items[0].id, kFormNotShown);
}

TEST_F(DialogFormsTest, SizesTheServiceCannotHoldAreRefused) {
  const std::string definition =
      WriteFile("ImageService.VelxDef",
                "<Veldra><ImageServiceDefinition><Definition><Name>S</Name></Definition>"
                "<ClientInterfaceControl><MaxNCols>4096</MaxNCols><MaxNRows>4096</MaxNRows>"
                "</ClientInterfaceControl></ImageServiceDefinition></Veldra>");
  struct Case {
    const char* field;
    const char* value;
    const char* range;
  };
  const Case cases[] = {{"MaxNCols", "-5", "[1-8192]"},
                        {"MaxNRows", "99999999", "[1-8192]"},
                        {"MaxNCols", "0", "[1-8192]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    const size_t logged = windows_.DialogLog().size();
    // OK is refused with the range; the dialog is then closed without an answer.
    Steps("tab 2\n" + Retype(c.field, c.value) + "click button:OK\nanswer message ok\nclose\n");
    ServicePropertiesDialog dialog;
    EXPECT_EQ(dialog.Show(definition, false), 0) << dialog.GetStatus().ToString();
    EXPECT_TRUE(dialog.ServiceDefinition().empty());
    ASSERT_GT(windows_.DialogLog().size(), logged);
    EXPECT_EQ(windows_.DialogLog()[logged].prompt,
              std::string("Value out of range, please enter a value between ") + c.range);
  }
  // Derived tiles larger than a request can hold are refused too.
  OptimizerOptionsDialog tiles;
  ASSERT_EQ(tiles.Open(""), 1) << tiles.GetStatus().ToString();
  const size_t logged = windows_.DialogLog().size();
  Steps(Retype("OptimumNCols", "10000") + "click button:OK\nanswer message ok\nclose\n");
  EXPECT_EQ(tiles.Show(), 0);
  ASSERT_GT(windows_.DialogLog().size(), logged);
  EXPECT_EQ(windows_.DialogLog()[logged].prompt,
            "Value out of range, please enter a value between [1-8192]");
}

// Empties a text field through the keyboard.
std::string Erase(const std::string& element) {
  return "click " + element + "\npress End\npress Shift+Home\npress Delete\n";
}

TEST_F(DialogFormsTest, DerivedTileOptionsTheOptimiserCannotUseAreRefusedAndNothingIsLost) {
  struct Case {
    const char* name;
    std::string entries;  // after the tile width, before OK
    std::string refusal;  // the message's lines
  };
  const std::string noFolder = "The output folder must be given.";
  const Case cases[] = {
      {"pixel size 0", Retype("PixelSize", "0"),
       "The pixel size must be a number greater than 0, not '0'."},
      {"negative pixel size", Retype("PixelSize", "-2.5"),
       "The pixel size must be a number greater than 0, not '-2.5'."},
      {"no output folder", Erase("DerivedImagesOutputFolder"), noFolder},
      {"both", Retype("PixelSize", "0") + Erase("DerivedImagesOutputFolder"),
       "The pixel size must be a number greater than 0, not '0'.\n" + noFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizerOptionsDialog tiles;
    ASSERT_EQ(tiles.Open(""), 1) << tiles.GetStatus().ToString();
    pugi::xml_document defaults;
    ASSERT_TRUE(defaults.load_string(tiles.DefaultDerivedXml().c_str()));
    defaults.select_node("//OptimizeOptions/PixelSize").node().text().set("2.000");
    defaults.select_node("//OptimizeOptions/DerivedImagesOutputFolder").node().text().set("/s/DT");
    tiles.SetDefaultDerivedXml(Serialized(defaults));
    const size_t logged = windows_.DialogLog().size();
    // OK is refused with the reasons; the form comes back with every entry, the tile width
    // included, and takes the corrected values.
    Steps(Retype("OptimumNCols", "2048") + c.entries + "click button:OK\nanswer message ok\n" +
          Retype("PixelSize", "2.5") + Retype("DerivedImagesOutputFolder", "/data/tiles") +
          "click button:OK\n");
    ASSERT_EQ(tiles.Show(), 1) << tiles.GetStatus().ToString();
    ASSERT_GT(windows_.DialogLog().size(), logged);
    EXPECT_EQ(windows_.DialogLog()[logged].prompt,
              "These options cannot be used:\n" + c.refusal);
    const std::string& answer = tiles.OptimizerOptions();
    EXPECT_EQ(At(answer, "//PixelSize"), "2.5") << answer;
    EXPECT_EQ(At(answer, "//DerivedImagesOutputFolder"), "/data/tiles");
    EXPECT_EQ(At(answer, "//OptimumNCols"), "2048");
    EXPECT_TRUE(windows_.Input().Empty());
  }
}

TEST_F(DialogFormsTest, RasterTypeAndAddRasterOfferTheGeneratorsTypes) {
  Steps("select RasterType Scene\nclick button:OK\n");
  RasterTypeDialog type;
  ASSERT_EQ(type.Show(""), 1) << type.GetStatus().ToString();
  EXPECT_EQ(type.SelectedItem(), "Scene");

  // The caller's sources are listed one a line; a line added there is one more source.
  Steps(
      "select RasterType Scene\nclick Sources\npress Ctrl+End\npress Ctrl+Enter\ntype /c.tif\n"
      "click button:OK\n");
  AddRasterDialog add;
  ASSERT_EQ(add.Show({"/a.tif", "/b folder"}, ""), 1) << add.GetStatus().ToString();
  const std::string& parameters = add.RasterDefinitionParameters();
  EXPECT_EQ(At(parameters, "/ServiceEditor/AddRasterParameters/RasterType"), "Scene");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(parameters.c_str()));
  std::vector<std::string> sources;
  for (pugi::xpath_node source : document.select_nodes("//Sources/Source")) {
    sources.push_back(source.node().text().get());
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"/a.tif", "/b folder", "/c.tif"}));
}

TEST_F(DialogFormsTest, RasterPropertiesShowTheDefinitionForReading) {
  const std::string rpdef = WriteFile(
      "scene.RPDef",
      "<RPDef><GroupProperties><Name>scene</Name><RPDefGeneratorName>Scene</RPDefGeneratorName>"
      "<LoPixelSize>0.5</LoPixelSize><Srs><Prj>LOCAL_CS[\"x\"]</Prj></Srs></GroupProperties>"
      "<Rasters><Raster><Source>/data/scene.tif</Source><Cols>640</Cols><Rows>480</Rows>"
      "<NBands>3</NBands><PixelType>U8</PixelType></Raster></Rasters></RPDef>");
  const std::string before = TestSupport::ReadText(rpdef);
  Ui::Picture picture;
  Steps("tab 2\n");
  Picture(&picture);
  Steps(Retype("Source", "/elsewhere.tif") + "click button:OK\n");
  RasterPropertiesDialog dialog;
  EXPECT_EQ(dialog.Show(rpdef), 1) << dialog.GetStatus().ToString();
  EXPECT_EQ(TestSupport::ReadText(rpdef), before);
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(TestSupport::MatchesReferencePicture(
      picture, "outside_ui/editorui/tests/data/RasterPropertiesDialog.png"));

  Steps("click button:OK\n");
  RasterPropertiesDialog notADefinition;
  EXPECT_EQ(notADefinition.Show(WriteFile("other.xml", "<Other/>")), -1);
}

TEST_F(DialogFormsTest, FailuresReachTheCallerAsFailures) {
  // The form engine is not registered.
  ASSERT_EQ(Com::CallDllUnregisterServer(FormuloModule()), Com::S_OK);
  NewServiceParametersDialog unregistered;
  EXPECT_EQ(unregistered.Show(), -1);
  ASSERT_FALSE(unregistered.GetStatus().items.empty());
  EXPECT_EQ(unregistered.GetStatus().items[0].id, kFormNotShown);
  EXPECT_NE(unregistered.GetStatus().ToString().find("Formulo.XFDef"), std::string::npos);
  ASSERT_EQ(Com::CallDllRegisterServer(FormuloModule()), Com::S_OK);

  // The definitions are not installed.
  const std::string empty = system_.Folder("empty");
  ASSERT_TRUE(TestSupport::SetInstallHome(empty));
  ValidateOptionsDialog uninstalled;
  EXPECT_EQ(uninstalled.Show(), -1);
  ASSERT_FALSE(uninstalled.GetStatus().items.empty());
  EXPECT_EQ(uninstalled.GetStatus().items[0].id, kFormNotShown);
  EXPECT_NE(uninstalled.GetStatus().ToString().find("ValidateOptionsDialog.XADef"),
            std::string::npos);
}

// The optimiser's options come back as the element of their kind over the defaults the caller
// gave, options the form does not show passed through; adding a tile picks a size offered.
TEST_F(DialogFormsTest, OptimiserOptionsComeBackOverTheirDefaults) {
  OptimizerOptionsDialog tiles;
  ASSERT_EQ(tiles.Open(""), 1) << tiles.GetStatus().ToString();
  pugi::xml_document defaults;
  ASSERT_TRUE(defaults.load_string(tiles.DefaultDerivedXml().c_str()));
  // The optimiser fills the service's base pixel size and its images folder in.
  defaults.select_node("//OptimizeOptions/FormatName").node().text().set("JPEG2000");
  defaults.select_node("//OptimizeOptions/PixelSize").node().text().set("2.000");
  defaults.select_node("//OptimizeOptions/DerivedImagesOutputFolder").node().text().set("/s/DT");
  tiles.SetDefaultDerivedXml(Serialized(defaults));
  Steps(Retype("OptimumNCols", "512") + "click button:OK\n");
  ASSERT_EQ(tiles.Show(), 1) << tiles.GetStatus().ToString();
  EXPECT_EQ(Root(tiles.OptimizerOptions()), "OptimizeOptions") << tiles.OptimizerOptions();
  EXPECT_EQ(At(tiles.OptimizerOptions(), "/OptimizeOptions/OptimumNCols"), "512");
  EXPECT_EQ(At(tiles.OptimizerOptions(), "/OptimizeOptions/FormatName"), "JPEG2000");

  GenericPropertiesDialog add;
  ASSERT_EQ(add.Open("", "//Veldra/ServiceEditor/ServiceOverviewsParameters",
                     "//Veldra/ServiceOverviewAddParametersParent"),
            1)
      << add.GetStatus().ToString();
  ASSERT_TRUE(add.SetPickList("PixelSize", {"2", "6", "18"}));
  EXPECT_FALSE(add.SetPickList("NoSuchField", {"1"}));
  ASSERT_TRUE(defaults.load_string(add.DefaultXml().c_str()));
  defaults.select_node("//ServiceOverviewsParameters/OptimumNCols").node().text().set("300");
  add.SetDefaultXml(Serialized(defaults));
  Ui::Picture picture;
  Picture(&picture);
  Steps("select PixelSize 6\n" + Retype("DerivedImagesOutputFolder", "/s/SO") +
        "click button:OK\n");
  ASSERT_EQ(add.Show("Add Overview Level"), 1) << add.GetStatus().ToString();
  const std::string& options = add.Options();
  EXPECT_EQ(Root(options), "ServiceOverviewsParameters") << options;
  EXPECT_EQ(At(options, "//PixelSize"), "6");
  EXPECT_EQ(At(options, "//OptimumNCols"), "300");
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(TestSupport::MatchesReferencePicture(
      picture, "outside_ui/editorui/tests/data/GenericPropertiesDialog-adding.png"));

  // Properties the definitions do not hold cannot be shown.
  GenericPropertiesDialog missing;
  EXPECT_EQ(missing.Open("", "//Veldra/ServiceEditor/Nothing", "//Veldra/NothingParent"), -1);
  ASSERT_FALSE(missing.GetStatus().items.empty());
  EXPECT_EQ(missing.GetStatus().items[0].id, kFormNotShown);
  EXPECT_EQ(missing.Show(""), -1);
  EXPECT_TRUE(missing.Options().empty());
}

// Every dialog as it first shows, checked against its reference picture.
TEST_F(DialogFormsTest, PicturesOfTheDialogs) {
  const std::string definition = WriteFile(
      "ImageService.VelxDef",
      "<Veldra><ImageServiceDefinition><Definition><Name>North</Name></Definition><Metadata>"
      "<Title>North field</Title></Metadata></ImageServiceDefinition></Veldra>");
  struct Case {
    const char* name;
    std::function<int()> show;
  };
  const Case cases[] = {
      {"NewServiceParametersDialog", [] { return NewServiceParametersDialog().Show(); }},
      {"ServicePropertiesDialog",
       [&] { return ServicePropertiesDialog().Show(definition, false); }},
      {"AddRasterDialog", [] { return AddRasterDialog().Show({"/data/a.tif"}, ""); }},
      {"RasterTypeDialog", [] { return RasterTypeDialog().Show(""); }},
      {"ValidateOptionsDialog", [] { return ValidateOptionsDialog().Show(); }},
      {"BuilderOptionsDialog", [] { return BuilderOptionsDialog().Show("", true, true); }},
      {"OptimizerOptionsDialog",
       [] {
         OptimizerOptionsDialog dialog;
         return dialog.Open("") > 0 ? dialog.Show() : -1;
       }},
      {"GenericPropertiesDialog",
       [] {
         GenericPropertiesDialog dialog;
         return dialog.Open("", "//Veldra/ServiceEditor/ServiceOverviewsParameters",
                            "//Veldra/ServiceOverviewsParametersParent") > 0
                    ? dialog.Show("")
                    : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ui::Picture picture;
    Picture(&picture);
    Steps("click button:Cancel\n");
    EXPECT_EQ(c.show(), 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(TestSupport::MatchesReferencePicture(
        picture, std::string("outside_ui/editorui/tests/data/") + c.name + ".png"));
  }
}

// On a desktop (an Xvfb display of the test's own) the dialog is a live window of this process;
// xdotool clears the first check box with the space bar and presses OK by its accelerator.
TEST_F(DialogFormsTest, LiveOnAVirtualDisplayDrivenWithXdotool) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  TestSupport::VirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  system_.Environment().Set("DISPLAY", display.Name());
  Ui::WindowSystem live(Ui::WindowSystem::DisplayMode::kLive);
  live.SetModalTimeLimit(std::chrono::seconds(60));
  TestSupport::ChildOptions options;
  options.environment = {"DISPLAY=" + display.Name()};
  options.nullStdio = true;
  TestSupport::ChildProcess xdotool;  // stopped when the test ends, whatever happens
  const std::string script =
      "w=$(xdotool search --sync --onlyvisible --name '^Validate Options$' | head -n 1) && "
      "xdotool windowfocus --sync $w sleep 0.3 key space sleep 0.3 key alt+o";
  ASSERT_TRUE(xdotool.Start("sh", {"-c", script}, options));
  ValidateOptionsDialog dialog;
  EXPECT_EQ(dialog.Show(), 1) << dialog.GetStatus().ToString();
  EXPECT_EQ(xdotool.Wait(30000), 0);
  EXPECT_EQ(At(dialog.ValidateOptions(), "//ValidateRPDefs"), "false");
  EXPECT_EQ(At(dialog.ValidateOptions(), "//ValidateRasterSrc"), "true");
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceEditorUI
