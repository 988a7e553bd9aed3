/*
 * Keeps one process-wide application object: named settings and a started flag, guarded by the
 * same mutex. Initialize and Shutdown return 1 and report only when they change the flag; a
 * repeated call returns 0. Both read ApplicationName at the moment of the call, so it has to be
 * set before Initialize to appear in the start message.
 */
#include "outside/ambrel/application_object.h"

#include <chrono>
#include <mutex>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"

namespace QUARLO::Veldra::Global {
namespace {

constexpr const char* kSource = "Global.ApplicationObject";

class ApplicationObject : public IApplicationObject {
 public:
  int Initialize(int /*flags*/) override {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (initialized_) return 0;
      initialized_ = true;
      started_ = std::chrono::steady_clock::now();
      name = settings_.GetValue("ApplicationName");
    }
    // Reported after the lock is released, so a reporter that reads a property here cannot
    // deadlock on the non-recursive mutex.
    GetGlobalReporter()->ReportText(kSource, ("Application started: '" + name + "'").c_str());
    return 1;
  }

  int Shutdown() override {
    std::string name;
    double seconds = 0.0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!initialized_) return 0;
      initialized_ = false;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
      name = settings_.GetValue("ApplicationName");
    }
    GetGlobalReporter()->Report(kSource, "Application stopped: '%s' after %.3f s", name.c_str(),
                                seconds);
    return 1;
  }

  std::string GetProperty(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.GetValue(name);
  }

  int IsInitialized() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_ ? 1 : 0;
  }

  int SetProperty(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_[name] = value;
    return 1;
  }

 private:
  mutable std::mutex mutex_;
  NameValueMap settings_;
  bool initialized_ = false;
  // A steady clock keeps the reported run time unaffected by changes to the system time.
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

IApplicationObject* GetApplicationObject() {
  // Never deleted, so it remains usable while other static objects are destroyed at exit.
  static ApplicationObject* object = new ApplicationObject();
  return object;
}

}  // namespace QUARLO::Veldra::Global
