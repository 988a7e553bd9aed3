/*
 * Ties the life of test programs to the objects that own them, and offers fork and pipe helpers
 * for running a function in a copy of the test. ChildProcess holds one platform process at a time,
 * and RunProgram uses it to run a program to its end with the output caught in temporary files.
 * ForkedChild works on the bare pid instead and remembers the reaped status, since a child can be
 * reaped only once.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::TestSupport {

namespace {
// The answer of Process::Wait that means the child has ended; any other value is taken as not
// ended in time.
constexpr uint32_t kWaitObject0 = 0;
}  // namespace

ChildProcess::~ChildProcess() { (void)Stop(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const ChildOptions& options, std::string* error) {
  (void)Stop();
  // Options are copied field by field, so a new ChildOptions field has no effect until it is
  // copied here too.
  Platform::ProcessStartOptions start;
  start.environment = options.environment;
  start.workingDirectory = options.workingDirectory;
  start.nullStdio = options.nullStdio;
  start.newSession = options.newSession;
  start.stdoutPath = options.stdoutPath;
  start.stderrPath = options.stderrPath;
  std::string reason;
  if (Platform::Process::Start(program, arguments, start, &process_, &reason) !=
      Platform::kErrorSuccess) {
    if (error != nullptr) *error = "cannot start " + program + ": " + reason;
    return false;
  }
  return true;
}

bool ChildProcess::Running() { return process_.IsValid() && !process_.HasExited(); }

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  if (!process_.IsValid()) return std::nullopt;
  // A negative time becomes 0, a mere check; cast directly, -1 would turn into 4294967295 ms,
  // about 49 days.
  if (process_.Wait(static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs)) != kWaitObject0) {
    return std::nullopt;
  }
  return process_.ExitCode();
}

bool ChildProcess::Signal(int signal) { return Running() && process_.Signal(signal); }

std::optional<int> ChildProcess::Stop(int graceMs) {
  if (!process_.IsValid()) return std::nullopt;
  // A child that has already ended gets no signal, but its exit code is still returned. The grace
  // time is cast as it stands, so it must not be negative.
  if (!process_.HasExited()) {
    process_.Signal(SIGTERM);
    if (process_.Wait(static_cast<uint32_t>(graceMs)) != kWaitObject0) process_.Terminate();
  }
  return process_.ExitCode();
}

void ChildProcess::Kill() {
  if (Running()) process_.Terminate();
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::vector<std::string> environment, int timeoutMs) {
  ProgramResult result;
  // Declared before the child, so the child is stopped before the folder holding its output is
  // removed.
  TempFolder folder("veldra-run-output");
  ChildProcess child;
  ChildOptions options;
  options.environment = std::move(environment);
  // Files rather than pipes, so a program with much output cannot block on a full pipe while this
  // process only waits.
  options.stdoutPath = folder.File("out");
  options.stderrPath = folder.File("err");
  if (!child.Start(program, arguments, options, &result.errors)) return result;
  const std::optional<int> code = child.Wait(timeoutMs);
  // After a time-out the output written so far is still read, with a note added to errors.
  if (!code.has_value()) child.Kill();
  result.exitCode = code.value_or(-1);
  result.output = ReadText(folder.File("out"));
  result.errors = ReadText(folder.File("err"));
  if (!code.has_value()) result.errors += "\n" + program + " did not end in time";
  return result;
}

ForkedChild::ForkedChild(const std::function<int()>& body) {
  pid_ = ::fork();
  if (pid_ == 0) {
    int code = 99;
    try {
      // An exit status keeps only eight bits, so body should answer 0 to 255: 256 would arrive as
      // 0.
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
}

ForkedChild::~ForkedChild() {
  if (pid_ > 0 && !reaped_) Kill();
}

void ForkedChild::Kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  (void)Join();
}

// Blocks without a time limit until the child ends; later calls return the stored code.
int ForkedChild::Join() {
  if (pid_ <= 0) return -1;
  if (reaped_) return code_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    // A signal caught by this process interrupts the wait without the child having ended, so the
    // wait is repeated.
    if (errno != EINTR) return -1;
  }
  reaped_ = true;
  if (WIFEXITED(status)) code_ = WEXITSTATUS(status);
  // A child ended by Kill gives 128 + 9 = 137.
  if (WIFSIGNALED(status)) code_ = 128 + WTERMSIG(status);
  return code_;
}

ByteChannel::ByteChannel() {
  // With both ends at -1, Send fails, and Receive gives 0 after its full wait because poll ignores
  // negative descriptors.
  if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

ByteChannel::~ByteChannel() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

bool ByteChannel::Send(char c) { return ::write(fds_[1], &c, 1) == 1; }

// Both ends stay open until the destructor, so the reader holds a write end itself and sees no end
// of file when the peer dies; the time-out ends the wait. A sent 0 byte looks the same as none.
char ByteChannel::Receive(int timeoutMs) {
  pollfd p{fds_[0], POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) return 0;
  char c = 0;
  return ::read(fds_[0], &c, 1) == 1 ? c : 0;
}

bool StartRunScript(ChildProcess* child, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::string& out,
                    const std::string& from, std::string* error) {
  ChildOptions options;
  options.environment = environment;
  options.stdoutPath = out;
  options.stderrPath = out + ".err";
  options.workingDirectory = from;
  options.newSession = true;
  return child->Start(SourcePath("scripts/run"), arguments, options, error);
}

std::vector<pid_t> ProcessesNaming(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes, and stol would throw on a name without
    // leading digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    for (const char* file : {"/cmdline", "/environ"}) {
      std::ifstream in(entry.path().string() + file, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      // A process that has gone, or whose file cannot be read, yields empty content and no match.
      // The text must not be empty, as that would match every process. The break lists a pid once
      // even if both files hold the text.
      if (content.find(text) != std::string::npos) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace QUARLO::Veldra::TestSupport
