// The status record a service process writes and the service manager reads (runtime folder file).
// Thread-safety: functions only; a record file is replaced atomically.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service/service_types.h"

namespace QUARLO::Veldra::Platform::ServiceState {

// Environment of a service process started by the manager.
inline constexpr const char* kNameVariable = "VELDRA_SERVICE_NAME";
inline constexpr const char* kArgumentsVariable = "VELDRA_SERVICE_ARGS";

struct Record {
  ServiceStatus status;
  pid_t pid = 0;
  uint64_t startTime = 0;  // the process's start time (clock ticks since boot), against pid reuse
  bool connected = false;  // the process's dispatcher has taken over
};

// The record file of a service (name compared without regard to case).
[[nodiscard]] std::string RecordPath(const std::string& serviceName);
// A lock file for starting the service, held with flock.
[[nodiscard]] std::string LockPath(const std::string& serviceName);

// False when there is no record (the service never ran here) or it is unreadable.
[[nodiscard]] bool Read(const std::string& serviceName, Record* record);
[[nodiscard]] bool Write(const std::string& serviceName, const Record& record);
void Remove(const std::string& serviceName);

// A process's start time, 0 when it is gone (or a zombie).
[[nodiscard]] uint64_t ProcessStartTime(pid_t pid);
// The process of the record still runs.
[[nodiscard]] bool ProcessAlive(const Record& record);

// Start arguments through the environment; every text survives, empty ones included.
[[nodiscard]] std::string EncodeArguments(const std::vector<std::string>& arguments);
[[nodiscard]] std::vector<std::string> DecodeArguments(const std::string& text);

}  // namespace QUARLO::Veldra::Platform::ServiceState
