/*
 * Moves shapes and rows between shapefiles, feature layers, GML text and the raster core's polygon
 * record. Weeding, reprojection and GML all pass through that record: a geometry or a GML text
 * becomes a record, is changed there, and is built into a polygon again. Many of the methods run
 * their body inside RunGuarded, handing it the status, a source name and a default result.
 * Failures come back as null, false, -1 or empty text, often with a message in the optional
 * status. Nothing is kept between calls, but a cursor passed in is read forward and is used up
 * afterwards.
 */
#include "servicemodel/selv_utility.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include "outside/selvobjects/srs_utility.h"
#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/polygon_gml.h"
#include "servicemodel/polygon_weed.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Pixmor = QUARLO::Veldra::Pixmor;
using Ids = SelvUtilityIds;

constexpr const char* kSource = "Editora.SelvUtility.";

std::string Source(const char* function) { return std::string(kSource) + function; }

// Does nothing for a null status, so callers can hand on their optional status untested. The
// arguments fill the message found by its key, while details, mostly an error text from a lower
// layer, are passed on beside it as they are.
void Report(IStatus* status, uint32_t id, const std::string& key, const char* function,
            const std::vector<MessageArg>& args = {}, const std::string& details = "") {
  if (status) status->Append(id, Message(key, args), Source(function), details);
}

// Empty text counts as blank too, because the search then finds no other character.
bool Blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Folder and class name of a shapefile path (with or without its ".shp").
struct ShapePath {
  std::string folder;
  std::string name;
};

// "data/roads.shp" gives the folder "data" and the name "roads"; plain "roads" gives the folder
// "." and the same name. Another extension stays part of the name, so "data/roads.v2" gives
// "roads.v2".
ShapePath SplitShapePath(const std::string& path) {
  fs::path p(QUARLO::Veldra::Platform::ToOsPath(path));
  ShapePath out;
  out.folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
  out.name = p.filename().string();
  std::string ext = p.extension().string();
  if (ext.size() == 4 && (ext == ".shp" || ext == ".SHP" || ext == ".Shp")) {
    out.name = p.stem().string();
  }
  return out;
}

// These are the types whose parts are copied into a polygon record. For another type
// GetRasterPolygonFromGeometry yields an empty record and GetGmlFromGeometry yields empty text.
bool IsCollection(const Selv::IGeometry& g) {
  return g.Type() == Selv::GeometryType::kPolygon || g.Type() == Selv::GeometryType::kPolyline ||
         g.Type() == Selv::GeometryType::kMultipoint;
}

std::string SrsXml(const std::string& prj) { return "<Srs><Prj>" + prj + "</Prj></Srs>"; }

// Blanks and tabs are trimmed first because from_chars accepts no leading white space. What
// remains must be a number as a whole: " 12.5 " reads, "12.5 m" does not.
bool ReadDouble(const std::string& text, double& value) {
  size_t b = text.find_first_not_of(" \t");
  size_t e = text.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  auto [end, ec] = std::from_chars(text.data() + b, text.data() + e + 1, value);
  return ec == std::errc() && end == text.data() + e + 1;
}

// Extent of the points after the first of each part with at least 2 points.
bool PartsInfo(const Selv::IGeometry& g, Selv::Extent& extent) {
  extent = Selv::Extent();
  for (int32_t p = 0; p < g.PartCount(); ++p) {
    const Selv::Ring& part = g.Part(p);
    if (part.size() < 2) continue;
    // A closed ring repeats its first point at its end, so starting at index 1 loses nothing of
    // its extent.
    for (size_t i = 1; i < part.size(); ++i) extent.Add(part[i].x, part[i].y);
  }
  return !extent.empty;
}

// Reads the cursor to its end and skips values that are null or do not convert to a double. The
// result 0.0 also stands for a null cursor, an unknown field and a cursor without usable values,
// so it cannot be told from a real 0.
double FieldStatistic(Selv::ICursor* cursor, const std::string& field, bool maximum) {
  if (!cursor) return 0.0;
  bool any = false;
  double best = 0.0;
  while (Selv::FeaturePtr f = cursor->NextFeature()) {
    int32_t index = f->Fields().FindField(field);
    if (index < 0) return 0.0;
    Selv::FieldValue v;
    if (!Selv::ConvertValue(Selv::FieldType::kDouble, f->Value(index), &v) || Selv::IsNull(v)) {
      continue;
    }
    double d = std::get<double>(v);
    // The first usable value is taken whatever it is. Without that, the maximum of -5 and -3 would
    // come out as the initial 0 instead of -3.
    if (!any || (maximum ? d > best : d < best)) best = d;
    any = true;
  }
  return best;
}

void Progress(const LogEventCallback& callbacks, const std::string& pattern, int64_t count,
              const char* processName) {
  if (callbacks) callbacks(0, FormatText(pattern, {count}), processName, 1, nullptr);
}

// Geometry in the reference when both are defined and differ; else the reference is given.
Selv::GeometryPtr InReference(Selv::GeometryPtr g, const Selv::SpatialReferencePtr& srs) {
  if (!g || !srs) return g;
  // Coordinates without a defined reference cannot be projected, so they are taken as being in the
  // target reference already and are merely labelled with it. Projecting may give null, which the
  // caller has to test.
  if (!Selv::IsUnknown(g->SpatialReference()) && !Selv::IsUnknown(srs) &&
      !g->SpatialReference()->IsSame(*srs)) {
    return Selv::Project(*g, srs);
  }
  g->SetSpatialReference(srs);
  return g;
}

}  // namespace

// ---- Shapefiles and fields -------------------------------------------------------------------

bool SelvUtility::CreateShapeFile(const std::string& path, const std::vector<Selv::Field>& fields,
                                  const Selv::SpatialReferencePtr& spatialReference) {
  // Creation replaces: whatever dataset has this path goes first, and it is not restored if one of
  // the later steps fails.
  DeleteShapeFileDataSet(path);
  ShapePath at = SplitShapePath(path);
  std::string error;
  Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(at.folder, &error);
  // Failure leaves as an exception and not as false. Callers therefore need RunGuarded around the
  // call, as the exports have, or a catch of their own, as ConvertGmlToShapeFile has.
  if (!workspace) throw std::runtime_error(error);
  // A missing reference is replaced by the unknown one, so the class is created with a reference
  // object in each case. The geometry type is fixed to polygon, whatever the caller means to
  // store.
  Selv::SpatialReferencePtr srs =
      spatialReference ? spatialReference : Selv::CreateUnknownSpatialReference();
  if (!workspace->CreateFeatureClass(at.name, fields, Selv::GeometryType::kPolygon, srs, &error)) {
    throw std::runtime_error(error);
  }
  return true;
}

Selv::FeatureLayerPtr SelvUtility::OpenShapeFile(const std::string& path,
                                                 const Selv::SpatialReferencePtr& spatialReference,
                                                 IStatus* status) {
  // A local status serves when the caller gives none, so the code below has a place to write to;
  // its messages vanish when the call returns.
  QUARLO::Veldra::GeneralUtility::Status own;
  if (!status) status = &own;
  return RunGuarded<Selv::FeatureLayerPtr>(
      status, Ids::Undefined, Source("OpenShapeFile"), nullptr, [&]() -> Selv::FeatureLayerPtr {
        ShapePath at = SplitShapePath(path);
        std::string error;
        Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(at.folder, &error);
        // Both steps fill the same error text, so the details of the message tell whether the
        // folder or the class failed to open.
        Selv::FeatureClassPtr cls =
            workspace ? workspace->OpenFeatureClass(at.name, &error) : nullptr;
        if (!cls) {
          Report(status, Ids::EmptyFeatureClass, "SelvUtility.EmptyFeatureClass", "OpenShapeFile",
                 {path}, error);
          return nullptr;
        }
        Selv::FeatureLayerPtr layer = Selv::CreateFeatureLayer(cls);
        // Without a reference from the caller the layer keeps the one it was created with.
        if (spatialReference) layer->SetSpatialReference(spatialReference);
        return layer;
      });
}

// Tries the workspace first and falls back to removing the files by name when the class is not
// listed there or its deletion fails. The result is true as well when there was nothing to delete,
// which lets CreateShapeFile call this unconditionally.
bool SelvUtility::DeleteShapeFileDataSet(const std::string& path) {
  return RunGuarded<bool>(nullptr, Ids::Undefined, "", false, [&] {
    ShapePath at = SplitShapePath(path);
    Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(at.folder);
    if (workspace && workspace->Exists(at.name) && workspace->DeleteFeatureClass(at.name)) {
      return true;
    }
    for (const char* ext : {".shp", ".dbf", ".shx", ".prj"}) {
      // The overloads with an error code do not throw for a missing or locked file, so one file
      // that stays does not keep the others from being removed.
      std::error_code ec;
      fs::path file = fs::path(at.folder) / (at.name + ext);
      if (fs::exists(file, ec)) fs::remove(file, ec);
    }
    return true;
  });
}

Selv::TablePtr SelvUtility::CreateDBaseFile(const std::string& path,
                                            const std::vector<Selv::Field>& fields) {
  return RunGuarded<Selv::TablePtr>(nullptr, Ids::Undefined, "", nullptr, [&]() -> Selv::TablePtr {
    ShapePath at = SplitShapePath(path);
    const std::string ext = fs::path(at.name).extension().string();
    // SplitShapePath takes off ".shp" alone, so a ".dbf" ending is removed here, in any mix of
    // upper and lower case.
    if (::strcasecmp(ext.c_str(), ".dbf") == 0) {
      at.name = fs::path(at.name).stem().string();
    }
    Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(at.folder);
    // A shapefile keeps its attributes in a .dbf of the same name, so a table must not be made
    // over an existing feature class. A plain table of that name is replaced instead, provided its
    // deletion succeeds.
    if (!workspace || workspace->Exists(at.name)) return nullptr;
    if (workspace->TableExists(at.name) && !workspace->DeleteTable(at.name)) return nullptr;
    return workspace->CreateTable(at.name, fields);
  });
}

bool SelvUtility::ExportSrsToProjectionFile(const std::string& path,
                                            const Selv::SpatialReferencePtr& spatialReference) {
  return RunGuarded<bool>(nullptr, Ids::Undefined, "", false, [&] {
    std::string text = Selv::SrsUtility::ToString(spatialReference);
    // A reference without text fails before the file is opened, so no empty file is left behind.
    if (text.empty()) return false;
    std::string os = QUARLO::Veldra::Platform::ToOsPath(path);
    // O_EXCL: an existing file is never overwritten, even one made meanwhile.
    int fd = ::open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    text += "\n";
    size_t done = 0;
    // One write may take fewer bytes than asked, so the loop goes on from the first byte not yet
    // written. An interrupted call is repeated; another error or a write of 0 bytes ends the loop
    // with done short of the size.
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bool ok = done == text.size();
    // Closing can report a write error that was held back until then. The close stands on the left
    // of the && so that the descriptor is released even when ok is already false.
    ok = (::close(fd) == 0) && ok;
    // Exclusive creation means that this call made the file itself, so removing the partial text
    // cannot hit a file that was there before.
    if (!ok) ::unlink(os.c_str());
    return ok;
  });
}

// Merely collects the definition for a later CreateShapeFile or CreateDBaseFile. The precision
// argument is not used, and names are not compared with those already in the list.
bool SelvUtility::AddField(std::vector<Selv::Field>& fields, const std::string& name,
                           Selv::FieldType type, int32_t length, int32_t /*precision*/) {
  fields.push_back({name, type, length, 0});
  return true;
}

// Adds the field to an existing class at once, unlike the overload for a list. A null class gives
// false, and precision is unused here too.
bool SelvUtility::AddField(Selv::IFeatureClass* featureClass, const std::string& name,
                           Selv::FieldType type, int32_t length, int32_t /*precision*/) {
  return RunGuarded<bool>(nullptr, Ids::Undefined, "", false, [&] {
    return featureClass && featureClass->AddField({name, type, length, 0});
  });
}

namespace {

// The attribute fields of a feature's class (its object id and shape fields left out).
std::vector<Selv::Field> AttributeFields(const Selv::Fields& fields) {
  std::vector<Selv::Field> attributes;
  for (const Selv::Field& field : fields.List()) {
    // The shape travels apart from the attributes, through SetShape, and the object id is not
    // carried over, so neither belongs among the fields that are copied by name.
    if (field.type != Selv::FieldType::kOid && field.type != Selv::FieldType::kGeometry) {
      attributes.push_back(field);
    }
  }
  return attributes;
}

// One row to export: a feature's attributes (none for a lone geometry) and a shape.
struct ExportRow {
  // Both pointers are borrowed. The supplier has to keep their objects alive until it is asked for
  // the next row.
  const Selv::IFeature* feature = nullptr;
  const Selv::IGeometry* shape = nullptr;
};

// Writes the rows `next` gives (attributes by field name, then the shape) into a new shapefile
// made with the fields and the reference; the count, or -1 with the reason.
int64_t WriteShapeFile(const std::string& path, const std::vector<Selv::Field>& fields,
                       const Selv::SpatialReferencePtr& srs,
                       const std::function<std::optional<ExportRow>()>& next, IStatus* status) {
  // Replaces the dataset at the path, then opens it again as a layer to write through. An
  // exception from the creation passes up to the RunGuarded of the calling export. The status must
  // not be null, as the failure branch below uses it untested.
  SelvUtility::CreateShapeFile(path, fields, srs);
  const Selv::FeatureLayerPtr layer = SelvUtility::OpenShapeFile(path, nullptr, status);
  const Selv::FeatureClassPtr target = layer ? layer->FeatureClass() : nullptr;
  if (!target) return -1;
  int64_t written = 0;
  // Pulls one row at a time, so a long cursor need not be held in memory; an empty optional ends
  // the export.
  for (std::optional<ExportRow> source = next(); source; source = next()) {
    Selv::FeaturePtr row = target->CreateFeature();
    if (source->feature != nullptr) {
      const Selv::Fields& from = source->feature->Fields();
      for (const Selv::Field& field : fields) {
        // Fields are matched by name because their positions in the source and in the new class
        // can differ. A field missing on either side is passed over, and a value that is not
        // accepted does not stop the row.
        const int32_t in = from.FindField(field.name);
        const int32_t out = target->FindField(field.name);
        if (in >= 0 && out >= 0) (void)row->SetValue(out, source->feature->Value(in));
      }
    }
    std::string error;
    // The order matters: the shape is tested for null and empty before it is used, and the row is
    // stored once it holds the shape. One failing row ends the export with -1, while rows stored
    // before it stay in the file.
    if (source->shape == nullptr || source->shape->IsEmpty() || !row->SetShape(*source->shape) ||
        !row->Store(&error)) {
      status->Append(Ids::AddFeatureGeometryFailed,
                     "Failed to add the feature geometry. Invalid shape.", "", error);
      target->Flush();
      return -1;
    }
    ++written;
  }
  target->Flush();
  return written;
}

}  // namespace

int64_t SelvUtility::ExportCursorToShapeFile(Selv::ICursor* cursor, const std::string& path,
                                             IStatus* status) {
  // WriteShapeFile needs a status to write to, so a local one takes the place of a missing one.
  QUARLO::Veldra::GeneralUtility::Status own;
  if (!status) status = &own;
  return RunGuarded<int64_t>(status, Ids::Undefined, Source("ExportCursorToShapeFile"), -1, [&] {
    if (cursor == nullptr) return int64_t{-1};
    // The first feature names the class whose fields and reference the copy takes.
    Selv::FeaturePtr current = cursor->NextFeature();
    std::vector<Selv::Field> fields;
    Selv::SpatialReferencePtr srs;
    // An empty cursor is no failure: the shapefile is still created, without attribute fields and
    // with the unknown reference, and the count is 0.
    if (current) {
      fields = AttributeFields(current->Fields());
      if (current->Class()) srs = current->Class()->SpatialReference();
    }
    // The feature read above to learn the fields is also the first row. The flag hands it out
    // before the cursor moves on; without it, a cursor of 3 features would export 2.
    bool first = true;
    return WriteShapeFile(path, fields, srs,
                          [&]() -> std::optional<ExportRow> {
                            // The variable lives outside the lambda, so the feature and the shape
                            // it owns stay alive while the row is written. Advancing lets go of
                            // the previous feature.
                            if (!first) current = cursor->NextFeature();
                            first = false;
                            if (!current) return std::nullopt;
                            return ExportRow{current.get(), current->Shape()};
                          },
                          status);
  });
}

int64_t SelvUtility::ExportFeatureToShapeFile(const Selv::IFeature* feature,
                                              const std::string& path, IStatus* status) {
  QUARLO::Veldra::GeneralUtility::Status own;
  if (!status) status = &own;
  return RunGuarded<int64_t>(status, Ids::Undefined, Source("ExportFeatureToShapeFile"), -1, [&] {
    if (feature == nullptr) return int64_t{-1};
    // Lets the supplier give its row once and then end, so a successful export returns 1.
    bool given = false;
    return WriteShapeFile(path, AttributeFields(feature->Fields()),
                          feature->Class() ? feature->Class()->SpatialReference() : nullptr,
                          [&]() -> std::optional<ExportRow> {
                            if (given) return std::nullopt;
                            given = true;
                            return ExportRow{feature, feature->Shape()};
                          },
                          status);
  });
}

int64_t SelvUtility::ExportGeometryToShapeFile(const Selv::IGeometry* geometry,
                                               const std::string& path, IStatus* status) {
  QUARLO::Veldra::GeneralUtility::Status own;
  if (!status) status = &own;
  return RunGuarded<int64_t>(status, Ids::Undefined, Source("ExportGeometryToShapeFile"), -1, [&] {
    if (geometry == nullptr) return int64_t{-1};
    bool given = false;
    // A lone geometry has no attributes, so the field list is empty and the row carries a null
    // feature, which makes WriteShapeFile skip the copying of values.
    return WriteShapeFile(path, {}, geometry->SpatialReference(),
                          [&]() -> std::optional<ExportRow> {
                            if (given) return std::nullopt;
                            given = true;
                            return ExportRow{nullptr, geometry};
                          },
                          status);
  });
}

// Makes the shapefile hold one row, the boundary from the GML. The result is 1 when the row was
// written, 0 when there was no GML and -1 on failure. The GML is taken to be in fromSrs and is
// stored in toSrs.
int SelvUtility::ConvertGmlToShapeFile(const std::string& path, const std::string& gml,
                                       const std::string& fromSrs, const std::string& toSrs,
                                       IStatus* status) {
  return RunGuarded<int>(status, Ids::Undefined, Source("ConvertGmlToShapeFile"), -1, [&] {
    if (path.empty()) return -1;
    Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(toSrs);
    ShapePath at = SplitShapePath(path);
    std::error_code ec;
    // The .shp file alone decides whether the dataset exists. An existing one is kept with its
    // fields and reference; a new one is made without attribute fields and in toSrs.
    if (!fs::exists(fs::path(at.folder) / (at.name + ".shp"), ec)) {
      try {
        // CreateShapeFile throws on failure. The catch turns that into the plain -1 of this
        // method, without a message in the status.
        CreateShapeFile(path, {}, srs);
      } catch (const std::exception&) {
        return -1;
      }
    }
    // Tested after the creation on purpose of order: empty GML still leaves a shapefile at the
    // path, and the rows of an existing one are not touched.
    if (gml.empty()) {
      Report(status, Ids::EmptyBoundaryGml, "SelvUtility.EmptyBoundaryGml",
             "ConvertGmlToShapeFile");
      return 0;
    }
    Selv::FeatureLayerPtr layer = OpenShapeFile(path, nullptr, status);
    if (!layer) return -1;
    Selv::FeatureClassPtr cls = layer->FeatureClass();
    Selv::CursorPtr rows = cls->Update(nullptr);
    if (!rows) return -1;
    // The file is to hold a single boundary, so all earlier rows are deleted through the update
    // cursor, and flushed, before the new one is added.
    while (rows->NextFeature()) {
      if (!rows->DeleteFeature()) return -1;
    }
    rows->Flush();
    Selv::FeaturePtr feature = cls->CreateFeature();
    // This sets the shape on the new feature in memory; the row reaches the class with the Store
    // below.
    if (!UpdateFeatureGeometry(feature.get(), gml, fromSrs, toSrs, status)) {
      Report(status, Ids::AddFeatureGeometryFailed, "SelvUtility.AddFeatureGeometryFailed",
             "ConvertGmlToShapeFile");
      return -1;
    }
    std::string error;
    if (!feature->Store(&error)) {
      Report(status, Ids::SaveFeatureToDB, "SelvUtility.SaveFeatureToDBFailed",
             "ConvertGmlToShapeFile", {}, error);
      return -1;
    }
    cls->Flush();
    return 1;
  });
}

// ---- Layers of a service group layer -----------------------------------------------------------

namespace {

// The cast gives null for a null pointer as well as for an object of another kind, so the getters
// below need a single test for both.
IServiceGroupLayer* AsGroupLayer(QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* object) {
  return dynamic_cast<IServiceGroupLayer*>(object);
}

}  // namespace

Selv::FeatureLayerPtr SelvUtility::GetFootprintLayer(
    QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer) {
  IServiceGroupLayer* group = AsGroupLayer(serviceLayer);
  return group ? group->FootprintLayer() : nullptr;
}

Selv::FeatureLayerPtr SelvUtility::GetSeamlineLayer(
    QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer) {
  IServiceGroupLayer* group = AsGroupLayer(serviceLayer);
  return group ? group->SeamlineLayer() : nullptr;
}

Selv::FeatureLayerPtr SelvUtility::GetBoundaryLayer(
    QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer) {
  IServiceGroupLayer* group = AsGroupLayer(serviceLayer);
  return group ? group->BoundaryLayer() : nullptr;
}

Selv::FeatureLayerPtr SelvUtility::GetPreviewLayer(
    QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport* serviceLayer) {
  IServiceGroupLayer* group = AsGroupLayer(serviceLayer);
  return group ? group->PreviewLayer() : nullptr;
}

// ---- Selections and sorting ------------------------------------------------------------------

int SelvUtility::GetSelectedFeatureCount(const Selv::IFeatureLayer* layer) {
  // A missing layer counts as one without a selection, so callers need no test of their own.
  return layer ? layer->Selection().Count() : 0;
}

// Null means that nothing is selected, which other methods here use as a yes or no question. The
// pointer leads to the layer's own selection, so it must not outlive the layer and shows later
// changes to the selection.
const Selv::SelectionSet* SelvUtility::GetSelectedFeatures(Selv::IFeatureLayer* layer) {
  if (!layer || layer->Selection().Count() < 1) return nullptr;
  return &layer->Selection();
}

Selv::CursorPtr SelvUtility::GetSelectedFeatures(Selv::IFeatureLayer* layer,
                                                 const Selv::QueryFilter* queryFilter) {
  return RunGuarded<Selv::CursorPtr>(nullptr, Ids::Undefined, "", nullptr,
                                     [&]() -> Selv::CursorPtr {
                                       // The overload without a filter answers whether anything is
                                       // selected. An empty selection thus gives null and not a
                                       // cursor without rows.
                                       if (!GetSelectedFeatures(layer)) return nullptr;
                                       return layer->SearchSelection(queryFilter, false);
                                     });
}

Selv::CursorPtr SelvUtility::SortLayer(Selv::IFeatureLayer* layer,
                                       const std::vector<std::string>& fields,
                                       const Selv::QueryFilter* queryFilter, bool ascending,
                                       bool selectedOnly) {
  return RunGuarded<Selv::CursorPtr>(
      nullptr, Ids::Undefined, "", nullptr, [&]() -> Selv::CursorPtr {
        if (!layer || !layer->FeatureClass() || fields.empty()) return nullptr;
        // Works on a copy, so the caller's filter keeps its own order. Its conditions are kept,
        // but its sort fields are replaced by the given ones, which share one direction.
        Selv::QueryFilter sort = queryFilter ? *queryFilter : Selv::QueryFilter();
        sort.orderBy.clear();
        for (const std::string& field : fields) sort.orderBy.push_back({field, ascending});
        // With selectedOnly set but nothing selected this is null, and the search then covers the
        // whole layer.
        const Selv::SelectionSet* selection = selectedOnly ? GetSelectedFeatures(layer) : nullptr;
        if (Selv::RelationshipClassPtr join = layer->Join()) {
          // Fields of the joined table are named after its alias.
          const std::string& alias = join->origin->AliasName();
          for (size_t i = 0; i < sort.orderBy.size(); ++i) {
            std::string& name = sort.orderBy[i].field;
            // The first field may belong to the layer itself and then keeps its bare name; later
            // ones are taken as fields of the joined table. With the alias "T", the fields Name
            // and Rank become "Name" and "T.Rank" if the layer has Name, else "T.Name" and
            // "T.Rank". With selectedOnly the first one stays bare without a lookup.
            if (i == 0 && (selectedOnly || layer->FeatureClass()->FindField(name) >= 0)) continue;
            name = alias + "." + name;
          }
          // Names that carry the alias are unknown to the feature class alone, so a joined layer
          // is searched through the layer and its display rows.
          return layer->SearchDisplay(&sort, selection != nullptr, false);
        }
        if (selection) return layer->SearchSelection(&sort, false);
        return layer->FeatureClass()->Search(&sort);
      });
}

Selv::FeaturePtr SelvUtility::GetFeatureByID(Selv::IFeatureLayer* layer,
                                             const std::string& rasterId) {
  return RunGuarded<Selv::FeaturePtr>(
      nullptr, Ids::Undefined, "", nullptr, [&]() -> Selv::FeaturePtr {
        // A blank id is refused before the search, so it cannot match a row whose id is empty.
        if (!layer || !layer->FeatureClass() || Blank(rasterId)) return nullptr;
        // The id is a bound value of the filter, never part of its text.
        Selv::QueryFilter filter;
        filter.Where("RasterID", Selv::Compare::kEqual, rasterId);
        Selv::CursorPtr cursor = layer->FeatureClass()->Search(&filter);
        // If several rows share the id, the first one the search gives is returned. No match gives
        // null.
        return cursor ? cursor->NextFeature() : nullptr;
      });
}

// Deletes the row alone: without a service there is no one to call for the definition, so the flag
// is false.
bool SelvUtility::DeleteFeatureByID(Selv::IFeatureLayer* layer, const std::string& rasterId) {
  return DeleteFeatureByID(layer, nullptr, rasterId, false);
}

bool SelvUtility::DeleteFeatureByID(Selv::IFeatureLayer* layer, const RPDefDeleter& service,
                                    const std::string& rasterId, bool deleteRPDef) {
  return RunGuarded<bool>(nullptr, Ids::Undefined, "", false, [&] {
    if (!layer || !layer->FeatureClass() || Blank(rasterId)) return false;
    // An id that matches no feature is not an error: the row is absent afterwards either way, so
    // the class is flushed and the result is true.
    Selv::FeaturePtr feature = GetFeatureByID(layer, rasterId);
    if (feature) {
      // The service is called while the feature still exists, since it is handed the feature
      // itself. It runs only when it is both given and asked for.
      if (deleteRPDef && service) service(*feature);
      // The object id is read before the deletion, as it is still needed to take the row out of
      // the layer's selection. Otherwise the selection would go on counting a row that is gone.
      int64_t oid = feature->Oid();
      if (!feature->Delete()) return false;
      layer->Selection().Remove(oid);
    }
    layer->FeatureClass()->Flush();
    return true;
  });
}

// ---- Features and attributes -----------------------------------------------------------------

namespace {

// The shared worker of the three public updates: it parses the GML into a record, converts the
// points if asked, builds a polygon in toPrj, simplifies it if asked and sets it on the feature.
// The feature is changed by the last step alone and is not stored here, so the caller has to call
// Store.
bool UpdateGeometry(Selv::IFeature* feature, const std::string& gml, const std::string& fromPrj,
                    const std::string& toPrj, bool convert, bool simplify, IStatus* status) {
  // The source reference is needed just for a conversion, so a blank fromPrj is accepted without
  // one.
  if (!feature || gml.empty() || Blank(toPrj) || (convert && Blank(fromPrj))) return false;
  Pixmor::Polygon polygon;
  Pixmor::Envelope envelope;
  std::string error;
  if (!GmlToPolygon(gml, polygon, envelope, &error)) {
    if (status && !error.empty()) {
      status->Append(Ids::AddFeatureGeometryFailed, error, Source("UpdateFeatureGeometry"), "");
    }
    return false;
  }
  if (convert) {
    std::vector<Selv::Vertex> points;
    // The conversion works on plain vertices, so x and y are copied out in the order of the record
    // and written back below.
    for (const Pixmor::Point& p : polygon.points) points.push_back({p.x, p.y});
    if (!Selv::SrsUtility::ConvertSpatialReference(points, fromPrj, toPrj, &error)) {
      if (status) {
        status->Append(Ids::AddFeatureGeometryFailed, error, Source("UpdateFeatureGeometry"), "");
      }
      return false;
    }
    // Vertex i still belongs to point i, so the ring starts of the record stay valid. This relies
    // on the conversion keeping the number and order of the points.
    for (size_t i = 0; i < points.size(); ++i) {
      polygon.points[i].x = points[i].x;
      polygon.points[i].y = points[i].y;
    }
  }
  Selv::GeometryPtr geometry =
      SelvUtility::GetGeometryFromRasterPolygon(polygon, SrsXml(toPrj), status);
  // A geometry that comes out null or empty leaves the feature's shape as it was and counts as
  // success, and so does one that cannot be simplified. True therefore does not prove that a new
  // shape was set.
  if (!geometry || geometry->IsEmpty()) return true;
  if (simplify && !SelvUtility::SimplifyFeatureGeometry(feature, geometry)) return true;
  // A shape the feature's class cannot hold is a failure, not a success.
  return feature->SetShape(*geometry);
}

}  // namespace

// The GML is already in the stored reference, so the same text is passed for both sides and no
// conversion runs.
bool SelvUtility::UpdateFeatureGeometry(Selv::IFeature* feature, const std::string& gml,
                                        const std::string& srsPrj, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("UpdateFeatureGeometry"), false, [&] {
    return UpdateGeometry(feature, gml, srsPrj, srsPrj, false, true, status);
  });
}

bool SelvUtility::UpdateFeatureGeometry(Selv::IFeature* feature, const std::string& gml,
                                        const std::string& fromSrsPrj, const std::string& toSrsPrj,
                                        IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("UpdateFeatureGeometry"), false, [&] {
    return UpdateGeometry(feature, gml, fromSrsPrj, toSrsPrj, true, true, status);
  });
}

// Sets the shape as the GML gives it, without simplification. Its messages carry the source name
// of UpdateFeatureGeometry, which matters when searching a log.
bool SelvUtility::UpdateFeatureBufferGeometry(Selv::IFeature* featureBuffer, const std::string& gml,
                                              const std::string& srsPrj, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("UpdateFeatureGeometry"), false, [&] {
    return UpdateGeometry(featureBuffer, gml, srsPrj, srsPrj, false, false, status);
  });
}

// Accepts the index straight from FindField: a negative one, for an unknown field, gives 0. Text
// is parsed with the English decimal point, so "2.5" gives 2.5 on any machine; null, unreadable
// text and other kinds of value give 0.
double SelvUtility::FieldNumber(const Selv::IFeature& feature, int32_t index) {
  if (index < 0) return 0;
  const Selv::FieldValue value = feature.Value(index);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&value)) {
    return QUARLO::Veldra::GeneralUtility::StringUtility::ToDoubleFromEnglishLocale(*s, 0);
  }
  return 0;
}

bool SelvUtility::UpdateFeatureAttributes(Selv::IFeature* feature, const Hashtable* values) {
  return RunGuarded<bool>(nullptr, Ids::Undefined, "", false, [&] {
    if (!feature || !values) return false;
    bool ok = true;
    // Names the feature does not have are skipped, as are its object id and shape, and none of
    // these makes the result false. The other values are still set after one fails. The feature is
    // not stored here.
    for (const auto& [name, text] : *values) {
      int32_t index = feature->Fields().FindField(name);
      if (index < 0) continue;
      Selv::FieldType type = feature->Fields().At(index).type;
      if (type == Selv::FieldType::kOid || type == Selv::FieldType::kGeometry) continue;
      // A text the field cannot take is not written and makes the result false.
      if (!feature->SetValue(index, text)) ok = false;
    }
    return ok;
  });
}

bool SelvUtility::UpdateRowsWithValues(Selv::IFeatureClass* table,
                                       const Hashtable* valuesByObjectId,
                                       const Selv::QueryFilter* whereClause, int32_t fieldIndex,
                                       IStatus* status) {
  // The caller may pass no status; the checks below then still run, and only the return value
  // tells the outcome.
  QUARLO::Veldra::GeneralUtility::Status own;
  if (!status) status = &own;
  return RunGuarded<bool>(status, Ids::Undefined, Source("UpdateRowsWithValues"), false, [&] {
    if (!table) {
      Report(status, Ids::InvalidTable, "SelvUtility.InvalidTable", "UpdateRowsWithValues");
      return false;
    }
    if (!valuesByObjectId || valuesByObjectId->empty()) {
      Report(status, Ids::InvalidAttributeTable, "SelvUtility.InvalidAttributeTable",
             "UpdateRowsWithValues");
      return false;
    }
    std::string error;
    Selv::CursorPtr cursor = table->Update(whereClause, &error);
    if (!cursor) {
      Report(status, Ids::UpdateRowsWithValues, "SelvUtility.UpdateRowsWithValuesFailed",
             "UpdateRowsWithValues", {}, error);
      return false;
    }
    bool ok = true;
    while (Selv::FeaturePtr row = cursor->NextFeature()) {
      // The table is keyed by the object id as decimal text: row 17 is looked up as "17", and a
      // key such as "017" would not be found. Rows without an entry keep their value.
      auto it = valuesByObjectId->find(std::to_string(row->Oid()));
      if (it == valuesByObjectId->end()) continue;
      if (!row->SetValue(fieldIndex, it->second) || !cursor->UpdateFeature(*row, &error)) {
        // The remaining rows are still tried after a failure, but only the first one is reported,
        // so a value that fits no row does not flood the status.
        if (ok) {
          Report(status, Ids::UpdateRowsWithValues, "SelvUtility.UpdateRowsWithValuesFailed",
                 "UpdateRowsWithValues", {},
                 "Row " + it->first + ": " +
                     (error.empty() ? "the value does not fit the field" : error));
        }
        ok = false;
      }
    }
    cursor->Flush();
    return ok;
  });
}

std::optional<Hashtable> SelvUtility::GetFeaturesFieldValues(const Selv::IFeature* feature,
                                                             IStatus* status) {
  return RunGuarded<std::optional<Hashtable>>(
      status, Ids::Undefined, Source("GetFeaturesFieldValues"), std::nullopt,
      [&]() -> std::optional<Hashtable> {
        if (!feature) return std::nullopt;
        Hashtable values;
        const Selv::Fields& fields = feature->Fields();
        for (int32_t i = 0; i < fields.Count(); ++i) {
          // The shape has no place in a table of texts. The object id does stay in, so a caller
          // can tell which row the values came from.
          if (fields.At(i).type == Selv::FieldType::kGeometry) continue;
          values[fields.At(i).name] = feature->ValueText(i);
        }
        return values;
      });
}

std::optional<Hashtable> SelvUtility::GetFeaturesFieldValues(const Selv::IFeature* feature,
                                                             const Selv::IFeatureLayer* layer,
                                                             IStatus* status) {
  return RunGuarded<std::optional<Hashtable>>(
      status, Ids::Undefined, Source("GetFeaturesFieldValues"), std::nullopt,
      [&]() -> std::optional<Hashtable> {
        std::optional<Hashtable> values = GetFeaturesFieldValues(feature, status);
        if (!values || !layer || !layer->Join()) return values;
        // Without a join, or without a joined row for this feature, the feature's own values are
        // returned alone, which is not an error.
        Selv::FeaturePtr related = layer->JoinedRow(*feature);
        if (!related) return values;
        const std::string& alias = layer->Join()->origin->AliasName();
        const Selv::Fields& fields = related->Fields();
        for (int32_t i = 0; i < fields.Count(); ++i) {
          // Joined values are stored under "alias.field", so with the alias "T" a joined Name
          // becomes "T.Name" and does not overwrite the feature's own Name.
          if (fields.At(i).type == Selv::FieldType::kGeometry) continue;
          (*values)[alias + "." + fields.At(i).name] = related->ValueText(i);
        }
        return values;
      });
}

Selv::RelationshipClassPtr SelvUtility::JoinTableToLayer(const Selv::FeatureClassPtr& table,
                                                         Selv::IFeatureLayer* layer,
                                                         const std::string& keyField,
                                                         IStatus* status) {
  return RunGuarded<Selv::RelationshipClassPtr>(
      status, Ids::Undefined, Source("JoinTableToLayer"), nullptr,
      [&]() -> Selv::RelationshipClassPtr {
        if (!table) {
          Report(status, Ids::InvalidTable, "SelvUtility.InvalidTable", "JoinTableToLayer");
          return nullptr;
        }
        if (!layer || !layer->FeatureClass()) {
          Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry", "JoinTableToLayer");
          return nullptr;
        }
        std::string error;
        // Both sides are matched on a field of the same name, so keyField has to exist in the
        // table and in the layer's class. The join is returned and not set on the layer here; that
        // is left to the caller.
        Selv::RelationshipClassPtr join = Selv::CreateMemoryRelationshipClass(
            "TabletoLayer", table, keyField, layer->FeatureClass(), keyField, "forward", "backward",
            true, &error);
        if (!join) {
          Report(status, Ids::NoJoinsPerformed, "SelvUtility.NoJoinsPerformed", "JoinTableToLayer",
                 {}, error);
        }
        return join;
      });
}

// The cursor is at its end afterwards, so the minimum of the same rows needs a new one.
double SelvUtility::ComputeMaxFieldValue(Selv::ICursor* cursor, const std::string& field) {
  return RunGuarded<double>(nullptr, Ids::Undefined, "", 0.0,
                            [&] { return FieldStatistic(cursor, field, true); });
}

double SelvUtility::ComputeMinFieldValue(Selv::ICursor* cursor, const std::string& field) {
  return RunGuarded<double>(nullptr, Ids::Undefined, "", 0.0,
                            [&] { return FieldStatistic(cursor, field, false); });
}

bool SelvUtility::ClipFeatures(Selv::IFeatureLayer* targetLayer, Selv::IFeatureLayer* clipLayer,
                               IStatus* status, const LogEventCallback& callbacks) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("ClipFeatures"), false, [&] {
    if (!targetLayer || !clipLayer || !targetLayer->FeatureClass() || !clipLayer->FeatureClass()) {
      return false;
    }
    Selv::FeatureClassPtr clipClass = clipLayer->FeatureClass();
    if (clipClass->FeatureCount(nullptr) < 1) return false;
    // The clip geometry: the union of the selected (or all) clip features.
    auto clipRows = [&]() {
      // Opens a new cursor on each call. The union below reads one to its end, and the fallback
      // then has to start again at the first row.
      return GetSelectedFeatures(clipLayer) ? clipLayer->SearchSelection(nullptr, false)
                                            : clipClass->Search(nullptr);
    };
    int64_t clipCount = GetSelectedFeatures(clipLayer) ? clipLayer->Selection().Count()
                                                       : clipClass->FeatureCount(nullptr);
    Selv::GeometryPtr clip;
    // A single clip feature needs no union and is copied exactly. GetFeaturesBoundary would also
    // grow it slightly before uniting.
    if (clipCount > 1) {
      Selv::CursorPtr rows = clipRows();
      clip = GetFeaturesBoundary(rows.get(), clipLayer->SpatialReference(), status);
    }
    // Reached for a single clip feature and also when the union failed or came out empty. In the
    // latter case the first clip feature alone does the clipping.
    if (!clip || clip->IsEmpty()) {
      Selv::CursorPtr rows = clipRows();
      Selv::FeaturePtr first = rows ? rows->NextFeature() : nullptr;
      clip = first ? first->ShapeCopy() : nullptr;
    }
    if (!clip || clip->IsEmpty()) return false;

    Selv::FeatureClassPtr target = targetLayer->FeatureClass();
    Selv::QueryFilter touching;
    // The filter shares ownership of its geometry, so it gets a clone, while clip stays with this
    // method for the intersections below.
    touching.geometry = std::shared_ptr<const Selv::IGeometry>(clip->Clone());
    // The kind of cursor decides how rows are written back: selected rows come from a search and
    // are stored one by one, the others come from an update cursor and are written through it.
    bool selected = GetSelectedFeatures(targetLayer) != nullptr;
    Selv::CursorPtr rows =
        selected ? targetLayer->SearchSelection(&touching, false) : target->Update(&touching);
    if (!rows) return false;
    const std::string pattern = "Clipping features; {0} raster datasets done...";
    int64_t count = 0;
    while (Selv::FeaturePtr feature = rows->NextFeature()) {
      ++count;
      Selv::GeometryPtr shape = feature->ShapeCopy();
      // A row is written back only if simplifying, cutting and setting the shape all succeed. A
      // feature that has nothing in common with the clip shape gives an empty cut and keeps its
      // old shape; it is not deleted.
      if (shape && SimplifyGeometry(shape)) {
        Selv::GeometryPtr cut = Selv::Intersect(*shape, *clip, true);
        if (cut && !cut->IsEmpty() && SimplifyFeatureGeometry(feature.get(), cut) &&
            feature->SetShape(*cut)) {
          if (selected) {
            (void)feature->Store();
          } else {
            (void)rows->UpdateFeature(*feature);
          }
        }
      }
      // With 250 rows the callback hears 100, 200 and, after the loop, 250. Rows that were not
      // changed count too.
      if (count % 100 == 0) Progress(callbacks, pattern, count, "ClipFeatures");
    }
    Progress(callbacks, pattern, count, "ClipFeatures");
    rows->Flush();
    // The shapes may have become smaller, so the extent of the class has to be worked out again.
    target->UpdateExtent();
    return true;
  });
}

// ---- Geometry and conversions ----------------------------------------------------------------

Selv::GeometryPtr SelvUtility::GetFeaturesBoundary(
    Selv::ICursor* cursor, const Selv::SpatialReferencePtr& spatialReference, IStatus* status,
    const LogEventCallback& callbacks) {
  return RunGuarded<Selv::GeometryPtr>(
      status, Ids::Undefined, Source("GetFeaturesBoundary"), nullptr, [&]() -> Selv::GeometryPtr {
        if (!cursor) return nullptr;
        // Unites in batches so that the running polygon does not grow over the whole cursor: after
        // every 500 features it goes into the bag and a new one is begun. With usable shapes
        // throughout, 1200 features give three parts, from 500, 500 and 200, which are united at
        // the end.
        constexpr int64_t kBatch = 500;
        constexpr int64_t kReportEvery = 100;
        const std::string pattern = "Creating boundary; {0} raster datasets done...";
        std::vector<Selv::GeometryPtr> bag;
        Selv::GeometryPtr running;
        int64_t count = 0;
        while (Selv::FeaturePtr feature = cursor->NextFeature()) {
          ++count;
          Selv::GeometryPtr shape = feature->ShapeCopy();
          if (shape && !shape->IsEmpty()) {
            Selv::Extent e = shape->Envelope();
            // The growth works in place, so it is tried on a clone and the shape is kept as it is
            // when that fails, as for anything but a polygon. Each side moves out by a
            // ten-thousandth of the size, 1 unit for a width of 10000, so that neighbours which
            // merely touch overlap in the union.
            Selv::GeometryPtr grown = shape->Clone();
            if (ExpandGeometry(grown, e.Width() * 0.0001, e.Height() * 0.0001, nullptr)) {
              shape = std::move(grown);
            }
            shape = InReference(std::move(shape), spatialReference);
            // A shape that is null after projection or cannot be simplified is left out of the
            // boundary, but the feature still counts towards batches and progress.
            if (shape && SimplifyFeatureGeometry(feature.get(), shape)) {
              if (!running) {
                running = std::move(shape);
              } else {
                Selv::GeometryPtr united = Selv::Union(*running, *shape);
                // A failed union ends the whole call with null. Going on would return a boundary
                // with features missing and no sign of it.
                if (!united || !SimplifyGeometry(united)) return nullptr;
                running = std::move(united);
              }
            }
          }
          // Moving empties the running polygon, so the next usable shape starts a new batch. If
          // nothing usable has been gathered, no empty entry gets into the bag.
          if (count % kBatch == 0 && running) bag.push_back(std::move(running));
          if (count % kReportEvery == 0) Progress(callbacks, pattern, count, "GetFeaturesBoundary");
        }
        Progress(callbacks, pattern, count, "GetFeaturesBoundary");
        // With fewer than 500 features the bag is still empty and the running union is the result,
        // or null if no shape was usable.
        if (bag.empty()) return running;
        if (running) bag.push_back(std::move(running));
        std::vector<const Selv::IGeometry*> parts;
        // The union takes plain pointers; the bag goes on owning the geometries until it has
        // finished.
        for (const auto& g : bag) parts.push_back(g.get());
        Selv::GeometryPtr result = Selv::UnionAll(parts);
        if (result && spatialReference) result->SetSpatialReference(spatialReference);
        return result;
      });
}

bool SelvUtility::SimplifyFeatureGeometry(const Selv::IFeature* /*feature*/,
                                          Selv::GeometryPtr& geometry) {
  // Features of the object model offer no simplification of their own.
  return SimplifyGeometry(geometry);
}

// Replaces the geometry only when the simplification succeeds. After a false result the caller
// still holds the old shape.
bool SelvUtility::SimplifyGeometry(Selv::GeometryPtr& geometry) {
  return RunGuarded<bool>(nullptr, Ids::Undefined, "", false, [&] {
    if (!geometry) return false;
    Selv::GeometryPtr simple = Selv::Simplify(*geometry);
    if (!simple) return false;
    geometry = std::move(simple);
    return true;
  });
}

bool SelvUtility::ExpandGeometry(Selv::GeometryPtr& geometry, double dx, double dy,
                                 IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("ExpandGeometry"), false, [&] {
    if (!geometry) {
      Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry", "ExpandGeometry");
      return false;
    }
    // Other types and polygons without rings are turned down without a message, since callers such
    // as GetFeaturesBoundary simply go on with the shape they had.
    if (geometry->Type() != Selv::GeometryType::kPolygon || geometry->PartCount() == 0) {
      return false;
    }
    // Each ring grows about the middle of its own extent, not that of the whole geometry. An inner
    // ring therefore grows outwards too, and a hole gets larger.
    for (int32_t p = 0; p < geometry->PartCount(); ++p) {
      Selv::Ring& ring = geometry->MutablePart(p);
      if (ring.empty()) continue;
      // PartsInfo measures a geometry, so the ring is copied into a polygon of its own. The extent
      // is fixed from that copy before any point of the real ring moves.
      Selv::GeometryPtr part = Selv::CreatePolygon({ring});
      Selv::Extent info;
      if (!PartsInfo(*part, info)) continue;
      double cx = (info.xMin + info.xMax) / 2, cy = (info.yMin + info.yMax) / 2;
      double halfW = info.Width() / 2, halfH = info.Height() / 2;
      // Every point moves, the first too, so that a closed ring stays closed; an axis without
      // extent does not move (no division by zero).
      for (Selv::Vertex& v : ring) {
        // A point on the edge moves by the full dx, one in the middle not at all, the others in
        // proportion. For x from 0 to 10 and dx 1, the centre and the half width are 5, so 10
        // becomes 11, 0 becomes -1 and 7.5 becomes 8.
        if (halfW > 0) v.x += (v.x - cx) / halfW * dx;
        if (halfH > 0) v.y += (v.y - cy) / halfH * dy;
      }
    }
    return true;
  });
}

bool SelvUtility::GetShapeInfo(const Selv::IGeometry* geometry, Selv::Vertex& centre, double& width,
                               double& height, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("GetShapeInfo"), false, [&] {
    if (!geometry) {
      Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry", "GetShapeInfo");
      return false;
    }
    Selv::Extent info;
    // The outputs are written after this test, so on false the caller's variables keep their old
    // values.
    if (!PartsInfo(*geometry, info)) return false;
    // The centre is the middle of the extent, not the centre of mass, and may lie outside the
    // shape.
    centre = {(info.xMin + info.xMax) / 2, (info.yMin + info.yMax) / 2};
    width = info.Width();
    height = info.Height();
    return true;
  });
}

namespace {

// Weeding applies to polygons with a defined reference; null appends 0x5204.
bool Weedable(const Selv::GeometryPtr& geometry, IStatus* status, const char* function) {
  if (!geometry) {
    Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry", function);
    return false;
  }
  // A reference whose text is blank counts as undefined. This case and a wrong type return false
  // without a message.
  return geometry->Type() == Selv::GeometryType::kPolygon &&
         !Blank(Selv::SrsUtility::ToString(geometry->SpatialReference()));
}

// Every ring holds three distinct points and its closing point (or fewer).
bool RingsAtMinimum(const Pixmor::Polygon& polygon) {
  for (size_t k = 0; k < polygon.parts.size(); ++k) {
    size_t end = k + 1 < polygon.parts.size() ? polygon.parts[k + 1] : polygon.points.size();
    // Four entries are the fewest a weeded and closed ring can have: three corners and the
    // repeated first point.
    if (end - polygon.parts[k] > 4) return false;
  }
  return true;
}

}  // namespace

bool SelvUtility::TweedShape(Selv::GeometryPtr& geometry, double tolerance, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("TweedShape"), false, [&] {
    if (!Weedable(geometry, status, "TweedShape")) return false;
    // The geometry goes into a record, is thinned there with the tolerance as an area, and is
    // built anew. The caller's geometry is replaced as the very last step, so a failure on the way
    // leaves it unchanged.
    Pixmor::Polygon record, thinned;
    if (!GetRasterPolygonFromGeometry(geometry.get(), record, status)) return false;
    if (!WeedPolygon(record, tolerance, thinned)) return false;
    // The rebuilt polygon takes its reference from text, so the old one is passed on in its XML
    // form; the record itself carries no reference.
    Selv::GeometryPtr result = GetGeometryFromRasterPolygon(
        thinned, Selv::SrsUtility::ToSpatialReferenceXml(geometry->SpatialReference()), status);
    if (!result || result->IsEmpty()) return false;
    geometry = std::move(result);
    return true;
  });
}

bool SelvUtility::RecursiveTweedShape(Selv::GeometryPtr& geometry, double /*tolerance*/,
                                      bool /*flag*/, int32_t targetVertexCount, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("RecursiveTweedShape"), false, [&] {
    if (!Weedable(geometry, status, "RecursiveTweedShape")) return false;
    Pixmor::Polygon current;
    if (!GetRasterPolygonFromGeometry(geometry.get(), current, status)) return false;
    const int64_t target = targetVertexCount;
    int64_t n = static_cast<int64_t>(current.points.size());
    if (n < 3) return false;
    // Fewer points than the target is already a success, and the geometry is left as it is.
    if (n < target) return true;
    if (current.parts.empty()) return false;
    std::optional<Pixmor::Polygon> last;
    Pixmor::Polygon previous;
    // The tolerance is not taken from the caller. It starts at an area of 40000 and doubles with
    // each round, 80000, 160000 and so on, and each round thins the result of the one before. The
    // test for a finite value ends the loop when the target is out of reach.
    double t = 40000.0;
    while (n - 1 > target && std::isfinite(t)) {
      // Holds the points as they were before the latest round, because that round may overshoot
      // and the earlier state may turn out to be nearer to the target.
      previous = current;
      Pixmor::Polygon thinned;
      // Rings are closed on the way, so that RingsAtMinimum can compare each of them with four
      // entries.
      if (!WeedPolygon(current, t, thinned, true)) break;
      // Rings already at their fewest points cannot get thinner at any tolerance.
      if (thinned.points.size() == current.points.size() && RingsAtMinimum(thinned)) break;
      current = std::move(thinned);
      last = current;
      n = static_cast<int64_t>(current.points.size());
      t *= 2;
    }
    // No round was completed, so there is nothing to choose from and the geometry stays unchanged.
    if (!last) return false;
    const Pixmor::Polygon* chosen = &*last;
    int64_t lastCount = static_cast<int64_t>(last->points.size());
    int64_t previousCount = static_cast<int64_t>(previous.points.size());
    // Picks the state nearer to the target. For target 100, 104 points before and 90 after give 4
    // < 10, so the earlier state wins; with 130 before, 30 < 10 fails and the later one stays. A
    // result of fewer than 5 points, a mere triangle with its closing point, also gives way to the
    // earlier state.
    if (previousCount - target < target - lastCount || lastCount < 5) {
      chosen = &previous;
      t /= 2;
    }
    Selv::GeometryPtr result = GetGeometryFromRasterPolygon(
        *chosen, Selv::SrsUtility::ToSpatialReferenceXml(geometry->SpatialReference()), status);
    if (!result || result->IsEmpty()) return false;
    geometry = std::move(result);
    return true;
  });
}

Selv::GeometryPtr SelvUtility::GeneratePolygon(const Selv::IGeometry* envelope) {
  if (!envelope || envelope->IsEmpty()) return nullptr;
  Selv::Extent e = envelope->Envelope();
  if (e.empty) return nullptr;
  // Goes clockwise from the upper left corner and repeats it as the fifth vertex to close the
  // ring. The reference of the envelope is taken over.
  return Selv::CreatePolygon(
      {{{e.xMin, e.yMax}, {e.xMax, e.yMax}, {e.xMax, e.yMin}, {e.xMin, e.yMin}, {e.xMin, e.yMax}}},
      envelope->SpatialReference());
}

Selv::GeometryPtr SelvUtility::GeneratePolygon(const Selv::IGeometry* envelope, double cellSize) {
  // The cell size is a divisor below, so zero, NaN and infinity are refused here. A negative size
  // is used by its absolute value.
  if (cellSize == 0 || !std::isfinite(cellSize)) return nullptr;
  Selv::GeometryPtr polygon = GeneratePolygon(envelope);
  if (!polygon) return nullptr;
  const double cell = std::fabs(cellSize);
  // std::nearbyint rounds halfway values to the even neighbour in the default rounding mode.
  for (Selv::Vertex& v : polygon->MutablePart(0)) {
    // Snaps every corner to a whole multiple of the cell size. For cells of 10, 14 goes to 10, 25
    // to 20 and 35 to 40. The first and the last vertex are equal, so they snap alike and the ring
    // stays closed.
    v.x = std::nearbyint(v.x / cell) * cell;
    v.y = std::nearbyint(v.y / cell) * cell;
  }
  return polygon;
}

std::vector<double> SelvUtility::GetMinMax(const std::vector<double>& values) {
  // The values alternate between x and y, and the result is in the order min x, min y, max x, max
  // y: {3, 7, 1, 9} gives {1, 7, 3, 9}. Fewer than two values give an empty list.
  if (values.size() < 2) return {};
  double minX = std::numeric_limits<double>::max(), minY = minX;
  // lowest() is needed here, since min() of a double is the smallest positive number and would
  // beat every negative coordinate.
  double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
  // The bound i + 1 leaves out a last value that has no partner.
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    minX = std::min(minX, values[i]);
    maxX = std::max(maxX, values[i]);
    minY = std::min(minY, values[i + 1]);
    maxY = std::max(maxY, values[i + 1]);
  }
  return {minX, minY, maxX, maxY};
}

std::vector<double> SelvUtility::GetMinMax(const std::vector<std::string>& values) {
  std::vector<double> numbers;
  for (const std::string& text : values) {
    double v = 0;
    // One unreadable text empties the whole result. Skipping it would shift the values after it,
    // so that x would be taken for y.
    if (!ReadDouble(text, v)) return {};
    numbers.push_back(v);
  }
  return GetMinMax(numbers);
}

std::string SelvUtility::GetGmlFromGeometry(const Selv::IGeometry* geometry, IStatus* status) {
  return RunGuarded<std::string>(
      status, Ids::Undefined, Source("GetGmlFromGeometry"), std::string(), [&]() -> std::string {
        if (!geometry || geometry->IsEmpty()) {
          Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry", "GetGmlFromGeometry");
          return {};
        }
        // Other types and geometries without parts give empty text and no message, unlike a null
        // or empty geometry.
        if (!IsCollection(*geometry) || geometry->PartCount() == 0) return {};
        Pixmor::Polygon record;
        if (!GetRasterPolygonFromGeometry(geometry, record, status)) return {};
        return PolygonToGml(record, "ServiceBoundary");
      });
}

std::string SelvUtility::GetGmlFromGeometry(const std::vector<Selv::Vertex>& points,
                                            IStatus* status) {
  // The points are taken as one ring without a reference, which is enough because the GML written
  // here names none. No points at all end in the message for an empty geometry.
  Selv::GeometryPtr ring = Selv::CreatePolygon({points});
  return GetGmlFromGeometry(ring.get(), status);
}

bool SelvUtility::GetRasterPolygonFromGeometry(const Selv::IGeometry* geometry,
                                               Pixmor::Polygon& polygon, IStatus* status) {
  return RunGuarded<bool>(status, Ids::Undefined, Source("GetRasterPolygonFromGeometry"), false,
                          [&] {
                            // Cleared before any check, so a failure does not leave the points of
                            // an earlier call in the record.
                            polygon = Pixmor::Polygon();
                            if (!geometry || geometry->IsEmpty()) {
                              Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry",
                                     "GetRasterPolygonFromGeometry");
                              return false;
                            }
                            // Success with an empty record: callers have to look at the points,
                            // not just at the result. WeedPolygon and GetGeometryFromRasterPolygon
                            // both refuse such a record.
                            if (!IsCollection(*geometry)) return true;
                            for (int32_t p = 0; p < geometry->PartCount(); ++p) {
                              const Selv::Ring& part = geometry->Part(p);
                              // Leaving out empty parts keeps each ring start on a real point.
                              // Parts of 5, 0 and 4 points give the starts 0 and 5.
                              if (part.empty()) continue;
                              polygon.parts.push_back(static_cast<uint32_t>(polygon.points.size()));
                              for (const Selv::Vertex& v : part) {
                                polygon.points.push_back({v.x, v.y, 0.0});
                              }
                            }
                            return true;
                          });
}

Selv::GeometryPtr SelvUtility::GetGeometryFromRasterPolygon(const Pixmor::Polygon& polygon,
                                                            const std::string& srsText,
                                                            IStatus* status) {
  return RunGuarded<Selv::GeometryPtr>(
      status, Ids::Undefined, Source("GetGeometryFromRasterPolygon"), nullptr,
      [&]() -> Selv::GeometryPtr {
        // A record without points is no broken record, so it gives null without a message.
        if (polygon.points.empty()) return nullptr;
        const size_t n = polygon.points.size();
        for (size_t k = 0; k < polygon.parts.size(); ++k) {
          size_t next = k + 1 < polygon.parts.size() ? polygon.parts[k + 1] : n;
          // The starts must not fall and must not pass the end of the points. {0, 8, 6} over 10
          // points fails at the second ring, where 8 exceeds 6. The check runs before any point is
          // read by these indexes.
          if (polygon.parts[k] > next || next > n) {
            Report(status, Ids::NullGeometry, "SelvUtility.NullGeometry",
                   "GetGeometryFromRasterPolygon", {},
                   "The ring starts of the polygon record do not index its points.");
            return nullptr;
          }
        }
        Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(srsText);
        // The result is a polygon whatever the record was taken from, so a polyline that passes
        // through a record comes back as a polygon.
        Selv::GeometryPtr g = Selv::CreateGeometry(Selv::GeometryType::kPolygon, srs);
        // A record that names no ring starts is read as one ring over all its points.
        std::vector<uint32_t> starts =
            polygon.parts.empty() ? std::vector<uint32_t>{0} : polygon.parts;
        for (size_t k = 0; k < starts.size(); ++k) {
          size_t end = k + 1 < starts.size() ? starts[k + 1] : n;
          Selv::Ring ring;
          for (size_t i = starts[k]; i < end; ++i) {
            ring.push_back({polygon.points[i].x, polygon.points[i].y});
          }
          // Two equal starts describe a ring without points, which is accepted but not added.
          if (!ring.empty()) g->AddPart(std::move(ring));
        }
        return g;
      });
}

Selv::GeometryPtr SelvUtility::GetProjectedGeometry(const Selv::IGeometry* geometry,
                                                    const Selv::SpatialReferencePtr& targetSrs,
                                                    IStatus* status) {
  return RunGuarded<Selv::GeometryPtr>(
      status, Ids::Undefined, Source("GetProjectedGeometry"), nullptr, [&]() -> Selv::GeometryPtr {
        Pixmor::Polygon record;
        if (!geometry || !GetRasterPolygonFromGeometry(geometry, record, status)) return nullptr;
        std::string from = Selv::SrsUtility::ToSpatialReferenceXml(geometry->SpatialReference());
        std::string to = Selv::SrsUtility::ToSpatialReferenceXml(targetSrs);
        std::vector<Selv::Vertex> points;
        for (const Pixmor::Point& p : record.points) points.push_back({p.x, p.y});
        // No error text is asked for, so a failed conversion shows as null and leaves no message
        // here.
        if (!Selv::SrsUtility::ConvertSpatialReference(points, from, to)) return nullptr;
        for (size_t i = 0; i < points.size(); ++i) {
          // Just the coordinates are replaced; the ring starts stay and still fit, as long as the
          // conversion keeps the number and order of the points.
          record.points[i].x = points[i].x;
          record.points[i].y = points[i].y;
        }
        // A geometry of a type that yields an empty record ends here at the latest, since the
        // builder gives null for it.
        Selv::GeometryPtr result = GetGeometryFromRasterPolygon(record, to, status);
        if (!result || result->IsEmpty()) return nullptr;
        return result;
      });
}

Selv::GeometryPtr SelvUtility::GetProjectedLayerEnvelope(const Selv::IFeatureLayer* layer,
                                                         const Selv::SpatialReferencePtr& targetSrs,
                                                         IStatus* status) {
  return RunGuarded<Selv::GeometryPtr>(
      status, Ids::Undefined, Source("GetProjectedLayerEnvelope"), nullptr,
      [&]() -> Selv::GeometryPtr {
        if (!layer) return nullptr;
        Selv::GeometryPtr aoi =
            Selv::CreateEnvelope(layer->AreaOfInterest(), layer->SpatialReference());
        // An envelope cannot be projected directly, because its sides need not stay parallel to
        // the axes and the record takes no type but those of IsCollection. Its corners are
        // therefore projected as a polygon.
        Selv::GeometryPtr polygon = GeneratePolygon(aoi.get());
        if (!polygon) return nullptr;
        Selv::GeometryPtr projected = GetProjectedGeometry(polygon.get(), targetSrs, status);
        if (!projected) return nullptr;
        // The upright extent around the projected corners is the answer, labelled with the target
        // reference. A rectangle that is turned by the projection thus gives a larger one around
        // it.
        return Selv::CreateEnvelope(projected->Envelope(), targetSrs);
      });
}

}  // namespace Editora
