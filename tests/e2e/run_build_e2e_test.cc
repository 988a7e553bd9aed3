// Whole-system test of the main job's own build: scripts/run without VELDRA_SKIP_BUILD, on the
// build folder the tests run from (everything in it compiled already, so the build has nothing to
// compile but the service tools' mark). The run configures the folder while it writes the
// service's command script, builds the service once the mark is written, and serves it; stopped
// while it builds, it ends within 5 s, leaves no process behind and removes the service's
// unfinished build. Registered RUN_SERIAL: it configures and builds the folder the other
// tests run from. Not run on a checking build's folder (scripts/run configures the usual build).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
using TestSupport::ProcessesNaming;
using TestSupport::ReadText;

class RunBuildE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cache = ReadText(TestSupport::BuildDir() + "/CMakeCache.txt");
    if (cache.find("VELDRA_CHECK_BUILD:STRING=\n") == std::string::npos &&
        cache.find("VELDRA_CHECK_BUILD:") != std::string::npos) {
      GTEST_SKIP() << "a checking build's folder";
    }
    const std::string root = fs::canonical(dir_.path()).string();
    run_ = root + "/run";
    rasters_ = root + "/scenes";
    output_ = root + "/run.out";
    fs::create_directories(rasters_);
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(TestSupport::WriteGeoTiff(rasters_ + "/s" + std::to_string(k) + ".tif",
                                            {.columns = 200,
                                             .rows = 200,
                                             .originX = 500000.0 + 150 * k,
                                             .originY = 5000000,
                                             .pixelSize = 1,
                                             .srs = "EPSG:32633",
                                             .value = [k](int, int, int) { return 50 + k; }}));
    }
  }

  void TearDown() override {
    if (run_child_.Pid() > 0 && run_child_.Running()) {
      kill(-run_child_.Pid(), SIGINT);
      (void)run_child_.Wait(60000);
    }
    for (pid_t pid : ProcessesNaming(run_)) kill(pid, SIGKILL);
  }

  // scripts/run on the folder with its build; true once it started.
  bool Start() {
    const std::vector<std::string> environment = {
        "VELDRA_SKIP_BUILD", "VELDRA_BUILD_DIR=" + TestSupport::BuildDir(),
        "VELDRA_RUN_DIR=" + run_,
        "VELDRA_PROVIDER_PORT=" + std::to_string(TestSupport::FreeTcpPort())};
    std::string error;
    if (!TestSupport::StartRunScript(&run_child_, {rasters_}, environment, output_, {}, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }

  // True once the output holds the text, false when the run ended or the time ran out first.
  bool WaitForOutput(const std::string& text, int timeoutMs) {
    return TestSupport::WaitFor(
               [&] {
                 return ReadText(output_).find(text) != std::string::npos || !run_child_.Running();
               },
               timeoutMs, 20) &&
           ReadText(output_).find(text) != std::string::npos;
  }

  std::string Printed() { return ReadText(output_) + ReadText(output_ + ".err"); }

  TestSupport::TempFolder dir_{"veldra-run-build-e2e"};
  std::string run_, rasters_, output_;
  TestSupport::ChildProcess run_child_;
};

TEST_F(RunBuildE2e, BuildsTheServiceFromTheToolsMarkAndServes) {
  ASSERT_TRUE(Start());
  // A folder that needs compiling takes longer than the test's time; one built takes seconds.
  ASSERT_TRUE(WaitForOutput("run: serving", 500000)) << Printed();
  const std::string printed = ReadText(output_);
  const size_t mark = printed.find("service-tools.built");
  const size_t building = printed.find("run: building the service 'scenes'");
  ASSERT_NE(mark, std::string::npos) << "the build did not write the service tools' mark:\n"
                                     << printed;
  ASSERT_NE(building, std::string::npos) << printed;
  EXPECT_LT(mark, building) << "the service was built before the tools' mark:\n" << printed;
  EXPECT_TRUE(fs::exists(TestSupport::BuildDir() + "/service-tools.built"));
  EXPECT_NE(printed.find("run: built the service 'scenes'"), std::string::npos) << printed;

  ASSERT_EQ(kill(run_child_.Pid(), SIGTERM), 0);
  EXPECT_TRUE(run_child_.Wait(5000).has_value()) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(TestSupport::WaitFor([&] { return ProcessesNaming(run_).empty(); }, 1000))
      << ProcessesNaming(run_).size() << " process(es) left";
}

TEST_F(RunBuildE2e, StoppedWhileItBuildsItEndsAndLeavesNoUnfinishedBuild) {
  ASSERT_TRUE(Start());
  // Ninja's first line: the folder is configured (a configuration stopped halfway leaves the
  // folder's test lists to the next one) and the build runs, the service's command script written.
  ASSERT_TRUE(WaitForOutput("Re-checking globbed directories", 120000)) << Printed();
  ASSERT_EQ(kill(run_child_.Pid(), SIGTERM), 0);
  const std::optional<int> code = run_child_.Wait(5000);
  ASSERT_TRUE(code.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*code & 0xff, 143) << Printed();  // 128 + SIGTERM
  EXPECT_TRUE(TestSupport::WaitFor([&] { return ProcessesNaming(run_).empty(); }, 1000))
      << ProcessesNaming(run_).size() << " process(es) left";
  EXPECT_EQ(Printed().find("run: serving"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(run_ + "/services")) {
    EXPECT_EQ(entry.path().filename().string().find(".build-"), std::string::npos)
        << entry.path() << " is left";
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
