// The exported entry points of the histogram plug-in module.
#include <cstdint>
#include <new>

#include "plugins/histogram/histogram_raster.h"

using QUARLO::Veldra::Global::IObject;
using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Pixmor::HistogramRaster;
using QUARLO::Veldra::Pixmor::IRaster;

#define VELDRA_PROCESS_EXPORT extern "C" __attribute__((visibility("default")))

VELDRA_PROCESS_EXPORT int Veldra_RasterProcess_Initialize(uint32_t /*a*/, uint32_t /*b*/) {
  return 0;
}

VELDRA_PROCESS_EXPORT IRaster* Veldra_RasterProcess_CreateObject(uint32_t /*a*/, uint32_t /*b*/,
                                                                 const NameValueMap* properties) {
  HistogramRaster* process = nullptr;
  try {
    process = new (std::nothrow) HistogramRaster();
    if (process == nullptr) return nullptr;
    IRaster* raster = process;
    if (raster->SetProperties(properties) != 0) return raster;
  } catch (...) {
  }
  try {
    delete static_cast<IObject*>(process);
  } catch (...) {
  }
  return nullptr;
}

VELDRA_PROCESS_EXPORT int Veldra_RasterProcess_DestroyObject(uint32_t /*a*/, IRaster** object) {
  try {
    if (object != nullptr && *object != nullptr) {
      IObject* base = *object;
      *object = nullptr;
      delete base;
    }
  } catch (...) {
  }
  return 1;
}

VELDRA_PROCESS_EXPORT int Veldra_RasterProcess_GetStatus(uint32_t /*a*/) { return 0; }

VELDRA_PROCESS_EXPORT int Veldra_RasterProcess_Cleanup(uint32_t /*a*/) { return 0; }
