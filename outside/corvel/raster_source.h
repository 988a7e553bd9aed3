// GDAL access: checked opening of a source under the allowed roots, description, warp.
// Thread-safe: every function opens its own dataset handle and keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/corvel/loaded_image_service.h"

namespace QUARLO::Veldra::ServiceCore {

// Registers GDAL's drivers once per process.
void EnsureGdalRegistered();

// realpath of the path (given in the system's path form); false when it does not resolve.
[[nodiscard]] bool CanonicalPath(const std::string& path, std::string& canonical);

// True when the canonical path is one of the canonical roots or lies below one.
[[nodiscard]] bool IsUnderRoots(const std::string& canonical,
                                const std::vector<std::string>& roots);

// Opens the raster at the canonical path and describes it; every file it reads (a VRT's members
// included) must resolve and lie under the roots. False with a reason otherwise.
[[nodiscard]] bool DescribeRaster(const std::string& canonical,
                                  const std::vector<std::string>& roots,
                                  RasterDescription& description, std::string& error);

// An area of interest in the raster's coordinates and the output size.
struct AreaOfInterest {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint32_t columns = 0, rows = 0;
};

// Warps the area of the raster (checked again under the roots) into out: rows top down, the bands
// of a pixel side by side, samples of the raster's band type; parts outside the raster are 0.
// resampling is a GDAL warp method name ("near", "bilinear", "cubic"). out must hold
// columns x rows x bands x bytes per sample.
[[nodiscard]] bool WarpArea(const RasterDescription& description,
                            const std::vector<std::string>& roots, const AreaOfInterest& area,
                            const std::string& resampling, void* out, std::string& error);

}  // namespace QUARLO::Veldra::ServiceCore
