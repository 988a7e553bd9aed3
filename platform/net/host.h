// Who and where this process runs: host names and addresses, the user's name, the program's path.
// Thread-safety: every function is reentrant and keeps no state.
#pragma once

#include <string>
#include <vector>

namespace QUARLO::Veldra::Platform::Net {

// The host's name (gethostname); empty on failure.
[[nodiscard]] std::string HostName();

// The host's fully qualified name as the resolver gives it (canonical name of the host name);
// the plain host name when the resolver knows no other; empty on failure.
[[nodiscard]] std::string FullyQualifiedHostName();

// Numeric addresses of a host name, in the resolver's order (IPv4 dotted decimal or IPv6 text),
// without repeats; empty when the name does not resolve.
[[nodiscard]] std::vector<std::string> HostAddresses(const std::string& host);

// The name of the user the process runs as; empty on failure.
[[nodiscard]] std::string CurrentUserName();

// The full path of the running program; empty on failure.
[[nodiscard]] std::string ExecutablePath();

}  // namespace QUARLO::Veldra::Platform::Net
