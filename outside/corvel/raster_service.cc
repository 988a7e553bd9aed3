// The GDAL raster kind of image service.
#include "outside/corvel/raster_service.h"

#include <algorithm>
#include <cmath>

#include "outside/corvel/image_service_context_impl.h"
#include "outside/corvel/xml_text.h"
#include "platform/base/os_path.h"
#include "utility/catch_all.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

constexpr int32_t kMissingSource = 0xC002;
constexpr int32_t kOutsideRoots = 0xC003;
constexpr int32_t kNotRaster = 0xC004;
constexpr int32_t kRefreshFailed = 0xC010;
constexpr char kLoadSource[] = "ServiceCore.ImageServiceWorkspace.LoadService";
constexpr char kRefreshSource[] = "ServiceCore.LoadedImageService.Refresh";

}  // namespace

// The stamps cover the files the description lists; Refresh and CheckServable compare the disk
// against them.
RasterService::RasterService(std::string source, const RasterDescription& description)
    : source_(std::move(source)),
      description_(description),
      stamps_(StampFiles(description.files)) {}

// Resolves the path, checks it against the roots and only then opens the raster, so a source
// outside the roots is refused before it is read. The caller owns the result.
RasterService* RasterService::Load(const std::string& source, const std::vector<std::string>& roots,
                                   Global::Status& status) {
  std::string canonical;
  if (!CanonicalPath(Platform::ToOsPath(source), canonical)) {
    status.Append(kMissingSource,
                  Fill("The source '%s' does not exist or cannot be reached.", source),
                  kLoadSource);
    return nullptr;
  }
  // Judged by the canonical path, since the text as given may lead elsewhere than it seems to.
  if (!IsUnderRoots(canonical, roots)) {
    status.Append(kOutsideRoots,
                  Fill("The source '%s' lies outside ", source) + AllowedRootsText(roots) + ".",
                  kLoadSource);
    return nullptr;
  }
  RasterDescription description;
  std::string error;
  // The roots go along because a raster such as a VRT can name further files.
  if (!DescribeRaster(canonical, roots, description, error)) {
    status.Append(kNotRaster,
                  Fill("The source '%s' cannot be loaded as an image service: ", source) + error,
                  kLoadSource);
    return nullptr;
  }
  return new RasterService(source, description);
}

std::string RasterService::GetCanonicalSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return description_.path;
}

RasterDescription RasterService::GetDescription() const {
  // Returns a copy, which a later Refresh cannot change under the caller.
  std::lock_guard<std::mutex> lock(mutex_);
  return description_;
}

bool RasterService::CheckServable(const std::vector<std::string>& roots, std::string& error) {
  // The files are looked at on disk outside the lock, so that sessions of the service check at
  // the same time.
  std::vector<FileStamp> stamps;
  std::string path;
  {
    // Stamps and path are copied in one go, so they belong to the same description.
    std::lock_guard<std::mutex> lock(mutex_);
    stamps = stamps_;
    path = description_.path;
  }
  const bool underRoots = std::all_of(stamps.begin(), stamps.end(), [&](const FileStamp& file) {
    return IsUnderRoots(file.path, roots);
  });
  std::vector<std::string> files;
  files.reserve(stamps.size());
  for (const FileStamp& stamp : stamps) files.push_back(stamp.path);
  // The quick way: nothing changed and the files lie under the roots, so the raster need not be
  // opened.
  if (underRoots && !StampsDiffer(stamps, StampFiles(files))) return true;
  // Used for the check alone and then dropped. The stored description and stamps stay as they are,
  // so Refresh still notices the change, and until it has run, checks of a changed raster keep
  // opening it.
  RasterDescription description;
  return DescribeRaster(path, roots, description, error);
}

bool RasterService::Warp(const RasterDescription& description,
                         const std::vector<std::string>& roots, const AreaOfInterest& area,
                         const std::string& resampling, void* out, std::string& error) {
  // Works on the caller's description, not on description_, and so needs no mutex_ here.
  return handles_.Warp(description, roots, area, resampling, out, error);
}

std::shared_ptr<const MappedArea> RasterService::MapArea(const RasterDescription& description,
                                                         const std::vector<std::string>& roots,
                                                         const AreaOfInterest& area,
                                                         const std::string& resampling) {
  return handles_.MapArea(description, roots, area, resampling);
}

int RasterService::Refresh(const std::vector<std::string>& roots, Global::Status& status) {
  // Held while the disk is read as well, so GetDescription and the copying step of CheckServable
  // wait until the refresh is done.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!StampsDiffer(stamps_, StampFiles(description_.files))) return 0;
  // Filled apart from description_, so that a failure leaves the old description and stamps in
  // use. As the stamps still differ then, the next Refresh tries again.
  RasterDescription fresh;
  std::string error;
  if (!DescribeRaster(description_.path, roots, fresh, error)) {
    status.Append(kRefreshFailed, "The source '" + source_ + "' can no longer be read: " + error,
                  kRefreshSource);
    return -1;
  }
  description_ = std::move(fresh);
  // Must follow the assignment above: the new description may list other files than the old one,
  // and those are the ones to stamp.
  stamps_ = StampFiles(description_.files);
  return 1;
}

std::string RasterService::GetServiceInfo(const std::string& name) const {
  // One copy for the whole document, so size, extent and the rest agree even if a Refresh runs
  // meanwhile.
  const RasterDescription d = GetDescription();
  std::string xml = "<ImageServiceInfo>";
  xml += Element("Name", name);
  xml += Element("Columns", std::to_string(d.columns));
  xml += Element("Rows", std::to_string(d.rows));
  xml += Element("Bands", std::to_string(d.bands));
  xml += Element("BitsPerBand", std::to_string(d.bitsPerBand));
  xml += Element("DataType", d.dataTypeName);
  // In GDAL's geotransform, element 1 is the pixel width and element 5 the pixel height, which is
  // negative for a north-up raster: -30 is reported as 30.
  xml += Element("PixelSizeX", Number(std::abs(d.geoTransform[1])));
  xml += Element("PixelSizeY", Number(std::abs(d.geoTransform[5])));
  xml += Element("XMin", Number(d.xMin));
  xml += Element("YMin", Number(d.yMin));
  xml += Element("XMax", Number(d.xMax));
  xml += Element("YMax", Number(d.yMax));
  // Counts the files in the description, so a raster read from several files gives more than 1.
  xml += Element("RasterCount", std::to_string(d.files.size()));
  xml += Element("Srs", d.srsWkt);
  xml += "</ImageServiceInfo>";
  return xml;
}

IImageServiceContext* RasterService::NewContext(const std::string& sessionId,
                                                LoadedImageService* service, ContextHost* host,
                                                Global::Status& status) {
  return GeneralUtilityLib::CatchAllInto(
      status, 0xC0FF, "RasterService::NewContext", static_cast<IImageServiceContext*>(nullptr),
      [&]() -> IImageServiceContext* {
        // The context is handed a reference to this content, not a copy, so the content has to
        // outlive it.
        return new ImageServiceContext(sessionId, service, *this, host);
      });
}

}  // namespace QUARLO::Veldra::ServiceCore
