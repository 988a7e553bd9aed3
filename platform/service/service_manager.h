// The service manager stand-in: a service table in the registry store, services run as processes.
// Thread-safety: usable from any thread; several processes may manage the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service/service_types.h"

namespace QUARLO::Veldra::Platform {

// Where the table lives in HKLM.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Every operation answers a Windows code (platform/base/win_error.h): kErrorSuccess, or
// kErrorServiceDoesNotExist (1060), kErrorServiceExists (1073), kErrorServiceAlreadyRunning (1056),
// kErrorServiceNotActive (1062), kErrorServiceCannotAcceptCtrl (1061), kErrorInvalidServiceControl
// (1052), kErrorServiceDisabled (1058), kErrorServiceRequestTimeout (1053), kErrorProcessAborted
// (1067), kErrorInvalidHandle (not open), kErrorInvalidParameter, a registry code, or the code of a
// program that could not be started (kErrorFileNotFound, kErrorAccessDenied, ...).
class ServiceManager {
 public:
  // Connects to the manager of a machine (OpenSCManager): an empty name, ".", "localhost", a name
  // starting with "127." or this host's name is this machine; any other gives
  // kRpcSServerUnavailable (1722), as an unreachable machine does.
  [[nodiscard]] static uint32_t Open(const std::string& machine, ServiceManager* out);

  [[nodiscard]] bool IsOpen() const { return open_; }
  void Close() { open_ = false; }

  // Whether a service of that name exists (OpenService): 0 or 1060.
  [[nodiscard]] uint32_t OpenService(const std::string& name) const;

  // Adds a service (CreateService): 1073 when the name is taken; kErrorInvalidParameter without a
  // name or program.
  [[nodiscard]] uint32_t CreateService(const ServiceConfig& config) const;
  [[nodiscard]] uint32_t QueryServiceConfig(const std::string& name, ServiceConfig* config) const;
  // Removes a service from the table (DeleteService); a running process is not stopped.
  [[nodiscard]] uint32_t DeleteService(const std::string& name) const;

  // Starts the service's program with its arguments and waits (up to 30 s) until the program has
  // connected its dispatcher; the service's main function receives {name, arguments...}.
  // The state is then START_PENDING or beyond. 1056 when it is not stopped; 1067 when the program
  // ended before it connected; 1053 when it never connected (it is then killed).
  [[nodiscard]] uint32_t StartService(const std::string& name,
                                      const std::vector<std::string>& arguments) const;

  // The service's status as its process last reported it; STOPPED (win32ExitCode 1067) when the
  // process is gone without reporting STOPPED.
  [[nodiscard]] uint32_t QueryServiceStatus(const std::string& name, ServiceStatus* status) const;

  // Sends a control (ControlService). Stop (kServiceControlStop) reaches the process as SIGTERM;
  // the call waits (up to 30 s) until the service has left RUNNING. Interrogate gives the status.
  // 1062 when the service is not running, 1061 while it starts or stops, 1052 for controls the
  // service does not take (pause, continue and shutdown are not delivered).
  [[nodiscard]] uint32_t ControlService(const std::string& name, uint32_t control,
                                        ServiceStatus* status) const;

  // The services of a type mask (kServiceWin32, ...) and state filter (kServiceActive,
  // kServiceInactive, kServiceStateAll), in the table's order (names sorted without case).
  [[nodiscard]] uint32_t EnumServicesStatus(uint32_t serviceType, uint32_t serviceState,
                                            std::vector<ServiceRecord>* records) const;

 private:
  bool open_ = false;
};

}  // namespace QUARLO::Veldra::Platform
