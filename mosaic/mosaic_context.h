// One client session of a mosaic service: its client properties, area of interest and the last
// image with what it was made of.
// Not thread-safe: requests are serialised by the session lock; the workspace owns the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "mosaic/mosaic_request.h"
#include "mosaic/mosaic_service.h"
#include "outside/ambrel/object.h"
#include "outside/corvel/image_service_context.h"
#include "outside/corvel/service_engine.h"

namespace QUARLO::Veldra::Mosaic {

// Client properties are kept by the names the client gives them ("MosaicMethod"); requests read
// them as "ClientProperties/" + name. Known ones are checked when applied:
//   MosaicMethod     Center, Northwest, Nadir, Viewpoint, LockRaster, ByAttribute, Seamline,
//                    SeamlineWithLock
//   SamplingMethod   Nearest, Bilinear, Bicubic
//   BackgroundColor  one number, or one per band
//   Srs              the spatial reference of the area and the image: "<Srs><Prj>" + an EPSG code
//                    or WKT + "</Prj></Srs>" (or the bare text)
//   SimulateMosaic   true: an extraction selects the items (for the metadata) but makes no pixels
class MosaicContext : public ServiceCore::IImageServiceContext, public Global::Object {
 public:
  MosaicContext(const std::string& sessionId, MosaicService& service,
                ServiceCore::LoadedImageService* loaded, ServiceCore::ContextHost* host);
  MosaicContext(const MosaicContext&) = delete;
  MosaicContext& operator=(const MosaicContext&) = delete;
  ~MosaicContext() override;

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
  std::string GetStreamingProperties() override;
  int DoneWithImage(int32_t flag) override;
  std::string GetSessionId() override;
  double GetSessionDuration() override;

 private:
  void ReleaseImage();
  // The session's properties as a request reads them ("ClientProperties/" + name).
  [[nodiscard]] Global::NameValueMap RequestProperties() const;

  std::string sessionId_;
  MosaicService& service_;
  ServiceCore::LoadedImageService* loaded_;
  ServiceCore::ContextHost* host_;
  std::chrono::steady_clock::time_point opened_;
  std::string sessionInfo_;
  Global::NameValueMap clientProperties_;
  bool aoiSet_ = false;
  RequestArea aoi_;
  bool haveImage_ = false;  // an extraction succeeded (its metadata is kept until the next)
  MosaicImage image_;
  std::shared_ptr<const void> imageHolder_;  // owns image_.pixels; blocks being sent may share it
};

}  // namespace QUARLO::Veldra::Mosaic
