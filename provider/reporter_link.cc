/*
 * Brings up the reporting chain and hooks the provider to it. SetUpReporting calls StartReporter,
 * which starts the console program when mode is not 0 and then installs and starts the reporter
 * service. After a pause the pipes are connected and the handler is added to the global reporter.
 * A failed start or connection leaves a message on out and does not stop the steps that follow in
 * SetUpReporting.
 */
#include "provider/reporter_link.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "outside/ambrel/reporter.h"
#include "platform/base/win_error.h"
#include "platform/process/process.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_types.h"
#include "platform/sync/event.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Platform = QUARLO::Veldra::Platform;
using GeneralUtilityLib::Status;

constexpr char kStartSource[] = "ServiceProviderCore.ServiceProvider.StartReporter";
constexpr char kReportSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::StartReporter";

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// When no message is found, code 5 gives "Error 5", so a failure still has a text.
std::string ErrorText(uint32_t code) {
  std::string text = GeneralUtilityLib::GetErrorMessage(code);
  return text.empty() ? "Error " + std::to_string(code) : text;
}

// Installs the service (an existing one counts as installed: own process, demand start, display
// name equal to its name) and starts it with one empty argument; true once it runs. errorText
// receives the manager's text of the failing step.
bool InstallAndStartService(const std::string& name, const std::string& binaryPath,
                            std::ostream& out, std::string& errorText) {
  Platform::ServiceManager manager;
  uint32_t rc = Platform::ServiceManager::Open("", &manager);
  if (rc != Platform::kErrorSuccess) {
    errorText = ErrorText(rc);
    return false;
  }
  Platform::ServiceConfig config;
  config.name = name;
  config.displayName = name;
  config.binaryPath = binaryPath;
  config.serviceType = Platform::kServiceWin32OwnProcess;
  config.startType = Platform::kServiceDemandStart;
  rc = manager.CreateService(config);
  if (rc != Platform::kErrorSuccess && rc != Platform::kErrorServiceExists) {
    errorText = ErrorText(rc);
    return false;
  }
  rc = manager.StartService(name, {std::string()});
  if (rc != Platform::kErrorSuccess) {
    errorText = ErrorText(rc);
    return false;
  }
  out << "Service start pending.\n" << std::flush;
  Platform::ServiceStatus state;
  rc = manager.QueryServiceStatus(name, &state);
  if (rc != Platform::kErrorSuccess) {
    errorText = ErrorText(rc);
    return false;
  }
  // Wait while the service reports progress; a stalled start ends the wait after its wait hint.
  auto since = std::chrono::steady_clock::now();
  uint32_t checkPoint = state.checkPoint;
  while (state.currentState == Platform::kServiceStartPending) {
    SleepMs(100);
    if (manager.QueryServiceStatus(name, &state) != Platform::kErrorSuccess) break;
    const auto now = std::chrono::steady_clock::now();
    // A higher check point restarts the clock. With a wait hint of 3000 and the check point stuck,
    // the loop ends at the first poll after more than 3000 ms; a hint of 0 still allows 1000 ms.
    if (state.checkPoint > checkPoint) {
      checkPoint = state.checkPoint;
      since = now;
    } else if (now - since > std::chrono::milliseconds(std::max<uint32_t>(state.waitHint, 1000))) {
      break;
    }
  }
  // The loop also ends on a stall or a failed query, so the outcome is judged on a fresh status.
  rc = manager.QueryServiceStatus(name, &state);
  if (rc != Platform::kErrorSuccess) {
    errorText = ErrorText(rc);
    return false;
  }
  if (state.currentState == Platform::kServiceRunning) return true;
  // A service that is not running but has exit code 0 would otherwise be reported with the text
  // for success, so the code for an aborted process stands in.
  if (errorText.empty())
    errorText =
        ErrorText(state.win32ExitCode != 0 ? state.win32ExitCode : Platform::kErrorProcessAborted);
  return false;
}

}  // namespace

// True means that a console already signals its event or that the program was launched, not that a
// new console is ready; the pause gives it time to come up.
bool StartReporterConsole(Status& status, const ReporterLinkPauses& pauses) {
  status.Clear(kStartSource);
  try {
    std::unique_ptr<Platform::Event> ready = Platform::Event::Open(kReporterConsoleEvent);
    // A wait of 0 only tests the event, so a console that is already up is not started twice.
    if (ready != nullptr && ready->Wait(0) == Platform::kWaitObject0) return true;
    ready.reset();
    const std::string program = GeneralUtilityLib::GetInstallFolder(GeneralUtilityLib::kFolderBin) +
                                kReporterConsoleProgram;
    Platform::ProcessStartOptions options;
    options.newSession = true;  // a console of its own, apart from the provider's
    Platform::Process console;
    if (Platform::Process::Start(program, {}, options, &console) != Platform::kErrorSuccess) {
      return false;
    }
    console.Detach();
    SleepMs(pauses.afterConsoleStartMs);
    return true;
  } catch (...) {
    return false;
  }
}

bool StartReporter(int32_t mode, Status& status, Global::Object& reporting, std::ostream& out,
                   const ReporterLinkPauses& pauses) {
  try {
    status.Clear(kStartSource);
    // Mode 0 skips the console. A console failure does not change the result, which the service
    // alone decides.
    if (mode != 0 && !StartReporterConsole(status, pauses)) {
      out << "\n ServiceProvider continuing without console logging" << std::flush;
    }
    const std::string binaryPath =
        GeneralUtilityLib::GetInstallFolder(GeneralUtilityLib::kFolderBin) +
        kReporterServiceProgram;
    std::string errorText;
    if (InstallAndStartService(kReporterServiceName, binaryPath, out, errorText)) {
      reporting.ReportText(kReportSource, "Started Reporter Service");
      return true;
    }
    // The failing step's text goes to the provider's reporting; status stays cleared.
    reporting.ReportText(kReportSource, errorText);
    return false;
  } catch (...) {
    return false;
  }
}

void SetUpReporting(int32_t mode, PipeHandler& handler, Status& status, Global::Object& provider,
                    std::ostream& out, const ReporterLinkPauses& pauses) {
  if (!StartReporter(mode, status, provider, out, pauses)) {
    out << "\n ServiceProvider continuing without logging" << std::flush;
  }
  // The pause and the connection follow a failed start too, as a reporter may be listening all the
  // same.
  SleepMs(pauses.afterReporterStartMs);
  if (handler.Connect() == 0) {
    out << "\n ServiceProvider continuing without logging" << std::flush;
  }
  // The handler is added even when unconnected, because its Log tries to connect again for each
  // line until that works.
  Global::IReporter* global = Global::GetGlobalReporter();
  (void)global->AddSink(&handler);
  // Set last, after the pipe sink was handed to the global reporter.
  provider.SetStatusReporter(global);
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
