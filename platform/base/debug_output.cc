/*
 * Keeps the newest trace lines in a bounded queue shared by the whole process, which one call
 * fills and another empties under the same lock. The optional echo to standard error happens after
 * the lock is released.
 */
#include "platform/base/debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace QUARLO::Veldra::Platform {

namespace {

constexpr size_t kKeptLines = 256;

struct DebugLog {
  std::mutex lock;
  std::deque<std::string> lines;
};

DebugLog& Log() {
  // Never deleted, so code running during process exit can still trace.
  static DebugLog* log = new DebugLog();  // lives for the whole process
  return *log;
}

}  // namespace

void OutputDebugString(std::string_view text) {
  {
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().lines.emplace_back(text);
    if (Log().lines.size() > kKeptLines) Log().lines.pop_front();
  }
  const char* echo = std::getenv("VELDRA_DEBUG_OUTPUT");
  if (echo != nullptr && *echo != '\0') {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

std::vector<std::string> TakeDebugOutput() {
  std::lock_guard<std::mutex> guard(Log().lock);
  std::vector<std::string> taken(Log().lines.begin(), Log().lines.end());
  Log().lines.clear();
  return taken;
}

}  // namespace QUARLO::Veldra::Platform
