// A live form as a screen reader finds it: the sample survey form shown on an Xvfb display of
// the test's own, its accessible tree walked in-process through the desktop's accessibility
// layer. Every control of the page that shows is there with its role and its name (the caption
// of its description label or its own), the focused field is marked, and a disabled control is
// reported as such. Skips only when Xvfb is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/builder/tests/shown_form.h"
#include "forms/control_tag.h"
#include "forms/object/xfdef.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/live_display.h"
#include "platform/ui/window_system.h"
#include "tests/support/build_paths.h"
#include "tests/support/ui/virtual_display.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::AccessibleNode;
using Platform::Ui::WindowSystem;

const AccessibleNode* Find(const std::vector<AccessibleNode>& tree, const std::string& role,
                           const std::string& name) {
  for (const AccessibleNode& node : tree) {
    if (node.role == role && node.name == name) return &node;
  }
  return nullptr;
}

TEST(LiveAccessibilityTest, EveryControlOfALiveFormIsFoundWithItsRoleAndName) {
  if (!TestSupport::XvfbAndXdotoolInstalled()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  Testing::PrivateAppData appData("veldra-live-accessibility");
  TestSupport::NamedVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  WindowSystem system(WindowSystem::DisplayMode::kLive);
  ASSERT_TRUE(system.IsLive());
  XFDef form(system);
  form.SetXADef(TestSupport::SourcePath("tools/veldra-form/samples/survey.XADef"));
  form.SetXFDef(TestSupport::SourcePath("tools/veldra-form/samples/survey.XFDef"));
  form.SetInputXml(TestSupport::SourcePath("tools/veldra-form/samples/survey.xml"));
  form.SetModeless(true);
  ASSERT_TRUE(form.show()) << form.StatusString();
  Platform::Ui::Form& frame = form.FrameWrapper()->Form();
  system.Live()->Flush();

  struct Expected {
    const char* role;
    const char* name;
    const char* shows;
  };
  const std::vector<Expected> expected = {
      {"text", "Survey name", "North field"},
      {"text", "Operator", "Ann"},
      {"text", "Notes", "Calm wind"},
      {"text", "Flight lines", "12"},
      {"text", "Overlap", "0.6"},
      {"check box", "Active", ""},
      {"label", "Survey name", ""},
      {"label", "lines", ""},
      {"push button", "OK", ""},
      {"push button", "Cancel", ""},
      {"page tab list", "", ""},
  };
  std::vector<AccessibleNode> tree = system.Live()->AccessibleTree(frame);
  ASSERT_FALSE(tree.empty());
  for (const Expected& e : expected) {
    SCOPED_TRACE(std::string(e.role) + " " + e.name);
    const AccessibleNode* node = Find(tree, e.role, e.name);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->enabled);
    EXPECT_TRUE(node->showing);
    if (e.shows[0] != '\0') {
      EXPECT_EQ(node->description, e.shows);
    }
  }
  // Every value control of the page that shows has an object of its own.
  int valueControls = 0;
  for (Platform::Ui::Window* control : form.PageWindow()->Controls()) {
    if (control->Index() < 0 || control->Tag().empty() || !control->IsShown()) continue;
    if (control->GetKind() != Platform::Ui::Kind::kTextBox &&
        control->GetKind() != Platform::Ui::Kind::kCheckBox) {
      continue;
    }
    ++valueControls;
  }
  int named = 0;
  for (const AccessibleNode& node : tree) {
    if ((node.role == "text" || node.role == "check box") && !node.name.empty()) ++named;
  }
  EXPECT_EQ(named, valueControls);
  // The focus is on the first field; it follows the keyboard.
  EXPECT_TRUE(Find(tree, "text", "Survey name")->focused);
  EXPECT_FALSE(Find(tree, "text", "Operator")->focused);
  Platform::Ui::Window* operatorField = nullptr;
  for (Platform::Ui::Window* control : form.PageWindow()->Controls()) {
    if (control->Index() >= 0 &&
        xMain::GetTagField(control->Tag(), kTagName, nullptr) == "Operator") {
      operatorField = control;
    }
  }
  ASSERT_NE(operatorField, nullptr);
  operatorField->SetFocus();
  operatorField->SetEnabled(false);
  tree = system.Live()->AccessibleTree(frame);
  EXPECT_FALSE(Find(tree, "text", "Survey name")->focused);
  EXPECT_FALSE(Find(tree, "text", "Operator")->enabled);
  (void)frame.Unload();
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
