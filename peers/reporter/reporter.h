// The reporter peer: serves its named pipes, appends every line to a log, signals readiness.
// Thread-safety: Start, Run and Stop may be called from different threads; one per process.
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
  std::string logFile;                 // every line is appended here (created 0600 when missing)
  bool echo = false;                   // also write each line to standard output (the console)
  std::string readyEvent;              // a named event set once the pipes listen; empty: none
};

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

  // Lines written to the log so far.
  [[nodiscard]] uint64_t LineCount() const { return lines_; }

 private:
  struct Connection {
    Platform::PipeConnection pipe;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void Serve(Platform::PipeServer* server);
  void ReadLines(Connection* connection);
  void Append(const std::string& line);

  ReporterOptions options_;
  std::vector<std::unique_ptr<Platform::PipeServer>> servers_;
  std::unique_ptr<Platform::Event> ready_;
  int logFd_ = -1;
  std::mutex logMutex_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> lines_{0};
};

}  // namespace QUARLO::Veldra::Reporter
