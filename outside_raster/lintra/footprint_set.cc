/*
 * Loads the footprints of an image service and answers which of them overlap and which one shows
 * at a point. Load resolves the definition to a shapefile, then turns each usable row into a valid
 * polygonal GEOS geometry with its area and the centre of its bounding box. Positions in
 * footprints_ are the common key: the id map, the STRtree items, the prepared geometries and the
 * cached overlap answers all refer to them, so they are dropped together by Clear. The tree is
 * built by the first spatial query and stays until then. Convex footprints take arithmetic
 * shortcuts, with GEOS as the fallback.
 */
#include "outside_raster/lintra/footprint_set.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <pugixml.hpp>

#include "outside/selvobjects/convex_ring.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/base/os_path.h"
#include "platform/base/win_path.h"

namespace QUARLO::Veldra::Lintra {

namespace {

constexpr char kDefinitionPrefix[] = "VelxDef://";
constexpr char kDefinitionRoot[] = "/Veldra/ImageServiceDefinition/Definition";
constexpr char kDefaultTable[] = "Footprint.shp";
constexpr char kServiceFolderExtension[] = ".VelxDef";

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  // A character other than a blank exists here, so the search from the end succeeds too.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Only ASCII case matters for the names compared here; the casts are needed because tolower is
// undefined for negative char values.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// A leading separator or a colon in second place counts as absolute, so "D:\x.shp" does on every
// platform.
bool IsAbsolute(const std::string& path) {
  return (!path.empty() && Platform::IsWinSeparator(path[0])) ||
         (path.size() > 1 && path[1] == ':');
}

std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The last character is kept, so a lone "/" stays the root instead of becoming empty.
std::string StripSeparators(std::string folder) {
  while (folder.size() > 1 && Platform::IsWinSeparator(folder.back())) folder.pop_back();
  return folder;
}

// The service's home folder as the editor keeps it: the property, else the definition's folder; a
// folder name without an extension takes the service folder extension.
std::string HomeFolder(const std::string& property, const std::string& definitionPath) {
  // For example, the property "/data/city/" becomes "/data/city" and then "/data/city.VelxDef",
  // while "/data/city.v2" already has a dot and is kept.
  std::string home =
      StripSeparators(Trim(property).empty() ? FolderOf(definitionPath) : Trim(property));
  // Happens when the definition is named without a folder; adding the extension would invent a
  // folder called ".VelxDef".
  if (home.empty()) return home;
  const size_t at = home.find_last_of("\\/");
  const std::string name = at == std::string::npos ? home : home.substr(at + 1);
  if (name.find('.') == std::string::npos) home += kServiceFolderExtension;
  return home;
}

}  // namespace

// ---- GeosContext -----------------------------------------------------------------------------

GeosContext::GeosContext() : handle_(GEOS_init_r()) {
  // GEOS keeps this object's address for its callbacks, so the context must stay where it is; the
  // class forbids copying.
  GEOSContext_setErrorMessageHandler_r(handle_, &GeosContext::OnError, this);
}

GeosContext::~GeosContext() { GEOS_finish_r(handle_); }

// Each message replaces the one before, so only the latest is kept.
void GeosContext::OnError(const char* message, void* self) {
  static_cast<GeosContext*>(self)->error_ = message ? message : "";
}

std::string GeosContext::TakeError() {
  std::string error;
  error.swap(error_);
  return error;
}

// ---- FootprintSet ----------------------------------------------------------------------------

FootprintSet::FootprintSet(GeosContext& geos) : geos_(geos) {}

// Clear frees through the GEOS context, which is held by reference and so must outlive the set.
FootprintSet::~FootprintSet() { Clear(); }

// The tree and the prepared geometries refer to the shapes, so they go before footprints_ is
// emptied. Pointers and positions handed out earlier are invalid afterwards.
void FootprintSet::Clear() {
  GEOSContextHandle_t h = geos_.Handle();
  if (tree_) GEOSSTRtree_destroy_r(h, tree_);
  tree_ = nullptr;
  for (const GEOSPreparedGeometry* p : prepared_) {
    // Entries stay null for footprints that Owner never had to test.
    if (p) GEOSPreparedGeom_destroy_r(h, p);
  }
  prepared_.clear();
  interiorsMeet_.clear();
  footprints_.clear();
  byId_.clear();
  repaired_ = refused_ = 0;
  projection_.clear();
}

GeometryPtr FootprintSet::Repair(GeometryPtr geometry, bool* repaired) {
  GEOSContextHandle_t h = geos_.Handle();
  *repaired = false;
  if (!geometry) return nullptr;
  // The call gives 2 when GEOS itself fails, so anything but a clear yes goes to the repair.
  if (GEOSisValid_r(h, geometry.get()) != 1) {
    *repaired = true;
    // The argument is evaluated first, so the old geometry is still alive while GEOS reads it.
    geometry.reset(GEOSMakeValid_r(h, geometry.get()));
    if (!geometry) return nullptr;
  }
  // Keep the polygonal members only (a repair may leave lines or points beside them).
  const int type = GEOSGeomTypeId_r(h, geometry.get());
  if (type == GEOS_GEOMETRYCOLLECTION) {
    std::vector<GEOSGeometry*> polygons;
    const int n = GEOSGetNumGeometries_r(h, geometry.get());
    for (int i = 0; i < n; ++i) {
      const GEOSGeometry* member = GEOSGetGeometryN_r(h, geometry.get(), i);
      const int memberType = GEOSGeomTypeId_r(h, member);
      if (memberType == GEOS_POLYGON || memberType == GEOS_MULTIPOLYGON) {
        // Members belong to their collection; clones are needed because the new collection takes
        // ownership of what it is given.
        polygons.push_back(GEOSGeom_clone_r(h, member));
      }
    }
    GeometryPtr collection(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, polygons.data(),
                                                       static_cast<unsigned>(polygons.size())),
                           GeometryDeleter{h});
    // The union merges members that overlap or share edges, so the area is not counted twice. With
    // no polygon among the members the result is empty and fails the area test below.
    geometry.reset(collection ? GEOSUnaryUnion_r(h, collection.get()) : nullptr);
    if (!geometry) return nullptr;
  } else if (type != GEOS_POLYGON && type != GEOS_MULTIPOLYGON) {
    return nullptr;
  }
  double area = 0.0;
  // Written as a negation so that a NaN area is refused as well.
  if (GEOSArea_r(h, geometry.get(), &area) != 1 || !(area > 0.0)) return nullptr;
  return geometry;
}

bool FootprintSet::Load(const std::string& definitionPath, std::string* error) {
  // Done before anything can fail, so a failed load never leaves the footprints of an earlier
  // service behind.
  Clear();
  GEOSContextHandle_t h = geos_.Handle();
  std::string path = Trim(definitionPath);
  // sizeof counts the terminating zero, hence the minus one: 10 characters are dropped.
  if (StartsWithNoCase(path, kDefinitionPrefix)) path = path.substr(sizeof(kDefinitionPrefix) - 1);
  if (path.empty()) {
    *error = "No service definition is named.";
    return false;
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(Platform::ToOsPath(path).c_str());
  if (!parsed) {
    *error = "The service definition '" + path + "' could not be read: " + parsed.description();
    return false;
  }
  // If the node is missing, its children read as empty text and the defaults for folder and table
  // apply.
  const pugi::xml_node definition = document.select_node(kDefinitionRoot).node();
  const std::string home = HomeFolder(definition.child("HomeFolder").child_value(), path);
  std::string table = Trim(definition.child("ServiceTable").child_value());
  if (table.empty()) table = kDefaultTable;
  std::string shapefile = table;
  std::filesystem::path osPath(Platform::ToOsPath(table));
  if (!IsAbsolute(table)) {
    const std::filesystem::path osHome =
        std::filesystem::path(Platform::ToOsPath(home)).lexically_normal();
    osPath = (osHome / osPath).lexically_normal();
    // With the home "/s/a.VelxDef", the table "../x.shp" becomes "/s/x.shp", whose relative path
    // starts with ".." and is refused; "sub/../x.shp" stays inside and passes.
    const std::filesystem::path inside = osPath.lexically_relative(osHome);
    if (inside.empty() || *inside.begin() == "..") {
      *error =
          "The footprint table '" + table + "' leads out of the service folder '" + home + "'.";
      return false;
    }
    shapefile = osPath.string();
  }
  // The class name is the file name without its extension.
  const std::string folder = osPath.parent_path().empty() ? "." : osPath.parent_path().string();
  const std::string name = osPath.stem().string();

  std::string reason;
  Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(folder, &reason);
  // Without a workspace the reason from opening it is kept for the message.
  Selv::FeatureClassPtr footprints =
      workspace ? workspace->OpenFeatureClass(name, &reason) : nullptr;
  if (!footprints) {
    *error = "The footprints '" + shapefile + "' could not be opened: " + reason;
    return false;
  }
  const int32_t idField = footprints->FindField("RasterID");
  const int32_t typeField = footprints->FindField("RasterType");
  // RasterID is required, since lookups go by it; without RasterType no row is filtered out.
  if (idField < 0) {
    *error = "The footprints '" + shapefile + "' have no field RasterID.";
    return false;
  }
  projection_ = Selv::SrsUtility::ToString(footprints->SpatialReference());
  Selv::QueryFilter fieldsRead;
  fieldsRead.subFields = {"RasterID", "RasterType"};
  Selv::CursorPtr cursor = footprints->Search(&fieldsRead, &reason);
  if (!cursor) {
    *error = "The footprints '" + shapefile + "' could not be read: " + reason;
    return false;
  }
  // One reader serves all rows; the loop has no early return, so it is always destroyed below.
  GEOSWKBReader* reader = GEOSWKBReader_create_r(h);
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    // Tiles cut from the service later cover it; they take no share of the seamlines.
    if (typeField >= 0) {
      const std::string type = Trim(feature->ValueText(typeField));
      const auto is = [&](const std::string& name) {
        // Equal lengths turn the prefix test into a full comparison that ignores case.
        return type.size() == name.size() && StartsWithNoCase(type, name);
      };
      // Skipped on purpose, so these rows do not count as refused.
      if (is("ServiceOverview") || is("DerivedTile")) continue;
    }
    const std::string id = Trim(feature->ValueText(idField));
    const Selv::IGeometry* shape = feature->Shape();
    // Of rows with the same id the first one loaded wins; later ones count as refused, which keeps
    // one position per id.
    if (id.empty() || !shape || shape->IsEmpty() || byId_.count(id) > 0) {
      ++refused_;
      continue;
    }
    // A convex footprint is valid as it is, and its seamline is cut by plain arithmetic.
    Selv::Ring convex =
        shape->PartCount() == 1 ? Selv::ConvexCounterClockwise(shape->Part(0)) : Selv::Ring();
    GeometryPtr geometry(convex.empty() ? ReadWkb(reader, *shape) : PolygonOf(convex),
                         GeometryDeleter{h});
    bool repaired = false;
    // A convex ring that GEOS could not build arrives here as null, and Repair returns null, so
    // the row is refused.
    if (convex.empty() || !geometry) geometry = Repair(std::move(geometry), &repaired);
    (void)geos_.TakeError();
    if (!geometry) {
      ++refused_;
      continue;
    }
    if (repaired) ++repaired_;
    // The three zeros are centreX, centreY and area, filled in below; the order must follow the
    // struct.
    Footprint footprint{id, std::move(geometry), 0.0, 0.0, 0.0, std::move(convex)};
    GEOSArea_r(h, footprint.shape.get(), &footprint.area);
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    GEOSGeom_getXMin_r(h, footprint.shape.get(), &x0);
    GEOSGeom_getXMax_r(h, footprint.shape.get(), &x1);
    GEOSGeom_getYMin_r(h, footprint.shape.get(), &y0);
    GEOSGeom_getYMax_r(h, footprint.shape.get(), &y1);
    // The middle of the bounding box, not the centroid: an L shape spanning 0 to 10 both ways has
    // its centre at (5, 5). Seamlines and Owner both measure from this point, so they agree.
    footprint.centreX = (x0 + x1) / 2;
    footprint.centreY = (y0 + y1) / 2;
    // Before the push, the size is the position the footprint is about to take.
    byId_.emplace(id, footprints_.size());
    footprints_.push_back(std::move(footprint));
  }
  GEOSWKBReader_destroy_r(h, reader);
  return true;
}

// The caller owns the result. An empty encoding gives null without asking GEOS.
GEOSGeometry* FootprintSet::ReadWkb(GEOSWKBReader* reader, const Selv::IGeometry& shape) {
  const std::string wkb = Selv::ToWkb(shape);
  return wkb.empty()
             ? nullptr
             : GEOSWKBReader_read_r(geos_.Handle(), reader,
                                    reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
}

// The ring must not be empty, as the modulo divides by its size; Load calls this only for convex
// rings that were found.
GEOSGeometry* FootprintSet::PolygonOf(const Selv::Ring& ring) {
  GEOSContextHandle_t h = geos_.Handle();
  const unsigned n = static_cast<unsigned>(ring.size());
  GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(h, n + 1, 2);
  // Runs one past the end and wraps, repeating the first corner: 4 corners give the 5 coordinates
  // of a closed ring.
  for (unsigned i = 0; i <= n; ++i) {
    GEOSCoordSeq_setXY_r(h, sequence, i, ring[i % n].x, ring[i % n].y);
  }
  // The ring takes over the sequence, and the polygon takes over the ring, so neither is freed
  // here.
  GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, sequence);
  return shell ? GEOSGeom_createPolygon_r(h, shell, nullptr, 0) : nullptr;
}

// Points into footprints_, which lets callers work out the position by subtraction; it is valid
// until the next Load or Clear.
const Footprint* FootprintSet::Find(const std::string& id) const {
  const auto it = byId_.find(Trim(id));
  return it == byId_.end() ? nullptr : &footprints_[it->second];
}

void FootprintSet::EnsureTree() {
  if (tree_) return;
  GEOSContextHandle_t h = geos_.Handle();
  tree_ = GEOSSTRtree_create_r(h, 10);
  // Only the slots are made here; Owner prepares a geometry the first time it has to test it.
  prepared_.assign(footprints_.size(), nullptr);
  // Items are positions plus one, so that position 0 is not stored as a null pointer; the query
  // callbacks subtract it again.
  for (size_t i = 0; i < footprints_.size(); ++i) {
    // The tree keeps the position, stored in the item pointer.
    GEOSSTRtree_insert_r(h, tree_, footprints_[i].shape.get(),
                         reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
  }
}

std::vector<size_t> FootprintSet::Overlapping(size_t position) {
  std::vector<size_t> found;
  if (position >= footprints_.size()) return found;
  EnsureTree();
  GEOSContextHandle_t h = geos_.Handle();
  // GEOS takes a plain function pointer, so the callback cannot capture and gets its state through
  // this struct.
  struct Query {
    FootprintSet* self;
    size_t position;
    std::vector<size_t>* found;
  } query{this, position, &found};
  // The tree compares bounding boxes only, so these are candidates; the exact test follows below.
  GEOSSTRtree_query_r(
      h, tree_, footprints_[position].shape.get(),
      [](void* item, void* data) {
        auto* q = static_cast<Query*>(data);
        const size_t i = reinterpret_cast<uintptr_t>(item) - 1;
        if (i != q->position) q->found->push_back(i);
      },
      &query);
  std::erase_if(found, [&](size_t i) { return !InteriorsMeet(position, i); });
  // The tree promises no order; sorting makes the order in which neighbours are cut the same on
  // every run.
  std::sort(found.begin(), found.end());
  return found;
}

bool FootprintSet::InteriorsMeet(size_t a, size_t b) {
  // Convex footprints clearly apart or overlapping are told by arithmetic, every time.
  const Footprint& fa = footprints_[a];
  const Footprint& fb = footprints_[b];
  if (!fa.convex.empty() && !fb.convex.empty()) {
    // No value means the two lie too close to touching for the tolerance to decide, and GEOS
    // settles it.
    const std::optional<bool> meet = Selv::ConvexInteriorsMeet(
        fa.convex, fb.convex, Selv::ConvexTolerance(fa.convex, fb.convex));
    if (meet) return *meet;
  }
  // The relation is symmetric: the first of the two footprints to ask keeps the answer for the
  // other, which takes it away.
  const uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
  // The smaller position fills the upper half of the key, so (7, 3) and (3, 7) both look up 3 <<
  // 32 | 7. This needs positions below 2^32. Removing the answer on its second use keeps the map
  // small when every footprint is asked in turn; a third request computes it again.
  if (const auto it = interiorsMeet_.find(key); it != interiorsMeet_.end()) {
    const bool meet = it->second;
    interiorsMeet_.erase(it);
    return meet;
  }
  // The relation's interior/interior cell is not empty.
  const bool meet = GEOSRelatePattern_r(geos_.Handle(), footprints_[a].shape.get(),
                                        footprints_[b].shape.get(), "T********") == 1;
  interiorsMeet_.emplace(key, meet);
  return meet;
}

int FootprintSet::Owner(double x, double y) {
  GEOSContextHandle_t h = geos_.Handle();
  EnsureTree();
  GeometryPtr point(GEOSGeom_createPointFromXY_r(h, x, y), GeometryDeleter{h});
  struct Query {
    FootprintSet* self;
    const GEOSGeometry* point;
    double x, y;
    // The index -1 is not used to look up a footprint while the best distance is infinite: a
    // finite distance is neither greater than nor equal to it.
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
  } query{this, point.get(), x, y};
  GEOSSTRtree_query_r(
      h, tree_, point.get(),
      [](void* item, void* data) {
        auto* q = static_cast<Query*>(data);
        const size_t i = reinterpret_cast<uintptr_t>(item) - 1;
        GEOSContextHandle_t handle = q->self->geos_.Handle();
        const Footprint& f = q->self->footprints_[i];
        const double distance = std::hypot(f.centreX - q->x, f.centreY - q->y);
        // Ranking comes before the costly cover test. Once a footprint at distance 3 is accepted,
        // one at 5 is dropped untested. Ties go through ShowsBefore, so the order in which the
        // tree visits items does not change the result.
        if (distance > q->bestDistance ||
            (distance == q->bestDistance &&
             !ShowsBefore(f, i, q->self->footprints_[q->best], static_cast<size_t>(q->best)))) {
          return;
        }
        // A reference into prepared_, so the geometry made here is kept for later points and freed
        // by Clear.
        const GEOSPreparedGeometry*& prepared = q->self->prepared_[i];
        if (!prepared) prepared = GEOSPrepare_r(handle, f.shape.get());
        // Intersects includes the boundary, so a point on a footprint's edge counts as covered.
        if (prepared && GEOSPreparedIntersects_r(handle, prepared, q->point) == 1) {
          q->best = static_cast<int>(i);
          q->bestDistance = distance;
        }
      },
      &query);
  return query.best;
}

}  // namespace QUARLO::Veldra::Lintra
