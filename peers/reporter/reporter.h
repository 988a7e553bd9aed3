// The reporter peer: serves its named pipes, appends every line with its time to a log that is
// capped and rotated, signals readiness. Thread-safety: Start, Run and Stop may be called from
// different threads; one per process.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/pipe.h"
#include "platform/sync/event.h"

namespace QUARLO::Veldra::Reporter {

inline constexpr const char* kReporterPipe = "\\\\.\\pipe\\QuarloVeldra_Reporter";
inline constexpr const char* kConsolePipe = "\\\\.\\pipe\\QuarloVeldra_ReporterGUI";
inline constexpr const char* kConsoleReadyEvent = "Kvl_MessageEventConsole";

struct ReporterOptions {
  std::vector<std::string> pipeNames;  // message-mode pipes to serve
  // Every line is appended here with its time (created 0600 when missing); empty: no log.
  std::string logFile;
  // Before a line would take the log past this size, the log becomes <log>.1 (the one before
  // <log>.2, and so on) and a new one begins; logFiles rotated logs are kept (0: none).
  uint64_t maxLogBytes = 10u << 20;
  uint32_t logFiles = 5;
  bool echo = false;      // also write each line to standard output (the console)
  std::string readyEvent;  // a named event set once the pipes listen; empty: none
};

// The settings of the reporter programs: REG_DWORD values "MaxLogBytes" and "LogFiles" under
// HKLM "SOFTWARE\QUARLO\Veldra\Reporter" (a missing or other value keeps the default).
inline constexpr const char* kReporterSettingsKey = "SOFTWARE\\QUARLO\\Veldra\\Reporter";

class Reporter {
 public:
  explicit Reporter(ReporterOptions options);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Opens the log, creates the pipes and signals the readiness event. False with the reason in
  // *error (a pipe another reporter serves, a log that cannot be opened, ...).
  [[nodiscard]] bool Start(std::string* error);
  // Serves clients until Stop; returns at once when Start did not succeed.
  void Run();
  // Ends Run: the pipes close and every connection ends (within a fraction of a second).
  void Stop();

  // Lines written to the log (or shown, without a log) so far, and lines that could not be
  // written (each run of failures is reported on standard error with its reason).
  [[nodiscard]] uint64_t LineCount() const { return lines_; }
  [[nodiscard]] uint64_t FailedCount() const { return failed_; }

 private:
  struct Connection {
    Platform::PipeConnection pipe;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve(Platform::PipeServer* server);
  void ReadLines(Connection* connection);
  void Append(const std::string& line);
  bool OpenLog(std::string* error);
  void RotateLog();
  void LogFailure(const std::string& reason);

  ReporterOptions options_;
  std::vector<std::unique_ptr<Platform::PipeServer>> servers_;
  std::unique_ptr<Platform::Event> ready_;
  std::mutex logMutex_;
  int logFd_ = -1;          // guarded by logMutex_ (after Start)
  uint64_t logBytes_ = 0;   // guarded by logMutex_
  bool failing_ = false;    // guarded by logMutex_: the last write failed
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> lines_{0};
  std::atomic<uint64_t> failed_{0};
};

}  // namespace QUARLO::Veldra::Reporter
