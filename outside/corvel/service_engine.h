// Kinds of image service a workspace loads through an engine: a GDAL raster (built in) or a
// service definition (the mosaic engine, a module loaded by name at run time). An engine reads a
// source into the content of a loaded service; the workspace keeps names, sessions, locks and
// figures. Engines and contents are thread-safe; the workspace owns what an engine makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "outside/corvel/image_service_context.h"

namespace QUARLO::Veldra::ServiceCore {

class LoadedImageService;

// What a session needs of its workspace. Thread-safe.
class ContextHost {
 public:
  virtual void RecordExtraction(uint64_t bytes) = 0;
  [[nodiscard]] virtual std::vector<std::string> GetAllowedRoots() = 0;
  [[nodiscard]] virtual uint64_t GetMaxImagePixels() = 0;

 protected:
  ~ContextHost() = default;
};

// The content of one loaded image service, shared by its sessions. Thread-safe.
class IServiceContent {
 public:
  virtual ~IServiceContent() = default;
  // The canonical form of the source: the same service given in another spelling is found by it.
  [[nodiscard]] virtual std::string GetCanonicalSource() const = 0;
  // Looks at the source's files again: 0 nothing changed, 1 changed and read again (the service
  // must be registered again), below 0 the source can no longer be read or now reaches outside
  // the roots (the reason in status; the old content stays in use).
  virtual int Refresh(const std::vector<std::string>& roots, Global::Status& status) = 0;
  // The service's "ImageServiceInfo" element for the name it is loaded under.
  [[nodiscard]] virtual std::string GetServiceInfo(const std::string& name) const = 0;
  // A new session on the content (owned by the caller); null with the reason in status. The
  // service and the host outlive the session.
  [[nodiscard]] virtual IImageServiceContext* NewContext(const std::string& sessionId,
                                                         LoadedImageService* service,
                                                         ContextHost* host,
                                                         Global::Status& status) = 0;
};

// Reads sources of its kind. One per workspace.
class IServiceEngine {
 public:
  virtual ~IServiceEngine() = default;
  // The workspace's settings (the Init text's elements), read again on every Init.
  virtual void Configure(const Global::NameValueMap& settings) = 0;
  // The content of the source (owned by the caller), or null with the reasons in status. Every
  // file the service reads must lie under the roots.
  [[nodiscard]] virtual IServiceContent* Load(const std::string& source,
                                              const std::vector<std::string>& roots,
                                              Global::Status& status) = 0;
};

// The entry point an engine module exports: a new engine owned by the caller, or null.
using CreateServiceEngineFn = IServiceEngine* (*)();
inline constexpr char kCreateServiceEngineEntry[] = "VeldraCorvel_CreateServiceEngine";
// The file of the mosaic engine module, looked up beside the image service core's own file.
inline constexpr char kMosaicEngineModule[] = "libCorvelMosaic.so";

}  // namespace QUARLO::Veldra::ServiceCore
