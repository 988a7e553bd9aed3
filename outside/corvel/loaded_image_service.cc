#include "outside/corvel/loaded_image_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "outside/corvel/raster_source.h"
#include "outside/corvel/xml_text.h"
#include "utility/catch_all.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

constexpr int32_t kRefreshFailed = 0xC010;
constexpr const char* kRefreshSource = "ServiceCore.LoadedImageService.Refresh";

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

LoadedImageService::LoadedImageService(const std::string& name, const std::string& source,
                                       const RasterDescription& description,
                                       const std::vector<std::string>& roots)
    : names_{name},
      source_(source),
      description_(description),
      stamps_(Stamp(description.files)),
      roots_(roots) {}

std::vector<LoadedImageService::FileStamp> LoadedImageService::Stamp(
    const std::vector<std::string>& files) {
  std::vector<FileStamp> stamps;
  for (const std::string& file : files) {
    FileStamp stamp;
    stamp.path = file;
    struct stat info {};
    if (stat(file.c_str(), &info) == 0) {
      stamp.size = static_cast<int64_t>(info.st_size);
      stamp.modified =
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

int LoadedImageService::Refresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  status.Clear(kRefreshSource);
  using GeneralUtilityLib::CatchAllInto;
  return CatchAllInto(status, 0xC0FF, "LoadedImageService::Refresh", kSourceFailed, [&] {
    const std::vector<FileStamp> now = Stamp(description_.files);
    bool changed = now.size() != stamps_.size();
    for (size_t i = 0; !changed && i < now.size(); ++i) {
      changed = now[i].size != stamps_[i].size || now[i].modified != stamps_[i].modified;
    }
    if (!changed) return kSourceUnchanged;
    RasterDescription fresh;
    std::string error;
    if (!DescribeRaster(description_.path, roots_, fresh, error)) {
      status.Append(kRefreshFailed,
                    "The source '" + source_ + "' of image service '" + names_.front() +
                        "' can no longer be read: " + error,
                    "");
      return kSourceFailed;
    }
    description_ = std::move(fresh);
    stamps_ = Stamp(description_.files);
    return kSourceChanged;
  });
}

std::string LoadedImageService::GetName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.empty() ? std::string() : names_.front();
}

std::string LoadedImageService::GetSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

std::vector<std::string> LoadedImageService::GetNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

RasterDescription LoadedImageService::GetDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return description_;
}

bool LoadedImageService::IsLoaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !names_.empty();
}

void LoadedImageService::AddName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& existing : names_) {
    if (SameName(existing, name)) return;
  }
  names_.push_back(name);
}

size_t LoadedImageService::RemoveName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.erase(std::remove_if(names_.begin(), names_.end(),
                              [&](const std::string& n) { return SameName(n, name); }),
               names_.end());
  return names_.size();
}

bool LoadedImageService::HasName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(names_.begin(), names_.end(),
                     [&](const std::string& n) { return SameName(n, name); });
}

std::string LoadedImageService::GetServiceInfo() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const RasterDescription& d = description_;
  std::string xml = "<ImageServiceInfo>";
  xml += Element("Name", names_.empty() ? std::string() : names_.front());
  xml += Element("Columns", std::to_string(d.columns));
  xml += Element("Rows", std::to_string(d.rows));
  xml += Element("Bands", std::to_string(d.bands));
  xml += Element("BitsPerBand", std::to_string(d.bitsPerBand));
  xml += Element("DataType", d.dataTypeName);
  xml += Element("PixelSizeX", Number(std::abs(d.geoTransform[1])));
  xml += Element("PixelSizeY", Number(std::abs(d.geoTransform[5])));
  xml += Element("XMin", Number(d.xMin));
  xml += Element("YMin", Number(d.yMin));
  xml += Element("XMax", Number(d.xMax));
  xml += Element("YMax", Number(d.yMax));
  xml += Element("RasterCount", std::to_string(d.files.size()));
  xml += Element("Srs", d.srsWkt);
  xml += "</ImageServiceInfo>";
  return xml;
}

}  // namespace QUARLO::Veldra::ServiceCore
