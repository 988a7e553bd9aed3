/*
 * Runs the editor dialogs against preset files in place of a user's answers. The fixture points a
 * registry setting at a folder, each case writes "<dialog>.xml" there, and Show turns that file
 * into the dialog's result. The cases pin down the three answers of Show: 1 when a preset
 * answered, 0 when the dialog was cancelled, and -1 when the preset could not be used. After Show
 * they read the resulting document or the status items from the same dialog object.
 */
#include "outside_ui/editorui/editor_dialogs.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "platform/registry/registry.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::ServiceEditorUI {
namespace {

namespace Reg = Platform::Registry;

// A private registry whose settings name a preset folder of the test.
class EditorDialogsTest : public ::testing::Test {
 protected:
  // The folder must be in the registry before a case shows its first dialog. A failed ASSERT here
  // ends the test before its body runs.
  void SetUp() override {
    presets_ = system_.Folder("presets");
    Reg::RegistryKey key;
    ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kCurrentUser, kSettingsKey, &key),
              Reg::kSuccess);
    ASSERT_EQ(key.SetValue(kPresetFolderValue, Reg::Value::String(presets_)), Reg::kSuccess);
  }
  // The file name is the dialog's class name, so Preset("RasterTypeDialog", ...) writes
  // RasterTypeDialog.xml. A second call with the same name puts a new answer in place of the old
  // one.
  void Preset(const std::string& dialog, const std::string& xml) {
    TestSupport::WriteText(presets_ + "/" + dialog + ".xml", xml);
  }

  // GoogleTest builds a new fixture for each test, so the presets of one test are not seen by the
  // next.
  TestSupport::PrivateSystem system_{"veldra-dialogs"};
  std::string presets_;
};

TEST_F(EditorDialogsTest, WithoutAPresetEveryDialogIsCancelled) {
  const std::string definition = system_.File("ImageService.VelxDef");
  TestSupport::WriteText(definition, "<Veldra><ImageServiceDefinition/></Veldra>");
  EXPECT_EQ(NewServiceParametersDialog().Show(), 0);
  EXPECT_EQ(ServicePropertiesDialog().Show(definition, false), 0);
  EXPECT_EQ(AddRasterDialog().Show({}, definition), 0);
  EXPECT_EQ(RasterTypeDialog().Show(definition), 0);
  EXPECT_EQ(RasterPropertiesDialog().Show(definition), 0);
  EXPECT_EQ(ValidateOptionsDialog().Show(), 0);
  BuilderOptionsDialog build;
  EXPECT_EQ(build.Show("", true, true), 0);
  // ASSERT rather than EXPECT, because the next line reads items[0] and must not run on an empty
  // list.
  ASSERT_EQ(build.GetStatus().items.size(), 1u);
  EXPECT_EQ(build.GetStatus().items[0].id, kDialogCancelled);
  EXPECT_TRUE(build.BuildOptions().empty());
}

TEST_F(EditorDialogsTest, PresetsAnswerTheDocumentsTheirCallersExpect) {
  Preset("NewServiceParametersDialog",
         "<NewServiceParameters><FilePath>/s</FilePath><Name>S</Name></NewServiceParameters>");
  NewServiceParametersDialog created;
  EXPECT_EQ(created.Show(), 1);
  EXPECT_NE(created.NewServiceParameters().find("<Name>S</Name>"), std::string::npos);

  Preset("RasterTypeDialog",
         "<RasterTypeDialog><RasterType> Scene </RasterType></RasterTypeDialog>");
  RasterTypeDialog type;
  EXPECT_EQ(type.Show(""), 1);
  // The preset holds " Scene " with blanks around it; the selected item is expected without them.
  EXPECT_EQ(type.SelectedItem(), "Scene");

  // The caller's sources replace the preset's.
  Preset("AddRasterDialog",
         "<AddRasterParameters><RasterType>Raster</RasterType><Sources><Source>/old</Source>"
         "</Sources></AddRasterParameters>");
  AddRasterDialog add;
  EXPECT_EQ(add.Show({"/a.tif", "/b.tif"}, ""), 1);
  pugi::xml_document parameters;
  ASSERT_TRUE(parameters.load_string(add.RasterDefinitionParameters().c_str()));
  // Two sources, not three: "/old" from the preset must be gone, and the caller's order is kept,
  // with "/a.tif" first.
  EXPECT_EQ(parameters.select_nodes("//Sources/Source").size(), 2u);
  EXPECT_STREQ(parameters.select_node("//Sources/Source").node().child_value(), "/a.tif");

  // Build options: the defaults, DeriveBoundary pre-checked with a preview offered, then the
  // preset's choices.
  Preset("BuilderOptionsDialog", "<Build><CompileService>True</CompileService></Build>");
  BuilderOptionsDialog build;
  // Each option tests one origin: DeriveBoundary comes in as False and must end as True,
  // ViewPointShift is True only in the caller's document, and CompileService is True only in the
  // preset.
  EXPECT_EQ(build.Show("<Build><DeriveBoundary>False</DeriveBoundary><ViewPointShift>True"
                       "</ViewPointShift></Build>",
                       true, true),
            1);
  pugi::xml_document options;
  ASSERT_TRUE(options.load_string(build.BuildOptions().c_str()));
  EXPECT_STREQ(options.select_node("/Build/DeriveBoundary").node().child_value(), "True");
  EXPECT_STREQ(options.select_node("/Build/ViewPointShift").node().child_value(), "True");
  EXPECT_STREQ(options.select_node("/Build/CompileService").node().child_value(), "True");

  // Service properties: the preset's settings applied to the definition; read-only: cancelled.
  const std::string definition = system_.File("ImageService.VelxDef");
  TestSupport::WriteText(definition,
                         "<Veldra><ImageServiceDefinition><Definition><Name>A</Name></Definition>"
                         "</ImageServiceDefinition></Veldra>");
  // Definition/Name exists and changes from A to B; Info/StatusMsg is not in the definition, so
  // applying the preset has to create both elements.
  Preset("ServicePropertiesDialog",
         "<ServicePropertiesDialog><Set Path=\"Definition/Name\">B</Set>"
         "<Set Path=\"Info/StatusMsg\">ok</Set></ServicePropertiesDialog>");
  ServicePropertiesDialog properties;
  // The preset is present here, so the 0 comes from the read-only flag alone. The same object is
  // then shown again and must answer 1.
  EXPECT_EQ(properties.Show(definition, true), 0);
  EXPECT_EQ(properties.Show(definition, false), 1);
  pugi::xml_document changed;
  ASSERT_TRUE(changed.load_string(properties.ServiceDefinition().c_str()));
  EXPECT_STREQ(changed.select_node("//Definition/Name").node().child_value(), "B");
  EXPECT_STREQ(changed.select_node("//Info/StatusMsg").node().child_value(), "ok");
}

TEST_F(EditorDialogsTest, APresetThatDoesNotReadFailsTheDialog) {
  // An element that is never closed, a well-formed document with another root, and an empty file.
  // An empty preset is an error (-1), unlike an absent one, which cancels (0).
  const struct { const char* text; } cases[] = {{"<ValidateOptions>"}, {"<Other/>"}, {""}};
  for (const auto& c : cases) {
    Preset("ValidateOptionsDialog", c.text);
    ValidateOptionsDialog dialog;
    EXPECT_EQ(dialog.Show(), -1) << c.text;
    EXPECT_EQ(dialog.GetStatus().items.at(0).id, kPresetNotValid) << c.text;
    EXPECT_TRUE(dialog.ValidateOptions().empty());
  }
  Preset("ValidateOptionsDialog",
         "<ValidateOptions><CompileService>False</CompileService>"
         "</ValidateOptions>");
  ValidateOptionsDialog dialog;
  // A readable preset under the same name succeeds after the three failures, so a failure must not
  // stick to the dialog's name.
  EXPECT_EQ(dialog.Show(), 1);
  EXPECT_NE(dialog.ValidateOptions().find("CompileService"), std::string::npos);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceEditorUI
