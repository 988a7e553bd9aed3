// Loading a service definition through the data provider into a raster item store, and the
// service's content as the workspace sees it.
#include "mosaic/mosaic_service.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <pugixml.hpp>

#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/service_groups.h"
#include "outside/corvel/xml_text.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "platform/base/os_path.h"
#include "servicecompiler/service_digest.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

namespace fs = std::filesystem;
using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using ServiceCore::Element;
using ServiceCore::Number;

// The 0xC1xx codes mark this file's failures in a status. Two of them reuse constants declared
// elsewhere, so a change to those values changes what the loader reports here.
constexpr int32_t kNoDefinition = 0xC101;
constexpr int32_t kOutsideRoots = kServiceOutsideRoots;
constexpr int32_t kCorruptDefinition = kServiceCorruptDefinition;
constexpr int32_t kBadLayout = 0xC105;
constexpr int32_t kRefreshFailed = 0xC106;
constexpr int32_t kServiceFatal = 0xC1FF;

constexpr char kLoadSource[] = "Mosaic.MosaicService.Load";

std::string EditorStatus(Editora::IStatus& status) { return status.ToTextString(); }

// The layout of a pixel type text of the definition ("U8", "U16", "S32", ...) or of a bit depth.
bool LayoutOf(const std::string& pixelType, const std::string& bitDepth, OutputLayout& layout) {
  // The pixel type text decides first, and the bit depth counts only when that text is empty: "U8"
  // with depth 16 gives 8-bit bands, while an unknown type such as "F32" fails even with depth 32.
  // The band count is not touched here, and on failure the layout keeps what it held.
  std::string type = GeneralUtilityLib::chopSpaces(pixelType);
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const uint32_t bits = StringUtility::toULong(GeneralUtilityLib::chopSpaces(bitDepth), 0);
  if (type == "U8" || (type.empty() && bits == 8)) {
    layout.bitsPerBand = 8;
    layout.dataType = "Byte";
  } else if (type == "U16" || (type.empty() && bits == 16)) {
    layout.bitsPerBand = 16;
    layout.dataType = "UInt16";
  } else if (type == "S32" || (type.empty() && bits == 32)) {
    layout.bitsPerBand = 32;
    layout.dataType = "Int32";
  } else {
    return false;
  }
  return true;
}

// One closed ring: the first corner is repeated as the fifth point, because DensifiedRings walks
// pairs of neighbouring points and would otherwise lose the left side.
Pixmor::Polygon Rectangle(double xMin, double yMin, double xMax, double yMax) {
  Pixmor::Polygon p;
  p.parts = {0};
  p.points = {{xMin, yMax, 0}, {xMax, yMax, 0}, {xMax, yMin, 0}, {xMin, yMin, 0}, {xMin, yMax, 0}};
  return p;
}

// Takes the points of every part together. An empty polygon gives a default envelope; otherwise
// the first point seeds the limits, so an area far from the origin is not stretched to include
// zero.
Pixmor::Envelope EnvelopeOf(const Pixmor::Polygon& polygon) {
  Pixmor::Envelope e;
  if (polygon.points.empty()) return e;
  e.XMin = e.XMax = polygon.points[0].x;
  e.YMin = e.YMax = polygon.points[0].y;
  for (const Pixmor::Point& p : polygon.points) {
    e.XMin = std::min(e.XMin, p.x);
    e.XMax = std::max(e.XMax, p.x);
    e.YMin = std::min(e.YMin, p.y);
    e.YMax = std::max(e.YMax, p.y);
  }
  return e;
}

// Loads one definition; every failure leaves its reason in status.
class Loader {
 public:
  // Holds both arguments by reference, so they must outlive the loader. A loader serves one load:
  // the digest and the stamped paths gather in its members and are not reset.
  Loader(const std::vector<std::string>& roots, Status& status) : roots_(roots), status_(status) {}

  std::shared_ptr<MosaicState> Run(const std::string& source) {
    const std::string definition = ServiceCore::DefinitionPathOf(source);
    if (definition.empty()) {
      Fail(kNoDefinition, "The source '" + source + "' names no service definition.");
      return nullptr;
    }
    std::string canonical;
    if (!Canonical(definition, canonical)) {
      Fail(kNoDefinition,
           "The service definition '" + definition + "' does not exist or cannot be reached.");
      return nullptr;
    }
    // The roots are checked against the canonical path, after links and ".." have been resolved;
    // the text of the source alone could name a place inside a root and lead outside it.
    if (!CheckUnderRoots(canonical)) return nullptr;
    auto state = std::make_shared<MosaicState>();
    state->definitionPath = canonical;
    // Both branches leave the same digest in digest_, so the steps after this need not know which
    // kind of definition was read. The editor's service is digested only when reading it
    // succeeded.
    const bool read = CompiledServiceFile::IsCompiledServiceSource(canonical)
                          ? ReadCompiledService(*state)
                          : ReadEditorService(*state) && DigestEditorService(*state);
    // The order matters: FeedStore fills the definition map and the items or area groups, and
    // PrepareOutput reads them. A half-built state is dropped on failure, and its destructor then
    // frees the store.
    if (!read || !FeedStore(*state) || !PrepareOutput(*state)) return nullptr;
    // Stamped after the groups are fed, because FeedGroup is handed stamped_ and can add paths to
    // it. Refresh later compares these stamps to decide whether to load again.
    state->stamps = ServiceCore::StampFiles(stamped_);
    state->roots = roots_;
    return state;
  }

 private:
  void Fail(int32_t id, const std::string& message, const std::string& details = "") {
    status_.Append(id, message, kLoadSource, details);
  }

  // The path must exist, since fs::canonical reports an error for a missing one. The error_code
  // form turns that into false, and the output is left unchanged.
  bool Canonical(const std::string& path, std::string& canonical) {
    std::error_code error;
    const fs::path resolved = fs::canonical(Platform::ToOsPath(path), error);
    if (error) return false;
    canonical = resolved.string();
    return true;
  }

  bool CheckUnderRoots(const std::string& path) {
    if (ServiceCore::IsUnderRoots(path, roots_)) return true;
    Fail(kOutsideRoots, "The service definition reads '" + path + "', which lies outside " +
                            ServiceCore::AllowedRootsText(roots_) + ".");
    return false;
  }

  bool ReadEditorService(MosaicState& state) {
    group_ = Editora::DefaultVelxDefGroupLayer::Create();
    if (!group_ || !group_->AddService(state.definitionPath)) {
      Fail(kCorruptDefinition,
           "The service definition '" + state.definitionPath + "' could not be read.",
           group_ ? EditorStatus(group_->GetStatus()) : std::string());
      return false;
    }
    service_ = group_->ImageService();
    if (!service_) {
      Fail(kCorruptDefinition,
           "The service definition '" + state.definitionPath + "' holds no image service.");
      return false;
    }
    // Set before any shape path is resolved, since those are relative to it. Trailing slashes are
    // then removed, so "/data/svc//" becomes "/data/svc", but a lone "/" stays as it is.
    state.homeFolder = ResolvePath(service_->HomeFolder(), "");
    while (state.homeFolder.size() > 1 && state.homeFolder.back() == '/')
      state.homeFolder.pop_back();
    stamped_.push_back(state.definitionPath);
    // Each shape is stamped as three files, so a change to its index or attribute table is noticed
    // as well as one to its geometry. For "fp.shp" the stem is "fp", giving fp.shp, fp.shx and
    // fp.dbf; a path without an extension is its own stem.
    for (const std::string& shapes : {service_->FootprintFilePath(), service_->SeamlineFilePath(),
                                      service_->BoundaryFilePath()}) {
      if (GeneralUtilityLib::chopSpaces(shapes).empty()) continue;
      const std::string path = ResolvePath(shapes, state.homeFolder);
      const std::string stem =
          path.substr(0, path.size() - fs::path(path).extension().string().size());
      for (const char* extension : {".shp", ".shx", ".dbf"}) stamped_.push_back(stem + extension);
    }
    return true;
  }

  // A compiled service file: the digest was made when it was compiled. A file that indexes its
  // groups is served by area: only its header and index are read now.
  bool ReadCompiledService(MosaicState& state) {
    std::string error;
    std::vector<CompiledServiceFile::IndexEntry> index;
    bool indexed = false;
    // ReadIndex is tried first, and the whole file is read only when it succeeds but finds no
    // index. If either call fails, the load fails with the text left in error.
    if (!CompiledServiceFile::ReadIndex(state.definitionPath, &digest_, &index, &indexed,
                                        &error) ||
        (!indexed && !CompiledServiceFile::Read(state.definitionPath, &digest_, &error))) {
      Fail(kCorruptDefinition,
           "The compiled service '" + state.definitionPath + "' could not be read.", error);
      return false;
    }
    state.homeFolder = digest_.homeFolder;
    stamped_.push_back(state.definitionPath);
    // Without an index the groups are already in digest_ and FeedStore puts them into a store;
    // state.areas stays null, which is how later steps tell the two ways of serving apart.
    if (!indexed) return true;
    CompiledServiceFile::CompiledService header;
    // The definition is copied, not moved, because FeedStore still reads it from digest_
    // afterwards. The index has no further use here and is moved.
    header.definition = digest_.definition;
    state.areas = AreaGroups::Open(state.definitionPath, std::move(header), std::move(index),
                                   GroupContext{state.homeFolder, roots_, kLoadSource}, status_);
    return state.areas != nullptr;
  }

  // The editor's service read through the data provider.
  bool DigestEditorService(MosaicState&) {
    std::string error;
    if (!ServiceDigest::DigestService(service_, &digest_, &error)) {
      Fail(kCorruptDefinition,
           "The service definition could not be read through the data provider.", error);
      return false;
    }
    return true;
  }

  bool FeedStore(MosaicState& state) {
    const std::vector<uint8_t>& buffer = digest_.definition;
    if (!LoadMap(buffer, state.definition)) {
      Fail(kCorruptDefinition, "The service definition map could not be read.");
      return false;
    }
    // A service served by area gets no store and no items of its own: the counts come from its
    // area groups, and state.store and state.items stay empty.
    if (state.areas) {
      state.groupCount = static_cast<uint32_t>(state.areas->GroupCount());
      state.itemCount = state.areas->ItemCount();
      return true;
    }
    // The state owns the store from here on, so each later return on failure still releases it
    // through the destructor of MosaicState.
    state.store = NewServiceStore(buffer, status_);
    if (state.store == nullptr) return false;
    ServiceCore::IRasterItemStore& store = *state.store;
    const GroupContext context{state.homeFolder, roots_, kLoadSource};
    for (size_t g = 0; g < digest_.groups.size(); ++g) {
      // Each group adds its items to state.items and its files to stamped_. The first group that
      // fails ends the load, so a service is never served with some of its groups missing.
      if (!FeedGroup(store, digest_.groups[g], g, context, state.items, &stamped_, status_)) {
        return false;
      }
    }
    // Counted before the buffers are released below; afterwards digest_.groups is empty and would
    // give 0.
    state.groupCount = static_cast<uint32_t>(digest_.groups.size());
    state.itemCount = state.items.size();
    // The store holds the groups now: their buffers are not kept twice.
    std::vector<CompiledServiceFile::Group>().swap(digest_.groups);
    // Commit comes after the last group, and only the result 1 counts as success.
    if (store.Commit() != 1) {
      Fail(kCorruptDefinition, "The raster item store could not keep the service's groups.",
           store.GetStatus().ToTextString());
      return false;
    }
    return true;
  }

  // The first item of the service, whose layout stands in where the definition gives none: of the
  // loaded items, or of the first group of a service served by area. Null when there is none.
  const ItemDefinition* FirstItem(const MosaicState& state) {
    // The pointer points into state.items or into firstGroup_, so it is valid only while the state
    // or this loader keeps them.
    if (!state.areas) return state.items.empty() ? nullptr : &state.items.begin()->second.definition;
    if (state.areas->GroupCount() == 0) return nullptr;
    Status ignored;
    // Held in a member because the returned pointer leads into this set. A failure to load the
    // group is not reported here: the caller then finds no layout and fails with its own message.
    firstGroup_ = state.areas->SetOf({0}, ignored);
    if (!firstGroup_ || firstGroup_->items.empty()) return nullptr;
    return &firstGroup_->items.begin()->second.definition;
  }

  bool PrepareOutput(MosaicState& state) {
    const Global::NameValueMap& d = state.definition;
    state.name = d.GetValue("key_VelxDef_ServiceName");
    state.serviceSrs = ProjectionText(d.GetValue("key_VelxDef_ServiceSrs"));
    state.transparency = StringUtility::toBoolean(d.GetValue("key_VelxDef_Transparency"), false);
    state.minPixelSize = StringUtility::toDouble(d.GetValue("key_VelxDef_MinPixelSize"), 0.0);
    // Written as a negation so that NaN is caught along with zero and negative values. When the
    // base pixel size gives nothing either, the size stays 0 and GetServiceInfo leaves out the
    // columns and rows.
    if (!(state.minPixelSize > 0.0)) {
      state.minPixelSize = StringUtility::toDouble(d.GetValue("key_VelxDef_BasePixelSize"), 0.0);
    }
    for (const auto& [key, value] : d) {
      if (StringUtility::startsWith(key, "ClientProperties/", true))
        state.clientDefaults[key] = value;
    }
    // The output layout: the service's output properties, else its input properties, else the
    // first item's.
    OutputLayout& layout = state.layout;
    // Band count and pixel type fall back separately. With 3 output bands, no output type or
    // depth, and "U16" as the input type, the service gets 3 bands of 16 bits.
    layout.bands = StringUtility::toULong(d.GetValue("key_VelxDef_OutputNBands"), 0);
    bool typed = LayoutOf(d.GetValue("key_VelxDef_OutputPixelType"),
                          d.GetValue("key_VelxDef_OutputBitDepth"), layout);
    if (layout.bands == 0)
      layout.bands = StringUtility::toULong(d.GetValue("key_VelxDef_InputNBands"), 0);
    if (!typed) {
      typed = LayoutOf(d.GetValue("key_VelxDef_InputPixelType"),
                       d.GetValue("key_VelxDef_InputBitDepth"), layout);
    }
    // Asked for only when something is still missing, because for a service served by area this
    // loads a group.
    const ItemDefinition* first = !typed || layout.bands == 0 ? FirstItem(state) : nullptr;
    if (first != nullptr) {
      if (layout.bands == 0) layout.bands = first->bands;
      // The empty type text makes LayoutOf go by the bit depth: an item of depth 16 gives UInt16.
      if (!typed) typed = LayoutOf("", std::to_string(first->bitDepth), layout);
    }
    if (!typed || layout.bands == 0) {
      Fail(kBadLayout,
           "The service definition gives no band count and pixel type that can be "
           "served (8-bit, unsigned 16-bit or signed 32-bit bands).");
      return false;
    }
    // The boundary: the service's boundary shape, else the extent of its footprints.
    std::vector<uint8_t> buffer;
    Status ignored;
    buffer = digest_.boundary;
    // A boundary that is absent, cannot be read or has no points is no error: the footprints'
    // extent takes its place. With no extent either, the service loads with the boundary and
    // envelope it had by default.
    if (!buffer.empty() &&
        Pixmor::IShapeConverter::LoadPolygonFromBuffer(
            buffer.data(), static_cast<uint32_t>(buffer.size()), state.boundary, ignored) &&
        !state.boundary.points.empty()) {
      state.envelope = EnvelopeOf(state.boundary);
    } else if (digest_.hasExtent) {
      state.boundary = Rectangle(digest_.xMin, digest_.yMin, digest_.xMax, digest_.yMax);
      state.envelope = EnvelopeOf(state.boundary);
    }
    return ReadElevationSources(state);
  }

  // Elevation sources of the definition's process chain:
  // <ElevationSource><Id>name</Id><Raster>file</Raster></ElevationSource>, files relative to the
  // home folder.
  bool ReadElevationSources(MosaicState& state) {
    const std::string chain = state.definition.GetValue("key_VelxDef_ProcessChainXml");
    // No process chain means no elevation sources, which is valid; text that is present but cannot
    // be parsed fails the load.
    if (GeneralUtilityLib::chopSpaces(chain).empty()) return true;
    pugi::xml_document document;
    if (!document.load_string(chain.c_str())) {
      Fail(kCorruptDefinition, "The service definition's process chain is not readable XML.");
      return false;
    }
    // Finds the sources at any depth of the chain. A missing child element reads as empty text, so
    // it is refused in the same way as a blank one.
    for (const pugi::xpath_node& node : document.select_nodes("//ElevationSource")) {
      const std::string id = GeneralUtilityLib::chopSpaces(node.node().child("Id").text().get());
      const std::string raster =
          GeneralUtilityLib::chopSpaces(node.node().child("Raster").text().get());
      if (id.empty() || raster.empty()) {
        Fail(kCorruptDefinition,
             "An elevation source of the service definition lacks its Id or Raster.");
        return false;
      }
      const std::string path = ResolvePath(raster, state.homeFolder);
      // Checked before the path is kept, and one source outside the roots fails the whole service.
      if (!CheckUnderRoots(path)) return false;
      // When two sources share an Id, the later one in the document replaces the earlier.
      state.elevationSources[id] = path;
    }
    return true;
  }

  const std::vector<std::string>& roots_;
  Status& status_;
  std::shared_ptr<Editora::DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<Editora::IImageService> service_;
  // What both kinds of definition are read into; its group buffers are given up once the store has
  // them.
  CompiledServiceFile::CompiledService digest_;
  std::shared_ptr<const GroupSet> firstGroup_;
  // The files whose change makes the service stale, gathered while reading and turned into stamps
  // at the end of Run.
  std::vector<std::string> stamped_;
};

}  // namespace

// The store is released through its own Destroy, not by delete. It is null for a service served by
// area and for a load that failed before making it.
MosaicState::~MosaicState() {
  if (store != nullptr) (void)ServiceCore::IRasterItemStore::Destroy(&store);
}

const ItemRecord* MosaicState::FindItem(const std::string& rasterId,
                                        const std::string& itemId) const {
  // The pointer lives as long as this state. A service served by area keeps its items in its
  // groups, so nothing is found here for it.
  const auto found = items.find(ItemKey(rasterId, itemId));
  return found == items.end() ? nullptr : &found->second;
}

std::string ItemKey(const std::string& rasterId, const std::string& itemId) {
  // The line break keeps pairs apart that would run together without it: "a" with "bc" and "ab"
  // with "c" would otherwise both be "abc".
  return rasterId + "\n" + itemId;
}

std::shared_ptr<const MosaicState> LoadMosaicState(const std::string& source,
                                                   const std::vector<std::string>& roots,
                                                   Status& status) {
  // An exception during loading becomes a status entry with the fatal code and a null result, so
  // callers have only null to test for.
  return GeneralUtilityLib::CatchAllInto(status, kServiceFatal, "MosaicService::Load", nullptr,
                                         [&] { return Loader(roots, status).Run(source); });
}

MosaicService::MosaicService(MosaicEngine& engine, std::shared_ptr<const MosaicState> state)
    : engine_(engine), state_(std::move(state)) {}

MosaicService::~MosaicService() = default;

std::shared_ptr<const MosaicState> MosaicService::State() const {
  // The lock covers only the copy of the pointer. A caller that keeps the copy goes on with the
  // same content even when Refresh puts in a new state meanwhile.
  Platform::CheckedLock lock(mutex_);
  return state_;
}

std::string MosaicService::GetCanonicalSource() const { return State()->definitionPath; }

// Returns 0 when no stamped file changed, 1 when a new state was put in, and -1 on failure, with
// the old state still in use.
int MosaicService::Refresh(const std::vector<std::string>& roots, Status& status) {
  return GeneralUtilityLib::CatchAllInto(status, kServiceFatal, "MosaicService::Refresh", -1, [&] {
    const std::shared_ptr<const MosaicState> current = State();
    std::vector<std::string> paths;
    for (const FileStamp& stamp : current->stamps) paths.push_back(stamp.path);
    if (!ServiceCore::StampsDiffer(current->stamps, ServiceCore::StampFiles(paths))) return 0;
    // Loading reports into its own status, so that the message that the old service stays in use
    // comes first and the detailed reasons follow it.
    Status reasons;
    std::shared_ptr<const MosaicState> fresh =
        LoadMosaicState(current->definitionPath, roots, reasons);
    if (!fresh) {
      status.Append(kRefreshFailed,
                    "The service definition '" + current->definitionPath +
                        "' can no longer be read; the loaded service stays in use.",
                    "Mosaic.MosaicService.Refresh");
      status.Append(reasons);
      return -1;
    }
    // The pool is told to forget the old state's rasters only once the new state has loaded; after
    // a failed load the old state still needs them.
    for (const auto& [key, item] : current->items) engine_.Pool().Forget(item.rasterPath);
    if (current->areas) {
      for (const std::string& path : current->areas->KeptRasterPaths()) engine_.Pool().Forget(path);
    }
    // Loading ran without the lock, so requests were not held up; only the swap is guarded. The
    // local pointer still holds the old state, so its store is not destroyed while the lock is
    // held.
    Platform::CheckedLock lock(mutex_);
    state_ = std::move(fresh);
    // The cached extents are keyed by the address of a state. A later state could be given the
    // address of a freed one and would then find the wrong extent.
    extents_.clear();
    return 1;
  });
}

std::string MosaicService::GetServiceInfo(const std::string& name) const {
  // One state is taken for the whole text, so a refresh in between cannot mix values of two loads.
  const std::shared_ptr<const MosaicState> state = State();
  const Pixmor::Envelope& e = state->envelope;
  std::string xml = "<ImageServiceInfo>";
  xml += Element("Name", name);
  xml += Element("ServiceName", state->name);
  xml += Element("Kind", "ServiceDefinition");
  if (state->minPixelSize > 0.0) {
    xml += Element(
        "Columns",
        std::to_string(static_cast<uint64_t>(std::ceil((e.XMax - e.XMin) / state->minPixelSize))));
    xml += Element(
        "Rows",
        std::to_string(static_cast<uint64_t>(std::ceil((e.YMax - e.YMin) / state->minPixelSize))));
    xml += Element("PixelSizeX", Number(state->minPixelSize));
    xml += Element("PixelSizeY", Number(state->minPixelSize));
  }
  xml += Element("Bands", std::to_string(state->layout.bands));
  xml += Element("BitsPerBand", std::to_string(state->layout.bitsPerBand));
  xml += Element("DataType", state->layout.dataType);
  xml += Element("XMin", Number(e.XMin));
  xml += Element("YMin", Number(e.YMin));
  xml += Element("XMax", Number(e.XMax));
  xml += Element("YMax", Number(e.YMax));
  xml += Element("RasterGroupCount", std::to_string(state->groupCount));
  xml += Element("RasterCount", std::to_string(state->itemCount));
  xml += Element("Transparency", state->transparency ? "True" : "False");
  xml += Element("MosaicMethod", state->clientDefaults.GetValue("ClientProperties/MosaicMethod"));
  xml += Element("AllowedMosaicMethods",
                 state->definition.GetValue("key_VelxDef_AllowedMosaicMethod"));
  xml += Element("Srs", state->serviceSrs);
  xml += "</ImageServiceInfo>";
  return xml;
}

ServiceCore::IImageServiceContext* MosaicService::NewContext(
    const std::string& sessionId, ServiceCore::LoadedImageService* service,
    ServiceCore::ContextHost* host, Status& status) {
  return GeneralUtilityLib::CatchAllInto(status, kServiceFatal, "MosaicService::NewContext",
                                         nullptr, [&]() -> ServiceCore::IImageServiceContext* {
                                           // The context is given this service by reference, so
                                           // the service must outlive it. The caller receives the
                                           // plain pointer, or null after an exception.
                                           return new MosaicContext(sessionId, *this, service,
                                                                    host);
                                         });
}

namespace {

// The points of the rings of a polygon, each side cut into 16 steps.
std::vector<Pixmor::Point> DensifiedRings(const Pixmor::Polygon& polygon) {
  std::vector<Pixmor::Point> points;
  const auto& parts = polygon.parts;
  const auto& ring = polygon.points;
  for (size_t p = 0; p < parts.size(); ++p) {
    const size_t begin = parts[p];
    // A part ends where the next begins, and the last one at the end of the points.
    const size_t end = p + 1 < parts.size() ? parts[p + 1] : ring.size();
    // Stops one short of the end, so no side is drawn from one ring to the next; a ring of fewer
    // than two points adds nothing.
    for (size_t i = begin; i + 1 < end; ++i) {
      // Each side gives its start and 15 inner points; its end is the next side's start. A side
      // from x 0 to 160 gives 0, 10 and so on to 150, and a rectangle gives 64 points in all.
      for (int k = 0; k < 16; ++k) {
        const double t = k / 16.0;
        points.push_back({ring[i].x + t * (ring[i + 1].x - ring[i].x),
                          ring[i].y + t * (ring[i + 1].y - ring[i].y), 0.0});
      }
    }
  }
  return points;
}

// The envelope of the points that project from one reference into the other; false when none
// does.
bool ProjectedEnvelope(TransformerCache& transformers, const std::string& from,
                       const std::string& to, std::vector<Pixmor::Point> points,
                       Pixmor::Envelope& result) {
  BorrowedTransformers borrowed(transformers);
  std::string error;
  Ostrane::FGeoTransformers* t = borrowed.Get(ProjectionDefinition(from, to), &error);
  if (t == nullptr) return false;
  bool any = false;
  // The points go through one at a time, so one outside the projection's domain is skipped without
  // losing the others. They are overwritten in place, which is why the list is taken by value.
  for (Pixmor::Point& point : points) {
    Ostrane::GeoTransPointSet set;
    set.count = 1;
    set.countRef = &set.count;
    set.points = &point;
    if (t->Forward(&set, &set) == 0) continue;
    // The first point that projects sets the limits. When none does, the result keeps what it held
    // and the caller gets false.
    if (!any) {
      result = Pixmor::Envelope{point.x, point.x, point.y, point.y};
      any = true;
    }
    result.XMin = std::min(result.XMin, point.x);
    result.XMax = std::max(result.XMax, point.x);
    result.YMin = std::min(result.YMin, point.y);
    result.YMax = std::max(result.YMax, point.y);
  }
  return any;
}

}  // namespace

bool MosaicService::ExtentIn(const MosaicState& state, const std::string& clientSrs,
                             Pixmor::Envelope& extent) {
  // The state is part of the key, so a request still working on an older state does not get the
  // extent of the newer one.
  const auto key = std::make_pair(&state, clientSrs);
  {
    // The lock ends with this block and is taken again to store the result, so projecting does not
    // block other threads. Two threads may compute the same extent; both then store an equal
    // value.
    Platform::CheckedLock lock(mutex_);
    const auto found = extents_.find(key);
    if (found != extents_.end()) {
      extent = found->second;
      return true;
    }
  }
  Pixmor::Envelope result = state.envelope;
  // An empty client reference stands for the service's own, and the envelope is then used without
  // projection.
  if (!clientSrs.empty() && !engine_.Transformers().SameReference(clientSrs, state.serviceSrs)) {
    // The boundary, densified, projected into the client's reference.
    if (!ProjectedEnvelope(engine_.Transformers(), state.serviceSrs, clientSrs,
                           DensifiedRings(state.boundary), result)) {
      // A failure is not cached, so the next call tries again.
      return false;
    }
  }
  Platform::CheckedLock lock(mutex_);
  extents_[key] = result;
  extent = result;
  return true;
}

bool MosaicService::AreaInService(const MosaicState& state, const std::string& areaSrs,
                                  const Pixmor::Envelope& area, Pixmor::Envelope& result) {
  // A store's search rectangle is the area snapped outwards to its coordinate grid, and a
  // projected area is curved between the points projected here: the rectangle is widened by a
  // share of its size for both.
  double share = 0.01;
  // Also the starting value for a projection that may fail: after false the result still holds the
  // area in its own reference and must not be used.
  result = area;
  if (!areaSrs.empty() && !engine_.Transformers().SameReference(areaSrs, state.serviceSrs)) {
    if (!ProjectedEnvelope(engine_.Transformers(), areaSrs, state.serviceSrs,
                           DensifiedRings(Rectangle(area.XMin, area.YMin, area.XMax, area.YMax)),
                           result)) {
      return false;
    }
    share = 0.05;
  }
  // The larger side sets the margin for all four edges. An area of 1000 by 500 with coordinates up
  // to 500000 grows by 10 + 0.5 = 10.5, or by 50.5 when its projected size is the same. The second
  // term keeps the margin above zero for an area with no size, even at the origin.
  const double margin =
      share * std::max(result.XMax - result.XMin, result.YMax - result.YMin) +
      1e-6 * std::max({1.0, std::fabs(result.XMin), std::fabs(result.XMax),
                       std::fabs(result.YMin), std::fabs(result.YMax)});
  result.XMin -= margin;
  result.YMin -= margin;
  result.XMax += margin;
  result.YMax += margin;
  return true;
}

}  // namespace QUARLO::Veldra::Mosaic
