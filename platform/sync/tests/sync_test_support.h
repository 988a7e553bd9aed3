// Helpers of the synchronisation tests: a private runtime folder, child processes and pipes.
// Not thread-safe: used from a test's main thread.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace QUARLO::Veldra::Platform::SyncTest {

// Points the runtime folder at a fresh private folder; call before the first named object.
inline std::string UsePrivateRuntimeFolder() {
  static std::string folder;
  if (folder.empty()) {
    char tmpl[] = "/tmp/veldra-sync-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return {};
    folder = std::string(tmpl) + "/run";
    setenv("VELDRA_RUNTIME_DIR", folder.c_str(), 1);
    static std::string top;
    top = tmpl;
    // Children end with _exit, so only the test process itself removes the folder.
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(top, ignored);
    });
  }
  return folder;
}

// A one-way channel of single bytes between a parent and a child.
class Channel {
 public:
  Channel() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Channel() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  bool Send(char c) { return write(fds_[1], &c, 1) == 1; }
  // The next byte, or 0 when none came within ten seconds (a hung peer fails the test, not CI).
  char Receive() {
    pollfd p{fds_[0], POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return 0;
    char c = 0;
    return read(fds_[0], &c, 1) == 1 ? c : 0;
  }

 private:
  int fds_[2];
};

// Runs `body` in a child process that ends with its answer as exit code.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) {
      int rc = 99;
      try {
        rc = body();
      } catch (...) {
      }
      _exit(rc);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Join();
    }
  }
  bool started() const { return pid_ > 0; }
  void Kill() { kill(pid_, SIGKILL); }
  // Exit code, or 128 + signal number.
  int Join() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    reaped_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace QUARLO::Veldra::Platform::SyncTest
