// Program entry of the reporter peers. Built twice: the service (VELDRA_REPORTER_SERVICE = 1)
// serves the reporter pipe, keeps the log and runs under the service manager (or in the
// foreground when started by hand); the console serves the console pipe, shows every line and
// signals its readiness event.
//
//   QuarloVeldraReporterService [--log-dir DIR]
//   QuarloVeldraReporter [--log-dir DIR]
//
// The service's log file is <log folder>/<program>.log; the log folder is DIR, else the install's
// log folder (install folder 12). The provider writes every line to both programs, so the console
// keeps a log of its own only when --log-dir asks for one. The log's cap and the number of rotated
// logs kept are settings (reporter.h). SIGTERM or SIGINT stops the program.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "peers/reporter/reporter.h"
#include "platform/base/os_path.h"
#include "platform/registry/registry.h"
#include "platform/service/service_dispatcher.h"
#include "utility/system_utils.h"

#ifndef VELDRA_REPORTER_SERVICE
#define VELDRA_REPORTER_SERVICE 0
#endif

using namespace QUARLO::Veldra;

namespace {

constexpr bool kService = VELDRA_REPORTER_SERVICE != 0;
constexpr const char* kProgram = kService ? "QuarloVeldraReporterService" : "QuarloVeldraReporter";
constexpr const char* kServiceName = "QUARLOVeldraReporter";

Reporter::ReporterOptions g_options;
// Made by main before the dispatcher starts and kept until main returns, so that a stop control
// always finds it.
Reporter::Reporter* g_reporter = nullptr;
Platform::ServiceStatusHandle g_status = 0;

// Creates a folder and its missing parents.
bool MakeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string part = path.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

void Report(uint32_t state, uint32_t win32 = 0, uint32_t specific = 0) {
  Platform::ServiceStatus s;
  s.currentState = state;
  s.controlsAccepted = state == Platform::kServiceRunning ? Platform::kServiceAcceptStop : 0;
  s.win32ExitCode = win32;
  s.serviceSpecificExitCode = specific;
  (void)Platform::SetServiceStatus(g_status, s);
}

void Handler(uint32_t control) {
  if (control != Platform::kServiceControlStop) return;
  Report(Platform::kServiceStopPending);
  g_reporter->Stop();
}

void ServiceMain(uint32_t /*argc*/, char** /*argv*/) {
  g_status = Platform::RegisterServiceCtrlHandler(kServiceName, Handler);
  if (g_status == 0) return;
  Report(Platform::kServiceStartPending);
  std::string error;
  if (!g_reporter->Start(&error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    Report(Platform::kServiceStopped, Platform::kErrorServiceSpecificError, 1);
    return;
  }
  Report(Platform::kServiceRunning);
  g_reporter->Run();
  Report(Platform::kServiceStopped);
}

// The log's cap and the rotated logs kept, from the machine's settings.
void ReadSettings(Reporter::ReporterOptions* options) {
  namespace Reg = Platform::Registry;
  Reg::RegistryKey key;
  if (Reg::RegistryKey::Open(Reg::RootKey::kLocalMachine, Reporter::kReporterSettingsKey,
                             Reg::Access::kRead, &key) != Reg::kSuccess) {
    return;
  }
  Reg::Value value;
  if (key.QueryValue("MaxLogBytes", &value) == Reg::kSuccess && value.AsDWord() &&
      *value.AsDWord() != 0) {
    options->maxLogBytes = *value.AsDWord();
  }
  if (key.QueryValue("LogFiles", &value) == Reg::kSuccess && value.AsDWord()) {
    options->logFiles = *value.AsDWord();
  }
}

// Runs in the foreground until SIGTERM or SIGINT.
int RunForeground() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts
  std::string error;
  if (!g_reporter->Start(&error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stop, &signal);
    g_reporter->Stop();
  });
  g_reporter->Run();
  waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string logDir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log-dir" && i + 1 < argc) {
      logDir = argv[++i];
    } else if (arg.rfind("--log-dir=", 0) == 0) {
      logDir = arg.substr(10);
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s [--log-dir DIR]\n", kProgram);
      return 0;
    } else if (!arg.empty()) {
      std::fprintf(stderr, "%s: unknown argument '%s'\n", kProgram, arg.c_str());
      std::fprintf(stderr, "usage: %s [--log-dir DIR]\n", kProgram);
      return 2;
    }
  }
  if (kService || !logDir.empty()) {
    if (logDir.empty()) {
      logDir = GeneralUtilityLib::GetInstallFolder(GeneralUtilityLib::kFolderLogs);
    }
    logDir = Platform::ToOsPath(logDir);
    while (logDir.size() > 1 && logDir.back() == '/') logDir.pop_back();
    if (logDir.empty() || logDir[0] != '/') {
      std::fprintf(stderr, "%s: no log folder (give --log-dir DIR)\n", kProgram);
      return 2;
    }
    if (!MakeFolders(logDir)) {
      std::fprintf(stderr, "%s: cannot create the log folder %s: %s\n", kProgram, logDir.c_str(),
                   std::strerror(errno));
      return 2;
    }
    g_options.logFile = logDir + "/" + kProgram + ".log";
  }
  ReadSettings(&g_options);
  if (kService) {
    g_options.pipeNames = {Reporter::kReporterPipe};
    Reporter::Reporter reporter(g_options);
    g_reporter = &reporter;
    const uint32_t rc = Platform::StartServiceCtrlDispatcher(kServiceName, ServiceMain);
    if (rc != Platform::kErrorFailedServiceControllerConnect) return rc == 0 ? 0 : 1;
    // Started by hand: serve in the foreground.
    return RunForeground();
  }
  g_options.pipeNames = {Reporter::kConsolePipe};
  g_options.echo = true;
  g_options.readyEvent = Reporter::kConsoleReadyEvent;
  Reporter::Reporter reporter(g_options);
  g_reporter = &reporter;
  return RunForeground();
}
