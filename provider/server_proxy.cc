/*
 * Carries the provider's side of the conversation with the central server over RPC. Init builds
 * the binding, compares versions and obtains the connectionId that the later calls send as their
 * first argument, so it has to succeed before the others are useful. Documents are read through
 * FetchDocument and sent through SendDocument, on which provider and service registration are
 * built. Failures are mostly collected as items in the shared status member, which only Init and
 * the two document getters clear. Reregister runs the whole sequence again with the remembered
 * name, host and endpoint, and the destructor signs the provider off.
 */
#include "provider/server_proxy.h"

#include <exception>

#include "platform/base/win_error.h"
#include "platform/rpc/rpc_status.h"
#include "provider/rpc_functions.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"
#include "utility/xml_helper.h"
#include "wirecontracts/central_server_interface.h"
#include "wirecontracts/property_conversions.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;
using GeneralUtilityLib::chopSpaces;
using GeneralUtilityLib::GetFullComputerName;
using GeneralUtilityLib::GetHostName;
using GeneralUtilityLib::GetIPAddress;
using GeneralUtilityLib::GetLastErrorMessage;
using GeneralUtilityLib::StringUtility;
using GeneralUtilityLib::XmlHelper;

namespace {

constexpr char kInitSource[] = "QUARLO::Veldra::ServiceProviderCore::ServerProxy::Init";
constexpr char kConfigSource[] = "ServerCore.ServerProxy.GetServiceProviderConfig";
constexpr char kServicesSource[] = "ServerCore.ServerProxy.GetServicesToLoadFor";
constexpr char kRegisterSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ServerProxy::RegisterServiceProvider";
constexpr char kUpdateSource[] =
    "QUARLO::Veldra::ServiceProviderCore::ServerProxy::UpdateServiceProvider";

// The placeholders in these texts are filled in order with c_str() pointers, so a reworded text
// must keep their number and order. The last one here takes either the server's status text or the
// last-error text.
constexpr char kConnectFailed[] = "Failed to connect to Server on host '%s' at endpoint '%s'; %s";
constexpr char kProviderRegistrationFailed[] =
    "Failed to register ServiceProvider on Server on host '%s' at endpoint '%s'";
constexpr char kServiceRegistrationFailed[] =
    "Failed to register Service '%s' on Server on host '%s' at endpoint '%s'; %s";
constexpr char kServiceEmpty[] = "The service to register is empty";
constexpr char kLoadFailed[] = "Failed to load service: '%s' in ServiceProvider: '%s'";
constexpr char kVersionMismatch[] =
    "This version of the ServiceProvider is not compatible with Server version: %s; Compatible "
    "version is: %s";
constexpr char kRegistered[] = "Registered ServiceProvider on Server on host '%s' at endpoint '%s'";

// An in/out text buffer of size bytes as the server receives it: size - 1 'A's and the NUL.
Rpc::RpcValue Prepared(uint32_t size) { return Rpc::RpcValue::Text(std::string(size - 1, 'A')); }

// The text of a returned document up to its first NUL.
std::string TextOf(const std::vector<uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  // The returned bytes may run past the text. Without the cut, the NUL and everything behind it
  // would become part of the document.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// The last-error text of a failed call: a runtime failure leaves its status as the last error.
std::string FailureText(const std::exception* e) {
  // The error text is looked up from the thread's last error, so the status carried by the
  // exception is stored there first. For other exceptions the text reflects whatever last error
  // was already set.
  if (const auto* rpc = dynamic_cast<const Rpc::RpcException*>(e)) {
    Platform::SetLastError(static_cast<uint32_t>(rpc->Status()));
  }
  return GetLastErrorMessage();
}

// A record's entry as it is (no trimming); empty when missing.
std::string Entry(const PropertyLookUp& record, const std::string& name) {
  // The first pair with a matching key wins. Walking the pairs also works on a const record and
  // adds no entry for a missing name.
  for (const auto& [key, value] : record.pairs) {
    if (StringUtility::isEqualString(key, name, true)) return value;
  }
  return std::string();
}

}  // namespace

ServerProxy::ServerProxy() = default;

// Signs off only while a binding is held; otherwise UnregisterServiceProvider returns at once. The
// catch keeps exceptions from leaving the destructor, which would end the process.
ServerProxy::~ServerProxy() {
  try {
    UnregisterServiceProvider();
  } catch (...) {
  }
}

void ServerProxy::ReleaseBinding() {
  if (binding) Rpc::RpcBindingFree(&binding);
  // An empty handle is what marks the proxy as unconnected: UnregisterServiceProvider tests it and
  // does nothing then. It also makes a second release do nothing.
  binding.reset();
}

// Returns true only with a live binding and a fresh connectionId. Every false return has released
// the binding and added an item to status. The name, host and endpoint are stored before the first
// call, so they are kept for a later Reregister even when the connection fails.
bool ServerProxy::Init(const std::string& name, const std::string& host,
                       const std::string& endpoint) {
  status.Clear(kInitSource);
  serverHost = host;
  serverEndpoint = endpoint;
  properties["ServerHost"] = host;
  properties["ServerEndpoint"] = endpoint;
  const std::string hostName = GetHostName();
  // When the host name cannot be found, HostMachine keeps the value it had before.
  if (!hostName.empty()) properties["HostMachine"] = hostName;
  providerName = name;

  // Init may run on a proxy that is already connected, as Reregister does, so the old binding goes
  // before the new one replaces it.
  ReleaseBinding();
  // The endpoint's form picks the transport: an empty one or one such as \pipe\core goes over
  // named pipes, anything else, such as a port number, over TCP.
  const char* protseq = endpoint.empty() || StringUtility::startsWith(endpoint, "\\pipe", true)
                            ? "ncacn_np"
                            : "ncacn_ip_tcp";
  std::string unused;
  binding = CreateRpcBinding(host.c_str(), endpoint.c_str(), protseq, unused);
  try {
    // Creating a binding does not contact the server. An unreachable host therefore shows up only
    // in this first call, which ends in the catch blocks below.
    std::vector<Rpc::RpcValue> version = {Prepared(kProxyVersionBufferSize)};
    (void)Rpc::RpcCall(binding, ServerRpcSpec(), kServerGetVersion, version);
    // The version is compared before Connect, so an incompatible server never hands out a
    // connection id. Surrounding spaces in its answer do not count as a difference.
    if (!StringUtility::isEqualString(
            chopSpaces(version[ServerRpcParams::GetVersion::kVersion].text),
            kCompatibleServerVersion, true)) {
      status.Append(
          kServerVersionMismatch,
          StringUtility::printToString(kVersionMismatch,
                                       version[ServerRpcParams::GetVersion::kVersion].text.c_str(),
                                       kCompatibleServerVersion),
          std::string());
      ReleaseBinding();
      return false;
    }
    // The server can write only into the storage that arrives with an in/out string. Each one is
    // therefore sent filled to its full size; an empty string would leave no room for an answer.
    std::vector<Rpc::RpcValue> connect = {Prepared(kProxyTextBufferSize),
                                          Prepared(kProxyTextBufferSize),
                                          Prepared(kProxyStatusBufferSize)};
    const Rpc::RpcValue result = Rpc::RpcCall(binding, ServerRpcSpec(), kServerConnect, connect);
    // Nonzero means accepted. On zero the server's own status text explains the refusal and goes
    // into the item below.
    if (result.number != 0) {
      connectionId = connect[ServerRpcParams::Connect::kConnectionId].text;
      return true;
    }
    status.Append(
        kServerConnectFailed,
        StringUtility::printToString(kConnectFailed, host.c_str(), endpoint.c_str(),
                                     connect[ServerRpcParams::Connect::kStatus].text.c_str()),
        std::string());
  } catch (const std::exception& e) {
    status.Append(kServerConnectFailed,
                  StringUtility::printToString(kConnectFailed, host.c_str(), endpoint.c_str(),
                                               FailureText(&e).c_str()),
                  std::string());
  } catch (...) {
    status.Append(kServerConnectFailed,
                  StringUtility::printToString(kConnectFailed, host.c_str(), endpoint.c_str(),
                                               GetLastErrorMessage().c_str()),
                  std::string());
  }
  // Reached after a refused connect and after an exception; the version mismatch releases the
  // binding itself.
  ReleaseBinding();
  return false;
}

// Tells three cases apart: the server answered nonzero for this connectionId, it answered zero, or
// the call raised an exception and there was no answer. The status member is left alone, so
// repeated pings do not fill it.
int ServerProxy::Ping() {
  try {
    std::vector<Rpc::RpcValue> args = {Rpc::RpcValue::Text(connectionId)};
    return Rpc::RpcCall(binding, ServerRpcSpec(), kServerPing, args).number != 0 ? kPingKnown
                                                                                 : kPingUnknown;
  } catch (...) {
    return kPingFailed;
  }
}

bool ServerProxy::UnregisterServiceProvider() {
  // Without a binding there is nothing to sign off, which counts as success.
  if (!binding) return true;
  try {
    std::vector<Rpc::RpcValue> args = {Rpc::RpcValue::Text(connectionId),
                                       Rpc::RpcValue::Text(providerName),
                                       Prepared(kProxyStatusBufferSize)};
    (void)Rpc::RpcCall(binding, ServerRpcSpec(), kServerUnregisterServiceProvider, args);
  } catch (...) {
    // The binding is kept after a failed call, so a later call tries again. When the call gets
    // through, its result is ignored and the binding is released.
    return false;
  }
  ReleaseBinding();
  return true;
}

// Works on the server's return code: 0 means the document is there, and a value above the first
// buffer size is the number of bytes the server needs. Any other value, negative ones included, is
// a failure described by the server's status text. Every failure gives an empty string and only
// appends to status, so the callers clear it first.
std::string ServerProxy::FetchDocument(uint16_t procedure, const std::string& name) {
  const std::string where = serverHost;
  try {
    std::vector<Rpc::RpcValue> args = {Rpc::RpcValue::Text(connectionId), Rpc::RpcValue::Text(name),
                                       Rpc::RpcValue::Long(kProxyDocumentBufferSize),
                                       Rpc::RpcValue{}, Prepared(kProxyStatusBufferSize)};
    const int32_t r = Rpc::RpcCall(binding, ServerRpcSpec(), procedure, args).number;
    if (r == 0) return TextOf(args[ServerRpcParams::Document::kDocument].bytes);
    // A need of kProxyDocumentBufferSize + 1 leads to one more call with exactly that size. The
    // upper bound keeps the server's answer from making the provider ask for a buffer of arbitrary
    // size.
    if (r > kProxyDocumentBufferSize && r <= kProxyMaxDocumentSize) {
      // The server needs r bytes: once more with a buffer of that size.
      std::vector<Rpc::RpcValue> again = {Rpc::RpcValue::Text(connectionId),
                                          Rpc::RpcValue::Text(name), Rpc::RpcValue::Long(r),
                                          Rpc::RpcValue{}, Prepared(kProxyStatusBufferSize)};
      // There is no third try. If the document has grown again in between, the second call's
      // status text is reported, not the first one's.
      const int32_t r2 = Rpc::RpcCall(binding, ServerRpcSpec(), procedure, again).number;
      if (r2 == 0) return TextOf(again[ServerRpcParams::Document::kDocument].bytes);
      status.Append(again[ServerRpcParams::Document::kStatus].text);
      return std::string();
    }
    // Adds the provider's own explanation first; the server's status text still follows below.
    if (r > kProxyMaxDocumentSize) {
      status.Append(
          kServerDocumentTooLarge,
          StringUtility::printToString(
              "The Server on host '%s' asked for a document buffer of %ld bytes; at most "
              "%ld are accepted",
              where.c_str(), static_cast<long>(r), static_cast<long>(kProxyMaxDocumentSize)),
          std::string());
    }
    status.Append(args[ServerRpcParams::Document::kStatus].text);
  } catch (const std::exception& e) {
    status.Append(kServerConnectFailed,
                  StringUtility::printToString(kConnectFailed, serverHost.c_str(),
                                               serverEndpoint.c_str(), FailureText(&e).c_str()),
                  std::string());
  } catch (...) {
    status.Append(
        kServerConnectFailed,
        StringUtility::printToString(kConnectFailed, serverHost.c_str(), serverEndpoint.c_str(),
                                     GetLastErrorMessage().c_str()),
        std::string());
  }
  return std::string();
}

std::string ServerProxy::GetServiceProviderConfig(const std::string& name) {
  // Cleared here because FetchDocument only appends. Afterwards status describes this fetch alone.
  status.Clear(kConfigSource);
  return FetchDocument(kServerGetServiceProviderConfig, name);
}

std::string ServerProxy::GetServiceProviderConfig(const std::string& name, std::string& errorText) {
  std::string document = GetServiceProviderConfig(name);
  // An empty document is taken as the sign of failure, so one the server delivered empty also sets
  // errorText. With a non-empty document errorText stays untouched.
  if (document.empty()) errorText = status.ToTextString();
  return document;
}

std::string ServerProxy::GetServicesToLoadFor(const std::string& name) {
  status.Clear(kServicesSource);
  return FetchDocument(kServerGetServicesToLoadFor, name);
}

// Returns true for a nonzero answer, the opposite of FetchDocument, where 0 is success. Nothing is
// caught here: a failed call reaches the caller as an exception, and statusText is then left
// unchanged.
bool ServerProxy::SendDocument(uint16_t procedure, const std::string& document,
                               std::string& statusText) {
  std::vector<uint8_t> bytes(document.begin(), document.end());
  // The NUL is part of the size sent: a document of 10 characters goes out as 11 bytes.
  bytes.push_back(0);
  // The elements of a braced list are evaluated from left to right, so bytes.size() is read before
  // the bytes are moved away. Swapping those two elements would break the size.
  std::vector<Rpc::RpcValue> args = {
      Rpc::RpcValue::Text(connectionId), Rpc::RpcValue::Text(providerName),
      Rpc::RpcValue::Long(static_cast<int32_t>(bytes.size())),
      Rpc::RpcValue::Bytes(std::move(bytes)), Prepared(kProxyStatusBufferSize)};
  const Rpc::RpcValue result = Rpc::RpcCall(binding, ServerRpcSpec(), procedure, args);
  statusText = args[ServerRpcParams::Document::kStatus].text;
  return result.number != 0;
}

// Registering and updating send the same document and differ only in the procedure number and the
// source named in the report. Items are added to status without clearing it, so earlier ones stay.
bool ServerProxy::RegisterProvider(uint16_t procedure, const PropertyLookUp& configuration,
                                   const char* source) {
  // Built before the try block so that a refusal and an exception can both use it.
  const std::string failed = StringUtility::printToString(
      kProviderRegistrationFailed, serverHost.c_str(), serverEndpoint.c_str());
  try {
    std::string statusText;
    if (SendDocument(procedure, GetProviderConfigXml(configuration), statusText)) {
      Report(source, kRegistered, serverHost.c_str(), serverEndpoint.c_str());
      return true;
    }
    // The general item comes first and the server's details follow. After an exception there are
    // no details, so only the general item is added.
    status.Append(kServerProviderRegistrationFailed, failed, std::string());
    status.Append(statusText);
  } catch (...) {
    status.Append(kServerProviderRegistrationFailed, failed, std::string());
  }
  return false;
}

bool ServerProxy::RegisterServiceProvider(const PropertyLookUp& configuration) {
  return RegisterProvider(kServerRegisterServiceProvider, configuration, kRegisterSource);
}

bool ServerProxy::UpdateServiceProvider(const PropertyLookUp& configuration) {
  return RegisterProvider(kServerUpdateServiceProvider, configuration, kUpdateSource);
}

// Leaves status alone and hands the reason back through failureText, which must not be null. A
// refusal gives the server's status text, an exception the last-error text; on success failureText
// is not written.
bool ServerProxy::SendServiceList(uint16_t procedure, const std::vector<PropertyLookUp>& records,
                                  std::string* failureText) {
  try {
    std::string statusText;
    if (SendDocument(procedure, GetServiceListXml(records), statusText)) return true;
    *failureText = statusText;
  } catch (const std::exception& e) {
    *failureText = FailureText(&e);
  } catch (...) {
    *failureText = GetLastErrorMessage();
  }
  return false;
}

// Wraps a single record as a list and turns a failure into a status item. The name serves only
// that message and need not be the record's own Name: RegisterService sends the name it was given
// but reports the service's GetName().
bool ServerProxy::SendServiceRecord(uint16_t procedure, const PropertyLookUp& record,
                                    const std::string& name) {
  std::string failure;
  if (SendServiceList(procedure, {record}, &failure)) return true;
  status.Append(
      kServerServiceRegistrationFailed,
      StringUtility::printToString(kServiceRegistrationFailed, name.c_str(), serverHost.c_str(),
                                   serverEndpoint.c_str(), failure.c_str()),
      std::string());
  return false;
}

bool ServerProxy::RegisterService(const std::string& name,
                                  ServiceCore::LoadedImageService* service) {
  if (service == nullptr) {
    status.Append(kServerServiceRegistrationFailed, kServiceEmpty, std::string());
    return false;
  }
  PropertyLookUp record;
  record["Name"] = name;
  record["Source"] = service->GetSource();
  XmlHelper info;
  // The information document is parsed as text, never opened as a file.
  if (!info.LoadXml(service->GetServiceInfo())) return false;
  std::string infoXml;
  // Only this node goes to the server, not the whole information document. When it is missing, the
  // service is still registered with an empty entry.
  if (info.SelectNode("//ImageServiceInfo", 0)) infoXml = info.GetNodeValue(std::string());
  record["ImageServiceInfo"] = infoXml;
  return SendServiceRecord(kServerRegisterService, record, service->GetName());
}

// Reports a service that did not load, using the same procedure as a loaded one; the Status entry
// carries the reasons. True therefore means that the server took the record, not that the service
// runs.
bool ServerProxy::RegisterFailedService(const std::string& name, const std::string& source,
                                        Status& loadStatus) {
  // Changes the caller's loadStatus. It has to happen before ToString below, so that the record
  // opens with this item and the original causes follow it.
  loadStatus.Prepend(
      kServerServiceRegistrationFailed,
      StringUtility::printToString(kLoadFailed, source.c_str(), providerName.c_str()),
      std::string());
  PropertyLookUp record;
  record["Name"] = name;
  record["Source"] = source;
  record["Status"] = loadStatus.ToString();
  return SendServiceRecord(kServerRegisterService, record, name);
}

bool ServerProxy::UnregisterService(const std::string& name) {
  // Refused before any call is made, since the name is the only thing that identifies the service
  // in this record.
  if (name.empty()) {
    status.Append(kServerServiceNameEmpty, kServiceEmpty, std::string());
    return false;
  }
  PropertyLookUp record;
  record["Name"] = name;
  return SendServiceRecord(kServerUnregisterService, record, name);
}

// The order is fixed: Init obtains the connectionId that both registrations send, and the provider
// is registered before its services. The first step that fails ends the sequence with false.
bool ServerProxy::Reregister(ServiceCore::IImageServiceWorkspace* workspace,
                             const PropertyLookUp& configuration) {
  // Init takes references and assigns these same members while it runs, so it is given copies.
  const std::string name = providerName;
  const std::string host = serverHost;
  const std::string endpoint = serverEndpoint;
  if (!Init(name, host, endpoint)) return false;
  if (!RegisterServiceProvider(configuration)) return false;
  std::vector<PropertyLookUp> records;
  if (workspace != nullptr) {
    for (ServiceCore::LoadedImageService* service : workspace->GetLoadedServices()) {
      if (service == nullptr) continue;
      const std::string source = service->GetSource();
      // A service gets one record for each of its names: names A and B from one source make two
      // records with the same Source. Unlike RegisterService, no ImageServiceInfo is filled in.
      for (const std::string& serviceName : service->GetNames()) {
        PropertyLookUp record;
        record["Name"] = serviceName;
        record["Source"] = source;
        records.push_back(std::move(record));
      }
    }
  }
  std::string failure;
  // All records travel in one call. Without a workspace or loaded services an empty list is still
  // sent.
  return SendServiceList(kServerRegisterService, records, &failure);
}

// Takes only Name, ExternalIP and Endpoint from the configuration; the host name and IP address
// are asked from the machine itself.
std::string ServerProxy::GetProviderConfigXml(const PropertyLookUp& configuration) {
  PropertyLookUp list;
  list["Name"] = Entry(configuration, "Name");
  list["HostMachine"] = GetHostName();
  list["IPAddress"] = GetIPAddress();
  const std::string externalIp = Entry(configuration, "ExternalIP");
  const std::string hostMachine = list["HostMachine"];
  // An ExternalIP that only names this machine is of no use to others: "localhost" would point
  // each of them at itself. The full computer name is sent in that case, and any other value goes
  // out unchanged.
  const bool local = externalIp.empty() ||
                     StringUtility::isEqualString(externalIp, hostMachine, true) ||
                     StringUtility::isEqualString(externalIp, "127.0.0.1", true) ||
                     StringUtility::isEqualString(externalIp, "localhost", true);
  list["FQDN"] = local ? GetFullComputerName() : externalIp;
  list["Endpoint"] = Entry(configuration, "Endpoint");
  return "<ServiceProvider><Config>\n" + GeneralUtilityLib::FormatPropertiesXml(list, "") +
         "</Config></ServiceProvider>\n";
}

// Name and Source are plain text and are escaped, since a name such as A&B would otherwise break
// the document. Their elements are written even when the entry is missing.
std::string ServerProxy::GetServiceListXml(const std::vector<PropertyLookUp>& services) {
  using GeneralUtilityLib::PropertyConversionsDetail::EscapeXmlText;
  std::string xml = "<Veldra><ImageServices>";
  for (const PropertyLookUp& record : services) {
    xml += "\n<Service>";
    xml += "\t\n<Name>" + EscapeXmlText(Entry(record, "Name")) + "</Name>";
    xml += "\t\n<Source>" + EscapeXmlText(Entry(record, "Source")) + "</Source>";
    // Status and ImageServiceInfo already hold XML and are inserted as they are; escaping them
    // would turn their elements into text. A missing entry adds nothing.
    xml += Entry(record, "Status");
    xml += "\t\n";
    xml += Entry(record, "ImageServiceInfo");
    xml += "</Service>";
  }
  xml += "\n</ImageServices></Veldra>\n";
  return xml;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
