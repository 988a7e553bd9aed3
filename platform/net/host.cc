/*
 * Answers questions about the host, the user and the program through system calls and the
 * resolver, and turns failures into empty results instead of errors. The two functions that need
 * name resolution share one helper, whose list frees itself when it goes out of scope. Results are
 * copied into strings before the buffers behind them die.
 */
#include "platform/net/host.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace QUARLO::Veldra::Platform::Net {

namespace {

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// A null pointer stands for both an empty name and a failed lookup, so callers need one test, or
// none when they just walk the list.
AddrInfoPtr Resolve(const std::string& host, int flags) {
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = AF_UNSPEC;
  addrinfo* result = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
    return AddrInfoPtr(nullptr, &freeaddrinfo);
  }
  return AddrInfoPtr(result, &freeaddrinfo);
}

}  // namespace

std::string HostName() {
  // The array is zeroed and its last byte withheld from the call, as a cut-off name may come back
  // without a terminator.
  char name[1000] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

std::string FullyQualifiedHostName() {
  const std::string host = HostName();
  if (host.empty()) return "";
  const AddrInfoPtr info = Resolve(host, AI_CANONNAME);
  if (info && info->ai_canonname != nullptr && info->ai_canonname[0] != '\0') {
    return info->ai_canonname;
  }
  return host;
}

std::vector<std::string> HostAddresses(const std::string& host) {
  std::vector<std::string> addresses;
  const AddrInfoPtr info = Resolve(host, AI_CANONNAME);
  for (const addrinfo* a = info.get(); a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) !=
        0) {
      continue;
    }
    // The hints name no socket type, so the resolver can list one address several times, once per
    // type.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

std::string CurrentUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit; 16384 bytes then serve instead.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is not an error to getpwuid_r: it returns 0 and leaves found null.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return "";
  }
  return found->pw_name;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts silently and adds no terminator, so a result filling all 4096 bytes counts as
  // cut off.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
  path.resize(static_cast<size_t>(n));
  return path;
}

}  // namespace QUARLO::Veldra::Platform::Net
