// Child processes: start a program with an argument vector (no shell), wait, exit codes, end it.
// Thread-safety: a Process is owned by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Platform {

// Answers are Windows codes (platform/base/win_error.h): kErrorSuccess, kErrorFileNotFound (no
// such program), kErrorAccessDenied (may not be run), kErrorNotEnoughMemory,
// kErrorInvalidParameter, kErrorDirectory (no such working folder), and these two:
inline constexpr uint32_t kProcessBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT
inline constexpr uint32_t kProcessGenFailure = 31;     // ERROR_GEN_FAILURE

// GetExitCodeProcess's answer while the process runs.
inline constexpr int32_t kStillActive = 259;

// How a program is started.
struct ProcessStartOptions {
  std::string workingDirectory;  // empty: the caller's
  std::vector<std::string>
      environment;          // "NAME=VALUE" set (or replaced) in the child's environment
  bool newSession = false;  // runs in a session of its own (no terminal, own signals)
  bool nullStdio = false;   // standard input, output and error go to /dev/null
  // Standard output and error go to these files (emptied, or made with mode 0600) when given;
  // this wins over nullStdio for the stream it names. One path for both takes the two streams in
  // the order they are written.
  std::string stdoutPath;
  std::string stderrPath;
};

// A started child process. Movable, not copyable. Dropping a process that still runs leaves it
// running (as closing a Windows process handle does); it is reaped when it ends.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (resolved by ResolveProgram) with argv = {program, arguments...}.
  // 0, or kErrorFileNotFound, kErrorAccessDenied, kProcessBadExeFormat, kErrorDirectory;
  // *error (when given) tells what failed.
  [[nodiscard]] static uint32_t Start(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const ProcessStartOptions& options, Process* out,
                                      std::string* error = nullptr);

  [[nodiscard]] bool IsValid() const { return pid_ > 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }

  // Waits up to timeoutMs (0xFFFFFFFF = INFINITE = no limit) for the process to end: 0
  // (WAIT_OBJECT_0) when it has ended, kWaitTimeout (258), 0xFFFFFFFF (WAIT_FAILED).
  [[nodiscard]] uint32_t Wait(uint32_t timeoutMs);

  // kStillActive while the process runs; else its exit code, read as Windows reads it: the
  // status byte as a signed number (exit(-1) reads back as -1), or 128 + the signal that ended it.
  [[nodiscard]] int32_t ExitCode();
  // True when the process has ended; *signal (when given) is the signal that ended it, or 0.
  [[nodiscard]] bool HasExited(int* signal = nullptr);

  // Sends a signal (SIGTERM asks a program to stop). False when the process is gone.
  bool Signal(int signal);
  // Ends the process at once (SIGKILL) and waits for it.
  bool Terminate();

  // Gives up the process: it runs on and is reaped in the background when it ends.
  void Detach();

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// The program a name stands for: a trailing ".exe" is dropped (a file of the full name is taken
// when no file of the shorter name exists); a name with a folder is taken as a path (Windows forms
// allowed; the file need not be runnable), a bare name is looked up in the running program's own
// folder, then in $PATH (runnable files only; never in the current folder).
// Empty when no file is found.
[[nodiscard]] std::string ResolveProgram(const std::string& name);

// The path of this process's executable.
[[nodiscard]] std::string CurrentExecutablePath();

// The id of this process.
[[nodiscard]] pid_t CurrentProcessId();
// True while a process of that id exists on this machine (also one this user may not signal).
[[nodiscard]] bool ProcessExists(pid_t pid);

}  // namespace QUARLO::Veldra::Platform
