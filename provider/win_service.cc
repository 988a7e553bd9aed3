/*
 * Hosts the process as a service and, separately, drives the service manager as its client. Start
 * stores the arguments and a first status, then stays in the dispatcher, which calls back through
 * static entries that find the object in registeredService. The service thread and the control
 * handler share serviceStatus under statusMutex: SetState changes it and ReportStatus sends it. On
 * the client side, Init has to open the manager connection before services can be installed,
 * started, listed or removed.
 */
#include "provider/win_service.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/win_error.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

namespace P = Platform;

// The process's one registered service object.
WinServiceBase* registeredService = nullptr;

// Falls back to a numbered text, such as "Error 5" for code 5, when the system has no message, so
// a failure does not leave the caller with an empty text.
std::string MessageOf(uint32_t code) {
  std::string text = GetErrorMessage(code);
  if (text.empty()) text = StringUtility::printToString("Error %u", code);
  return text;
}

// Milliseconds of the steady clock, which does not jump when the system time is set. Only
// differences between two readings mean anything.
uint64_t TickCount() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WinServiceBase

WinServiceBase::WinServiceBase() { registeredService = this; }

WinServiceBase::~WinServiceBase() {
  // A service object constructed later has taken over the registration, and destroying the older
  // one must not remove it.
  if (registeredService == this) registeredService = nullptr;
}

void WinServiceBase::ServiceMainEntry(uint32_t argc, char** argv) {
  if (registeredService != nullptr) registeredService->ServiceMain(argc, argv);
}

void WinServiceBase::HandlerEntry(uint32_t control) {
  if (registeredService != nullptr) registeredService->Handler(control);
}

// The result speaks of the dispatcher only. A service whose OnInit failed still gives true here;
// how it ended is in the exit codes of GetServiceStatus.
bool WinServiceBase::Start(const std::string& name, int argc, char** argv) {
  processArgc = argc;
  processArgv = argv;
  serviceName = name;
  {
    // The lock ends with this block, before the dispatcher runs: ServiceMain takes the same mutex
    // on the service thread, and holding it here would block the service for good.
    Platform::CheckedLock lock(statusMutex);
    serviceStatus = P::ServiceStatus{};
    serviceStatus.serviceType = P::kServiceWin32OwnProcess;
    serviceStatus.currentState = P::kServiceStartPending;
    serviceStatus.controlsAccepted =
        P::kServiceAcceptStop | P::kServiceAcceptPauseContinue | P::kServiceAcceptShutdown;
  }
  // Must be set before the dispatcher is called, because ServiceMain returns at once without it.
  started = true;
  dispatcherError = P::StartServiceCtrlDispatcher(serviceName, &WinServiceBase::ServiceMainEntry);
  return dispatcherError == P::kErrorSuccess;
}

// The report is made under the lock, so that reports reach the manager in the order of the
// changes they carry.
bool WinServiceBase::ReportStatus() {
  Platform::CheckedLock lock(statusMutex);
  return P::SetServiceStatus(statusHandle, serviceStatus) == P::kErrorSuccess;
}

void WinServiceBase::SetState(uint32_t state) {
  Platform::CheckedLock lock(statusMutex);
  serviceStatus.currentState = state;
}

// Changes the stored status without reporting it. OnInit calls this before it returns false, and
// the codes then go out with the STOPPED report.
void WinServiceBase::SetExitCodes(uint32_t win32ExitCode, uint32_t serviceSpecificExitCode) {
  Platform::CheckedLock lock(statusMutex);
  serviceStatus.win32ExitCode = win32ExitCode;
  serviceStatus.serviceSpecificExitCode = serviceSpecificExitCode;
}

Platform::ServiceStatus WinServiceBase::GetServiceStatus() const {
  Platform::CheckedLock lock(statusMutex);
  return serviceStatus;
}

void WinServiceBase::ServiceMain(uint32_t argc, char** argv) {
  if (!started) return;
  const P::ServiceStatusHandle handle =
      P::RegisterServiceCtrlHandler(serviceName, &WinServiceBase::HandlerEntry);
  {
    // ReportStatus reads the handle under this lock, possibly on the control thread, so the handle
    // is stored under it too.
    Platform::CheckedLock lock(statusMutex);
    statusHandle = handle;
  }
  if (handle == 0) {
    SetState(P::kServiceStopped);
    (void)ReportStatus();
    return;
  }
  SetState(P::kServiceStartPending);
  (void)ReportStatus();
  // Started with the service name only: the start arguments are on the process's command line.
  if (argc < 2) {
    // Entry 0 is the service name, so a count below 2 means no real arguments. With the command
    // line "Servora provider host 5000", OnInit and Run then get argc 4 and find "provider" in
    // argv[1].
    argc = static_cast<uint32_t>(processArgc);
    argv = processArgv;
  }
  // A false result skips RUNNING and Run and goes straight to the STOPPED report.
  if (OnInit(argc, argv)) {
    SetState(P::kServiceRunning);
    if (!ReportStatus()) return;
    Run(argc, argv);
  }
  // STOPPED only once the work has ended, so that a manager waiting for it finds the process
  // done with its provider.
  SetState(P::kServiceStopped);
  (void)ReportStatus();
}

void WinServiceBase::Handler(uint32_t control) {
  if (control != P::kServiceControlStop) return;
  // STOP_PENDING has to come before OnStop. OnStop lets Run end, and the service thread may then
  // set STOPPED at once; in the other order this line could overwrite that final state.
  SetState(P::kServiceStopPending);
  (void)ReportStatus();
  OnStop();
}

// Returns at once, so a derived class that does not override it goes from RUNNING directly to
// STOPPED.
void WinServiceBase::Run(uint32_t /*argc*/, char** /*argv*/) {}

// ---------------------------------------------------------------------------------------------
// WinServiceManager

bool IsLocalHost(const std::string& host) {
  const std::string h = chopSpaces(host);
  if (h.empty()) return true;
  if (StringUtility::startsWith(h, "127")) return true;
  if (StringUtility::isEqualString(h, "localhost", true)) return true;
  // The machine's own names are looked up only when the plain text comparisons have not settled
  // the question.
  for (const std::string& own : {GetHostName(), GetFullComputerName(), GetIPAddress()}) {
    if (!own.empty() && StringUtility::isEqualString(h, own, true)) return true;
  }
  return false;
}

WinServiceManager::~WinServiceManager() { Close(); }

bool WinServiceManager::Init(const std::string& host, const std::string& name,
                             const std::string& path, std::string& errorText) {
  try {
    serviceName = name;
    binaryPath = path;
    // Drops a connection left from an earlier Init before a new one is opened.
    manager.Close();
    const std::string machine = IsLocalHost(host) ? std::string() : chopSpaces(host);
    const uint32_t rc = P::ServiceManager::Open(machine, &manager);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      errorText = MessageOf(rc);
      return false;
    }
    return true;
  } catch (...) {
    errorText = "Fatal Error";
    return false;
  }
}

bool WinServiceManager::InstallService(std::string& errorText) {
  if (!manager.IsOpen()) {
    errorText = "Init has not been done";
    return false;
  }
  P::ServiceConfig config;
  config.name = serviceName;
  config.displayName = serviceName;
  config.binaryPath = binaryPath;
  config.serviceType = serviceType;
  config.startType = startType;
  config.errorControl = P::kServiceErrorNormal;
  const uint32_t rc = manager.CreateService(config);
  // An existing service is left with the configuration it has: a new binary path given to Init is
  // not applied to it here.
  if (rc == P::kErrorSuccess || rc == P::kErrorServiceExists) return true;
  P::SetLastError(rc);
  errorText = MessageOf(rc);
  return false;
}

// The two outputs are filled unevenly. lastError is set when the start call fails or the service
// does not reach RUNNING; the other failures give only errorText, and a service that does not
// reach RUNNING gives only lastError.
bool WinServiceManager::StartTheService(uint32_t count, const std::vector<std::string>& texts,
                                        uint32_t& lastError, std::string& errorText) {
  try {
    if (!manager.IsOpen()) {
      errorText = "Init has not been done";
      return false;
    }
    uint32_t rc = manager.OpenService(serviceName);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      errorText = MessageOf(rc);
      return false;
    }
    // A count above the number of texts is cut down to it: count 5 with 3 texts passes 3
    // arguments.
    std::vector<std::string> arguments(texts.begin(),
                                       texts.begin() + std::min<size_t>(count, texts.size()));
    rc = manager.StartService(serviceName, arguments);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      lastError = rc;
      errorText = MessageOf(rc);
      return false;
    }
    std::printf("Service start pending.\n");
    std::fflush(stdout);
    P::ServiceStatus status;
    rc = manager.QueryServiceStatus(serviceName, &status);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      errorText = MessageOf(rc);
      return false;
    }
    uint64_t startTick = TickCount();
    uint32_t oldCheckPoint = status.checkPoint;
    while (status.currentState == P::kServiceStartPending) {
      // Polls at a tenth of the hint, held between 1 and 10 seconds: a hint of 30000 ms waits
      // 3000, one of 2000 waits 1000 instead of 200.
      uint32_t wait = status.waitHint / 10;
      if (wait < 1000) wait = 1000;
      if (wait > 10000) wait = 10000;
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      // A failed query only ends the loop; the query after it fetches the final state and reports
      // any error.
      if (manager.QueryServiceStatus(serviceName, &status) != P::kErrorSuccess) break;
      // A higher checkpoint counts as progress and restarts the time limit. Without progress the
      // wait ends once more than waitHint ms have passed, so a hint of 0 gives up after one
      // unchanged poll.
      if (status.checkPoint > oldCheckPoint) {
        startTick = TickCount();
        oldCheckPoint = status.checkPoint;
      } else if (TickCount() - startTick > status.waitHint) {
        break;
      }
    }
    rc = manager.QueryServiceStatus(serviceName, &status);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      errorText = MessageOf(rc);
      return false;
    }
    if (status.currentState == P::kServiceRunning) return true;
    lastError = P::GetLastError();
    return false;
  } catch (...) {
    errorText = "Fatal Error";
    return false;
  }
}

// Entries already in names are kept, and a failure adds nothing.
bool WinServiceManager::EnumServices(std::vector<std::string>& names, uint32_t type,
                                     uint32_t state) {
  if (!manager.IsOpen()) return false;
  std::vector<P::ServiceRecord> records;
  const uint32_t rc = manager.EnumServicesStatus(type, state, &records);
  if (rc != P::kErrorSuccess) {
    P::SetLastError(rc);
    return false;
  }
  for (const P::ServiceRecord& record : records) {
    names.push_back(record.displayName.empty() ? record.serviceName : record.displayName);
  }
  return true;
}

bool WinServiceManager::UninstallService(const std::string& prefix, std::string& errorText) {
  if (!manager.IsOpen()) {
    errorText = "Init has not been done";
    return false;
  }
  std::vector<std::string> names;
  if (!EnumServices(names, P::kServiceWin32, P::kServiceStateAll)) return false;
  // The listed display names serve as service names in the calls below; InstallService gives a
  // service the same text for both.
  for (const std::string& name : names) {
    if (!StringUtility::startsWith(name, prefix, true)) continue;
    uint32_t rc = manager.OpenService(name);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      errorText = MessageOf(rc);
      continue;
    }
    P::ServiceStatus status;
    (void)manager.ControlService(name, P::kServiceControlStop, &status);
    // The stop is only requested, and its result is ignored so that the deletion is tried in any
    // case. This pause gives the service a moment to end but does not check that it has.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rc = manager.DeleteService(name);
    if (rc != P::kErrorSuccess) {
      P::SetLastError(rc);
      errorText = MessageOf(rc);
    }
  }
  return true;
}

// The destructor calls this again after an explicit Close, so closing twice has to stay harmless.
bool WinServiceManager::Close() {
  manager.Close();
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
