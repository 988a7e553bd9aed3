// File-system calls of the platform on Windows-form paths (converted to POSIX form inside).
// Thread-safe: no shared state; failures set the calling thread's last error (win_error.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace QUARLO::Veldra::Platform {

// Access test in the C runtime's modes: 0 existence, 2 write, 4 read, 6 read and write.
[[nodiscard]] bool AccessPath(const std::string& path, int mode);

// Creates one folder (mode 0777 less the umask). False when it cannot be created or exists.
[[nodiscard]] bool MakeDirectory(const std::string& path);

// Bytes of the file system holding the path that the calling user may use.
[[nodiscard]] bool FreeDiskBytes(const std::string& path, uint64_t* bytes);

// The current working folder, or empty on failure.
[[nodiscard]] std::string CurrentDirectory();

// Last write time of a file or folder as a file time (100 ns since 1601, UTC).
[[nodiscard]] bool PathLastWriteTime(const std::string& path, uint64_t* fileTime);

// fopen of the path with a C mode; a "t" in the mode is accepted and means nothing more than
// the default (text handling is up to the reader). Null on failure.
[[nodiscard]] std::FILE* OpenFile(const std::string& path, const char* mode);

}  // namespace QUARLO::Veldra::Platform
