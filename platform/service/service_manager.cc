/*
 * Keeps a table of services in the registry and runs each service as a process of its own.
 * Configuration lives in registry keys, while the live status lives in a separate record per
 * service that the manager and the service process both write. StartService writes a starting
 * record, launches the program and polls until the program has marked the record as connected;
 * ControlService signals the recorded pid and polls for the new state. Status reads go through
 * CurrentStatus, which corrects records whose process has gone. Open must succeed first, or the
 * operations return kErrorInvalidHandle.
 */
#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/base/text_case.h"
#include "platform/base/win_error.h"
#include "platform/net/host.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/service/service_state.h"

namespace QUARLO::Veldra::Platform {

namespace {

using Registry::Access;
using Registry::RegistryKey;
using Registry::RootKey;
using Registry::Value;

constexpr auto kConnectTimeout = std::chrono::seconds(30);
constexpr auto kControlTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr uint32_t kErrorServiceNeverStarted = 1077;

// A name has to be a single key component: with a backslash, "a\b" would address a key nested
// below "a". The limit of 256 counts bytes and is inclusive.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string::npos;
}

// An invalid name gets the same answer as a missing service, so callers that look up a service
// need no name check of their own. Other registry codes pass through unchanged.
uint32_t OpenServiceKey(const std::string& name, Access access, RegistryKey* key) {
  if (!ValidName(name)) return kErrorServiceDoesNotExist;
  const uint32_t rc = RegistryKey::Open(RootKey::kLocalMachine,
                                        std::string(kServicesKey) + "\\" + name, access, key);
  return rc == Registry::kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
}

// The fallback covers both a missing value and one that does not convert to a DWORD.
uint32_t ReadDWord(const RegistryKey& key, const char* name, uint32_t fallback) {
  Value v;
  if (key.QueryValue(name, &v) != 0) return fallback;
  return v.AsDWord().value_or(fallback);
}

std::string ReadText(const RegistryKey& key, const char* name) {
  Value v;
  return key.QueryValue(name, &v) == 0 ? v.AsText() : std::string();
}

// The status of a service from its record, with a vanished process counted as stopped.
ServiceStatus CurrentStatus(const std::string& name, ServiceState::Record* record = nullptr) {
  ServiceState::Record r;
  if (!ServiceState::Read(name, &r)) {
    // Without a record the default status is returned with code 1077. StartService relies on that
    // default state being kServiceStopped, or a new service could not be started.
    ServiceStatus s;
    s.win32ExitCode = kErrorServiceNeverStarted;
    if (record != nullptr) *record = ServiceState::Record{};
    return s;
  }
  // Even a plain query can write here. A record saying RUNNING with exit code 0 whose process is
  // gone becomes STOPPED with 1067 and is saved; a nonzero code the service had reported is kept.
  if (r.status.currentState != kServiceStopped && !ServiceState::ProcessAlive(r)) {
    r.status.currentState = kServiceStopped;
    r.status.controlsAccepted = 0;
    r.status.checkPoint = 0;
    r.status.waitHint = 0;
    if (r.status.win32ExitCode == 0) r.status.win32ExitCode = kErrorProcessAborted;
    (void)ServiceState::Write(name, r);
  }
  if (record != nullptr) *record = r;
  return r.status;
}

// Holds the start lock of a service (flock), so that two starters cannot both start it.
class StartLock {
 public:
  explicit StartLock(const std::string& name) {
    // O_CLOEXEC matters for the lock: flock belongs to the open file, so a launched program that
    // inherited the descriptor would keep the lock for as long as it ran.
    fd_ = ::open(ServiceState::LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~StartLock() {
    // Closing the descriptor releases the lock. The file itself stays, because after an unlink two
    // starters could hold locks on different files of the same name.
    if (fd_ >= 0) ::close(fd_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  [[nodiscard]] bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool IsLocalMachine(const std::string& machine) {
  if (machine.empty() || machine == "." || EqualsIgnoringCase(machine, "localhost") ||
      machine.rfind("127.", 0) == 0) {
    return true;
  }
  const std::string host = Net::HostName();
  const std::string fqdn = Net::FullyQualifiedHostName();
  return (!host.empty() && EqualsIgnoringCase(machine, host)) ||
         (!fqdn.empty() && EqualsIgnoringCase(machine, fqdn));
}

}  // namespace

uint32_t ServiceManager::Open(const std::string& machine, ServiceManager* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  // Cleared first, so an object that was open before is closed after a failed call.
  out->open_ = false;
  if (!IsLocalMachine(machine)) return kRpcSServerUnavailable;
  out->open_ = true;
  return kErrorSuccess;
}

uint32_t ServiceManager::OpenService(const std::string& name) const {
  if (!open_) return kErrorInvalidHandle;
  RegistryKey key;
  return OpenServiceKey(name, Access::kRead, &key);
}

uint32_t ServiceManager::CreateService(const ServiceConfig& config) const {
  if (!open_) return kErrorInvalidHandle;
  if (!ValidName(config.name) || config.binaryPath.empty()) return kErrorInvalidParameter;
  RegistryKey key;
  bool created = false;
  uint32_t rc = RegistryKey::Create(RootKey::kLocalMachine,
                                    std::string(kServicesKey) + "\\" + config.name, &key, &created);
  if (rc != 0) return rc;
  // Creating the key doubles as the duplicate test, and an existing service's values are left
  // untouched.
  if (!created) return kErrorServiceExists;
  const std::string display = config.displayName.empty() ? config.name : config.displayName;
  for (const auto& [name, value] :
       {std::pair<const char*, Value>{"DisplayName", Value::String(display)},
        {"ImagePath", Value::String(config.binaryPath, Registry::ValueType::kExpandString)},
        {"Arguments", Value::MultiString(config.arguments)},
        {"Type", Value::DWord(config.serviceType)},
        {"Start", Value::DWord(config.startType)},
        {"ErrorControl", Value::DWord(config.errorControl)},
        {"ObjectName", Value::String("LocalSystem")}}) {
    // After the first failure the remaining values are skipped and rc keeps that first code.
    if (rc == 0) rc = key.SetValue(name, value);
  }
  if (rc != 0) {
    // A half-written key is removed again, since it would make the next attempt fail with
    // kErrorServiceExists. The caller gets the original error even if this removal fails.
    RegistryKey services;
    if (RegistryKey::Open(RootKey::kLocalMachine, kServicesKey, Access::kWrite, &services) == 0) {
      (void)services.DeleteSubKey(config.name);
    }
    return rc;
  }
  ServiceState::Remove(config.name);  // a record left by an earlier service of that name
  return kErrorSuccess;
}

uint32_t ServiceManager::QueryServiceConfig(const std::string& name, ServiceConfig* config) const {
  if (!open_) return kErrorInvalidHandle;
  if (config == nullptr) return kErrorInvalidParameter;
  RegistryKey key;
  if (const uint32_t rc = OpenServiceKey(name, Access::kRead, &key); rc != 0) return rc;
  // The result is built in a local and copied at the end, so an early error return leaves the
  // caller's config unchanged.
  ServiceConfig c;
  c.name = name;
  c.displayName = ReadText(key, "DisplayName");
  c.binaryPath = ReadText(key, "ImagePath");
  Value args;
  if (key.QueryValue("Arguments", &args) == 0) c.arguments = args.AsMultiString();
  c.serviceType = ReadDWord(key, "Type", kServiceWin32OwnProcess);
  c.startType = ReadDWord(key, "Start", kServiceDemandStart);
  c.errorControl = ReadDWord(key, "ErrorControl", kServiceErrorNormal);
  *config = c;
  return kErrorSuccess;
}

uint32_t ServiceManager::DeleteService(const std::string& name) const {
  if (!open_) return kErrorInvalidHandle;
  RegistryKey key;
  // Opening the key checks the name and that the service exists; the deletion itself goes through
  // the parent key. If another process deletes the service in between, the mapping below still
  // gives kErrorServiceDoesNotExist.
  if (const uint32_t rc = OpenServiceKey(name, Access::kRead, &key); rc != 0) return rc;
  key.Close();
  RegistryKey services;
  uint32_t rc = RegistryKey::Open(RootKey::kLocalMachine, kServicesKey, Access::kWrite, &services);
  if (rc == 0) rc = services.DeleteSubKey(name);
  return rc == Registry::kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
}

uint32_t ServiceManager::StartService(const std::string& name,
                                      const std::vector<std::string>& arguments) const {
  // This call also makes the open and existence checks for StartService.
  ServiceConfig config;
  if (const uint32_t rc = QueryServiceConfig(name, &config); rc != 0) return rc;
  if (config.startType == kServiceDisabled) return kErrorServiceDisabled;
  // The lock comes before the status check and is held until the function returns, including the
  // wait for the connection. A second starter blocks here, then sees the state the first one left:
  // kErrorServiceAlreadyRunning if it is active, or a fresh attempt if that start failed.
  StartLock lock(name);
  if (!lock.Held()) return kErrorAccessDenied;
  if (CurrentStatus(name).currentState != kServiceStopped) return kErrorServiceAlreadyRunning;

  ProcessStartOptions options;
  options.newSession = true;
  options.nullStdio = true;
  // Two argument lists are in play. The configured arguments go on the program's command line,
  // while the caller's travel in an environment variable to the service's main function: starting
  // "svc" with {"x"} gives it {"svc", "x"}.
  std::vector<std::string> mainArguments{name};
  mainArguments.insert(mainArguments.end(), arguments.begin(), arguments.end());
  // A service is the manager's child, not the caller's: no systemd notification socket of the
  // caller is handed on.
  options.environment = {"NOTIFY_SOCKET", "INVOCATION_ID",
                         std::string(ServiceState::kNameVariable) + "=" + name,
                         std::string(ServiceState::kArgumentsVariable) + "=" +
                             ServiceState::EncodeArguments(mainArguments)};
  // The starting record is written before the program runs, so that it can never replace what
  // the program reports; until the program takes over it names this (starting) process.
  ServiceState::Record record;
  record.status.serviceType = config.serviceType;
  record.status.currentState = kServiceStartPending;
  record.status.waitHint = 2000;
  // Naming a live process keeps other callers from reading the start as a vanished service. If
  // this starter dies before the program connects, CurrentStatus turns the record into STOPPED.
  record.pid = ::getpid();
  record.startTime = ServiceState::ProcessStartTime(::getpid());
  if (!ServiceState::Write(name, record)) return kErrorAccessDenied;
  // Records a failed start and hands the code back, so the return value and the stored
  // win32ExitCode agree.
  auto stopped = [&](uint32_t code) {
    record.status.currentState = kServiceStopped;
    record.status.waitHint = 0;
    record.status.win32ExitCode = code;
    (void)ServiceState::Write(name, record);
    return code;
  };
  Process process;
  std::string error;
  if (const uint32_t rc =
          Process::Start(config.binaryPath, config.arguments, options, &process, &error);
      rc != 0) {
    return stopped(rc);
  }
  auto connected = [&] {
    ServiceState::Record now;
    // The pid comparison ties the record to the launched process itself; a connection made from a
    // child of that program does not count.
    return ServiceState::Read(name, &now) && now.connected && now.pid == process.Pid();
  };
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  for (;;) {
    if (connected()) {
      process.Detach();  // the service runs on; it is reaped when it ends
      return kErrorSuccess;
    }
    if (process.HasExited()) {
      // It may have connected just before it ended; then its own record stands.
      if (connected()) return kErrorSuccess;
      return stopped(kErrorProcessAborted);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The program is terminated before the stopped record is written, since one left running
      // could still connect and overwrite it.
      process.Terminate();
      return stopped(kErrorServiceRequestTimeout);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

uint32_t ServiceManager::QueryServiceStatus(const std::string& name, ServiceStatus* status) const {
  if (!open_) return kErrorInvalidHandle;
  if (status == nullptr) return kErrorInvalidParameter;
  RegistryKey key;
  // The table decides whether a service exists, so a deleted one is not found even while its
  // process still runs.
  if (const uint32_t rc = OpenServiceKey(name, Access::kRead, &key); rc != 0) return rc;
  *status = CurrentStatus(name);
  return kErrorSuccess;
}

uint32_t ServiceManager::ControlService(const std::string& name, uint32_t control,
                                        ServiceStatus* status) const {
  if (!open_) return kErrorInvalidHandle;
  RegistryKey key;
  if (const uint32_t rc = OpenServiceKey(name, Access::kRead, &key); rc != 0) return rc;
  ServiceState::Record record;
  // Status and record come from the same read, so the pid signalled below belongs to the state
  // that was checked. The caller's status is filled before the control is examined and is
  // therefore set on the refusals that follow.
  ServiceStatus current = CurrentStatus(name, &record);
  if (status != nullptr) *status = current;
  if (control < kServiceControlStop || control > kServiceControlShutdown) {
    return kErrorInvalidServiceControl;
  }
  if (current.currentState == kServiceStopped) return kErrorServiceNotActive;
  if (control == kServiceControlInterrogate) return kErrorSuccess;
  if (control != kServiceControlStop) return kErrorInvalidServiceControl;
  if (current.currentState == kServiceStartPending || current.currentState == kServiceStopPending ||
      (current.controlsAccepted & kServiceAcceptStop) == 0) {
    return kErrorServiceCannotAcceptCtrl;
  }
  if (::kill(record.pid, SIGTERM) != 0) return kErrorServiceNotActive;
  // Wait for the handler to act on the control, as the manager waits for a handler to return.
  const auto deadline = std::chrono::steady_clock::now() + kControlTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    current = CurrentStatus(name);
    // STOP_PENDING is enough to end the wait, so success does not mean that the process has ended.
    // If the loop runs out, the last state read decides between timeout and success.
    if (current.currentState != kServiceRunning) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  if (status != nullptr) *status = current;
  return current.currentState == kServiceRunning ? kErrorServiceRequestTimeout : kErrorSuccess;
}

uint32_t ServiceManager::EnumServicesStatus(uint32_t serviceType, uint32_t serviceState,
                                            std::vector<ServiceRecord>* records) const {
  if (!open_) return kErrorInvalidHandle;
  if (records == nullptr || (serviceState & kServiceStateAll) == 0) return kErrorInvalidParameter;
  records->clear();
  RegistryKey services;
  const uint32_t rc =
      RegistryKey::Open(RootKey::kLocalMachine, kServicesKey, Access::kRead, &services);
  // Before the first service is created there may be no table, which counts as an empty list.
  if (rc == Registry::kErrorFileNotFound) return kErrorSuccess;
  if (rc != 0) return rc;
  std::vector<std::string> names;
  if (const uint32_t code = services.SubKeyNames(&names); code != 0) return code;
  for (const std::string& name : names) {
    ServiceConfig config;
    // A service deleted after the names were listed fails the query and is skipped. The type is a
    // bit mask: type 0x10 passes a filter of 0x30.
    if (QueryServiceConfig(name, &config) != 0 || (config.serviceType & serviceType) == 0) continue;
    ServiceRecord r;
    r.serviceName = name;
    r.displayName = config.displayName.empty() ? name : config.displayName;
    r.status = CurrentStatus(name);
    // The type is taken from the table because a service without a record has only a default
    // status.
    r.status.serviceType = config.serviceType;
    // Pending and paused states count as active too; only STOPPED is inactive.
    const bool active = r.status.currentState != kServiceStopped;
    if ((active && (serviceState & kServiceActive) != 0) ||
        (!active && (serviceState & kServiceInactive) != 0)) {
      records->push_back(r);
    }
  }
  return kErrorSuccess;
}

}  // namespace QUARLO::Veldra::Platform
