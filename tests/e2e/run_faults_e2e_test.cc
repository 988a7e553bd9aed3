// Whole-system test of faults while scripts/run rebuilds a service it serves: the build killed at
// a named step (VelxCommand stops itself there and the test kills it), a full disk, a compiled
// file or a providers file cut short, a second run while a build runs, a source raster cut short.
// After each, scripts/run says what went wrong and the service serves exactly the pixels it served
// before, from its rasters and from its overviews; a request that needs a raster that can no
// longer be read fails naming it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
using TestSupport::ReadText;

// Three rasters of 200 x 200 pixels of 1 m side by side in UTM 33 N: a service of 600 x 200 m
// with overviews of 3 m pixels.
constexpr double kX0 = 500000, kY0 = 5000000;
constexpr int kSide = 200;

// The processes whose command line names the folder and the program.
std::vector<pid_t> ProcessesOf(const std::string& folder, const std::string& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = ReadText(entry.path().string() + "/cmdline");
    if (line.find(folder) != std::string::npos && line.find(program) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// True while the process is stopped by a signal.
bool IsStopped(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

class RunFaultsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    run_ = root_ + "/run";
    rasters_ = root_ + "/scenes";
    fs::create_directories(rasters_);
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(TestSupport::WriteGeoTiff(Raster(k), {.columns = kSide,
                                                        .rows = kSide,
                                                        .originX = kX0 + kSide * k,
                                                        .originY = kY0,
                                                        .pixelSize = 1,
                                                        .srs = "EPSG:32633",
                                                        .seed = 40 * k}));
    }
    port_ = TestSupport::FreeTcpPort();
  }
  void TearDown() override {
    if (run_child_.Pid() > 0 && run_child_.Running()) Stop();
    for (pid_t pid : ProcessesOf(run_, "")) ::kill(pid, SIGKILL);
    if (mounted_) (void)::umount2((run_ + "/services").c_str(), MNT_DETACH);
  }

  std::string Raster(int k) const { return rasters_ + "/r" + std::to_string(k) + ".tif"; }

  // Starts scripts/run on the rasters with the settings; the output goes to out (and out.err).
  bool Start(const std::string& out, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> environment = {
        "VELDRA_SKIP_BUILD=1", "VELDRA_BUILD_DIR=" + TestSupport::BuildDir(),
        "VELDRA_RUN_DIR=" + run_, "VELDRA_PROVIDER_PORT=" + std::to_string(port_)};
    environment.insert(environment.end(), settings.begin(), settings.end());
    std::string error;
    if (!TestSupport::StartRunScript(&run_child_, {rasters_}, environment, out, {}, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  // True once the run serves; false when it ended or said the service did not load.
  bool WaitServing(const std::string& out) {
    const bool said = TestSupport::WaitFor(
        [&] {
          const std::string text = ReadText(out);
          return text.find("run: serving") != std::string::npos ||
                 text.find("did not load") != std::string::npos || !run_child_.Running();
        },
        240000, 50);
    return said && ReadText(out).find("run: serving") != std::string::npos;
  }
  void Stop() {
    ::kill(run_child_.Pid(), SIGTERM);
    EXPECT_TRUE(run_child_.Wait(20000).has_value());
  }

  // The service's pixels at its base pixel size and from its overviews (9 m pixels).
  std::vector<std::string> Pixels() {
    std::vector<std::string> images;
    const std::string aoi = std::to_string(kX0) + "," + std::to_string(kY0 - kSide) + "," +
                            std::to_string(kX0 + 3 * kSide) + "," + std::to_string(kY0);
    for (const char* size : {"600x200", "66x22"}) images.push_back(Image(aoi, size));
    return images;
  }
  // veldra-client's answer for the area at the size; its image in out.
  TestSupport::ProgramResult Client(const std::string& aoi, const std::string& size,
                                    const std::string& out = "") {
    return TestSupport::RunProgram(
        TestSupport::BuildProgram("veldra-client"),
        {"--port", std::to_string(port_), "--service", "scenes", "--aoi", aoi, "--size", size,
         "--out", out.empty() ? root_ + "/unwritten.raw" : out},
        {}, 60000);
  }
  // The image of the area at the size, which must be written.
  std::string Image(const std::string& aoi, const std::string& size) {
    const std::string out = root_ + "/image-" + size + ".raw";
    const TestSupport::ProgramResult client = Client(aoi, size, out);
    EXPECT_EQ(client.exitCode, 0) << client.output << client.errors;
    std::string image = ReadText(out);
    fs::remove(out);
    return image;
  }

  // With the middle raster unreadable: an image that needs it fails naming it; the images of the
  // other two rasters are those parts of the served image, and the overviews serve as they did.
  void ExpectServedWithout(const std::string& unreadable, const std::vector<std::string>& served) {
    const std::string whole = std::to_string(kX0) + "," + std::to_string(kY0 - kSide) + "," +
                              std::to_string(kX0 + 3 * kSide) + "," + std::to_string(kY0);
    const TestSupport::ProgramResult failed = Client(whole, "600x200");
    EXPECT_EQ(failed.exitCode, 1) << failed.output << failed.errors;
    EXPECT_NE((failed.output + failed.errors).find(unreadable), std::string::npos)
        << failed.output << failed.errors;
    EXPECT_EQ((failed.output + failed.errors).find("no data"), std::string::npos)
        << failed.output << failed.errors;
    EXPECT_EQ(Image(whole, "66x22"), served[1]);
    // 190 columns of the first raster and of the last, clear of the middle one's edges.
    for (const int first : {0, 2 * kSide + 10}) {
      const std::string aoi = std::to_string(kX0 + first) + "," + std::to_string(kY0 - kSide) +
                              "," + std::to_string(kX0 + first + 190) + "," + std::to_string(kY0);
      std::string part;
      for (int row = 0; row < kSide; ++row) part += served[0].substr(row * 3 * kSide + first, 190);
      EXPECT_EQ(Image(aoi, "190x200"), part) << "columns from " << first;
    }
  }

  // A rebuild is due: a raster is newer than the build.
  void TouchRaster() {
    const fs::path path = Raster(1);
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(2));
  }

  // The build's VelxCommand once it has stopped itself at its step (0 when it does not).
  pid_t StoppedBuild() {
    pid_t build = 0;
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
          for (pid_t pid : ProcessesOf(run_, "VelxCommand")) {
            if (IsStopped(pid)) build = pid;
          }
          return build != 0;
        },
        120000, 20))
        << "the build did not stop at its step";
    return build;
  }
  // Kills the build where it stopped.
  void KillStoppedBuild() {
    const pid_t build = StoppedBuild();
    ASSERT_NE(build, 0);
    ASSERT_EQ(::kill(build, SIGKILL), 0);
  }

  TestSupport::TempFolder dir_{"veldra-run-faults"};
  std::string root_, run_, rasters_;
  int port_ = 0;
  bool mounted_ = false;
  TestSupport::ChildProcess run_child_;
};

TEST_F(RunFaultsE2e, ARebuildThatFailsLeavesTheServedServiceAndSaysWhy) {
  // The services folder on a small file system of its own, to fill later (as root only).
  fs::create_directories(run_ + "/services");
  mounted_ = ::mount("tmpfs", (run_ + "/services").c_str(), "tmpfs", 0, "size=48m") == 0;
  const std::string first = root_ + "/first.out";
  ASSERT_TRUE(Start(first)) << ReadText(first + ".err");
  ASSERT_TRUE(WaitServing(first)) << ReadText(first) << ReadText(first + ".err");
  const std::vector<std::string> served = Pixels();
  ASSERT_EQ(served[0].size(), 600u * 200u);
  Stop();

  struct Case {
    const char* name;
    std::function<bool()> fault;                 // false: the case cannot run here (skipped)
    std::vector<std::string> settings;           // of the run
    std::function<void(const std::string&)> at;  // while the run builds
    std::string said;                            // in the run's output
    std::string unreadable = {};                 // a raster the fault left unreadable
    std::function<void()> undo = nullptr;        // after the case
  };
  std::string filler = run_ + "/services/filler";
  std::string kept;  // the raster a case cuts short, and its time
  fs::file_time_type keptTime;
  const std::string providers = run_ + "/providers.xml";
  // The compiled file that serves, as the run notes it.
  const auto compiled = [&] {
    std::string path = ReadText(run_ + "/services/scenes.served");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  };
  const Case cases[] = {
      {"killed as the service is made",
       [&] {
         TouchRaster();
         return true;
       },
       {"VELDRA_BUILD_STOP_AT=NewImageServiceDefinition"},
       [&](const std::string&) { KillStoppedBuild(); },
       "VelxCommand was ended by signal 9 (KILL)"},
      {"killed as the service is compiled",
       [&] {
         TouchRaster();
         return true;
       },
       {"VELDRA_BUILD_STOP_AT=CompileImageService"},
       [&](const std::string&) { KillStoppedBuild(); },
       "VelxCommand was ended by signal 9 (KILL)"},
      {"killed as the overviews' pixels are made",
       [&] {
         TouchRaster();
         return true;
       },
       {"VELDRA_BUILD_STOP_AT=DerivedImageGenerator"},
       [&](const std::string&) { KillStoppedBuild(); },
       "VelxCommand was ended by signal 9 (KILL)"},
      {"a second run while a build runs",
       [&] {
         TouchRaster();
         return true;
       },
       {"VELDRA_BUILD_STOP_AT=BuildImageService"},
       [&](const std::string&) {
         // While the first run builds, a second is refused and names it; then the first's build
         // is killed.
         ASSERT_NE(StoppedBuild(), 0);
         const TestSupport::ProgramResult second = TestSupport::RunProgram(
             TestSupport::SourcePath("scripts/run"), {rasters_},
             {"VELDRA_SKIP_BUILD=1", "VELDRA_BUILD_DIR=" + TestSupport::BuildDir(),
              "VELDRA_RUN_DIR=" + run_, "VELDRA_PROVIDER_PORT=" + std::to_string(port_)},
             60000);
         EXPECT_EQ(second.exitCode, 1) << second.output << second.errors;
         EXPECT_NE(second.errors.find("(PID " + std::to_string(run_child_.Pid()) + ")"),
                   std::string::npos)
             << second.errors;
         KillStoppedBuild();
       },
       "VelxCommand was ended by signal 9 (KILL)"},
      {"a full disk",
       [&] {
         if (!mounted_) return false;
         TouchRaster();
         // All but 64 KiB of the services' file system taken.
         struct statvfs fsInfo {};
         if (::statvfs((run_ + "/services").c_str(), &fsInfo) != 0) return false;
         const uint64_t free = uint64_t{fsInfo.f_bavail} * fsInfo.f_frsize;
         std::ofstream(filler).close();
         fs::resize_file(filler, 0);
         std::ofstream out(filler, std::ios::binary);
         const std::string block(1 << 20, 'x');
         for (uint64_t left = free - 64 * 1024; left > 0;) {
           const uint64_t n = std::min<uint64_t>(left, block.size());
           out.write(block.data(), static_cast<std::streamsize>(n));
           left -= n;
         }
         return true;
       },
       {},
       nullptr,
       "No space left on device"},
      {"a compiled file cut short",
       [&] {
         fs::remove(filler);
         fs::resize_file(compiled(), fs::file_size(compiled()) / 2);
         return true;
       },
       {},
       nullptr,
       "is damaged (it is not the file its build wrote)"},
      {"a providers file cut short",
       [&] {
         fs::resize_file(providers, fs::file_size(providers) / 2);
         return true;
       },
       {},
       nullptr,
       "the providers file '" + providers + "' cannot be read"},
      {"a source raster cut short",
       [&] {
         kept = ReadText(Raster(1));
         keptTime = fs::last_write_time(Raster(1));
         fs::resize_file(Raster(1), kept.size() / 2);
         return true;
       },
       {},
       nullptr,
       "run: the raster '" + Raster(1) + "' that the service built before holds cannot be read",
       Raster(1),
       [&] {
         std::ofstream(Raster(1), std::ios::binary | std::ios::trunc) << kept;
         fs::last_write_time(Raster(1), keptTime);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fault()) {
      std::printf("[ SKIPPED  ] %s: the services folder could not be mounted on a tmpfs here\n",
                  c.name);
      continue;
    }
    const std::string out = root_ + "/" + std::to_string(&c - cases) + ".out";
    ASSERT_TRUE(Start(out, c.settings));
    if (c.at) c.at(out);
    ASSERT_TRUE(WaitServing(out)) << ReadText(out) << ReadText(out + ".err");
    const std::string said = ReadText(out) + ReadText(out + ".err");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (c.unreadable.empty()) {
      EXPECT_EQ(Pixels(), served);
    } else {
      // The rebuild named the raster and counted it; the service built before serves on.
      EXPECT_NE(said.find("Build completed with 1 errors."), std::string::npos) << said;
      EXPECT_NE(said.find("the service 'scenes' built before serves"), std::string::npos) << said;
      ExpectServedWithout(c.unreadable, served);
    }
    Stop();
    if (c.undo) c.undo();
    // No build is left behind but the one that serves.
    size_t builds = 0;
    for (const auto& entry : fs::directory_iterator(run_ + "/services")) {
      if (entry.path().filename().string().find(".build-") != std::string::npos) ++builds;
    }
    EXPECT_LE(builds, 1u);
  }

  // A compiled file damaged where nothing tells: the provider cannot load it, and the run says so
  // instead of "serving".
  const std::string damaged = compiled();
  fs::remove(damaged.substr(0, damaged.size() - std::string(".VelxCDef").size()) + ".sha256");
  fs::resize_file(damaged, fs::file_size(damaged) / 2);
  const std::string out = root_ + "/damaged.out";
  ASSERT_TRUE(Start(out));
  EXPECT_FALSE(WaitServing(out));
  const std::string said = ReadText(out);
  EXPECT_NE(said.find("run: the service 'scenes' did not load (" + damaged + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("run: serving"), std::string::npos) << said;
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
