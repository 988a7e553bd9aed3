/*
 * Keeps each named object in a one-page file that its users map shared, and uses file locks to
 * tell whether the name is still alive. Acquire looks in the process-wide registry first, then
 * opens the file under the folder's guard lock: getting the exclusive lock means nobody holds the
 * name, so the page is started afresh. Each segment then keeps a shared lock until its destructor,
 * which removes the file if no other holder is left. The futex and deadline helpers below let
 * waiters sleep on a word in such a page or in private memory.
 */
#include "platform/sync/shared_segment.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/runtime_dir.h"
#include "platform/sync/wait_codes.h"

namespace QUARLO::Veldra::Platform {

namespace {

constexpr uint32_t kMagic = 0x56534f31;  // "VSO1"
constexpr size_t kSegmentSize = 4096;
constexpr size_t kPayloadOffset = 64;
constexpr size_t kMaxEncodedName = 200;

// The header takes the first 64 bytes and the payload ends at 64 + 1024 = 1088, well inside the
// 4096-byte page. As mappings start on a page boundary, the payload is aligned to 64 bytes.
static_assert(kPayloadOffset + SyncDetail::kPayloadSize <= kSegmentSize);

struct SegmentHeader {
  std::atomic<uint32_t> magic;
  uint32_t kind;
  uint32_t creator;
};
static_assert(sizeof(SegmentHeader) <= kPayloadOffset);

// Recursive because Acquire holds it while a segment it gives up, for example when the file does
// not exist, runs its destructor, which takes the lock again on the same thread.
std::recursive_mutex& RegistryMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Weak pointers let a segment end with its last user although it is listed here. The map is never
// deleted, so segments that end during static destruction can still reach it.
std::map<std::string, std::weak_ptr<SyncDetail::SharedSegment>>& Registry() {
  static auto* registry = new std::map<std::string, std::weak_ptr<SyncDetail::SharedSegment>>();
  return *registry;
}

// A signal may interrupt a blocking flock; without the retry that would look like a failed lock.
int FlockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string SyncFolder() {
  const std::string dir = RuntimeDirectory() + "/sync";
  EnsurePrivateDirectory(dir);
  return dir;
}

// Serialises creation, opening and the last close of named objects between processes.
class GuardLock {
 public:
  explicit GuardLock(const std::string& folder) {
    fd_ = ::open((folder + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    // errno is saved first because close may change it.
    if (fd_ < 0 || FlockRetry(fd_, LOCK_EX) != 0) {
      const int err = errno;
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error(std::string("cannot lock the object folder: ") + std::strerror(err));
    }
  }
  ~GuardLock() { ::close(fd_); }  // closing the only descriptor lets the lock go
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;

 private:
  int fd_ = -1;
};

const char* KindName(SyncDetail::Kind kind) {
  switch (kind) {
    case SyncDetail::Kind::kMutex:
      return "mutex";
    case SyncDetail::Kind::kEvent:
      return "event";
    case SyncDetail::Kind::kSemaphore:
      return "semaphore";
  }
  return "object";
}

}  // namespace

std::string SyncObjectPath(const std::string& name) {
  if (name.empty()) return {};
  const std::string encoded = EncodeRuntimeName(name);
  // The limit counts encoded characters: 67 backslashes become 201 characters as %5C and are
  // refused, while 66 give 198 and pass. With the "obj-" prefix a file name has at most 204.
  if (encoded.size() > kMaxEncodedName) return {};
  try {
    return RuntimeDirectory() + "/sync/obj-" + encoded;
  } catch (const std::exception&) {
    return {};
  }
}

namespace SyncDetail {

SharedSegment::~SharedSegment() {
  {
    std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
    auto it = Registry().find(path_);
    // Another thread may have acquired the name again after the last reference went and before
    // this lock was taken. The entry then points to a live segment and must stay.
    if (it != Registry().end() && it->second.expired()) Registry().erase(it);
  }
  if (base_ != nullptr) ::munmap(base_, kSegmentSize);
  if (fd_ < 0) return;
  // A child made by fork shares the descriptor (and its lock) with its parent: it only lets go of
  // its copy, so the parent's hold on the name stays.
  if (static_cast<uint32_t>(::getpid()) == creator_pid_) {
    try {
      // The guard keeps others from opening the file between the lock test and the unlink; they
      // would otherwise hold a file that no longer has a name, and the next creator would make a
      // second object. The exclusive lock is refused while another descriptor holds its shared
      // one, and then the file stays.
      GuardLock guard(path_.substr(0, path_.rfind('/')));
      if (FlockRetry(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
    } catch (const std::exception&) {
      // The file stays; the next creator finds no holder and starts it afresh.
    }
  }
  ::close(fd_);
}

std::shared_ptr<SharedSegment> SharedSegment::Acquire(const std::string& name, Kind kind,
                                                      bool create,
                                                      const std::function<void(void*)>& init,
                                                      bool* created, std::string* error) {
  auto fail = [&](const std::string& text) -> std::shared_ptr<SharedSegment> {
    if (error != nullptr) *error = text;
    return nullptr;
  };
  if (created != nullptr) *created = false;
  const std::string path = SyncObjectPath(name);
  if (path.empty()) return fail("invalid object name '" + name + "'");

  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  if (auto it = Registry().find(path); it != Registry().end()) {
    // Locking the weak pointer keeps the segment alive while its kind is compared. An entry whose
    // segment is already ending yields null, and the search goes on to the file.
    if (auto existing = it->second.lock()) {
      const auto* header = static_cast<const SegmentHeader*>(existing->base_);
      if (header->kind != static_cast<uint32_t>(kind)) {
        return fail("'" + name + "' exists as another kind of object");
      }
      return existing;
    }
  }

  try {
    const std::string folder = SyncFolder();
    GuardLock guard(folder);
    std::shared_ptr<SharedSegment> segment(new SharedSegment());
    segment->path_ = path;
    segment->creator_pid_ = static_cast<uint32_t>(::getpid());
    // O_CLOEXEC keeps the descriptor out of programs started by exec, where the inherited lock
    // would keep the name alive. O_NOFOLLOW refuses a symbolic link in place of the file.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    segment->fd_ = ::open(path.c_str(), flags, 0600);
    if (segment->fd_ < 0) {
      if (errno == ENOENT)
        return fail("no " + std::string(KindName(kind)) + " named '" + name + "'");
      return fail("cannot open '" + name + "': " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(segment->fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
      return fail("'" + name + "' is not an object file of this user");
    }
    bool fresh = false;
    if (FlockRetry(segment->fd_, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds the name: it does not exist any more (a left-over file) or is new.
      if (!create) {
        ::unlink(path.c_str());
        return fail("no " + std::string(KindName(kind)) + " named '" + name + "'");
      }
      // Cutting to 0 before growing clears whatever a former object left, so the new page reads as
      // zeros, the magic included.
      if (::ftruncate(segment->fd_, 0) != 0 ||
          ::ftruncate(segment->fd_, static_cast<off_t>(kSegmentSize)) != 0) {
        return fail("cannot size '" + name + "': " + std::strerror(errno));
      }
      fresh = true;
    } else if (errno != EWOULDBLOCK) {
      return fail("cannot lock '" + name + "': " + std::strerror(errno));
    } else if (::fstat(segment->fd_, &st) != 0 || st.st_size < static_cast<off_t>(kSegmentSize)) {
      return fail("'" + name + "' is damaged");
    }
    void* base = ::mmap(nullptr, kSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, segment->fd_, 0);
    if (base == MAP_FAILED) return fail("cannot map '" + name + "': " + std::strerror(errno));
    segment->base_ = base;
    segment->payload_ = static_cast<char*>(base) + kPayloadOffset;
    auto* header = static_cast<SegmentHeader*>(base);
    if (fresh) {
      header->kind = static_cast<uint32_t>(kind);
      header->creator = segment->creator_pid_;
      if (init) init(segment->payload_);
      // Stored last, with release order: whoever reads the magic with acquire order also sees the
      // kind and the filled payload.
      header->magic.store(kMagic, std::memory_order_release);
    } else {
      if (header->magic.load(std::memory_order_acquire) != kMagic) {
        return fail("'" + name + "' is damaged");
      }
      if (header->kind != static_cast<uint32_t>(kind)) {
        return fail("'" + name + "' exists as another kind of object");
      }
    }
    // Holding the name: a shared lock on the file for as long as the segment lives.
    if (FlockRetry(segment->fd_, LOCK_SH) != 0) {
      return fail("cannot hold '" + name + "': " + std::strerror(errno));
    }
    Registry()[path] = segment;
    if (created != nullptr) *created = fresh;
    return segment;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// The timeout is relative and in nanoseconds; a negative one passes a null timespec, which means
// no limit. 1500000000 splits into 1 s and 500000000 ns, as tv_nsec must stay below one second.
// The result is dropped because callers test their condition again anyway.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeoutNs, bool shared) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  struct timespec ts {};
  struct timespec* tsp = nullptr;
  if (timeoutNs >= 0) {
    ts.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
    ts.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
    tsp = &ts;
  }
  const int op = FUTEX_WAIT | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, expected, tsp, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>* word, bool shared) {
  const int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, INT_MAX, nullptr, nullptr, 0);
}

int64_t MonotonicNowNs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The end is fixed once, so repeated wakes do not lengthen a wait. Widening before the
// multiplication matters: 5000 ms are 5000000000 ns, more than 32 bits hold. `infinite_` must stay
// declared before `end_ns_`, whose initialiser reads it.
Deadline::Deadline(uint32_t timeoutMs)
    : infinite_(timeoutMs == kInfinite),
      end_ns_(infinite_ ? 0 : MonotonicNowNs() + static_cast<int64_t>(timeoutMs) * 1000000) {}

int64_t Deadline::RemainingNs() const {
  if (infinite_) return -1;
  const int64_t left = end_ns_ - MonotonicNowNs();
  return left > 0 ? left : 0;
}

}  // namespace SyncDetail
}  // namespace QUARLO::Veldra::Platform
