// A provider object for the RPC tests: records what the management procedures hand it and gives
// the answers the test sets. Not thread-safe beyond the flag: one test drives it at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "provider/provider_management.h"

namespace QUARLO::Veldra::ServiceProviderCore::Testing {

// The provider's management operations as the routines call them, with settable answers.
class FakeProvider : public IProviderManagement {
 public:
  bool UpdateServices() override {
    ++updateServicesCalls;
    return answer;
  }
  bool Synchronize(const std::string& xml, std::string& errorText) override {
    lastText = xml;
    errorText = errorToGive;
    return answer;
  }
  bool AddService(const std::string& source, const std::string& name, const std::string& definition,
                  std::string& errorText) override {
    lastText = source + "|" + name + "|" + definition;
    errorText = errorToGive;
    return answer;
  }
  bool RemoveService(const std::string& name, std::string& errorText) override {
    lastText = name;
    errorText = errorToGive;
    return answer;
  }
  std::string GetStatusXml() override { return "<ServiceProvider>basic</ServiceProvider>"; }
  std::string GetInfo() override { return info; }
  std::string GetServiceStates(std::string& errorText) override {
    errorText = errorToGive;
    return states;
  }
  bool UpdateServiceStates(const std::string& xml, std::string& errorText) override {
    lastText = xml;
    errorText = errorToGive;
    return answer;
  }
  bool SetFlag() override {
    flag = true;
    return true;
  }
  int32_t GetRegistrationState() const override { return 2; }
  bool Reconfigure() override {
    ++reconfigureCalls;
    return false;
  }

  bool answer = true;
  std::string errorToGive;
  std::string lastText;
  std::string info = "<ServiceProvider><Info>all</Info></ServiceProvider>\n";
  std::string states;
  std::atomic<bool> flag{false};
  int updateServicesCalls = 0;
  int reconfigureCalls = 0;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore::Testing
