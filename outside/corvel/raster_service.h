// The GDAL raster kind of image service: one raster (a GeoTIFF, a VRT, ...) served as it is, the
// files it reads stamped so that a change is noticed.
// Thread-safe: sessions share the content; its description is read under its lock, its open
// handles are lent to one warp at a time.
#pragma once

#include <cstdint>
#include <memory>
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

  // Whether a session can be served: the raster's files unchanged since the description and
  // under the roots, or else the raster still opens and describes under them. False with the
  // reason.
  [[nodiscard]] bool CheckServable(const std::vector<std::string>& roots, std::string& error);

  // Warps an area of the raster described (WarpArea) through the service's kept handles.
  [[nodiscard]] bool Warp(const RasterDescription& description,
                          const std::vector<std::string>& roots, const AreaOfInterest& area,
                          const std::string& resampling, void* out, std::string& error);
  // The area's image served from the raster's file where its pixels lie (RasterHandles::MapArea);
  // null when it must be warped.
  [[nodiscard]] std::shared_ptr<const MappedArea> MapArea(const RasterDescription& description,
                                                          const std::vector<std::string>& roots,
                                                          const AreaOfInterest& area,
                                                          const std::string& resampling);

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
  RasterHandles handles_{8};
};

}  // namespace QUARLO::Veldra::ServiceCore
