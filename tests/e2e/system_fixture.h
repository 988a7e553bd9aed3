// Starts the system's programs (central server peer, reporter, Servora) as real processes in a
// private folder with free ports, and stops every one of them again.
// Not thread-safe: a TestSystem belongs to the test (or benchmark) that made it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::E2e {

// A child process whose standard output and error go to files.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the program with the arguments; environment = this process's with the overrides
  // ("NAME=VALUE"). Standard input is /dev/null. The child is killed when the thread that
  // started it ends, so that no program outlives a test that was killed.
  [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::string& stdoutPath, const std::string& stderrPath,
                           std::string* error);
  [[nodiscard]] bool Running();
  // The exit code (128 + signal when a signal ended it), or -1 when it still runs after the time.
  int Wait(int timeoutMs);
  void Signal(int signal);
  // SIGKILL and reap, when it still runs.
  void Kill();
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
};

// One service of the providers file.
struct ServiceEntry {
  std::string name;
  std::string source;
};

class TestSystem {
 public:
  // Makes the private folder (data/, logs/, runtime/, tmp/) under $TMPDIR or /tmp.
  TestSystem();
  // Stops every program still running and removes the folder.
  ~TestSystem();
  TestSystem(const TestSystem&) = delete;
  TestSystem& operator=(const TestSystem&) = delete;

  [[nodiscard]] const std::string& Dir() const { return dir_; }
  [[nodiscard]] std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A program of the build ($VELDRA_BUILD_DIR/bin/name).
  [[nodiscard]] static std::string Program(const std::string& name);
  // The overrides every child gets: private runtime, registry, temporary and data folders.
  [[nodiscard]] std::vector<std::string> Environment() const;

  // A free TCP port of the loopback (bound and released).
  [[nodiscard]] static int FreePort();
  // A socket listening on a free TCP port of every address, its port in *port; the caller closes
  // it. -1 when none can be made.
  [[nodiscard]] static int HoldFreePort(int* port);

  // A GeoTIFF under data/ with a pattern that differs per pixel and band; origin and pixel size
  // in map units. The full path, or empty on failure.
  [[nodiscard]] std::string MakeGeoTiff(const std::string& name, int columns, int rows, int bands,
                                        bool sixteenBit, double originX, double originY,
                                        double pixelSize) const;

  // The central server's providers file with one provider.
  void WriteProvidersFile(const std::string& providerName, int providerPort,
                          const std::vector<ServiceEntry>& services,
                          const std::vector<std::pair<std::string, std::string>>& config = {});

  // Starts veldra-central on a free port (extra arguments appended); its port in CentralPort.
  [[nodiscard]] bool StartCentral(const std::vector<std::string>& extra, std::string* error);
  // Starts the reporter service program in the foreground, logging to logs/.
  [[nodiscard]] bool StartReporter(std::string* error);
  // Starts Servora with the arguments; asService runs it as under systemd.
  [[nodiscard]] bool StartServora(const std::vector<std::string>& arguments, bool asService,
                                  std::string* error);

  // Runs veldra-central --call 127.0.0.1:<provider port> with the command; its exit code and its
  // standard output.
  int CentralCall(int providerPort, const std::vector<std::string>& command, std::string* output);

  [[nodiscard]] int CentralPort() const { return centralPort_; }
  [[nodiscard]] std::string ReporterLog() const {
    return Path("logs/QuarloVeldraReporterService.log");
  }
  [[nodiscard]] std::string CentralState() const { return Path("central-state.xml"); }

  Child central;
  Child reporter;
  Child servora;

 private:
  std::string dir_;
  int centralPort_ = 0;
};

// The file's text; empty when it cannot be read.
[[nodiscard]] std::string ReadText(const std::string& path);
// Polls the predicate every 50 ms until it holds or the time is up.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs);

}  // namespace QUARLO::Veldra::E2e
