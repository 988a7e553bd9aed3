// veldra-central: the central server peer program, and a client that sends a provider the
// central server's management commands.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peers/centralserver/central_server.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "utility/string_utils.h"
#include "wirecontracts/central_server_interface.h"
#include "wirecontracts/property_conversions.h"
#include "wirecontracts/service_provider_interface.h"

namespace {

namespace Rpc = QUARLO::Veldra::Platform::Rpc;
namespace Core = QUARLO::Veldra::ServiceProviderCore;
namespace Central = QUARLO::Veldra::CentralServer;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

constexpr char kUsage[] =
    "usage: veldra-central --config FILE [--protseq ncacn_ip_tcp|ncacn_np] [--endpoint EP]\n"
    "                      [--bind ADDRESS] [--state FILE] [--history CALLS]\n"
    "                      [--port-file FILE] [--server-version TEXT]\n"
    "                      [--refuse-connect TEXT]\n"
    "   or: veldra-central --call HOST:ENDPOINT [--product-tag TAG] COMMAND [ARGS]\n"
    "       COMMAND: ping | synchronize NAME SOURCE | update-service-states [XML] |\n"
    "                add-service NAME SOURCE | remove-service NAME | update-services |\n"
    "                reconfigure\n"
    "Serving: TCP endpoint 0 (the default) takes a free port; SIGTERM or SIGINT stops the\n"
    "server, SIGUSR1 makes it forget every connection. A registered provider silent for three\n"
    "of its manage intervals is marked lost.\n";

constexpr uint32_t kStatusStringSize = 4000;

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "veldra-central: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// Writes beside the target and renames, so a program waiting for the file doesn't read it half
// written. fclose comes first in the condition so that the file is closed even when the write fell
// short.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// The protocol sequence of an endpoint, as the provider's proxy chooses it.
std::string ProtseqOf(const std::string& endpoint) {
  // "\pipe\VeldraCentral" and an empty endpoint select named pipes; "5000" selects TCP.
  return endpoint.empty() || StringUtility::startsWith(endpoint, "\\pipe", true) ? "ncacn_np"
                                                                                 : "ncacn_ip_tcp";
}

// Sends one management command and turns its outcome into an exit code: 0 for a nonzero result, 1
// for a result of zero, 2 for wrong usage or a call that failed on the way.
int Call(const std::string& target, const std::string& tag, const std::vector<std::string>& args) {
  // Splits at the first colon, so the host can't contain one. "HOST:" leaves the endpoint empty,
  // which ProtseqOf maps to named pipes.
  const size_t colon = target.find(':');
  if (colon == std::string::npos || args.empty())
    return Usage("--call needs HOST:ENDPOINT COMMAND");
  const std::string host = target.substr(0, colon);
  const std::string endpoint = target.substr(colon + 1);
  const std::string& command = args[0];
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  const auto text = [](const std::string& s) { return Rpc::RpcValue::Text(s); };
  // A filler of 3999 characters sent as the status parameter. Finding it unchanged after the call
  // shows that no status was written.
  const Rpc::RpcValue status = text(std::string(kStatusStringSize - 1, 'A'));

  uint16_t op = 0;
  std::vector<Rpc::RpcValue> params;
  // The place of the status in params; it stays -1 for ping, which has no parameters, and then no
  // status line is printed.
  int statusIndex = -1;
  if (command == "ping") {
    op = Core::kRpcPing;
  } else if (command == "synchronize" && args.size() == 3) {
    using QUARLO::Veldra::GeneralUtilityLib::PropertyConversionsDetail::EscapeXmlText;
    // Name and source are escaped because they are placed inside XML: a name such as "A&B" would
    // otherwise break the document.
    op = Core::kRpcSynchronize;
    params = {text("<Service><Name>" + EscapeXmlText(arg(1)) + "</Name><Source>" +
                   EscapeXmlText(arg(2)) + "</Source></Service>"),
              status};
    statusIndex = 1;
  } else if (command == "update-service-states" && args.size() <= 2) {
    op = Core::kRpcUpdateServiceStates;
    params = {text(args.size() == 2 ? arg(1) : "<ServiceStates/>"), status};
    statusIndex = 1;
  } else if (command == "add-service" && args.size() == 3) {
    op = Core::kRpcAddService;
    // The order differs from the command line: the source, arg(2), goes before the name, arg(1).
    // With the tag in front and an empty text after them, the status is at index 4.
    params = {text(tag), text(arg(2)), text(arg(1)), text(std::string()), status};
    statusIndex = 4;
  } else if (command == "remove-service" && args.size() == 2) {
    op = Core::kRpcRemoveService;
    params = {text(tag), text(arg(1)), status};
    statusIndex = 2;
  } else if (command == "update-services" && args.size() == 1) {
    op = Core::kRpcUpdateServices;
    params = {text(tag), status};
    statusIndex = 1;
  } else if (command == "reconfigure" && args.size() == 1) {
    op = Core::kRpcReconfigure;
    params = {text(tag), status};
    statusIndex = 1;
  } else {
    return Usage("unknown command or wrong number of arguments");
  }
  try {
    // Inside the try because building the binding, like the call, can fail with an RpcException.
    // The call writes its output back into params, where the status is read afterwards.
    Rpc::RpcBinding binding(ProtseqOf(endpoint), host, endpoint, std::nullopt);
    const Rpc::RpcValue result = binding.Call(Core::ServiceProviderRpcSpec(), op, params);
    std::printf("result: %d\n", result.number);
    if (statusIndex >= 0) {
      std::string answer = params[static_cast<size_t>(statusIndex)].text;
      if (answer == status.text) answer.clear();  // not written by the provider
      std::printf("status: %s\n", answer.c_str());
    }
    return result.number != 0 ? 0 : 1;
  } catch (const Rpc::RpcException& e) {
    std::fprintf(stderr, "veldra-central: call failed: %s (%d)\n", e.what(),
                 static_cast<int>(e.Status()));
    return 2;
  }
}

int Serve(const std::string& protseq, const std::string& endpoint, const std::string& bind,
          const std::string& portFile, Central::CentralServerOptions options) {
  // The stop signals are taken by this thread only; the runtime's threads inherit the mask.
  sigset_t signals;
  // Blocking comes before any thread is started. sigtimedwait below needs the signals blocked;
  // unblocked, their default action would end the process, SIGUSR1 included.
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Declared before the RPC server and so destroyed after it, since the handlers call into this
  // object.
  Central::CentralServer central(std::move(options));
  auto iface = central.MakeInterface();
  Rpc::RpcServerOptions serverOptions;
  serverOptions.tcpBindAddress = bind;
  // 16 MiB for an array, 1 MiB for a string and 32 MiB for a whole call, so a full array and its
  // strings fit in one call.
  serverOptions.limits.maxArrayBytes = 16u << 20;
  serverOptions.limits.maxStringBytes = 1u << 20;
  serverOptions.limits.maxStubBytes = 32u << 20;
  Rpc::RpcServer server(serverOptions);
  Rpc::RpcStatus status = server.UseProtseqEp(protseq, Rpc::kRpcListenMaxCallsDefault, endpoint);
  if (status == Rpc::kRpcOk) {
    status = server.RegisterIfEx(iface, Rpc::kRpcIfAutolisten, Rpc::kRpcListenMaxCallsDefault);
  }
  if (status != Rpc::kRpcOk) {
    std::fprintf(stderr, "veldra-central: cannot serve %s %s: %s (%d)\n", protseq.c_str(),
                 endpoint.c_str(), Rpc::RpcStatusMessage(status).c_str(), static_cast<int>(status));
    return 1;
  }
  // With TCP endpoint 0 the port is known only after UseProtseqEp, so the real number is asked of
  // the server; for pipes the endpoint is already the name.
  const std::string where = protseq == "ncacn_ip_tcp" ? std::to_string(server.TcpPort()) : endpoint;
  std::printf("veldra-central listening on %s %s\n", protseq.c_str(), where.c_str());
  // Output to a pipe or file is buffered, and the server may run for long; without the flush a
  // program that started it would not see the line.
  std::fflush(stdout);
  // Written only once the interface is registered, so whoever finds the port here can call at
  // once. The line break ends the value for readers that take whole lines.
  if (!portFile.empty() && !WriteFile(portFile, where + "\n")) {
    std::fprintf(stderr, "veldra-central: cannot write %s\n", portFile.c_str());
    return 1;
  }
  // Between signals, a quarter of a second at most, the providers' liveness is checked.
  const timespec checkEvery{0, 250'000'000};
  for (;;) {
    // A result below zero means the quarter second ran out or the wait was interrupted; either way
    // an early check does no harm, because CheckLiveness goes by elapsed time.
    const int signal = sigtimedwait(&signals, nullptr, &checkEvery);
    if (signal < 0) {
      (void)central.CheckLiveness();
      continue;
    }
    if (signal == SIGUSR1) {
      central.ForgetConnections();
      continue;
    }
    // Only SIGTERM and SIGINT get here, as the set holds no other signals.
    break;
  }
  (void)server.UnregisterIf(nullptr, true);
  return 0;
}

}  // namespace

// Options are read from left to right, then one of two modes is chosen: a call target makes this a
// client, otherwise it serves.
int main(int argc, char** argv) {
  std::string protseq = "ncacn_ip_tcp";
  std::string endpoint;
  std::string portFile;
  std::string bind;
  std::string callTarget;
  std::string tag = Core::kDefaultProductTag;
  Central::CentralServerOptions options;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value it takes, so the loop doesn't read it again as an option. It is false
    // when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    bool ok = true;
    // From the first command word on, everything belongs to the command, even words that begin
    // with "--". Options such as --product-tag therefore have to come before it.
    if (!rest.empty()) {
      rest.push_back(a);
    } else if (a == "--config") {
      ok = value(&options.configPath);
    } else if (a == "--protseq") {
      ok = value(&protseq);
    } else if (a == "--endpoint") {
      ok = value(&endpoint);
    } else if (a == "--bind") {
      ok = value(&bind);
    } else if (a == "--state") {
      ok = value(&options.statePath);
    } else if (a == "--history") {
      std::string calls;
      // At most nine digits, so stoul can't overflow. "0" is accepted here, and the server still
      // keeps the latest call.
      ok = value(&calls) && !calls.empty() &&
           calls.find_first_not_of("0123456789") == std::string::npos && calls.size() < 10;
      if (ok) options.historyLimit = std::stoul(calls);
    } else if (a == "--port-file") {
      ok = value(&portFile);
    } else if (a == "--server-version") {
      ok = value(&options.version);
    } else if (a == "--refuse-connect") {
      ok = value(&options.refuseConnect);
    } else if (a == "--call") {
      ok = value(&callTarget);
    } else if (a == "--product-tag") {
      ok = value(&tag);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!callTarget.empty() && a.rfind("--", 0) != 0) {
      // A bare word counts as the command only after --call has given a target; without one it is
      // reported as an unknown option.
      rest.push_back(a);
    } else {
      return Usage(("unknown option " + a).c_str());
    }
    if (!ok) return Usage(("option " + a + " needs a value").c_str());
  }
  // Decided before the checks below, which concern serving only: a client needs no --config.
  if (!callTarget.empty()) return Call(callTarget, tag, rest);
  if (options.configPath.empty()) return Usage("--config is required");
  if (protseq != "ncacn_ip_tcp" && protseq != "ncacn_np") return Usage("unknown --protseq");
  // The default depends on the protocol, so it is filled in after all options are read, whatever
  // their order.
  if (endpoint.empty()) endpoint = protseq == "ncacn_ip_tcp" ? "0" : "\\pipe\\VeldraCentral";
  return Serve(protseq, endpoint, bind, portFile, std::move(options));
}
