// The provider program: runs as a service, on the console, or removes its service entries.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/console.h"
#include "provider/console_control.h"
#include "provider/rpc_functions.h"
#include "provider/service_provider.h"
#include "provider/velx_p_service.h"
#include "provider/win_service.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace {

using QUARLO::Veldra::GeneralUtilityLib::GetInstallFolder;
using QUARLO::Veldra::GeneralUtilityLib::kFolderBin;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
using QUARLO::Veldra::GeneralUtilityLib::WinServiceManager;
using QUARLO::Veldra::ServiceProviderCore::ConsoleControl;
using QUARLO::Veldra::ServiceProviderCore::RpcApartmentGuard;
using QUARLO::Veldra::ServiceProviderCore::ServiceProvider;
using QUARLO::Veldra::ServiceProviderCore::ServiceProviderOwner;
using QUARLO::Veldra::ServiceProviderCore::VelxPService;

constexpr int kExitStartFailed = 1;

bool Is(const char* argument, const char* name) {
  return StringUtility::isEqualString(argument, name, true);
}

// Console mode: Servora -console <provider name> <server host> <server endpoint>. Stops on 'q'
// typed on the terminal or on SIGINT/SIGTERM. 0, or kExitStartFailed when the start-up failed.
int RunConsole(int argc, char** argv) {
  RpcApartmentGuard apartment;
  if (argc < 5) {
    std::printf("Insufficient arguments\n");
    std::printf("ServiceProvider.exe <configuration xml>\n");
    std::printf("Press any key\n");
    std::fflush(stdout);
    (void)QUARLO::Veldra::Platform::ReadConsoleKey();
    return kExitStartFailed;
  }
  ServiceProviderOwner owner;
  std::unique_ptr<ServiceProvider> made = ServiceProvider::Create();
  if (made == nullptr) return kExitStartFailed;
  ServiceProvider* provider = made.get();
  owner.Install(std::move(made));
  ConsoleControl control;
  const uint32_t code = provider->Init(1, argv[2], argv[3], argv[4]);
  if (code != 0) {
    std::printf("error: %s\n", provider->GetStatus().ToTextString().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "Servora: start-up failed with code %u (0x%X)\n", code, code);
    owner.Reset();
    return kExitStartFailed;
  }
  if (!provider->UpdateServices()) {
    std::printf("error: %s\n", provider->GetStatus().ToTextString().c_str());
    std::fflush(stdout);
    owner.Reset();
    return kExitStartFailed;
  }
  provider->LoadSummary();
  std::printf("\nHit 'q' to quit\n\n");
  std::fflush(stdout);
  for (;;) {
    provider->OnTimer();
    const int key = control.PollKey();
    if (key == 'q' || key == 'Q') break;
    if (control.StopRequested()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  owner.Reset();
  return 0;
}

// Removes the provider's service entries.
void ManageService(int /*argc*/, char** /*argv*/) {
  const std::string binaryPath = GetInstallFolder(kFolderBin) + "ServiceProvider.exe";
  WinServiceManager manager;
  std::string errorText;
  if (!manager.Init("", "Servora", binaryPath, errorText)) {
    std::printf("\n%s", errorText.c_str());
    std::fflush(stdout);
    return;
  }
  (void)manager.UninstallService("QUARLO Image ServiceProvider", errorText);
  if (!errorText.empty()) std::printf("\n Uninstall error: %s", errorText.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  RpcApartmentGuard apartment;
  if (argc < 2) return 0;
  if (Is(argv[1], "--console") || Is(argv[1], "-console")) return RunConsole(argc, argv);
  if (Is(argv[1], "--uninstall") || Is(argv[1], "-uninstall")) {
    ManageService(argc, argv);
    return 0;
  }
  VelxPService service;
  if (!service.Start("Servora", argc, argv)) {
    const uint32_t code = service.GetDispatcherError();
    std::fprintf(stderr,
                 "Servora: not started by a service manager (%u: %s); use -console to run on "
                 "the console\n",
                 code, QUARLO::Veldra::GeneralUtilityLib::GetErrorMessage(code).c_str());
    return kExitStartFailed;
  }
  std::printf("\nService Initialized");
  std::fflush(stdout);
  return service.Initialized() ? 0 : kExitStartFailed;
}
