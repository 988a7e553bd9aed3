// Every program of the system (the tools in tools/ among them) and every script a user or developer
// runs answers --help with its usage and exit code 0, and a wrong command line with what is wrong
// and its usage on standard error and a non-zero exit code, at once and without a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

using QUARLO::Veldra::TestSupport::BuildProgram;
using QUARLO::Veldra::TestSupport::RunProgram;
using QUARLO::Veldra::TestSupport::SourcePath;

const std::vector<std::string> kPrograms = {
    "Servora",        "VelxCommand", "QuarloVeldraReporter", "QuarloVeldraReporterService",
    "veldra-central", "veldra-reg",  "veldra-client",        "veldra-install",
    "veldra-form"};
// In the source tree.
const std::vector<std::string> kScripts = {"scripts/run",   "scripts/test",
                                           "scripts/setup", "scripts/fuzz-target",
                                           "bench/run",     "bench/first_start"};

TEST(CommandLine, EveryToolIsAmongThePrograms) {
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("tools"))) {
    if (!entry.is_directory()) continue;
    const std::string tool = entry.path().filename().string();
    EXPECT_NE(std::find(kPrograms.begin(), kPrograms.end(), tool), kPrograms.end()) << tool;
  }
}

TEST(CommandLine, HelpPrintsTheUsageAndSucceeds) {
  std::vector<std::string> paths;
  for (const std::string& program : kPrograms) paths.push_back(BuildProgram(program));
  for (const std::string& script : kScripts) paths.push_back(SourcePath(script));
  for (const std::string& path : paths) {
    const auto result = RunProgram(path, {"--help"}, {}, 10000);
    EXPECT_EQ(result.exitCode, 0) << path << ": " << result.errors;
    EXPECT_NE(result.output.find("usage: "), std::string::npos) << path << ": " << result.output;
  }
}

struct WrongUsage {
  const char* program;
  std::vector<std::string> arguments;
  int exitCode;
  const char* message = "";  // what is wrong, on standard error
};

TEST(CommandLine, WrongUsagePrintsTheUsageAndFails) {
  const std::vector<WrongUsage> cases = {
      {"Servora", {}, 2},
      {"Servora", {"-console", "only-a-name"}, 2},
      {"Servora", {"--port", "7711"}, 2},
      {"VelxCommand", {}, -4},  // 252 as the shell sees it
      {"VelxCommand", {"--ExitOnError"}, -4},
      {"QuarloVeldraReporter", {"--verbose"}, 2},
      {"QuarloVeldraReporterService", {"--verbose"}, 2},
      {"veldra-central", {}, 2},
      {"veldra-reg", {}, 2},
      {"veldra-client", {}, 2, "veldra-client: --port is missing"},
      {"veldra-client", {"--port"}, 2, "veldra-client: '--port' needs a value"},
      {"veldra-client", {"--port", "1", "--fast"}, 2, "veldra-client: unknown option '--fast'"},
      {"veldra-client",
       {"--port", "1", "--service", "s", "--aoi", "0,0,1,1", "--out", "x.tif"},
       2,
       "veldra-client: give one of --size and --res"},
      {"veldra-install", {"--fast"}, 2, "veldra-install: unknown argument '--fast'"},
  };
  for (const WrongUsage& c : cases) {
    // A program waiting for a key would hit the time-out.
    const auto result = RunProgram(BuildProgram(c.program), c.arguments, {}, 10000);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.program << ": " << result.errors;
    EXPECT_NE(result.errors.find("usage: "), std::string::npos)
        << c.program << ": " << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos)
        << c.program << ": " << result.errors;
  }
}

TEST(CommandLine, TheClientReadsASpatialReferenceFromItsTextOnly) {
  // A file that holds a spatial reference, and a URL: neither is read. The texts are; the client
  // then goes on to ask port 1, where no provider answers.
  const std::string file = std::filesystem::temp_directory_path().string() + "/veldra-srs-" +
                           std::to_string(::getpid()) + ".prj";
  {
    std::ofstream out(file);
    out << "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
           "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
  }
  struct Case {
    std::string srs;
    bool taken;
  };
  const Case cases[] = {
      {file, false},
      {"https://spatialreference.org/ref/epsg/32633/ogcwkt/", false},
      {"EPSG:32633", true},
      {"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", true},
      {"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
       "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]",
       true},
  };
  for (const Case& c : cases) {
    const auto result = RunProgram(BuildProgram("veldra-client"),
                                   {"--port", "1", "--service", "s", "--aoi", "0,0,1,1", "--size",
                                    "2x2", "--srs", c.srs, "--out", "x.raw"},
                                   {}, 10000);
    EXPECT_EQ(result.exitCode, 1) << c.srs << ": " << result.errors;
    EXPECT_EQ(result.errors.find("is not a spatial reference") == std::string::npos, c.taken)
        << c.srs << ": " << result.errors;
  }
  std::filesystem::remove(file);
}

}  // namespace
