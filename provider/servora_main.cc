// The provider program: runs as a service, on the console, or removes its service entries.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/console.h"
#include "platform/memory/memory.h"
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
constexpr int kExitBadUsage = 2;

constexpr char kUsage[] =
    "usage: Servora -console PROVIDER SERVER_HOST SERVER_ENDPOINT\n"
    "       Servora PROVIDER SERVER_HOST SERVER_ENDPOINT   (started by the service manager)\n"
    "       Servora -uninstall\n"
    "       Servora --help\n"
    "Runs the image service provider PROVIDER, which registers with the central server at\n"
    "SERVER_HOST:SERVER_ENDPOINT and serves the services the central server assigns to it.\n"
    "  -console     run on this terminal; 'q' or Ctrl+C stops it\n"
    "  -uninstall   remove the provider's service entry\n";

int Usage(FILE* to, int code) {
  std::fputs(kUsage, to);
  std::fflush(to);
  return code;
}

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
    std::fflush(stdout);
    // Waiting for a key only makes sense with someone at the terminal.
    if (::isatty(STDIN_FILENO) != 0) {
      std::printf("Press any key\n");
      std::fflush(stdout);
      (void)QUARLO::Veldra::Platform::ReadConsoleKey();
    }
    return Usage(stderr, kExitBadUsage);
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
  // Many clients at once: a heap for each processor (two at the least), so that threads serving
  // at once seldom wait for the same heap, yet far fewer heaps than threads.
  QUARLO::Veldra::Platform::TuneHeapForServer(
      static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  RpcApartmentGuard apartment;
  if (argc < 2) return Usage(stderr, kExitBadUsage);
  if (Is(argv[1], "--help") || Is(argv[1], "-help") || Is(argv[1], "-h") || Is(argv[1], "/?")) {
    return Usage(stdout, 0);
  }
  if (Is(argv[1], "--console") || Is(argv[1], "-console")) return RunConsole(argc, argv);
  if (Is(argv[1], "--uninstall") || Is(argv[1], "-uninstall")) {
    ManageService(argc, argv);
    return 0;
  }
  // Service mode takes the provider name, host and endpoint; an option here is a mistake.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "Servora: unknown option '%s'\n", argv[i]);
      return Usage(stderr, kExitBadUsage);
    }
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
