/*
 * Keeps one raster service ready for clients: its settings, its spatial reference, a layer of
 * shapes whose attributes point to blob records, and the disk cache files for the blobs. Init
 * closes the store, then loads the definition, sets up the reference, creates the layer from it
 * and opens the first cache; Close takes this state down again. Init, Close and Commit run their
 * bodies through RunOperation with lock_ held. Helpers signal failure by returning false, with
 * reasons put into status_ by Fail, and blob traffic goes through CacheTransfer. Client references
 * share transformer_ with that of the service.
 */
#include "store/tx_raster_item_store.h"

#include <strings.h>

#include <cfloat>
#include <cmath>
#include <exception>
#include <new>

#include "outside/ambrel/reporter.h"
#include "outside_raster/trabex/tx_controller.h"
#include "utility/string_utils.h"
#include "utility/velx_def_keys.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::ServiceCore {

namespace VelxDefKeys = GeneralUtilityLib::VelxDefKeys;
using GeneralUtilityLib::ScopedCriticalSectionLock;
using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using TarnexUtility::ITrabex;
using TarnexUtility::Range;
using TarnexUtility::TxCoordRef;
using TarnexUtility::TxEnvelope;
using TarnexUtility::TxLayer;
using TarnexUtility::TxShape;

namespace {

constexpr char kStoreSource[] = "Storia.TxRasterItemStore";
constexpr const char* kUnknownException = kStoreUnknownExceptionText;
constexpr char kRestrictSource[] =
    "QUARLO::Veldra::ServiceCore::TxRasterItemStore::RestrictRequestedMosaicMethodToAllowedList";
constexpr char kMosaicMethodKey[] = "ClientProperties/MosaicMethod";

}  // namespace

// Orders names without regard to case, so in a map using it Date and DATE are one key: neither is
// less than the other.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

TxRasterItemStore::TxRasterItemStore() {
  serviceName_.clear();
  ForgetRasterGroups();
  tileOrderFields_.clear();
  zOrderFieldExists_ = false;
  status_.source = kStoreSource;
}

// Needed because transformer_ and the blob records attached to the layer are plain pointers that
// no member destructor would delete.
TxRasterItemStore::~TxRasterItemStore() { Close(); }

// Puts the new item in front. Callers therefore report the cause first and the consequence after
// it: Init with no definition adds 0x8002, then 0x8004, and the list reads 0x8004, 0x8002.
void TxRasterItemStore::Fail(int32_t id, const std::string& message) {
  status_.Prepend(id, message, std::string(), std::string());
}

void TxRasterItemStore::FailUnknown() { Fail(kStoreUnknownException, kUnknownException); }

// ---------------------------------------------------------------------------------------------
// Life cycle

int32_t TxRasterItemStore::Init(uint32_t size, const void* serviceDefinition) {
  // Close is an operation of its own, so lock_ is taken separately for it and for the body below.
  // Another thread may run in between, so the body must itself replace the layer, the transformer
  // and the caches instead of counting on a closed store.
  Close();
  return RunOperation("Init", 0,
                      [&]() REQUIRES(lock_) { return InitBody(size, serviceDefinition) ? 1 : 0; });
}

// Runs the steps in the order their results are needed. A failed step returns at once, and what
// the earlier ones have set remains until the next Close or Init.
bool TxRasterItemStore::InitBody(uint32_t size, const void* definition) {
  Range<double> pixelSizeRange(0.0, DBL_MAX);
  std::string srs;
  if (!LoadServiceProperties(size, definition, pixelSizeRange, srs)) {
    Fail(kStorePropertiesNotLoaded, "Failed to load service properties. ");
    return false;
  }

  char libraryText[512] = {0};
  if (!TarnexUtility::TxController::Initialize(libraryText)) {
    libraryText[sizeof libraryText - 1] = '\0';
    Fail(kStoreLibraryInit, libraryText);
    Fail(kStoreLibraryInit, "Tarnex client library initialization failed. ");
    return false;
  }

  // The SRS may come as a document with its projection text in Srs/Prj, or as the bare text.
  // It comes from the service definition, so it is only ever parsed, never taken as a path.
  {
    GeneralUtilityLib::XmlHelper xml;
    if (xml.LoadXml(srs) && xml.CountNodes("//Srs/Prj") > 0 && xml.SelectNode("//Srs/Prj", 0)) {
      srs = xml.GetNodeText();
    }
  }
  ITrabex::GetValidPeString(srs);
  // Both input forms are brought to one here, so InitServiceSrs gets a document whether the
  // definition held wrapped or bare text. The call above must come first, as this copies srs as it
  // then stands.
  const std::string wrapped = "<Srs><Prj>" + srs + "</Prj></Srs>";

  // Must precede CreateLayer, which needs serviceCoordRef_ and the widened layerEnvelope_ from
  // here.
  if (!InitServiceSrs(wrapped)) return false;
  if (!CreateLayer(pixelSizeRange, TarnexUtility::kTxLayerLockAll)) {
    Fail(kStoreNoLayer, "Failed to create shape table container (layer). ");
    return false;
  }
  return ResetDiskCaches(false);
}

// Checks the definition before it writes to members: with empty data, an unreadable map or no SRS,
// the settings stay as they were. The other entries are optional and have defaults. The range and
// the SRS go back to InitBody through the parameters.
bool TxRasterItemStore::LoadServiceProperties(uint32_t size, const void* definition,
                                              Range<double>& pixelSizeRange, std::string& srs) {
  return Guard(false, [&] {
    srs.clear();
    if (definition == nullptr || size == 0) {
      Fail(kStoreInvalidDefinition, "Invalid service definition. ");
      return false;
    }
    Global::NameValueMap map;
    if (map.Load(size, definition) == 0) {
      Fail(kStoreDefinitionNotLoaded,
           "Failed to load properties from service definition into LUT. ");
      return false;
    }
    srs = map.GetValue(VelxDefKeys::kServiceSrs);
    if (srs.empty()) {
      Fail(kStoreNoSrs, "SRS not specified. Please specify SRS. ");
      return false;
    }
    auto number = [&map](const char* key, double fallback) {
      return StringUtility::toDouble(map.GetValue(key), fallback);
    };
    auto flag = [&map](const char* key) {
      return StringUtility::toBoolean(map.GetValue(key), false);
    };

    serviceEnvelope_ = TxEnvelope(number(VelxDefKeys::kServiceEnvelopeXMin, 0.0),
                                  number(VelxDefKeys::kServiceEnvelopeYMin, 0.0),
                                  number(VelxDefKeys::kServiceEnvelopeXMax, 0.0),
                                  number(VelxDefKeys::kServiceEnvelopeYMax, 0.0));
    serviceEnvelope_.InValidate();
    layerEnvelope_ = serviceEnvelope_;

    const Pixmor::Polygon outline = serviceEnvelope_.ToPixmorPolygon();
    // A closed ring of 5 points has 4 edges, so cutting them in three gives 4 * 3 + 1 = 13 points.
    // If cutting fails, the plain outline serves as the boundary and loading goes on.
    if (!TxShape::Densify(outline, 3, serviceBoundary_)) serviceBoundary_ = outline;

    pixelSizeRange.Set(number(VelxDefKeys::kMinPixelSize, 0.0),
                       number(VelxDefKeys::kMaxPixelSize, DBL_MAX));
    transparency_ = flag(VelxDefKeys::kTransparency);
    zOrderFieldExists_ = flag("ClientProperties/ZOrderFieldExists");
    clientPropertyDefaults_[kMosaicMethodKey] = map.GetValue(kMosaicMethodKey);
    viewPointDefShiftX_ = number("ClientProperties/ViewPointDefShiftX", 0.0);
    viewPointDefShiftY_ = number("ClientProperties/ViewPointDefShiftY", 0.0);
    const int32_t maxRasters =
        StringUtility::toLong(map.GetValue(VelxDefKeys::kMaxRastersSelected), 20);
    // The fallback above covers text that is no number; this line covers numbers that make no
    // sense as a limit. A value of -5 becomes 20, and 35 stays 35.
    maxRastersSelected_ = maxRasters > 0 ? maxRasters : 20;
    tileOrderFields_ = GeneralUtilityLib::split(map.GetValue(VelxDefKeys::kTileOrderFields), ";");
    clientPropertyDefaults_["ClientProperties/TileOrderField"] =
        map.GetValue("ClientProperties/TileOrderField");
    clientPropertyDefaults_["ClientProperties/TileOrderBase"] =
        map.GetValue("ClientProperties/TileOrderBase");
    serviceName_ = map.GetValue(VelxDefKeys::kServiceName);
    const std::string allowed = map.GetValue(VelxDefKeys::kAllowedMosaicMethod);
    clientPropertyDefaults_[VelxDefKeys::kAllowedMosaicMethod] = allowed;
    allowedMosaicMethods_ = GeneralUtilityLib::split(allowed, ";");
    return true;
  });
}

int32_t TxRasterItemStore::Close() {
  return RunOperation("Close", 0, [&]() REQUIRES(lock_) {
    CloseBody();
    return 1;
  });
}

// Also runs on a store that is already closed or was never set up, so the calls here must accept
// empty state. Staged cache data is not flushed, since the files are dropped with their caches.
void TxRasterItemStore::CloseBody() {
  FreeLayers();
  serviceCoordRef_.Close();
  clientPropertyDefaults_.Clear();
  serviceName_.clear();
  // FreeLayers returns early when there is no layer list and then skips this call, so it is
  // repeated here.
  ForgetRasterGroups();
  tileOrderFields_.clear();
  allowedMosaicMethods_.clear();
  FreeDiskCaches();
  layerEnvelope_.MakeEmpty();
  serviceEnvelope_.MakeEmpty();
  serviceBoundary_.parts.clear();
  serviceBoundary_.points.clear();
  srsDescription_.clear();
  ITrabex::Destroy(&transformer_);
}

int32_t TxRasterItemStore::Commit() {
  // What the added groups and items staged reaches the cache files.
  return RunOperation("Commit", 0, [this]() REQUIRES(lock_) { return FlushDiskCaches() ? 1 : 0; });
}

// Leaves the request alone if its method is on the list, and otherwise overwrites it with the
// first allowed one. An absent method reads as empty text and is replaced too. With an empty list
// the loop finds no match, so the result is Center.
void TxRasterItemStore::RestrictRequestedMosaicMethodToAllowedList(
    Global::NameValueMap& properties, bool warn, const std::string& source) const {
  const std::string fallback =
      allowedMosaicMethods_.empty() ? std::string("Center") : allowedMosaicMethods_.front();
  const std::string requested = properties.GetValue(kMosaicMethodKey);
  for (const std::string& method : allowedMosaicMethods_) {
    if (strcasecmp(method.c_str(), requested.c_str()) == 0) return;
  }
  properties[kMosaicMethodKey] = fallback;
  if (!warn) return;
  Status warning;
  warning.Clear(source.empty() ? std::string(kRestrictSource) : source);
  warning.Append(0,
                 StringUtility::printToString(
                     "WARNING: The requested mosaic method (%s) is not allowed on the service, "
                     "switching to the default mosaic method (%s) of the service.",
                     requested.c_str(), fallback.c_str()),
                 std::string(), std::string());
  // Passed as plain text: the requested method is client data.
  Global::GetGlobalReporter()->ReportText(warning.ToString().c_str());
}

// ---------------------------------------------------------------------------------------------
// Spatial reference and extent

bool TxRasterItemStore::InitServiceSrs(const std::string& srsXml) {
  return Guard(false, [&] {
    const std::string pe = ITrabex::SrsXmlToPeString(srsXml, nullptr);
    if (pe.empty()) {
      Fail(kStoreNoSrs, "SRS not specified. Please specify SRS. ");
      return false;
    }
    ITrabex::Destroy(&transformer_);
    transformer_ = ITrabex::Create(0);
    if (transformer_ == nullptr) {
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    // Slot 0 of the transformer holds the service's reference; slot 1 is filled by
    // SetClientSrsOnTransformer for a request.
    if (transformer_->SetSrs(0, srsXml) == 0) {
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    // Restarts from the service envelope, so a second call does not widen an already widened
    // extent. The coordinate reference is set up from the result, so this has to happen before its
    // Init below.
    layerEnvelope_ = serviceEnvelope_;
    layerEnvelope_.Expand(5.0, true);
    if (!serviceCoordRef_.Init(pe, layerEnvelope_)) {
      Fail(serviceCoordRef_.GetLastErrorId(), serviceCoordRef_.GetLastErrorText());
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    if (!serviceCoordRef_.ShiftAdjustSpatialXyDomain(layerEnvelope_)) {
      Fail(serviceCoordRef_.GetLastErrorId(), serviceCoordRef_.GetLastErrorText());
      Fail(kStoreXyDomain, "Failed to set the SRS XY domain. ");
      return false;
    }
    if (!serviceCoordRef_.GetDescription(srsDescription_, true)) {
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    return true;
  });
}

bool TxRasterItemStore::CreateLayer(const Range<double>& range, int32_t lockPolicy) {
  return Guard(false, [&] {
    // Refuses an inverted extent; equal edges pass this check.
    if (layerEnvelope_.XMax < layerEnvelope_.XMin || layerEnvelope_.YMax < layerEnvelope_.YMin) {
      Fail(kStoreEmptyExtent, "Empty extent. ");
      return false;
    }
    FreeLayers();
    layers_.reset(new (std::nothrow) std::vector<std::unique_ptr<TxLayer>>());
    if (!layers_) {
      Fail(kStoreOutOfMemory, "Object creation failed, out-of-memory. ");
      return false;
    }
    std::unique_ptr<TxLayer> layer(new (std::nothrow) TxLayer());
    if (!layer) {
      FreeLayers();
      return false;
    }
    if (!layer->Init(layerEnvelope_, serviceCoordRef_, lockPolicy)) {
      Fail(layer->GetLastErrorId(), layer->GetLastErrorText());
      layer.reset();
      FreeLayers();
      return false;
    }
    layer->SetGsdRange(range);
    // Added after setup is complete, so FirstLayer does not hand out a half prepared layer.
    layers_->push_back(std::move(layer));
    return true;
  });
}

bool TxRasterItemStore::SetClientSrsOnTransformer(const std::string& srs) {
  return Guard(false, [&] {
    if (srs.empty()) {
      Fail(kStoreNoSrs, "SRS not specified. Please specify SRS. ");
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    if (transformer_ == nullptr || transformer_->SetSrs(1, std::string(srs)) == 0) {
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    return true;
  });
}

// For a client that uses the service's own reference: it gets a duplicate of the existing object.
// The transformer still needs the text for its client side, so that both slots are filled.
bool TxRasterItemStore::DuplicateServiceCoordRef(TxCoordRef& client) {
  return Guard(false, [&] {
    if (!serviceCoordRef_.Duplicate(client)) {
      Fail(serviceCoordRef_.GetLastErrorId(), serviceCoordRef_.GetLastErrorText());
      Fail(kStoreSrsNotDuplicated, "Failed to duplicate/clone SRS object. ");
      return false;
    }
    return SetClientSrsOnTransformer(srsDescription_);
  });
}

bool TxRasterItemStore::CreateClientCoordRef(const std::string& clientSrs, TxCoordRef& client) {
  return Guard(false, [&] {
    const std::string trimmed = GeneralUtilityLib::trimRight(clientSrs);
    if (trimmed.empty()) {
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    // The comparison is by exact text after trailing blanks are cut. Another spelling of the same
    // reference does not match and takes the longer way below, which builds a separate reference.
    if (trimmed == srsDescription_) return DuplicateServiceCoordRef(client);
    const std::string pe = ITrabex::SrsXmlToPeString(trimmed, &status_);
    if (pe.empty()) {
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    if (!client.Init(pe)) {
      Fail(client.GetLastErrorId(), client.GetLastErrorText());
      Fail(kStoreSrsNotCreated, "Failed to create SRS object from PE string. ");
      return false;
    }
    return SetClientSrsOnTransformer(clientSrs);
  });
}

bool TxRasterItemStore::SetClientXyDomain(const TxEnvelope& serviceExtent,
                                          const TxEnvelope& aoiEnvelope, int32_t sameSrs,
                                          TxCoordRef& client) {
  // With the same reference as the service, the layer's envelope is the domain. Otherwise the
  // domain joins the widened service extent with the widened area of interest, so that coordinates
  // of both fall inside.
  return Guard(false, [&] {
    TxEnvelope domain;
    if (sameSrs != 0) {
      domain = layerEnvelope_;
    } else {
      domain = serviceExtent;
      domain.Expand(2.5, true);
      domain.Union(aoiEnvelope.GetExpandedEnvelope(0.01, true));
    }
    if (!client.SetXyDomain(domain)) {
      Fail(kStoreXyDomain, "Failed to set the SRS XY domain. ");
      return false;
    }
    if (!client.ShiftAdjustSpatialXyDomain(domain)) {
      Fail(client.GetLastErrorId(), client.GetLastErrorText());
      Fail(kStoreXyDomain, "Failed to set the SRS XY domain. ");
      return false;
    }
    return true;
  });
}

// Limits the extent for kind 1; other kinds pass. Both sides must be below 30: 29.9 by 10 passes,
// 30 by 10 does not. A shape without an extent is judged by the service envelope.
bool TxRasterItemStore::IsExtentWithinSpan(int32_t kind, const TxShape& shape) {
  return Guard(false, [&] {
    if (kind != 1) return true;
    TxEnvelope extent;
    if (!shape.GetExtent(extent)) extent = serviceEnvelope_;
    return std::fabs(extent.YMax - extent.YMin) < 30.0 &&
           std::fabs(extent.XMax - extent.XMin) < 30.0;
  });
}

// Widens the envelope outward to whole cells counted from the XMin and YMin of bounds, then clips
// it to bounds. With bounds from 0 to 100 and cells of 10, 12 to 38 becomes 10 to 40.
TxEnvelope TxRasterItemStore::SnapEnvelopeToGrid(const TxEnvelope& bounds,
                                                 const TxEnvelope& envelope, double cellWidth,
                                                 double cellHeight) {
  // Tolerance in cells, so that rounding noise does not add a cell. With cells of 10 from 0, a
  // minimum of 29.99999 gives 2.999999 + 0.00001, floor 3 and edge 30; without it the edge would
  // fall to 20.
  constexpr double t = 0.00001;
  const double ox = bounds.XMin;
  const double oy = bounds.YMin;
  double xMin = std::floor((envelope.XMin - ox) / cellWidth + t) * cellWidth + ox;
  double xMax = std::ceil((envelope.XMax - ox) / cellWidth - t) * cellWidth + ox;
  double yMin = std::floor((envelope.YMin - oy) / cellHeight + t) * cellHeight + oy;
  double yMax = std::ceil((envelope.YMax - oy) / cellHeight - t) * cellHeight + oy;
  // The negated comparisons also catch NaN, which a cell size of 0 produces, and send it back to
  // the bounds.
  if (!(xMin > ox)) xMin = ox;
  if (!(yMin > oy)) yMin = oy;
  if (!(xMax < bounds.XMax)) xMax = bounds.XMax;
  if (!(yMax < bounds.YMax)) yMax = bounds.YMax;
  return TxEnvelope(xMin, yMin, xMax, yMax);
}

// Averages the four corners: for 0 to 10 by 0 to 4, x is 20 * 0.25 = 5 and y is 8 * 0.25 = 2. A
// shape without an extent gives a default Point, with no item in the status.
Pixmor::Point TxRasterItemStore::ExtentCentre(const TxShape& shape) {
  return Guard(Pixmor::Point(), [&] {
    TxEnvelope extent;
    if (!shape.GetExtent(extent)) return Pixmor::Point();
    const Pixmor::Point corners[] = {extent.UpperLeft(), extent.UpperRight(), extent.LowerRight(),
                                     extent.LowerLeft()};
    Pixmor::Point centre;
    for (const Pixmor::Point& c : corners) {
      centre.x += c.x;
      centre.y += c.y;
    }
    centre.x *= 0.25;
    centre.y *= 0.25;
    centre.z = 0.0;
    return centre;
  });
}

// ---------------------------------------------------------------------------------------------
// Layers

bool TxRasterItemStore::FreeLayers() {
  if (!layers_) return true;
  bool ok = true;
  for (std::unique_ptr<TxLayer>& layer : *layers_) {
    if (!layer) continue;
    try {
      const uint32_t count = layer->ItemIdCount();
      // Ids start at 1, so the loop includes count. The layer holds the blob records as plain
      // pointers, so they are deleted here, before Clear, while the ids still lead to them.
      for (uint32_t id = 1; id <= count; ++id) {
        delete static_cast<RasterBlobInfo*>(layer->GetAttribute(id));
      }
      layer->Clear();
      layer.reset();
    } catch (...) {
      ok = false;
    }
  }
  layers_.reset();
  ForgetRasterGroups();
  return ok;
}

TxLayer* TxRasterItemStore::FirstLayer() const {
  if (!layers_ || layers_->empty()) return nullptr;
  return layers_->front().get();
}

// ---------------------------------------------------------------------------------------------
// Disk caches

std::unique_ptr<DiskCache> TxRasterItemStore::CreateDiskCache() {
  return Guard(nullptr, [&]() -> std::unique_ptr<DiskCache> {
    std::unique_ptr<DiskCache> cache(new (std::nothrow) DiskCache());
    if (!cache) {
      Fail(kStoreOutOfMemory, "Object creation failed, out-of-memory. ");
      Fail(kStoreNoDiskCacheObject, "Failed to create Disk Cache object. ");
      return nullptr;
    }
    // The cache lives in a private folder that only this user can open, and nothing else ever
    // reads its files, so the blobs are kept as they are (no scrambling).
    if (!cache->Open(false, true, false)) {
      Fail(kStoreDiskCacheNotOpened, cache->GetLastError());
      Fail(kStoreDiskCacheNotOpened, "Failed to open Disk Cache. ");
      return nullptr;
    }
    return cache;
  });
}

bool TxRasterItemStore::AddDiskCache() {
  return Guard(false, [&] {
    std::unique_ptr<DiskCache> cache = CreateDiskCache();
    if (!cache) return false;
    if (!diskCaches_) diskCaches_ = std::make_unique<std::vector<std::unique_ptr<DiskCache>>>();
    diskCaches_->push_back(std::move(cache));
    return true;
  });
}

DiskCache* TxRasterItemStore::CurrentDiskCache() const {
  if (!diskCaches_ || diskCaches_->empty()) return nullptr;
  return diskCaches_->back().get();
}

// The limit is checked against the size reached so far, not the size of the next blob, so a write
// that crosses it still lands in the old cache and the next check asks for a new one.
bool TxRasterItemStore::NeedsNewDiskCache() const {
  const DiskCache* cache = CurrentDiskCache();
  if (cache == nullptr) return true;
  return cache->Size() >= kDiskCacheLimit;
}

// Replaces the caches, which drops their files. With noFirstCache the list stays empty, so
// NeedsNewDiskCache answers true until AddDiskCache has run.
bool TxRasterItemStore::ResetDiskCaches(bool noFirstCache) {
  return Guard(false, [&] {
    FreeDiskCaches();
    diskCaches_.reset(new (std::nothrow) std::vector<std::unique_ptr<DiskCache>>());
    if (!diskCaches_) {
      Fail(kStoreOutOfMemory, "Object creation failed, out-of-memory. ");
      return false;
    }
    return noFirstCache ? true : AddDiskCache();
  });
}

bool TxRasterItemStore::FreeDiskCaches() {
  if (!diskCaches_) return true;
  bool ok = true;
  for (std::unique_ptr<DiskCache>& cache : *diskCaches_) {
    try {
      cache.reset();
    } catch (...) {
      ok = false;
    }
  }
  diskCaches_.reset();
  return ok;
}

bool TxRasterItemStore::WriteBlob(DiskCache* cache, const void* data, uint32_t size,
                                  uint64_t& offset) {
  return CacheTransfer(cache, kStoreCacheWrite, "An attempted write to disk cache failed. ",
                       [&](DiskCache& c) { return c.Write(data, size, offset); });
}

bool TxRasterItemStore::AppendBlob(DiskCache* cache, const void* data, uint32_t size,
                                   uint64_t& offset) {
  return CacheTransfer(cache, kStoreCacheWrite, "An attempted write to disk cache failed. ",
                       [&](DiskCache& c) { return c.Append(data, size, offset); });
}

bool TxRasterItemStore::FlushDiskCaches() {
  if (!diskCaches_) return true;
  bool ok = true;
  for (const std::unique_ptr<DiskCache>& cache : *diskCaches_) {
    // The transfer stands left of the &&, so the remaining caches are flushed even after one has
    // failed.
    ok = CacheTransfer(cache.get(), kStoreCacheWrite, "An attempted write to disk cache failed. ",
                       [](DiskCache& c) { return c.Flush(); }) &&
         ok;
  }
  return ok;
}

bool TxRasterItemStore::ReadBlob(DiskCache* cache, uint64_t offset, uint32_t size, void* buffer) {
  return CacheTransfer(cache, kStoreCacheRead, "An attempted read from disk cache failed. ",
                       [&](DiskCache& c) { return c.Read(offset, size, buffer); });
}

// Shared path of reads, writes and flushes. The cache's own error is added first, so the general
// text ends up in front of it; with no cache there is just the general text.
bool TxRasterItemStore::CacheTransfer(DiskCache* cache, int32_t id, const char* failure,
                                      const std::function<bool(DiskCache&)>& transfer) {
  return Guard(false, [&] {
    if (cache == nullptr) {
      Fail(id, failure);
      return false;
    }
    if (!transfer(*cache)) {
      Fail(id, cache->GetLastError());
      Fail(id, failure);
      return false;
    }
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Factory

IRasterItemStore* IRasterItemStore::Create(quarloVelxDbType type) {
  if (type != quarloVelxDbDefault && type != quarloVelxDbMemory) return nullptr;
  try {
    return new (std::nothrow) TxRasterItemStore();
  } catch (...) {
    return nullptr;
  }
}

int32_t IRasterItemStore::Destroy(IRasterItemStore** store) {
  if (store == nullptr) return 0;
  try {
    // The caller's pointer is set to null before the delete, so it does not dangle even if the
    // delete throws. Deleting null does nothing, so a second Destroy gives 1 as well.
    IRasterItemStore* held = *store;
    *store = nullptr;
    delete held;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace QUARLO::Veldra::ServiceCore

namespace QUARLO::Veldra::TarnexUtility {

// Converts through a flat array of x and y pairs: (1, 2) and (3, 4) travel as 1, 2, 3, 4. The
// points are written back after the full count has been converted, so on failure the caller's
// values are untouched; z is not changed in either case.
bool SrsXformerHelper::Transform(std::vector<Pixmor::Point>& points) {
  if (points.empty() || transformer_ == nullptr) return false;
  std::vector<double> xy;
  try {
    xy.resize(points.size() * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    xy[2 * i] = points[i].x;
    xy[2 * i + 1] = points[i].y;
  }
  const int32_t n = static_cast<int32_t>(points.size());
  if (transformer_->TransformPoints(xy.data(), n, direction_) != n) return false;
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].x = xy[2 * i];
    points[i].y = xy[2 * i + 1];
  }
  return true;
}

}  // namespace QUARLO::Veldra::TarnexUtility
