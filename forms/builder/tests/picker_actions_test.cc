// Picker buttons of a shown form as a person uses them: buttons whose word names no action only
// give the focus back to their field; the projection button adds references from projection
// files or, where the GIS platform is installed, from its spatial-reference dialog; and the
// information button shows what was added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/builder/tests/shown_form.h"
#include "forms/control_tag.h"
#include "forms/object/xfdef.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/driver.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::ComboBox;
using Platform::Ui::DialogAnswer;
using Platform::Ui::Target;
using Platform::Ui::UiDriver;
using Platform::Ui::Window;
using Platform::Ui::WindowSystem;

class PickerActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appData_.Folder().Environment().Set("VELDRA_DRIVE_ROOT", appData_.Folder().path());
  }
  // The value control of an element (its Tag names it).
  Window* ControlOf(const std::string& name) {
    for (Window* c : form_.PageWindow()->Controls()) {
      if (c->Index() >= 0 && !c->Tag().empty() && xMain::GetTagField(c->Tag(), 0, nullptr) == name)
        return c;
    }
    return nullptr;
  }
  // The companion button of a field whose action word is `word` (any word when empty).
  Window* ButtonOf(const Window& field, const std::string& word) {
    const std::string owner = std::to_string(field.hWnd()) + ",12,";
    for (Window* c : form_.PageWindow()->Controls()) {
      if (c->Index() >= 0 && c->Name() == "ctrl_btn" && c->Tag().rfind(owner, 0) == 0 &&
          (word.empty() || xMain::GetTagField(c->Tag(), 2, nullptr) == word)) {
        return c;
      }
    }
    return nullptr;
  }
  std::vector<std::string> Entries(const ComboBox& combo) {
    std::vector<std::string> entries;
    for (int32_t i = 0; i < combo.ListCount(); ++i) entries.push_back(combo.List(i));
    return entries;
  }

  Testing::PrivateAppData appData_{"veldra-picker-actions"};
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
  XFDef form_{system_};
};

// "SLIDER" and words outside the action list (compared with their letter case) open nothing and
// change nothing: the field only gets the focus back.
TEST_F(PickerActionTest, AButtonWhoseWordNamesNoActionOnlyGivesTheFocusBack) {
  struct Case {
    const char* what;
    const char* field;
    const char* word;  // written into the button's Tag; empty: as the builder made it
  };
  const Case cases[] = {
      {"a picker kind without an action", "Template", ""},
      {"a colour picker written in lower case", "Shade", ""},
      {"the slider word", "Template", "SLIDER"},
      {"a date word in lower case", "Template", "date"},
  };
  form_.SetXADef(
      "<Job><Template Template_LIST_=\"[TPDef]\">t</Template>"
      "<Shade Shade_LIST_=\"[color]\">255</Shade><Other>o</Other></Job>");
  form_.SetXFDef("<Job><xfd_header/><Template/><Shade/><Other/></Job>");
  form_.SetInputXml("<Job><Template>plain</Template><Shade>255</Shade><Other>o</Other></Job>");
  form_.SetModeless(true);
  ASSERT_TRUE(form_.show()) << form_.StatusString();
  driver_.Pump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window* field = ControlOf(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetKind(), Platform::Ui::Kind::kTextBox);
    Window* button = ButtonOf(*field, "");
    ASSERT_NE(button, nullptr);
    const std::string kept = button->Tag();
    if (*c.word != '\0') button->SetTag(std::to_string(field->hWnd()) + ",12," + c.word + ",");
    const std::string before = field->WindowText();
    driver_.Click(*ControlOf("Other"));
    ASSERT_NE(Platform::Ui::GetFocus(), field->hWnd());
    const size_t dialogs = system_.DialogLog().size();
    const size_t forms = system_.Forms().size();
    driver_.Click(*button);
    driver_.Pump();
    EXPECT_EQ(Platform::Ui::GetFocus(), field->hWnd());
    EXPECT_EQ(field->WindowText(), before);
    EXPECT_EQ(system_.DialogLog().size(), dialogs);
    EXPECT_EQ(system_.Forms().size(), forms);
    button->SetTag(kept);
  }
}

// Without the GIS platform the projection button asks for projection files (several may be
// chosen; the option words of the field do not count) and adds one entry per line read, named
// by the line's first quoted text; a file that cannot be read adds nothing.
TEST_F(PickerActionTest, TheProjectionButtonAddsTheReferencesOfProjectionFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"two files of one line", {"C:\\prj\\a.prj", "C:\\prj\\b.prj"}, {"WGS 84", "Grid North"}},
      {"a file that cannot be read", {"C:\\prj\\a.prj", "C:\\prj\\gone.prj"}, {"WGS 84"}},
      {"a file of two lines", {"C:\\prj\\two.prj"}, {"Lines One", "Lines Two"}},
  };
  TestSupport::WriteText(appData_.Folder().File("prj/a.prj"), "GEOGCS[\"WGS 84\",DATUM[\"D\"]]");
  TestSupport::WriteText(appData_.Folder().File("prj/b.prj"),
                         "PROJCS[\"Grid North\",GEOGCS[\"x\"]]\r\n");
  TestSupport::WriteText(appData_.Folder().File("prj/two.prj"),
                         "GEOGCS[\"Lines One\"]\rGEOGCS[\"Lines Two\"]\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Testing::PrivateAppData fresh("veldra-projection-files");  // no references from earlier cases
    XFDef form(system_);
    Window* field = nullptr;
    Window* button = nullptr;
    ASSERT_TRUE(Testing::ShowPickerField(
        form, driver_, "Srs", "Srs_LIST_=\"[PRJ=C:\\prj,,FILETITLEONLY]\"", "", &field, &button));
    auto& combo = dynamic_cast<ComboBox&>(*field);
    Window* prj = nullptr;
    for (Window* w : form.PageWindow()->Controls()) {
      if (w->Name() == "ctrl_btn" && w->Index() >= 0 &&
          xMain::GetTagField(w->Tag(), 2, nullptr) == "PRJ" &&
          xMain::GetTagField(w->Tag(), 0, nullptr) == std::to_string(field->hWnd()))
        prj = w;
    }
    ASSERT_NE(prj, nullptr);
    const std::vector<std::string> before = Entries(combo);
    driver_.QueueAnswer(DialogAnswer::OpenFiles(c.files));
    const size_t dialogs = system_.DialogLog().size();
    driver_.Click(*prj);
    driver_.Pump();
    ASSERT_EQ(system_.DialogLog().size(), dialogs + 1);
    const Platform::Ui::DialogRecord& asked = system_.DialogLog().back();
    EXPECT_EQ(asked.title, "Select spatial reference file");
    EXPECT_EQ(asked.filter, std::string("Coordinate Systems file (*.prj)") + '\0' + "*.prj" + '\0' +
                                "All files (*.*)" + '\0' + "*.*" + '\0' + '\0');
    EXPECT_NE(asked.flags & Platform::Ui::kOfnAllowMultiSelect, 0u);
    EXPECT_NE(asked.initialFolder.find("Selvix\\Coordinate Systems"), std::string::npos)
        << asked.initialFolder;
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(Entries(combo), expected);
    EXPECT_EQ(combo.Text(), c.added.back());
    EXPECT_EQ(Platform::Ui::GetFocus(), field->hWnd());
    for (const std::string& name : c.added) {
      EXPECT_NE(form.getProperty("{SRS}" + name).find("\"" + name + "\""), std::string::npos);
    }
    (void)form.FrameWrapper()->Form().Unload();
  }
}

// Where the GIS platform is installed, the projection button opens its spatial-reference dialog
// (the button's own Tag is the same afterwards); the chosen reference joins the list, selected,
// and the information button shows its definition one clause a line.
TEST_F(PickerActionTest, WithThePlatformTheProjectionButtonAddsTheChosenReference) {
  namespace Reg = Platform::Registry;
  Reg::RegistryKey key;
  ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Selvix", &key),
            Reg::kSuccess);
  ASSERT_EQ(key.SetValue("InstallDir", Reg::Value::String("C:\\Selvix\\")), Reg::kSuccess);
  form_.SetAllowPopups(true);
  Window* field = nullptr;
  Window* button = nullptr;
  ASSERT_TRUE(
      Testing::ShowPickerField(form_, driver_, "Srs", "Srs_LIST_=\"[PRJ]\"", "", &field, &button));
  auto& combo = dynamic_cast<ComboBox&>(*field);
  Window* prj = ButtonOf(*field, "PRJ");
  Window* info = ButtonOf(*field, "SRSINFO");
  ASSERT_NE(prj, nullptr);
  ASSERT_NE(info, nullptr);
  const std::string tag = prj->Tag();
  const std::vector<std::string> before = Entries(combo);
  driver_.QueueClick(Target::In("SpatialReferenceDialog", "search"))
      .QueueType("EPSG:4326")
      .QueueClick(Target::Button("OK", "SpatialReferenceDialog"));
  driver_.Click(*prj);
  driver_.Pump();
  EXPECT_TRUE(system_.Input().Empty());
  EXPECT_EQ(prj->Tag(), tag);
  std::vector<std::string> expected = before;
  expected.push_back("WGS 84");
  EXPECT_EQ(Entries(combo), expected);
  EXPECT_EQ(combo.Text(), "WGS 84");
  EXPECT_EQ(form_.getProperty("VORNFILTERSPATIALREFERENCES_FLDR"), "C:\\");
  const std::string definition = form_.getProperty("{SRS}WGS 84");
  ASSERT_EQ(definition.rfind("GEOGCS[\"WGS 84\",", 0), 0u) << definition;
  ASSERT_EQ(definition.find('\n'), definition.size() - 1) << "one line, then CR LF";

  driver_.QueueAnswer(DialogAnswer::MessageBoxButton(Platform::Ui::kIdOk));
  driver_.Click(*info);
  driver_.Pump();
  ASSERT_FALSE(system_.DialogLog().empty());
  EXPECT_EQ(system_.DialogLog().back().title, "Spatial Reference System");
  std::string lines = definition;
  for (size_t at = lines.find(','); at != std::string::npos; at = lines.find(',', at + 3))
    lines.insert(at + 1, "\r\n");
  EXPECT_EQ(system_.DialogLog().back().prompt, lines);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
