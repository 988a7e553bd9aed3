// Every program of the system answers --help with its usage and exit code 0, and a wrong command
// line with its usage on standard error and a non-zero exit code, at once and without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

using QUARLO::Veldra::TestSupport::BuildProgram;
using QUARLO::Veldra::TestSupport::RunProgram;

const std::vector<const char*> kPrograms = {
    "Servora",        "VelxCommand", "QuarloVeldraReporter", "QuarloVeldraReporterService",
    "veldra-central", "veldra-reg",  "veldra-client"};

TEST(CommandLine, HelpPrintsTheUsageAndSucceeds) {
  for (const char* program : kPrograms) {
    const auto result = RunProgram(BuildProgram(program), {"--help"}, {}, 10000);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.errors;
    EXPECT_NE(result.output.find("usage: "), std::string::npos) << program << ": " << result.output;
  }
}

struct WrongUsage {
  const char* program;
  std::vector<std::string> arguments;
  int exitCode;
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
      {"veldra-client", {}, 2},
      {"veldra-client", {"--port"}, 2},
  };
  for (const WrongUsage& c : cases) {
    // A program waiting for a key would hit the time-out.
    const auto result = RunProgram(BuildProgram(c.program), c.arguments, {}, 10000);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.program << ": " << result.errors;
    EXPECT_NE(result.errors.find("usage: "), std::string::npos)
        << c.program << ": " << result.errors;
  }
}

}  // namespace
