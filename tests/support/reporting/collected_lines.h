// Test support: the lines a reporter hands to a sink, and the texts that arrive on a pipe,
// collected for a test to look at and wait for.
// Thread-safe: lines may arrive on any thread while the test reads them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ambrel/pipe_listener.h"
#include "outside/ambrel/reporter.h"

namespace QUARLO::Veldra::TestSupport {

// Keeps every line it is given, in order.
class CollectedLines : public Global::IReporterSink {
 public:
  void Log(const char* line) override;
  // Collects one text (what a pipe delivers).
  void Add(const std::string& text);

  [[nodiscard]] std::vector<std::string> Lines() const;
  // Every line, each followed by "\n".
  [[nodiscard]] std::string All() const;
  // True when some line holds the text.
  [[nodiscard]] bool Has(std::string_view part) const;
  // How many lines hold the text.
  [[nodiscard]] int Count(std::string_view part) const;
  // The lines that start with the prefix.
  [[nodiscard]] std::vector<std::string> Starting(std::string_view prefix) const;
  // Waits until some line holds the text (true) or timeoutMs have passed (false); the time
  // bounds a hung peer only.
  bool WaitFor(std::string_view part, int timeoutMs = 20000) const;
  void Clear();

 private:
  bool HasLocked(std::string_view part) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Collected lines that are a sink of the process's global reporter while the object lives.
class GlobalReporterLines : public CollectedLines {
 public:
  GlobalReporterLines();
  ~GlobalReporterLines() override;
  GlobalReporterLines(const GlobalReporterLines&) = delete;
  GlobalReporterLines& operator=(const GlobalReporterLines&) = delete;
};

// The texts that arrive on one pipe of this machine ("\\.\pipe\<name>"), collected by the pipe
// listener while the object lives.
class PipeLines : public CollectedLines {
 public:
  explicit PipeLines(const std::string& name);
  ~PipeLines() override;
  PipeLines(const PipeLines&) = delete;
  PipeLines& operator=(const PipeLines&) = delete;

  // True when the pipe is served.
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  Global::PipeListenerClass listener_;
  bool ok_ = false;
};

}  // namespace QUARLO::Veldra::TestSupport
