// The store implementation: the service's spatial reference, envelope and boundary, its one
// shape layer of raster groups, its disk caches and its service-level settings.
// Every public operation holds the store's lock for its whole run; the store owns its
// transformer, layers, caches and (through the layer records) every raster group.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside_raster/pixmor/transformer.h"
#include "outside_raster/trabex/itrabex.h"
#include "outside_raster/trabex/range.h"
#include "outside_raster/trabex/tx_coord_ref.h"
#include "outside_raster/trabex/tx_envelope.h"
#include "outside_raster/trabex/tx_layer.h"
#include "outside_raster/trabex/tx_shape.h"
#include "rasterprocess/raster_value_records.h"
#include "store/active_critical_section.h"
#include "store/disk_cache.h"
#include "store/raster_item_store.h"
#include "store/raster_records.h"
#include "store/selection_criteria.h"
#include "utility/catch_all.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ServiceCore {

// Status ids of the store.
inline constexpr int32_t kStoreInvalidDefinition = 0x8002;
inline constexpr int32_t kStoreDefinitionNotLoaded = 0x8003;
inline constexpr int32_t kStorePropertiesNotLoaded = 0x8004;
inline constexpr int32_t kStoreNoSrs = 0x8005;
inline constexpr int32_t kStoreLibraryInit = 0x8006;
inline constexpr int32_t kStoreSrsNotCreated = 0x8007;
inline constexpr int32_t kStoreSrsNotDuplicated = 0x8008;
inline constexpr int32_t kStoreEmptyExtent = 0x800B;
inline constexpr int32_t kStoreOutOfMemory = 0x800C;
inline constexpr int32_t kStoreNoLayer = 0x800D;
inline constexpr int32_t kStoreNoDiskCacheObject = 0x800E;
inline constexpr int32_t kStoreDiskCacheNotOpened = 0x800F;
inline constexpr int32_t kStoreCacheWrite = 0x8010;
inline constexpr int32_t kStoreCacheRead = 0x8011;
inline constexpr int32_t kStoreModifySrs = 0x8009;
inline constexpr int32_t kStoreInvalidExtent = 0x800A;
inline constexpr int32_t kStoreInvalidGroupData = 0x8012;
inline constexpr int32_t kStoreNoLayerFound = 0x8013;
inline constexpr int32_t kStorePolygonNotLoaded = 0x8014;
inline constexpr int32_t kStoreNoFootprint = 0x8015;
inline constexpr int32_t kStoreNoShapeAttribute = 0x8017;
inline constexpr int32_t kStoreShapeNotConverted = 0x8018;
inline constexpr int32_t kStoreShapeNotAdded = 0x8019;
inline constexpr int32_t kStoreInvalidGroupProperties = 0x801A;
inline constexpr int32_t kStoreGroupPropertiesNotLoaded = 0x801B;
inline constexpr int32_t kStoreInvalidItemProperties = 0x801C;
inline constexpr int32_t kStoreItemPropertiesNotLoaded = 0x801D;
inline constexpr int32_t kStoreNoItemEntry = 0x801E;
inline constexpr int32_t kStoreInvalidItem = 0x801F;
inline constexpr int32_t kStoreNoItemProperties = 0x8020;
inline constexpr int32_t kStoreInvalidCriteria = 0x8021;
inline constexpr int32_t kStoreInvalidAoi = 0x8022;
inline constexpr int32_t kStoreInvalidSelectionBuffer = 0x8024;
inline constexpr int32_t kStoreInvalidItemPixelSize = 0x8025;
inline constexpr int32_t kStoreInvalidPixelSize = 0x8026;
inline constexpr int32_t kStorePixelSizeOutOfRange = 0x8027;
inline constexpr int32_t kStoreSearchFailed = 0x8028;
inline constexpr int32_t kStoreNothingSelected = 0x8029;
inline constexpr int32_t kStoreOrderingFailed = 0x802A;
inline constexpr int32_t kStoreInvalidInputs = 0x802C;
inline constexpr int32_t kStoreInvalidHitGroup = 0x802F;
inline constexpr int32_t kStoreInvalidHitItem = 0x8030;
inline constexpr int32_t kStoreSearchAborted = 0x8032;
inline constexpr int32_t kStoreUpdateFailed = 0x8033;
inline constexpr int32_t kStoreInvalidGroupId = 0x8034;
inline constexpr int32_t kStoreGroupNotFound = 0x8035;
inline constexpr int32_t kStoreGroupWithoutItems = 0x8036;
inline constexpr int32_t kStoreItemNotFound = 0x8037;
inline constexpr int32_t kStoreTooManyRasters = 0x8038;
inline constexpr int32_t kStoreAoiOutside = 0x8039;
inline constexpr int32_t kStoreNoLockList = 0x803A;
inline constexpr int32_t kStoreInvalidGroupName = 0x803B;
inline constexpr int32_t kStoreClientToService = 0x803C;
inline constexpr int32_t kStoreServiceToClient = 0x803D;
inline constexpr int32_t kStoreXyDomain = 0x803E;
inline constexpr int32_t kStoreInvalidServiceExtent = 0x803F;
inline constexpr int32_t kStoreInvalidShapeWarning = 0x8041;
inline constexpr int32_t kStoreUnknownException = 0x80FE;

// Texts shared by the store's sources.
inline constexpr char kStoreQualifiedPrefix[] = "QUARLO::Veldra::ServiceCore::TxRasterItemStore::";
inline constexpr char kStoreSourcePrefix[] = "Storia.TxRasterItemStore.";
inline constexpr char kStoreUnknownExceptionText[] = "Unknown exception occured. ";
inline constexpr char kStoreOutOfMemoryText[] = "Object creation failed, out-of-memory. ";

// A cache file is full once it reaches 512 MiB; the next raster group starts a new one.
inline constexpr int64_t kDiskCacheLimit = 0x20000000;

// Orders texts without regard to ASCII case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class TxRasterItemStore : public IRasterItemStore {
 public:
  TxRasterItemStore();
  ~TxRasterItemStore() override;
  TxRasterItemStore(const TxRasterItemStore&) = delete;
  TxRasterItemStore& operator=(const TxRasterItemStore&) = delete;

  int32_t Init(uint32_t size, const void* serviceDefinition) override;
  int32_t Close() override;
  int32_t AddRasterGroupProperties(uint32_t size, const void* properties) override;
  int32_t AddRasterGroupData(uint32_t size, const void* data) override;
  int32_t AddRasterItemProperties(uint32_t size, const void* properties) override;
  int32_t AddRasterItemData(uint32_t size, const void* data) override;
  int32_t Commit() override;
  int32_t SelectRasterItem(const char* groupId, const char* itemId,
                           std::vector<SelectedRasterItem>* selection) override;
  int32_t SelectRasterItems(const Pixmor::Aoi* aoi, const Pixmor::Envelope* serviceExtent,
                            int32_t* coverage, std::vector<SelectedRasterItem>* selection,
                            std::vector<std::string>* candidateNames,
                            std::vector<double>* searchedPixelSizes) override;
  int32_t GetRasterItemData(const RasterItemEntry* item, void* itemBuffer,
                            void* groupBuffer) override;
  [[nodiscard]] const GeneralUtilityLib::Status& GetStatus() const override { return status_; }

  // Raster groups.
  // The layer that hosts the group records: the store's only layer, whatever the pixel size.
  [[nodiscard]] TarnexUtility::TxLayer* FindLayerForPixelSize(double pixelSize);
  // The group whose data was added last, or null (with the layer's error in the status).
  [[nodiscard]] RasterBlobInfo* CurrentGroupRecord();
  // The group's stored seamline as a shape in the service SRS.
  bool GetSeamline(const RasterBlobInfo& group, TarnexUtility::TxShape& shape);
  // A footprint or seamline outline as a shape; an outline the shape library finds invalid is
  // replaced by its bounding box, with a warning to the global reporter when warn is set.
  static bool ConvertPxPolygonToTxShape(const Pixmor::Polygon& polygon, bool isFootprint,
                                        const TarnexUtility::TxCoordRef& coordRef, bool warn,
                                        int32_t recordNumber, const std::string& source,
                                        TarnexUtility::TxShape& shape);
  // The group loaded under the RasterId (any case), or null.
  [[nodiscard]] RasterBlobInfo* FindRasterGroup(const std::string& rasterId) const;

  // Selection.
  // The layer search's callback: turns the suitable items of one group into candidates.
  static int32_t CollectHit(void* criteria, const TarnexUtility::TxShapeRecord* record,
                            int32_t recordId, const void* attribute, int16_t pass,
                            uint32_t* hitCount);
  static bool ComputeAoiCellSize(const TarnexUtility::TxEnvelope& envelope, uint32_t rows,
                                 uint32_t columns, double& cellX, double& cellY);
  double ComputeAoiPixelSizeInMeters(const TarnexUtility::TxShape& shape, uint32_t rows,
                                     uint32_t columns);
  void SetDensifyDistance(int32_t side, int32_t kind, int32_t count, double distance);
  static int32_t ComputeCoverage(double meanCellSize, double aoiArea, double remainingArea);
  bool ProjectAoiToServiceSrs(const TarnexUtility::TxEnvelope& envelope,
                              const TarnexUtility::TxCoordRef& client, bool same,
                              int32_t projectionOption, TarnexUtility::TxShape& rectangle,
                              TarnexUtility::TxShape& remaining, TarnexUtility::TxShape& search);
  bool AppendSelectedRasterItem(const SearchHit& hit, const TarnexUtility::TxShape& clip,
                                const TarnexUtility::TxEnvelope& visibleExtent, bool seamlinesUsed,
                                double conversionFactor,
                                const TarnexUtility::TxEnvelope& aoiEnvelope, double cellX,
                                double cellY, std::vector<SelectedRasterItem>& selection);

  // Makes "ClientProperties/MosaicMethod" of the map one of the service's allowed methods; a
  // method that is not allowed becomes the service default, with a warning to the global
  // reporter when warn is set.
  void RestrictRequestedMosaicMethodToAllowedList(Global::NameValueMap& properties, bool warn,
                                                  const std::string& source) const;

  // Spatial reference and extent.
  bool InitServiceSrs(const std::string& srsXml);
  bool CreateLayer(const TarnexUtility::Range<double>& range, int32_t lockPolicy);
  bool CreateClientCoordRef(const std::string& clientSrs, TarnexUtility::TxCoordRef& client);
  bool DuplicateServiceCoordRef(TarnexUtility::TxCoordRef& client);
  bool SetClientSrsOnTransformer(const std::string& srs);
  bool SetClientXyDomain(const TarnexUtility::TxEnvelope& serviceExtent,
                         const TarnexUtility::TxEnvelope& aoiEnvelope, int32_t sameSrs,
                         TarnexUtility::TxCoordRef& client);
  bool IsExtentWithinSpan(int32_t kind, const TarnexUtility::TxShape& shape);
  static TarnexUtility::TxEnvelope SnapEnvelopeToGrid(const TarnexUtility::TxEnvelope& bounds,
                                                      const TarnexUtility::TxEnvelope& envelope,
                                                      double cellWidth, double cellHeight);
  Pixmor::Point ExtentCentre(const TarnexUtility::TxShape& shape);

  // Layers.
  bool FreeLayers();
  [[nodiscard]] TarnexUtility::TxLayer* FirstLayer() const;

  // Disk caches.
  bool WriteBlob(DiskCache* cache, const void* data, uint32_t size, uint64_t& offset);
  // WriteBlob through the cache's staging buffer: the blobs of groups and items being added. The
  // staged blobs reach the file before any read of the cache, and at Commit.
  bool AppendBlob(DiskCache* cache, const void* data, uint32_t size, uint64_t& offset);
  // Writes every cache's staged blobs; false with 0x8010 when a cache could not.
  bool FlushDiskCaches();
  bool ReadBlob(DiskCache* cache, uint64_t offset, uint32_t size, void* buffer);
  // One read or write of a cache: on failure `failure` (after the cache's own error) under `id`.
  bool CacheTransfer(DiskCache* cache, int32_t id, const char* failure,
                     const std::function<bool(DiskCache&)>& transfer);
  std::unique_ptr<DiskCache> CreateDiskCache();
  bool AddDiskCache();
  [[nodiscard]] DiskCache* CurrentDiskCache() const;
  [[nodiscard]] bool NeedsNewDiskCache() const;
  bool ResetDiskCaches(bool noFirstCache);
  bool FreeDiskCaches();
  [[nodiscard]] size_t DiskCacheCount() const { return diskCaches_ ? diskCaches_->size() : 0; }

  // Service settings, as Init read them.
  [[nodiscard]] const TarnexUtility::TxCoordRef& ServiceCoordRef() const {
    return serviceCoordRef_;
  }
  [[nodiscard]] const std::string& SrsDescription() const { return srsDescription_; }
  [[nodiscard]] TarnexUtility::ITrabex* Transformer() const { return transformer_; }
  [[nodiscard]] const TarnexUtility::TxEnvelope& LayerEnvelope() const { return layerEnvelope_; }
  [[nodiscard]] const TarnexUtility::TxEnvelope& ServiceEnvelope() const {
    return serviceEnvelope_;
  }
  [[nodiscard]] const Pixmor::Polygon& ServiceBoundary() const { return serviceBoundary_; }
  [[nodiscard]] const Global::NameValueMap& ClientPropertyDefaults() const {
    return clientPropertyDefaults_;
  }
  [[nodiscard]] double ViewPointDefShiftX() const { return viewPointDefShiftX_; }
  [[nodiscard]] double ViewPointDefShiftY() const { return viewPointDefShiftY_; }
  [[nodiscard]] bool Transparency() const { return transparency_; }
  [[nodiscard]] bool ZOrderFieldExists() const { return zOrderFieldExists_; }
  [[nodiscard]] int32_t MaxRastersSelected() const { return maxRastersSelected_; }
  [[nodiscard]] const std::string& ServiceName() const { return serviceName_; }
  [[nodiscard]] const std::vector<std::string>& TileOrderFields() const { return tileOrderFields_; }
  [[nodiscard]] const std::vector<std::string>& AllowedMosaicMethods() const {
    return allowedMosaicMethods_;
  }
  [[nodiscard]] size_t RasterGroupCount() const;

 private:
  // Runs one public operation in its frame: lock, fresh status with the operation's source,
  // the body, and a catch-all that records 0x80FE and gives failResult. The *Body functions run
  // only so, with the lock held: their lambdas say REQUIRES(lock_).
  template <typename Body>
  int32_t RunOperation(const char* name, int32_t failResult, Body&& body);
  // Runs one step in the store's catch-all frame: an exception becomes 0x80FE at the front of the
  // status, and the step gives failResult.
  template <typename Body, typename Result = std::invoke_result_t<Body&>>
  Result Guard(std::type_identity_t<Result> failResult, Body&& body) {
    return GeneralUtilityLib::CatchAll(
        std::move(failResult), [this] { FailUnknown(); }, body);
  }
  bool LoadServiceProperties(uint32_t size, const void* definition,
                             TarnexUtility::Range<double>& pixelSizeRange, std::string& srs);
  bool InitBody(uint32_t size, const void* definition) REQUIRES(lock_);
  void CloseBody() REQUIRES(lock_);
  void Fail(int32_t id, const std::string& message);
  // Records 0x80FE at the front of the status; may throw (only ever called inside CatchAll).
  void FailUnknown();
  int32_t AddRasterGroupDataBody(uint32_t size, const void* data) REQUIRES(lock_);
  int32_t AddRasterGroupPropertiesBody(uint32_t size, const void* properties) REQUIRES(lock_);
  int32_t AddRasterItemPropertiesBody(uint32_t size, const void* properties) REQUIRES(lock_);
  int32_t AddRasterItemDataBody(uint32_t size, const void* data) REQUIRES(lock_);
  int32_t GetRasterItemDataBody(const RasterItemEntry* item, void* itemBuffer, void* groupBuffer)
      REQUIRES(lock_);
  int32_t SelectRasterItemBody(const char* groupId, const char* itemId,
                               std::vector<SelectedRasterItem>* selection) REQUIRES(lock_);
  int32_t SelectRasterItemsBody(const Pixmor::Aoi* aoi, const Pixmor::Envelope* serviceExtent,
                                int32_t* coverage, std::vector<SelectedRasterItem>* selection,
                                std::vector<std::string>* candidateNames,
                                std::vector<double>* searchedPixelSizes) REQUIRES(lock_);

  // The steps of SelectRasterItems, in the order they run. A step that fails records why in the
  // status; run.result holds the call's result where a step ends the call with one of its own.
  struct SelectionRun;
  // How a search pass ends: on to the next pass, on to the coverage (the AOI is covered), or out
  // of the call with run.result.
  enum class PassEnd { kNextPass, kFinish, kReturn };
  // Densification of footprints on their way to the client SRS, set by a pass's first footprint.
  struct FootprintDensify {
    bool set = false;
    int32_t count = 0;
    int32_t kind = TarnexUtility::kSrsKindNone;
  };
  bool CheckSelectionArguments(const Pixmor::Aoi* aoi, const Pixmor::Envelope* serviceExtent,
                               const int32_t* coverage,
                               const std::vector<SelectedRasterItem>* selection);
  // The client SRS, its relation to the service SRS, densification and XY domain.
  bool PrepareClientSrs(SelectionRun& run, const Pixmor::Envelope& serviceExtent);
  // The AOI as shapes in both SRSs, and its area.
  bool ProjectSelectionAoi(SelectionRun& run);
  // The client properties and the pixel sizes to search; false ends the call with run.result.
  bool ReadSearchPixelSizes(SelectionRun& run, const TarnexUtility::TxLayer& layer);
  // The search criteria from the client properties, and the cap on selected items.
  bool CreateSelectionCriteria(SelectionRun& run);
  // The ordering that the requested mosaic method asks for.
  void ApplyMosaicMethod(SelectionRun& run);
  bool ReadLockList(SelectionRun& run);
  Pixmor::Point ViewpointInServiceSrs(const SelectionRun& run);
  [[nodiscard]] int32_t TileOrderFieldIndex(const std::string& field) const;
  // One search of the layer at the pass's pixel size, and the walk over what it found.
  PassEnd RunSelectionPass(SelectionRun& run, TarnexUtility::TxLayer& layer, size_t pass);
  // The search shape of a later pass: the part of the AOI still uncovered, in the service SRS.
  bool RebuildSearchShape(SelectionRun& run);
  static bool IsFilteredMode(int32_t mode);
  static void RecordCandidateNames(SelectionRun& run);
  // The candidates that pass the lock list or attribute filter; their number.
  size_t FilterCandidates(SelectionRun& run);
  // The walk: each of the first n candidates claims the part of the AOI still uncovered. False
  // when the selection grew past the cap (it is then emptied).
  bool ClaimCandidates(SelectionRun& run, size_t n);
  // The candidate's footprint (or seamline) in the client SRS; false to pass the candidate by.
  bool ClientFootprint(const SelectionRun& run, const SearchHit& hit, FootprintDensify& densify,
                       TarnexUtility::TxShape& clientFootprint);
  // Adds the part of the candidate still visible to the selection; false past the cap.
  bool ClaimCandidate(SelectionRun& run, const SearchHit& hit,
                      const TarnexUtility::TxShape& clientFootprint);

  // Held by every public operation for its whole run (RunOperation).
  mutable GeneralUtilityLib::ActiveCriticalSection lock_;
  TarnexUtility::TxCoordRef serviceCoordRef_;
  std::string srsDescription_;
  TarnexUtility::ITrabex* transformer_ = nullptr;
  std::unique_ptr<std::vector<std::unique_ptr<TarnexUtility::TxLayer>>> layers_;
  double viewPointDefShiftX_ = 0.0;
  double viewPointDefShiftY_ = 0.0;
  TarnexUtility::TxEnvelope layerEnvelope_;
  TarnexUtility::TxEnvelope serviceEnvelope_;
  Pixmor::Polygon serviceBoundary_;
  std::unique_ptr<std::vector<std::unique_ptr<DiskCache>>> diskCaches_;
  Global::NameValueMap clientPropertyDefaults_;
  GeneralUtilityLib::Status status_;
  bool transparency_ = false;
  bool zOrderFieldExists_ = false;
  int32_t maxRastersSelected_ = 20;
  std::string serviceName_;
  std::vector<std::string> tileOrderFields_;
  // The groups by raster id (without regard to case): appended as they are added, ordered (the
  // group added last kept for an id) when one is first looked up after additions, so that a large
  // load keeps one pointer per group. Used under the store's lock.
  mutable std::vector<RasterBlobInfo*> rasterGroups_;
  mutable bool rasterGroupsOrdered_ = true;
  void OrderRasterGroups() const;
  void ForgetRasterGroups();
  std::vector<std::string> allowedMosaicMethods_;
};

template <typename Body>
int32_t TxRasterItemStore::RunOperation(const char* name, int32_t failResult, Body&& body) {
  using GeneralUtilityLib::ScopedCriticalSectionLock;
  const auto lockedFailure = [this] {
    ScopedCriticalSectionLock guard(&lock_, std::string());
    FailUnknown();
  };
  return GeneralUtilityLib::CatchAll(failResult, lockedFailure, [&] {
    ScopedCriticalSectionLock guard(&lock_, std::string(kStoreQualifiedPrefix) + name);
    // A failure of the body is recorded while the lock is still held, so no other operation sees
    // the Status change.
    return Guard(failResult, [&] {
      lock_.AssertHeld();  // the guard above holds it while this step runs
      status_.Clear(std::string(kStoreSourcePrefix) + name);
      return body();
    });
  });
}

}  // namespace QUARLO::Veldra::ServiceCore

namespace QUARLO::Veldra::TarnexUtility {

// Point transformer over the store's SRS transformer, for the densifier.
class SrsXformerHelper : public Pixmor::ITransformer {
 public:
  SrsXformerHelper(ITrabex* transformer, int32_t direction, double first, double second,
                   uint32_t flags)
      : flags_(flags),
        first_(first),
        second_(second),
        transformer_(transformer),
        direction_(direction) {}
  ~SrsXformerHelper() override { transformer_ = nullptr; }

  bool Transform(std::vector<Pixmor::Point>& points) override;

 private:
  // Kept with the helper; the point transformation itself needs only the transformer and the
  // direction.
  [[maybe_unused]] uint32_t flags_;
  [[maybe_unused]] double first_;
  [[maybe_unused]] double second_;
  ITrabex* transformer_;
  int32_t direction_;
};

}  // namespace QUARLO::Veldra::TarnexUtility
