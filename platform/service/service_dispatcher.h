// Service-process side of the service manager: dispatcher, status reports, systemd readiness.
// Thread-safety: one dispatcher per process; SetServiceStatus may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service/service_types.h"

namespace QUARLO::Veldra::Platform {

using ServiceMainFunction = void (*)(uint32_t argc, char** argv);
using ServiceHandlerFunction = void (*)(uint32_t control);
using ServiceStatusHandle = uintptr_t;  // 0 = none

// Runs a service (StartServiceCtrlDispatcher): when the process was started by the service
// manager (or by systemd: $NOTIFY_SOCKET or $INVOCATION_ID set) it calls serviceMain on a thread
// of its own with {service name, start arguments...}, delivers SIGTERM and SIGINT to the
// registered handler as kServiceControlStop on the calling thread, and returns when serviceMain
// has returned. Otherwise it fails at once with kErrorFailedServiceControllerConnect (1063).
// kErrorSuccess, or kErrorInvalidParameter (no main), kErrorServiceAlreadyRunning (already
// dispatching). Call it before the process starts other threads: the stop signals are blocked
// on the calling thread (and so on every thread the service starts) and taken by the dispatcher.
[[nodiscard]] uint32_t StartServiceCtrlDispatcher(const std::string& serviceName,
                                                  ServiceMainFunction serviceMain);

// Registers the control handler of the running service (RegisterServiceCtrlHandler); 0 outside a
// dispatcher.
[[nodiscard]] ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName,
                                                             ServiceHandlerFunction handler);

// Reports the service's status (SetServiceStatus) where the manager reads it; under systemd
// RUNNING is announced as "READY=1" and STOP_PENDING as "STOPPING=1". kErrorSuccess, or
// kErrorInvalidHandle for a handle that is not the registered one, kErrorInvalidParameter for an
// unknown state, or the code of a failed write.
[[nodiscard]] uint32_t SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// Sends a state text ("READY=1", "STOPPING=1", "STATUS=...") to systemd's notification socket
// ($NOTIFY_SOCKET, a path or "@" + an abstract name). False when there is none or it fails.
bool NotifyServiceManager(const std::string& state);

}  // namespace QUARLO::Veldra::Platform
