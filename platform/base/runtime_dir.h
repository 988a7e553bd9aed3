// The private folder where this user's named pipes and other runtime objects live.
// Thread-safe: the folder is created once per process, mode 0700.
#pragma once

#include <string>

namespace QUARLO::Veldra::Platform {

// $VELDRA_RUNTIME_DIR, else $XDG_RUNTIME_DIR/veldra, else /tmp/veldra-<uid>. The folder is created
// with mode 0700 when missing; an existing folder owned by someone else or open to others is
// refused (std::runtime_error), so no other user can plant sockets in it.
[[nodiscard]] std::string RuntimeDirectory();

// Creates the folder (mode 0700) when missing and checks that it is a folder of this user that no
// one else can open; throws std::runtime_error when it cannot be made so.
void EnsurePrivateDirectory(const std::string& dir);

// The name made fit to be one file name in the runtime folder: case kept, any byte outside
// [A-Za-z0-9._-] encoded as %XX, so no name can reach outside the folder.
[[nodiscard]] std::string EncodeRuntimeName(const std::string& name);

// The socket path standing in for a Windows pipe name such as "\\.\pipe\Name" or "\pipe\Name"
// (case kept, any character outside [A-Za-z0-9._-] encoded as %XX so a name cannot leave the
// folder).
[[nodiscard]] std::string PipeSocketPath(const std::string& pipeName);

}  // namespace QUARLO::Veldra::Platform
