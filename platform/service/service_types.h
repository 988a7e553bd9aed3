// Service types, states, controls and status records, numbered as Windows numbers them.
// Thread-safety: constants and plain records only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QUARLO::Veldra::Platform {

// Service types.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr uint32_t kServiceWin32 = 0x30;

// Start types.
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;

// Error control.
inline constexpr uint32_t kServiceErrorNormal = 1;

// Current states.
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

// Controls.
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;

// Controls accepted.
inline constexpr uint32_t kServiceAcceptStop = 1;
inline constexpr uint32_t kServiceAcceptPauseContinue = 2;
inline constexpr uint32_t kServiceAcceptShutdown = 4;

// State filters of EnumServicesStatus.
inline constexpr uint32_t kServiceActive = 1;
inline constexpr uint32_t kServiceInactive = 2;
inline constexpr uint32_t kServiceStateAll = 3;

// SERVICE_STATUS.
struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// One entry of the service table.
struct ServiceConfig {
  std::string name;                    // key name, compared without regard to case
  std::string displayName;             // empty: the name
  std::string binaryPath;              // the program (Windows forms and ".exe" allowed)
  std::vector<std::string> arguments;  // the program's command-line arguments
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t startType = kServiceDemandStart;
  uint32_t errorControl = kServiceErrorNormal;
};

// ENUM_SERVICE_STATUS.
struct ServiceRecord {
  std::string serviceName;
  std::string displayName;
  ServiceStatus status;
};

}  // namespace QUARLO::Veldra::Platform
