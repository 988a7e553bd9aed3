// Loading of a raster process plug-in by the benchmarks, from the build's lib folder.
// Thread-safety: call from the benchmark thread only; the module is the caller's (a static).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "outside_raster/rasterhost/process_module.h"

namespace QUARLO::Veldra::Bench {

// Loads `fileName` (e.g. "Ortho.process") into `module` unless it is loaded already. The folder is
// $VELDRA_BUILD_DIR/lib, else the lib folder beside the program's bin folder. Aborts with the
// module's status when the plug-in cannot be loaded: a benchmark without it measures nothing.
inline RasterHost::ProcessModule& LoadPlugin(RasterHost::ProcessModule& module,
                                             const std::string& fileName) {
  if (module.IsLoaded()) return module;
  const char* build = std::getenv("VELDRA_BUILD_DIR");
  const std::string folder =
      build != nullptr
          ? std::string(build) + "/lib"
          : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib")
                .string();
  if (!module.Load(folder + "/" + fileName)) {
    std::fprintf(stderr, "%s\n", module.GetStatus().ToTextString().c_str());
    std::abort();
  }
  return module;
}

}  // namespace QUARLO::Veldra::Bench
