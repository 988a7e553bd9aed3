// An image service loaded into a workspace: a GDAL raster source and its names.
// Thread-safe (GetStatus: read by the refreshing thread); owned by the workspace for its life.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/ambrel/object.h"

namespace QUARLO::Veldra::ServiceCore {

// What a session needs to know of the raster behind a service.
struct RasterDescription {
  std::string path;  // canonical path of the main file
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t bands = 0;
  uint32_t bitsPerBand = 0;
  int dataType = 0;          // GDALDataType of band 1
  std::string dataTypeName;  // "Byte", "UInt16", ...
  double geoTransform[6] = {0, 1, 0, 0, 0, -1};
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string srsWkt;              // empty when the raster has none
  std::vector<std::string> files;  // every file the raster reads (canonical)
};

class LoadedImageService : public Global::Object {
 public:
  // Made by the workspace once the source was checked and opened.
  LoadedImageService(const std::string& name, const std::string& source,
                     const RasterDescription& description, const std::vector<std::string>& roots);
  LoadedImageService(const LoadedImageService&) = delete;
  LoadedImageService& operator=(const LoadedImageService&) = delete;
  ~LoadedImageService() override = default;

  // What Refresh found.
  enum RefreshResult : int {
    // The source can no longer be read or now reaches outside the allowed roots (the reason in
    // GetStatus); the old description stays in use.
    kSourceFailed = -1,
    kSourceUnchanged = 0,
    // A file changed and the description was read again: the service must be registered again.
    kSourceChanged = 1,
  };
  // Looks at the source's files again; a RefreshResult.
  [[nodiscard]] int Refresh();

  // The first name the service was loaded under.
  [[nodiscard]] std::string GetName() const;
  // The source text as it was given to LoadService.
  [[nodiscard]] std::string GetSource() const;
  // Every name the service is loaded under, in the order they were added.
  [[nodiscard]] std::vector<std::string> GetNames() const;
  // The information document: one "ImageServiceInfo" element (name, size, bands, pixel type,
  // pixel sizes, extent, spatial reference).
  [[nodiscard]] std::string GetServiceInfo() const;
  [[nodiscard]] RasterDescription GetDescription() const;
  // The service is usable (loaded under at least one name).
  [[nodiscard]] bool IsLoaded() const;

  // Name bookkeeping of the workspace.
  void AddName(const std::string& name);
  // Removes the name; returns how many names are left.
  size_t RemoveName(const std::string& name);
  [[nodiscard]] bool HasName(const std::string& name) const;

 private:
  struct FileStamp {
    std::string path;
    int64_t size = -1;
    int64_t modified = 0;  // nanoseconds
  };
  static std::vector<FileStamp> Stamp(const std::vector<std::string>& files);

  mutable std::mutex mutex_;
  std::vector<std::string> names_;
  std::string source_;
  RasterDescription description_;
  std::vector<FileStamp> stamps_;
  std::vector<std::string> roots_;
};

}  // namespace QUARLO::Veldra::ServiceCore
