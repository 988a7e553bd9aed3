// The report sink that writes every report line to the reporter's pipe and its console's pipe.
// Thread-safe: a handler serialises its own writes, so two lines never overlap on one pipe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "outside/ambrel/reporter.h"
#include "platform/pipe/pipe.h"

namespace QUARLO::Veldra::ServiceProviderCore {

// Names on the reporter's side.
inline constexpr char kReporterServiceName[] = "QUARLOVeldraReporter";
inline constexpr char kReporterServiceProgram[] = "QuarloVeldraReporterService.exe";
inline constexpr char kReporterConsoleProgram[] = "QuarloVeldraReporter.exe";
inline constexpr char kReporterConsoleEvent[] = "Kvl_MessageEventConsole";
inline constexpr char kReporterPipeName[] = "\\\\.\\pipe\\QuarloVeldra_Reporter";
inline constexpr char kReporterGuiPipeName[] = "\\\\.\\pipe\\QuarloVeldra_ReporterGUI";

// Rounds of waiting for a pipe that stays busy before an opening gives up (each round waits for
// the pipe's default time-out), so that a stuck reporter cannot hold a reporting thread for ever.
inline constexpr int kPipeBusyRounds = 100;

// The client end of one named pipe, opened for writing; reopens itself after a break.
// Not thread-safe: its owner keeps two writes from overlapping.
class PipeObject {
 public:
  PipeObject() = default;
  virtual ~PipeObject();
  PipeObject(const PipeObject&) = delete;
  PipeObject& operator=(const PipeObject&) = delete;

  // Closes an open connection, remembers the name and flag, then connects, waiting while the pipe
  // reports busy (bounded by kPipeBusyRounds). True when connected.
  bool Open(const std::string& name, bool waitFlag);
  // Writes the bytes as one write. A closed pipe is reopened first (false when that fails). A
  // write that finds the reader gone reopens the pipe and gives false (the bytes are not sent
  // again); any other failed write gives false too. True when the pipe took the bytes.
  bool Write(const void* bytes, uint32_t count);

  [[nodiscard]] bool IsOpen() const { return connection_.IsOpen(); }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  Platform::PipeConnection connection_;
  bool waitFlag_ = true;  // writes are always complete when Write returns
  std::string name_;
};

// Writes each line it is given to the reporter pipe and then to the console pipe.
class PipeHandler : public Global::IReporterSink {
 public:
  PipeHandler() = default;
  PipeHandler(const PipeHandler&) = delete;
  PipeHandler& operator=(const PipeHandler&) = delete;

  // Drops the line when disabled or null; connects first when not connected (the line is dropped
  // when that fails); then one write per pipe. Never throws.
  void Log(const char* line) override;
  ~PipeHandler() override = default;
  // Opens the reporter pipe (and tries the console pipe); 1 when the reporter pipe opened, else 0.
  virtual int Connect();
  // Stores the flag and returns it.
  virtual bool SetEnabled(bool enabled);
  // Opens the console pipe; 1 when it opened, else 0.
  virtual int ConnectGuiPipe();

  [[nodiscard]] bool IsEnabled() const;
  [[nodiscard]] bool IsConnected() const;

 private:
  int ConnectLocked();
  int ConnectGuiPipeLocked();

  mutable std::mutex mutex_;
  PipeObject reporterPipe_;
  PipeObject consolePipe_;
  bool connected_ = false;
  bool enabled_ = true;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
