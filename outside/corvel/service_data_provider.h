// The interface through which the image service core pulls one image service from a data
// provider: names, the service definition map, boundary, raster groups and raster items.
// Implementations are driven by one caller at a time; buffers belong to the caller.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::ServiceCore {

// Buffer operations take (size, buffer): *size is the buffer's capacity in and the bytes written
// (or needed) out; a null buffer asks for the size.
class IServiceDataProvider {
 public:
  virtual ~IServiceDataProvider() = default;
  [[nodiscard]] virtual std::string GetServiceName() = 0;
  [[nodiscard]] virtual std::string GetServiceDefinitionSource() = 0;
  [[nodiscard]] virtual int GetServiceDefinition(uint32_t* size, void* buffer) = 0;
  [[nodiscard]] virtual int GetServiceBoundary(uint32_t* size, void* buffer) = 0;
  [[nodiscard]] virtual uint32_t GetRasterGroupCount() = 0;
  [[nodiscard]] virtual int SelectRasterGroup(uint32_t index) = 0;
  [[nodiscard]] virtual int GetRasterGroupProperties(uint32_t* size, void* buffer) = 0;
  [[nodiscard]] virtual int GetRasterGroupData(uint32_t* size, void* buffer) = 0;
  [[nodiscard]] virtual uint32_t GetRasterItemCount() = 0;
  [[nodiscard]] virtual int SelectRasterItem(uint32_t index) = 0;
  [[nodiscard]] virtual int GetRasterItemProperties(uint32_t* size, void* buffer) = 0;
  [[nodiscard]] virtual int GetRasterItemData(uint32_t* size, void* buffer) = 0;
};

}  // namespace QUARLO::Veldra::ServiceCore
