// Bases of the Kitra image library: mix-ins, the image description, the image over an IRaster.
// Not thread-safe: one caller drives an image; it owns its input raster only when told so.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "rasterprocess/raster_export.h"
#include "rasterprocess/raster_interfaces.h"
#include "rasterprocess/raster_records.h"
#include "utility/property_lookup.h"
#include "utility/status.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp;
using QUARLO::Veldra::GeneralUtilityLib::Status;
using QUARLO::Veldra::Pixmor::IRaster;
using QUARLO::Veldra::Pixmor::RasterInfo;

inline constexpr uint32_t kWholeExtent = 0xFFFFFFFFu;

// Plain-memory row allocator of the library: arrays from the heap.
struct DefaultAllocator {
  static void* Allocate(std::size_t bytes) { return new unsigned char[bytes]; }
  static void Free(void* buffer) { delete[] static_cast<unsigned char*>(buffer); }
};

// Pixel type and row allocator of an image, bundled.
template <typename T, typename Alloc = DefaultAllocator>
struct SimpleRowTraits {
  using value_type = T;
  using allocator_type = Alloc;
};

// Metadata an image or operator reports, and whether it gathers any.
class VELDRA_RASTER_API MetadataSupport {
 public:
  MetadataSupport();
  virtual ~MetadataSupport();

  virtual PropertyLookUp& GetMetadata();
  // Stores the flag and returns it.
  virtual bool EnableMetadata(bool enable);

  [[nodiscard]] bool IsMetadataEnabled() const { return metadataEnabled; }

 protected:
  uint32_t unusedCount = 0;
  double unusedValue1 = 0.0;
  double unusedValue2 = 0.0;
  PropertyLookUp metadata;
  bool metadataEnabled = true;
};

// Properties and status of an image or operator.
class VELDRA_RASTER_API PropertiesStatusSupport {
 public:
  PropertiesStatusSupport();
  ~PropertiesStatusSupport();

  // False, nothing changed, when new properties are not allowed and the name is not held.
  bool SetProperty(const std::string& name, const std::string& value);
  // Offers every pair of source under its name, a leading prefix (any case) dropped. True.
  bool SetProperties(const PropertyLookUp& source, const std::string& prefix);

  [[nodiscard]] const Status& GetStatus() const { return status; }
  [[nodiscard]] const PropertyLookUp& GetProperties() const { return properties; }
  void AllowNewProperties(bool allow) { allowNewProperties = allow; }

 protected:
  PropertyLookUp properties;
  Status status;
  bool allowNewProperties = true;
};

// Window of rows and columns of an image; ends are exclusive, 0xFFFFFFFF = to the image's end.
class VELDRA_RASTER_API ImageWindowSupport {
 public:
  // Clamps the stored window to an image of cols x rows; empty or inverted ranges become whole.
  void FitWindow(uint32_t cols, uint32_t rows);

  bool windowSet = false;
  uint32_t startCol = 0;
  uint32_t startRow = 0;
  uint32_t endCol = kWholeExtent;
  uint32_t endRow = kWholeExtent;
};

// Description of an image: size, bands, position, pixel size and further properties.
class VELDRA_RASTER_API SimpleImageInfo {
 public:
  SimpleImageInfo();
  explicit SimpleImageInfo(const RasterInfo& description);
  SimpleImageInfo(const SimpleImageInfo&) = default;
  SimpleImageInfo& operator=(const SimpleImageInfo&) = default;
  SimpleImageInfo& operator=(const RasterInfo& description);

  // Fills the description back; footprint and the unread trailing fields stay as they were.
  void ToRasterInfo(RasterInfo& description) const;
  // "ColorSpace" as a code: Gray 0, RGB 1, CMYK 2, Paletted 7, HSI 5, anything else 255.
  [[nodiscard]] uint32_t GetColorSpaceCode() const;

  uint32_t rows = 0;
  uint32_t cols = 0;
  uint32_t bands = 1;
  uint32_t bitsPerBand = 8;
  double ulX = 0.0;
  double ulY = 0.0;
  double pixelSizeX = 0.0;
  double pixelSizeY = 0.0;
  uint32_t unusedCode1 = 0;
  uint32_t unusedCode2 = 0;
  double unusedValue1 = 0.0;
  double unusedValue2 = 0.0;
  double valueScale = 1.0;
  double valueOffset = 0.0;
  uint32_t pixelCode = 0;
  PropertyLookUp properties;
};

// Text of a description's colour-space code: Gray, RGB, CMYK, HSI, Paletted or Unknown.
VELDRA_RASTER_API std::string ColorSpaceName(const RasterInfo& description);

// The abstract image of pixel type Traits::value_type.
template <typename Traits>
class ImageBase : public PropertiesStatusSupport,
                  public ImageWindowSupport,
                  public MetadataSupport {
 public:
  using value_type = typename Traits::value_type;

  ~ImageBase() override = default;

  [[nodiscard]] virtual SimpleImageInfo GetImageInfo() = 0;
  // Pixels of one row (columns x bands values), null on failure.
  virtual const value_type* GetRow(uint32_t row) = 0;
  virtual const value_type* GetNextRow() = 0;
  virtual bool SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                         uint32_t endRow) = 0;
};

// An image whose rows are those of an input IRaster, passed through without copying.
template <typename Traits>
class SimpleImage : public ImageBase<Traits> {
 public:
  using value_type = typename Traits::value_type;

  SimpleImage() = default;
  SimpleImage(const SimpleImage&) = delete;
  SimpleImage& operator=(const SimpleImage&) = delete;
  ~SimpleImage() override { ReleaseInput(); }

  // Destroys an owned raster held before, then keeps the new one (null allowed). Always true.
  bool SetInputRaster(IRaster* raster, bool owns) {
    ReleaseInput();
    input = raster;
    if (owns) ownedInput.reset(raster);
    return true;
  }
  [[nodiscard]] IRaster* GetInputRaster() const { return input; }

  SimpleImageInfo GetImageInfo() override {
    if (info.rows == 0) {
      if (input == nullptr || input->GetRasterInfo() == nullptr) return SimpleImageInfo();
      return SimpleImageInfo(*input->GetRasterInfo());
    }
    return info;
  }

  const value_type* GetRow(uint32_t row) override {
    if (input == nullptr) return nullptr;
    return reinterpret_cast<const value_type*>(input->GetRow(row));
  }

  const value_type* GetNextRow() override { return nullptr; }

  bool SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override {
    this->status.Reset(0, "", "", "");
    if (input == nullptr) return false;
    windowStartCol = startCol;
    windowStartRow = startRow;
    windowEndCol = endCol;
    windowEndRow = endRow;
    if (input->SetWindow(startCol, startRow, endCol, endRow) != 0) return true;
    this->status.Append(input->GetStatus());
    return false;
  }

  // The description GetImageInfo returns from now on (while its rows are not 0). True.
  virtual bool SetImageInfo(const SimpleImageInfo& description) {
    info = description;
    return true;
  }
  virtual PropertyLookUp& GetMetadataList() { return this->GetMetadata(); }

 private:
  void ReleaseInput() {
    input = nullptr;
    ownedInput.reset();
  }

  IRaster* input = nullptr;
  std::unique_ptr<IRaster> ownedInput;  // the input when the image owns it
  SimpleImageInfo info;
  uint32_t windowStartCol = 0;
  uint32_t windowStartRow = 0;
  uint32_t windowEndCol = kWholeExtent;
  uint32_t windowEndRow = kWholeExtent;
};

}  // namespace Kitra
