// The GDAL raster kind of image service: one raster (a GeoTIFF, a VRT, ...) served as it is, the
// files it reads stamped so that a change is noticed.
// Thread-safe: sessions share the content; its description is read under its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/corvel/raster_source.h"
#include "outside/corvel/service_engine.h"

namespace QUARLO::Veldra::ServiceCore {

class RasterService : public IServiceContent {
 public:
  // The source (as given) and its checked description.
  RasterService(std::string source, const RasterDescription& description);

  std::string GetCanonicalSource() const override;
  int Refresh(const std::vector<std::string>& roots, Global::Status& status) override;
  std::string GetServiceInfo(const std::string& name) const override;
  IImageServiceContext* NewContext(const std::string& sessionId, LoadedImageService* service,
                                   ContextHost* host, Global::Status& status) override;

  [[nodiscard]] RasterDescription GetDescription() const;

  // Checks the source (a file under the roots that GDAL reads as a raster) and describes it;
  // null with the reasons in status.
  [[nodiscard]] static RasterService* Load(const std::string& source,
                                           const std::vector<std::string>& roots,
                                           Global::Status& status);

 private:
  mutable std::mutex mutex_;
  std::string source_;
  RasterDescription description_;
  std::vector<FileStamp> stamps_;
};

}  // namespace QUARLO::Veldra::ServiceCore
