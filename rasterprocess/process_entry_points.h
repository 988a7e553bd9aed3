// The five functions every raster-process module exports, as types and names for hosts and modules.
// Thread-safety: declarations only; the functions themselves keep no module state.
#pragma once

#include <cstdint>

#include "outside/ambrel/name_value_map.h"
#include "rasterprocess/raster_interfaces.h"

namespace QUARLO::Veldra::Pixmor {

// Always 0; the arguments are ignored.
using RasterProcessInitializeFn = int (*)(uint32_t, uint32_t);
// The new process's IRaster, or null when it cannot be made or refuses the properties.
using RasterProcessCreateObjectFn = IRaster* (*)(uint32_t, uint32_t, const NameValueMap*);
// Destroys the process and sets the holder's pointer to null; always 1.
using RasterProcessDestroyObjectFn = int (*)(uint32_t, IRaster**);
// Always 0.
using RasterProcessGetStatusFn = int (*)(uint32_t);
using RasterProcessCleanupFn = int (*)(uint32_t);

inline constexpr const char* kRasterProcessInitialize = "Veldra_RasterProcess_Initialize";
inline constexpr const char* kRasterProcessCreateObject = "Veldra_RasterProcess_CreateObject";
inline constexpr const char* kRasterProcessDestroyObject = "Veldra_RasterProcess_DestroyObject";
inline constexpr const char* kRasterProcessGetStatus = "Veldra_RasterProcess_GetStatus";
inline constexpr const char* kRasterProcessCleanup = "Veldra_RasterProcess_Cleanup";

// Extension of a process module's file name.
inline constexpr const char* kRasterProcessExtension = ".process";

}  // namespace QUARLO::Veldra::Pixmor
