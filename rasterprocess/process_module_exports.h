// Defines the five exported functions of a raster-process module for its process class, and its
// module version.
// Thread-safety: the functions keep no module state; each object belongs to its host.
#pragma once

#include <cstdint>
#include <new>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "platform/process/module_version.h"
#include "rasterprocess/process_entry_points.h"

namespace QUARLO::Veldra::Pixmor::ModuleExports {

// A new process of type T with its properties applied, or null when it cannot be made or refuses
// them (the refused object is destroyed). Never throws.
template <typename T>
IRaster* CreateProcess(const Global::NameValueMap* properties) noexcept {
  T* process = nullptr;
  try {
    process = new (std::nothrow) T();
    if (process == nullptr) return nullptr;
    IRaster* raster = process;
    if (raster->SetProperties(properties) != 0) return raster;
  } catch (...) {
  }
  try {
    delete static_cast<Global::IObject*>(process);
  } catch (...) {
  }
  return nullptr;
}

// Destroys the holder's process through its object base and clears the holder; always 1.
inline int DestroyProcess(IRaster** object) noexcept {
  try {
    if (object != nullptr && *object != nullptr) {
      Global::IObject* base = *object;
      *object = nullptr;
      delete base;
    }
  } catch (...) {
  }
  return 1;
}

}  // namespace QUARLO::Veldra::Pixmor::ModuleExports

// Put once in a module's source, at global scope, naming its fully qualified process class.
#define VELDRA_RASTER_PROCESS_MODULE(ProcessClass)                                                 \
  extern "C" __attribute__((visibility("default"))) int Veldra_RasterProcess_Initialize(           \
      uint32_t, uint32_t) {                                                                        \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) QUARLO::Veldra::Pixmor::IRaster*               \
  Veldra_RasterProcess_CreateObject(uint32_t, uint32_t,                                            \
                                    const QUARLO::Veldra::Global::NameValueMap* properties) {      \
    return QUARLO::Veldra::Pixmor::ModuleExports::CreateProcess<ProcessClass>(properties);         \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) int Veldra_RasterProcess_DestroyObject(        \
      uint32_t, QUARLO::Veldra::Pixmor::IRaster** object) {                                        \
    return QUARLO::Veldra::Pixmor::ModuleExports::DestroyProcess(object);                          \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) int Veldra_RasterProcess_GetStatus(uint32_t) { \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) int Veldra_RasterProcess_Cleanup(uint32_t) {   \
    return 0;                                                                                      \
  }                                                                                                \
  VELDRA_MODULE_VERSION_EXPORT;
