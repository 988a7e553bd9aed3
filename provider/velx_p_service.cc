#include "provider/velx_p_service.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/base/win_error.h"
#include "platform/com/runtime.h"
#include "provider/service_provider.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Com = Platform::Com;

bool VelxPService::OnInit(uint32_t argc, char** argv) {
  comResult = Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
  if (argc < 4 || argv == nullptr) {
    std::fprintf(stderr,
                 "Servora: the service needs three start arguments: the provider name, the "
                 "central server host and the central server endpoint\n");
    SetExitCodes(kErrorBadArguments, 0);
    return false;
  }
  std::unique_ptr<ServiceProvider> made = ServiceProvider::Create();
  if (made == nullptr) return false;
  ServiceProvider* created = made.get();
  provider.Install(std::move(made));
  const uint32_t code = created->Init(0, argv[1], argv[2], argv[3]);
  if (code == 0) {
    initialized = true;
    return true;
  }
  std::fprintf(stderr, "Servora: start-up failed with code %u (0x%X)\n%s\n", code, code,
               created->GetStatus().ToTextString().c_str());
  std::fflush(stderr);
  SetExitCodes(Platform::kErrorServiceSpecificError, code);
  return false;
}

void VelxPService::OnStop() { stopFlag = true; }

void VelxPService::Run(uint32_t /*argc*/, char** /*argv*/) {
  try {
    IServiceProvider* running = GetServiceProvider();
    if (running != nullptr) {
      // Without a list the provider starts empty; its service timer asks again.
      (void)running->UpdateServices();
      running->LoadSummary();
    }
    while (!stopFlag.load()) {
      if (running != nullptr) running->OnTimer();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Shut the provider down (listener closed, unregistered) before STOPPED is reported, so
    // that a manager that sees STOPPED may start the service again at once.
    provider.Reset();
    if (comResult == Com::S_OK) Com::CoUninitialize();
  } catch (...) {
  }
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
