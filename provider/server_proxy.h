// The provider's client of the central server: binding, version check, connection, configuration
// and service list, registration of the provider and of its services, ping and re-registration.
// Not thread-safe: the owner serialises every call (Init and Reregister replace the binding).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/object.h"
#include "outside/corvel/image_service_workspace.h"
#include "outside/corvel/loaded_image_service.h"
#include "platform/rpc/rpc_client.h"
#include "utility/property_lookup.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ServiceProviderCore {

using GeneralUtilityLib::PropertyLookUp;
using GeneralUtilityLib::Status;

// Status ids of the proxy.
inline constexpr int32_t kServerConnectFailed = 0x8401;
inline constexpr int32_t kServerProviderRegistrationFailed = 0x8402;
inline constexpr int32_t kServerDocumentTooLarge = 0x8403;  // the server asked for too much
inline constexpr int32_t kServerServiceRegistrationFailed = 0x8404;
inline constexpr int32_t kServerServiceNameEmpty = 0x8405;
inline constexpr int32_t kServerVersionMismatch = 0x8406;

// Buffer sizes of the calls (bytes, NUL included).
inline constexpr uint32_t kProxyStatusBufferSize = 4000;
inline constexpr uint32_t kProxyTextBufferSize = 1000;
inline constexpr uint32_t kProxyVersionBufferSize = 100;
inline constexpr int32_t kProxyDocumentBufferSize = 40000;
// The largest document size the proxy asks for again when the server says it needs more.
inline constexpr int32_t kProxyMaxDocumentSize = 16 << 20;

class ServerProxy : public Global::Object {
 public:
  ServerProxy();
  // Unregisters the provider (sends nothing when no binding is held).
  ~ServerProxy() override;
  ServerProxy(const ServerProxy&) = delete;
  ServerProxy& operator=(const ServerProxy&) = delete;

  // Binds to the server ("ncacn_np" for an empty endpoint or one beginning with "\pipe", else
  // "ncacn_ip_tcp"), checks its version and connects. False (reason in the status, no binding
  // left) on any failure.
  bool Init(const std::string& providerName, const std::string& serverHost,
            const std::string& serverEndpoint);
  // Results of Ping.
  enum PingResult : int {
    kPingFailed = -1,  // the call failed
    kPingKnown = 0,    // the server knows the connection
    kPingUnknown = 1,  // the server answered false: the provider must register again
  };
  // Asks whether the server knows the connection; a PingResult. No status.
  [[nodiscard]] int Ping();
  // Tells the server the provider leaves and releases the binding; true also without binding.
  // False (binding kept) when the call fails.
  bool UnregisterServiceProvider();

  // The provider's configuration document and its list of services; empty on failure.
  [[nodiscard]] std::string GetServiceProviderConfig(const std::string& name);
  [[nodiscard]] std::string GetServicesToLoadFor(const std::string& name);
  // The same, with the status's text form in errorText on failure.
  [[nodiscard]] std::string GetServiceProviderConfig(const std::string& name,
                                                     std::string& errorText);

  bool RegisterServiceProvider(const PropertyLookUp& configuration);
  bool UpdateServiceProvider(const PropertyLookUp& configuration);
  // Registers a loaded service under the name (null: 0x8404, false).
  bool RegisterService(const std::string& name, ServiceCore::LoadedImageService* service);
  // Tells the server that the service failed to load; puts its own item first in loadStatus.
  bool RegisterFailedService(const std::string& name, const std::string& source,
                             Status& loadStatus);
  bool UnregisterService(const std::string& name);
  // Init again, provider registration, then every loaded service under each of its names.
  bool Reregister(ServiceCore::IImageServiceWorkspace* workspace,
                  const PropertyLookUp& configuration);

  // "<ServiceProvider><Config>\n" + Name, HostMachine, IPAddress, FQDN, Endpoint lines +
  // "</Config></ServiceProvider>\n"; values are written as XML character data.
  [[nodiscard]] std::string GetProviderConfigXml(const PropertyLookUp& configuration);
  // "<Veldra><ImageServices>" + one Service element per record + "\n</ImageServices></Veldra>\n".
  // Name and Source are written as character data; Status and ImageServiceInfo (XML elements)
  // as they are.
  [[nodiscard]] std::string GetServiceListXml(const std::vector<PropertyLookUp>& services);

  [[nodiscard]] bool HasBinding() const { return static_cast<bool>(binding); }
  [[nodiscard]] const std::string& GetConnectionId() const { return connectionId; }
  [[nodiscard]] const std::string& GetServerHost() const { return serverHost; }
  [[nodiscard]] const std::string& GetServerEndpoint() const { return serverEndpoint; }

 private:
  void ReleaseBinding();
  bool SendDocument(uint16_t procedure, const std::string& document, std::string& statusText);
  std::string FetchDocument(uint16_t procedure, const std::string& name);
  // Sends a service list with procedure 16 or 17; on failure *failureText is the server's status
  // text, or the last-error text when the call raised.
  bool SendServiceList(uint16_t procedure, const std::vector<PropertyLookUp>& records,
                       std::string* failureText);
  // Sends one record with procedure 16 or 17; on failure the status gets the registration failure
  // of the service `name`.
  bool SendServiceRecord(uint16_t procedure, const PropertyLookUp& record, const std::string& name);
  bool RegisterProvider(uint16_t procedure, const PropertyLookUp& configuration,
                        const char* source);

  Platform::Rpc::RpcBindingHandle binding;
  std::string serverHost;
  std::string serverEndpoint;
  std::string connectionId;
  std::string providerName;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
