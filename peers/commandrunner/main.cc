// VelxCommand: runs a command script, reporting through the log and progress pipes.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "peers/commandrunner/command_runner.h"
#include "peers/commandrunner/progress_bar.h"
#include "platform/pipe/pipe.h"

namespace {

using QUARLO::Veldra::Platform::ConnectPipe;
using QUARLO::Veldra::Platform::PipeConnection;

// A process exit status keeps only the low eight bits, hence the pairs: -1 is seen by a shell as
// 255 and -5 as 251. Keep the list in step with the kExit constants.
constexpr char kUsage[] =
    "usage: VelxCommand SCRIPT [--ExitOnError=True] [--_PipeSinkActive_=true\n"
    "                   --_LogPipeName_=NAME --_ProgressPipeName_=NAME]\n"
    "       VelxCommand --help\n"
    "Runs the commands of the command script SCRIPT in order, writing log lines to standard\n"
    "output (or the log pipe). On a terminal a progress bar shows the running command.\n"
    "Exit codes: 0 every command succeeded; -1 (255) a command failed; -2 (254) the script\n"
    "cannot be read; -3 (253) a command's handler cannot be created; -4 (252) wrong command\n"
    "line; -5 (251) the object system failed.\n";

// A name that already starts with two backslashes is used as it is; a bare name such as X becomes
// \\.\pipe\X.
std::string FullPipeName(const std::string& name) {
  if (name.rfind("\\\\", 0) == 0) return name;
  return "\\\\.\\pipe\\" + name;
}

}  // namespace

int main(int argc, char** argv) {
  namespace CR = QUARLO::Veldra::CommandRunner;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Looked for before parsing, at any position. ParseCommandLine would refuse "--help" for having
  // no value and take "-h" for the script path.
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
  // The connection results are dropped because the lambdas below test IsOpen on each use: without
  // an open log pipe, lines go to standard output. Pipe names have no effect unless pipeSinkActive
  // is set.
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
  // The bar is for a person at a terminal; a script or a pipe reading the output gets lines only.
  std::optional<CR::TerminalProgressBar> bar;
  if (::isatty(STDOUT_FILENO) == 1) bar.emplace(stdout);
  // Each line goes to one place only. With a bar on the terminal, the bar prints the line itself,
  // since both share standard output.
  auto log = [&](const std::string& line) {
    if (logPipe.IsOpen()) {
      (void)logPipe.Write(line);
    } else if (bar) {
      bar->PrintLine(line);
    } else {
      std::fprintf(stdout, "%s\n", line.c_str());
    }
  };
  // Unlike log lines, a value can go to both the pipe and the bar. The pipe gets it as text with
  // two decimals, so 0.5 is sent as "0.50"; snprintf cuts anything longer than the buffer.
  auto progress = [&](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%0.2lf", value);
    if (progressPipe.IsOpen()) (void)progressPipe.Write(std::string(text));
    if (bar) bar->Update(value);
  };
  auto observer = [&](int number, const CR::ScriptCommand* command) {
    if (!bar) return;
    if (command == nullptr) {
      bar->Finish();
    } else {
      bar->Start(std::to_string(number) + " " + command->name);
    }
  };
  // An exception that escapes RunScript would otherwise terminate the process without a log line
  // or one of the listed exit codes.
  try {
    return CR::RunScript(options, log, progress, observer);
  } catch (...) {
    log("The command runner failed unexpectedly.");
    return CR::kExitCommandFailed;
  }
}
