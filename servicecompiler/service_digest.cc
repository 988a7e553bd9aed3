/*
 * Reads an image service through a data provider and fills a CompiledService with the buffers it
 * hands back. DigestService loads the service, takes its definition and boundary, gathers the
 * object ids of the footprint table, then selects each group and each of its items to copy their
 * properties and data. Fetch carries every buffer out, and FootprintExtent works out a group's
 * extent from the data just fetched. The provider keeps a current selection, so a group or item
 * must be selected before its buffers are asked for.
 */
#include "servicecompiler/service_digest.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "dataprovider/velx_def_data_provider.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "platform/base/os_path.h"
#include "servicemodel/service_group_layer.h"

namespace QUARLO::Veldra::ServiceDigest {
namespace {

namespace fs = std::filesystem;
namespace File = CompiledServiceFile;
namespace Selv = QUARLO::Veldra::Selv;

// A buffer of the data provider, fetched as a host does: the size query, then the call.
template <typename Call>
bool Fetch(Call call, File::Buffer& buffer) {
  uint32_t size = 0;
  (void)call(&size, nullptr);
  // A size left at 0 by the query ends in false with an empty buffer, so an absent buffer and a
  // refused one look the same to the caller.
  buffer.assign(size, 0);
  uint32_t capacity = size;
  if (size == 0 || call(&capacity, buffer.data()) != 1) return false;
  // The call takes the capacity in and leaves the used length in it: 100 bytes offered and 80
  // reported back cut the buffer to 80.
  buffer.resize(capacity);
  return true;
}

// The extent of the footprint in a raster group data buffer (its length, the footprint's size, the
// footprint polygon, then an optional seamline); unset when the buffer holds no footprint.
File::Extent FootprintExtent(const File::Buffer& data) {
  File::Extent extent;
  if (data.size() < 8) return extent;
  uint32_t size = 0;
  // The size is little-endian in bytes 4 to 7, whatever the host's byte order: 2C 01 00 00 gives
  // 44 + 256 = 300.
  for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(data[4 + i]) << (8 * i);
  // The subtraction cannot wrap, because buffers under 8 bytes have already returned.
  if (size > data.size() - 8) return extent;
  Pixmor::Polygon footprint;
  GeneralUtilityLib::Status ignored;
  if (!Pixmor::IShapeConverter::LoadPolygonFromBuffer(data.data() + 8, size, footprint, ignored) ||
      footprint.points.empty()) {
    return extent;
  }
  // Starting from the first point rather than from zeros keeps the origin out of the extent; the
  // last value marks it as set.
  extent = {footprint.points[0].x, footprint.points[0].y, footprint.points[0].x,
            footprint.points[0].y, true};
  for (const Pixmor::Point& p : footprint.points) {
    // One NaN or infinite coordinate discards the whole extent, since min and max would otherwise
    // skip a NaN unnoticed.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return File::Extent();
    extent.xMin = std::min(extent.xMin, p.x);
    extent.yMin = std::min(extent.yMin, p.y);
    extent.xMax = std::max(extent.xMax, p.x);
    extent.yMax = std::max(extent.yMax, p.y);
  }
  return extent;
}

// Resolves links and relative parts even when the tail of the path does not exist, and falls back
// to a purely textual cleanup on error. Trailing slashes go, so "/data/S/" becomes "/data/S",
// while "/" stays.
std::string Absolute(const std::string& path) {
  fs::path p(Platform::ToOsPath(path));
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(p, error);
  std::string text = (error ? p.lexically_normal() : resolved).string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool DigestService(const std::shared_ptr<Editora::IImageService>& service,
                   File::CompiledService* compiled, std::string* error,
                   const DigestProgress& progress) {
  Editora::VelxDefDataProvider provider;
  const auto fail = [&](const std::string& what) {
    if (error) {
      const std::string reasons = provider.GetStatus().ToTextString();
      *error = reasons.empty() ? what : what + ": " + reasons;
    }
    return false;
  };
  // Tested before the reset below, so a null service leaves *compiled as it was.
  if (!service) return fail("No service to read.");
  *compiled = File::CompiledService();
  compiled->definitionPath = Absolute(service->FilePath());
  compiled->homeFolder = Absolute(service->HomeFolder());
  if (provider.LoadService(service) == 0) return fail("The data provider refused the service");
  if (!Fetch([&](uint32_t* s, void* b) { return provider.GetServiceDefinition(s, b); },
             compiled->definition)) {
    return fail("The service definition map could not be read");
  }
  (void)Fetch([&](uint32_t* s, void* b) { return provider.GetServiceBoundary(s, b); },
              compiled->boundary);
  const auto layer = service->ServiceLayer();
  Selv::FeatureLayerPtr footprintLayer = layer ? layer->FootprintLayer() : nullptr;
  Selv::FeatureClassPtr footprints = footprintLayer ? footprintLayer->FeatureClass() : nullptr;
  if (!footprints) return fail("The service definition has no footprint table");
  const Selv::Extent extent = footprints->GetExtent();
  if (!extent.empty) {
    compiled->xMin = extent.xMin, compiled->yMin = extent.yMin;
    compiled->xMax = extent.xMax, compiled->yMax = extent.yMax;
    compiled->hasExtent = true;
  }
  // Every raster group of the footprint table, by object id (no request area: the whole table).
  std::vector<int64_t> oids;
  // The ids are collected first so that the total is known when progress is reported for the first
  // group.
  if (Selv::CursorPtr cursor = footprints->Search(nullptr)) {
    while (Selv::FeaturePtr feature = cursor->NextFeature()) oids.push_back(feature->Oid());
  }
  (void)provider.SetProperty("ForcedLoad", "true");
  // All bits set is the provider's failure value. The count serves only as this check; the loop
  // below runs over the ids.
  if (provider.GetRasterGroupCount() == 0xFFFFFFFFu) {
    return fail("The raster groups of the service could not be counted");
  }
  for (size_t g = 0; g < oids.size(); ++g) {
    const int64_t oid = oids[g];
    const std::string which = "raster group " + std::to_string(oid);
    File::Group group;
    // The range test must come before the cast: an id of 4294967296 would turn into 0 and select
    // another group.
    if (oid < 0 || oid >= 0xFFFFFFFFLL ||
        provider.SelectRasterGroup(static_cast<uint32_t>(oid)) != 1 ||
        !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupProperties(s, b); },
               group.properties) ||
        !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupData(s, b); },
               group.data)) {
      return fail("The service definition's " + which + " could not be read");
    }
    group.extent = FootprintExtent(group.data);
    const uint32_t items = provider.GetRasterItemCount();
    if (items == 0xFFFFFFFFu) return fail("The items of " + which + " could not be counted");
    for (uint32_t i = 0; i < items; ++i) {
      File::Item item;
      if (provider.SelectRasterItem(i) != 1 ||
          !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterItemProperties(s, b); },
                 item.properties) ||
          !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterItemData(s, b); },
                 item.data)) {
        return fail("Raster item " + std::to_string(i + 1) + " of " + which + " could not be read");
      }
      group.items.push_back(std::move(item));
    }
    compiled->groups.push_back(std::move(group));
    // Reported once the group is stored, counting from 1: the first of three gives (1, 3).
    if (progress) progress(g + 1, oids.size());
  }
  return true;
}

}  // namespace QUARLO::Veldra::ServiceDigest
