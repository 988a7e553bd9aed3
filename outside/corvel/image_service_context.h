// One client session of an image service: client properties, area of interest, image.
// Not thread-safe: requests are serialised by the session lock; the workspace owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"

namespace QUARLO::Veldra::ServiceCore {

// Definition kinds of GetDefinition.
enum DefinitionKind : int32_t {
  ClientXADef = 1,
  ClientXFDef = 2,
  ServiceMetadataXADef = 3,
  ServiceMetadataXFDef = 4,
};

// Operation order as the provider calls them. Every operation clears the context's status first;
// 0, null or an empty text means failure with the reasons in GetStatus.
class IImageServiceContext : public virtual Global::IObject {
 public:
  // Checks that the service is still loaded and that its source still reads; 0 on failure.
  [[nodiscard]] virtual int Init() = 0;
  // Keeps the session information document ("//Veldra/Client/SessionInfo" children).
  virtual void SetSessionInfo(const std::string& sessionXml) = 0;
  // The service's "ImageServiceInfo" document; empty on failure.
  [[nodiscard]] virtual std::string GetServiceInfo() = 0;
  // "ServiceMetadata" element: the service's name, size, bands and extent.
  [[nodiscard]] virtual std::string GetServiceMetadata(int32_t level) = 0;
  // Metadata of the last extracted image under the given element name; empty without an image.
  // Level 0 basic, 1 detailed, 2 footprint, 3 mosaic lines, 4 full.
  [[nodiscard]] virtual std::string GetImageMetadata(int32_t level,
                                                     const std::string& elementName) = 0;
  // Sets the area of interest in the service's coordinates and the output size in pixels. Refused
  // for a non-finite or empty extent, a size of 0, or more pixels than the cap.
  [[nodiscard]] virtual int SetAoi(double xmin, double ymin, double xmax, double ymax,
                                   uint32_t columns, uint32_t rows) = 0;
  // Produces the pixels of the area of interest (resampled to the asked size; where the service
  // has no data, its background) into the session's image buffer, replacing an earlier image.
  [[nodiscard]] virtual int ExtractAoi() = 0;
  // Merges client properties given as XML ("ImageServiceProperties" element, or the children of
  // the document element). Known keys are checked by the service's kind (e.g.
  // "SamplingMethod": Nearest, Bilinear, Bicubic).
  [[nodiscard]] virtual int ApplyProperties(const std::string& propertiesXml) = 0;
  [[nodiscard]] virtual const Global::NameValueMap& GetProperties() = 0;
  // A definition document of the given kind (1 to 4); empty for another kind.
  [[nodiscard]] virtual std::string GetDefinition(int32_t kind) = 0;
  // The image bytes from position on; length carries the bytes wanted in and the bytes available
  // from the returned pointer out (at most what is left). Null when there is no image, or for a
  // negative position or length, or a position at or past the end. Valid until DoneWithImage, the
  // next ExtractAoi or the end of the session.
  [[nodiscard]] virtual const void* GetImageBlock(int32_t position, int32_t& length) = 0;
  // The same block with a holder of the image: its bytes stay valid while *holder is held, also
  // past DoneWithImage, the next ExtractAoi or the end of the session, so that they can be sent
  // from where they lie. A context that cannot lend its image leaves *holder empty (the bytes are
  // then valid as GetImageBlock's).
  [[nodiscard]] virtual const void* LendImageBlock(int32_t position, int32_t& length,
                                                   std::shared_ptr<const void>* holder) {
    holder->reset();
    return GetImageBlock(position, length);
  }
  // The same bytes as LendImageBlock given as pieces, in order, appended to *spans (an image
  // served from where its pixels lie in a file comes in pieces); length as there. False (and
  // nothing appended) where LendImageBlock gives null, the reason in the context's status.
  [[nodiscard]] virtual bool LendImageSpans(int32_t position, int32_t& length,
                                            std::vector<std::span<const uint8_t>>* spans,
                                            std::shared_ptr<const void>* holder) {
    const void* block = LendImageBlock(position, length, holder);
    if (block == nullptr) return false;
    spans->emplace_back(static_cast<const uint8_t*>(block), static_cast<size_t>(length));
    return true;
  }
  // Element lines describing the image layout (Columns, Rows, Bands, BitsPerBand, DataType,
  // PixelInterleaved, ImageSize, the extent, Srs; NoData where the kind has a background); empty
  // without an image.
  [[nodiscard]] virtual std::string GetStreamingProperties() = 0;
  // Releases the image buffer; 0 when there was no image.
  [[nodiscard]] virtual int DoneWithImage(int32_t flag) = 0;
  [[nodiscard]] virtual std::string GetSessionId() = 0;
  // Seconds since the session was opened.
  [[nodiscard]] virtual double GetSessionDuration() = 0;
};

}  // namespace QUARLO::Veldra::ServiceCore
