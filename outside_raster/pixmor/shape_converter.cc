/*
 * Flattens a polygon into a byte buffer and rebuilds it, moving numbers byte by byte so that
 * neither the host's byte order nor the buffer's alignment matters. Saving and loading share one
 * index check, so a polygon that could not be read back is not written. Sizes are computed in 64
 * bits and narrowed only after a range check. Failures pass through one helper that puts an item
 * in front of the status, if there is one, and returns false.
 */
#include "outside_raster/pixmor/shape_converter.h"

#include <cstring>
#include <limits>

namespace QUARLO::Veldra::Pixmor {

namespace {

constexpr char kSource[] = "Pixmor.IShapeConverter";
constexpr uint64_t kHeader = 8;
constexpr uint64_t kPartBytes = 4;
constexpr uint64_t kPointBytes = 24;

uint64_t NeededBytes(const Polygon& polygon) {
  return kHeader + kPartBytes * polygon.parts.size() + kPointBytes * polygon.points.size();
}

// Starts must begin at 0, rise strictly and stay below the point count, which gives each part at
// least one point. With 10 points {0, 5} passes, {0, 12} breaks the bound and {0, 0} the rise. A
// polygon without parts passes, with or without points.
bool PartsIndexPoints(const Polygon& polygon) {
  uint32_t previous = 0;
  for (size_t i = 0; i < polygon.parts.size(); ++i) {
    const uint32_t start = polygon.parts[i];
    if (i == 0 ? start != 0 : start <= previous) return false;
    if (start >= polygon.points.size()) return false;
    previous = start;
  }
  return polygon.parts.empty() || !polygon.points.empty();
}

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

void PutDouble(uint8_t* at, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double GetDouble(const uint8_t* at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(at[i]) << (8 * i);
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool Fail(GeneralUtilityLib::Status* status, const std::string& message) {
  if (status != nullptr) status->Prepend(0, message, kSource);
  return false;
}

}  // namespace

uint32_t IShapeConverter::PolygonBufferSize(const Polygon& polygon) {
  // A real size is at least the 8 header bytes, so 0 can only mean that the size does not fit 32
  // bits.
  const uint64_t needed = NeededBytes(polygon);
  return needed > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(needed);
}

bool IShapeConverter::SavePolygonToBuffer(const Polygon& polygon, void* buffer, uint32_t* size,
                                          GeneralUtilityLib::Status* status) {
  if (size == nullptr) return Fail(status, "Invalid size pointer. ");
  if (!PartsIndexPoints(polygon)) return Fail(status, "Polygon parts do not index its points. ");
  const uint64_t needed = NeededBytes(polygon);
  if (needed > std::numeric_limits<uint32_t>::max()) return Fail(status, "Polygon too large. ");
  // The capacity must be taken before *size is overwritten with the needed size.
  const uint32_t capacity = *size;
  *size = static_cast<uint32_t>(needed);
  if (buffer == nullptr) return true;
  if (capacity < needed) return Fail(status, "Polygon buffer too small. ");
  auto* out = static_cast<uint8_t*>(buffer);
  PutU32(out, static_cast<uint32_t>(polygon.parts.size()));
  PutU32(out + 4, static_cast<uint32_t>(polygon.points.size()));
  uint8_t* at = out + kHeader;
  for (uint32_t start : polygon.parts) {
    PutU32(at, start);
    at += kPartBytes;
  }
  for (const Point& p : polygon.points) {
    PutDouble(at, p.x);
    PutDouble(at + 8, p.y);
    PutDouble(at + 16, p.z);
    at += kPointBytes;
  }
  return true;
}

bool IShapeConverter::LoadPolygonFromBuffer(const void* buffer, uint32_t size, Polygon& polygon,
                                            GeneralUtilityLib::Status& status) {
  polygon.parts.clear();
  polygon.points.clear();
  if (buffer == nullptr || size < kHeader) return Fail(&status, "Invalid polygon buffer. ");
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint64_t partCount = GetU32(in);
  const uint64_t pointCount = GetU32(in + 4);
  // The counts are below 2^32, so this 64-bit sum cannot wrap. Equality also bounds the reserves
  // and reads below: 2 parts and 10 points need 8 + 8 + 240 = 256 bytes.
  if (kHeader + kPartBytes * partCount + kPointBytes * pointCount != size) {
    return Fail(&status, "Polygon buffer size does not match its counts. ");
  }
  // Filled aside, so that a failed index check leaves the caller's polygon empty.
  Polygon read;
  read.parts.reserve(partCount);
  read.points.reserve(pointCount);
  const uint8_t* at = in + kHeader;
  for (uint64_t i = 0; i < partCount; ++i, at += kPartBytes) read.parts.push_back(GetU32(at));
  for (uint64_t i = 0; i < pointCount; ++i, at += kPointBytes) {
    read.points.push_back({GetDouble(at), GetDouble(at + 8), GetDouble(at + 16)});
  }
  if (!PartsIndexPoints(read)) return Fail(&status, "Polygon parts do not index its points. ");
  polygon = std::move(read);
  return true;
}

}  // namespace QUARLO::Veldra::Pixmor
