#include "provider/velx_p_service.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/base/win_error.h"
#include "platform/com/runtime.h"
#include "provider/service_provider.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Com = Platform::Com;

void DeleteServiceProvider() {
  IServiceProvider* provider = GetServiceProvider();
  SetServiceProvider(nullptr);
  try {
    delete provider;
  } catch (...) {
  }
}

VelxPService::~VelxPService() { DeleteServiceProvider(); }

bool VelxPService::OnInit(uint32_t argc, char** argv) {
  comResult = Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
  if (argc < 4 || argv == nullptr) {
    std::fprintf(stderr,
                 "Servora: the service needs three start arguments: the provider name, the "
                 "central server host and the central server endpoint\n");
    serviceStatus.win32ExitCode = kErrorBadArguments;
    serviceStatus.serviceSpecificExitCode = 0;
    return false;
  }
  ServiceProvider* provider = ServiceProvider::Create();
  if (provider == nullptr) return false;
  SetServiceProvider(provider);
  const uint32_t code = provider->Init(0, argv[1], argv[2], argv[3]);
  if (code == 0) {
    initialized = true;
    return true;
  }
  std::fprintf(stderr, "Servora: start-up failed with code %u (0x%X)\n%s\n", code, code,
               provider->GetStatus().ToTextString().c_str());
  std::fflush(stderr);
  serviceStatus.win32ExitCode = Platform::kErrorServiceSpecificError;
  serviceStatus.serviceSpecificExitCode = code;
  return false;
}

void VelxPService::OnStop() { stopFlag = true; }

void VelxPService::Run(uint32_t /*argc*/, char** /*argv*/) {
  try {
    IServiceProvider* provider = GetServiceProvider();
    if (provider != nullptr) {
      provider->UpdateServices();
      provider->LoadSummary();
    }
    while (!stopFlag.load()) {
      if (provider != nullptr) provider->OnTimer();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Shut the provider down (listener closed, unregistered) before STOPPED is reported, so
    // that a manager that sees STOPPED may start the service again at once.
    DeleteServiceProvider();
    if (comResult == Com::S_OK) Com::CoUninitialize();
  } catch (...) {
  }
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
