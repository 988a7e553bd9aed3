/*
 * Turns reports into text lines and hands each line to the registered sinks in the order they were
 * added. Every report form builds its line first and then goes through Deliver, which holds the
 * mutex while it calls the sinks. The same mutex guards the sink list, so adding or removing a
 * sink waits for a delivery in progress on another thread.
 */
#include "outside/ambrel/reporter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace QUARLO::Veldra::Global {
namespace {

// Set while this thread delivers a line, so a sink that reports again is not re-entered.
thread_local bool t_delivering = false;

std::string FormatV(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list copy;
  // vsnprintf uses up the va_list it is given, so the measuring pass works on a copy and args
  // stays fresh for the writing pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  // The extra byte holds the terminator that vsnprintf writes and resize then drops: "%d" with 42
  // needs 2, gets a buffer of 3 and ends as 2 characters.
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(needed));
  return text;
}

}  // namespace

std::string FormatReportLine(const std::string& source, const std::string& text) {
  if (source.empty()) return text;
  return source + ": " + text;
}

int Reporter::AddSink(IReporterSink* sink) {
  if (sink == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return 0;
  sinks_.push_back(sink);
  return 1;
}

int Reporter::RemoveSink(IReporterSink* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return 0;
  sinks_.erase(it);
  return 1;
}

size_t Reporter::GetSinkCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

void Reporter::Deliver(const std::string& line) {
  // Tested before locking, because the mutex is not recursive and a report from inside Log would
  // block on its own thread. The flag is per thread, so reports from other threads wait for the
  // mutex instead of being dropped.
  if (t_delivering) return;
  std::lock_guard<std::mutex> lock(mutex_);
  t_delivering = true;
  for (IReporterSink* sink : sinks_) {
    try {
      sink->Log(line.c_str());
    } catch (...) {
      // A failing sink must not stop the others or the reporting thread.
    }
  }
  t_delivering = false;
}

void Reporter::ReportText(const char* text) { Deliver(text == nullptr ? std::string() : text); }

void Reporter::ReportText(const char* source, const char* text) {
  Deliver(FormatReportLine(source == nullptr ? std::string() : source,
                           text == nullptr ? std::string() : text));
}

void Reporter::Report(const char* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Deliver(FormatReportLine(source == nullptr ? std::string() : source, text));
}

int Reporter::ReportStatus(const Status& status) {
  if (status.items.empty()) return 0;
  for (const auto& item : status.items) {
    // An item without a source of its own takes that of the status; working on a copy leaves the
    // caller's status unchanged.
    GeneralUtilityLib::StatusItem copy = item;
    if (copy.source.empty()) copy.source = status.source;
    Deliver(copy.ToString());
  }
  return 1;
}

IReporter* GetGlobalReporter() {
  // Never destroyed: objects destroyed at exit may still report.
  static Reporter* reporter = new Reporter();
  return reporter;
}

}  // namespace QUARLO::Veldra::Global
