// Report destinations: sinks that take finished lines, reporters that fan lines out to them.
// Thread-safe: a Reporter serialises its sinks' Log calls; sinks are not owned by it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "utility/status.h"

namespace QUARLO::Veldra::Global {

using GeneralUtilityLib::Status;

// Receives every line a reporter is given. Log is called with the reporter's lock held, so one
// sink never sees two lines at once; a report made from inside a Log (to any reporter) is dropped,
// so a sink can neither recurse nor deadlock.
class IReporterSink {
 public:
  virtual void Log(const char* line) = 0;
  virtual ~IReporterSink() = default;
};

// A report destination. Every report becomes one or more lines handed to each sink in turn.
class IReporter {
 public:
  virtual ~IReporter() = default;

  // Registers a sink; 1 when added, 0 for null or a sink already registered.
  virtual int AddSink(IReporterSink* sink) = 0;
  // Unregisters a sink; 1 when it was registered. After it returns the sink receives no more lines.
  virtual int RemoveSink(IReporterSink* sink) = 0;
  [[nodiscard]] virtual size_t GetSinkCount() const = 0;

  // Plain-text forms: the text is never read as a format. With a non-empty source the line is
  // "source: text", else the text itself.
  virtual void ReportText(const char* text) = 0;
  virtual void ReportText(const char* source, const char* text) = 0;
  // printf-style form: only for formats written by the program, never for outside data.
  virtual void Report(const char* source, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  // One line per status item (the item's text form); 1 when the status had items, else 0.
  virtual int ReportStatus(const Status& status) = 0;
};

// The reporter implementation; usable on its own (tests, private reporters) or through
// GetGlobalReporter.
class Reporter : public IReporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  ~Reporter() override = default;

  int AddSink(IReporterSink* sink) override;
  int RemoveSink(IReporterSink* sink) override;
  [[nodiscard]] size_t GetSinkCount() const override;
  void ReportText(const char* text) override;
  void ReportText(const char* source, const char* text) override;
  void Report(const char* source, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  int ReportStatus(const Status& status) override;

 private:
  void Deliver(const std::string& line);

  mutable std::mutex mutex_;
  std::vector<IReporterSink*> sinks_;
};

// The process-wide reporter (one per process, created on first use, never destroyed).
[[nodiscard]] IReporter* GetGlobalReporter();

// "source: text", or the text alone for an empty source; shared by the report operations.
[[nodiscard]] std::string FormatReportLine(const std::string& source, const std::string& text);

}  // namespace QUARLO::Veldra::Global
