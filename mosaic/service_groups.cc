// Raster groups fed into stores, and the groups of a compiled service served by area.
#include "mosaic/service_groups.h"

#include <algorithm>
// The R-tree and the two geometries it holds, not the whole of Boost.Geometry (<boost/geometry.hpp>
// takes this unit more than a quarter longer to compile). Boost 1.74's geometry headers include
// one that Boost itself has deprecated; the note the compiler would print about it (in every
// first start of scripts/run) concerns Boost alone.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <filesystem>
#include <iterator>
#include <set>

#include "mosaic/mosaic_service.h"
#include "outside/corvel/service_source.h"
#include "platform/base/os_path.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

namespace fs = std::filesystem;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
namespace File = CompiledServiceFile;
using GeneralUtilityLib::Status;

using TreePoint = bg::model::point<double, 2, bg::cs::cartesian>;
using TreeBox = bg::model::box<TreePoint>;
using TreeValue = std::pair<TreeBox, uint32_t>;

// How many sets of groups are kept for the requests that follow.
constexpr size_t kKeptSets = 4;

// Compares the path as given; both callers pass it through ResolvePath first, so that links and
// ".." are resolved before the comparison.
bool CheckUnderRoots(const std::string& path, const GroupContext& context, Status& status) {
  if (ServiceCore::IsUnderRoots(path, context.roots)) return true;
  status.Append(kServiceOutsideRoots, "The service definition reads '" + path +
                                          "', which lies outside " +
                                          ServiceCore::AllowedRootsText(context.roots) + ".",
                context.source);
  return false;
}

// One item of a group: into the store, and its record for the requests.
bool FeedItem(ServiceCore::IRasterItemStore& store, const File::Item& item, uint32_t i,
              const Global::NameValueMap& group, const std::string& which,
              const std::string& rpdefFolder, const GroupContext& context, ItemRecord& record,
              Status& status) {
  const auto fail = [&](int32_t id, const std::string& message, const std::string& details = "") {
    status.Append(id, message, context.source, details);
    return false;
  };
  const std::string what = "Raster item " + std::to_string(i + 1) + " of " + which;
  if (!LoadMap(item.properties, record.itemProperties) || item.data.empty()) {
    return fail(kServiceCorruptDefinition, what + " could not be read.");
  }
  // The data is offered only if the store took the properties. FeedGroup hands over a group the
  // other way round, data first.
  if (store.AddRasterItemProperties(static_cast<uint32_t>(item.properties.size()),
                                    item.properties.data()) != 1 ||
      store.AddRasterItemData(static_cast<uint32_t>(item.data.size()), item.data.data()) != 1) {
    return fail(kServiceCorruptDefinition, "The raster item store refused an item of " + which + ".",
                store.GetStatus().ToTextString());
  }
  std::string error;
  if (!ParseItemDefinition(std::string(item.data.begin(), item.data.end()), group,
                           record.definition, error)) {
    return fail(kServiceCorruptDefinition, what + " is not usable: " + error + ".");
  }
  // The ids come from the property maps and are set after the parse, so they replace whatever it
  // left there. FeedGroup builds the item's key from the same values.
  record.definition.itemId = record.itemProperties.GetValue("RasterItem/ItemId");
  record.definition.rasterId = group.GetValue("RasterGroup/Field/RasterId");
  // A relative source starts from the folder of the group's raster definition file, not from the
  // service's home folder.
  record.rasterPath = ResolvePath(record.definition.source, rpdefFolder);
  if (!CheckUnderRoots(record.rasterPath, context, status)) return false;
  record.groupProperties = group;
  return true;
}

}  // namespace

bool LoadMap(const std::vector<uint8_t>& buffer, Global::NameValueMap& map) {
  return map.Load(static_cast<uint32_t>(buffer.size()), buffer.data()) != 0;
}

// A relative path is joined to the folder, then links and ".." are resolved as far as the path
// exists: "../b/x.tif" in "/srv/a" gives "/srv/b/x.tif" when no links are involved. If the file
// system reports an error, the path is only tidied as text, with links left as they are.
std::string ResolvePath(const std::string& path, const std::string& folder) {
  fs::path p(Platform::ToOsPath(path));
  if (p.is_relative() && !folder.empty()) p = fs::path(folder) / p;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(p, error);
  return (error ? p.lexically_normal() : resolved).string();
}

// The caller owns the returned store and must give it back through IRasterItemStore::Destroy. Null
// means that the status holds the reason.
ServiceCore::IRasterItemStore* NewServiceStore(const std::vector<uint8_t>& definition,
                                               Status& status) {
  ServiceCore::IRasterItemStore* store =
      ServiceCore::IRasterItemStore::Create(ServiceCore::quarloVelxDbDefault);
  if (store == nullptr) {
    status.Append(kServiceNoStore, "No raster item store could be made.", "Mosaic.MosaicService.Load");
    return nullptr;
  }
  // The store's own message is copied into the status before Destroy, since the store is gone
  // afterwards.
  if (store->Init(static_cast<uint32_t>(definition.size()), definition.data()) != 1) {
    status.Append(kServiceCorruptDefinition, "The raster item store refused the service definition.",
                  "Mosaic.MosaicService.Load", store->GetStatus().ToTextString());
    (void)ServiceCore::IRasterItemStore::Destroy(&store);
    return nullptr;
  }
  return store;
}

// Stops at the first failure and undoes nothing: the store and the items keep what was added so
// far, so the caller has to discard both. Committing the store is also left to the caller, once
// all its groups are in.
bool FeedGroup(ServiceCore::IRasterItemStore& store, const File::Group& digested, size_t index,
               const GroupContext& context, std::map<std::string, ItemRecord>& items,
               std::vector<std::string>* rpdefs, Status& status) {
  const std::string which = "raster group " + std::to_string(index + 1);
  const std::vector<uint8_t>& properties = digested.properties;
  const std::vector<uint8_t>& data = digested.data;
  Global::NameValueMap group;
  if (!LoadMap(properties, group) || data.empty()) {
    status.Append(kServiceCorruptDefinition,
                  "The service definition's " + which + " could not be read.", context.source);
    return false;
  }
  // The group goes in before its items, as the calls that add items in FeedItem name no group.
  if (store.AddRasterGroupData(static_cast<uint32_t>(data.size()), data.data()) != 1 ||
      store.AddRasterGroupProperties(static_cast<uint32_t>(properties.size()),
                                     properties.data()) != 1) {
    status.Append(kServiceCorruptDefinition, "The raster item store refused the " + which + ".",
                  context.source, store.GetStatus().ToTextString());
    return false;
  }
  const std::string rasterId = group.GetValue("RasterGroup/Field/RasterId");
  // The group's raster definition file, and the folder its relative sources start from.
  const std::string rpdef =
      ResolvePath(group.GetValue("RasterGroup/Field/RasterSource"), context.homeFolder);
  // The path is checked before it is added to rpdefs, so that list receives only paths under the
  // roots.
  if (!CheckUnderRoots(rpdef, context, status)) return false;
  if (rpdefs != nullptr) rpdefs->push_back(rpdef);
  const std::string rpdefFolder = fs::path(rpdef).parent_path().string();
  for (uint32_t i = 0; i < digested.items.size(); ++i) {
    ItemRecord record;
    if (!FeedItem(store, digested.items[i], i, group, which, rpdefFolder, context, record,
                  status)) {
      return false;
    }
    // The key is complete before the record is moved from, because std::move itself changes
    // nothing until the assignment runs. A later item with the same two ids replaces the earlier
    // record.
    items[ItemKey(rasterId, record.definition.itemId)] = std::move(record);
  }
  return true;
}

// The store is null when NewServiceStore failed in MakeSet; the set is then destroyed without one.
GroupSet::~GroupSet() {
  if (store != nullptr) (void)ServiceCore::IRasterItemStore::Destroy(&store);
}

const ItemRecord* GroupSet::FindItem(const std::string& rasterId,
                                     const std::string& itemId) const {
  const auto found = items.find(ItemKey(rasterId, itemId));
  return found == items.end() ? nullptr : &found->second;
}

// Defined here so that the Boost types stay out of the header. Each value pairs a group's extent
// with its number, and a node holds at most 16 entries.
struct AreaGroups::Tree {
  bgi::rtree<TreeValue, bgi::quadratic<16>> rtree;
};

// Has to stand after Tree is defined, since destroying tree_ needs the complete type.
AreaGroups::~AreaGroups() = default;

// Keeps the service definition, the tree and one file offset per group; the groups themselves are
// read later by MakeSet. The file is opened first, so a failure costs no index work.
std::unique_ptr<AreaGroups> AreaGroups::Open(const std::string& path, File::CompiledService header,
                                             std::vector<File::IndexEntry> index,
                                             GroupContext context, Status& status) {
  std::unique_ptr<AreaGroups> groups(new AreaGroups());
  std::string error;
  if (!groups->reader_.Open(path, &error)) {
    status.Append(kServiceCorruptDefinition,
                  "The compiled service '" + path + "' could not be read.", context.source, error);
    return nullptr;
  }
  std::vector<TreeValue> values;
  values.reserve(index.size());
  groups->offsets_.reserve(index.size());
  // A group's number is its position in the index, and it ties the two structures together: the
  // tree value 7 leads to offsets_[7]. Both must be filled in the same order.
  for (size_t g = 0; g < index.size(); ++g) {
    const File::Extent& e = index[g].extent;
    values.emplace_back(TreeBox(TreePoint(e.xMin, e.yMin), TreePoint(e.xMax, e.yMax)),
                        static_cast<uint32_t>(g));
    groups->offsets_.push_back(index[g].offset);
    groups->itemCount_ += index[g].items;
  }
  // Swapping with an empty vector gives the index's memory back before the tree is built; clear()
  // would keep the capacity.
  std::vector<File::IndexEntry>().swap(index);
  // Built at once from every extent (packed), so that it is balanced and holds no slack.
  groups->tree_ = std::make_unique<Tree>(Tree{{values.begin(), values.end()}});
  groups->definition_ = std::move(header.definition);
  groups->context_ = std::move(context);
  return groups;
}

// The area must be in the same spatial reference as the extents in the index. Touching counts as
// meeting: a group that ends at x = 10 is found for an area that starts there.
std::vector<uint32_t> AreaGroups::Meeting(const Pixmor::Envelope& area) const {
  std::vector<TreeValue> found;
  tree_->rtree.query(
      bgi::intersects(TreeBox(TreePoint(area.XMin, area.YMin), TreePoint(area.XMax, area.YMax))),
      std::back_inserter(found));
  std::vector<uint32_t> groups;
  groups.reserve(found.size());
  for (const TreeValue& value : found) groups.push_back(value.second);
  // The tree answers in no particular order, while SetOf compares whole lists: without sorting,
  // {2, 5} and {5, 2} would count as different sets and be built twice.
  std::sort(groups.begin(), groups.end());
  return groups;
}

// The lock is not held while a set is made, so a slow read does not hold up requests for sets
// already kept. The price is that two requests may make the same set at once, hence the second
// look below.
std::shared_ptr<const GroupSet> AreaGroups::SetOf(const std::vector<uint32_t>& groups,
                                                  Status& status) {
  {
    Platform::CheckedLock lock(mutex_);
    for (auto at = kept_.begin(); at != kept_.end(); ++at) {
      if (at->first != groups) continue;
      // The list runs from the latest used to the longest unused. Splicing moves the entry to the
      // front without copying it, so no set is rebuilt or released.
      kept_.splice(kept_.begin(), kept_, at);
      return kept_.front().second;
    }
  }
  std::shared_ptr<const GroupSet> made = MakeSet(groups, status);
  if (!made) return nullptr;
  Platform::CheckedLock lock(mutex_);
  // Another request may have made the same set meanwhile: one of them is kept.
  for (const auto& [key, set] : kept_) {
    if (key == groups) return set;
  }
  kept_.emplace_front(groups, made);
  // With A, B, C, D kept, adding E leaves E, A, B, C. A request still using D holds its own shared
  // pointer, so D's store lives until that request lets go.
  if (kept_.size() > kKeptSets) kept_.pop_back();
  return made;
}

// Runs without mutex_ and does not touch kept_, the list the lock protects. On each failure the
// half-filled set goes out of scope, and its destructor returns the store to the factory.
std::shared_ptr<const GroupSet> AreaGroups::MakeSet(const std::vector<uint32_t>& groups,
                                                    Status& status) const {
  auto set = std::make_shared<GroupSet>();
  set->store = NewServiceStore(definition_, status);
  if (set->store == nullptr) return nullptr;
  for (const uint32_t g : groups) {
    File::Group group;
    std::string error;
    // The range check comes first, so an unknown number never indexes offsets_; the error text is
    // then empty.
    if (g >= offsets_.size() || !reader_.Read(offsets_[g], &group, &error)) {
      status.Append(kServiceCorruptDefinition,
                    "The service definition's raster group " + std::to_string(g + 1) +
                        " could not be read.",
                    context_.source, error);
      return nullptr;
    }
    if (!FeedGroup(*set->store, group, g, context_, set->items, nullptr, status)) return nullptr;
  }
  // One commit after the last group covers the whole set; no set reaches SetOf without it.
  if (set->store->Commit() != 1) {
    status.Append(kServiceCorruptDefinition,
                  "The raster item store could not keep the service's groups.", context_.source,
                  set->store->GetStatus().ToTextString());
    return nullptr;
  }
  return set;
}

// Covers only the sets kept at this moment, not the whole service. A raster used by several sets
// appears once, and the paths come back sorted.
std::vector<std::string> AreaGroups::KeptRasterPaths() const {
  std::set<std::string> paths;
  Platform::CheckedLock lock(mutex_);
  for (const auto& [groups, set] : kept_) {
    for (const auto& [key, item] : set->items) paths.insert(item.rasterPath);
  }
  return {paths.begin(), paths.end()};
}

}  // namespace QUARLO::Veldra::Mosaic
