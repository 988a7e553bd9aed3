// The store implementation: the service's spatial reference, envelope and boundary, its one
// shape layer of raster groups, its disk caches and its service-level settings.
// Every public operation holds the store's lock for its whole run; the store owns its
// transformer, layers, caches and (through the layer records) every raster group.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/pixmor/transformer.h"
#include "outside/trabex/itrabex.h"
#include "outside/trabex/range.h"
#include "outside/trabex/tx_coord_ref.h"
#include "outside/trabex/tx_envelope.h"
#include "outside/trabex/tx_layer.h"
#include "outside/trabex/tx_shape.h"
#include "rasterprocess/raster_value_records.h"
#include "store/active_critical_section.h"
#include "store/disk_cache.h"
#include "store/raster_item_store.h"
#include "store/raster_records.h"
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
inline constexpr int32_t kStoreXyDomain = 0x803E;
inline constexpr int32_t kStoreUnknownException = 0x80FE;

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
  int32_t Commit() override;
  [[nodiscard]] const GeneralUtilityLib::Status& GetStatus() const override { return status_; }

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
  bool ReadBlob(DiskCache* cache, uint64_t offset, uint32_t size, void* buffer);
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
  [[nodiscard]] size_t RasterGroupCount() const { return rasterGroups_.size(); }

 private:
  // Runs one public operation in its frame: lock, fresh status with the operation's source,
  // the body, and a catch-all that records 0x80FE and gives failResult.
  template <typename Body>
  int32_t RunOperation(const char* name, int32_t failResult, Body&& body);
  bool LoadServiceProperties(uint32_t size, const void* definition,
                             TarnexUtility::Range<double>& pixelSizeRange, std::string& srs);
  bool InitBody(uint32_t size, const void* definition);
  void CloseBody();
  void Fail(int32_t id, const std::string& message);
  void FailUnknown();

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
  std::map<std::string, RasterBlobInfo*, CaseInsensitiveLess> rasterGroups_;
  std::vector<std::string> allowedMosaicMethods_;
  mutable GeneralUtilityLib::ActiveCriticalSection lock_;
};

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
  uint32_t flags_;
  double first_;
  double second_;
  ITrabex* transformer_;
  int32_t direction_;
};

}  // namespace QUARLO::Veldra::TarnexUtility
