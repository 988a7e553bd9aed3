// The client library's image writer: cuts the requested area from an image service and writes it
// with GDAL (to a temporary name first, so a failed write never leaves a partial image).
#include <cpl_string.h>
#include <errno.h>
#include <gdal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside_raster/clientlib/client_objects.h"
#include "outside_raster/clientlib/com_object.h"
#include "platform/base/os_path.h"
#include "platform/com/unknown.h"
#include "utility/catch_all.h"
#include "utility/status.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using Platform::Com::ComPtr;
using Platform::Com::E_NOINTERFACE;
using Platform::Com::E_POINTER;
using Platform::Com::Failed;
using Platform::Com::IID_IUnknown;
using Platform::Com::S_OK;
using Platform::Com::VARIANT_FALSE;
using Platform::Com::VARIANT_TRUE;

// Reported by Init for a null service and by Save when it is called without a service.
constexpr uint32_t kWriterNotInitialised = 0x8030;
constexpr uint32_t kWriterFatal = 0x80FE;

// The GDAL driver of a format name as image requests give it.
std::string DriverFor(const std::string& format) {
  // The comparison ignores case, so tif and TIFF both give GTiff, as does an empty format. An
  // unlisted name is passed on as written, which lets a request use a GDAL driver name directly;
  // Write reports it if no such driver exists.
  const std::string f = StringUtility::toUpper(format);
  if (f.empty() || f == "TIFF" || f == "TIF" || f == "GEOTIFF" || f == "GTIFF") return "GTiff";
  if (f == "IMAGINE" || f == "IMG" || f == "HFA") return "HFA";
  if (f == "JPG" || f == "JPEG") return "JPEG";
  if (f == "PNG") return "PNG";
  return format;
}

// Init stores the service, and each Save then runs the whole path: parse the request, extract the
// area, fetch layout and bytes, and let Write produce the file. Failures are gathered in status_,
// with the service's own text behind the writer's message.
class ImageWriter final : public LibraryObject<IQvxImageWriter> {
 public:
  ImageWriter() : LibraryObject(kInterfaces) {}

  // A null service is not an HRESULT error: ret is false and the status says why. Save refuses to
  // work until a service has been set.
  HRESULT Init(IQvxImageService* service, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageWriter.Init");
    service_ = ComPtr<IQvxImageService>(service);
    if (!service_) status_.Append(kWriterNotInitialised, "No image service to write from.", "");
    *ret = service_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // A wrapper around SaveImpl that keeps the interface's way of reporting: S_OK with ret false for
  // a failed save. VARIANT_FALSE is also the value handed to CatchAll.
  HRESULT Save(const BSTR& request, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("ClientLib.ImageWriter.Save");
    const auto record = [this] {
      status_.Append(kWriterFatal,
                     GeneralUtilityLib::UnknownFatalErrorText({"ImageWriter.Save"}) + " ", "");
    };
    *ret = GeneralUtilityLib::CatchAll(
        VARIANT_FALSE, record, [&] { return SaveImpl(request) ? VARIANT_TRUE : VARIANT_FALSE; });
    return S_OK;
  }

  HRESULT get_Status(BSTR* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_.items.empty() ? std::string() : status_.ToString(nullptr);
    return S_OK;
  }

 private:
  static constexpr Entry kInterfaces[] = {
      Gives<IQvxImageWriter>(IID_IUnknown),
      Gives<IQvxImageWriter>(IID_IQvxImageWriter),
  };
  // Has to run straight after the failed service call, because ImageService clears its status at
  // the start of most calls and the reason would be lost.
  void AppendServiceStatus() {
    BSTR text;
    if (service_ && !Failed(service_->get_Status(&text)) && !text.empty()) {
      (void)status_.Append(text);
    }
  }

  // Each step depends on the one before, and each failure returns false with an entry in status_.
  // No file is touched before Write.
  bool SaveImpl(const std::string& request) {
    if (!service_) {
      status_.Append(kWriterNotInitialised, "The writer has not been initialised.", "");
      return false;
    }
    Global::NameValueMap r;
    if (r.LoadXml(request, "//Veldra/Client/GetImage") == 0) {
      status_.Append(kWriterBadRequest, "The image request is not a GetImage document.", "");
      return false;
    }
    // A missing bound counts as 0. If all four are missing, the area has no width and ImageService
    // refuses it.
    const double left = StringUtility::toDouble(r.GetValue("Left"), 0);
    const double bottom = StringUtility::toDouble(r.GetValue("Bottom"), 0);
    const double right = StringUtility::toDouble(r.GetValue("Right"), 0);
    const double top = StringUtility::toDouble(r.GetValue("Top"), 0);
    const int32_t cols = StringUtility::toLong(r.GetValue("Cols"), 0);
    const int32_t rows = StringUtility::toLong(r.GetValue("Rows"), 0);
    const std::string fileName = r.GetValue("FileName");
    if (fileName.empty() || cols <= 0 || rows <= 0) {
      status_.Append(kWriterBadRequest, "The image request lacks a file name or a size.", "");
      return false;
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Both results are tested because ImageService answers a refused area with S_OK and ok set to
    // false.
    if (Failed(service_->ExtractAoi(left, bottom, right, top, cols, rows, &ok)) ||
        ok == VARIANT_FALSE) {
      AppendServiceStatus();
      // Prepended last, so that it stands in front of the service's details.
      status_.Prepend(kWriterImageNotExtracted, "The image could not be extracted.", "");
      return false;
    }
    BSTR properties;
    (void)service_->get_serviceProperties(&properties);
    Global::NameValueMap applied;
    (void)applied.LoadXml(properties, "//ImageServiceProperties");
    // A simulated mosaic has no pixels to fetch, so the save succeeds here without writing a file.
    if (StringUtility::toBoolean(applied.GetValue("SimulateMosaic"), false)) return true;

    BSTR metadata;
    (void)service_->GetImageMetadata("Basic", &metadata);
    Global::NameValueMap basic;
    (void)basic.LoadXml(metadata, "//Veldra/Client/ImageMetadata/Basic");
    // The request does not state the bands or the data type, so both come from the metadata of the
    // extracted image. A missing band count becomes 0 and is refused below.
    const int bands = StringUtility::toLong(basic.GetValue("Bands"), 0);
    const GDALDataType type = GDALGetDataTypeByName(basic.GetValue("DataType").c_str());
    int32_t size = 0;
    (void)service_->GetBufferSize(&size);
    const int bytes = GDALGetDataTypeSizeBytes(type);
    // Write computes its strides from these same numbers, so the layout has to match them: 1000
    // columns, 500 rows and 3 bands make 1500000 bytes for Byte and 3000000 for UInt16.
    if (bands <= 0 || bytes <= 0 || size != cols * rows * bands * bytes) {
      AppendServiceStatus();
      status_.Prepend(kWriterImageNotExtracted, "The extracted image has an unexpected layout.",
                      "");
      return false;
    }
    // Sized from GetBufferSize, because GetImageInBuffer gets only an address and cannot tell how
    // much room there is.
    std::vector<unsigned char> pixels(static_cast<size_t>(size));
    if (Failed(service_->GetImageInBuffer(reinterpret_cast<intptr_t>(pixels.data()), &ok)) ||
        ok == VARIANT_FALSE) {
      AppendServiceStatus();
      status_.Prepend(kWriterImageNotExtracted, "The image bytes could not be read.", "");
      return false;
    }
    return Write(r, basic, pixels, cols, rows, bands, type, left, bottom, right, top,
                 Platform::ToOsPath(fileName));
  }

  // Builds the image in memory, adds the georeferencing, copies it to a temporary file with the
  // wanted driver and renames that file once it is closed without error.
  bool Write(const Global::NameValueMap& r, const Global::NameValueMap& basic,
             std::vector<unsigned char>& pixels, int cols, int rows, int bands, GDALDataType type,
             double left, double bottom, double right, double top, const std::string& path) {
    // Drivers must be registered before they can be looked up by name; repeating the call does no
    // harm.
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName(DriverFor(r.GetValue("Format")).c_str());
    if (driver == nullptr) {
      status_.Append(kWriterBadRequest, "Unknown image format '" + r.GetValue("Format") + "'.", "");
      return false;
    }
    // The detour through a memory dataset is needed because some drivers, JPEG among them, can
    // only copy an existing dataset and not create an empty one.
    GDALDatasetH mem = GDALCreate(GDALGetDriverByName("MEM"), "", cols, rows, bands, type, nullptr);
    if (mem == nullptr) {
      status_.Append(kWriterImageNotWritten, "No memory for the image.", "");
      return false;
    }
    const int bytes = GDALGetDataTypeSizeBytes(type);
    const CPLErr io = GDALDatasetRasterIO(mem, GF_Write, 0, 0, cols, rows, pixels.data(), cols,
                                          rows, type, bands, nullptr, bands * bytes,
                                          static_cast<GSpacing>(cols) * bands * bytes, bytes);
    // On unless the request turns it off; without it the image gets neither a geotransform nor a
    // projection.
    const bool geoKeys = StringUtility::toBoolean(r.GetValue("WriteGeoKeys"), true);
    if (geoKeys) {
      // The origin is the top left corner and the row height is negative, as rows run downwards.
      // Left 0, right 500 and 1000 columns give 0.5 per pixel; top 100, bottom 0 and 200 rows give
      // -0.5.
      double gt[6] = {left, (right - left) / cols, 0, top, 0, -(top - bottom) / rows};
      GDALSetGeoTransform(mem, gt);
      const std::string srs = basic.GetValue("Srs");
      if (!srs.empty()) GDALSetProjection(mem, srs.c_str());
    }
    char** options = nullptr;
    const std::string driverName = GDALGetDriverShortName(driver);
    // The options below are GTiff names; other drivers get a null list, which GDAL accepts.
    // CSLSetNameValue may move the list, so its result is assigned each time.
    if (driverName == "GTiff") {
      const std::string c = StringUtility::toUpper(r.GetValue("CompressionMethod"));
      if (c == "LZW" || c == "DEFLATE" || c == "PACKBITS") {
        options = CSLSetNameValue(options, "COMPRESS", c.c_str());
      } else if (c == "JPEG" && type == GDT_Byte) {
        options = CSLSetNameValue(options, "COMPRESS", "JPEG");
        const int32_t q = StringUtility::toLong(r.GetValue("CompressionQuality"), 75);
        options = CSLSetNameValue(options, "JPEG_QUALITY", std::to_string(q).c_str());
      }
      // TileSize stands in for whichever side is missing: TileSize 256 with TileWidth 512 gives
      // tiles of 512 by 256.
      const int32_t tw = StringUtility::toLong(
          r.GetValue("TileWidth").empty() ? r.GetValue("TileSize") : r.GetValue("TileWidth"), 0);
      const int32_t th = StringUtility::toLong(
          r.GetValue("TileHeight").empty() ? r.GetValue("TileSize") : r.GetValue("TileHeight"), 0);
      // TIFF tiles must be multiples of 16 on both sides. A size such as 250 is ignored and the
      // image is written without tiles.
      if (tw > 0 && th > 0 && tw % 16 == 0 && th % 16 == 0) {
        options = CSLSetNameValue(options, "TILED", "YES");
        options = CSLSetNameValue(options, "BLOCKXSIZE", std::to_string(tw).c_str());
        options = CSLSetNameValue(options, "BLOCKYSIZE", std::to_string(th).c_str());
      }
      if (StringUtility::toBoolean(r.GetValue("CreateWorldFile"), false)) {
        options = CSLSetNameValue(options, "TFW", "YES");
      }
    }
    // In the same directory as the target, so that the rename stays within one file system and
    // replaces an old image in one step.
    const std::string temporary = path + ".writing";
    GDALDatasetH out = nullptr;
    if (io == CE_None) {
      // FALSE lets the driver accept small deviations where it cannot represent the source
      // exactly.
      out = GDALCreateCopy(driver, temporary.c_str(), mem, FALSE, options, nullptr, nullptr);
    }
    // Options and memory dataset are released here, on success and failure alike, before the
    // outcome is judged.
    CSLDestroy(options);
    GDALClose(mem);
    // Saved because the calls below may change errno before the check for a full disk.
    const int savedErrno = errno;
    bool good = out != nullptr;
    if (out != nullptr) {
      // Closing flushes the remaining data, so a write error may show up only then. The reset
      // keeps earlier messages out of the test, and a warning does not count as failure.
      CPLErrorReset();
      GDALClose(out);
      good = CPLGetLastErrorType() < CE_Failure;
    }
    // The target name is touched only now, so an existing image survives a failed write.
    if (good) good = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!good) {
      (void)::unlink(temporary.c_str());
      if (savedErrno == ENOSPC || errno == ENOSPC) {
        // Added besides the general entry below, so that a caller can recognise a full disk by its
        // code.
        status_.Append(kWriterNoFreeSpace, "No space left on device for '" + path + "'.", "");
      }
      status_.Append(kWriterImageNotWritten,
                     "The image could not be written to '" + path + "': " + CPLGetLastErrorMsg(),
                     "");
      return false;
    }
    // The world file GDAL wrote beside the temporary name belongs beside the image.
    const std::string tfwFrom = temporary.substr(0, temporary.rfind('.')) + ".tfw";
    // For /d/a.tif the temporary name is /d/a.tif.writing, so GDAL's world file is /d/a.tif.tfw;
    // it is moved to /d/a.tfw. There is none unless the request asked for one.
    if (::access(tfwFrom.c_str(), F_OK) == 0) {
      const std::string tfwTo = path.substr(0, path.rfind('.')) + ".tfw";
      (void)::rename(tfwFrom.c_str(), tfwTo.c_str());
    }
    return true;
  }

  Status status_;
  // Empty until Init is given a service; SaveImpl tests it first.
  ComPtr<IQvxImageService> service_;
};

}  // namespace

IQvxImageWriter* NewImageWriter() {
  auto* writer = new ImageWriter;
  // The reference belongs to the caller, who has to release it.
  writer->AddRef();
  return writer;
}

}  // namespace QUARLO::Veldra::ClientLib
