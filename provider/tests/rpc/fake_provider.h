// A provider object for the RPC tests: records what the management procedures hand it and gives
// the answers the test sets. Thread-safe: the routines call it on the RPC runtime's threads while
// the test sets answers and reads what was handed, all under one lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sync/checked_mutex.h"
#include "provider/provider_management.h"

namespace QUARLO::Veldra::ServiceProviderCore::Testing {

// The provider's management operations as the routines call them, with settable answers.
class FakeProvider : public IProviderManagement {
 public:
  bool UpdateServices() override {
    Platform::CheckedLock lock(mutex_);
    ++updateServicesCalls_;
    return answer_;
  }
  bool Synchronize(const std::string& xml, std::string& errorText) override {
    return Record(xml, errorText);
  }
  bool AddService(const std::string& source, const std::string& name, const std::string& definition,
                  std::string& errorText) override {
    return Record(source + "|" + name + "|" + definition, errorText);
  }
  bool RemoveService(const std::string& name, std::string& errorText) override {
    return Record(name, errorText);
  }
  std::string GetStatusXml() override { return "<ServiceProvider>basic</ServiceProvider>"; }
  std::string GetInfo() override {
    Platform::CheckedLock lock(mutex_);
    return info_;
  }
  std::string GetServiceStates(std::string& errorText) override {
    Platform::CheckedLock lock(mutex_);
    errorText = errorToGive_;
    return states_;
  }
  bool UpdateServiceStates(const std::string& xml, std::string& errorText) override {
    return Record(xml, errorText);
  }
  bool SetFlag() override {
    Platform::CheckedLock lock(mutex_);
    flag_ = true;
    return true;
  }
  int32_t GetRegistrationState() const override { return 2; }
  bool Reconfigure() override {
    Platform::CheckedLock lock(mutex_);
    ++reconfigureCalls_;
    return false;
  }

  // What the test sets.
  void SetAnswer(bool answer) {
    Platform::CheckedLock lock(mutex_);
    answer_ = answer;
  }
  void SetErrorToGive(const std::string& text) {
    Platform::CheckedLock lock(mutex_);
    errorToGive_ = text;
  }
  void SetInfo(const std::string& text) {
    Platform::CheckedLock lock(mutex_);
    info_ = text;
  }
  void SetStates(const std::string& text) {
    Platform::CheckedLock lock(mutex_);
    states_ = text;
  }
  void ClearLastText() {
    Platform::CheckedLock lock(mutex_);
    lastText_.clear();
  }

  // What the test reads.
  [[nodiscard]] std::string LastText() const {
    Platform::CheckedLock lock(mutex_);
    return lastText_;
  }
  [[nodiscard]] std::string Info() const {
    Platform::CheckedLock lock(mutex_);
    return info_;
  }
  [[nodiscard]] bool Flag() const {
    Platform::CheckedLock lock(mutex_);
    return flag_;
  }
  [[nodiscard]] int UpdateServicesCalls() const {
    Platform::CheckedLock lock(mutex_);
    return updateServicesCalls_;
  }
  [[nodiscard]] int ReconfigureCalls() const {
    Platform::CheckedLock lock(mutex_);
    return reconfigureCalls_;
  }

 private:
  // Keeps the text handed, gives the error text and the answer set.
  bool Record(const std::string& handed, std::string& errorText) {
    Platform::CheckedLock lock(mutex_);
    lastText_ = handed;
    errorText = errorToGive_;
    return answer_;
  }

  mutable Platform::CheckedMutex mutex_;
  bool answer_ GUARDED_BY(mutex_) = true;
  std::string errorToGive_ GUARDED_BY(mutex_);
  std::string lastText_ GUARDED_BY(mutex_);
  std::string info_ GUARDED_BY(mutex_) = "<ServiceProvider><Info>all</Info></ServiceProvider>\n";
  std::string states_ GUARDED_BY(mutex_);
  bool flag_ GUARDED_BY(mutex_) = false;
  int updateServicesCalls_ GUARDED_BY(mutex_) = 0;
  int reconfigureCalls_ GUARDED_BY(mutex_) = 0;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore::Testing
