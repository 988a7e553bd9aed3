// A service program for the service manager tests: `veldra_test_service <folder> <mode>`.
// It records what it sees in files of <folder>; the mode picks how it behaves:
// "normal" runs until stopped, "fail-init" stops at once with exit codes, "crash" ends without
// reporting, "no-dispatch" never connects to the manager.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/service/service_dispatcher.h"

using namespace QUARLO::Veldra::Platform;

namespace {

std::string g_folder;
std::string g_mode;
std::atomic<bool> g_stop{false};
ServiceStatusHandle g_handle = 0;

void Record(const std::string& file, const std::string& text) {
  std::ofstream(g_folder + "/" + file) << text;
}

void Report(uint32_t state, uint32_t win32 = 0, uint32_t specific = 0) {
  ServiceStatus s;
  s.currentState = state;
  s.controlsAccepted = state == kServiceRunning ? kServiceAcceptStop : 0;
  s.win32ExitCode = win32;
  s.serviceSpecificExitCode = specific;
  (void)SetServiceStatus(g_handle, s);
}

void Handler(uint32_t control) {
  if (control != kServiceControlStop) return;
  Report(kServiceStopPending);
  g_stop = true;
  Report(kServiceStopped);
}

void ServiceMain(uint32_t argc, char** argv) {
  std::string args;
  for (uint32_t i = 0; i < argc; ++i) args += std::string(i ? "|" : "") + argv[i];
  Record("main-args", args);
  g_handle = RegisterServiceCtrlHandler(argv[0], Handler);
  if (g_handle == 0) return;
  Report(kServiceStartPending);
  if (g_mode == "fail-init") {
    Report(kServiceStopped, 1066, 0x3B09);
    return;
  }
  Report(kServiceRunning);
  if (g_mode == "crash") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(3);
  }
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Record("stopped", "yes");
  Report(kServiceStopped);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_folder = argv[1];
  g_mode = argv[2];
  if (g_mode == "no-dispatch") return 0;
  const uint32_t rc = StartServiceCtrlDispatcher("VeldraTestService", ServiceMain);
  Record("dispatcher", std::to_string(rc));
  return 0;
}
