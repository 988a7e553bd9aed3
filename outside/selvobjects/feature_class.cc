/*
 * Gives access to a folder of shapefiles and lone dBase tables through OGR, with cursors, filters
 * and edit sessions. A workspace opens classes and remembers them weakly, while classes hold the
 * workspace and features and cursors hold their class, so files stay open as long as something
 * uses them. Rows travel from OGR through Load into in-memory features, and back through Store and
 * Write. Some number columns are written straight into the dBase file instead, for which the class
 * lets go of its dataset and opens it again. An edit session copies the files aside and either
 * drops the copies or puts them back.
 */
#include "outside/selvobjects/feature_class.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "outside/selvobjects/convex_ring.h"
#include "outside/selvobjects/dbase_file.h"

namespace QUARLO::Veldra::Selv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOidField = "FID";
constexpr const char* kShapeField = "Shape";
// An edit session copies and restores the files with these endings, and deleting a class removes
// them; files with other endings are left alone by both.
const char* const kSetExtensions[] = {".shp", ".shx", ".dbf", ".prj", ".cpg", ".qix"};

// GDAL reports through its last-error state only while one of these lives on the thread (no
// output on the console from a library).
struct QuietGdal {
  QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietGdal() { CPLPopErrorHandler(); }
  // A copy would pop a handler it had not pushed and so unbalance the thread's handler stack.
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;
};

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// GDAL keeps its last message until it is reset, so callers reset the error state before the
// operation whose message they want to report here.
std::string LastGdalError(const char* fallback) {
  const char* text = CPLGetLastErrorMsg();
  return (text && *text) ? text : fallback;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The name becomes part of a path, so separators and the two dot names are refused to keep it
// inside the workspace folder. An embedded null character would cut the path short once it is
// passed on as a C string.
bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos && name != "." &&
         name != ".." && name.find('\0') == std::string::npos;
}

// Lines and multi-part lines are one shape type in a shapefile, so the plain line type stands for
// both. Envelopes would fall into the default case, but CreateFeatureClass refuses them first.
OGRwkbGeometryType OgrType(GeometryType type) {
  switch (type) {
    case GeometryType::kPoint:
      return wkbPoint;
    case GeometryType::kMultipoint:
      return wkbMultiPoint;
    case GeometryType::kPolyline:
      return wkbLineString;
    default:
      return wkbPolygon;
  }
}

GeometryType OurType(OGRwkbGeometryType type) {
  // Flattening drops the Z and M variants, so a 3D point counts as a point. A table's layer has no
  // geometry type and ends in the default case, which does no harm because Load reads no shape for
  // a table.
  switch (wkbFlatten(type)) {
    case wkbPoint:
      return GeometryType::kPoint;
    case wkbMultiPoint:
      return GeometryType::kMultipoint;
    case wkbLineString:
    case wkbMultiLineString:
      return GeometryType::kPolyline;
    default:
      return GeometryType::kPolygon;
  }
}

// The result is not null: a layer without a reference, or with one that cannot be converted, gets
// the unknown reference. The exported text belongs to the caller and is freed on both outcomes, as
// CPLFree accepts null.
SpatialReferencePtr SrsOfLayer(OGRLayerH layer) {
  OGRSpatialReferenceH ref = OGR_L_GetSpatialRef(layer);
  if (!ref) return CreateUnknownSpatialReference();
  char* wkt = nullptr;
  SpatialReferencePtr srs;
  if (OSRExportToWkt(ref, &wkt) == OGRERR_NONE && wkt) srs = CreateSpatialReference(wkt);
  CPLFree(wkt);
  return srs ? srs : CreateUnknownSpatialReference();
}

class ShapefileWorkspace;
class ShapefileClass;

// One row held in memory. Setters change this copy alone, and the files change on Store or Delete.
// An object id of -1 marks a row that is not in the files, which is how Store tells an insert from
// a rewrite.
class Feature final : public IFeature {
 public:
  explicit Feature(std::shared_ptr<ShapefileClass> cls);
  int64_t Oid() const override { return oid_; }
  std::shared_ptr<IFeatureClass> Class() const override;
  const Selv::Fields& Fields() const override;
  FieldValue Value(int32_t index) const override {
    if (index == 0) return oid_;
    // The shape's index and indexes out of range read as null. So does a field added to the class
    // after this feature was made, until SetValue or Store lengthens the values.
    if (index < FirstAttribute() || static_cast<size_t>(index) >= values_.size()) {
      return std::monostate{};
    }
    return values_[static_cast<size_t>(index)];
  }
  std::string ValueText(int32_t index) const override { return ValueToText(Value(index)); }
  int32_t FirstAttribute() const;
  bool SetValue(int32_t index, const FieldValue& value) override;
  const IGeometry* Shape() const override { return shape_.get(); }
  GeometryPtr ShapeCopy() const override { return shape_ ? shape_->Clone() : nullptr; }
  bool SetShape(const IGeometry& shape) override;
  bool Store(std::string* error) override;
  bool Delete(std::string* error) override;

  // Keeps the class object alive, and with it the workspace, for as long as the feature exists.
  std::shared_ptr<ShapefileClass> cls_;
  int64_t oid_ = -1;
  // Indexed by field index, so the slots of the object id and the shape exist but stay empty. A
  // field index can then be used without shifting it.
  std::vector<FieldValue> values_;
  GeometryPtr shape_;
  bool partial_ = false;  // read with only some of its fields
};

// One open dataset and the field list read from it. Field indexes put the object id first, then
// the shape for a class, then the dBase columns in file order. Features and cursors are made with
// shared_from_this, so an instance must itself be owned by a shared pointer.
class ShapefileClass final : public IFeatureClass,
                             public std::enable_shared_from_this<ShapefileClass> {
 public:
  // A table (without shapes, in a lone dBase file) when asked, else a shapefile.
  ShapefileClass(std::shared_ptr<ShapefileWorkspace> workspace, std::string name, std::string path,
                 bool table = false)
      : workspace_(std::move(workspace)),
        name_(std::move(name)),
        path_(std::move(path)),
        table_(table) {
    if (table_) shapeName_.clear();
  }
  // Runs once the last feature, cursor or caller has let go; closing then also packs away rows
  // marked deleted.
  ~ShapefileClass() override { Close(); }

  // Opens the files; a class opened again after it let go of them keeps the spatial reference it
  // read (its projection file stays as it was).
  bool Open(std::string* error, bool again = false) {
    QuietGdal quiet;
    // Limiting the drivers keeps GDAL from opening the path as some other format.
    const char* drivers[] = {"ESRI Shapefile", nullptr};
    // OGR writes the dBase end-of-file mark after each row it adds and seeks back over it for the
    // next one, so that every row costs a write of its own; the mark is set once the rows are on
    // disk instead (SetDbaseEndOfFileMark).
    const char* options[] = {"AUTO_REPACK=NO", "DBF_EOF_CHAR=NO", nullptr};
    CPLErrorReset();
    dataset_ =
        GDALOpenEx(path_.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, options, nullptr);
    if (!dataset_ || GDALDatasetGetLayerCount(dataset_) < 1) {
      // The message is taken before Close, since closing goes through GDAL too and could replace
      // the last error.
      SetError(error, std::string(table_ ? "The table" : "The shapefile") +
                          " could not be opened: " + LastGdalError(path_.c_str()));
      Close();
      return false;
    }
    layer_ = GDALDatasetGetLayer(dataset_, 0);
    shapeType_ = OurType(OGR_L_GetGeomType(layer_));
    if (!again) srs_ = SrsOfLayer(layer_);
    ReadFields();
    return true;
  }
  // Removes the rows marked deleted from the files, so that object ids run from 0 to the count
  // less one again, as they do in a shapefile whose edits are saved.
  void Pack() {
    // OGR is opened with automatic repacking off, so object ids hold still until this runs. With
    // rows 0, 1 and 2 and row 1 deleted, packing turns row 2 into row 1. Object ids obtained
    // before packing must therefore not be relied on after it.
    if (!dataset_ || !deleted_) return;
    SkipFields(nullptr, true);
    std::string sql = "REPACK " + std::string(OGR_L_GetName(layer_));
    OGRLayerH result = GDALDatasetExecuteSQL(dataset_, sql.c_str(), nullptr, nullptr);
    if (result) GDALDatasetReleaseResultSet(dataset_, result);
    deleted_ = false;
  }
  // Does nothing on a class already closed. Afterwards Ready reports the class as closed to
  // features and cursors that still hold it.
  void Close() {
    if (!dataset_) return;
    Pack();
    Release();
  }
  // Closes the files without packing them.
  void Release() {
    // Meant for letting go of the files for a moment. Object ids must not shift meanwhile, and
    // deleted_ keeps its value so that a later Close still packs.
    if (!dataset_) return;
    GDALClose(dataset_);
    dataset_ = nullptr;
    layer_ = nullptr;
    // The skip list belonged to the layer just closed; a newly opened one reads every field.
    skipped_ = "+";
    // The mark comes after GDALClose because OGR may still write rows while it closes.
    SetDbaseEndOfFileMark(DbasePath());
  }
  bool IsOpen() const { return dataset_ != nullptr; }
  bool IsTable() const { return table_; }
  // Index of the first attribute field: after the object id (and the shape field of a class).
  int32_t FirstAttribute() const { return table_ ? 1 : 2; }
  bool IsShapeIndex(int32_t index) const { return !table_ && index == 1; }

  const std::string& Name() const override { return name_; }
  const std::string& AliasName() const override { return name_; }
  const std::string& Path() const override { return path_; }
  const std::string& OidFieldName() const override { return oidName_; }
  const std::string& ShapeFieldName() const override { return shapeName_; }
  GeometryType ShapeType() const override { return shapeType_; }
  SpatialReferencePtr SpatialReference() const override { return srs_; }
  const Selv::Fields& Fields() const override { return fields_; }
  int32_t FindField(const std::string& name) const override { return fields_.FindField(name); }

  bool AddField(const Field& field, std::string* error) override {
    QuietGdal quiet;
    if (!Ready(error)) return false;
    if (field.type == FieldType::kOid || field.type == FieldType::kGeometry) {
      SetError(error, "Only attribute fields can be added.");
      return false;
    }
    if (fields_.FindField(field.name) >= 0) {
      SetError(error, "The field '" + field.name + "' exists already.");
      return false;
    }
    // Adding a field changes the layer's definition, so the skip list is lifted first.
    SkipFields(nullptr, true);
    OGRFieldType type = field.type == FieldType::kInteger  ? OFTInteger
                        : field.type == FieldType::kDouble ? OFTReal
                                                           : OFTString;
    OGRFieldDefnH defn = OGR_Fld_Create(field.name.c_str(), type);
    // Without a declared length a text gets 254 characters, the most a dBase character column
    // holds, an integer 10 and a double 24.
    int width = field.length > 0                    ? field.length
                : field.type == FieldType::kString  ? 254
                : field.type == FieldType::kInteger ? 10
                                                    : 24;
    OGR_Fld_SetWidth(defn, width);
    // A double of width 10 without a precision gets 8 decimals; one with the default width of 24
    // would get 22 and is held to 15.
    if (field.type == FieldType::kDouble) {
      // Without a precision a number keeps as many decimals as its width leaves room for beside
      // a sign and a point (at most 15): more would overflow every value written into it.
      OGR_Fld_SetPrecision(defn,
                           field.precision > 0 ? field.precision : std::clamp(width - 2, 0, 15));
    }
    // A number field added to a file of rows is written in one pass (OGR moves the rows one at a
    // time), the same file either way; when the file does not take it so (a name OGR would
    // change, say), OGR adds it.
    if (type != OFTString && RecordCount() > 0) {
      // The file is rewritten outside OGR, so OGR has to let go of it first. Release is used
      // rather than Close because no row may move. The field definition was created apart from the
      // layer and outlives it.
      Release();
      std::string ignored;
      const bool added =
          AddDbaseNumberField(DbasePath(), OGR_Fld_GetNameRef(defn), OGR_Fld_GetWidth(defn),
                              OGR_Fld_GetPrecision(defn), &ignored);
      // Leaves here when the column is in place or the files would not open again; in the latter
      // case dataset_ is null and the result is false. If the direct way declined and the files
      // are open again, OGR adds the field below.
      if (!Open(error, true) || added) {
        OGR_Fld_Destroy(defn);
        return added && dataset_;
      }
    }
    CPLErrorReset();
    // TRUE lets OGR adapt the definition to the format instead of refusing it, for instance by
    // shortening a name to dBase's ten characters. ReadFields afterwards picks up the name the
    // column really got.
    OGRErr err = OGR_L_CreateField(layer_, defn, TRUE);
    OGR_Fld_Destroy(defn);
    if (err != OGRERR_NONE) {
      SetError(error, "The field could not be added: " + LastGdalError(field.name.c_str()));
      return false;
    }
    ReadFields();
    return true;
  }

  bool WriteValues(int32_t index, const std::vector<std::pair<int64_t, FieldValue>>& values,
                   std::string* error) override {
    if (!Ready(error)) return false;
    if (index < FirstAttribute() || index >= fields_.Count()) {
      SetError(error, "There is no attribute field " + std::to_string(index) + ".");
      return false;
    }
    const FieldType type = fields_.At(index).type;
    // Columns other than numbers go through OGR one row at a time; the direct writer is used for
    // number columns.
    if (type != FieldType::kDouble && type != FieldType::kInteger) {
      return WriteRowByRow(index, values, error);
    }
    // Every value is converted before the file is touched, so one that is not a number fails the
    // call with nothing written.
    std::vector<std::pair<int64_t, FieldValue>> numbers;
    numbers.reserve(values.size());
    for (const auto& [oid, value] : values) {
      FieldValue number;
      if (!ConvertValue(type, value, &number)) {
        SetError(error, "The value of row " + std::to_string(oid) + " is not a number.");
        return false;
      }
      numbers.emplace_back(oid, std::move(number));
    }
    // OGR lets go of the files (writing what it holds) while they are written, and reads them
    // anew after.
    Release();
    // The writer counts dBase columns from 0, so field 4 of a shapefile class is column 2 and
    // field 4 of a table is column 3.
    const bool written = WriteDbaseNumbers(DbasePath(), index - FirstAttribute(), numbers, error);
    std::string reason;
    // The files are opened again even if the write failed, so the class stays usable. A failure to
    // open replaces the writer's error, because the class is then closed.
    if (!Open(&reason, true)) {
      SetError(error, reason);
      return false;
    }
    return written;
  }

  int64_t FeatureCount(const QueryFilter* filter) override {
    if (!Ready(nullptr)) return -1;
    // The file's own count still holds rows marked deleted; count the live ones.
    std::vector<int64_t> oids;
    // A closed class and a filter that Select refuses both give -1, which keeps them apart from a
    // count of zero.
    if (!Select(filter, oids, nullptr)) return -1;
    return static_cast<int64_t>(oids.size());
  }

  CursorPtr Search(const QueryFilter* filter, std::string* error) override {
    return MakeCursor(filter, false, error);
  }
  CursorPtr Update(const QueryFilter* filter, std::string* error) override {
    return MakeCursor(filter, true, error);
  }
  InsertCursorPtr Insert() override;
  FeaturePtr CreateFeature() override { return std::make_shared<Feature>(shared_from_this()); }

  FeaturePtr GetFeature(int64_t oid) override { return Fetch(oid, {}); }
  // The feature with only the named attribute fields read (all when none are named).
  FeaturePtr Fetch(int64_t oid, const std::vector<std::string>& subFields) {
    // Rows are fetched by object id, without regard to any reading in progress. Naming some fields
    // leaves the others null and marks the feature partial, which Store later refuses. The shape
    // is read in either case.
    QuietGdal quiet;
    if (!Ready(nullptr) || oid < 0) return nullptr;
    SkipFields(subFields.empty() ? nullptr : &subFields, true);
    OGRFeatureH raw = OGR_L_GetFeature(layer_, oid);
    // OGR gives nothing for a deleted row or an id past the end; cursors rely on this null to step
    // over gaps.
    if (!raw) return nullptr;
    auto feature = Load(raw, !subFields.empty());
    // Load has copied the values and the shape by now, so OGR's row can go.
    OGR_F_Destroy(raw);
    return feature;
  }

  Extent GetExtent() override {
    Extent extent;
    OGREnvelope env;
    if (!Ready(nullptr)) return extent;
    SkipFields(nullptr, true);
    // The live rows are counted first, so a class whose rows are all deleted reports an empty
    // extent instead of the box still kept in the file.
    if (FeatureCount(nullptr) > 0 && OGR_L_GetExtent(layer_, &env, TRUE) == OGRERR_NONE) {
      extent = Extent::Of(env.MinX, env.MinY, env.MaxX, env.MaxY);
    }
    return extent;
  }
  // Deleting or shrinking shapes does not narrow the box stored in the file by itself; this
  // statement works it out again from the shapes that remain.
  bool UpdateExtent() override { return Command("RECOMPUTE EXTENT ON "); }
  bool RebuildSpatialIndex(std::string* error) override {
    if (!Ready(error)) return false;
    // Rows still held by OGR are written out before the index is built.
    Flush();
    if (!Command("CREATE SPATIAL INDEX ON ")) {
      SetError(error, LastGdalError("The spatial index could not be built."));
      return false;
    }
    return true;
  }
  bool Flush() override {
    if (!dataset_) return false;
    // OGR's pending writes go first, because the mark is set directly in the file behind the last
    // row, outside OGR.
    if (OGR_L_SyncToDisk(layer_) != OGRERR_NONE) return false;
    SetDbaseEndOfFileMark(DbasePath());
    return true;
  }
  std::shared_ptr<IWorkspace> Workspace() const override;

  // Tells OGR which fields to pass over when it reads rows: all but those kept (every field when
  // none are named), and the shape unless it is kept. OGR is told only when that changes, since
  // telling it goes over every field of the layer; whatever writes or changes the fields reads
  // every field again first.
  void SkipFields(const std::vector<std::string>* keep, bool keepShape) {
    // The key spells out the wanted state. "+" reads everything, "-:" reads only object ids, and
    // "+:name,pop," reads the shape and two fields. Names are lower-cased since they are matched
    // without regard to case below.
    std::string key = keepShape ? "+" : "-";
    if (keep) {
      key += ":";
      for (const std::string& k : *keep) key += Lower(k) + ",";
    }
    if (key == skipped_ || !layer_) return;
    // Until OGR has accepted a new list the state counts as reading everything, which also holds
    // on the failure path at the end, where the list is cleared.
    skipped_ = "+";
    if (!keep && keepShape) {
      OGR_L_SetIgnoredFields(layer_, nullptr);
      return;
    }
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer_);
    std::vector<const char*> names;
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
      const char* name = OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i));
      const bool kept = keep && std::any_of(keep->begin(), keep->end(), [&](const std::string& k) {
                          return strcasecmp(k.c_str(), name) == 0;
                        });
      if (!kept) names.push_back(name);
    }
    // OGR takes these two special names for the geometry and the style text, next to the ordinary
    // field names. The array must end with a null pointer.
    if (!keepShape) names.push_back("OGR_GEOMETRY");
    names.push_back("OGR_STYLE");
    names.push_back(nullptr);
    if (OGR_L_SetIgnoredFields(layer_, names.data()) == OGRERR_NONE) {
      skipped_ = std::move(key);
    } else {
      OGR_L_SetIgnoredFields(layer_, nullptr);
    }
  }

  // ---- used by features and cursors ----
  bool Ready(std::string* error) const {
    if (dataset_) return true;
    SetError(error, "The feature class '" + name_ + "' is closed.");
    return false;
  }

  FeaturePtr Load(OGRFeatureH raw, bool partial = false) {
    // A new feature has all its values null, so just the columns that hold something need filling
    // in. A column OGR was told to pass over also looks unset here, and that is why the partial
    // flag has to come from the caller.
    auto feature = std::make_shared<Feature>(shared_from_this());
    feature->oid_ = OGR_F_GetFID(raw);
    feature->partial_ = partial;
    for (int32_t i = FirstAttribute(); i < fields_.Count(); ++i) {
      int k = i - FirstAttribute();
      if (!OGR_F_IsFieldSetAndNotNull(raw, k)) continue;
      switch (fields_.At(i).type) {
        case FieldType::kInteger:
          feature->values_[static_cast<size_t>(i)] =
              static_cast<int64_t>(OGR_F_GetFieldAsInteger64(raw, k));
          break;
        case FieldType::kDouble:
          feature->values_[static_cast<size_t>(i)] = OGR_F_GetFieldAsDouble(raw, k);
          break;
        // Dates and other column types were listed as text fields by ReadFields, so they are taken
        // in OGR's text form to match.
        default:
          feature->values_[static_cast<size_t>(i)] = std::string(OGR_F_GetFieldAsString(raw, k));
      }
    }
    if (!table_) feature->shape_ = ShapeOf(raw);
    return feature;
  }

  GeometryPtr ShapeOf(OGRFeatureH raw) const {
    OGRGeometryH g = OGR_F_GetGeometryRef(raw);
    if (!g) return nullptr;
    // The short way handles the single convex ring; anything else goes through little-endian WKB
    // and FromWkb.
    if (GeometryPtr convex = ConvexShapeOf(g)) return convex;
    std::string wkb(static_cast<size_t>(OGR_G_WkbSize(g)), '\0');
    if (OGR_G_ExportToIsoWkb(g, wkbNDR, reinterpret_cast<unsigned char*>(wkb.data())) !=
        OGRERR_NONE) {
      return nullptr;
    }
    GeometryPtr shape = FromWkb(wkb, srs_);
    // An empty shape can come back under another type than the class's. It is replaced by an empty
    // one of the right type, so that Type() agrees with ShapeType().
    if (shape && shape->Type() != shapeType_ && shape->IsEmpty()) {
      shape = CreateGeometry(shapeType_, srs_);
    }
    return shape;
  }

  // A polygon of one convex ring read straight from OGR's points, as the WKB road through GEOS
  // would give it (closed, clockwise); null for any other shape.
  GeometryPtr ConvexShapeOf(OGRGeometryH g) const {
    if (wkbFlatten(OGR_G_GetGeometryType(g)) != wkbPolygon || OGR_G_GetGeometryCount(g) != 1) {
      return nullptr;
    }
    OGRGeometryH ring = OGR_G_GetGeometryRef(g, 0);
    const int n = ring ? OGR_G_GetPointCount(ring) : 0;
    // A closed ring repeats its first point, so even a triangle has four; with fewer there is no
    // area.
    if (n < 4) return nullptr;
    Ring points(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      points[static_cast<size_t>(i)] = {OGR_G_GetX(ring, i), OGR_G_GetY(ring, i)};
    }
    // The result serves as a test alone: empty means not convex. The points are then used in the
    // order OGR gave them.
    if (ConvexCounterClockwise(points).empty()) return nullptr;
    // A positive area means counterclockwise. The ring (0,0), (1,0), (1,1), (0,0) has area 0.5 and
    // is reversed, while a clockwise ring is negative and stays as it is.
    if (SignedArea(points) > 0) std::reverse(points.begin(), points.end());
    return CreatePolygon({std::move(points)}, srs_);
  }

  // An OGR polygon of one convex ring (its distinct points, closed), as the WKB road through GEOS
  // would make it; null for any other shape.
  static OGRGeometryH ConvexPolygon(const IGeometry& shape) {
    if (shape.Type() != GeometryType::kPolygon || shape.PartCount() != 1 ||
        ConvexCounterClockwise(shape.Part(0)).empty()) {
      return nullptr;
    }
    Ring points;
    for (const Vertex& v : shape.Part(0)) {
      // Points repeated in a row are dropped and the ring is closed if it is open. So (0,0),
      // (0,1), (0,1), (1,1) becomes (0,0), (0,1), (1,1), (0,0).
      if (points.empty() || points.back().x != v.x || points.back().y != v.y) points.push_back(v);
    }
    if (points.front().x != points.back().x || points.front().y != points.back().y) {
      points.push_back(points.front());
    }
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const Vertex& v : points) OGR_G_AddPoint_2D(ring, v.x, v.y);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    // The polygon takes ownership of the ring, which must not be destroyed separately.
    OGR_G_AddGeometryDirectly(polygon, ring);
    return polygon;
  }

  // Writes a whole row: values that are null in the feature become null in the file. An insert
  // gets its object id from OGR, while an update addresses the row by the feature's id. Callers
  // use the returned id only when the call succeeded.
  bool Write(const Feature& feature, bool insert, int64_t* oid, std::string* error) {
    QuietGdal quiet;
    if (!Ready(error)) return false;
    SkipFields(nullptr, true);
    OGRFeatureH raw = OGR_F_Create(OGR_L_GetLayerDefn(layer_));
    for (int32_t i = FirstAttribute(); i < fields_.Count(); ++i) {
      const FieldValue& v = feature.values_[static_cast<size_t>(i)];
      int k = i - FirstAttribute();
      if (const auto* n = std::get_if<int64_t>(&v)) {
        OGR_F_SetFieldInteger64(raw, k, *n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        OGR_F_SetFieldDouble(raw, k, *d);
      } else if (const auto* s = std::get_if<std::string>(&v)) {
        OGR_F_SetFieldString(raw, k, s->c_str());
      } else {
        OGR_F_SetFieldNull(raw, k);
      }
    }
    // Three cases: a single convex ring is built directly, any other shape with content goes
    // through WKB, and a missing or empty shape leaves the row without geometry.
    if (OGRGeometryH convex = feature.shape_ ? ConvexPolygon(*feature.shape_) : nullptr) {
      OGR_F_SetGeometryDirectly(raw, convex);
    } else if (feature.shape_ && !feature.shape_->IsEmpty()) {
      std::string reason;
      std::string wkb = ToWkb(*feature.shape_, &reason);
      OGRGeometryH g = nullptr;
      if (wkb.empty() ||
          OGR_G_CreateFromWkb(reinterpret_cast<const unsigned char*>(wkb.data()), nullptr, &g,
                              static_cast<int>(wkb.size())) != OGRERR_NONE) {
        // The row is not yet handed to the layer, so it has to be freed on this early way out.
        OGR_F_Destroy(raw);
        SetError(error, "The shape could not be written: " + reason);
        return false;
      }
      // The row now owns the geometry, and destroying the row frees both.
      OGR_F_SetGeometryDirectly(raw, g);
    }
    CPLErrorReset();
    OGRErr err;
    if (insert) {
      err = OGR_L_CreateFeature(layer_, raw);
    } else {
      OGR_F_SetFID(raw, feature.oid_);
      err = OGR_L_SetFeature(layer_, raw);
    }
    // The id must be read before the row is destroyed; after an insert it is the one OGR assigned.
    if (oid) *oid = OGR_F_GetFID(raw);
    OGR_F_Destroy(raw);
    if (err != OGRERR_NONE) {
      SetError(error, "The feature could not be stored: " + LastGdalError("write failed"));
      return false;
    }
    return true;
  }

  // Each row read, given the value and written back through OGR; a row that cannot be read or
  // take the value stops the writing.
  bool WriteRowByRow(int32_t index, const std::vector<std::pair<int64_t, FieldValue>>& values,
                     std::string* error) {
    // Rows are stored as they are reached, so those before a failing one keep their new values.
    for (const auto& [oid, value] : values) {
      FeaturePtr row = Fetch(oid, {});
      if (!row) {
        SetError(error, "There is no row " + std::to_string(oid) + ".");
        return false;
      }
      if (!row->SetValue(index, value)) {
        SetError(error, "The field cannot take the value of row " + std::to_string(oid) + ".");
        return false;
      }
      if (!row->Store(error)) return false;
    }
    return true;
  }

  bool Remove(int64_t oid, std::string* error) {
    QuietGdal quiet;
    if (!Ready(error)) return false;
    SkipFields(nullptr, true);
    CPLErrorReset();
    // Negative ids belong to features that were not stored and are turned away before OGR is
    // asked.
    if (oid < 0 || OGR_L_DeleteFeature(layer_, oid) != OGRERR_NONE) {
      SetError(error, "The feature could not be deleted: " + LastGdalError("no such feature"));
      return false;
    }
    // OGR has just marked the row in the file, so the other ids are unchanged for now. The flag
    // tells Pack that there is something to remove.
    deleted_ = true;
    return true;
  }

  // The number of records in the files, deleted ones included (-1 when closed).
  int64_t RecordCount() {
    if (!dataset_) return -1;
    // Filters are cleared so the count covers the whole file, and FALSE asks for the number at
    // hand instead of a scan.
    OGR_L_SetSpatialFilter(layer_, nullptr);
    OGR_L_SetAttributeFilter(layer_, nullptr);
    return OGR_L_GetFeatureCount(layer_, FALSE);
  }

  // The object ids of the rows meeting a filter, in the filter's order.
  bool Select(const QueryFilter* filter, std::vector<int64_t>& oids, std::string* error);

 private:
  CursorPtr MakeCursor(const QueryFilter* filter, bool update, std::string* error);

  // Runs one of the shapefile driver's statements on the layer. These need not return a result
  // set, so success is read from the error state, which is reset beforehand; a warning still
  // counts as success.
  bool Command(const char* prefix) {
    QuietGdal quiet;
    if (!dataset_) return false;
    SkipFields(nullptr, true);
    std::string sql = prefix + std::string(OGR_L_GetName(layer_));
    CPLErrorReset();
    OGRLayerH result = GDALDatasetExecuteSQL(dataset_, sql.c_str(), nullptr, nullptr);
    if (result) GDALDatasetReleaseResultSet(dataset_, result);
    return CPLGetLastErrorType() < CE_Failure;
  }

  // Gives "roads.dbf" for "roads.shp"; a table's path already ends so and is unchanged.
  std::string DbasePath() const { return fs::path(path_).replace_extension(".dbf").string(); }

  // Rebuilds the field list from the layer. The order made here is what FirstAttribute and the
  // column arithmetic depend on: object id, then the shape unless this is a table, then the
  // columns as OGR numbers them.
  void ReadFields() {
    std::vector<Field> list{{oidName_, FieldType::kOid, 0, 0}};
    if (!table_) list.push_back({shapeName_, FieldType::kGeometry, 0, 0});
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer_);
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
      OGRFieldDefnH f = OGR_FD_GetFieldDefn(defn, i);
      Field field;
      field.name = OGR_Fld_GetNameRef(f);
      OGRFieldType t = OGR_Fld_GetType(f);
      field.type = (t == OFTInteger || t == OFTInteger64) ? FieldType::kInteger
                   : t == OFTReal                         ? FieldType::kDouble
                                                          : FieldType::kString;
      field.length = OGR_Fld_GetWidth(f);
      field.precision = OGR_Fld_GetPrecision(f);
      list.push_back(field);
    }
    fields_ = Selv::Fields(std::move(list));
  }

  // A strong pointer, so the workspace and the copies of its edit session outlast every class. The
  // workspace points back weakly, which avoids a cycle.
  std::shared_ptr<ShapefileWorkspace> workspace_;
  std::string name_;
  std::string path_;
  std::string oidName_ = kOidField;
  std::string shapeName_ = kShapeField;
  GDALDatasetH dataset_ = nullptr;
  OGRLayerH layer_ = nullptr;
  GeometryType shapeType_ = GeometryType::kPolygon;
  SpatialReferencePtr srs_;
  Selv::Fields fields_;
  bool table_ = false;
  // Set when a row has been marked deleted and cleared by Pack; it survives Release and a new
  // Open.
  bool deleted_ = false;
  std::string skipped_ = "+";  // what OGR passes over when it reads (SkipFields); "+": nothing
};

// ---- Feature ---------------------------------------------------------------------------------

Feature::Feature(std::shared_ptr<ShapefileClass> cls) : cls_(std::move(cls)) {
  values_.resize(static_cast<size_t>(cls_->Fields().Count()));
}

std::shared_ptr<IFeatureClass> Feature::Class() const {
  if (cls_->IsTable()) return nullptr;
  return cls_;
}
int32_t Feature::FirstAttribute() const { return cls_->FirstAttribute(); }
const Selv::Fields& Feature::Fields() const { return cls_->Fields(); }

bool Feature::SetValue(int32_t index, const FieldValue& value) {
  // A field added to the class after the feature was made.
  if (values_.size() < static_cast<size_t>(cls_->Fields().Count())) {
    values_.resize(static_cast<size_t>(cls_->Fields().Count()));
  }
  // The object id and the shape cannot be set as values; the shape has SetShape.
  if (index < FirstAttribute() || index >= cls_->Fields().Count()) return false;
  const Field& field = cls_->Fields().At(index);
  FieldValue converted;
  if (!ConvertValue(field.type, value, &converted)) return false;
  // A text longer than the field's width would be cut when written; refuse it instead.
  if (const auto* text = std::get_if<std::string>(&converted);
      text && field.length > 0 && text->size() > static_cast<size_t>(field.length)) {
    return false;
  }
  values_[static_cast<size_t>(index)] = std::move(converted);
  return true;
}

bool Feature::SetShape(const IGeometry& shape) {
  if (cls_->IsTable()) return false;
  GeometryType want = cls_->ShapeType();
  if (shape.Type() == GeometryType::kEnvelope && want == GeometryType::kPolygon) {
    // The rectangle becomes a closed ring of five points, clockwise from the upper left corner. An
    // empty envelope gives a polygon without parts.
    Extent e = shape.Envelope();
    shape_ = CreateGeometry(GeometryType::kPolygon, cls_->SpatialReference());
    if (!e.empty) {
      shape_->AddPart(Ring{{e.xMin, e.yMax},
                           {e.xMax, e.yMax},
                           {e.xMax, e.yMin},
                           {e.xMin, e.yMin},
                           {e.xMin, e.yMax}});
    }
    return true;
  }
  // A single point may go into a multipoint class; any other difference in type is refused.
  bool fits = shape.Type() == want ||
              (want == GeometryType::kMultipoint && shape.Type() == GeometryType::kPoint);
  if (!fits) return false;
  // A shape in another defined reference is projected into the class's one.
  const SpatialReferencePtr& own = cls_->SpatialReference();
  // If either side's reference is unknown there is nothing to project between. The coordinates are
  // then taken unchanged and labelled with the class's reference below.
  if (!IsUnknown(shape.SpatialReference()) && !IsUnknown(own) &&
      !shape.SpatialReference()->IsSame(*own)) {
    GeometryPtr projected = Project(shape, own);
    if (!projected) return false;
    shape_ = std::move(projected);
    return true;
  }
  shape_ = shape.Clone();
  shape_->SetSpatialReference(own);
  return true;
}

bool Feature::Store(std::string* error) {
  // A rewrite replaces the whole row, so the fields that were not read would be stored as nulls.
  if (partial_) {
    SetError(error, "The feature was read with only some of its fields and cannot be stored.");
    return false;
  }
  // A field added since the feature was made is stored as null.
  if (values_.size() < static_cast<size_t>(cls_->Fields().Count())) {
    values_.resize(static_cast<size_t>(cls_->Fields().Count()));
  }
  int64_t oid = -1;
  if (!cls_->Write(*this, oid_ < 0, &oid, error)) return false;
  // Taking over the id makes a further Store rewrite this row instead of adding another.
  oid_ = oid;
  return true;
}

bool Feature::Delete(std::string* error) {
  if (oid_ < 0) {
    SetError(error, "The feature is not stored.");
    return false;
  }
  if (!cls_->Remove(oid_, error)) return false;
  // The values and the shape stay in memory, so a later Store would add the row again under a new
  // id.
  oid_ = -1;
  return true;
}

// ---- Cursors ---------------------------------------------------------------------------------

class Cursor final : public ICursor {
 public:
  // Over the rows of the given object ids, or, without them, over every row the files held when
  // the cursor was made (object ids 0 to `records` less one; the deleted ones are passed over).
  Cursor(std::shared_ptr<ShapefileClass> cls, std::optional<std::vector<int64_t>> oids,
         int64_t records, bool update, std::vector<std::string> subFields)
      : cls_(std::move(cls)),
        oids_(std::move(oids)),
        end_(oids_ ? static_cast<int64_t>(oids_->size()) : records),
        update_(update),
        subFields_(std::move(subFields)) {}
  FeaturePtr NextFeature() override {
    // Dropping the last row first means that DeleteFeature finds no current feature once the end
    // is reached.
    last_.reset();
    // Rows are fetched one by one as the cursor moves, so it sees changes made since it was
    // created. An id whose row has been deleted in the meantime is stepped over.
    while (next_ < end_) {
      const int64_t oid = oids_ ? (*oids_)[static_cast<size_t>(next_)] : next_;
      ++next_;
      FeaturePtr feature = cls_->Fetch(oid, subFields_);
      if (feature) {
        last_ = feature;
        return feature;
      }
    }
    return nullptr;
  }
  bool UpdateFeature(IFeature& feature, std::string* error) override {
    if (!update_) {
      SetError(error, "The cursor is not an update cursor.");
      return false;
    }
    if (feature.Class() != cls_ || feature.Oid() < 0) {
      SetError(error, "The feature does not belong to the cursor's class.");
      return false;
    }
    return feature.Store(error);
  }
  bool DeleteFeature(std::string* error) override {
    // Deletes the row NextFeature returned last. A second call without moving on fails, because
    // the current row is given up below.
    if (!update_ || !last_) {
      SetError(error,
               update_ ? "There is no current feature." : "The cursor is not an update cursor.");
      return false;
    }
    bool ok = last_->Delete(error);
    last_.reset();
    return ok;
  }
  bool Flush() override { return cls_->Flush(); }

 private:
  std::shared_ptr<ShapefileClass> cls_;
  std::optional<std::vector<int64_t>> oids_;
  int64_t end_;
  int64_t next_ = 0;
  bool update_;
  std::vector<std::string> subFields_;  // empty: every field
  FeaturePtr last_;
};

// Adds rows from a buffer feature that the caller can fill and insert repeatedly. The buffer
// itself is not stored and gets no id; the new id is the return value, with -1 for failure.
class InsertCursor final : public IInsertCursor {
 public:
  explicit InsertCursor(std::shared_ptr<ShapefileClass> cls) : cls_(std::move(cls)) {}
  FeaturePtr CreateFeatureBuffer() override { return cls_->CreateFeature(); }
  int64_t InsertFeature(const IFeature& buffer, std::string* error) override {
    const auto* feature = dynamic_cast<const Feature*>(&buffer);
    if (!feature || feature->cls_ != cls_) {
      SetError(error, "The buffer does not belong to the cursor's class.");
      return -1;
    }
    // The copy brings the values to the current number of fields, which may have grown since the
    // buffer was made, without changing the caller's const buffer.
    Feature copy(cls_);
    copy.values_ = feature->values_;
    copy.values_.resize(static_cast<size_t>(cls_->Fields().Count()));
    if (feature->shape_) copy.shape_ = feature->shape_->Clone();
    int64_t oid = -1;
    if (!cls_->Write(copy, true, &oid, error)) return -1;
    return oid;
  }
  bool Flush() override { return cls_->Flush(); }

 private:
  std::shared_ptr<ShapefileClass> cls_;
};

InsertCursorPtr ShapefileClass::Insert() {
  if (!Ready(nullptr)) return nullptr;
  return std::make_unique<InsertCursor>(shared_from_this());
}

CursorPtr ShapefileClass::MakeCursor(const QueryFilter* filter, bool update, std::string* error) {
  // An update cursor stores its features, so it reads them whole.
  std::vector<std::string> subFields;
  if (filter && !update) subFields = filter->subFields;
  // A cursor over every row reads each row once, as it goes: the rows the files hold now are
  // those with object ids below their record count, and a deleted one is not fetched.
  if (!filter || (filter->conditions.empty() && !filter->geometry && !filter->oids &&
                  filter->orderBy.empty())) {
    // The count is fixed here, so rows inserted while the cursor is running are not visited.
    const int64_t records = RecordCount();
    if (records < 0) {
      SetError(error, "The feature class '" + name_ + "' is closed.");
      return nullptr;
    }
    return std::make_unique<Cursor>(shared_from_this(), std::nullopt, records, update,
                                    std::move(subFields));
  }
  std::vector<int64_t> oids;
  // The ids are chosen in full before the first row is handed out. Changing rows along the way
  // therefore does not alter which ones the cursor visits.
  if (!Select(filter, oids, error)) return nullptr;
  return std::make_unique<Cursor>(shared_from_this(), std::move(oids), 0, update,
                                  std::move(subFields));
}

// Gives -1, 0 or 1. Null sorts before any value and equals null. Numbers compare by value and
// everything else by its text, so 9 comes before 10 as a number but after it as text.
int CompareValues(const FieldValue& a, const FieldValue& b, bool numeric) {
  bool an = IsNull(a), bn = IsNull(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  if (numeric) {
    FieldValue da, db;
    // Values that cannot be read as numbers count as equal, so they do not affect a sort.
    if (!ConvertValue(FieldType::kDouble, a, &da) || !ConvertValue(FieldType::kDouble, b, &db)) {
      return 0;
    }
    double x = std::get<double>(da), y = std::get<double>(db);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  int c = ValueToText(a).compare(ValueToText(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool Holds(Compare op, int c) {
  switch (op) {
    case Compare::kEqual:
      return c == 0;
    case Compare::kNotEqual:
      return c != 0;
    case Compare::kLess:
      return c < 0;
    case Compare::kLessOrEqual:
      return c <= 0;
    case Compare::kGreater:
      return c > 0;
    case Compare::kGreaterOrEqual:
      return c >= 0;
  }
  return false;
}

// The object id counts as a number, so filters and sorts on it compare by value.
bool IsNumeric(FieldType type) {
  return type == FieldType::kInteger || type == FieldType::kDouble || type == FieldType::kOid;
}

// Checks and converts the filter, walks the layer once and sorts if asked; without sort keys the
// ids come in file order. The caller's vector is left untouched on failure, as it is replaced at
// the very end.
bool ShapefileClass::Select(const QueryFilter* filter, std::vector<int64_t>& oids,
                            std::string* error) {
  if (!Ready(error)) return false;
  // A condition with its field looked up and its value converted once, so that neither is repeated
  // for each row.
  struct Bound {
    int32_t index;
    Compare op;
    FieldValue value;
    bool numeric;
  };
  std::vector<Bound> conditions;
  std::vector<std::pair<int32_t, bool>> sortKeys;
  std::set<int64_t> allowed;
  if (filter) {
    for (const Condition& c : filter->conditions) {
      int32_t index = fields_.FindField(c.field);
      if (index < 0 || IsShapeIndex(index)) {
        SetError(error, "The filter names an unknown field '" + c.field + "'.");
        return false;
      }
      Bound b{index, c.op, {}, IsNumeric(fields_.At(index).type)};
      // The value is brought to the kind the comparison uses: a double for number fields, integers
      // and object ids included, and text for the rest.
      if (!ConvertValue(b.numeric ? FieldType::kDouble : FieldType::kString, c.value, &b.value)) {
        SetError(error, "The filter compares the number field '" + c.field +
                            "' with a value that is not a number.");
        return false;
      }
      conditions.push_back(std::move(b));
    }
    for (const SortKey& k : filter->orderBy) {
      int32_t index = fields_.FindField(k.field);
      if (index < 0 || IsShapeIndex(index)) {
        SetError(error, "The sort names an unknown field '" + k.field + "'.");
        return false;
      }
      sortKeys.emplace_back(index, k.ascending);
    }
    // The ids act as a set: their order and duplicates do not matter, and a list that is present
    // but empty lets no row through.
    if (filter->oids) allowed.insert(filter->oids->begin(), filter->oids->end());
  }
  const IGeometry* area = filter ? filter->geometry.get() : nullptr;
  if (area && table_) {
    SetError(error, "The table '" + name_ + "' has no shapes to filter by.");
    return false;
  }
  // Owns the projected geometry, since area is a plain pointer that may come to point at it.
  GeometryPtr areaInClass;
  if (area && !area->IsEmpty()) {
    // A filter geometry in another spatial reference is brought into the class's one.
    if (!IsUnknown(area->SpatialReference()) && !IsUnknown(srs_) &&
        !area->SpatialReference()->IsSame(*srs_)) {
      std::string reason;
      areaInClass = Project(*area, srs_, &reason);
      if (!areaInClass) {
        SetError(error, "The filter geometry could not be projected: " + reason);
        return false;
      }
      area = areaInClass.get();
    }
    // The rectangle lets OGR pass over distant rows cheaply. For the intersects relation each
    // remaining row is tested exactly below; for any other relation this filter alone decides.
    Extent e = area->Envelope();
    OGR_L_SetSpatialFilterRect(layer_, e.xMin, e.yMin, e.xMax, e.yMax);
  } else {
    OGR_L_SetSpatialFilter(layer_, nullptr);
  }
  OGR_L_SetAttributeFilter(layer_, nullptr);
  OGR_L_ResetReading(layer_);
  // An empty filter geometry meets nothing, so the loop is not entered and the result is empty.
  bool emptyArea = area && area->IsEmpty();
  std::vector<std::pair<int64_t, FeaturePtr>> rows;
  // A selection that needs nothing of a row but its object id reads no more.
  static const std::vector<std::string> kNoField;
  const bool idsOnly = conditions.empty() && sortKeys.empty() && area == nullptr;
  SkipFields(idsOnly ? &kNoField : nullptr, !idsOnly);
  while (!emptyArea) {
    OGRFeatureH raw = OGR_L_GetNextFeature(layer_);
    if (!raw) break;
    int64_t oid = OGR_F_GetFID(raw);
    // The id is checked before the row is loaded, which spares the cost for rows outside the given
    // set.
    bool keep = !(filter && filter->oids && allowed.count(oid) == 0);
    FeaturePtr feature;
    bool needRow = !conditions.empty() || !sortKeys.empty() || area != nullptr;
    if (keep && needRow) {
      feature = Load(raw);
      for (const Bound& b : conditions) {
        FieldValue v = feature->Value(b.index);
        // A null value fails each comparison, even "not equal".
        if (IsNull(v) || !Holds(b.op, CompareValues(v, b.value, b.numeric))) {
          keep = false;
          break;
        }
      }
    }
    if (keep && area && filter->relation == SpatialRelation::kIntersects) {
      // A row without a shape cannot intersect anything and is dropped.
      keep = feature->Shape() && Intersects(*feature->Shape(), *area);
    }
    OGR_F_Destroy(raw);
    // The loaded row is kept just for sorting; otherwise the id is enough and the memory is
    // released.
    if (keep) rows.emplace_back(oid, sortKeys.empty() ? nullptr : feature);
  }
  // The layer is shared by everything that uses this class, so the filter must not linger into
  // later reads.
  OGR_L_SetSpatialFilter(layer_, nullptr);
  OGR_L_ResetReading(layer_);
  if (!sortKeys.empty()) {
    // Keys are tried in order until one differs, and rows equal in all of them stay in file order.
    // Nulls come first in an ascending key and last in a descending one.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      for (const auto& [index, ascending] : sortKeys) {
        int c = CompareValues(a.second->Value(index), b.second->Value(index),
                              IsNumeric(fields_.At(index).type));
        if (c != 0) return ascending ? c < 0 : c > 0;
      }
      return false;
    });
  }
  oids.clear();
  for (const auto& row : rows) oids.push_back(row.first);
  return true;
}

// ---- Workspace -------------------------------------------------------------------------------

class ShapefileWorkspace final : public IWorkspace,
                                 public std::enable_shared_from_this<ShapefileWorkspace> {
 public:
  explicit ShapefileWorkspace(std::string folder) : folder_(std::move(folder)) {}
  // Without StopEditing the edits remain in the files, and the copies kept for discarding them are
  // removed.
  ~ShapefileWorkspace() override {
    std::error_code ec;
    if (!snapshot_.empty()) fs::remove_all(snapshot_, ec);
  }

  const std::string& Path() const override { return folder_; }

  bool Exists(const std::string& name) const override {
    std::error_code ec;
    return ValidName(name) && fs::exists(MainFile(name), ec);
  }

  FeatureClassPtr OpenFeatureClass(const std::string& name, std::string* error) override {
    if (!ValidName(name)) {
      SetError(error, "Invalid feature class name '" + name + "'.");
      return nullptr;
    }
    // Keys are lower-cased, so "Roads" and "roads" lead to the same open class. If the class has
    // gone, was closed or did not open last time, a new one is made and remembered once it has
    // opened.
    auto& slot = open_[ClassKey(name)];
    if (auto cls = slot.lock(); cls && cls->IsOpen()) return cls;
    auto cls = std::make_shared<ShapefileClass>(shared_from_this(), name, MainFile(name));
    if (!cls->Open(error)) return nullptr;
    slot = cls;
    return cls;
  }

  FeatureClassPtr CreateFeatureClass(const std::string& name, const std::vector<Field>& fields,
                                     GeometryType shapeType, const SpatialReferencePtr& srs,
                                     std::string* error) override {
    QuietGdal quiet;
    if (!ValidName(name)) {
      SetError(error, "Invalid feature class name '" + name + "'.");
      return nullptr;
    }
    if (shapeType == GeometryType::kEnvelope) {
      SetError(error, "A feature class cannot hold envelopes.");
      return nullptr;
    }
    if (Exists(name)) {
      SetError(error, "The feature class '" + name + "' exists already.");
      return nullptr;
    }
    // A new shapefile brings its own .dbf, which would collide with the file of a table by that
    // name.
    if (TableExists(name)) {
      SetError(error, "A table named '" + name + "' exists already.");
      return nullptr;
    }
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    if (!driver) {
      SetError(error, "The shapefile driver is not available.");
      return nullptr;
    }
    CPLErrorReset();
    std::string path = MainFile(name);
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!ds) {
      SetError(error, "The shapefile could not be created: " + LastGdalError(path.c_str()));
      return nullptr;
    }
    OGRSpatialReferenceH ref = nullptr;
    if (!IsUnknown(srs)) {
      ref = OSRNewSpatialReference(nullptr);
      // Keeps x before y, or longitude before latitude, even for systems whose authority lists
      // latitude first.
      OSRSetAxisMappingStrategy(ref, OAMS_TRADITIONAL_GIS_ORDER);
      if (OSRSetFromUserInput(ref, srs->Wkt().c_str()) != OGRERR_NONE) {
        OSRDestroySpatialReference(ref);
        // A reference OGR cannot read is passed as none, and the layer is made without one.
        ref = nullptr;
      }
    }
    const char* options[] = {"ENCODING=UTF-8", nullptr};
    OGRLayerH layer = GDALDatasetCreateLayer(ds, name.c_str(), ref, OgrType(shapeType),
                                             const_cast<char**>(options));
    if (ref) OSRDestroySpatialReference(ref);
    bool ok = layer != nullptr;
    // Closing writes the new files out, which must happen before they are opened again below.
    // Layer is tested beforehand because its handle dies with the dataset.
    GDALClose(ds);
    if (!ok) {
      SetError(error, "The shapefile could not be created: " + LastGdalError(path.c_str()));
      // Files left half made would cause the next attempt with this name to be refused as
      // existing.
      DeleteFiles(name);
      return nullptr;
    }
    FeatureClassPtr cls = OpenFeatureClass(name, error);
    if (!cls) {
      DeleteFiles(name);
      return nullptr;
    }
    if (!AddDeclaredFields(*cls, fields, error)) {
      // Forget closes the dataset and the last pointer is dropped before the files are removed, so
      // nothing writes to them afterwards.
      Forget(ClassKey(name));
      cls.reset();
      DeleteFiles(name);
      return nullptr;
    }
    return cls;
  }

  bool DeleteFeatureClass(const std::string& name, std::string* error) override {
    if (!Exists(name)) {
      SetError(error, "The feature class '" + name + "' does not exist.");
      return false;
    }
    // The class is closed even if others still hold it; their object stays valid but reports
    // itself as closed.
    Forget(ClassKey(name));
    if (!DeleteFiles(name)) {
      SetError(error, "The files of '" + name + "' could not be removed.");
      return false;
    }
    return true;
  }

  bool TableExists(const std::string& name) const override {
    std::error_code ec;
    // A .dbf next to a .shp of the same name is that shapefile's attribute file, so it does not
    // count as a table.
    return ValidName(name) && !Exists(name) && fs::exists(TableFile(name), ec);
  }

  TablePtr OpenTable(const std::string& name, std::string* error) override {
    if (!ValidName(name)) {
      SetError(error, "Invalid table name '" + name + "'.");
      return nullptr;
    }
    if (Exists(name)) {
      SetError(error, "'" + name + "' is the attribute file of a shapefile, not a table.");
      return nullptr;
    }
    auto& slot = open_[TableKey(name)];
    if (auto table = slot.lock(); table && table->IsOpen()) return table;
    auto table = std::make_shared<ShapefileClass>(shared_from_this(), name, TableFile(name), true);
    if (!table->Open(error)) return nullptr;
    slot = table;
    return table;
  }

  TablePtr CreateTable(const std::string& name, const std::vector<Field>& fields,
                       std::string* error) override {
    QuietGdal quiet;
    if (!ValidName(name)) {
      SetError(error, "Invalid table name '" + name + "'.");
      return nullptr;
    }
    std::error_code ec;
    if (Exists(name) || fs::exists(TableFile(name), ec)) {
      SetError(error, "A table or shapefile named '" + name + "' exists already.");
      return nullptr;
    }
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    if (!driver) {
      SetError(error, "The shapefile driver is not available.");
      return nullptr;
    }
    // A dataset named "<name>.dbf" is that one file; a layer without geometry writes no shapes.
    CPLErrorReset();
    const std::string path = TableFile(name);
    GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = nullptr;
    if (ds) {
      const char* options[] = {"ENCODING=UTF-8", nullptr};
      layer =
          GDALDatasetCreateLayer(ds, name.c_str(), nullptr, wkbNone, const_cast<char**>(options));
    }
    // The message is read before closing, which could replace it.
    const std::string reason = LastGdalError(path.c_str());
    if (ds) GDALClose(ds);
    // The file is looked for after closing, since it may not be on disk until then.
    if (!layer || !fs::exists(path, ec)) {
      SetError(error, "The table could not be created: " + reason);
      DeleteTableFiles(name);
      return nullptr;
    }
    TablePtr table = OpenTable(name, error);
    if (!table || !AddDeclaredFields(*table, fields, error)) {
      table.reset();
      Forget(TableKey(name));
      DeleteTableFiles(name);
      return nullptr;
    }
    return table;
  }

  bool DeleteTable(const std::string& name, std::string* error) override {
    if (!TableExists(name)) {
      SetError(error, "The table '" + name + "' does not exist.");
      return false;
    }
    Forget(TableKey(name));
    if (!DeleteTableFiles(name)) {
      SetError(error, "The files of the table '" + name + "' could not be removed.");
      return false;
    }
    return true;
  }

  bool StartEditing(std::string* error) override {
    if (!snapshot_.empty()) {
      SetError(error, "The workspace is being edited already.");
      return false;
    }
    // The copies are made from the files on disk, so rows OGR still holds have to be written
    // first.
    if (!FlushOpen()) {
      SetError(error, "Pending writes could not be saved; no edit session was started.");
      return false;
    }
    // mkdtemp fills in the X characters in place, so afterwards the string holds the real folder
    // name. The folder lies inside the workspace, yet the copy loops skip it because it is not a
    // regular file.
    std::string pattern = (fs::path(folder_) / ".edit-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      SetError(error, "The edit session could not keep a copy of the workspace.");
      return false;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      if (!entry.is_regular_file() || !IsSetFile(entry.path())) continue;
      fs::copy_file(entry.path(), fs::path(pattern) / entry.path().filename(), ec);
      if (ec) break;
    }
    if (ec) {
      fs::remove_all(pattern, ec);
      SetError(error, "The edit session could not keep a copy of the workspace.");
      return false;
    }
    // Set once every file has been copied; a non-empty path is what marks the session as running.
    snapshot_ = pattern;
    return true;
  }

  bool StopEditing(bool save, std::string* error) override {
    if (snapshot_.empty()) {
      SetError(error, "The workspace is not being edited.");
      return false;
    }
    std::error_code ec;
    if (save) {
      if (!FlushOpen()) {
        SetError(error, "The edits could not be written to disk; the session stays open.");
        return false;
      }
      // Saved edits leave no deleted rows behind: the object ids are dense again.
      for (auto& [key, weak] : open_) {
        // Packing renumbers rows, which is why it waits until the edits are flushed and kept.
        if (auto cls = weak.lock()) cls->Pack();
      }
    } else {
      // The kept copies are listed first: when they cannot be read, the workspace stays as it is.
      std::vector<fs::path> kept;
      for (const auto& entry : fs::directory_iterator(snapshot_, ec)) kept.push_back(entry.path());
      if (ec) {
        SetError(error, "The copy kept by the edit session cannot be read; nothing was discarded.");
        return false;
      }
      // Close every open class, put the kept files back and reopen the classes.
      std::vector<std::shared_ptr<ShapefileClass>> reopen;
      for (auto& [key, weak] : open_) {
        if (auto cls = weak.lock()) {
          // The same objects are closed here and opened again further down, so pointers held by
          // callers stay usable after a discard.
          cls->Close();
          reopen.push_back(cls);
        }
      }
      for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        // Removing the present set first also takes away shapefiles and tables created during the
        // session, which have no kept copy.
        if (entry.is_regular_file() && IsSetFile(entry.path())) fs::remove(entry.path(), ec);
      }
      bool restored = true;
      for (const fs::path& path : kept) {
        std::error_code copyError;
        // A file that fails to copy does not stop the others, so as much as possible is put back
        // before the failure is reported.
        fs::copy_file(path, fs::path(folder_) / path.filename(),
                      fs::copy_options::overwrite_existing, copyError);
        if (copyError) restored = false;
      }
      for (auto& cls : reopen) {
        std::error_code exists;
        // A class created during the session has no file any more and stays closed. The others
        // read their fields and spatial reference anew, as either may have changed.
        if (fs::exists(cls->Path(), exists)) (void)cls->Open(nullptr);
      }
      if (!restored) {
        // The kept copy stays, so that discarding can be tried again.
        SetError(error, "The workspace could not be put back as it was before the edit session.");
        return false;
      }
    }
    fs::remove_all(snapshot_, ec);
    snapshot_.clear();
    return true;
  }

  bool IsBeingEdited() const override { return !snapshot_.empty(); }

 private:
  std::string MainFile(const std::string& name) const {
    return (fs::path(folder_) / (name + ".shp")).string();
  }
  std::string TableFile(const std::string& name) const {
    return (fs::path(folder_) / (name + ".dbf")).string();
  }
  // Keys of the open classes and tables.
  static std::string ClassKey(const std::string& name) { return Lower(name); }
  // The ending keeps a table's key apart from that of a class with the same name.
  static std::string TableKey(const std::string& name) { return Lower(name) + ".dbf"; }
  static bool IsSetFile(const fs::path& path) {
    std::string ext = Lower(path.extension().string());
    for (const char* e : kSetExtensions) {
      if (ext == e) return true;
    }
    return false;
  }
  // Writes every open class to disk; false when any of them failed.
  bool FlushOpen() {
    bool ok = true;
    for (auto& [key, weak] : open_) {
      // Flush stands before "&& ok" so that it runs for each class even after one has failed.
      if (auto cls = weak.lock()) ok = cls->Flush() && ok;
    }
    return ok;
  }
  void Forget(const std::string& key) {
    auto it = open_.find(key);
    if (it == open_.end()) return;
    // Other holders may keep the object alive, so the files are closed explicitly instead of
    // waiting for its destructor.
    if (auto cls = it->second.lock()) cls->Close();
    open_.erase(it);
  }
  // Adds the declared fields to a class or table just created (it has its object id and shape
  // already); false, with the reason, when one cannot be added.
  static bool AddDeclaredFields(ITable& table, const std::vector<Field>& fields,
                                std::string* error) {
    for (const Field& field : fields) {
      if (field.type == FieldType::kOid || field.type == FieldType::kGeometry) continue;
      if (!table.AddField(field, error)) return false;
    }
    return true;
  }
  // Removes the files of a shapefile (all of its set) or of a table (its .dbf and .cpg); false
  // when one that exists stays.
  bool DeleteFiles(const std::string& name) { return RemoveFiles(name, kSetExtensions); }
  bool DeleteTableFiles(const std::string& name) {
    static const char* const kTableExtensions[] = {".dbf", ".cpg"};
    return RemoveFiles(name, kTableExtensions);
  }
  bool RemoveFiles(const std::string& name, std::span<const char* const> extensions) {
    bool ok = true;
    for (const char* ext : extensions) {
      std::error_code ec;
      fs::path path = fs::path(folder_) / (name + ext);
      // A file that does not exist is no failure, and one that cannot be removed does not keep the
      // rest from being tried.
      if (fs::exists(path, ec)) ok = fs::remove(path, ec) && ok;
    }
    return ok;
  }

  std::string folder_;
  // Weak pointers, so that being listed here does not keep a class open; an entry may outlive its
  // class.
  std::map<std::string, std::weak_ptr<ShapefileClass>> open_;
  std::string snapshot_;
};

std::shared_ptr<IWorkspace> ShapefileClass::Workspace() const { return workspace_; }

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

WorkspacePtr OpenShapefileWorkspace(const std::string& folder, std::string* error) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    SetError(error, "The workspace folder '" + folder + "' does not exist.");
    return nullptr;
  }
  static std::once_flag once;
  // Drivers must be registered before GDAL can open or create anything, and once per process is
  // enough.
  std::call_once(once, [] { GDALAllRegister(); });
  // The canonical path makes different spellings of a folder, such as "data" and "data/../data",
  // or a symbolic link to it, share one key.
  std::string key = fs::weakly_canonical(fs::absolute(folder, ec), ec).string();
  // One workspace object per folder, so that a shapefile is opened once.
  static std::map<std::string, std::weak_ptr<ShapefileWorkspace>> workspaces;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  std::erase_if(workspaces, [](const auto& entry) { return entry.second.expired(); });
  // The lookup and the insertion below happen under one lock, so two threads asking for the same
  // folder get the same workspace. The map holds it weakly, leaving its lifetime to its users.
  if (auto existing = workspaces[key].lock()) return existing;
  auto workspace = std::make_shared<ShapefileWorkspace>(key);
  workspaces[key] = workspace;
  return workspace;
}

}  // namespace QUARLO::Veldra::Selv
