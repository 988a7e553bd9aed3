// Exclusive open through flock on the open file description.
#include "derived/exclusive_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/base/os_path.h"
#include "utility/system_utils.h"

namespace Editora::Derivo {

ExclusiveFile::OpenResult ExclusiveFile::TryOpen(const std::string& path) {
  // A flock lock belongs to the open file description, so opening the same file again while still
  // holding it would find it busy. Releasing first lets one object reopen its file.
  Close();
  const std::string os = QUARLO::Veldra::Platform::ToOsPath(path);
  const int fd = ::open(os.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OpenResult::kMissing : OpenResult::kFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved because close may overwrite it before the busy test.
    const int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? OpenResult::kBusy : OpenResult::kFailed;
  }
  fd_ = fd;
  return OpenResult::kOpened;
}

ExclusiveFile::OpenResult ExclusiveFile::Open(const std::string& path, int retryMilliseconds) {
  // There is no limit on the waiting: as long as another holder keeps the lock, the call does not
  // return.
  for (;;) {
    const OpenResult r = TryOpen(path);
    if (r != OpenResult::kBusy) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(retryMilliseconds));
  }
}

bool ExclusiveFile::CreateWith(const std::string& path, const std::string& text, bool* existed) {
  if (existed != nullptr) *existed = false;
  const std::string os = QUARLO::Veldra::Platform::ToOsPath(path);
  // Written under a private name, then linked into place: link fails when the name exists.
  const std::string temporary = os + "." + QUARLO::Veldra::GeneralUtilityLib::CreateUUID() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Contents are flushed to disk before the final name exists, so a crash cannot leave that name
  // on an unfinished file.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  bool made = false;
  if (written) {
    made = ::link(temporary.c_str(), os.c_str()) == 0;
    if (!made && errno == EEXIST && existed != nullptr) *existed = true;
  }
  ::unlink(temporary.c_str());
  return made;
}

bool ExclusiveFile::ReadAll(std::string& text) {
  text.clear();
  // Rewinds, because an earlier read leaves the offset at the end and a second one would return
  // nothing.
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

int ExclusiveFile::Replace(const std::string& text) {
  if (fd_ < 0) return 0;
  // Resizing first cuts off the tail of a longer old text. The file is rewritten in place, not
  // renamed over, because the lock is tied to this very file: waiters that open the path must meet
  // the same one.
  if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

void ExclusiveFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // releases the lock
    fd_ = -1;
  }
}

}  // namespace Editora::Derivo
