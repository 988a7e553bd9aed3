// VelxCommand: runs a command script, reporting through the log and progress pipes.
#include <cstdio>
#include <string>
#include <vector>

#include "peers/commandrunner/command_runner.h"
#include "platform/pipe/pipe.h"

namespace {

using QUARLO::Veldra::Platform::ConnectPipe;
using QUARLO::Veldra::Platform::PipeConnection;

std::string FullPipeName(const std::string& name) {
  if (name.rfind("\\\\", 0) == 0) return name;
  return "\\\\.\\pipe\\" + name;
}

}  // namespace

int main(int argc, char** argv) {
  namespace CR = QUARLO::Veldra::CommandRunner;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  CR::RunnerOptions options;
  std::string error;
  if (!CR::ParseCommandLine(arguments, &options, &error)) {
    std::fprintf(stderr, "VelxCommand: %s\n", error.c_str());
    return CR::kExitBadCommandLine;
  }
  PipeConnection logPipe;
  PipeConnection progressPipe;
  if (options.pipeSinkActive) {
    if (!options.logPipeName.empty()) {
      (void)ConnectPipe(FullPipeName(options.logPipeName), logPipe);
    }
    if (!options.progressPipeName.empty()) {
      (void)ConnectPipe(FullPipeName(options.progressPipeName), progressPipe);
    }
  }
  auto log = [&](const std::string& line) {
    if (logPipe.IsOpen()) {
      (void)logPipe.Write(line);
    } else {
      std::fprintf(stdout, "%s\n", line.c_str());
    }
  };
  auto progress = [&](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%0.2lf", value);
    if (progressPipe.IsOpen()) (void)progressPipe.Write(std::string(text));
  };
  try {
    return CR::RunScript(options, log, progress);
  } catch (...) {
    log("The command runner failed unexpectedly.");
    return CR::kExitCommandFailed;
  }
}
