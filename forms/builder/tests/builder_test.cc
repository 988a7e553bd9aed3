// The form builder on small definitions: pages, controls of each kind with their Tag records,
// positions and sizes, default buttons.
#include <gtest/gtest.h>

#include <string>

#include "forms/object/xfdef.h"
#include "platform/ui/driver.h"
#include "platform/ui/render.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::WindowSystem;

const char* const kXad =
    "<Job>"
    "<Name Name_DESCRIPTION_=\"Job name\" Name_ID_=\"name\">Survey</Name>"
    "<Count Count_TYPE_=\"INT\" Count_UOM_=\"pcs\">3</Count>"
    "<Ratio Ratio_TYPE_=\"FLOAT\">0.5</Ratio>"
    "<Active Active_TYPE_=\"BOOL\" Active_DESCRIPTION_=\"Active\">true</Active>"
    "<Kind Kind_LIST_=\"r:Raster;e:Elevation\" Kind_VALIDATIONRULE_=\"_LIST_\">e</Kind>"
    "<Day Day_TYPE_=\"DATE\">20240305</Day>"
    "<Folder Folder_LIST_=\"[DIR=C:\\data]\">C:\\data</Folder>"
    "<Note Note_TYPE_=\"MEMO\">first</Note>"
    "</Job>";

const char* const kXfd =
    "<Job><xfd_header CAPTION=\"Job\"/>"
    "<__TAB__ index=\"1\" heading=\"General\">"
    "<__HEADING__>Identity</__HEADING__><Name/><Count/><Ratio/><Active/>"
    "</__TAB__>"
    "<__TAB__ index=\"2\" heading=\"More\"><Kind/><Day/><Folder/><Note/></__TAB__>"
    "</Job>";

const char* const kXml =
    "<Job><Name>North</Name><Count>7</Count><Ratio>1.25</Ratio><Active>yes</Active>"
    "<Kind>e</Kind><Day>20240305</Day><Folder>C:\\data</Folder><Note>a note</Note></Job>";

class BuilderTest : public ::testing::Test {
 protected:
  void Show() {
    form_.SetXADef(kXad);
    form_.SetXFDef(kXfd);
    form_.SetInputXml(kXml);
    form_.SetModeless(true);
    ASSERT_TRUE(form_.show()) << form_.StatusId() << " " << form_.StatusString();
  }
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  Platform::Ui::UiDriver driver_{system_};
  XFDef form_{system_};
};

TEST_F(BuilderTest, Scratch) {
  Show();
  xmlWin& page = *form_.PageWindow();
  for (auto* c : page.Controls()) {
    if (c->Visible() && !c->Tag().empty())
      fprintf(stderr, "%s(%d) tag=%s text=%s\n", c->Name().c_str(), c->Index(), c->Tag().c_str(),
              c->WindowText().c_str());
  }
  ASSERT_TRUE(driver_.Picture(form_.FrameWrapper()->Form(), "/tmp/builder_scratch.png"));
  page.ctrl_tab().SelectTab(2);
  ASSERT_TRUE(driver_.Picture(form_.FrameWrapper()->Form(), "/tmp/builder_scratch2.png"));
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
