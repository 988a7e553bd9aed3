// The provider's management operations as its RPC routines call them: the service list, the
// status and information texts, the flag and reconfiguration.
// Thread-safe as the implementation makes it: the routines call it from the runtime's threads.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::ServiceProviderCore {

class IProviderManagement {
 public:
  virtual ~IProviderManagement() = default;

  [[nodiscard]] virtual bool UpdateServices() = 0;
  [[nodiscard]] virtual bool Synchronize(const std::string& serviceXml, std::string& errorText) = 0;
  [[nodiscard]] virtual bool AddService(const std::string& source, const std::string& name,
                                        const std::string& definition, std::string& errorText) = 0;
  [[nodiscard]] virtual bool RemoveService(const std::string& name, std::string& errorText) = 0;
  [[nodiscard]] virtual std::string GetStatusXml() = 0;
  [[nodiscard]] virtual std::string GetInfo() = 0;
  [[nodiscard]] virtual std::string GetServiceStates(std::string& errorText) = 0;
  [[nodiscard]] virtual bool UpdateServiceStates(const std::string& statesXml,
                                                 std::string& errorText) = 0;
  [[nodiscard]] virtual bool SetFlag() = 0;
  [[nodiscard]] virtual int32_t GetRegistrationState() const = 0;
  [[nodiscard]] virtual bool Reconfigure() = 0;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
