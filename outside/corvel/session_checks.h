// What the session contexts of every kind of service share: their status codes, the checks of a
// requested area and image size, reading client properties, blocks of the extracted image and its
// streaming description.
// Thread-safe: pure functions; the status passed in belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "outside/ambrel/name_value_map.h"
#include "outside/corvel/raster_source.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ServiceCore {

// Status codes of a session context.
namespace SessionCode {
constexpr int32_t kServiceGone = 0xC006;
constexpr int32_t kBadAoi = 0xC008;
constexpr int32_t kAoiTooLarge = 0xC009;
constexpr int32_t kNoAoi = 0xC00A;
constexpr int32_t kExtractFailed = 0xC00B;
constexpr int32_t kBadProperties = 0xC00C;
constexpr int32_t kNoImage = 0xC00D;
constexpr int32_t kBadBlock = 0xC00E;
constexpr int32_t kBadKind = 0xC00F;
constexpr int32_t kFatal = 0xC0FF;
}  // namespace SessionCode

// Images are addressed by 32-bit positions: one image stays below 1 GiB.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// Whether a block of length bytes at position lies in an image of size bytes (length then cut
// to what is left of it); false with a kBadBlock item otherwise.
[[nodiscard]] bool BlockInImage(GeneralUtilityLib::Status& status, uint64_t size, int32_t position,
                                int32_t& length);
// True when the extent is finite and not empty, the size at least 1 x 1 and at most maxPixels;
// otherwise the reason is appended to status.
[[nodiscard]] bool CheckArea(GeneralUtilityLib::Status& status, const AreaOfInterest& area,
                             uint64_t maxPixels);
// Reads client properties given as XML: the children of an "ImageServiceProperties" element, else
// of the document element. False (with the reason appended) when the text is no readable XML.
[[nodiscard]] bool ReadClientProperties(GeneralUtilityLib::Status& status, const std::string& xml,
                                        Global::NameValueMap& properties);
// True when an image of that many bytes can be served; otherwise the reason is appended.
[[nodiscard]] bool CheckImageBytes(GeneralUtilityLib::Status& status, uint64_t bytes);
// True when an image has been extracted (pixels set); otherwise the reason is appended.
[[nodiscard]] bool HasImage(GeneralUtilityLib::Status& status, const void* pixels);
// The block of the image of size bytes at position, length cut to what is left; null (with the
// reason appended) when there is no image or the block starts outside it.
[[nodiscard]] const void* ImageBlock(GeneralUtilityLib::Status& status, const unsigned char* pixels,
                                     uint64_t size, int32_t position, int32_t& length);
// Takes an image from the global buffer allocator: it goes back when the last copy of the holder
// goes (a context's own, and those lent with blocks being sent). Null for null.
[[nodiscard]] std::shared_ptr<const void> HoldImage(unsigned char* pixels);

// What a client needs to read the extracted image.
struct StreamedImage {
  AreaOfInterest area;
  uint32_t bands = 0;
  uint32_t bitsPerBand = 0;
  std::string dataType;
  uint64_t bytes = 0;
  std::optional<double> noData;  // written when the service has a background value
  std::string srs;
};

// The image's streaming properties as XML elements.
[[nodiscard]] std::string StreamingProperties(const StreamedImage& image);

}  // namespace QUARLO::Veldra::ServiceCore
