// Service host base class and service-control-manager client of the provider program.
// WinServiceBase: one object per process, driven by the dispatcher's threads; WinServiceManager:
// one thread at a time, owns its manager connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service/service_dispatcher.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_types.h"
#include "platform/sync/checked_mutex.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// A program that runs as a service. Start hands the process to the service dispatcher, which
// calls ServiceMain on a service thread and Handler for every control; the derived class supplies
// OnInit, OnStop and Run. The service thread and the control handler's thread both change and
// report the status: every change and report goes through statusMutex.
class WinServiceBase {
 public:
  // Records the object as the process's registered service.
  WinServiceBase();
  virtual ~WinServiceBase();
  WinServiceBase(const WinServiceBase&) = delete;
  WinServiceBase& operator=(const WinServiceBase&) = delete;

  // Service thread: registers the handler, reports START_PENDING, OnInit, RUNNING, Run, and
  // STOPPED once Run has returned (or OnInit failed).
  virtual void ServiceMain(uint32_t argc, char** argv);
  // Control handler: a stop control reports STOP_PENDING and calls OnStop; others are ignored.
  virtual void Handler(uint32_t control);
  virtual bool OnInit(uint32_t argc, char** argv) = 0;
  virtual void OnStop() = 0;
  virtual void Run(uint32_t argc, char** argv);

  // Keeps the process's arguments and runs the dispatcher; returns when the service has stopped.
  // False when the dispatcher could not start (the process was not started as a service); the
  // code is then in GetDispatcherError.
  [[nodiscard]] bool Start(const std::string& name, int argc, char** argv);

  // The entries handed to the dispatcher; they forward to the registered object.
  static void ServiceMainEntry(uint32_t argc, char** argv);
  static void HandlerEntry(uint32_t control);

  // The status last reported (the exit codes say how the service ended).
  [[nodiscard]] Platform::ServiceStatus GetServiceStatus() const EXCLUDES(statusMutex);
  [[nodiscard]] uint32_t GetDispatcherError() const { return dispatcherError; }

 protected:
  // Reports the current service status; false when the report failed.
  bool ReportStatus() EXCLUDES(statusMutex);
  void SetState(uint32_t state) EXCLUDES(statusMutex);
  // The exit codes the service reports when it stops.
  void SetExitCodes(uint32_t win32ExitCode, uint32_t serviceSpecificExitCode) EXCLUDES(statusMutex);

  bool started = false;
  std::string serviceName;
  mutable Platform::CheckedMutex statusMutex;
  Platform::ServiceStatusHandle statusHandle GUARDED_BY(statusMutex) = 0;
  Platform::ServiceStatus serviceStatus GUARDED_BY(statusMutex);
  int processArgc = 0;
  char** processArgv = nullptr;
  uint32_t dispatcherError = 0;
};

// Client of the service control manager: installs, starts, lists and removes services.
// Error texts are the system's message texts of the failing call.
class WinServiceManager {
 public:
  WinServiceManager() = default;
  ~WinServiceManager();
  WinServiceManager(const WinServiceManager&) = delete;
  WinServiceManager& operator=(const WinServiceManager&) = delete;

  // Connects to the manager of the host (empty or this machine: the local manager).
  [[nodiscard]] bool Init(const std::string& host, const std::string& name,
                          const std::string& binaryPath, std::string& errorText);
  // Creates the service (own process, demand start); an existing service counts as installed.
  [[nodiscard]] bool InstallService(std::string& errorText);
  // Starts the service with the texts as its start arguments and waits while it starts; true
  // when it reached RUNNING.
  [[nodiscard]] bool StartTheService(uint32_t count, const std::vector<std::string>& texts,
                                     uint32_t& lastError, std::string& errorText);
  // Appends the display names of the services of the type and state filter.
  [[nodiscard]] bool EnumServices(std::vector<std::string>& names, uint32_t type, uint32_t state);
  // Stops and deletes every service whose display name begins with the prefix (without case).
  // True once the list was walked; errorText holds the last failure, if any.
  [[nodiscard]] bool UninstallService(const std::string& prefix, std::string& errorText);
  bool Close();

 private:
  std::string serviceName;
  std::string binaryPath;
  Platform::ServiceManager manager;
  uint32_t serviceType = Platform::kServiceWin32OwnProcess;
  uint32_t startType = Platform::kServiceDemandStart;
};

// Whether a host text names this machine (empty, its name, its full name or address, "127..."
// or "localhost").
[[nodiscard]] bool IsLocalHost(const std::string& host);

}  // namespace QUARLO::Veldra::GeneralUtilityLib
