// The service definition data provider: hands one editor image service to the image service
// core as name/value map buffers, polygon buffers and raster group / raster item buffers.
// Not thread-safe: one caller drives one provider. The provider shares the image service and GIS
// objects it is given and owns its workspace and raster item generator; it cannot be copied.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "outside/corvel/image_service_workspace.h"
#include "outside/corvel/raster_item_generator.h"
#include "outside/corvel/service_data_provider.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside/selvobjects/geometry.h"
#include "rasterprocess/raster_value_records.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"

#define DATORA_EXPORT __attribute__((visibility("default")))

namespace Editora {

class DATORA_EXPORT VelxDefDataProvider : public QUARLO::Veldra::ServiceCore::IServiceDataProvider,
                                          public virtual QUARLO::Veldra::Global::IObject,
                                          public virtual QUARLO::Veldra::Global::Object {
 public:
  VelxDefDataProvider();
  // Copies would share the owned workspace and generator: not allowed.
  VelxDefDataProvider(const VelxDefDataProvider&) = delete;
  VelxDefDataProvider& operator=(const VelxDefDataProvider&) = delete;
  ~VelxDefDataProvider() override;

  // IServiceDataProvider
  [[nodiscard]] std::string GetServiceName() override;
  [[nodiscard]] std::string GetServiceDefinitionSource() override;
  [[nodiscard]] int GetServiceDefinition(uint32_t* size, void* buffer) override;
  [[nodiscard]] int GetServiceBoundary(uint32_t* size, void* buffer) override;
  [[nodiscard]] uint32_t GetRasterGroupCount() override;
  [[nodiscard]] int SelectRasterGroup(uint32_t index) override;
  [[nodiscard]] int GetRasterGroupProperties(uint32_t* size, void* buffer) override;
  [[nodiscard]] int GetRasterGroupData(uint32_t* size, void* buffer) override;
  [[nodiscard]] uint32_t GetRasterItemCount() override;
  [[nodiscard]] int SelectRasterItem(uint32_t index) override;
  [[nodiscard]] int GetRasterItemProperties(uint32_t* size, void* buffer) override;
  [[nodiscard]] int GetRasterItemData(uint32_t* size, void* buffer) override;

  // 1 when the service has a footprint layer in its service layer; 0 with the reason.
  [[nodiscard]] virtual int LoadService(std::shared_ptr<IImageService> service);
  // The request area (in the given reference text, or the service's when blank) over nCols x
  // nRows cells. 0 for an empty polygon, a service without a spatial reference or no cells.
  [[nodiscard]] virtual int SetAoi(const QUARLO::Veldra::Pixmor::Polygon& aoi,
                                   const std::string& aoiSrs, uint32_t nCols, uint32_t nRows);
  // The client application's request area (any spatial reference) over nCols x nRows cells; it
  // reports the usage record. It does not count as a polygon AOI for the group query.
  [[nodiscard]] virtual int SetAoi(const QUARLO::Veldra::Selv::IGeometry* aoi, uint32_t nCols,
                                   uint32_t nRows);
  // Only the maximum limits the group query; 0 means no maximum. 1.
  [[nodiscard]] virtual int SetSearchPixelSizes(double minPixelSize, double maxPixelSize);
  // The feature's shape as GML; "" (with the reason in the status) for no feature or a shape
  // that gives none.
  [[nodiscard]] virtual std::string GetGmlOfSelectedRaster(
      const QUARLO::Veldra::Selv::IFeature* feature);
  // Has the raster definition generator of that name describe the source item as the selected
  // group's raster (its footprint shape and the service's spatial reference, band count, pixel
  // type and bit depth); 1, or 0 on any failure (without status items).
  [[nodiscard]] virtual int GenerateRPDefs(const std::string& generatorName,
                                           const std::string& sourceItem);
  // The entries the last GenerateRPDefs generated.
  [[nodiscard]] const std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry>& GeneratedRPDefs()
      const {
    return generatedRPDefs;
  }

  // Status ids of the provider's items.
  static constexpr uint32_t kNotInitialized = 0x4801;
  static constexpr uint32_t kNoGenerator = 0x4802;
  static constexpr uint32_t kNullService = 0x4803;
  static constexpr uint32_t kNullServiceLayer = 0x4804;
  static constexpr uint32_t kNullFootprintLayer = 0x4805;
  static constexpr uint32_t kXmlLoadFailed = 0x4806;
  static constexpr uint32_t kEmptyDefinition = 0x4807;
  static constexpr uint32_t kMissingSection = 0x4808;
  static constexpr uint32_t kBadGroupIndex = 0x4809;
  static constexpr uint32_t kNoRasterItem = 0x480A;
  static constexpr uint32_t kWorkspaceCreate = 0x480B;
  static constexpr uint32_t kWorkspaceInit = 0x480C;
  static constexpr uint32_t kGeneratorCreate = 0x480D;
  static constexpr uint32_t kRPDefLoad = 0x480E;
  static constexpr uint32_t kGenerate = 0x480F;
  static constexpr uint32_t kBadItemIndex = 0x4810;
  static constexpr uint32_t kItemInit = 0x4811;
  static constexpr uint32_t kNoRasterIdField = 0x4815;
  static constexpr uint32_t kNoGroupFeature = 0x4817;
  static constexpr uint32_t kBadFootprint = 0x4818;
  static constexpr uint32_t kNoRasterSource = 0x4819;
  static constexpr uint32_t kNullCursor = 0x481A;
  static constexpr uint32_t kNullFeature = 0x481B;
  static constexpr uint32_t kNoSelection = 0x481C;
  static constexpr uint32_t kNullBoundary = 0x481D;
  static constexpr uint32_t kBadFidEntry = 0x481E;
  static constexpr uint32_t kSetVariables = 0x4820;
  static constexpr uint32_t kInvalidLayer = 0x4821;
  static constexpr uint32_t kMissingField = 0x4822;
  static constexpr uint32_t kNoFeatureClass = 0x4823;
  static constexpr uint32_t kFatal = 0x48FF;

 private:
  // The service's group layer; null (with kNullServiceLayer in the status) when it has none.
  std::shared_ptr<IServiceGroupLayer> ServiceGroupLayer(IImageService* service);
  // The footprint layer's feature class; null (with kNoFeatureClass in the status) when missing.
  QUARLO::Veldra::Selv::FeatureClassPtr FootprintFeatureClass();
  // The feature class of a valid layer; null with kInvalidLayer or kNoFeatureClass in the status.
  QUARLO::Veldra::Selv::FeatureClassPtr LayerFeatureClass(
      const QUARLO::Veldra::Selv::FeatureLayerPtr& layer);
  virtual int isServiceInitialized();
  virtual int isTrabexInitialized();
  virtual int isRasterItemGenInitialized();
  virtual int isRasterItemInitialized();
  virtual QUARLO::Veldra::Selv::FeaturePtr GetSelectedFeature(
      const QUARLO::Veldra::Selv::FeatureLayerPtr& layer);
  // GetSelectedFeature's row through an index of the class's rows by raster id (a text field),
  // made on the first lookup in the class: a service's groups are selected one after another, and
  // a query per group would read the whole table each time. Null when the index cannot tell (the
  // caller then queries); *absent set when the index, made by this call, has no such row.
  QUARLO::Veldra::Selv::FeaturePtr IndexedFeature(
      const QUARLO::Veldra::Selv::FeatureClassPtr& featureClass, int32_t idField, bool* absent);
  virtual int ConvertSrs(const QUARLO::Veldra::Selv::IGeometry* input,
                         QUARLO::Veldra::Selv::GeometryPtr& output);
  virtual int GetBoundaryShape(QUARLO::Veldra::Pixmor::Polygon& boundary);
  virtual int UpdateMaxPixelSizeWithDefault(QUARLO::Veldra::Global::NameValueMap& map,
                                            std::string key);
  virtual QUARLO::Veldra::Global::NameValueMap GetHashtableAsNameValueMap(
      const QUARLO::Veldra::GeneralUtility::Hashtable* table);

  // Runs an operation in the catch-all frame: an exception becomes the item "Unknown fatal error
  // occured in 'VelxDefDataProvider.<operation>()'." and the result failResult.
  template <typename Body, typename Result = std::invoke_result_t<Body&>>
  Result Guarded(const char* operation, std::type_identity_t<Result> failResult, Body&& body);
  std::string ServiceSrsXml();
  // A footprint field value by the field rule (own field, then "{table}.field" in the joined row).
  bool FieldValue(const std::string& name, std::string& value);

  std::shared_ptr<IImageService> imageService;
  QUARLO::Veldra::Selv::FeatureLayerPtr footprintLayer;
  std::vector<std::string> groupFidList;
  QUARLO::Veldra::Selv::FeaturePtr selectedFeature;
  QUARLO::Veldra::Selv::FeaturePtr seamlineFeature;
  QUARLO::Veldra::Selv::FeaturePtr relatedRow;
  std::unique_ptr<QUARLO::Veldra::ServiceCore::IImageServiceWorkspace> workspace;
  std::unique_ptr<QUARLO::Veldra::ServiceCore::IRasterItemGenerator> rasterItemGenerator;
  QUARLO::Veldra::ServiceCore::IRasterItem* currentRasterItem = nullptr;
  QUARLO::Veldra::Global::NameValueMap serviceDefinitionMap;
  QUARLO::Veldra::Global::NameValueMap groupPropertiesMap;
  QUARLO::Veldra::Global::NameValueMap itemPropertiesMap;
  QUARLO::Veldra::Pixmor::Polygon footprintPolygon;
  QUARLO::Veldra::Pixmor::Polygon seamlinePolygon;
  std::string rasterId;
  std::unique_ptr<std::vector<std::string>> metadataFields;
  QUARLO::Veldra::Selv::GeometryPtr aoiGeometry;
  double requestPixelSize = 0.0;
  double minSearchPixelSize = 0.0;
  double maxSearchPixelSize;
  uint32_t rasterGroupCount = 0xFFFFFFFFu;
  bool transformerReady = false;
  bool aoiSet = false;
  std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry> generatedRPDefs;
  // IndexedFeature's index: the object id of the first row of each raster id, in one class.
  std::weak_ptr<QUARLO::Veldra::Selv::IFeatureClass> indexedClass;
  std::unordered_map<std::string, int64_t> rowsByRasterId;
};

}  // namespace Editora
