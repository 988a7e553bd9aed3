// The command runner: reads a command script, creates each command's handler by ProgID and has
// it execute the command, sending log lines and progress values to two named pipes.
// Not thread-safe: one runner per thread; it enters COM on the calling thread while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QUARLO::Veldra::CommandRunner {

// Exit codes of the runner: 0 when every command succeeded, negative otherwise.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitCommandFailed = -1;
inline constexpr int kExitBadScript = -2;
inline constexpr int kExitHandlerNotCreated = -3;
inline constexpr int kExitBadCommandLine = -4;
inline constexpr int kExitComFailed = -5;

// The runner's options as its command line gives them.
struct RunnerOptions {
  std::string scriptPath;
  bool pipeSinkActive = false;
  std::string logPipeName;
  std::string progressPipeName;
  bool exitOnError = false;
};

// Reads "<script> --_PipeSinkActive_=true --_LogPipeName_=X --_ProgressPipeName_=Y
// --ExitOnError=True" (option names compared without regard to case, unknown options ignored).
// False with the reason when no script is named or an argument is malformed.
[[nodiscard]] bool ParseCommandLine(const std::vector<std::string>& arguments,
                                    RunnerOptions* options, std::string* error);

// One command of a script.
struct ScriptCommand {
  std::string handler;  // ProgID
  std::string name;
  std::string description;
  std::string commandXml;  // the Command element's markup
};

// The commands of a script text in document order; false with the reason when the text is not
// a command script ("Veldra/VelxCommand") or a command lacks its handler or name.
[[nodiscard]] bool ReadScript(const std::string& scriptXml, std::vector<ScriptCommand>* commands,
                              std::string* error);

// Told when a command starts (its number from 1 and the command) and when it has ended (the
// number and null).
using CommandObserver = std::function<void(int number, const ScriptCommand* command)>;

// Runs the script: every log line goes to `log`, every progress value to `progress`. The exit
// code as above; with exitOnError the first failing command ends the run, else the run goes on
// and the exit code still tells of the failure.
[[nodiscard]] int RunScript(const RunnerOptions& options,
                            const std::function<void(const std::string&)>& log,
                            const std::function<void(double)>& progress,
                            const CommandObserver& observer = {});

}  // namespace QUARLO::Veldra::CommandRunner
