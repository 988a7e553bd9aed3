/*
 * Guards the steps of an image request: the area asked for, the client's properties, the byte size
 * of the resulting image and the blocks read from it afterwards. A failed check appends a coded
 * reason to the caller's status and returns false, so the caller can stop at once. ImageBlock
 * chains two of these checks before it forms a pointer into the pixels. The remaining functions
 * tie an image's buffer to its allocator and describe the image to the client as XML. Nothing is
 * kept between calls.
 */
#include "outside/corvel/session_checks.h"

#include <cmath>

#include "outside/ambrel/buffer_allocator.h"
#include "outside/corvel/xml_text.h"

namespace QUARLO::Veldra::ServiceCore {

bool CheckArea(GeneralUtilityLib::Status& status, const AreaOfInterest& a, uint64_t maxPixels) {
  // Finiteness has to be tested on its own: comparisons with NaN are false, so a NaN bound would
  // slip past the two order tests.
  if (!std::isfinite(a.xMin) || !std::isfinite(a.yMin) || !std::isfinite(a.xMax) ||
      !std::isfinite(a.yMax) || a.xMax <= a.xMin || a.yMax <= a.yMin) {
    status.Append(SessionCode::kBadAoi,
                  "Invalid area of interest: the extent must be finite with XMax above XMin and "
                  "YMax above YMin.",
                  "");
    return false;
  }
  if (a.columns == 0 || a.rows == 0) {
    status.Append(SessionCode::kBadAoi,
                  "Invalid area of interest: columns and rows must be at least 1.", "");
    return false;
  }
  // Widened before multiplying: 70000 x 70000 is 4900000000, which in 32 bits would wrap to
  // 605032704 and could pass the limit.
  const uint64_t pixels = uint64_t{a.columns} * a.rows;
  if (pixels > maxPixels) {
    status.Append(SessionCode::kAoiTooLarge,
                  "The area of interest asks for " + std::to_string(pixels) + " pixels; at most " +
                      std::to_string(maxPixels) + " are served.",
                  "");
    return false;
  }
  return true;
}

bool ReadClientProperties(GeneralUtilityLib::Status& status, const std::string& xml,
                          Global::NameValueMap& properties) {
  // A nonzero result of LoadXml counts as read; the document element is tried just when the first
  // path gives 0.
  if (properties.LoadXml(xml, "//ImageServiceProperties") != 0 ||
      properties.LoadXml(xml, "") != 0) {
    return true;
  }
  status.Append(SessionCode::kBadProperties,
                "The client properties are not a readable XML document.", "");
  return false;
}

bool CheckImageBytes(GeneralUtilityLib::Status& status, uint64_t bytes) {
  // The limit itself is allowed: 1073741824 bytes still fit the signed 32-bit positions and
  // lengths of BlockInImage.
  if (bytes != 0 && bytes <= kMaxImageBytes) return true;
  status.Append(SessionCode::kAoiTooLarge,
                "The image of the area of interest would take " + std::to_string(bytes) +
                    " bytes; at most " + std::to_string(kMaxImageBytes) + " are served.",
                "");
  return false;
}

bool HasImage(GeneralUtilityLib::Status& status, const void* pixels) {
  if (pixels != nullptr) return true;
  status.Append(SessionCode::kNoImage, "No image has been extracted.", "");
  return false;
}

bool BlockInImage(GeneralUtilityLib::Status& status, uint64_t size, int32_t position,
                  int32_t& length) {
  // A position equal to size is refused too, so an empty image has no valid block. A length of 0
  // inside the image is accepted.
  if (position < 0 || length < 0 || static_cast<uint64_t>(position) >= size) {
    status.Append(SessionCode::kBadBlock,
                  "Block at " + std::to_string(position) + " of " + std::to_string(length) +
                      " bytes lies outside the image of " + std::to_string(size) + " bytes.",
                  "");
    return false;
  }
  // Subtracting avoids adding position and length, whose sum could overflow 32 bits. With size
  // 1000, position 900 and length 300, left is 100 and length becomes 100. The cast back fits
  // because left is then below an int32_t value.
  const uint64_t left = size - static_cast<uint64_t>(position);
  if (static_cast<uint64_t>(length) > left) length = static_cast<int32_t>(left);
  return true;
}

const void* ImageBlock(GeneralUtilityLib::Status& status, const unsigned char* pixels,
                       uint64_t size, int32_t position, int32_t& length) {
  // Without an image the second check is skipped, so the status gets one reason, not two. On
  // failure length stays as the caller gave it.
  if (!HasImage(status, pixels) || !BlockInImage(status, size, position, length)) return nullptr;
  return pixels + position;
}

std::shared_ptr<const void> HoldImage(unsigned char* pixels) {
  // A shared_ptr built from null with a deleter would still run that deleter, so null is turned
  // away first.
  if (pixels == nullptr) return nullptr;
  return std::shared_ptr<const void>(pixels, [](const void* p) {
    Global::GetGlobalBufferAllocator()->Free(const_cast<void*>(p));
  });
}

// The elements come back side by side without a common parent, so the text is not a document by
// itself.
std::string StreamingProperties(const StreamedImage& image) {
  const AreaOfInterest& a = image.area;
  std::string xml;
  xml += Element("Columns", std::to_string(a.columns));
  xml += Element("Rows", std::to_string(a.rows));
  xml += Element("Bands", std::to_string(image.bands));
  xml += Element("BitsPerBand", std::to_string(image.bitsPerBand));
  xml += Element("DataType", image.dataType);
  xml += Element("PixelInterleaved", "true");
  xml += Element("ImageSize", std::to_string(image.bytes));
  xml += Element("XMin", Number(a.xMin));
  xml += Element("YMin", Number(a.yMin));
  xml += Element("XMax", Number(a.xMax));
  xml += Element("YMax", Number(a.yMax));
  // Left out when there is no value, so a client can tell "none" from a background of 0.
  if (image.noData) xml += Element("NoData", Number(*image.noData));
  xml += Element("Srs", image.srs);
  return xml;
}

}  // namespace QUARLO::Veldra::ServiceCore
