// The raster groups of a mosaic service as stores hold them: one group fed into a store with its
// items made ready for requests, and, for a compiled service whose file indexes its groups, the
// groups served by area: only the groups an area meets are read from the file, into a store of
// their own, when a request needs them; the last few such sets are kept for the requests after.
// Thread-safe: AreaGroups serialises its own state; a GroupSet never changes once made and is
// shared by the requests that hold it. AreaGroups owns its open file and its kept sets.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mosaic/mosaic_service.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "outside_raster/pixmor/envelope.h"
#include "platform/base/thread_annotations.h"
#include "platform/sync/checked_mutex.h"
#include "store/raster_item_store.h"
#include "utility/status.h"

namespace QUARLO::Veldra::Mosaic {

// Status ids of a service's loading, shared with the loader.
inline constexpr int32_t kServiceOutsideRoots = 0xC102;
inline constexpr int32_t kServiceCorruptDefinition = 0xC103;
inline constexpr int32_t kServiceNoStore = 0xC104;

// Where a service's groups are checked and resolved: its home folder, the allowed roots and the
// source of the messages.
struct GroupContext {
  std::string homeFolder;
  std::vector<std::string> roots;
  std::string source;
};

// The path in its operating-system form, made absolute against the folder and normalised (links
// of the existing part resolved).
[[nodiscard]] std::string ResolvePath(const std::string& path, const std::string& folder);

// Reads a saved NameValueMap; false for a buffer that is not one.
[[nodiscard]] bool LoadMap(const std::vector<uint8_t>& buffer, Global::NameValueMap& map);

// A new store holding the service definition map; null with the reason in status.
[[nodiscard]] ServiceCore::IRasterItemStore* NewServiceStore(
    const std::vector<uint8_t>& definition, GeneralUtilityLib::Status& status);

// Adds the group (the index-th of its service, for the messages) to the store and its items to
// items; the group's raster definition file is appended to rpdefs when given. False with the
// reason in status.
[[nodiscard]] bool FeedGroup(ServiceCore::IRasterItemStore& store,
                             const CompiledServiceFile::Group& group, size_t index,
                             const GroupContext& context,
                             std::map<std::string, ItemRecord>& items,
                             std::vector<std::string>* rpdefs, GeneralUtilityLib::Status& status);

// The store and items of some groups of a service.
struct GroupSet {
  GroupSet() = default;
  ~GroupSet();
  GroupSet(const GroupSet&) = delete;
  GroupSet& operator=(const GroupSet&) = delete;

  ServiceCore::IRasterItemStore* store = nullptr;  // owned; destroyed through the factory
  std::map<std::string, ItemRecord> items;         // by ItemKey

  [[nodiscard]] const ItemRecord* FindItem(const std::string& rasterId,
                                           const std::string& itemId) const;
};

class AreaGroups {
 public:
  // Opens the compiled file whose header and index are given; null with the reason in status.
  [[nodiscard]] static std::unique_ptr<AreaGroups> Open(
      const std::string& path, CompiledServiceFile::CompiledService header,
      std::vector<CompiledServiceFile::IndexEntry> index, GroupContext context,
      GeneralUtilityLib::Status& status);

  [[nodiscard]] size_t GroupCount() const { return offsets_.size(); }
  [[nodiscard]] uint64_t ItemCount() const { return itemCount_; }

  // The groups whose footprint extent meets the area (service reference), in file order.
  [[nodiscard]] std::vector<uint32_t> Meeting(const Pixmor::Envelope& area) const;
  // The store and items of the groups (file order), made now or kept from an earlier request;
  // null with the reason in status.
  [[nodiscard]] std::shared_ptr<const GroupSet> SetOf(const std::vector<uint32_t>& groups,
                                                      GeneralUtilityLib::Status& status)
      EXCLUDES(mutex_);
  // The raster files of the kept sets' items.
  [[nodiscard]] std::vector<std::string> KeptRasterPaths() const EXCLUDES(mutex_);

  ~AreaGroups();
  AreaGroups(const AreaGroups&) = delete;
  AreaGroups& operator=(const AreaGroups&) = delete;

 private:
  AreaGroups() = default;
  [[nodiscard]] std::shared_ptr<const GroupSet> MakeSet(const std::vector<uint32_t>& groups,
                                                        GeneralUtilityLib::Status& status) const;

  struct Tree;  // the spatial index of the groups' extents
  std::unique_ptr<Tree> tree_;
  std::vector<uint64_t> offsets_;  // where each group starts in the file
  uint64_t itemCount_ = 0;
  std::vector<uint8_t> definition_;
  GroupContext context_;
  CompiledServiceFile::GroupReader reader_;
  mutable Platform::CheckedMutex mutex_;
  // The last sets made, the most recently used first.
  std::list<std::pair<std::vector<uint32_t>, std::shared_ptr<const GroupSet>>> kept_
      GUARDED_BY(mutex_);
};

}  // namespace QUARLO::Veldra::Mosaic
