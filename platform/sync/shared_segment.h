// Shared memory behind the named kernel objects: one page per name in the user's runtime folder.
// Thread-safe: segments are found and released under a process-wide lock; each name is mapped once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace QUARLO::Veldra::Platform {

// The file that holds the named object `name`, inside RuntimeDirectory()/sync. Every character
// outside [A-Za-z0-9._-] is written as %XX, so a name can never leave that folder; names keep
// their case, as kernel object names do. Empty when the name is empty or too long.
[[nodiscard]] std::string SyncObjectPath(const std::string& name);

namespace SyncDetail {

enum class Kind : uint32_t { kMutex = 1, kEvent = 2, kSemaphore = 3 };

// Largest payload a segment carries.
inline constexpr size_t kPayloadSize = 1024;

// One mapped object. While any process holds a segment of a name, the name exists; when the last
// holder lets go (or ends), the next creator starts the object afresh, as with kernel objects.
class SharedSegment {
 public:
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  ~SharedSegment();

  // Finds the object of that name: in this process when it is mapped already, else in the
  // runtime folder when another process holds it. When none exists and `create` is set, a new
  // one is made and `init` fills its payload (*created is then true). Null with *error set
  // when the name is bad, the object exists as another kind, or it does not exist and `create`
  // is false.
  static std::shared_ptr<SharedSegment> Acquire(const std::string& name, Kind kind, bool create,
                                                const std::function<void(void*)>& init,
                                                bool* created, std::string* error);

  [[nodiscard]] void* payload() const { return payload_; }

 private:
  SharedSegment() = default;

  std::string path_;
  int fd_ = -1;
  void* base_ = nullptr;
  void* payload_ = nullptr;
  uint32_t creator_pid_ = 0;
};

// Where an event's or a semaphore's payload lives: `local` for an object private to this process,
// else a named segment (then `shared` is set, so waits and wakes reach other processes).
template <typename Payload>
struct PayloadState {
  std::shared_ptr<SharedSegment> segment;
  Payload local{};
  Payload* payload = nullptr;
  bool shared = false;

  // An empty name makes a private payload that `init` fills; any other creates the named object
  // (`init` fills it when new, *created tells) or opens the existing one. False with *error set
  // when the named object cannot be had.
  bool Create(const std::string& name, Kind kind, const std::function<void(Payload*)>& init,
              bool* created, std::string* error) {
    if (name.empty()) {
      init(&local);
      payload = &local;
      *created = true;
      return true;
    }
    return Attach(SharedSegment::Acquire(
        name, kind, true, [&init](void* raw) { init(static_cast<Payload*>(raw)); }, created,
        error));
  }

  // Opens the named object some process holds. False with *error set when there is none.
  bool Open(const std::string& name, Kind kind, std::string* error) {
    return Attach(SharedSegment::Acquire(name, kind, false, nullptr, nullptr, error));
  }

 private:
  bool Attach(std::shared_ptr<SharedSegment> acquired) {
    if (!acquired) return false;
    segment = std::move(acquired);
    payload = static_cast<Payload*>(segment->payload());
    shared = true;
    return true;
  }
};

// Waits while *word equals `expected`, at most `timeoutMs` (kInfinite: no limit). `shared`
// selects a wait that other processes' wakes reach. Returns on a wake, a change, a signal or
// the time-out; callers re-check their condition.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeoutNs, bool shared);
void FutexWakeAll(std::atomic<uint32_t>* word, bool shared);

// Remaining nanoseconds until a deadline on the monotonic clock, never below 0; -1 = no limit.
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs);
  [[nodiscard]] int64_t RemainingNs() const;
  [[nodiscard]] bool infinite() const { return infinite_; }

 private:
  bool infinite_;
  int64_t end_ns_;
};

[[nodiscard]] int64_t MonotonicNowNs();

}  // namespace SyncDetail
}  // namespace QUARLO::Veldra::Platform
