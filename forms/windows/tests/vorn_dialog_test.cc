// The GIS platform's dialogs as the form engine's wrapper runs them: the catalog browser's open
// and save runs with their result layouts, the spatial-reference dialog creating or editing a
// reference, the filter words, and whether the platform counts as present.
#include "forms/windows/vorn_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "forms/form_strings.h"
#include "platform/registry/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/driver.h"
#include "platform/ui/window_system.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Ui::Target;
using Platform::Ui::UiDriver;
using Platform::Ui::WindowSystem;

const std::string kNul(1, '\0');

// A one-cell grid GDAL opens, so the catalog lists the file as a dataset.
const char* const kGrid = "ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\n";

class VornDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Environment().Set("VELDRA_DRIVE_ROOT", folder_.path());
    TestSupport::WriteText(folder_.File("data/a.asc"), kGrid);
    TestSupport::WriteText(folder_.File("data/b.asc"), kGrid);
    TestSupport::WriteText(folder_.File("data/notes.txt"), "not a dataset");
  }

  TestSupport::PrivateSystem folder_{"veldra-vorn-dialog"};
  WindowSystem system_{WindowSystem::DisplayMode::kHeadless};
  UiDriver driver_{system_};
};

// The catalog browser lists C:\data as a.asc, b.asc (the text file is no dataset).
TEST_F(VornDialogTest, CatalogRunsLayOutTheirResultLikeTheFileDialog) {
  struct Case {
    const char* what;
    const char* filter;
    int32_t openMode;
    bool multiSelect;
    std::vector<int32_t> picked;  // list rows, the later ones with Ctrl held
    const char* typed;            // the name typed in a save run
    bool chosen;
    std::string selection;
  };
  const Case cases[] = {
      {"one dataset, filter in lower case",
       "vornFilterDatasets",
       0,
       false,
       {1},
       "",
       true,
       "C:\\data\\b.asc" + kNul + kNul},
      {"multiple selection with one dataset",
       "VORNFILTERDATASETS",
       0,
       true,
       {0},
       "",
       true,
       "C:\\data" + kNul + "a.asc" + kNul + kNul},
      {"multiple selection with two datasets",
       "VORNFILTERDATASETS",
       0,
       true,
       {0, 1},
       "",
       true,
       "C:\\data" + kNul + "a.asc" + kNul + "b.asc" + kNul + kNul},
      {"save run",
       "VORNFILTERDATASETS",
       1,
       true,
       {},
       "out.tif",
       true,
       "C:\\data\\out.tif" + kNul + kNul},
      {"cancelled", "VORNFILTERDATASETS", 0, false, {}, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clsVornDialog dialog;
    dialog.filter(c.filter);
    dialog.Title("Choose");
    dialog.StartingLocation("  C:\\data  ");
    dialog.OpenMode(c.openMode);
    dialog.AllowMultiSelect(c.multiSelect);
    EXPECT_EQ(dialog.StartingLocation(), "C:\\data");
    EXPECT_EQ(dialog.filter(), ToUpper(c.filter));
    for (size_t i = 0; i < c.picked.size(); ++i) {
      const int32_t row = c.picked[i];
      const int16_t shift = i == 0 ? 0 : Platform::Ui::kCtrlMask;
      driver_.QueueAction("pick a row", [row, shift](WindowSystem& system) {
        UiDriver driver(system);
        auto& list =
            dynamic_cast<Platform::Ui::ListBox&>(driver.Get(Target::In("GxDialog", "items")));
        driver.Select(list, row, shift);
      });
    }
    if (*c.typed != '\0') {
      driver_.QueueClick(Target::In("GxDialog", "name")).QueueType(c.typed);
    }
    driver_.QueueClick(
        Target::Button(c.chosen ? (c.openMode == 1 ? "Save" : "Open") : "Cancel", "GxDialog"));
    EXPECT_EQ(dialog.DoModalRun(0), c.chosen);
    EXPECT_TRUE(system_.Input().Empty());
    EXPECT_EQ(dialog.Selection(), c.selection);
    EXPECT_EQ(dialog.SelectedLocation(), c.chosen ? "C:\\data\\" : "");
    EXPECT_FALSE(dialog.NewSRSDialog());
    system_.Input().Clear();
  }
}

TEST_F(VornDialogTest, ACancelledRunKeepsTheLastResultAndAnUnknownFilterShowsNothing) {
  clsVornDialog dialog;
  dialog.filter("VornFilterDatasets");
  dialog.StartingLocation("C:\\data");
  driver_.QueueSelect(Target::In("GxDialog", "items"), 0).QueueClick(Target::Button("Open"));
  ASSERT_TRUE(dialog.DoModalRun(0));
  const std::string first = "C:\\data\\a.asc" + kNul + kNul;
  ASSERT_EQ(dialog.Selection(), first);
  driver_.QueueClick(Target::Button("Cancel"));
  EXPECT_FALSE(dialog.DoModalRun(0));
  EXPECT_EQ(dialog.Selection(), first);

  bool shown = false;
  driver_.QueueAction("a dialog came up", [&shown](WindowSystem&) { shown = true; });
  dialog.filter("VornFilterRasters");
  EXPECT_FALSE(dialog.DoModalRun(0));
  EXPECT_FALSE(shown);
  EXPECT_EQ(dialog.Selection(), first);
  system_.Input().Clear();
}

// The spatial-reference dialog opens on the given reference only when asked to load one; its
// choice is the reference's definition, one line, without NUL.
TEST_F(VornDialogTest, TheSpatialReferenceDialogCreatesOrEditsAReference) {
  struct Case {
    const char* what;
    bool load;
    const char* given;
    const char* search;  // what the dialog's search box shows when it opens
    const char* typed;   // typed into the search box before OK; empty: OK at once
    const char* name;    // the chosen reference's name in its definition
  };
  const Case cases[] = {
      {"a new reference", false, "EPSG:3857", "", "EPSG:4326", "\"WGS 84\""},
      {"editing the given one", true, "  EPSG:3857  ", "WGS 84 / Pseudo-Mercator", "",
       "\"WGS 84 / Pseudo-Mercator\""},
      {"asked to load, nothing given", true, "", "", "EPSG:4326", "\"WGS 84\""},
      // A kept definition the platform cannot read: the user chooses anew rather than nothing
      // happening.
      {"asked to load what names no system", true, "GEOGCS[\"Nowhere\"]", "", "EPSG:4326",
       "\"WGS 84\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clsVornDialog dialog;
    dialog.filter("vornfilterspatialreferences");
    dialog.LoadSRS(c.load);
    dialog.SRSString(c.given);
    std::string opened = "<not shown>";
    driver_.QueueAction("read the search box", [&opened](WindowSystem& system) {
      opened = UiDriver(system).Get(Target::In("SpatialReferenceDialog", "search")).WindowText();
    });
    if (*c.typed != '\0') {
      driver_.QueueClick(Target::In("SpatialReferenceDialog", "search")).QueueType(c.typed);
    }
    driver_.QueueClick(Target::Button("OK", "SpatialReferenceDialog"));
    ASSERT_TRUE(dialog.DoModalRun(0));
    EXPECT_EQ(opened, c.search);
    EXPECT_TRUE(dialog.NewSRSDialog());
    EXPECT_EQ(dialog.SelectedLocation(), "C:\\");
    const std::string& text = dialog.Selection();
    EXPECT_NE(text.find(c.name), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_LE(text.size(), 2048u);
  }
  clsVornDialog cancelled;
  cancelled.filter("VORNFILTERSPATIALREFERENCES");
  driver_.QueueClick(Target::Button("Cancel", "SpatialReferenceDialog"));
  EXPECT_FALSE(cancelled.DoModalRun(0));
  EXPECT_EQ(cancelled.Selection(), "");
  EXPECT_EQ(cancelled.SelectedLocation(), "");
}

TEST_F(VornDialogTest, ThePlatformIsPresentWhenItsInstallFolderIsRegistered) {
  namespace Reg = Platform::Registry;
  EXPECT_FALSE(clsVornDialog().IsSystemSelvix());
  EXPECT_EQ(clsVornDialog().SelvixIntallDir(), "");
  Reg::RegistryKey key;
  ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Selvix", &key),
            Reg::kSuccess);
  ASSERT_EQ(key.SetValue("Version", Reg::Value::String("1")), Reg::kSuccess);
  EXPECT_FALSE(clsVornDialog().IsSystemSelvix());
  ASSERT_EQ(key.SetValue("InstallDir", Reg::Value::String("C:\\Selvix\\")), Reg::kSuccess);
  EXPECT_TRUE(clsVornDialog().IsSystemSelvix());
  EXPECT_EQ(clsVornDialog().SelvixIntallDir(), "C:\\Selvix\\");
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
