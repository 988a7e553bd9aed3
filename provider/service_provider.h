// The service provider: configuration from the central server, reporting, the image service
// workspace, the client listener and the RPC listener, the timed manage work and the service list.
// Thread-safe: one provider per process; the timed work and the service operations are
// serialised by its lock, the configuration is replaced as a whole under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "outside/ambrel/object.h"
#include "provider/idle_memory.h"
#include "provider/provider_management.h"
#include "utility/active_mutex.h"
#include "utility/property_lookup.h"
#include "utility/status.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::ServiceCore {
class IImageServiceWorkspace;
}  // namespace QUARLO::Veldra::ServiceCore

namespace QUARLO::Veldra::ServiceProviderCore {

using GeneralUtilityLib::PropertyLookUp;
using GeneralUtilityLib::Status;

class ServerProxy;
class PipeHandler;

// Error codes of ServiceProvider::Init (an RPC status is passed on as it is).
inline constexpr uint32_t kProviderInitOk = 0;
inline constexpr uint32_t kProviderProxyFailed = 0x3B09;
inline constexpr uint32_t kProviderNoConfiguration = 0x3B0C;
inline constexpr uint32_t kProviderNotRegistered = 0x3B08;
inline constexpr uint32_t kProviderNoWorkspace = 0x3B05;
inline constexpr uint32_t kProviderWorkspaceInitFailed = 0x3B06;
inline constexpr uint32_t kProviderListenerFailed = 0x3B07;
inline constexpr uint32_t kProviderFatal = 0x3BFF;

// Status ids of the provider.
inline constexpr int32_t kProviderError = 0x3B01;
inline constexpr int32_t kProviderRpcStartError = 0x3B03;
inline constexpr int32_t kProviderUnknownError = 0x3BFF;

// The provider as the program sees it; its RPC routines see only the management operations.
class IServiceProvider : public virtual Global::IObject, public IProviderManagement {
 public:
  // 0, or the code of the first failed start-up step. mode 1 = console, 0 = service.
  virtual uint32_t Init(int mode, const char* providerName, const char* serverHost,
                        const char* serverEndpoint) = 0;
  virtual bool Close() = 0;
  virtual bool Manage() = 0;
  virtual bool UsageInfo() = 0;
  [[nodiscard]] virtual double GetReservedFigure() const = 0;
  [[nodiscard]] virtual bool GetFlag() const = 0;
  [[nodiscard]] virtual const int64_t* GetReservedStamp() const = 0;
  virtual void OnTimer() = 0;
  virtual void LoadSummary() = 0;
};

class ServiceProvider : public IServiceProvider, public Global::Object {
 public:
  // A new provider (null when it cannot be made); its destructor shuts it down.
  [[nodiscard]] static std::unique_ptr<ServiceProvider> Create();
  ~ServiceProvider() override;
  ServiceProvider(const ServiceProvider&) = delete;
  ServiceProvider& operator=(const ServiceProvider&) = delete;

  uint32_t Init(int mode, const char* providerName, const char* serverHost,
                const char* serverEndpoint) override;
  bool Close() override;
  bool Manage() override;
  bool UsageInfo() override;
  [[nodiscard]] bool UpdateServices() override;
  [[nodiscard]] bool Synchronize(const std::string& serviceXml, std::string& errorText) override;
  [[nodiscard]] bool AddService(const std::string& source, const std::string& name,
                                const std::string& definition, std::string& errorText) override;
  [[nodiscard]] bool RemoveService(const std::string& name, std::string& errorText) override;
  [[nodiscard]] std::string GetStatusXml() override;
  [[nodiscard]] std::string GetInfo() override;
  [[nodiscard]] std::string GetServiceStates(std::string& errorText) override;
  [[nodiscard]] bool UpdateServiceStates(const std::string& statesXml,
                                         std::string& errorText) override;
  [[nodiscard]] double GetReservedFigure() const override { return reservedFigure; }
  [[nodiscard]] bool SetFlag() override;
  [[nodiscard]] bool GetFlag() const override { return flag.load(); }
  [[nodiscard]] const int64_t* GetReservedStamp() const override { return &reservedStamp; }
  void OnTimer() override;
  [[nodiscard]] int32_t GetRegistrationState() const override { return registrationState; }
  void LoadSummary() override;
  [[nodiscard]] bool Reconfigure() override;
  // Reports the provider's Status; the source is not used.
  virtual void ReportStatus(const std::string& source);
  using Global::Object::ReportStatus;

  // Start-up steps.
  [[nodiscard]] bool ReadConfiguration(uint32_t& errorCode);
  [[nodiscard]] bool Start(uint32_t& errorCode);
  bool Stop();
  void SetUpReporting(int mode);
  bool InitApplicationObject();
  [[nodiscard]] bool InitImageServiceWorkSpace(uint32_t& errorCode);
  [[nodiscard]] bool InitClientListener(const PropertyLookUp& configuration, uint32_t& errorCode);
  void ManageWorkspace();
  [[nodiscard]] PropertyLookUp GetBasicInfo();

  // A copy of the configuration as last read.
  [[nodiscard]] PropertyLookUp GetConfiguration() const;
  [[nodiscard]] uint32_t GetManageInterval() const { return manageTimer.interval.load(); }
  [[nodiscard]] uint32_t GetServiceListInterval() const { return serviceTimer.interval.load(); }
  [[nodiscard]] double GetConnectionTimeout() const;
  [[nodiscard]] std::string GetEndpoint() const;

  // The process-wide workspace (null until the start-up made it).
  [[nodiscard]] static ServiceCore::IImageServiceWorkspace* GetWorkspace();

 private:
  ServiceProvider();

  struct PeriodicTimer {
    int64_t lastRun = 0;
    std::atomic<uint32_t> interval{0};
  };
  // Runs the operation when more than the interval has passed since the last run.
  static bool Due(PeriodicTimer& timer);
  void ReadIntervals(const PropertyLookUp& configuration);
  void ClearStatus(const std::string& source);
  // Runs an operation in the provider's catch-all frame: an exception is recorded as an unknown
  // fatal error of the source, the Status is reported, and the operation fails.
  template <typename Body>
  bool Guarded(const char* source, Body&& body);

  GeneralUtilityLib::XmlHelper xmlDocument;
  PropertyLookUp configuration;
  std::unique_ptr<ServerProxy> proxy;
  std::unique_ptr<PipeHandler> pipeHandler;
  std::atomic<bool> flag{false};
  GeneralUtilityLib::ActiveMutex lock{""};
  std::string providerName;
  double connectionTimeout = 300.0;
  std::string serverHost;
  std::string serverEndpoint;
  PeriodicTimer manageTimer;
  PeriodicTimer serviceTimer;
  PeriodicTimer usageTimer;
  IdleMemory idleMemory;  // used by OnTimer only
  std::atomic<int32_t> registrationState{0};
  std::string startTimeStamp;
  std::string endpoint;
  double lastUpdateDuration = 0.0;
  double reservedFigure = 0.0;
  int64_t reservedStamp = 0;
  bool rpcStarted = false;
  // Owns the process-wide workspace that GetWorkspace publishes.
  std::unique_ptr<ServiceCore::IImageServiceWorkspace> ownedWorkspace;
  // Guards the configuration, the endpoint and the connection time-out for their readers on
  // other threads (basic information, usage line) while Reconfigure replaces them.
  mutable std::mutex configGuard;
};

// The timer rule: a period has passed when more than `interval` seconds (strictly) lie between
// the last run and now; a clock set back (a negative difference) never fires.
[[nodiscard]] bool PeriodElapsed(int64_t now, int64_t lastRun, uint32_t interval);

// The process-wide provider (null until the program made one).
[[nodiscard]] IServiceProvider* GetServiceProvider();
void SetServiceProvider(IServiceProvider* provider);

// Owns the process-wide provider. Install publishes it (GetServiceProvider and the RPC routines);
// Reset, which the destructor runs too, first withdraws it, so that no new call finds it, and then
// deletes it, which shuts it down. Not thread-safe: one thread at a time installs and resets.
class ServiceProviderOwner {
 public:
  ServiceProviderOwner() = default;
  ~ServiceProviderOwner() { Reset(); }
  ServiceProviderOwner(const ServiceProviderOwner&) = delete;
  ServiceProviderOwner& operator=(const ServiceProviderOwner&) = delete;

  // Takes the provider over and publishes it (a provider held before is reset first).
  void Install(std::unique_ptr<IServiceProvider> provider);
  void Reset();

 private:
  std::unique_ptr<IServiceProvider> provider_;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
