// The image service workspace: services from raster sources, client sessions, load.
// Thread-safe; the workspace owns its services (for its life) and contexts (until closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/object.h"
#include "outside/corvel/image_service_context.h"
#include "outside/corvel/loaded_image_service.h"
#include "outside/corvel/raster_item_generator.h"

namespace QUARLO::Veldra::ServiceCore {

// Figures of the workspace since its creation. The request count is the third 32-bit word and the
// average process time the fifth 64-bit word: callers read those two by position.
struct WorkspaceStatistics {
  uint32_t sessionsOpened = 0;
  uint32_t sessionsClosed = 0;
  uint32_t requestCount = 0;  // session requests served (lock and unlock of a session)
  uint32_t imagesExtracted = 0;
  double totalProcessTime = 0.0;  // seconds spent in session requests
  double maxProcessTime = 0.0;
  double averageProcessTime = 0.0;  // seconds per request
  double bytesExtracted = 0.0;
  uint32_t idleSessionsClosed = 0;
  uint32_t servicesLoaded = 0;
};
static_assert(offsetof(WorkspaceStatistics, requestCount) == 8);
static_assert(offsetof(WorkspaceStatistics, averageProcessTime) == 32);

// Settings (the Init text's elements, or SetProperty before Init):
//   AllowedSourceRoots  folders, separated by ';', under which sources may lie; when neither is
//                       given, $VELDRA_ALLOWED_SOURCE_ROOTS; with none every load is refused.
//   MaxImagePixels      cap on columns x rows of an area of interest (default 67108864).
class IImageServiceWorkspace : public virtual Global::IObject {
 public:
  // A new workspace, or null when it cannot be made. Deleted through IObject.
  [[nodiscard]] static IImageServiceWorkspace* Create();

  // Reads the settings: an empty text or an XML document whose document element's children are
  // settings. 0 (reasons in status when given) for a text that does not parse or a bad setting.
  [[nodiscard]] virtual int Init(const std::string& configuration, Global::Status* status) = 0;
  // A new raster item generator owned by the caller; null with the reasons in status.
  [[nodiscard]] IRasterItemGenerator* CreateRasterItemGenerator(Global::Status& status) {
    return NewRasterItemGenerator(status);
  }
  // Loads the source under the name. A source already loaded gains the name; a name already in
  // use by another source is refused. 0 with the reasons in status when not loaded.
  [[nodiscard]] virtual int LoadService(const std::string& source, Global::Status& status,
                                        const std::string& name) = 0;
  [[nodiscard]] virtual LoadedImageService* GetService(const std::string& name,
                                                       Global::Status& status) = 0;
  // The service loaded from that source (the text as given, or the same canonical file).
  [[nodiscard]] virtual LoadedImageService* GetServiceBySource(const std::string& source) = 0;
  // Removes the name; a service without names is unloaded (its open sessions keep working until
  // they close). 0 when no service has that name.
  [[nodiscard]] virtual int UnloadService(const std::string& name, Global::Status& status) = 0;
  // A new session on the named service; null (reasons in status) when it cannot be opened.
  [[nodiscard]] virtual IImageServiceContext* OpenSession(const std::string& serviceName,
                                                          Global::Status& status) = 0;
  // Closes the session and deletes its context; 0 when the id is unknown.
  [[nodiscard]] virtual int CloseSession(const std::string& sessionId, Global::Status& status) = 0;
  [[nodiscard]] virtual IImageServiceContext* GetContext(const std::string& sessionId,
                                                         Global::Status& status) = 0;
  // The services now loaded, in load order.
  [[nodiscard]] virtual std::vector<LoadedImageService*> GetLoadedServices() = 0;
  [[nodiscard]] virtual uint32_t GetConnectionCount() = 0;
  // Average number of sessions busy with a request over the current measuring window (from the
  // last Manage on, or the previous window's figure when the current one is under a second old).
  [[nodiscard]] virtual double GetLoadFigure() = 0;
  // Closes sessions idle (no request) for longer than the time-out; a time-out of 0 or less
  // closes nothing. A session busy with a request is never closed. Returns the number closed.
  virtual int ManageConnections(double timeoutSeconds, Global::Status& status) = 0;
  // Periodic housekeeping: starts a new load measuring window. 1.
  virtual int Manage() = 0;
  // Blocks until the calling thread holds the session (the same thread may lock again; each lock
  // needs its unlock). timeoutMilliseconds below 0 waits for ever. 1 when held; 0 for an unknown
  // session or when the time-out passed.
  [[nodiscard]] virtual int LockSession(const std::string& sessionId, const std::string& owner,
                                        int32_t timeoutMilliseconds) = 0;
  // Releases one lock of the calling thread; 0 when it held none.
  [[nodiscard]] virtual int UnlockSession(const std::string& sessionId,
                                          const std::string& owner) = 0;
  // One "ImageService" element per loaded service (names, source, sessions, information).
  [[nodiscard]] virtual std::string GetServicesInfo() = 0;
  [[nodiscard]] virtual int GetStatistics(WorkspaceStatistics& statistics) = 0;
};

}  // namespace QUARLO::Veldra::ServiceCore
