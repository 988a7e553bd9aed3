// Starts the system's programs (central server peer, reporter, Servora) as real processes in a
// private folder with free ports, and stops every one of them again.
// Not thread-safe: a TestSystem belongs to the test (or benchmark) that made it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::E2e {

// One service of the providers file.
struct ServiceEntry {
  std::string name;
  std::string source;
};

// One provider of the providers file.
struct ProviderEntry {
  std::string name;
  int port = 0;
  std::vector<ServiceEntry> services;
  std::vector<std::pair<std::string, std::string>> config;
};

class TestSystem {
 public:
  // Makes the private folder (data/, logs/, runtime/, tmp/, home/) under $TMPDIR or /tmp.
  TestSystem();
  // Stops every program still running and removes the folder (VELDRA_E2E_KEEP=1 keeps it, with
  // the logs and outputs, for a look after a failure).
  ~TestSystem();
  TestSystem(const TestSystem&) = delete;
  TestSystem& operator=(const TestSystem&) = delete;

  [[nodiscard]] const std::string& Dir() const { return folder_.path(); }
  [[nodiscard]] std::string Path(const std::string& name) const { return folder_.File(name); }
  // A program of the build ($VELDRA_BUILD_DIR/bin/name).
  [[nodiscard]] static std::string Program(const std::string& name);
  // The overrides every child gets: private runtime, registry, temporary and data folders.
  [[nodiscard]] std::vector<std::string> Environment() const;
  // Sets those overrides in this process too, for tests that run the system's libraries in-process
  // beside its programs.
  void ExportEnvironment() const;

  // A GeoTIFF under data/ with a pattern that differs per pixel and band; origin and pixel size
  // in map units. The full path, or empty on failure.
  [[nodiscard]] std::string MakeGeoTiff(const std::string& name, int columns, int rows, int bands,
                                        bool sixteenBit, double originX, double originY,
                                        double pixelSize) const;

  // The central server's providers file with one provider.
  void WriteProvidersFile(const std::string& providerName, int providerPort,
                          const std::vector<ServiceEntry>& services,
                          const std::vector<std::pair<std::string, std::string>>& config = {});
  // The providers file with several providers.
  void WriteProvidersFile(const std::vector<ProviderEntry>& providers);

  // The provider settings the whole-system tests serve with: services checked every
  // manageIntervalSeconds, no automatic sync, logs written, no connection limit or time-out, this
  // machine as the host.
  [[nodiscard]] static std::vector<std::pair<std::string, std::string>> ServingConfig(
      int manageIntervalSeconds = 60);
  // Writes the providers file (one provider on a free port, ServingConfig) and starts the central
  // server, the reporter and Servora in console mode serving it; the provider's port in *port.
  [[nodiscard]] bool StartServing(const std::string& providerName,
                                  const std::vector<ServiceEntry>& services, int* port,
                                  std::string* error);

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

  // Each is asked to stop, then killed, when the system goes.
  TestSupport::ChildProcess central;
  TestSupport::ChildProcess reporter;
  TestSupport::ChildProcess servora;
  // Starts a program with the environment (normally Environment()), its output in <name>.out
  // and <name>.err.
  [[nodiscard]] bool Start(TestSupport::ChildProcess& child, const std::string& program,
                           const std::vector<std::string>& arguments, const std::string& name,
                           std::vector<std::string> environment, std::string* error) const;

 private:
  TestSupport::TempFolder folder_{"veldra-e2e"};
  int centralPort_ = 0;
};

using TestSupport::ReadText;
// Polls the predicate every 50 ms until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& predicate, int timeoutMs) {
  return TestSupport::WaitFor(predicate, timeoutMs, 50);
}

}  // namespace QUARLO::Veldra::E2e
