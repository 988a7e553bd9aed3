// File-system calls on Windows-form paths.
#include "platform/base/file_system.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/base/clock_time.h"
#include "platform/base/os_path.h"
#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Platform {

// Mode is a bit set: 6 asks for both read and write, while 0 adds nothing to F_OK and tests
// existence only.
bool AccessPath(const std::string& path, int mode) {
  int how = F_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 4) how |= R_OK;
  if (::access(ToOsPath(path).c_str(), how) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

// The parent folder must exist already, since mkdir creates just the last component.
bool MakeDirectory(const std::string& path) {
  if (::mkdir(ToOsPath(path).c_str(), 0777) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool FreeDiskBytes(const std::string& path, uint64_t* bytes) {
  const std::string osPath = ToOsPath(path);
  struct statvfs info;
  // An empty path stands for the current folder, as statvfs would fail on an empty string. The
  // result is f_bavail, the blocks open to unprivileged users, times the fragment size.
  if (::statvfs(osPath.empty() ? "." : osPath.c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  *bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  // A folder path that does not fit the buffer counts as a failure.
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) {
    SetLastErrorFromErrno();
    return std::string();
  }
  return buffer;
}

bool PathLastWriteTime(const std::string& path, uint64_t* fileTime) {
  if (!GetFileLastWriteTime(ToOsPath(path), fileTime)) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  // Zero-filled and cut at 15 characters, so the mode stays terminated; "rt" is passed on as "r".
  char osMode[16] = {};
  std::size_t length = 0;
  for (const char* p = mode; *p != '\0' && length + 1 < sizeof(osMode); ++p) {
    if (*p != 't') osMode[length++] = *p;
  }
  std::FILE* file = std::fopen(ToOsPath(path).c_str(), osMode);
  if (file == nullptr) SetLastErrorFromErrno();
  return file;
}

}  // namespace QUARLO::Veldra::Platform
