// The base object of the global library: status list, property store and report routing.
// Not thread-safe: one thread at a time; the reporters it points to are not owned.
#pragma once

#include <string>

#include "outside/ambrel/reporter.h"
#include "utility/property_lookup.h"
#include "utility/status.h"

namespace QUARLO::Veldra::Global {

using GeneralUtilityLib::PropertyLookUp;
using GeneralUtilityLib::Status;

// The common object interface. Operation order: deleting destructor, SetErrorHandler,
// SetStatusReporter, ToString, SetProperty, GetProperty, GetStatus.
class IObject {
 public:
  virtual ~IObject() = default;
  // The reporter that receives the object's status reports (Report of a Status); 1.
  virtual int SetErrorHandler(IReporter* handler) = 0;
  // The reporter that receives the object's report lines; 1.
  virtual int SetStatusReporter(IReporter* reporter) = 0;
  [[nodiscard]] virtual std::string ToString() const = 0;
  // Stores the value under the name; 1.
  virtual int SetProperty(const std::string& name, const std::string& value) = 0;
  // The property's value (surrounding blanks removed); empty when missing.
  [[nodiscard]] virtual std::string GetProperty(const std::string& name) const = 0;
  [[nodiscard]] virtual const Status& GetStatus() const = 0;
};

// Implementation base. Own operation order: ReportStatus, Report(Status), Report(source, format).
// Reports go to the status reporter; status reports go to the error handler when one is set, else
// to the status reporter. Without a reporter a report is dropped.
class Object : public virtual IObject {
 public:
  Object() = default;
  Object(const Object& other) = default;
  Object& operator=(const Object& other) = default;
  ~Object() override = default;

  // Reports the object's own status.
  virtual void ReportStatus();
  // Reports every item of the status; 1 when a reporter took it, else 0.
  [[nodiscard]] virtual int Report(const Status& status);
  // printf-style report under a source; never pass outside data as the format (use ReportText).
  virtual void Report(const char* source, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Plain-text report under a source; the text is never read as a format.
  void ReportText(const std::string& source, const std::string& text);

  int SetErrorHandler(IReporter* handler) override;
  int SetStatusReporter(IReporter* reporter) override;
  // The property list as element lines, "<name>value</name>\n" per pair, unescaped.
  [[nodiscard]] std::string ToString() const override;
  int SetProperty(const std::string& name, const std::string& value) override;
  [[nodiscard]] std::string GetProperty(const std::string& name) const override;
  [[nodiscard]] const Status& GetStatus() const override;

  [[nodiscard]] IReporter* GetStatusReporter() const { return statusReporter_; }
  [[nodiscard]] IReporter* GetErrorHandler() const { return errorHandler_; }

 protected:
  PropertyLookUp properties;
  Status status;

 private:
  IReporter* statusReporter_ = nullptr;
  IReporter* errorHandler_ = nullptr;
};

}  // namespace QUARLO::Veldra::Global
