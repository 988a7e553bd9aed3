// The process-wide application object: application settings, start and end of the run.
// Thread-safe: every operation takes the object's lock; the object lives as long as the process.
#pragma once

#include <string>

namespace QUARLO::Veldra::Global {

// Operation order: Initialize, Shutdown, GetProperty, IsInitialized, SetProperty.
class IApplicationObject {
 public:
  // Marks the application as started (its start time recorded, "ApplicationName" fixed for the
  // run) and reports the start on the global reporter; flags are reserved (0). 1; 0 when already
  // initialised.
  virtual int Initialize(int flags = 0) = 0;
  // Reports the end of the run and marks the application as stopped; 1, 0 when not initialised.
  virtual int Shutdown() = 0;
  [[nodiscard]] virtual std::string GetProperty(const std::string& name) const = 0;
  [[nodiscard]] virtual int IsInitialized() const = 0;
  // Sets a named setting (names compared without regard to case); 1.
  virtual int SetProperty(const std::string& name, const std::string& value) = 0;

 protected:
  ~IApplicationObject() = default;
};

[[nodiscard]] IApplicationObject* GetApplicationObject();

}  // namespace QUARLO::Veldra::Global
