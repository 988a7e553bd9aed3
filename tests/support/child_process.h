// Test support: programs run as child processes on the platform's process layer, always stopped
// when their owner goes; and a forked copy of the test that runs one function.
// Not thread-safe: a child belongs to the test that started it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

namespace QUARLO::Veldra::TestSupport {

// How a child program is started.
struct ChildOptions {
  std::vector<std::string> environment{};  // "NAME=VALUE" set in the child, "NAME" removed
  std::string stdoutPath{};                // standard output to this file; empty: this process's
  std::string stderrPath{};                // standard error to this file; empty: this process's
  std::string workingDirectory{};          // empty: this process's
  bool nullStdio = false;                  // standard streams not named above go to /dev/null
  bool newSession = false;  // runs in a session of its own (no terminal, own signals)
};

// A program started with an argument vector (no shell). Stopped, and reaped, when the object
// goes: asked with SIGTERM, killed when it has not ended after a grace time.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program (a child still running is stopped first). False with *error on failure.
  [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options = {}, std::string* error = nullptr);
  [[nodiscard]] bool Running();
  // The exit code (the status byte read as a signed number, or 128 + the signal that ended it)
  // once the process has ended within timeoutMs; nullopt while it runs on.
  std::optional<int> Wait(int timeoutMs);
  // Sends the signal; false when the child does not run.
  bool Signal(int signal);
  // SIGTERM, then SIGKILL after graceMs; the exit code (nullopt when none was started).
  std::optional<int> Stop(int graceMs = 5000);
  // SIGKILL at once, and reap.
  void Kill();
  [[nodiscard]] pid_t Pid() const { return process_.Pid(); }

 private:
  Platform::Process process_;
};

// What a program run to its end gave.
struct ProgramResult {
  int exitCode = -1;   // -1 also when it could not start or did not end in time (see errors)
  std::string output;  // its standard output
  std::string errors;  // its standard error (or why it did not run)
};

// Runs the program to its end with the environment overrides ("NAME=VALUE"); killed when it has
// not ended after timeoutMs.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::vector<std::string> environment = {}, int timeoutMs = 60000);

// A forked copy of this process that runs `body` and ends with its answer as exit code (99 when
// it throws), without running the test's destructors. Killed and reaped when the object goes.
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int()>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  void Kill();
  // The exit code, or 128 + the signal that ended it; -1 when it cannot be reaped.
  int Join();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;
};

// Starts the source tree's scripts/run with the arguments, from the folder (empty: this process's),
// with the environment entries (as ChildOptions::environment), in a session of its own (its own
// signals, as a terminal's job), its output to out and out.err; false with the reason otherwise.
[[nodiscard]] bool StartRunScript(ChildProcess* child, const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& environment,
                                  const std::string& out, const std::string& from,
                                  std::string* error);

// Every process but this one whose command line or environment holds the text (a private folder
// the programs of a test were given, and so their children too).
[[nodiscard]] std::vector<pid_t> ProcessesNaming(const std::string& text);

// A one-way channel of single bytes between a parent and a forked child (a pipe).
class ByteChannel {
 public:
  ByteChannel();
  ~ByteChannel();
  ByteChannel(const ByteChannel&) = delete;
  ByteChannel& operator=(const ByteChannel&) = delete;

  bool Send(char c);
  // The next byte, or 0 when none came within timeoutMs (a hung peer fails the test, not CI).
  char Receive(int timeoutMs = 10000);

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace QUARLO::Veldra::TestSupport
