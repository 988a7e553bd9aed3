// File version records: a binary's version text in its own ELF section, and reading it back.
// Thread-safe: reading opens the file on each call and keeps no state.
#pragma once

#include <cstdint>
#include <string>

// Puts a version record "major.minor.build.revision" into the binary being built, e.g.
// VELDRA_FILE_VERSION("10.1.0.2"); at namespace scope of one source file.
#define VELDRA_FILE_VERSION(text) \
  __attribute__((section(".veldra_version"), used)) static const char veldraFileVersion[] = text

namespace QUARLO::Veldra::Platform {

// The four numbers of a version record.
struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

// The version record of an ELF file (a path in Windows or POSIX form). False when the file cannot
// be read, is not ELF, or has no well-formed record.
[[nodiscard]] bool ReadFileVersion(const std::string& path, FileVersion* version);

}  // namespace QUARLO::Veldra::Platform
