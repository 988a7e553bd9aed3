// The central server peer: serves ServerRpc v1.0 from an XML file of provider configurations and
// service lists, records connections, registrations, service states and the latest calls, and
// writes them to a state file whenever they change; a registered provider that stays silent for
// three of its manage intervals is marked lost. Thread-safe: calls arrive on the runtime's
// threads; one lock guards the recorded state.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/rpc/rpc_interface.h"

namespace QUARLO::Veldra::CentralServer {

struct CentralServerOptions {
  std::string configPath;      // the providers file (read again for every document asked for)
  std::string statePath;       // written (mode 0600) whenever the state changes, when not empty
  size_t historyLimit = 1000;  // the latest calls kept in the state (older ones are dropped)
  std::string version = "1.0.0.2";  // answer of GetVersion
  std::string refuseConnect;        // when not empty, Connect answers false with this status text
  // The clock of the liveness checks (the steady clock when empty).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// What the server knows of one service of a provider.
struct ServiceRecord {
  std::string source;
  std::string state;     // "Registered", "Failed", "Unregistered" or "Lost" (its provider was)
  std::string document;  // the Service element as it arrived
};

struct ProviderRecord {
  bool registered = false;
  uint32_t registrations = 0;
  uint32_t updates = 0;
  std::string document;  // the last provider configuration document, as it arrived
  std::map<std::string, ServiceRecord> services;
  // Liveness: the connection the provider registered on, when it was last heard of on it, and
  // its manage interval from the providers file (seconds; 0 = never checked).
  std::string connection;
  std::chrono::steady_clock::time_point lastContact{};
  uint32_t manageInterval = 0;
  bool lost = false;    // silent for three manage intervals; cleared when it registers again
  uint32_t losses = 0;  // how often it was lost
};

struct CallRecord {
  uint16_t procedure = 0;
  std::string name;
  int32_t count = 0;
  int32_t result = 0;
};

class CentralServer {
 public:
  explicit CentralServer(CentralServerOptions options);

  // The served interface; the routines call back into this object, which must outlive it.
  [[nodiscard]] std::shared_ptr<Platform::Rpc::RpcServerInterface> MakeInterface();
  // Forgets every connection (Ping then answers false, as after a restart of the server).
  void ForgetConnections();
  // Marks lost every registered provider not heard of for three manage intervals, and forgets its
  // connection (its next ping answers false, so a provider that comes back registers again).
  // The program calls it periodically; the number of providers newly lost.
  size_t CheckLiveness();
  // The recorded state as an XML document.
  [[nodiscard]] std::string StateXml() const;
  // State file writes that failed so far (each failure is also reported on standard error, the
  // first of a run of failures with its reason).
  [[nodiscard]] uint64_t StateWriteFailures() const;

  // Builds the configuration document (ok false: the reason in error) for a provider name.
  bool ConfigDocument(const std::string& name, std::string* document, std::string* error) const;
  bool ServicesDocument(const std::string& name, std::string* document, std::string* error) const;

 private:
  // The interface's routines, one group at a time, in the order MakeInterface adds them.
  void HandleSessionRoutines(Platform::Rpc::RpcServerInterface& iface);
  void HandleProviderRoutines(Platform::Rpc::RpcServerInterface& iface);
  void HandleServiceRoutines(Platform::Rpc::RpcServerInterface& iface);
  void HandleDocumentRoutines(Platform::Rpc::RpcServerInterface& iface);
  void Record(uint16_t procedure, const std::string& name, int32_t count, int32_t result);
  void WriteState();
  bool KnownConnection(const std::string& id) const;
  [[nodiscard]] std::chrono::steady_clock::time_point Now() const;
  // A call on the connection: its provider (when one registered on it) was heard of now.
  void Heard(const std::string& connection);
  // The manage interval the providers file gives the provider (the provider's default of 60
  // seconds when the file gives none or does not load).
  [[nodiscard]] uint32_t ManageIntervalOf(const std::string& name) const;

  CentralServerOptions options_;
  mutable std::mutex mutex_;
  std::set<std::string> connections_;
  std::map<std::string, std::string> connectionOwners_;  // connection id -> provider name
  std::map<std::string, ProviderRecord> providers_;
  std::deque<CallRecord> calls_;  // the latest historyLimit calls, oldest first
  std::string written_;           // the state text last written
  uint64_t writeFailures_ = 0;
  bool failing_ = false;  // the last write failed
};

// The status document (Status XML) of one error item from the server.
[[nodiscard]] std::string ServerStatusXml(const std::string& message);

}  // namespace QUARLO::Veldra::CentralServer
