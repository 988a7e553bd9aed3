/*
 * Starts child processes through posix_spawn and follows each one until it is reaped or given up.
 * Start resolves the program, builds the argument and environment arrays and stores the new pid,
 * with a process descriptor where the kernel gives one. Waiting, exit codes and signals then go
 * through Reap, which collects the status once and keeps it. Detach, also run by the destructor
 * and by move assignment, passes a running child to a background thread, so it does not stay a
 * zombie.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "platform/base/os_path.h"
#include "platform/base/win_error.h"

extern char** environ;

namespace QUARLO::Veldra::Platform {

namespace {

constexpr uint32_t kWaitObject0Code = 0;
constexpr uint32_t kWaitFailedCode = 0xFFFFFFFF;
constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

bool IsRunnableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool EndsWithExe(const std::string& name) {
  return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// The child's environment: the caller's with the given entries set or replaced ("NAME=VALUE")
// or removed ("NAME").
std::vector<std::string> MergeEnvironment(const std::vector<std::string>& extra) {
  // byName holds the current entry for a name, order the names as they first came. With HOME=/a
  // and PATH=/b inherited and an extra HOME=/c, the result is HOME=/c, PATH=/b: a replaced entry
  // keeps its place.
  std::map<std::string, std::string> byName;
  std::vector<std::string> order;
  auto put = [&](const std::string& entry) {
    const size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    if (eq == std::string::npos) {
      byName.erase(name);
      return;
    }
    if (byName.find(name) == byName.end()) order.push_back(name);
    byName[name] = entry;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) put(*e);
  for (const std::string& entry : extra) put(entry);
  std::vector<std::string> result;
  result.reserve(byName.size());
  for (const std::string& name : order) {
    if (auto it = byName.find(name); it != byName.end()) {
      result.push_back(it->second);
      byName.erase(it);  // a name removed and set again is listed once
    }
  }
  return result;
}

uint32_t SpawnErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
      return kProcessBadExeFormat;
    case ENOMEM:
    case EAGAIN:
      return kErrorNotEnoughMemory;
    default:
      return kProcessGenFailure;
  }
}

// Process descriptors (Linux 5.3), called directly: the C library's header lacks C linkage here.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Blocks a detached thread in waitpid until the child ends, so no caller has to wait. The thread
// owns pidfd from here on; the caller must not close or use it again.
void ReapInBackground(pid_t pid, int pidfd) {
  std::thread([pid, pidfd] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
  }).detach();
}

}  // namespace

// The name without .exe is tried in all places before the full name: "tool.exe" looks for "tool"
// beside the program and along $PATH, then for "tool.exe" in the same places. The first match
// wins.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  std::vector<std::string> candidates;
  if (EndsWithExe(name)) candidates.push_back(name.substr(0, name.size() - 4));
  candidates.push_back(name);
  const bool hasFolder =
      name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':');
  for (const std::string& candidate : candidates) {
    if (hasFolder) {
      // A named file is taken even when it may not be run, so that starting it says why.
      const std::string path = ToOsPath(candidate);
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
      continue;
    }
    // The folder of the running program comes first, as a program's helpers are installed beside
    // it (a program started by another of the system's programs is found without $PATH); the
    // current folder is never searched.
    const std::string self = CurrentExecutablePath();
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
      const std::string path = self.substr(0, slash + 1) + candidate;
      if (IsRunnableFile(path)) return path;
    }
    const char* pathVar = std::getenv("PATH");
    const std::string search = pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Walks the list by its colons. For "/usr/bin:/bin" end is 8, then start is 9 and end 13;
    // start 14 is past the size of 13 and ends the loop.
    while (start <= search.size()) {
      size_t end = search.find(':', start);
      if (end == std::string::npos) end = search.size();
      const std::string dir = end > start ? search.substr(start, end - start) : std::string(".");
      const std::string path = dir + "/" + candidate;
      if (IsRunnableFile(path)) return path;
      start = end + 1;
    }
  }
  return {};
}

std::string CurrentExecutablePath() {
  std::string buffer(4096, '\0');
  // readlink writes no terminating null and returns the length, so the buffer is cut to that
  // count.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

pid_t CurrentProcessId() { return ::getpid(); }

bool ProcessExists(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only checks the id; EPERM still means that the process is there.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A process that has ended but was not yet reaped by its parent (a zombie) runs no more.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return true;
  buffer[n] = '\0';
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' is the one
  // before the state letter. For "42 (a) b) Z 1" that finds Z, and the answer is false.
  const char* paren = std::strrchr(buffer, ')');
  return paren == nullptr || paren[1] != ' ' || paren[2] != 'Z';
}

// ---------------------------------------------------------------------------------------------

Process::~Process() { Detach(); }

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exited_(other.exited_),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held until now is let go first; overwriting its pid would leave nothing to reap
    // it.
    Detach();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exited_ = other.exited_;
    status_ = other.status_;
  }
  return *this;
}

// The program and the working folder are checked before the spawn, so the error can name the one
// at fault. Once out is detached, any failure leaves it empty.
uint32_t Process::Start(const std::string& program, const std::vector<std::string>& arguments,
                        const ProcessStartOptions& options, Process* out, std::string* error) {
  auto fail = [&](uint32_t code, const std::string& text) {
    if (error != nullptr) *error = text;
    return code;
  };
  if (out == nullptr || program.empty()) {
    return fail(kErrorInvalidParameter, "no program given");
  }
  out->Detach();
  const std::string path = ResolveProgram(program);
  if (path.empty()) return fail(kErrorFileNotFound, "program not found: " + program);
  std::string workDir;
  if (!options.workingDirectory.empty()) {
    workDir = ToOsPath(options.workingDirectory);
    struct stat st {};
    if (::stat(workDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(kErrorDirectory, "working folder not found: " + options.workingDirectory);
    }
  }

  std::vector<std::string> argStore;
  argStore.reserve(arguments.size() + 1);
  argStore.push_back(program);
  argStore.insert(argStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into argStore, as those in envp do into envStore, so neither may change
  // until posix_spawn returns. argv[0] is the name as given, not the resolved path.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = MergeEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child starts with no signal blocked
  // Signals the caller ignores stay ignored across exec, so these are set back to their default
  // action; otherwise a caller that ignores SIGPIPE would pass that on.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // File actions run in the order they are added. The named files come after /dev/null, so with
  // nullStdio and a stdoutPath descriptor 1 is opened twice and the file is what remains.
  if (options.nullStdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  const std::string stdoutFile = options.stdoutPath.empty() ? "" : ToOsPath(options.stdoutPath);
  const std::string stderrFile = options.stderrPath.empty() ? "" : ToOsPath(options.stderrPath);
  if (!stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  // The duplicate shares one file offset with descriptor 1, which must already be open on the
  // file. Two separate opens would each write from offset 0 and overwrite each other.
  if (!stderrFile.empty() && stderrFile == stdoutFile) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);  // one file, both streams in their order
  } else if (!stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return fail(SpawnErrorCode(rc), "cannot start " + path + ": " + std::strerror(rc));
  }
  out->pid_ = pid;
  out->pidfd_ = PidfdOpen(pid);  // -1 on an old kernel: waits then poll for the end
  if (out->pidfd_ >= 0) ::fcntl(out->pidfd_, F_SETFD, FD_CLOEXEC);
  out->exited_ = false;
  out->status_ = 0;
  if (error != nullptr) error->clear();
  return kErrorSuccess;
}

// Once waitpid has collected the child, its pid may go to another process, so exited_ answers
// later calls and waitpid is not asked again. False means that the child still runs or that
// waitpid failed.
bool Process::Reap(bool block) {
  if (pid_ <= 0) return false;
  if (exited_) return true;
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (rc == pid_) {
      exited_ = true;
      status_ = status;
      if (pidfd_ >= 0) ::close(pidfd_);
      pidfd_ = -1;
      return true;
    }
    if (rc < 0 && errno == EINTR) continue;
    return false;
  }
}

uint32_t Process::Wait(uint32_t timeoutMs) {
  if (pid_ <= 0) return kWaitFailedCode;
  if (exited_) return kWaitObject0Code;
  if (timeoutMs == kInfiniteWait) return Reap(true) ? kWaitObject0Code : kWaitFailedCode;
  // The time left is worked out anew from this fixed deadline on each pass, so interrupted polls
  // do not lengthen the wait. With timeoutMs 0 the child is checked once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Reap(false)) return kWaitObject0Code;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return kWaitTimeout;
    if (pidfd_ >= 0) {
      // The descriptor becomes readable when the process ends, and the next pass reaps it. Without
      // a descriptor the status is asked for again after 5 ms at most of sleep.
      pollfd p{pidfd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return kWaitFailedCode;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 5)));
    }
  }
}

bool Process::HasExited(int* signal) {
  const bool ended = Reap(false);
  if (signal != nullptr) *signal = ended && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  return ended;
}

// Exit status 255 reads back as -1 and 200 as -56; a child ended by SIGKILL (9) gives 137. Status
// bytes land in -128 to 127 and signals give at most 255, so neither can be mistaken for
// kStillActive (259).
int32_t Process::ExitCode() {
  if (!Reap(false)) return kStillActive;
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return static_cast<int8_t>(static_cast<uint8_t>(WEXITSTATUS(status_)));
}

bool Process::Signal(int signal) {
  // A child that has already ended is reaped here and gets no signal. One waiting to be reaped
  // keeps its pid, which the fallback to kill relies on.
  if (pid_ <= 0 || Reap(false)) return false;
  if (pidfd_ >= 0) return PidfdSendSignal(pidfd_, signal) == 0;
  return ::kill(pid_, signal) == 0;
}

// False when the child had ended before the call. SIGKILL cannot be caught or ignored, so the
// blocking Reap has no time limit.
bool Process::Terminate() {
  if (!Signal(SIGKILL)) return false;
  return Reap(true);
}

// A running child passes to the background thread together with pidfd_; for one that has ended,
// Reap has already closed the descriptor. The cleared fields make a second Detach, such as the
// destructor's, do nothing.
void Process::Detach() {
  if (pid_ > 0 && !Reap(false)) {
    ReapInBackground(pid_, pidfd_);
  } else if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
  pid_ = -1;
  pidfd_ = -1;
  exited_ = false;
  status_ = 0;
}

}  // namespace QUARLO::Veldra::Platform
