/*
 * Brings one provider up, keeps it registered and its service list current, and takes it down
 * again. Init binds to the central server, reads the configuration, builds the workspace and
 * client listener, opens the RPC listener and registers last. After that, OnTimer and the
 * management operations drive the work; those that use the proxy or the shared xmlDocument hold
 * the provider's lock. The workspace is reached through a process-wide pointer that is null before
 * start-up and after Close, so its users test it. configGuard is a separate, inner mutex for the
 * configuration values alone. Close dismantles from the RPC interface inwards, and the destructor
 * runs it too.
 */
#include "provider/service_provider.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <thread>

#include "outside/ambrel/application_object.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"
#include "outside/corvel/image_service_workspace.h"
#include "outside/corvel/loaded_image_service.h"
#include "platform/base/win_error.h"
#include "platform/memory/memory.h"
#include "platform/rpc/rpc_server.h"
#include "provider/client_listener.h"
#include "provider/pipe_handler.h"
#include "provider/reporter_link.h"
#include "provider/rpc_functions.h"
#include "provider/server_proxy.h"
#include "provider/service_provider_rpc.h"
#include "provider/summary_lines.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"
#include "utility/timer.h"
#include "wirecontracts/property_conversions.h"
#include "wirecontracts/service_provider_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace {

using GeneralUtilityLib::FormatPropertiesXml;
using GeneralUtilityLib::StringUtility;
using ServiceCore::IImageServiceWorkspace;
using ServiceCore::LoadedImageService;

constexpr char kInitSource[] = "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::Init";
constexpr char kStartSource[] = "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::Start";
constexpr char kManageSource[] = "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::Manage";
constexpr char kUsageSource[] = "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::UsageInfo";
constexpr char kUpdateSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::UpdateServices";
constexpr char kSyncSource[] = "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::Synchronize";
constexpr char kAddSource[] = "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::AddService";
constexpr char kRemoveSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::RemoveService";
constexpr char kShutdownSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::~ServiceProvider";
// The largest interval the timers can hold, about 136 years in seconds. ReadIntervals stores it
// for a configured 0, so that work does not come due in practice.
constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kUsageInterval = 300;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Both pointers are published without ownership: ServiceProviderOwner owns the provider and
// ServiceProvider::ownedWorkspace the workspace. Whoever deletes the object must withdraw the
// pointer first.
std::atomic<IServiceProvider*> processProvider{nullptr};
std::atomic<IImageServiceWorkspace*> processWorkspace{nullptr};
// True at program start and after every answered ping; false after a lost-registration warning.
std::atomic<bool> wasRegistered{true};

// Wall-clock time in whole seconds, the unit of all the timer intervals.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Holds the provider's lock for a scope.
class LockHolder {
 public:
  // One thread can hold several of these at once: UpdateServiceStates, UpdateServices and
  // AddService each take the lock, three deep. The mutex must therefore let its owning thread lock
  // it again, and each holder gives back exactly one level.
  explicit LockHolder(GeneralUtilityLib::ActiveMutex& mutex) : mutex_(mutex) {
    (void)mutex_.Lock("", kWaitForever);
  }
  ~LockHolder() { (void)mutex_.Unlock(""); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  GeneralUtilityLib::ActiveMutex& mutex_;
};

}  // namespace

IServiceProvider* GetServiceProvider() { return processProvider.load(); }
// There are two places to keep in step, the pointer behind GetServiceProvider and the one the RPC
// routines use. Setting only one would leave the other on a provider that may be deleted.
void SetServiceProvider(IServiceProvider* provider) {
  processProvider.store(provider);
  SetRpcServiceProvider(provider);
}

// The old provider is shut down completely before the new one becomes visible, so between the two
// GetServiceProvider returns null.
void ServiceProviderOwner::Install(std::unique_ptr<IServiceProvider> provider) {
  Reset();
  provider_ = std::move(provider);
  SetServiceProvider(provider_.get());
}

void ServiceProviderOwner::Reset() {
  if (!provider_) return;
  SetServiceProvider(nullptr);
  try {
    provider_.reset();
  } catch (...) {
  }
}

// The pointer is borrowed. It stays valid until Close resets the owned workspace, so callers fetch
// it again for each operation and do not keep it.
IImageServiceWorkspace* ServiceProvider::GetWorkspace() { return processWorkspace.load(); }

std::unique_ptr<ServiceProvider> ServiceProvider::Create() {
  try {
    // The constructor is private, which std::make_unique could not reach, hence the plain new
    // inside the class's own factory.
    return std::unique_ptr<ServiceProvider>(new ServiceProvider());
  } catch (...) {
    return nullptr;
  }
}

ServiceProvider::ServiceProvider()
    : proxy(std::make_unique<ServerProxy>()), pipeHandler(std::make_unique<PipeHandler>()) {
  // The timers start counting at construction, so the first tick does not run everything at once:
  // the first ping comes due after more than 60 seconds, unless the configuration sets another
  // interval.
  const int64_t now = Now();
  manageTimer.lastRun = now;
  manageTimer.interval = 60;
  serviceTimer.lastRun = now;
  serviceTimer.interval = 3600;
  usageTimer.lastRun = now;
  usageTimer.interval = kUsageInterval;
  processWorkspace.store(nullptr);
  std::srand(static_cast<unsigned>(now));
}

// Each part has its own try block, so an exception during the shutdown still lets the sink be
// removed. The farewell line is reported first, while the sink is still attached.
ServiceProvider::~ServiceProvider() {
  try {
    Report(kShutdownSource, "%s", "Shutting down ServiceProvider");
    Close();
    Global::GetApplicationObject()->Shutdown();
  } catch (...) {
  }
  // The sink must leave the global reporter before it is destroyed.
  try {
    Global::GetGlobalReporter()->RemoveSink(pipeHandler.get());
  } catch (...) {
  }
}

void ServiceProvider::ClearStatus(const std::string& source) { status.Clear(source); }

// Nothing thrown while reporting gets out, which lets the catch-all handlers call this after an
// earlier exception.
void ServiceProvider::ReportStatus(const std::string& /*source*/) {
  try {
    (void)Report(status);  // best effort: without a reporter the report is dropped
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up

uint32_t ServiceProvider::Init(int mode, const char* name, const char* host,
                               const char* serverEndpointText) {
  // The steps that take errorCode by reference set it when they fail, and Init hands it on. The
  // other failures return their constant directly.
  uint32_t errorCode = 0;
  try {
    ClearStatus("ServiceProviderCore.ServiceProvider.Init");
    startTimeStamp = StringUtility::getTimeStamp();
    providerName = name != nullptr ? name : "";
    serverHost = host != nullptr ? host : "";
    serverEndpoint = serverEndpointText != nullptr ? serverEndpointText : "";

    if (!proxy->Init(providerName, serverHost, serverEndpoint)) {
      // The provider's general entry comes first and the proxy's entries, which hold the actual
      // reason, follow it.
      status.Append(kProviderError, "Failed to initialize ServiceProvider.", "");
      status.Append(proxy->GetStatus());
      return kProviderProxyFailed;
    }
    // Reading precedes SetUpReporting because it also switches the pipe handler on or off from the
    // CreateLogs setting.
    if (!ReadConfiguration(errorCode)) return errorCode;
    SetUpReporting(mode);

    // Everything a call may reach is built before the RPC listener opens, so that no call finds
    // a half-built provider.
    InitApplicationObject();
    if (!InitImageServiceWorkSpace(errorCode)) return errorCode;
    {
      std::lock_guard<std::mutex> guard(configGuard);
      connectionTimeout = StringUtility::toDouble(configuration["ConnectionTimeout"], 0.0);
    }
    if (!InitClientListener(GetConfiguration(), errorCode)) return errorCode;

    RpcManagementSettings management;
    management.centralServerHost = serverHost;
    SetRpcManagementSettings(management);
    // Start resets the code to 0 and leaves it there if its body throws. As 0 means success to the
    // caller of Init, such a failure is turned into kProviderFatal; an RPC status such as a
    // duplicate endpoint passes through unchanged.
    if (!Start(errorCode)) return errorCode != 0 ? errorCode : kProviderFatal;

    // Registration comes after the listener is open, so the server learns of a provider that can
    // already be called. If it fails, Init returns with the listener still running and
    // registrationState at 1; Close or the destructor then stops it.
    if (!proxy->RegisterServiceProvider(GetConfiguration())) {
      status.Append(kProviderError, "Failed to initialize ServiceProvider.", "");
      status.Append(proxy->GetStatus());
      return kProviderNotRegistered;
    }
    registrationState = 2;
    const std::string version = GeneralUtilityLib::GetProductVersion();
    ReportText(kInitSource, StringUtility::printToString("Starting ServiceProvider: Version '%s'",
                                                         version.c_str()));
    return 0;
  } catch (...) {
    // An exception adds no status entry here; the code is all the caller gets beyond what the
    // steps had recorded.
    return kProviderFatal;
  }
}

// Used by Init and by Reconfigure. The new values are parsed into a local copy and replace the old
// ones only once the document has been read, so a failed fetch or parse leaves the previous
// configuration in force.
bool ServiceProvider::ReadConfiguration(uint32_t& errorCode) {
  std::string errorText;
  const std::string xml = proxy->GetServiceProviderConfig(providerName, errorText);
  if (xml.empty()) {
    // The central server answers nothing for a name its providers file does not hold.
    std::string text = StringUtility::printToString(
        "The Server on host '%s' at endpoint '%s' has no ServiceProvider named '%s' (see its "
        "providers file)",
        serverHost.c_str(), serverEndpoint.c_str(), providerName.c_str());
    // The proxy's text is added only when there is one, since an empty answer can also come
    // without an error.
    if (!errorText.empty()) text += "; " + errorText;
    status.Append(kProviderError, text, "");
    errorCode = kProviderNoConfiguration;
    return false;
  }
  // The document comes from the server: parsed as text, never taken for a file name.
  if (!xmlDocument.LoadXml(xml)) {
    status.Append(kProviderError, "Failed to parse the configuration", "");
    errorCode = kProviderNoConfiguration;
    return false;
  }
  PropertyLookUp fresh = GeneralUtilityLib::ReadNodesToPropertyLookUp(
      xmlDocument, "//Veldra/ServiceProvider/Config/*");
  {
    // Configuration, endpoint and time-out change under one hold of the mutex, so a reader on
    // another thread cannot find one half replaced. The listener and pipe handler are set up
    // afterwards from the local copy, with the mutex released.
    std::lock_guard<std::mutex> guard(configGuard);
    configuration = fresh;
    endpoint = configuration["Endpoint"];
    connectionTimeout = StringUtility::toDouble(configuration["ConnectionTimeout"], 0.0);
    ReadIntervals(configuration);
  }
  GetClientListener().Configure(fresh);
  pipeHandler->SetEnabled(StringUtility::toBoolean(fresh.getString("CreateLogs"), false));
  return true;
}

// A missing ManageInterval gives 60 seconds and a missing AutoSyncInterval 3600. A value of 0
// would make the work due at nearly every tick, so it is mapped to kNever and switches the work
// off. The usage interval is fixed and not read here.
void ServiceProvider::ReadIntervals(const PropertyLookUp& config) {
  uint32_t manage = config.getULong("ManageInterval", 60);
  uint32_t sync = config.getULong("AutoSyncInterval", 3600);
  manageTimer.interval = manage == 0 ? kNever : manage;
  serviceTimer.interval = sync == 0 ? kNever : sync;
}

void ServiceProvider::SetUpReporting(int mode) {
  // The qualified name selects the namespace's free function. Unqualified, the lookup would stop
  // at this member, which takes a single argument.
  ServiceProviderCore::SetUpReporting(mode, *pipeHandler, status, *this);
}

bool ServiceProvider::Stop() {
  std::string text;
  return StopRpcServer(ServiceProviderRpcServer(), text);
}

// The body's own result is passed through; only an exception leads to the recorded error and
// false. It does not clear the status, so a body that wants a fresh one calls ClearStatus itself.
template <typename Body>
bool ServiceProvider::Guarded(const char* source, Body&& body) {
  const auto record = [this, source] {
    status.Append(kProviderUnknownError, GeneralUtilityLib::UnknownFatalErrorText({source}), "");
    ReportStatus(source);
  };
  return GeneralUtilityLib::CatchAll(false, record, body);
}

bool ServiceProvider::Start(uint32_t& errorCode) {
  return Guarded(kStartSource, [&] {
    errorCode = 0;
    ClearStatus("ServiceProviderCore.ServiceProvider.Start");
    (void)Stop();
    // Taken once as a copy, so the port that is opened and the port named in the messages are the
    // same even if the configuration is replaced meanwhile.
    const std::string port = GetEndpoint();
    std::string errorText;
    int32_t rpcStatus = 0;
    if (!StartRpcServer(ServiceProviderRpcServer(), port, "ncacn_ip_tcp", errorText, rpcStatus)) {
      // The raw RPC status becomes the error code, so Init returns it as it is and not one of the
      // provider's own codes.
      errorCode = static_cast<uint32_t>(rpcStatus);
      status.Append(
          kProviderRpcStartError,
          StringUtility::printToString("Failed to start rpc listener at endpoint '%s'; %s",
                                       port.c_str(), errorText.c_str()),
          "");
      // This cause gets a second entry under the same id, because the remedy lies in the
      // configuration at the central server and not on this machine.
      if (rpcStatus == static_cast<int32_t>(Platform::kRpcSDuplicateEndpoint)) {
        status.Append(kProviderRpcStartError,
                      "Port " + port +
                          " is in use by another program; the provider's port is the Endpoint "
                          "setting of its configuration at the central server.",
                      "");
      }
      ReportStatus(kStartSource);
      return false;
    }
    // Close unregisters the interface only when this is set, so it must follow a successful start
    // and not precede it.
    rpcStarted = true;
    ReportText(kStartSource,
               StringUtility::printToString("ServiceProvider running on port: '%s'", port.c_str()));
    // 1 stands for listening but not registered; Init raises it to 2 once the server has accepted
    // the registration.
    registrationState = 1;
    return true;
  });
}

bool ServiceProvider::InitApplicationObject() {
  Global::IApplicationObject* application = Global::GetApplicationObject();
  // The properties are set before Initialize so that they are in place when it runs. The method
  // returns true whatever Initialize answers.
  application->SetProperty("Initialize_AO", "true");
  application->SetProperty("ApplicationName", "ServiceProvider");
  application->Initialize(0);
  return true;
}

bool ServiceProvider::InitImageServiceWorkSpace(uint32_t& errorCode) {
  // The workspace stays in this local pointer until its Init has succeeded. On either failure it
  // is destroyed on return and GetWorkspace keeps giving what it gave before.
  std::unique_ptr<IImageServiceWorkspace> workspace(IImageServiceWorkspace::Create());
  if (workspace == nullptr) {
    status.Append(kProviderError, "Failed to create ImageServiceWorkspace", "");
    ReportStatus("");
    errorCode = kProviderNoWorkspace;
    return false;
  }
  workspace->SetStatusReporter(Global::GetGlobalReporter());
  // Here 0 means failure, the reverse of ServiceProvider::Init. The reasons are written straight
  // into the provider's status.
  if (workspace->Init("", &status) == 0) {
    ReportStatus("");
    errorCode = kProviderWorkspaceInitFailed;
    return false;
  }
  // Moving the owner does not move the object, so the pointer published here stays valid after
  // ownership has passed to the member.
  processWorkspace.store(workspace.get());
  ownedWorkspace = std::move(workspace);
  return true;
}

// Needs the workspace to be published already, since the listener is given whatever GetWorkspace
// returns, and that before its own Init.
bool ServiceProvider::InitClientListener(const PropertyLookUp& config, uint32_t& errorCode) {
  ClientListener& listener = GetClientListener();
  listener.SetWorkspace(GetWorkspace());
  if (!listener.Init("")) {
    status.Append(listener.GetStatus());
    errorCode = kProviderListenerFailed;
    return false;
  }
  listener.Configure(config);
  return true;
}

// When the read fails, the configuration held so far is sent to the server again. The result is
// therefore the server's answer to the update and does not tell whether new settings arrived.
bool ServiceProvider::Reconfigure() {
  LockHolder hold(lock);
  uint32_t errorCode = 0;
  (void)ReadConfiguration(errorCode);
  return proxy->UpdateServiceProvider(GetConfiguration());
}

// May be called more than once: the flag and the owned pointer are cleared on the way, so a later
// call, such as the destructor's, skips those parts. It does not take the provider's lock and it
// deletes a workspace that timed work uses by plain pointer, so the owner must have ended its
// OnTimer calls first.
bool ServiceProvider::Close() {
  try {
    ClearStatus("ServiceProviderCore.ServiceProvider.Close");
    // No call may reach the provider while it is taken apart: the interface goes first, once
    // the calls in progress have returned, then the listener stops.
    if (rpcStarted) {
      (void)Platform::Rpc::RpcServerUnregisterIf(&ServiceProviderRpcSpec(), true);
      (void)Stop();
      rpcStarted = false;
    }
    // The result is not looked at: a server that cannot be reached must not keep the provider from
    // closing.
    proxy->UnregisterServiceProvider();
    // The workspace is withdrawn (when it is still the published one) before it goes.
    if (ownedWorkspace != nullptr) {
      // A copy is needed because compare_exchange_strong overwrites its first argument when the
      // values differ. If another workspace has been published meanwhile, that one stays in place.
      IImageServiceWorkspace* published = ownedWorkspace.get();
      (void)processWorkspace.compare_exchange_strong(published, nullptr);
      // The listener holds the same plain pointer, so it must let go before the workspace is
      // deleted on the next line.
      GetClientListener().SetWorkspace(nullptr);
      ownedWorkspace.reset();
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Returns by value because a reference would be read after the guard has been released.
PropertyLookUp ServiceProvider::GetConfiguration() const {
  std::lock_guard<std::mutex> guard(configGuard);
  return configuration;
}

double ServiceProvider::GetConnectionTimeout() const {
  std::lock_guard<std::mutex> guard(configGuard);
  return connectionTimeout;
}

std::string ServiceProvider::GetEndpoint() const {
  std::lock_guard<std::mutex> guard(configGuard);
  return endpoint;
}

// ---------------------------------------------------------------------------------------------
// Timed work

bool PeriodElapsed(int64_t now, int64_t lastRun, uint32_t interval) {
  // With interval 60 and a last run at 1000, time 1060 gives 60 > 60, false, and 1061 fires. The
  // cast to 64 bits keeps kNever a large positive number; as a signed 32-bit value it would be -1
  // and fire constantly.
  return now - lastRun > static_cast<int64_t>(interval);
}

// The run is stamped before the work starts and with the present time, so slow work does not shift
// the count and missed periods are not made up. lastRun is a plain field, so one thread at a time
// may call this; interval is atomic because Reconfigure can change it from another.
bool ServiceProvider::Due(PeriodicTimer& timer) {
  const int64_t now = Now();
  if (PeriodElapsed(now, timer.lastRun, timer.interval.load())) {
    timer.lastRun = now;
    return true;
  }
  return false;
}

void ServiceProvider::OnTimer() {
  // The ping goes first, so when several are due in one tick a lost registration is renewed before
  // the service list adds or removes anything.
  if (Due(manageTimer)) Manage();
  if (Due(usageTimer)) UsageInfo();
  // A list that does not come keeps the services loaded; the next tick asks again.
  if (Due(serviceTimer)) (void)UpdateServices();
  (void)idleMemory.OnTimer();
}

bool ServiceProvider::Manage() {
  LockHolder hold(lock);
  try {
    const int result = proxy->Ping();
    if (result == ServerProxy::kPingFailed) {
      // wasRegistered makes the warning appear once per outage: further failed pings find it false
      // and stay silent until a ping has been answered.
      if (wasRegistered.load()) {
        ReportText(kManageSource, "warning: The ServiceProvider is not registered on any Server");
        registrationState = 1;
        wasRegistered = false;
      }
    } else if (result == ServerProxy::kPingUnknown) {
      // The server answers but no longer knows this connection, so the binding, the provider and
      // each loaded service have to be registered anew.
      if (!proxy->Reregister(GetWorkspace(), GetConfiguration())) {
        (void)Report(proxy->GetStatus());  // best effort, as every report
      }
      registrationState = 2;
      wasRegistered = true;
    } else {
      wasRegistered = true;
    }
    // Connections are looked after whatever the ping said, so clients are still served and timed
    // out while the central server is away.
    ManageWorkspace();
  } catch (...) {
  }
  return true;
}

void ServiceProvider::ManageWorkspace() {
  IImageServiceWorkspace* workspace = GetWorkspace();
  if (workspace == nullptr) return;
  workspace->ManageConnections(GetConnectionTimeout(), status);
  workspace->Manage();
}

// Does not take the provider's lock, so a long service operation does not hold up the usage line.
// With no workspace the connection count is 0.
bool ServiceProvider::UsageInfo() {
  Platform::ProcessMemoryCounters counters;
  (void)Platform::GetProcessMemoryCounters(&counters);
  IImageServiceWorkspace* workspace = GetWorkspace();
  const uint32_t connections = workspace != nullptr ? workspace->GetConnectionCount() : 0;
  ReportText(kUsageSource,
             FormatUsageInfoLine(GeneralUtilityLib::GetHostName(), GetEndpoint(),
                                 static_cast<uint32_t>(counters.workingSetSize),
                                 static_cast<uint32_t>(counters.pagefileUsage), connections));
  return true;
}

// The duration is that of the last completed UpdateServices and is 0.000000 before the first one.
void ServiceProvider::LoadSummary() {
  ReportText(
      "ServiceProviderCore.ServiceProvider.Init",
      StringUtility::printToString("SummaryLoadServiceProvider|%s|%s|%s|%lf",
                                   SanitizeRecordField(startTimeStamp).c_str(),
                                   SanitizeRecordField(GeneralUtilityLib::GetHostName()).c_str(),
                                   SanitizeRecordField(GetEndpoint()).c_str(), lastUpdateDuration));
}

// ---------------------------------------------------------------------------------------------
// Service list

bool ServiceProvider::UpdateServices() {
  LockHolder hold(lock);
  return Guarded(kUpdateSource, [&] {
    ClearStatus("ServiceProviderCore.ServiceProvider.UpdateServices");
    GeneralUtilityLib::Timer timer;
    timer.start();
    const std::string xml = proxy->GetServicesToLoadFor(providerName);
    if (!xmlDocument.LoadXml(xml)) return false;
    const int32_t count = xmlDocument.CountChildren("//Services");
    IImageServiceWorkspace* workspace = GetWorkspace();
    for (int32_t i = 0; i < count && workspace != nullptr; ++i) {
      PropertyLookUp entry = GeneralUtilityLib::ReadNodesToPropertyLookUp(
          xmlDocument, StringUtility::printToString("//Services/*[%d]/*", i));
      const std::string source = entry.getString("Source");
      const std::string name = entry.getString("Name");
      // An entry without a State counts as wanted.
      const bool state = entry.getBool("State", true);
      // The lookup gets a throwaway status, so a service that is simply not loaded yet leaves no
      // error in the provider's own.
      Status scratch;
      LoadedImageService* service = workspace->GetService(name, scratch);
      std::string errorText;
      if (service != nullptr && state) {
        if (service->Refresh() == LoadedImageService::kSourceFailed) {
          ReportText(kUpdateSource, StringUtility::printToString(
                                        "Failed to refresh service: '%s'; %s", name.c_str(),
                                        service->GetStatus().ToTextString().c_str()));
        }
      } else if (service != nullptr) {
        (void)RemoveService(name, errorText);
      } else if (state) {
        (void)AddService(source, name, "", errorText);
      }
    }
    timer.stop();
    // A timer figure of 2500000 is kept as 2.5. A list that fails to load returns earlier and
    // leaves the previous duration in place.
    lastUpdateDuration = timer.getDuration() / 1000000.0;
    return true;
  });
}

bool ServiceProvider::Synchronize(const std::string& serviceXml, std::string& errorText) {
  LockHolder hold(lock);
  return Guarded(kSyncSource, [&] {
    Global::NameValueMap service;
    service.LoadXml(serviceXml, "//Service");
    const std::string name = service["Name"];
    const std::string source = service["Source"];
    IImageServiceWorkspace* workspace = GetWorkspace();
    if (workspace == nullptr) return false;
    // The match is by source and not by name, so a service already loaded from this source is
    // refreshed even if the request gives it another name.
    LoadedImageService* loaded = workspace->GetServiceBySource(source);
    if (loaded == nullptr) return AddService(source, name, "", errorText);
    const int result = loaded->Refresh();
    if (result == LoadedImageService::kSourceFailed) {
      errorText = loaded->GetStatus().ToString();
      ReportText(kSyncSource,
                 StringUtility::printToString("Failed to synchronize service: '%s'; %s",
                                              name.c_str(), errorText.c_str()));
      return false;
    }
    // Only a changed source is announced to the server again; an unchanged one sends nothing. The
    // outcome of that registration does not alter the result, which speaks for the refresh.
    if (result == LoadedImageService::kSourceChanged) {
      Status scratch;
      (void)proxy->RegisterService(name, workspace->GetService(name, scratch));
    }
    return true;
  });
}

// True means the service is loaded, not that the server knows it: when only the registration
// fails, the result is still true and errorText carries the proxy's reason. Callers that care must
// look at both.
bool ServiceProvider::AddService(const std::string& source, const std::string& name,
                                 const std::string& /*definition*/, std::string& errorText) {
  LockHolder hold(lock);
  // Runs when the body throws. Unlike the handler in Guarded, it also names the service in the
  // report.
  const auto record = [&] {
    ReportText(kAddSource,
               StringUtility::printToString("Fatal error loading service: '%s';", name.c_str()));
    status.Append(kProviderUnknownError,
                  GeneralUtilityLib::UnknownFatalErrorText({"ServiceProvider.AddService"}), "");
  };
  return GeneralUtilityLib::CatchAll(false, record, [&] {
    ClearStatus("ServiceProviderCore.ServiceProvider.AddService");
    IImageServiceWorkspace* workspace = GetWorkspace();
    Status loadStatus;
    // Without a workspace the load is not tried and loadStatus is still empty.
    // RegisterFailedService then puts its own item first in loadStatus, so it must run before the
    // text is reported and copied to errorText.
    if (workspace == nullptr || workspace->LoadService(source, loadStatus, name) == 0) {
      (void)proxy->RegisterFailedService(name, source, loadStatus);
      ReportText(kAddSource, StringUtility::printToString("Error: Failed to load Service: '%s'.",
                                                          name.c_str()));
      ReportText(kAddSource, loadStatus.ToTextString());
      errorText = loadStatus.ToString();
      return false;
    }
    ReportText(kAddSource, StringUtility::printToString("Loaded Service: '%s';", name.c_str()));
    if (proxy->RegisterService(name, workspace->GetService(name, loadStatus))) {
      ReportText(kAddSource,
                 StringUtility::printToString("Registered Service: '%s';", name.c_str()));
    } else {
      // The service serves, but the central server does not know it: say so, not the opposite.
      ReportText(kAddSource, StringUtility::printToString(
                                 "Error: Failed to register Service: '%s'.", name.c_str()));
      (void)Report(proxy->GetStatus());  // best effort; the error text carries it too
      errorText = proxy->GetStatus().ToString();
    }
    return true;
  });
}

// Unloading comes first, and only a service that has gone is withdrawn from the server. If the
// unload fails, the registration stays, matching a service that still runs. The result is that of
// the unload.
bool ServiceProvider::RemoveService(const std::string& name, std::string& errorText) {
  LockHolder hold(lock);
  const auto record = [&] {
    ReportText(kRemoveSource,
               StringUtility::printToString("Fatal error unloading service: '%s';", name.c_str()));
    status.Append(kProviderUnknownError,
                  GeneralUtilityLib::UnknownFatalErrorText({"ServiceProvider.RemoveService"}), "");
  };
  return GeneralUtilityLib::CatchAll(false, record, [&] {
    ClearStatus("ServiceProviderCore.ServiceProvider.RemoveService");
    IImageServiceWorkspace* workspace = GetWorkspace();
    Status local;
    if (workspace == nullptr || workspace->UnloadService(name, local) == 0) {
      errorText = local.ToString();
      return false;
    }
    ReportText(kRemoveSource,
               StringUtility::printToString("Unloaded Service: '%s';", name.c_str()));
    (void)proxy->UnregisterService(name);
    ReportText(kRemoveSource,
               StringUtility::printToString("UnRegistered Service: '%s';", name.c_str()));
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Information

PropertyLookUp ServiceProvider::GetBasicInfo() {
  PropertyLookUp info;
  info["RunningSince"] = startTimeStamp;
  info["TheoreticalSize"] = "";
  info["State"] = "On";
  info["Name"] = providerName;
  {
    std::lock_guard<std::mutex> guard(configGuard);
    info["HostMachine"] = configuration.getString("HostMachine");
  }
  IImageServiceWorkspace* workspace = GetWorkspace();
  if (workspace != nullptr) {
    ServiceCore::WorkspaceStatistics statistics;
    // Figures that cannot be had stay 0.
    if (workspace->GetStatistics(statistics) == 0) statistics = ServiceCore::WorkspaceStatistics();
    info["NumConnections"] = std::to_string(workspace->GetConnectionCount());
    info["ServiceRequests"] = std::to_string(statistics.requestCount);
    // Six decimals, so 0.0123 is written as 0.012300; without a workspace the text is a plain 0.
    info["AverageProcessTime"] =
        StringUtility::printToString("%0.6lf", statistics.averageProcessTime);
  } else {
    info["NumConnections"] = "0";
    info["ServiceRequests"] = "0";
    info["AverageProcessTime"] = "0";
  }
  info["TotalBytesServed"] = "";
  info["ServerHost"] = serverHost;
  info["ServerEndpoint"] = serverEndpoint;
  return info;
}

std::string ServiceProvider::GetStatusXml() {
  return "<ServiceProvider>" + FormatPropertiesXml(GetBasicInfo(), "") + "<Status/>" +
         "</ServiceProvider>";
}

std::string ServiceProvider::GetInfo() {
  // With no workspace the Services element is still written, only empty, so the document keeps its
  // shape.
  IImageServiceWorkspace* workspace = GetWorkspace();
  return "<ServiceProvider><Info>\n<Basic>\n" + FormatPropertiesXml(GetBasicInfo(), "") +
         "</Basic>\n<Detailed><Services>\n" +
         (workspace != nullptr ? workspace->GetServicesInfo() : std::string()) +
         "</Services></Detailed>\n</Info></ServiceProvider>\n";
}

std::string ServiceProvider::GetServiceStates(std::string& /*errorText*/) {
  LockHolder hold(lock);
  ClearStatus("ServiceProviderCore.ServiceProvider.GetServiceStates");
  return std::string();
}

bool ServiceProvider::UpdateServiceStates(const std::string& /*statesXml*/,
                                          std::string& errorText) {
  // Held across the update and the reading of the proxy's status, so another operation cannot
  // replace the reason before it is copied.
  LockHolder hold(lock);
  ClearStatus("ServiceProviderCore.ServiceProvider.UpdateServiceStates");
  // The caller learns whether the list was run: a list that could not be fetched or read is a
  // failure, with the server proxy's reason when it has one.
  const bool updated = UpdateServices();
  errorText = updated ? std::string() : proxy->GetStatus().ToString();
  return updated;
}

// Locks by hand because the result is that of Unlock, which LockHolder would discard. GetFlag
// reads the atomic without the lock.
bool ServiceProvider::SetFlag() {
  (void)lock.Lock("", kWaitForever);
  flag = true;
  return lock.Unlock("");
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
