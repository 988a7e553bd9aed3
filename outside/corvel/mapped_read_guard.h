// Reads from memory-mapped files that outlive the file being cut short under them: a page past
// the file's new end reads as zeros instead of ending the process with SIGBUS, and the read is
// marked spoiled so that the caller drops what it read and the mapping.
// Thread-safe: a guard covers the thread that made it; the handler is installed once a process.
#pragma once

namespace QUARLO::Veldra::ServiceCore {

// While a guard lives, a SIGBUS of its thread for a mapped page past the end of its file maps a
// page of zeros there (that page of the mapping reads as zeros from then on) and marks the guard
// spoiled. Any other SIGBUS goes where it went before. Guards do not nest.
class MappedReadGuard {
 public:
  MappedReadGuard();
  ~MappedReadGuard();
  MappedReadGuard(const MappedReadGuard&) = delete;
  MappedReadGuard& operator=(const MappedReadGuard&) = delete;

  // True when a read under the guard touched a page past the end of its file.
  [[nodiscard]] bool Spoiled() const;
};

}  // namespace QUARLO::Veldra::ServiceCore
