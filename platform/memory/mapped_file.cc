/*
 * Maps a whole regular file for reading and keeps its descriptor open beside the mapping. Open
 * records the size and modification time from the same fstat that sizes the mapping, and Unchanged
 * later compares them with a new fstat.
 */
#include "platform/memory/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QUARLO::Veldra::Platform {
namespace {

int64_t ModifiedOf(const struct stat& s) {
  return static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::Open(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat s {};
  // An empty file is refused here because mmap does not accept a length of 0.
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode) || s.st_size <= 0) {
    *error = "'" + path + "' is not a file with bytes to map";
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<size_t>(s.st_size);
  void* base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  // The message is built before close, which could overwrite errno.
  if (base == MAP_FAILED) {
    *error = "cannot map '" + path + "': " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<MappedFile>(
      new MappedFile(fd, static_cast<const uint8_t*>(base), size, ModifiedOf(s)));
}

MappedFile::MappedFile(int fd, const uint8_t* base, size_t size, int64_t modified)
    : fd_(fd), base_(base), size_(size), modified_(modified) {}

MappedFile::~MappedFile() {
  (void)::munmap(const_cast<uint8_t*>(base_), size_);
  ::close(fd_);
}

bool MappedFile::Unchanged() const {
  // Asks through the open descriptor, so the answer concerns the mapped file even if the path now
  // names another one.
  struct stat s {};
  return ::fstat(fd_, &s) == 0 && static_cast<size_t>(s.st_size) == size_ &&
         ModifiedOf(s) == modified_;
}

}  // namespace QUARLO::Veldra::Platform
