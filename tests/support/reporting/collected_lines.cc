/*
 * Gathers texts from reporter and pipe callbacks into one list that a test can query or wait on.
 * Both Log and the pipe callback end in Add, which appends under mutex_ and wakes the waiters.
 * Queries take the same mutex and return copies or plain values, so results stay valid while more
 * lines arrive.
 */
#include "tests/support/reporting/collected_lines.h"

#include <chrono>

namespace QUARLO::Veldra::TestSupport {

// A null line is kept as an empty one, so it still counts as a line.
void CollectedLines::Log(const char* line) { Add(line != nullptr ? line : ""); }

void CollectedLines::Add(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
  changed_.notify_all();
}

std::vector<std::string> CollectedLines::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::string CollectedLines::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  return all;
}

// The caller must hold mutex_. Has and WaitFor share this search because locking the mutex again
// on the same thread is not allowed.
bool CollectedLines::HasLocked(std::string_view part) const {
  for (const std::string& line : lines_) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

bool CollectedLines::Has(std::string_view part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasLocked(part);
}

int CollectedLines::Count(std::string_view part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const std::string& line : lines_) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> CollectedLines::Starting(std::string_view prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

bool CollectedLines::WaitFor(std::string_view part, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The search runs before the first wait, so a line already collected returns at once. Waiting
  // releases the mutex, which lets Add in.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return HasLocked(part); });
}

void CollectedLines::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

GlobalReporterLines::GlobalReporterLines() { Global::GetGlobalReporter()->AddSink(this); }

// Leaves the reporter while the base's list and mutex still exist.
GlobalReporterLines::~GlobalReporterLines() { Global::GetGlobalReporter()->RemoveSink(this); }

PipeLines::PipeLines(const std::string& name) {
  // The handler is added before connecting, so texts that arrive right after the connection are
  // collected too.
  listener_.AddDataReceived([this](const std::string& text) { Add(text); });
  ok_ = listener_.ConnectTo(name, ".") == 1;
}

PipeLines::~PipeLines() { listener_.Close(); }

}  // namespace QUARLO::Veldra::TestSupport
