// An image service loaded from a service definition: the editor's service read once through the
// data provider into a raster item store, with what every request needs prepared (output layout,
// item definitions, elevation sources, the service's extent per client spatial reference).
// Thread-safe: sessions share a service; a loaded state never changes, Refresh swaps in a new one
// and requests keep the state they started with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mosaic/item_definition.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/corvel/service_engine.h"
#include "outside/corvel/service_source.h"
#include "outside_raster/pixmor/envelope.h"
#include "platform/base/thread_annotations.h"
#include "platform/sync/checked_mutex.h"
#include "rasterprocess/raster_value_records.h"
#include "store/raster_item_store.h"
#include "utility/status.h"

namespace QUARLO::Veldra::Mosaic {

class AreaGroups;
class MosaicEngine;
using ServiceCore::FileStamp;

// The pixel layout of the service's images.
struct OutputLayout {
  uint32_t bands = 0;
  uint32_t bitsPerBand = 0;  // 8, 16 or 32
  std::string dataType;      // "Byte", "UInt16" or "Int32"
};

// One raster item as the requests use it.
struct ItemRecord {
  ItemDefinition definition;
  std::string rasterPath;                // the raster file, absolute (POSIX form)
  Global::NameValueMap itemProperties;   // "RasterItem/..." as the provider handed them
  Global::NameValueMap groupProperties;  // "RasterGroup/..."
};

// Everything a loaded definition holds. Never changed after loading (a service served by area
// reads its groups as requests need them, through `areas`).
struct MosaicState {
  MosaicState() = default;
  ~MosaicState();
  MosaicState(const MosaicState&) = delete;
  MosaicState& operator=(const MosaicState&) = delete;

  std::string definitionPath;       // canonical path of the definition document
  std::string homeFolder;           // the service's home folder (POSIX, ends without '/')
  std::string name;                 // the definition's service name
  Global::NameValueMap definition;  // the data provider's service definition map
  // Owned; destroyed through the factory. Null for a service served by area.
  ServiceCore::IRasterItemStore* store = nullptr;
  // The groups of a compiled service that indexes them, served by area; null when the service's
  // groups were loaded whole into `store` and `items`.
  std::shared_ptr<AreaGroups> areas;
  std::string serviceSrs;                          // projection text
  OutputLayout layout;
  bool transparency = false;
  Pixmor::Polygon boundary;   // in the service's spatial reference
  Pixmor::Envelope envelope;  // of the boundary
  double minPixelSize = 0.0;  // service units
  // Client properties the definition gives as defaults ("ClientProperties/...").
  Global::NameValueMap clientDefaults;
  // Items by "RasterId" + "\n" + "ItemId".
  std::map<std::string, ItemRecord> items;
  uint32_t groupCount = 0;
  uint64_t itemCount = 0;  // raster items of the service
  // Elevation sources of the definition's process chain: id -> raster file (absolute).
  std::map<std::string, std::string> elevationSources;
  std::vector<FileStamp> stamps;
  // The allowed source roots the service was loaded under (canonical).
  std::vector<std::string> roots;

  [[nodiscard]] const ItemRecord* FindItem(const std::string& rasterId,
                                           const std::string& itemId) const;
};

// The state for a key of the items map.
[[nodiscard]] std::string ItemKey(const std::string& rasterId, const std::string& itemId);

// Reads the definition at the path (the definition document, its service folder, or either in
// the "VelxDef://" form). Null with the reasons in status; the first path outside the roots is
// named.
[[nodiscard]] std::shared_ptr<const MosaicState> LoadMosaicState(
    const std::string& source, const std::vector<std::string>& roots,
    GeneralUtilityLib::Status& status);

class MosaicService : public ServiceCore::IServiceContent {
 public:
  MosaicService(MosaicEngine& engine, std::shared_ptr<const MosaicState> state);
  ~MosaicService() override;

  std::string GetCanonicalSource() const override;
  int Refresh(const std::vector<std::string>& roots, GeneralUtilityLib::Status& status) override;
  std::string GetServiceInfo(const std::string& name) const override;
  ServiceCore::IImageServiceContext* NewContext(const std::string& sessionId,
                                                ServiceCore::LoadedImageService* service,
                                                ServiceCore::ContextHost* host,
                                                GeneralUtilityLib::Status& status) override;

  // The state requests start from.
  [[nodiscard]] std::shared_ptr<const MosaicState> State() const EXCLUDES(mutex_);
  [[nodiscard]] MosaicEngine& Engine() { return engine_; }

  // The service's extent in the client's spatial reference (projection text; empty = the
  // service's); false when the boundary does not project into it. Kept per reference.
  [[nodiscard]] bool ExtentIn(const MosaicState& state, const std::string& clientSrs,
                              Pixmor::Envelope& extent) EXCLUDES(mutex_);

  // The rectangle of the area in the service's spatial reference (projection text of the area's
  // reference; empty = the service's), widened a little so that it holds whatever a store's
  // search of the area meets; false when no part of the area projects into it.
  [[nodiscard]] bool AreaInService(const MosaicState& state, const std::string& areaSrs,
                                   const Pixmor::Envelope& area, Pixmor::Envelope& result);

  // Runs `select` (a store selection of the service and the reading of the store's status) with
  // no other selection of the service at the same time; its result.
  template <typename Select>
  auto WithSelectionLock(Select&& select) EXCLUDES(selection_) {
    Platform::CheckedLock lock(selection_);
    return select();
  }

 private:
  MosaicEngine& engine_;
  mutable Platform::CheckedMutex mutex_;
  std::shared_ptr<const MosaicState> state_ GUARDED_BY(mutex_);
  std::map<std::pair<const MosaicState*, std::string>, Pixmor::Envelope> extents_
      GUARDED_BY(mutex_);
  Platform::CheckedMutex selection_;
};

}  // namespace QUARLO::Veldra::Mosaic
