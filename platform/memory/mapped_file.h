// A file mapped read-only into memory (CreateFileMapping with PAGE_READONLY and MapViewOfFile of
// the whole file).
// Thread-safety: immutable once made; Unchanged may be called from any thread. Owned by its maker
// (shared by whoever reads its bytes); the mapping ends with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace QUARLO::Veldra::Platform {

class MappedFile {
 public:
  // Maps the whole file at path; null with the reason in *error when it cannot be opened, is
  // empty or cannot be mapped.
  [[nodiscard]] static std::unique_ptr<MappedFile> Open(const std::string& path,
                                                        std::string* error);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's bytes as they were mapped. A byte past a later end of the file cannot be read:
  // reading it raises SIGBUS, and a system call handed it fails (EFAULT).
  [[nodiscard]] std::span<const uint8_t> Bytes() const { return {base_, size_}; }
  // True while the file keeps the size and modification time it had when it was mapped.
  [[nodiscard]] bool Unchanged() const;

 private:
  MappedFile(int fd, const uint8_t* base, size_t size, int64_t modified);
  const int fd_;
  const uint8_t* const base_;
  const size_t size_;
  const int64_t modified_;  // nanoseconds
};

}  // namespace QUARLO::Veldra::Platform
