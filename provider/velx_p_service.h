// The provider's service: creates the process-wide ServiceProvider on start, runs its timed work
// until a stop control, and deletes it when the service object goes.
// Thread-safety: OnInit and Run run on the service thread, OnStop on the control thread; one
// object per process (see WinServiceBase).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/hresult.h"
#include "provider/service_provider.h"
#include "provider/win_service.h"

namespace QUARLO::Veldra::ServiceProviderCore {

// Win32 exit code of a service started without its three start arguments (ERROR_BAD_ARGUMENTS).
inline constexpr uint32_t kErrorBadArguments = 160;

class VelxPService : public GeneralUtilityLib::WinServiceBase {
 public:
  VelxPService() = default;

  // Needs the provider name, the central server host and its endpoint as arguments 1 to 3.
  bool OnInit(uint32_t argc, char** argv) override;
  void OnStop() override;
  void Run(uint32_t argc, char** argv) override;

  // Whether the start-up succeeded (false also when the service never started).
  [[nodiscard]] bool Initialized() const { return initialized.load(); }

 private:
  std::atomic<bool> stopFlag{false};
  Platform::Com::HRESULT comResult = 1;
  std::atomic<bool> initialized{false};
  // The process-wide provider, made by OnInit; withdrawn and deleted at the end of Run or, at the
  // latest, with the service object.
  ServiceProviderOwner provider;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
