// Row buffers of the Kitra image library: one block of rows of pixels, fill pixels and fill rows.
// Not thread-safe: a row buffer is used by one thread at a time and owns the block it holds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "outside/ambrel/buffer_allocator.h"
#include "rasterprocess/kitra_image.h"
#include "rasterprocess/raster_export.h"
#include "utility/status.h"
#include "utility/string_utils.h"
#include "utility/timer.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
using QUARLO::Veldra::Global::IBufferAllocator;

// Plain blocks up to this size come from the heap, larger ones from the system's pages.
inline constexpr uint32_t kRowBufferHeapLimit = 0x800000u;
// Row buffers of this many bytes or more are refused.
inline constexpr double kRowBufferSizeLimit = 4294967295.0;

inline constexpr int32_t kRowBufferTooLarge = 0x2707;
inline constexpr int32_t kRowBufferFillFailed = 0x2706;
inline constexpr int32_t kFillRowFailed = 0xFFFF;

// Memory of plain row buffers: heap arrays up to kRowBufferHeapLimit, system pages above.
VELDRA_RASTER_API void* AllocateRowMemory(uint32_t bytes);
// Gives back memory of AllocateRowMemory; recordedBytes is the size it was asked for.
VELDRA_RASTER_API void FreeRowMemory(void* buffer, uint32_t recordedBytes);
// The 0x2707 text for a buffer of `bytes` bytes, with the process and machine memory figures.
VELDRA_RASTER_API std::string RowBufferSizeReport(double bytes);

// A double as a pixel element: truncated toward zero to a 32-bit integer (values beyond its range
// saturate), of which 8-bit and 16-bit pixels keep the low bits.
template <typename T>
T FillElement(double value) {
  int32_t whole = 0;
  if (!std::isnan(value)) {
    whole =
        static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(value))));
  }
  return static_cast<T>(static_cast<uint32_t>(whole));
}

// Turns a fill value into one pixel of `bands` elements: a packed colour number, or numbers
// separated by "," and ";" (one per band, missing ones repeat the first). Always true.
template <typename T>
bool parseFillPixel(const std::string& text, T* pixel, uint32_t bands) {
  if (bands == 0) return true;
  if (text.find(',') == std::string::npos) {
    const uint32_t v = StringUtility::toULong(text, 0);
    if (bands > 3) {
      pixel[0] = static_cast<T>(v & 0xFF);
      pixel[1] = static_cast<T>((v >> 8) & 0xFF);
      pixel[2] = static_cast<T>((v >> 16) & 0xFF);
      for (uint32_t i = 3; i < bands; ++i) pixel[i] = pixel[2];
    } else {
      for (uint32_t i = 0; i < bands; ++i) pixel[i] = static_cast<T>((v >> (8 * i)) & 0xFF);
    }
    return true;
  }
  const std::vector<std::string> tokens = QUARLO::Veldra::GeneralUtilityLib::split(text, ",;");
  const double first = StringUtility::toDouble(tokens.empty() ? std::string() : tokens[0], 0.0);
  for (uint32_t i = 0; i < bands; ++i) pixel[i] = FillElement<T>(first);
  const size_t count = std::min<size_t>(tokens.size(), bands);
  for (size_t i = 1; i < count; ++i) {
    pixel[i] = FillElement<T>(StringUtility::toDouble(tokens[i], first));
  }
  return true;
}

// Makes row a new array of cols x bands elements repeating the fill pixel of fillValue; the
// caller owns it. False with a status item when memory is short.
template <typename T>
bool createFilledRow(std::unique_ptr<T[]>& row, uint32_t cols, uint32_t bands,
                     const std::string& fillValue, Status& status) {
  status.Prepend(0, "", "createFilledRow");
  const std::unique_ptr<T[]> pixel(new (std::nothrow) T[bands == 0 ? 1 : bands]);
  if (pixel == nullptr) {
    status.Prepend(kFillRowFailed, "could not create fill-pixel", "");
    return false;
  }
  parseFillPixel(fillValue, pixel.get(), bands);
  const size_t count = static_cast<size_t>(cols) * bands;
  row.reset(new (std::nothrow) T[count == 0 ? 1 : count]);
  if (row == nullptr) {
    status.Prepend(kFillRowFailed, "could not create filled-row", "");
    return false;
  }
  for (size_t i = 0; i < count; ++i) row[i] = pixel[i % bands];
  return true;
}

// One block of rows x (cols x bands) elements of T, from an allocator or plain memory.
template <typename T>
class RowBuffer : public PropertiesStatusSupport {
 public:
  RowBuffer() { PromptRowBuffer(); }
  ~RowBuffer() { PromptRowBuffer(); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;

  // Sets up a filled buffer (fill value: own property "fillColor", default "0"). A buffer held
  // before is given back first. False with the reason in the own status.
  bool Init(uint32_t cols, uint32_t rowCount, uint32_t bandCount, IBufferAllocator* alloc) {
    QUARLO::Veldra::GeneralUtilityLib::Timer timer;
    timer.start();
    PromptRowBuffer();
    allocator = alloc;
    columns = cols;
    rows = rowCount;
    bands = bandCount;
    const double size = static_cast<double>(cols) * bandCount * rowCount * sizeof(T);
    if (size >= kRowBufferSizeLimit) {
      status.Prepend(kRowBufferTooLarge, RowBufferSizeReport(size), "");
      return false;
    }
    elementsPerRow = cols * bandCount;
    totalBytes = static_cast<uint32_t>(size);
    buffer = allocator != nullptr ? allocator->Allocate(totalBytes) : Allocate(totalBytes);
    if (buffer == nullptr) {
      status.Prepend(
          kRowBufferTooLarge,
          StringUtility::printToString("could not allocate a buffer of %0.0lf KB", size / 1024.0),
          "");
      return false;
    }
    data = static_cast<T*>(buffer);
    stride = elementsPerRow;
    rowsInView = rowCount;

    std::unique_ptr<T[]> fillRow;
    Status local;
    if (!createFilledRow(fillRow, cols, bandCount, properties.getString("fillColor", "0"), local)) {
      status.Prepend(kRowBufferFillFailed, "createFilledRow() failed", "");
      status.Append(local);
      return false;
    }
    for (uint32_t r = 0; r < rowCount; ++r) {
      std::memcpy(data + static_cast<size_t>(stride) * r, fillRow.get(),
                  static_cast<size_t>(elementsPerRow) * sizeof(T));
    }
    timer.stop();
    status.Prepend(
        0, StringUtility::printToString(";  created in: %0.6lf s", timer.getDuration() / 1000000.0),
        "");
    return true;
  }

  // Plain memory: heap up to 8 MiB, system pages above; its size is recorded for the release.
  void* Allocate(uint32_t bytes) {
    void* block = AllocateRowMemory(bytes);
    if (block != nullptr) sizes[block] = bytes;
    return block;
  }

  // Gives the held buffer back the way it was obtained; clears the status. True.
  bool PromptRowBuffer() {
    status.Reset(0, "", "PromptRowBuffer", "");
    if (buffer == nullptr) return true;
    if (allocator != nullptr) {
      allocator->Free(buffer);
    } else {
      const auto found = sizes.find(buffer);
      FreeRowMemory(buffer, found == sizes.end() ? 0 : found->second);
    }
    buffer = nullptr;
    data = nullptr;
    stride = 0;
    rowsInView = 0;
    return true;
  }

  [[nodiscard]] T* GetData() const { return data; }
  // Elements from one row to the next.
  [[nodiscard]] uint32_t GetStride() const { return stride; }
  [[nodiscard]] uint32_t GetRowCount() const { return rowsInView; }
  [[nodiscard]] uint32_t GetTotalBytes() const { return totalBytes; }

 private:
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t bands = 0;
  uint32_t totalBytes = 0;
  uint32_t elementsPerRow = 0;
  void* buffer = nullptr;
  IBufferAllocator* allocator = nullptr;
  std::map<void*, uint32_t> sizes;
  T* data = nullptr;
  uint32_t stride = 0;
  uint32_t rowsInView = 0;
};

}  // namespace Kitra
