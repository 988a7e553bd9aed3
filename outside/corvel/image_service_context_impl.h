// A client session of the GDAL raster kind of image service.
// Not thread-safe: one request at a time under the session lock; the workspace owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/corvel/image_service_context.h"
#include "outside/corvel/loaded_image_service.h"
#include "outside/corvel/raster_service.h"
#include "outside/corvel/raster_source.h"
#include "outside/corvel/service_engine.h"

namespace QUARLO::Veldra::ServiceCore {

class ImageServiceContext : public IImageServiceContext, public Global::Object {
 public:
  // The service (its raster content) and the host outlive the context.
  ImageServiceContext(const std::string& sessionId, LoadedImageService* service,
                      RasterService& raster, ContextHost* host);
  ImageServiceContext(const ImageServiceContext&) = delete;
  ImageServiceContext& operator=(const ImageServiceContext&) = delete;
  ~ImageServiceContext() override;

  int Init() override;
  void SetSessionInfo(const std::string& sessionXml) override;
  std::string GetServiceInfo() override;
  std::string GetServiceMetadata(int32_t level) override;
  std::string GetImageMetadata(int32_t level, const std::string& elementName) override;
  int SetAoi(double xmin, double ymin, double xmax, double ymax, uint32_t columns,
             uint32_t rows) override;
  int ExtractAoi() override;
  int ApplyProperties(const std::string& propertiesXml) override;
  const Global::NameValueMap& GetProperties() override;
  std::string GetDefinition(int32_t kind) override;
  const void* GetImageBlock(int32_t position, int32_t& length) override;
  const void* LendImageBlock(int32_t position, int32_t& length,
                             std::shared_ptr<const void>* holder) override;
  bool LendImageSpans(int32_t position, int32_t& length,
                      std::vector<std::span<const uint8_t>>* spans,
                      std::shared_ptr<const void>* holder) override;
  std::string GetStreamingProperties() override;
  int DoneWithImage(int32_t flag) override;
  std::string GetSessionId() override;
  double GetSessionDuration() override;

 private:
  void ReleaseImage();
  // The image whichever way it is held (null without one).
  [[nodiscard]] const void* Shown() const {
    return image_ != nullptr ? static_cast<const void*>(image_) : mapped_.get();
  }
  // Copies an image served from the raster's file into an image of its own; false with the
  // reason in the status when the file changed under it.
  [[nodiscard]] bool CopyMappedImage();

  std::string sessionId_;
  LoadedImageService* service_;
  RasterService& raster_;
  ContextHost* host_;
  std::chrono::steady_clock::time_point opened_;
  std::string sessionInfo_;  // the session information document, kept as the client sent it
  Global::NameValueMap clientProperties_;
  // WKT of the client's spatial reference ("Srs"); empty for the service's own.
  std::string clientSrsWkt_;
  bool aoiSet_ = false;
  AreaOfInterest aoi_;
  // The image of the last extraction (from the global buffer pool, owned by its holder, which
  // blocks being sent may share), or its pixels where they lie in the raster's file (mapped_),
  // and what it shows.
  unsigned char* image_ = nullptr;
  std::shared_ptr<const MappedArea> mapped_;
  std::shared_ptr<const void> imageHolder_;
  uint32_t imageBytes_ = 0;
  AreaOfInterest imageArea_;
  RasterDescription imageRaster_;
};

}  // namespace QUARLO::Veldra::ServiceCore
