/*
 * Runs the service builder on a small service and checks what it reports and what it leaves
 * behind. The fixture adds four rasters, takes the builder from the group's workspace and records
 * its progress events; a test then sets the build options, calls Build and looks at the events,
 * the service properties and the files written. Options are merged into those already set, so a
 * test that wants certain steps alone has to switch the others off by name. The last two tests
 * obtain the options from the build dialog, answered first by a preset file and then by queued
 * input on a headless form.
 */
#include "editor/service_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>
#include <vector>

#include "editor/service_editor_workspace.h"
#include "editor/tests/service_with_rasters.h"
#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "platform/ui/window_system.h"
#include "tests/support/reporting/collected_lines.h"
#include "tools/veldra-form/input_steps.h"

namespace Editora::testing_rasters {
namespace {

namespace Reg = QUARLO::Veldra::Platform::Registry;
namespace TestSupport = QUARLO::Veldra::TestSupport;

// An absent property reads as empty text, for which std::stod would throw. Turning it into 0 lets
// the greater-than-zero checks fail normally instead.
double Number(const std::string& text) { return text.empty() ? 0.0 : std::stod(text); }

// A copy of one progress notification, kept because the handler's arguments are passed by
// reference and are needed after the build.
struct Event {
  double progress;
  std::string text;
  std::string process;
  int result;
};

// A service with four overlapping 16 x 16 rasters (10 m pixels) added through the model, and the
// builder of its workspace.
class ServiceBuilderTest : public ServiceWithRasters {
 protected:
  void SetUp() override {
    ServiceWithRasters::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before the service is used.
    if (HasFatalFailure()) return;
    std::vector<RasterEntry> entries;
    // The index gives the grid place: i % 2 is the column and i / 2 the row. A raster is 160 m
    // wide and the step is 120 m, so neighbours overlap by 40 m; raster 3 starts at (500120,
    // 3999880).
    for (int i = 0; i < 4; ++i) {
      const std::string path = dir_ + "/r" + std::to_string(i) + ".tif";
      std::string error;
      ASSERT_TRUE(TestSupport::WriteGeoTiff(path,
                                            {.columns = 16,
                                             .rows = 16,
                                             .originX = 500000.0 + 120 * (i % 2),
                                             .originY = 4000000.0 - 120 * (i / 2),
                                             .srs = "EPSG:32633",
                                             .seed = i},
                                            &error))
          << error;
      entries.push_back(Generated(path));
      sources_.push_back(path);
    }
    ASSERT_EQ(service_->AddRaster(&entries), IImageService::kAddRasterAllAdded)
        << service_->GetStatus().ToTextString();
    // The pointer is borrowed from the group's workspace and must not be deleted or used after the
    // group is closed.
    builder_ = &WorkspaceOf(*group_)->ServiceBuilder();
    // Registered after the rasters were added, so events_ holds nothing from that step.
    builder_->AddBuildProgressing([this](void*, ProcessProgressEventArgs& args) {
      events_.push_back({args.ProgressValue, args.ProgressText, args.ProcessName, args.Result});
    });
  }

  // Build options with every step off but those given.
  static std::string Options(const std::vector<std::string>& on) {
    // The ten steps are written out in full, because a name left out would keep its earlier value
    // when the options are merged. A name in the argument that is not in this list has no effect.
    std::string xml = "<Build>";
    for (const char* name : {"ComputePixelSizeRanges", "DeriveBoundary", "ExtractMetaFields",
                             "ViewPointShift", "OutputProperties", "DeriveImages", "CompileService",
                             "ValidateRasterSrc", "ValidateRPDefs", "ServiceStatistics"}) {
      const bool set = std::find(on.begin(), on.end(), name) != on.end();
      xml += std::string("<") + name + ">" + (set ? "True" : "False") + "</" + name + ">";
    }
    return xml + "</Build>";
  }

  [[nodiscard]] int Count(const std::string& text) const {
    // The whole text must match, so a message that merely contains the wanted words is not
    // counted.
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const Event& e) { return e.text == text; }));
  }

  // A missing definition becomes empty text, which pugixml refuses to load, so the assertion on
  // loading catches it.
  std::string Definition() { return service_->GetServiceDefinition().value_or(""); }

  ServiceBuilder* builder_ = nullptr;
  std::vector<std::string> sources_;
  std::vector<Event> events_;
};

TEST_F(ServiceBuilderTest, TheWorkspaceInitialisesTheBuilderWithTheDefaultOptions) {
  // SetCurrentService initialised the builder: the template's options are kept and copied into
  // the definition.
  EXPECT_NE(builder_->BuildOptions().find("<Build>"), std::string::npos);
  pugi::xml_document definition;
  ASSERT_TRUE(definition.load_string(Definition().c_str()));
  EXPECT_TRUE(definition.select_node("//ServiceEditorDefaults/Build/ComputePixelSizeRanges"));
  EXPECT_EQ(builder_->BuildOptionsTable().at("DeriveBoundary"), "True");
  // Later assignments merge: names are overwritten whatever their letter case.
  builder_->SetBuildOptions(
      "<Build><deriveboundary>False</deriveboundary><Extra>1</Extra></Build>");
  EXPECT_EQ(builder_->BuildOptionsTable().at("DeriveBoundary"), "False");
  EXPECT_EQ(builder_->BuildOptionsTable().at("Extra"), "1");
  // The key keeps its first spelling: the new value was stored under DeriveBoundary and no second
  // entry was made.
  EXPECT_EQ(builder_->BuildOptionsTable().count("deriveboundary"), 0u);
}

TEST_F(ServiceBuilderTest, ABuildWithEveryStepOffValidatesAndCompletesWithoutErrors) {
  // Must exist before Build runs, since it collects the lines reported during its lifetime.
  TestSupport::GlobalReporterLines sink;
  builder_->SetBuildOptions(Options({}));
  EXPECT_TRUE(builder_->Build()) << builder_->GetStatus().ToTextString();
  EXPECT_EQ(Count("Build completed with 0 errors."), 1);
  EXPECT_EQ(Count(ServiceBuilder::LogNotationForStartBuild), 4);
  EXPECT_EQ(Count("Build process started... "), 1);
  EXPECT_GE(Count(ResMan::GetString("Validator.ValidatingServiceMessage")), 1);
  // No step but the validation ran.
  for (const Event& e : events_) {
    EXPECT_TRUE(e.process == "Build" || e.process == "ValidateService") << e.process;
  }
  // The summary line has nine values after its name.
  const std::vector<std::string> lines = sink.Lines();
  const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("SummaryBuild|") != std::string::npos;
  });
  // Asserted, because the iterator is dereferenced below and a missing summary would make it the
  // end of the list.
  ASSERT_NE(summary, lines.end());
  // A bar stands before each value, so counting the bars counts the values.
  EXPECT_EQ(std::count(summary->begin(), summary->end(), '|'), 9) << *summary;
  EXPECT_NE(summary->find("SummaryBuild|4|"), std::string::npos) << *summary;
}

TEST_F(ServiceBuilderTest, PixelSizesAndBoundaryAreBuiltAndSwitchedOffInTheDefinition) {
  builder_->SetBuildOptions(Options({"ComputePixelSizeRanges", "DeriveBoundary"}));
  ASSERT_TRUE(builder_->Build()) << builder_->GetStatus().ToTextString();
  EXPECT_EQ(Count("Build completed with 0 errors."), 1);
  // A finished step is written back as False in the service definition, while the builder's own
  // options were set to True above.
  EXPECT_EQ(service_->GetServiceProperty("ServiceEditorDefaults/Build/ComputePixelSizeRanges"),
            "False");
  EXPECT_EQ(service_->GetServiceProperty("ServiceEditorDefaults/Build/DeriveBoundary"), "False");
  EXPECT_GT(Number(service_->GetServiceProperty("ServiceProperties/MaxPixelSize")), 0.0);
  const std::vector<Row> boundary = ReadShapefile(Posix(service_->BoundaryFilePath()));
  ASSERT_EQ(boundary.size(), 1u);
  EXPECT_NEAR(boundary[0].xMin, 500000, 1);
  // The right column of rasters starts 120 m east and is 160 m wide, so the boundary ends at
  // 500280. The tolerance of 1 m leaves room for small shifts of the outline.
  EXPECT_NEAR(boundary[0].xMax, 500000 + 120 + 160, 1);
  for (const Row& row : ReadShapefile(Posix(service_->FootprintFilePath()))) {
    EXPECT_GT(std::stod(row.values.at("MaxPS")), 0.0);
  }
  // Every step reported its end.
  EXPECT_EQ(Count("Process done successfully."), 3);  // validation, pixel sizes, boundary
}

TEST_F(ServiceBuilderTest, FailingStepsCountAsErrorsAndSkipTheCompile) {
  // A raster whose file is gone fails the raster validation: an error, not a failed build, and
  // the compile is skipped.
  fs::remove(sources_[1]);
  // CompileService is switched on so that the missing compiled file below is due to the skip and
  // not to the option.
  builder_->SetBuildOptions(Options({"ValidateRasterSrc", "CompileService"}));
  EXPECT_TRUE(builder_->Build());
  // The message is compared literally, including the plural after 1.
  EXPECT_EQ(Count("Build completed with 1 errors."), 1);
  EXPECT_EQ(Count(ResMan::GetString("ServiceBuilder.CompileServiceSkipped")), 1);
  EXPECT_FALSE(fs::exists(Posix(service_->CompiledServiceFilePath())));
}

TEST_F(ServiceBuilderTest, EarlyChecksStopTheBuild) {
  // An id of -1 means that the case is checked for the failed build alone, without looking for a
  // code in the status.
  const struct {
    const char* name;
    std::string options;
    int64_t id;
  } cases[] = {
      {"empty options", "", 0x2003},
      {"no Build element", "<Options/>", -1},
      {"option neither True nor False", "<Build><DeriveBoundary>Maybe</DeriveBoundary></Build>",
       0x20FF},
  };
  for (const auto& c : cases) {
    builder_->SetBuildOptions(c.options);
    EXPECT_FALSE(builder_->Build()) << c.name;
    if (c.id >= 0) {
      EXPECT_TRUE(HasId(builder_->GetStatus(), c.id)) << c.name;
    }
  }
  // A builder that was not given a service refuses the full build and a single step with the same
  // code.
  ServiceBuilder alone;
  EXPECT_FALSE(alone.Build());
  EXPECT_TRUE(HasId(alone.GetStatus(), 0x2004));
  EXPECT_FALSE(alone.ComputeCellSizeRange());
  EXPECT_TRUE(HasId(alone.GetStatus(), 0x2004));
}

TEST_F(ServiceBuilderTest, OutputPropertiesNeedARasterDefinitionAsTheFirstSource) {
  // Raster sources are the generated definitions here, so the step runs through the validator.
  builder_->SetBuildOptions(Options({"DeriveBoundary"}));
  // The build comes first and creates the boundary; the two steps are then called directly,
  // without going through the build options.
  ASSERT_TRUE(builder_->Build());
  EXPECT_TRUE(builder_->ComputeOutputProperties()) << builder_->GetStatus().ToTextString();
  EXPECT_TRUE(builder_->ComputeViewPointShift()) << builder_->GetStatus().ToTextString();
  // A property that was not written would read as 0 through Number and fail here.
  EXPECT_GT(Number(service_->GetServiceProperty("DefaultClientProperties/AvgImageSpacingX")), 0.0);
}

TEST_F(ServiceBuilderTest, TheBuildDialogAnswersItsPresetOrIsCancelled) {
  // No preset folder: the dialog is to be shown as a form, and without the form engine
  // registered it cannot be; the options stay.
  const std::string before = builder_->BuildOptions();
  EXPECT_EQ(builder_->ShowBuildDialog(), -1);
  EXPECT_EQ(builder_->BuildOptions(), before);
  EXPECT_NE(builder_->GetStatus().ToTextString().find("BuilderOptionsDialog"), std::string::npos)
      << builder_->GetStatus().ToTextString();
  const std::string presets = system_.Folder("presets");
  // The preset folder is found through this value under the current user's settings key, so the
  // dialog can be answered without being shown.
  Reg::RegistryKey key;
  ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kCurrentUser,
                                     QUARLO::Veldra::ServiceEditorUI::kSettingsKey, &key),
            Reg::kSuccess);
  ASSERT_EQ(key.SetValue(QUARLO::Veldra::ServiceEditorUI::kPresetFolderValue,
                         Reg::Value::String(presets)),
            Reg::kSuccess);
  // The preset names a single option, which is merged into the existing table like an assignment
  // through SetBuildOptions.
  TestSupport::WriteText(presets + "/BuilderOptionsDialog.xml",
                         "<Build><ViewPointShift>True</ViewPointShift></Build>");
  EXPECT_EQ(builder_->ShowBuildDialog(), 1) << builder_->GetStatus().ToTextString();
  EXPECT_EQ(builder_->BuildOptionsTable().at("ViewPointShift"), "True");
  // The element is left unclosed on purpose: a preset that is not well-formed is an error, -1, and
  // not a cancel, 0.
  TestSupport::WriteText(presets + "/BuilderOptionsDialog.xml", "<Build>");
  EXPECT_EQ(builder_->ShowBuildDialog(), -1);
  ASSERT_EQ(key.DeleteValue(QUARLO::Veldra::ServiceEditorUI::kPresetFolderValue), Reg::kSuccess);
}

// The build dialog shown as a form (the form engine registered, its definitions installed with
// the editor's, no desktop) and driven by input steps: the options chosen become the builder's;
// Cancel leaves them as they were.
TEST_F(ServiceBuilderTest, TheBuildDialogShownAsAFormGivesTheBuilderTheOptionsChosen) {
  namespace Com = QUARLO::Veldra::Platform::Com;
  namespace Ui = QUARLO::Veldra::Platform::Ui;
  // Without these variables no desktop can be picked up from the machine that runs the test.
  system_.Environment().Unset("DISPLAY").Unset("WAYLAND_DISPLAY");
  std::error_code copied;
  // Copies the files directly in the folder and no subfolders, which is the default of
  // std::filesystem::copy. With the error code passed in, a failure is reported as text and does
  // not throw.
  std::filesystem::copy(TestSupport::BuildDir() + "/XADefs/ServiceEditorUI",
                        system_.Folder("home/XADefs/ServiceEditorUI"), copied);
  ASSERT_FALSE(copied) << copied.message();
  const std::string formulo = TestSupport::BuildLibrary("Formulo.so");
  // The form engine must be registered before the dialog is asked for; the test above shows that
  // the call gives -1 without it. The registration is taken back at the end.
  ASSERT_EQ(Com::CallDllRegisterServer(formulo), Com::S_OK) << Com::CoLastErrorText();
  Ui::WindowSystem windows(Ui::WindowSystem::DisplayMode::kHeadless);
  // The steps are queued before the dialog is opened, because ShowBuildDialog returns only once it
  // has been answered.
  const auto steps = [&windows](const std::string& text) {
    std::vector<QUARLO::Veldra::FormTool::InputStep> parsed;
    std::string error;
    ASSERT_TRUE(QUARLO::Veldra::FormTool::ParseSteps(text, &parsed, &error)) << error;
    ASSERT_TRUE(QUARLO::Veldra::FormTool::QueueSteps(windows, parsed, &error)) << error;
  };

  steps("click ViewPointShift\nclick CompileService\nclick button:OK\n");
  EXPECT_EQ(builder_->ShowBuildDialog(), 1) << builder_->GetStatus().ToTextString();
  // One click turned the option on, so it was off before. The form writes true in lower case,
  // unlike the True used in presets, so a comparison of option values must allow for both.
  EXPECT_EQ(builder_->BuildOptionsTable().at("ViewPointShift"), "true");
  EXPECT_EQ(builder_->BuildOptionsTable().at("CompileService"), "true");
  const std::string chosen = builder_->BuildOptions();

  // The click clears the option in the form, and Cancel must discard that. The unchanged text and
  // the value true below show that the form works on a copy until OK is pressed.
  steps("click ViewPointShift\nclick button:Cancel\n");
  EXPECT_EQ(builder_->ShowBuildDialog(), 0);
  EXPECT_EQ(builder_->BuildOptions(), chosen);
  EXPECT_EQ(builder_->BuildOptionsTable().at("ViewPointShift"), "true");
  EXPECT_EQ(Com::CallDllUnregisterServer(formulo), Com::S_OK);
}

}  // namespace
}  // namespace Editora::testing_rasters
