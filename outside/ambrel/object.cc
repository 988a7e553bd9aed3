/*
 * Holds a property list and a status, and routes reports to two optional reporters: status reports
 * prefer the error handler, while text lines go to the status reporter alone.
 */
#include "outside/ambrel/object.h"

#include <cstdarg>
#include <cstdio>

namespace QUARLO::Veldra::Global {

// Reporting is best effort: without a reporter the report is dropped.
void Object::ReportStatus() { (void)Report(status); }

int Object::Report(const Status& toReport) {
  IReporter* target = errorHandler_ != nullptr ? errorHandler_ : statusReporter_;
  if (target == nullptr) return 0;
  return target->ReportStatus(toReport);
}

void Object::Report(const char* source, const char* format, ...) {
  if (statusReporter_ == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures. It works on a copy because vsnprintf uses up its va_list, and args is
  // still needed for the real output.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    // One byte more than measured makes room for the terminator, which the resize cuts off again:
    // "abc" needs 3, gets 4 and ends at 3.
    text.assign(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);
  statusReporter_->ReportText(source, text.c_str());
}

void Object::ReportText(const std::string& source, const std::string& text) {
  if (statusReporter_ == nullptr) return;
  statusReporter_->ReportText(source.c_str(), text.c_str());
}

// Passing null removes the handler, and status reports fall back to the status reporter.
int Object::SetErrorHandler(IReporter* handler) {
  errorHandler_ = handler;
  return 1;
}

int Object::SetStatusReporter(IReporter* reporter) {
  statusReporter_ = reporter;
  return 1;
}

std::string Object::ToString() const {
  std::string text;
  for (const auto& [name, value] : properties.pairs)
    text += "<" + name + ">" + value + "</" + name + ">\n";
  return text;
}

int Object::SetProperty(const std::string& name, const std::string& value) {
  properties[name] = value;
  return 1;
}

std::string Object::GetProperty(const std::string& name) const {
  return properties.getString(name);
}

const Status& Object::GetStatus() const { return status; }

}  // namespace QUARLO::Veldra::Global
