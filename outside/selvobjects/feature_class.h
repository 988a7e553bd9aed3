// Workspaces, feature classes, tables, features and cursors of the GIS object model, stored as
// shapefiles and dBase files with GDAL/OGR. Not thread-safe: a workspace, its classes, features
// and cursors are used by one thread at a time. Classes and features are shared (shared_ptr); a
// feature keeps its class open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside/selvobjects/fields.h"
#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/query_filter.h"
#include "outside/selvobjects/spatial_reference.h"

namespace QUARLO::Veldra::Selv {

class IFeatureClass;
class ITable;
class IWorkspace;

// One row of a feature class or table: object id, attribute values and shape. A feature made by
// CreateFeature or an insert cursor's buffer has object id -1 until it is stored.
class IFeature {
 public:
  virtual ~IFeature() = default;
  [[nodiscard]] virtual int64_t Oid() const = 0;
  // The feature class of the row; null for a row of a table of its own.
  [[nodiscard]] virtual std::shared_ptr<IFeatureClass> Class() const = 0;
  [[nodiscard]] virtual const Selv::Fields& Fields() const = 0;
  // The value of the field at an index (the object id field gives the object id, the shape field
  // null); null for an index out of range.
  [[nodiscard]] virtual FieldValue Value(int32_t index) const = 0;
  [[nodiscard]] virtual std::string ValueText(int32_t index) const = 0;
  // Sets an attribute field; the value is converted to the field's type. False for the object id
  // or shape field, an index out of range or a value the field cannot take (a text longer than
  // the field's width included).
  [[nodiscard]] virtual bool SetValue(int32_t index, const FieldValue& value) = 0;
  // The shape (null when the feature has none) and a copy of it.
  [[nodiscard]] virtual const IGeometry* Shape() const = 0;
  [[nodiscard]] virtual GeometryPtr ShapeCopy() const = 0;
  // Sets a copy of the shape in the class's spatial reference (projected when the shape has
  // another defined one; a shape without one takes the class's). False for a geometry of another
  // kind than the class's shapes (an envelope is taken as its rectangle polygon by polygon
  // classes) or one that cannot be projected.
  [[nodiscard]] virtual bool SetShape(const IGeometry& shape) = 0;
  // Writes the feature into its class (inserting it when it is new).
  [[nodiscard]] virtual bool Store(std::string* error = nullptr) = 0;
  // Deletes the stored feature from its class.
  [[nodiscard]] virtual bool Delete(std::string* error = nullptr) = 0;
};
using FeaturePtr = std::shared_ptr<IFeature>;

// A pass over the rows that met a filter, fixed when the cursor was made.
class ICursor {
 public:
  virtual ~ICursor() = default;
  // The next feature, or null after the last one.
  [[nodiscard]] virtual FeaturePtr NextFeature() = 0;
  // Update cursors only: writes a feature back; deletes the feature last returned.
  [[nodiscard]] virtual bool UpdateFeature(IFeature& feature, std::string* error = nullptr) = 0;
  [[nodiscard]] virtual bool DeleteFeature(std::string* error = nullptr) = 0;
  // Writes pending changes to disk.
  virtual bool Flush() = 0;
};
using CursorPtr = std::unique_ptr<ICursor>;

class IInsertCursor {
 public:
  virtual ~IInsertCursor() = default;
  // A new, unsaved feature of the class to fill and pass to InsertFeature (it can be reused).
  [[nodiscard]] virtual FeaturePtr CreateFeatureBuffer() = 0;
  // Adds a row with the buffer's values and shape; its object id, or -1 on failure.
  [[nodiscard]] virtual int64_t InsertFeature(const IFeature& buffer,
                                              std::string* error = nullptr) = 0;
  virtual bool Flush() = 0;
};
using InsertCursorPtr = std::unique_ptr<IInsertCursor>;

// Rows of attribute fields with object ids. A table of its own has no shapes and is kept as a
// lone dBase file "<name>.dbf"; its rows are features whose shape stays null (SetShape refuses
// one) and whose Class() is null. A feature class is a table whose rows have shapes.
class ITable {
 public:
  virtual ~ITable() = default;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  [[nodiscard]] virtual const std::string& AliasName() const = 0;
  // Full path of the table's main file (".shp" of a feature class, ".dbf" of a table).
  [[nodiscard]] virtual const std::string& Path() const = 0;
  [[nodiscard]] virtual const std::string& OidFieldName() const = 0;
  // The object id field first, a feature class's shape field second, then the attribute fields.
  [[nodiscard]] virtual const Selv::Fields& Fields() const = 0;
  [[nodiscard]] virtual int32_t FindField(const std::string& name) const = 0;
  [[nodiscard]] virtual bool AddField(const Field& field, std::string* error = nullptr) = 0;
  // Writes values into a field of the rows named by object id, their other fields and shapes
  // staying as they are. A number field is written in one pass over the file, without reading
  // the rows (see WriteDbaseNumbers); another field a row at a time. False, with the reason, when
  // a value does not suit the field or a row does not exist or is deleted.
  [[nodiscard]] virtual bool WriteValues(int32_t index,
                                         const std::vector<std::pair<int64_t, FieldValue>>& values,
                                         std::string* error = nullptr) = 0;

  // Rows meeting the filter (all rows for null); -1 when the filter names an unknown field (or,
  // for a table of its own, a geometry).
  [[nodiscard]] virtual int64_t FeatureCount(const QueryFilter* filter) = 0;
  // Cursors over the rows meeting the filter; null with the reason in error when the filter
  // names an unknown field.
  [[nodiscard]] virtual CursorPtr Search(const QueryFilter* filter,
                                         std::string* error = nullptr) = 0;
  [[nodiscard]] virtual CursorPtr Update(const QueryFilter* filter,
                                         std::string* error = nullptr) = 0;
  [[nodiscard]] virtual InsertCursorPtr Insert() = 0;
  [[nodiscard]] virtual FeaturePtr CreateFeature() = 0;
  // The stored row with that object id, or null.
  [[nodiscard]] virtual FeaturePtr GetFeature(int64_t oid) = 0;
  // Writes pending changes to disk.
  virtual bool Flush() = 0;
  [[nodiscard]] virtual std::shared_ptr<IWorkspace> Workspace() const = 0;
};
using TablePtr = std::shared_ptr<ITable>;

class IFeatureClass : public ITable {
 public:
  [[nodiscard]] virtual const std::string& ShapeFieldName() const = 0;
  [[nodiscard]] virtual GeometryType ShapeType() const = 0;
  [[nodiscard]] virtual SpatialReferencePtr SpatialReference() const = 0;

  // Extent of the stored shapes; recomputes the extent recorded in the file.
  [[nodiscard]] virtual Extent GetExtent() = 0;
  virtual bool UpdateExtent() = 0;
  // Rebuilds the spatial index file of the shapes.
  [[nodiscard]] virtual bool RebuildSpatialIndex(std::string* error = nullptr) = 0;
};
using FeatureClassPtr = std::shared_ptr<IFeatureClass>;

// A folder of shapefiles. An edit session keeps a copy of the folder's shapefiles when it starts;
// stopping it without saving puts that copy back.
class IWorkspace {
 public:
  virtual ~IWorkspace() = default;
  [[nodiscard]] virtual const std::string& Path() const = 0;
  [[nodiscard]] virtual bool Exists(const std::string& name) const = 0;
  // Opens a class by its name (the file name without extension); the same object while open.
  [[nodiscard]] virtual FeatureClassPtr OpenFeatureClass(const std::string& name,
                                                         std::string* error = nullptr) = 0;
  // Creates a class with the attribute fields given (object id and shape fields are added).
  [[nodiscard]] virtual FeatureClassPtr CreateFeatureClass(const std::string& name,
                                                           const std::vector<Field>& fields,
                                                           GeometryType shapeType,
                                                           const SpatialReferencePtr& srs,
                                                           std::string* error = nullptr) = 0;
  // Deletes a class's files; false when it is not there or cannot be removed.
  [[nodiscard]] virtual bool DeleteFeatureClass(const std::string& name,
                                                std::string* error = nullptr) = 0;

  // Tables of their own: "<name>.dbf" with no shapefile of that name beside it (a shapefile's
  // attribute file is no table of its own and is never opened, replaced or deleted as one).
  [[nodiscard]] virtual bool TableExists(const std::string& name) const = 0;
  [[nodiscard]] virtual TablePtr OpenTable(const std::string& name,
                                           std::string* error = nullptr) = 0;
  // Creates a table with the attribute fields given (the object id field is added); null when a
  // table or shapefile of that name exists or a field cannot be made (nothing is left behind).
  [[nodiscard]] virtual TablePtr CreateTable(const std::string& name,
                                             const std::vector<Field>& fields,
                                             std::string* error = nullptr) = 0;
  // Deletes a table's files; false when it is not there or cannot be removed.
  [[nodiscard]] virtual bool DeleteTable(const std::string& name, std::string* error = nullptr) = 0;

  [[nodiscard]] virtual bool StartEditing(std::string* error = nullptr) = 0;
  [[nodiscard]] virtual bool StopEditing(bool save, std::string* error = nullptr) = 0;
  [[nodiscard]] virtual bool IsBeingEdited() const = 0;
};
using WorkspacePtr = std::shared_ptr<IWorkspace>;

// The shapefile workspace of an existing folder; null with the reason in error otherwise.
[[nodiscard]] WorkspacePtr OpenShapefileWorkspace(const std::string& folder,
                                                  std::string* error = nullptr);

}  // namespace QUARLO::Veldra::Selv
