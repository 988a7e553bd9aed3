// An image service loaded into a workspace: its names, its source and its content (a GDAL raster
// or a service definition, read by the kind's engine).
// Thread-safe (GetStatus: read by the refreshing thread); owned by the workspace for its life.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/ambrel/object.h"
#include "outside/corvel/service_engine.h"

namespace QUARLO::Veldra::ServiceCore {

class LoadedImageService : public Global::Object {
 public:
  // Made by the workspace once the source was read into its content.
  LoadedImageService(const std::string& name, const std::string& source,
                     std::unique_ptr<IServiceContent> content,
                     const std::vector<std::string>& roots);
  LoadedImageService(const LoadedImageService&) = delete;
  LoadedImageService& operator=(const LoadedImageService&) = delete;
  ~LoadedImageService() override;

  // What Refresh found.
  enum RefreshResult : int {
    // The source can no longer be read or now reaches outside the allowed roots (the reason in
    // GetStatus); the old content stays in use.
    kSourceFailed = -1,
    kSourceUnchanged = 0,
    // A file changed and the source was read again: the service must be registered again.
    kSourceChanged = 1,
  };
  // Looks at the source's files again; a RefreshResult.
  [[nodiscard]] int Refresh();

  // The first name the service was loaded under.
  [[nodiscard]] std::string GetName() const;
  // The source text as it was given to LoadService.
  [[nodiscard]] std::string GetSource() const;
  // The canonical form of the source (the file it names, resolved).
  [[nodiscard]] std::string GetCanonicalSource() const;
  // Every name the service is loaded under, in the order they were added.
  [[nodiscard]] std::vector<std::string> GetNames() const;
  // The information document: one "ImageServiceInfo" element (name, size, bands, pixel type,
  // pixel sizes, extent, spatial reference).
  [[nodiscard]] std::string GetServiceInfo() const;
  // The service is usable (loaded under at least one name).
  [[nodiscard]] bool IsLoaded() const;
  // What the service serves; lives as long as the service.
  [[nodiscard]] IServiceContent& GetContent() const { return *content_; }

  // Name bookkeeping of the workspace.
  void AddName(const std::string& name);
  // Removes the name; returns how many names are left.
  size_t RemoveName(const std::string& name);
  [[nodiscard]] bool HasName(const std::string& name) const;

 private:
  std::mutex refreshMutex_;   // one refresh at a time (and its status)
  mutable std::mutex mutex_;  // the names
  std::vector<std::string> names_;
  std::string source_;
  std::unique_ptr<IServiceContent> content_;
  std::vector<std::string> roots_;
};

}  // namespace QUARLO::Veldra::ServiceCore
