// Answers to a costly question kept per question (the same question always gets the same answer),
// at most `kMost` of them; when full, the kept ones are dropped and gathering starts again.
// Thread-safe: Find and Keep from any thread; values are copied in and out.
#pragma once

#include <cstddef>
#include <map>

#include "platform/base/thread_annotations.h"
#include "platform/sync/checked_mutex.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

template <typename Key, typename Value, size_t kMost>
class KeptAnswers {
 public:
  // True with the kept answer in `value` when there is one.
  [[nodiscard]] bool Find(const Key& key, Value& value) const {
    Platform::CheckedLock lock(mutex_);
    const auto found = answers_.find(key);
    if (found == answers_.end()) return false;
    value = found->second;
    return true;
  }

  void Keep(const Key& key, const Value& value) {
    Platform::CheckedLock lock(mutex_);
    if (answers_.size() >= kMost) answers_.clear();
    answers_.emplace(key, value);
  }

 private:
  mutable Platform::CheckedMutex mutex_;
  std::map<Key, Value> answers_ GUARDED_BY(mutex_);
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
