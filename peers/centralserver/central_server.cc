/*
 * Answers the central server's RPC routines from an XML providers file and keeps a record of
 * connections, providers, services and recent calls. A caller first connects to get an id, and the
 * routines that take an id refuse an unknown one. The handlers change the shared maps under mutex_
 * and finish in Record, which adds the call to the history and has the state file rewritten if its
 * text changed. Heard stamps a provider's last contact; CheckLiveness measures silence from that
 * stamp and marks providers lost.
 */
#include "peers/centralserver/central_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "utility/status.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"
#include "wirecontracts/central_server_interface.h"

namespace QUARLO::Veldra::CentralServer {

namespace Rpc = Platform::Rpc;
namespace Core = ServiceProviderCore;
using GeneralUtilityLib::StringUtility;

namespace {

constexpr char kStatusSource[] = "CentralServer";

// The text of an in array up to its first NUL (documents travel with their NUL).
std::string DocumentText(const std::vector<uint8_t>& bytes) {
  // Without a NUL the whole array is the text. With one, the rest of a larger buffer is dropped,
  // so it can't upset the XML parser.
  std::string text(bytes.begin(), bytes.end());
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

std::string NodeXml(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// The provider element of the providers file for a name (compared without regard to case).
bool FindProvider(const std::string& path, const std::string& name, pugi::xml_document* file,
                  pugi::xml_node* provider, std::string* error) {
  // The node handed back in *provider points into *file, so the caller has to keep the document
  // alive as long as it uses the node. With duplicate names the first element wins.
  const pugi::xml_parse_result parsed = file->load_file(path.c_str());
  if (!parsed) {
    *error = "The providers file '" + path + "' does not load: " + parsed.description();
    return false;
  }
  for (pugi::xml_node p : file->document_element().children("ServiceProvider")) {
    if (StringUtility::isEqualString(p.attribute("Name").value(), name, true)) {
      *provider = p;
      return true;
    }
  }
  *error = "No ServiceProvider named '" + name + "' is configured on this Server";
  return false;
}

}  // namespace

// Wraps one message as a status with a single item. The handlers send this text back in their
// status parameter when they refuse a call.
std::string ServerStatusXml(const std::string& message) {
  GeneralUtilityLib::Status status;
  status.Clear(kStatusSource);
  status.Append(0x8E01, message, std::string());
  return status.ToString();
}

CentralServer::CentralServer(CentralServerOptions options) : options_(std::move(options)) {}

bool CentralServer::ConfigDocument(const std::string& name, std::string* document,
                                   std::string* error) const {
  pugi::xml_document file;
  pugi::xml_node provider;
  if (!FindProvider(options_.configPath, name, &file, &provider, error)) return false;
  pugi::xml_document out;
  pugi::xml_node config =
      out.append_child("Veldra").append_child("ServiceProvider").append_child("Config");
  // A Name element inside Config takes precedence over the attribute. The added one has the
  // spelling of the providers file, which can differ in case from the name asked for.
  if (!provider.child("Config").child("Name")) {
    config.append_child("Name").text().set(provider.attribute("Name").value());
  }
  // Only elements are copied, so comments in the file are not sent. A provider without Config
  // yields no children here, and its document holds just the Name.
  for (pugi::xml_node entry : provider.child("Config").children()) {
    if (entry.type() == pugi::node_element) config.append_copy(entry);
  }
  *document = NodeXml(out.document_element());
  return true;
}

bool CentralServer::ServicesDocument(const std::string& name, std::string* document,
                                     std::string* error) const {
  pugi::xml_document file;
  pugi::xml_node provider;
  if (!FindProvider(options_.configPath, name, &file, &provider, error)) return false;
  // A provider without a Services element still succeeds, with an empty list; only an unreadable
  // file or an unknown name fails.
  pugi::xml_document out;
  pugi::xml_node services = out.append_child("Veldra").append_child("Services");
  for (pugi::xml_node entry : provider.child("Services").children()) {
    if (entry.type() == pugi::node_element) services.append_copy(entry);
  }
  *document = NodeXml(out.document_element());
  return true;
}

bool CentralServer::KnownConnection(const std::string& id) const {
  return connections_.count(id) != 0;
}

std::chrono::steady_clock::time_point CentralServer::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

// Runs with mutex_ held. Calls identify themselves by connection, so the provider is found through
// connectionOwners_. A connection on which no provider has registered has no entry and is ignored.
void CentralServer::Heard(const std::string& connection) {
  const auto owner = connectionOwners_.find(connection);
  if (owner == connectionOwners_.end()) return;
  const auto provider = providers_.find(owner->second);
  if (provider != providers_.end()) provider->second.lastContact = Now();
}

uint32_t CentralServer::ManageIntervalOf(const std::string& name) const {
  constexpr uint32_t kDefaultInterval = 60;
  pugi::xml_document file;
  pugi::xml_node provider;
  std::string error;
  if (!FindProvider(options_.configPath, name, &file, &provider, &error)) return kDefaultInterval;
  const std::string text =
      GeneralUtilityLib::chopSpaces(provider.child("Config").child("ManageInterval").child_value());
  // At most nine digits are accepted, so the largest value, 999999999, fits in uint32_t and stoul
  // can't throw. Signs, units and fractions such as "1.5" fall back to 60. "0" passes and turns
  // the liveness check off for the provider.
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return kDefaultInterval;
  }
  return static_cast<uint32_t>(std::stoul(text));
}

size_t CentralServer::CheckLiveness() {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  size_t lost = 0;
  for (auto& [name, p] : providers_) {
    // A provider already lost or unregistered is skipped, so each loss is counted once until it
    // registers again.
    if (!p.registered || p.lost || p.manageInterval == 0) continue;
    // The provider manages at the first whole second past its interval: one manage interval is
    // the interval and a second.
    const auto interval = std::chrono::seconds(static_cast<int64_t>(p.manageInterval) + 1);
    // With a manage interval of 60 the limit is 3 * 61 = 183 seconds: silence of exactly 183
    // seconds is still accepted, anything longer is a loss.
    if (now - p.lastContact <= 3 * interval) continue;
    p.lost = true;
    p.registered = false;
    ++p.losses;
    for (auto& [serviceName, service] : p.services) {
      // "Failed" and "Unregistered" services keep their state, because they were not being served
      // when the provider fell silent.
      if (service.state == "Registered") service.state = "Lost";  // no longer served
    }
    // Dropping the id makes later calls on it fail as unknown, which tells a provider that was
    // only slow that it must connect and register again.
    connections_.erase(p.connection);
    connectionOwners_.erase(p.connection);
    ++lost;
  }
  // Losses are not RPC calls and so don't pass through Record; the state file has to be written
  // here.
  if (lost > 0) WriteState();
  return lost;
}

// The provider records stay as they are, still marked registered. With no owner entry left, Heard
// can't refresh them, so a provider that does not register again is marked lost once its limit
// passes.
void CentralServer::ForgetConnections() {
  std::lock_guard lock(mutex_);
  connections_.clear();
  connectionOwners_.clear();
  WriteState();
}

// The caller must hold mutex_, since this changes the history and writes the state. Handlers call
// it last, so the file already shows the effect of the call it lists.
void CentralServer::Record(uint16_t procedure, const std::string& name, int32_t count,
                           int32_t result) {
  // The new call is added before old ones are dropped, and a history limit of 0 counts as 1, so
  // the call just made is always in the state.
  calls_.push_back({procedure, name, count, result});
  while (calls_.size() > std::max<size_t>(options_.historyLimit, 1)) calls_.pop_front();
  WriteState();
}

// The maps are walked in key order and the calls from oldest to newest. Equal state therefore
// gives equal text, which WriteState relies on to detect that nothing changed.
std::string CentralServer::StateXml() const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("CentralServerState");
  root.append_child("Connections").append_attribute("Count") =
      static_cast<unsigned>(connections_.size());
  for (const auto& [name, p] : providers_) {
    pugi::xml_node node = root.append_child("Provider");
    node.append_attribute("Name") = name.c_str();
    node.append_attribute("Registered") = p.registered;
    node.append_attribute("Registrations") = p.registrations;
    node.append_attribute("Updates") = p.updates;
    node.append_attribute("Lost") = p.lost;
    node.append_attribute("Losses") = p.losses;
    node.append_child("Document").text().set(p.document.c_str());
    for (const auto& [serviceName, s] : p.services) {
      pugi::xml_node sn = node.append_child("Service");
      sn.append_attribute("Name") = serviceName.c_str();
      sn.append_attribute("Source") = s.source.c_str();
      sn.append_attribute("State") = s.state.c_str();
      sn.append_child("Document").text().set(s.document.c_str());
    }
  }
  for (const CallRecord& c : calls_) {
    pugi::xml_node node = root.append_child("Call");
    node.append_attribute("Procedure") = c.procedure;
    node.append_attribute("Name") = c.name.c_str();
    node.append_attribute("Count") = c.count;
    node.append_attribute("Result") = c.result;
  }
  std::ostringstream out;
  doc.save(out, "  ");
  return out.str();
}

namespace {

// Writes the text to a new file beside the path (mode 0600) and puts it in the path's place; the
// reason in *error when it fails.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  // The temporary file lies in the same directory, so rename stays within one file system and
  // replaces the target in one step. A reader sees either the old text or the new one, not a part
  // of it.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
  // interrupted call is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A write error can show up only at close, so the result is checked before the rename; a file
  // that failed to close does not replace the good one.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Takes the lock because handlers on other threads raise the counter while they hold it.
uint64_t CentralServer::StateWriteFailures() const {
  std::lock_guard lock(mutex_);
  return writeFailures_;
}

// The caller must hold mutex_. A failure is counted and reported but does not reach the RPC
// caller, whose answer stays as it was.
void CentralServer::WriteState() {
  if (options_.statePath.empty()) return;
  std::string text = StateXml();
  // With a history of one call, two equal pings in a row give the same text and the second writes
  // nothing. After a failure the write is tried again even for unchanged text, so that failing_
  // can be cleared.
  if (!failing_ && text == written_) return;  // nothing changed since the last write
  std::string error;
  if (!ReplaceFile(options_.statePath, text, &error)) {
    ++writeFailures_;
    // Only the first failure of a run is printed; otherwise a full disk would produce a line for
    // each call.
    if (!failing_) {
      std::fprintf(stderr, "veldra-central: cannot write the state file %s: %s\n",
                   options_.statePath.c_str(), error.c_str());
    }
    failing_ = true;
    return;
  }
  if (failing_) {
    std::fprintf(stderr, "veldra-central: the state file %s is written again\n",
                 options_.statePath.c_str());
  }
  failing_ = false;
  // Remembered only after success, so text that never reached the file is not taken for written.
  written_ = std::move(text);
}

// The version, connections and their pings.
void CentralServer::HandleSessionRoutines(Rpc::RpcServerInterface& iface) {
  namespace P = Core::ServerRpcParams;

  // Needs no connection id, so a caller can ask for the version before it connects. The lock is
  // taken only for Record, as options_ is not changed here.
  iface.Handle(Core::kServerGetVersion, [this](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
    (void)p[P::GetVersion::kVersion].SetText(options_.version);
    r.number = 1;
    std::lock_guard lock(mutex_);
    Record(Core::kServerGetVersion, std::string(), 0, 1);
  });

  iface.Handle(Core::kServerConnect, [this](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
    std::lock_guard lock(mutex_);
    // A refusal creates no id and returns the configured text as it stands, not wrapped by
    // ServerStatusXml.
    if (!options_.refuseConnect.empty()) {
      (void)p[P::Connect::kStatus].SetText(options_.refuseConnect);
      r.number = 0;
    } else {
      const std::string id = GeneralUtilityLib::CreateUUID();
      connections_.insert(id);
      (void)p[P::Connect::kConnectionId].SetText(id);
      (void)p[P::Connect::kStatus].SetText(std::string());
      r.number = 1;
    }
    Record(Core::kServerConnect, std::string(), 0, r.number);
  });

  iface.Handle(Core::kServerPing, [this](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
    std::lock_guard lock(mutex_);
    r.number = KnownConnection(p[P::Ping::kConnectionId].text) ? 1 : 0;
    // For a registered provider a ping also counts as a sign of life, which keeps CheckLiveness
    // from marking it lost.
    if (r.number != 0) Heard(p[P::Ping::kConnectionId].text);
    Record(Core::kServerPing, std::string(), 0, r.number);
  });
}

void CentralServer::HandleProviderRoutines(Rpc::RpcServerInterface& iface) {
  namespace P = Core::ServerRpcParams;

  // Provider registration and its update: the configuration document is kept as it arrived.
  auto registerProvider = [this](uint16_t op) {
    // Register and update share this body; op is captured by value because the returned handler
    // outlives the call that made it. They differ only in the counter they raise, so an update
    // from an unseen provider registers it too.
    return [this, op](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
      std::lock_guard lock(mutex_);
      const std::string& name = p[P::Document::kProviderName].text;
      const std::string document = DocumentText(p[P::Document::kDocument].bytes);
      pugi::xml_document doc;
      if (!KnownConnection(p[P::Document::kConnectionId].text)) {
        (void)p[P::Document::kStatus].SetText(ServerStatusXml("Unknown connection id"));
        r.number = 0;
      } else if (!doc.load_string(document.c_str()) ||
                 !doc.child("ServiceProvider").child("Config")) {
        (void)p[P::Document::kStatus].SetText(
            ServerStatusXml("The ServiceProvider document does not load"));
        r.number = 0;
      } else {
        ProviderRecord& record = providers_[name];
        const std::string& connection = p[P::Document::kConnectionId].text;
        // When a provider moves to a new connection, its old one loses its owner, so later pings
        // on the old id no longer count as contact from it.
        if (!record.connection.empty() && record.connection != connection) {
          connectionOwners_.erase(record.connection);
        }
        connectionOwners_[connection] = name;
        record.connection = connection;
        // Read from the file at each registration and update, so an edited interval takes effect
        // the next time the provider sends either.
        record.manageInterval = ManageIntervalOf(name);
        record.lastContact = Now();
        // The provider counts as present again, but its services marked "Lost" keep that state
        // until a service registration names them; losses is kept as a total.
        record.lost = false;
        record.registered = true;
        record.document = document;
        ++(op == Core::kServerRegisterServiceProvider ? record.registrations : record.updates);
        (void)p[P::Document::kStatus].SetText(std::string());
        r.number = 1;
      }
      Record(op, name, p[P::Document::kSize].number, r.number);
    };
  };
  iface.Handle(Core::kServerRegisterServiceProvider,
               registerProvider(Core::kServerRegisterServiceProvider));
  iface.Handle(Core::kServerUpdateServiceProvider,
               registerProvider(Core::kServerUpdateServiceProvider));

  iface.Handle(Core::kServerUnregisterServiceProvider,
               [this](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
                 std::lock_guard lock(mutex_);
                 if (!KnownConnection(p[P::UnregisterServiceProvider::kConnectionId].text)) {
                   (void)p[P::UnregisterServiceProvider::kStatus].SetText(
                       ServerStatusXml("Unknown connection id"));
                   r.number = 0;
                 } else {
                   auto it = providers_.find(p[P::UnregisterServiceProvider::kProviderName].text);
                   // The record and its services are kept for the state file. A name that was
                   // never registered is no error: the answer is still 1.
                   if (it != providers_.end()) it->second.registered = false;
                   (void)p[P::UnregisterServiceProvider::kStatus].SetText(std::string());
                   r.number = 1;
                 }
                 Record(Core::kServerUnregisterServiceProvider,
                        p[P::UnregisterServiceProvider::kProviderName].text, 0, r.number);
               });
}

void CentralServer::HandleServiceRoutines(Rpc::RpcServerInterface& iface) {
  namespace P = Core::ServerRpcParams;

  // Service registration and unregistration: one list of Service elements.
  auto services = [this](uint16_t op) {
    return [this, op](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
      std::lock_guard lock(mutex_);
      const std::string document = DocumentText(p[P::Document::kDocument].bytes);
      pugi::xml_document doc;
      if (!KnownConnection(p[P::Document::kConnectionId].text)) {
        (void)p[P::Document::kStatus].SetText(ServerStatusXml("Unknown connection id"));
        r.number = 0;
      } else if (!doc.load_string(document.c_str()) ||
                 !doc.child("Veldra").child("ImageServices")) {
        (void)p[P::Document::kStatus].SetText(ServerStatusXml("The service list does not load"));
        r.number = 0;
      } else {
        Heard(p[P::Document::kConnectionId].text);
        // Creates a record when the provider has not registered yet. Such a record stays
        // unregistered, so CheckLiveness passes over it.
        ProviderRecord& provider = providers_[p[P::Document::kProviderName].text];
        for (pugi::xml_node s : doc.child("Veldra").child("ImageServices").children("Service")) {
          // Services are merged by name: those not in this list keep their state, and of two
          // entries with one name the later overwrites the earlier.
          ServiceRecord& record = provider.services[s.child_value("Name")];
          if (op == Core::kServerRegisterService) {
            record.source = s.child_value("Source");
            // A Status child in the element marks a service the provider could not register
            // properly; its presence decides, whatever it contains.
            record.state = s.child("Status") ? "Failed" : "Registered";
          } else {
            // The entry stays in the map with its earlier source, so the state file still shows
            // services that were withdrawn.
            record.state = "Unregistered";
          }
          record.document = NodeXml(s);
        }
        (void)p[P::Document::kStatus].SetText(std::string());
        r.number = 1;
      }
      Record(op, p[P::Document::kProviderName].text, p[P::Document::kSize].number, r.number);
    };
  };
  iface.Handle(Core::kServerRegisterService, services(Core::kServerRegisterService));
  iface.Handle(Core::kServerUnregisterService, services(Core::kServerUnregisterService));
}

void CentralServer::HandleDocumentRoutines(Rpc::RpcServerInterface& iface) {
  namespace P = Core::ServerRpcParams;

  // Documents through the buffer protocol: 0 copied, the size needed, or -1 with a status.
  auto fetch = [this](uint16_t op) {
    return [this, op](std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
      std::string document;
      std::string error;
      bool known = false;
      {
        // The lock covers only the look at the connections. It is released while the providers
        // file is loaded and parsed, so slow disk access doesn't hold up other calls, and taken
        // again for Record.
        std::lock_guard lock(mutex_);
        known = KnownConnection(p[P::Document::kConnectionId].text);
        if (known) Heard(p[P::Document::kConnectionId].text);
      }
      const bool ok =
          known && (op == Core::kServerGetServiceProviderConfig
                        ? ConfigDocument(p[P::Document::kProviderName].text, &document, &error)
                        : ServicesDocument(p[P::Document::kProviderName].text, &document, &error));
      if (!known) error = "Unknown connection id";
      // One more than the text, for the closing NUL. A document of 99 characters needs 100: a
      // caller offering 50 gets 100 back and can ask again with a buffer of that size.
      const int64_t needed = static_cast<int64_t>(document.size()) + 1;
      if (!ok) {
        (void)p[P::Document::kStatus].SetText(ServerStatusXml(error));
        r.number = -1;
      } else if (p[P::Document::kSize].number < needed ||
                 p[P::Document::kDocument].bytes.size() < static_cast<size_t>(needed)) {
        // Reached when either the declared size or the array that arrived is too small; checking
        // both keeps the copy below within the array.
        r.number = static_cast<int32_t>(needed);
      } else {
        std::memcpy(p[P::Document::kDocument].bytes.data(), document.c_str(),
                    static_cast<size_t>(needed));
        (void)p[P::Document::kStatus].SetText(std::string());
        r.number = 0;
      }
      std::lock_guard lock(mutex_);
      Record(op, p[P::Document::kProviderName].text, p[P::Document::kSize].number, r.number);
    };
  };
  iface.Handle(Core::kServerGetServicesToLoadFor, fetch(Core::kServerGetServicesToLoadFor));
  iface.Handle(Core::kServerGetServiceProviderConfig, fetch(Core::kServerGetServiceProviderConfig));
}

std::shared_ptr<Rpc::RpcServerInterface> CentralServer::MakeInterface() {
  auto iface = std::make_shared<Rpc::RpcServerInterface>(Core::ServerRpcSpec());
  HandleSessionRoutines(*iface);
  HandleProviderRoutines(*iface);
  HandleServiceRoutines(*iface);
  HandleDocumentRoutines(*iface);
  return iface;
}

}  // namespace QUARLO::Veldra::CentralServer
