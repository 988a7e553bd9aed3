// The editor's GIS utility functions: shapefiles and fields, selections and sorting, feature
// geometry and attributes, boundaries (unions), clipping, weeding, and conversions between
// geometries, polygon records and GML, over the GIS object model.
// Stateless static functions; each call works on the objects it is given, which the caller owns
// and uses from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/spatial_reference.h"
#include "rasterprocess/raster_value_records.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {

namespace Selv = QUARLO::Veldra::Selv;
using QUARLO::Veldra::GeneralUtility::Hashtable;
using QUARLO::Veldra::GeneralUtility::IStatus;

// Progress receiver of long functions: (progress, text, processName, result, status).
using LogEventCallback =
    std::function<bool(double, const std::string&, const std::string&, int, const IStatus*)>;

// Marker interface of the COM-visible class.
class ISelvUtility {
 public:
  virtual ~ISelvUtility() = default;
};

class SelvUtility : public ISelvUtility {
 public:
  // ---- Shapefiles and fields ----
  // Replaces any shapefile set at the path by an empty polygon shapefile with the fields and a
  // geometry field "Shape" in the reference (the undefined system for none). Throws
  // std::runtime_error when the platform cannot create it.
  static bool CreateShapeFile(const std::string& path, const std::vector<Selv::Field>& fields,
                              const Selv::SpatialReferencePtr& spatialReference);
  // A layer over the shapefile (with the reference when one is given); null with 0x5203.
  [[nodiscard]] static Selv::FeatureLayerPtr OpenShapeFile(
      const std::string& path, const Selv::SpatialReferencePtr& spatialReference, IStatus* status);
  static bool DeleteShapeFileDataSet(const std::string& path);
  // Writes the projection text and a line end into a new file; false when the file exists or
  // there is no reference.
  static bool ExportSrsToProjectionFile(const std::string& path,
                                        const Selv::SpatialReferencePtr& spatialReference);
  // A new dBase table (a lone ".dbf", the extension optional in the path) with the fields; a
  // table there is deleted first. Null when it cannot be made, and when the file belongs to a
  // shapefile (which is left as it is).
  [[nodiscard]] static Selv::TablePtr CreateDBaseFile(const std::string& path,
                                                      const std::vector<Selv::Field>& fields);
  static bool AddField(std::vector<Selv::Field>& fields, const std::string& name,
                       Selv::FieldType type, int32_t length, int32_t precision);
  static bool AddField(Selv::IFeatureClass* featureClass, const std::string& name,
                       Selv::FieldType type, int32_t length, int32_t precision);
  // Copy shapes into a new polygon shapefile at the path (any shapefile there is replaced): every
  // feature of the cursor with the attribute fields of its class, one feature with its fields, or
  // one geometry without fields. The number of features written, or -1 (reason in the status)
  // when the shapefile cannot be made or a shape cannot be stored.
  static int64_t ExportCursorToShapeFile(Selv::ICursor* cursor, const std::string& path,
                                         IStatus* status);
  static int64_t ExportFeatureToShapeFile(const Selv::IFeature* feature, const std::string& path,
                                          IStatus* status);
  static int64_t ExportGeometryToShapeFile(const Selv::IGeometry* geometry,
                                           const std::string& path, IStatus* status);
  // 1 written, 0 no GML (0x5202), -1 failure.
  static int ConvertGmlToShapeFile(const std::string& path, const std::string& gml,
                                   const std::string& fromSrs, const std::string& toSrs,
                                   IStatus* status);

  // ---- Layers of a service group layer (null for none or another kind of object) ----
  [[nodiscard]] static Selv::FeatureLayerPtr GetFootprintLayer(
      QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer);
  [[nodiscard]] static Selv::FeatureLayerPtr GetSeamlineLayer(
      QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer);
  [[nodiscard]] static Selv::FeatureLayerPtr GetBoundaryLayer(
      QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer);
  [[nodiscard]] static Selv::FeatureLayerPtr GetPreviewLayer(
      QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer);

  // ---- Selections and sorting ----
  [[nodiscard]] static int GetSelectedFeatureCount(const Selv::IFeatureLayer* layer);
  // The layer's selection when it holds a feature, else null.
  [[nodiscard]] static const Selv::SelectionSet* GetSelectedFeatures(Selv::IFeatureLayer* layer);
  [[nodiscard]] static Selv::CursorPtr GetSelectedFeatures(Selv::IFeatureLayer* layer,
                                                           const Selv::QueryFilter* queryFilter);
  [[nodiscard]] static Selv::CursorPtr SortLayer(Selv::IFeatureLayer* layer,
                                                 const std::vector<std::string>& fields,
                                                 const Selv::QueryFilter* queryFilter,
                                                 bool ascending, bool selectedOnly);
  // The first feature whose "RasterID" equals the id; null for a blank id.
  [[nodiscard]] static Selv::FeaturePtr GetFeatureByID(Selv::IFeatureLayer* layer,
                                                       const std::string& rasterId);
  static bool DeleteFeatureByID(Selv::IFeatureLayer* layer, const std::string& rasterId);
  // The service form: when deleteRPDef is set and a deleter is given (the service's
  // DeleteRPDefFile), the feature's raster definition file goes first.
  using RPDefDeleter = std::function<bool(const Selv::IFeature& feature)>;
  static bool DeleteFeatureByID(Selv::IFeatureLayer* layer, const RPDefDeleter& service,
                                const std::string& rasterId, bool deleteRPDef);

  // ---- Features and attributes ----
  // A field's value as a number: a number as stored, a text read with a dot as the decimal mark;
  // 0 for no value, another text or a missing field (index below 0).
  [[nodiscard]] static double FieldNumber(const Selv::IFeature& feature, int32_t index);
  static bool UpdateFeatureGeometry(Selv::IFeature* feature, const std::string& gml,
                                    const std::string& srsPrj, IStatus* status);
  static bool UpdateFeatureGeometry(Selv::IFeature* feature, const std::string& gml,
                                    const std::string& fromSrsPrj, const std::string& toSrsPrj,
                                    IStatus* status);
  // The feature buffer form: as the first form without the simplification step.
  static bool UpdateFeatureBufferGeometry(Selv::IFeature* featureBuffer, const std::string& gml,
                                          const std::string& srsPrj, IStatus* status);
  static bool UpdateFeatureAttributes(Selv::IFeature* feature, const Hashtable* values);
  // Rows meeting the filter whose object id (decimal text) is a key get the value in the field
  // at fieldIndex.
  static bool UpdateRowsWithValues(Selv::IFeatureClass* table, const Hashtable* valuesByObjectId,
                                   const Selv::QueryFilter* whereClause, int32_t fieldIndex,
                                   IStatus* status);
  [[nodiscard]] static std::optional<Hashtable> GetFeaturesFieldValues(
      const Selv::IFeature* feature, IStatus* status);
  // As above, and with a joined layer the fields of the first related origin row as
  // "<origin alias>.<field>".
  [[nodiscard]] static std::optional<Hashtable> GetFeaturesFieldValues(
      const Selv::IFeature* feature, const Selv::IFeatureLayer* layer, IStatus* status);
  // An in-memory relationship "TabletoLayer" from the table (origin) to the layer's class, both
  // keyed on the field; null with 0x5206 (no table) or 0x5204 (no layer). The caller joins it to
  // the layer (IFeatureLayer::SetJoin).
  [[nodiscard]] static Selv::RelationshipClassPtr JoinTableToLayer(
      const Selv::FeatureClassPtr& table, Selv::IFeatureLayer* layer, const std::string& keyField,
      IStatus* status);
  [[nodiscard]] static double ComputeMaxFieldValue(Selv::ICursor* cursor, const std::string& field);
  [[nodiscard]] static double ComputeMinFieldValue(Selv::ICursor* cursor, const std::string& field);
  static bool ClipFeatures(Selv::IFeatureLayer* targetLayer, Selv::IFeatureLayer* clipLayer,
                           IStatus* status, const LogEventCallback& callbacks = nullptr);

  // ---- Geometry and conversions ----
  [[nodiscard]] static Selv::GeometryPtr GetFeaturesBoundary(
      Selv::ICursor* cursor, const Selv::SpatialReferencePtr& spatialReference, IStatus* status,
      const LogEventCallback& callbacks = nullptr);
  static bool SimplifyFeatureGeometry(const Selv::IFeature* feature, Selv::GeometryPtr& geometry);
  static bool SimplifyGeometry(Selv::GeometryPtr& geometry);
  static bool ExpandGeometry(Selv::GeometryPtr& geometry, double dx, double dy, IStatus* status);
  static bool GetShapeInfo(const Selv::IGeometry* geometry, Selv::Vertex& centre, double& width,
                           double& height, IStatus* status);
  static bool TweedShape(Selv::GeometryPtr& geometry, double tolerance, IStatus* status);
  static bool RecursiveTweedShape(Selv::GeometryPtr& geometry, double tolerance, bool flag,
                                  int32_t targetVertexCount, IStatus* status);
  [[nodiscard]] static Selv::GeometryPtr GeneratePolygon(const Selv::IGeometry* envelope);
  [[nodiscard]] static Selv::GeometryPtr GeneratePolygon(const Selv::IGeometry* envelope,
                                                         double cellSize);
  // (minimum x, minimum y, maximum x, maximum y) of a flat list x0, y0, x1, y1, ...; empty for
  // fewer than 2 values or a text that is not a number.
  [[nodiscard]] static std::vector<double> GetMinMax(const std::vector<double>& values);
  [[nodiscard]] static std::vector<double> GetMinMax(const std::vector<std::string>& values);
  [[nodiscard]] static std::string GetGmlFromGeometry(const Selv::IGeometry* geometry,
                                                      IStatus* status);
  [[nodiscard]] static std::string GetGmlFromGeometry(const std::vector<Selv::Vertex>& points,
                                                      IStatus* status);
  static bool GetRasterPolygonFromGeometry(const Selv::IGeometry* geometry,
                                           QUARLO::Veldra::Pixmor::Polygon& polygon,
                                           IStatus* status);
  [[nodiscard]] static Selv::GeometryPtr GetGeometryFromRasterPolygon(
      const QUARLO::Veldra::Pixmor::Polygon& polygon, const std::string& srsText, IStatus* status);
  [[nodiscard]] static Selv::GeometryPtr GetProjectedGeometry(
      const Selv::IGeometry* geometry, const Selv::SpatialReferencePtr& targetSrs, IStatus* status);
  // The envelope (an envelope geometry in the target) of the layer's area of interest.
  [[nodiscard]] static Selv::GeometryPtr GetProjectedLayerEnvelope(
      const Selv::IFeatureLayer* layer, const Selv::SpatialReferencePtr& targetSrs,
      IStatus* status);
};

}  // namespace Editora
