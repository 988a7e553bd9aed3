// VelxCommand: runs a command script, reporting through the log and progress pipes.
#include <cstdio>
#include <string>
#include <vector>

#include "peers/commandrunner/command_runner.h"
#include "platform/pipe/pipe.h"

namespace {

using QUARLO::Veldra::Platform::ConnectPipe;
using QUARLO::Veldra::Platform::PipeConnection;

constexpr char kUsage[] =
    "usage: VelxCommand SCRIPT [--ExitOnError=True] [--_PipeSinkActive_=true\n"
    "                   --_LogPipeName_=NAME --_ProgressPipeName_=NAME]\n"
    "       VelxCommand --help\n"
    "Runs the commands of the command script SCRIPT in order, writing log lines to standard\n"
    "output (or the log pipe).\n"
    "Exit codes: 0 every command succeeded; -1 (255) a command failed; -2 (254) the script\n"
    "cannot be read; -3 (253) a command's handler cannot be created; -4 (252) wrong command\n"
    "line; -5 (251) the object system failed.\n";

std::string FullPipeName(const std::string& name) {
  if (name.rfind("\\\\", 0) == 0) return name;
  return "\\\\.\\pipe\\" + name;
}

}  // namespace

int main(int argc, char** argv) {
  namespace CR = QUARLO::Veldra::CommandRunner;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h" || argument == "/?") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  CR::RunnerOptions options;
  std::string error;
  if (!CR::ParseCommandLine(arguments, &options, &error)) {
    std::fprintf(stderr, "VelxCommand: %s\n", error.c_str());
    std::fputs(kUsage, stderr);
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
