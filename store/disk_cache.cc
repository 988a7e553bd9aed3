/*
 * Stores blobs in one temporary file and reads them back by the offset given out when they were
 * added. Write sends a blob straight to the file, while Append collects small blobs in staged_ and
 * Flush writes them in one go at stagedAt_. Write and Read flush first, so the file's length and
 * content are complete before they use them. Open must succeed before blobs are taken, and Close
 * returns the object to its closed state.
 */
#include "store/disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utility/system_utils.h"

namespace QUARLO::Veldra::ServiceCore {

namespace {

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  // Open relies on the closing slash: it strips one character to create the root and appends the
  // folder name directly.
  if (root.back() != '/') root += '/';
  return root;
}

// Shared by the caches of the process; atomic, so caches opened at the same time draw different
// numbers.
std::atomic<uint32_t> fileCounter{0};

// Creates the missing levels of a folder path, each private to the user.
bool MakeFolderTree(const std::string& path) {
  // Starting at 1 skips a leading slash: for "/tmp/a" the levels are "/tmp" and then "/tmp/a".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string level = path.substr(0, pos);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir also reports EEXIST for a plain file, so the last level is checked to be a folder.
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DiskCache::~DiskCache() { Close(); }

bool DiskCache::Open(bool flushEachWrite, bool deleteOnClose, bool scramble) {
  Close();
  lastError_.clear();
  scramble_ = scramble;
  if (scramble_) {
    key_ = GeneralUtilityLib::CreateUUID();
    if (key_.empty()) return false;
  }
  // A private folder of this cache: no other user can see, replace or read what it holds.
  const std::string root = TempRoot();
  if (!MakeFolderTree(root.substr(0, root.size() - 1))) {
    lastError_ = kCacheNoTempName;
    key_.clear();
    return false;
  }
  std::string folderTemplate = root + "VeldraCache-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(folderTemplate.begin(), folderTemplate.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    lastError_ = kCacheNoTempName;
    key_.clear();
    return false;
  }
  const std::string folder(buffer.data());
  char name[64];
  // Low 16 bits of the process id, then of the counter: process 4660 (0x1234) with counter 10
  // gives "/RBF1234000A.tmp".
  std::snprintf(name, sizeof name, "/RBF%X%04X.tmp", static_cast<unsigned>(getpid()) & 0xFFFFu,
                fileCounter.fetch_add(1) & 0xFFFFu);
  const std::string path = folder + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ::rmdir(folder.c_str());
    lastError_ = kCacheNoTempName;
    key_.clear();
    return false;
  }
  // Set after the last step that can fail, so IsOpen is false when Open fails.
  fd_ = fd;
  folder_ = folder;
  path_ = path;
  flushEachWrite_ = flushEachWrite;
  deleteOnClose_ = deleteOnClose;
  return true;
}

// XOR undoes itself, so the same call serves writing and reading. The key starts over at the first
// byte of each blob, so a scrambled blob must be read from the offset where it starts, though it
// may be read in part.
bool DiskCache::Scramble(void* buffer, uint32_t size) const {
  if (!scramble_) return true;
  if (buffer == nullptr || size == 0 || key_.empty()) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  const size_t keyLength = key_.size();
  for (uint32_t i = 0; i < size; ++i) {
    bytes[i] ^= static_cast<unsigned char>(key_[i % keyLength]);
  }
  return true;
}

bool DiskCache::WriteAt(const unsigned char* bytes, uint64_t size, uint64_t offset) {
  uint64_t written = 0;
  while (written < size) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - written, 1u << 30));
    // pwrite may take fewer bytes than asked, so the loop goes on from what was written; a call
    // broken off by a signal is repeated.
    const ssize_t n = ::pwrite(fd_, bytes + written, chunk, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Cut off whatever part did reach the file, so the next blob starts where this one would.
      if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) {
        // The length stays longer; offsets of later blobs are taken from it, so nothing is lost.
      }
      lastError_ = kCacheWriteFailed;
      return false;
    }
    written += static_cast<uint64_t>(n);
  }
  // One sync per WriteAt, so a batch of staged blobs costs a single one.
  if (flushEachWrite_ && ::fdatasync(fd_) != 0) {
    lastError_ = kCacheWriteFailed;
    return false;
  }
  return true;
}

bool DiskCache::Flush() {
  lastError_.clear();
  if (staged_.empty()) return true;
  if (fd_ < 0) {
    lastError_ = kCacheInvalidStream;
    return false;
  }
  // On failure staged_ and stagedAt_ stay as they are, so the offsets Append gave out still hold
  // when the flush is tried again.
  if (!WriteAt(staged_.data(), staged_.size(), stagedAt_)) return false;
  staged_.clear();
  return true;
}

bool DiskCache::CanTake(const void* data) {
  lastError_.clear();
  if (fd_ < 0) {
    lastError_ = kCacheInvalidStream;
    return false;
  }
  if (data == nullptr) {
    lastError_ = kCacheInvalidBuffer;
    return false;
  }
  return true;
}

bool DiskCache::Write(const void* data, uint32_t size, uint64_t& offset) {
  // Flushing first makes the end of the file the place right after the staged blobs.
  if (!CanTake(data) || !Flush()) return false;
  const int64_t end = Size();
  if (end < 0) {
    lastError_ = kCacheSeekFailed;
    return false;
  }
  offset = static_cast<uint64_t>(end);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::vector<unsigned char> scrambled;
  if (scramble_) {
    // The caller's bytes stay as they are: the scrambled form goes to a copy.
    if (size == 0) return false;
    scrambled.assign(bytes, bytes + size);
    if (!Scramble(scrambled.data(), size)) return false;
    bytes = scrambled.data();
  }
  return WriteAt(bytes, size, offset);
}

bool DiskCache::Append(const void* data, uint32_t size, uint64_t& offset) {
  if (!CanTake(data)) return false;
  if (scramble_ && size == 0) return false;
  // Makes room first: with 200000 bytes staged, a blob of 100000 would pass 262144, so the staged
  // ones are written and a new batch starts.
  if (staged_.size() + size > kAppendBuffer && !Flush()) return false;
  // Larger than the whole buffer, so it goes straight to the file; the check above has already
  // emptied staged_.
  if (size > kAppendBuffer) return Write(data, size, offset);
  // The file's end is asked for once per batch; later offsets follow from the staged size.
  if (staged_.empty()) {
    const int64_t end = Size();
    if (end < 0) {
      lastError_ = kCacheSeekFailed;
      return false;
    }
    stagedAt_ = static_cast<uint64_t>(end);
    staged_.reserve(kAppendBuffer);
  }
  offset = stagedAt_ + staged_.size();
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t at = staged_.size();
  staged_.insert(staged_.end(), bytes, bytes + size);
  // Just the new blob is scrambled, since those before it already are; on failure it is taken out
  // again.
  if (size > 0 && !Scramble(staged_.data() + at, size)) {
    staged_.resize(at);
    return false;
  }
  return true;
}

bool DiskCache::Read(uint64_t offset, uint32_t size, void* buffer) {
  lastError_.clear();
  if (fd_ < 0) {
    lastError_ = kCacheInvalidStream;
    return false;
  }
  if (buffer == nullptr) {
    lastError_ = kCacheInvalidBuffer;
    return false;
  }
  // pread sees just the file, so staged blobs must be written before it.
  if (!Flush()) return false;
  const int64_t end = Size();
  if (end < 0 || offset > static_cast<uint64_t>(end)) {
    lastError_ = kCacheSeekFailed;
    return false;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before size bytes were read, which counts as a failure
    // too.
    if (n <= 0) {
      lastError_ = kCacheShortRead;
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return Scramble(buffer, size);
}

int64_t DiskCache::Size() const {
  if (fd_ < 0) return -1;
  if (!staged_.empty()) return static_cast<int64_t>(stagedAt_ + staged_.size());
  struct stat info;
  if (::fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

bool DiskCache::Close() {
  // Staged blobs are worth writing just when the file is kept.
  if (fd_ >= 0 && !deleteOnClose_) (void)Flush();
  // Swapping with an empty vector gives the staging memory back, which clear would not do.
  std::vector<unsigned char>().swap(staged_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    if (deleteOnClose_) {
      ::unlink(path_.c_str());
      ::rmdir(folder_.c_str());
    }
  }
  key_.clear();
  path_.clear();
  folder_.clear();
  lastError_.clear();
  flushEachWrite_ = false;
  scramble_ = false;
  deleteOnClose_ = false;
  return true;
}

}  // namespace QUARLO::Veldra::ServiceCore
