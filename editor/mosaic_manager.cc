#include "editor/mosaic_manager.h"

#include <geos_c.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <unordered_set>

#include "outside/ambrel/reporter.h"
#include "outside/selvobjects/convex_ring.h"
#include "outside/selvobjects/srs_utility.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_definition.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/string_utils.h"

namespace Editora {

namespace Selv = QUARLO::Veldra::Selv;
namespace Pixmor = QUARLO::Veldra::Pixmor;
namespace Lintra = QUARLO::Veldra::Lintra;
using QUARLO::Veldra::GeneralUtility::Status;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using Ids = MosaicManagerIds;

namespace {

constexpr char kGenerateSeamline[] = "GenerateSeamline";
constexpr char kReGenerateSeamline[] = "ReGenerateSeamline";
constexpr char kImportSeamlineFromFootprint[] = "ImportSeamlineFromFootprint";
constexpr char kClipSeamlines[] = "ClipSeamlines";
constexpr char kUpdateZOrderField[] = "UpdateZOrderField";
constexpr size_t kReGenerateBatch = 10000;

std::string Source(const std::string& member) {
  return std::string(MosaicManager::kTypeName) + "." + member;
}

bool Blank(const std::string& text) {
  return QUARLO::Veldra::GeneralUtilityLib::chopSpaces(text).empty();
}

std::string Dot(double value) { return ServiceEditorUtility::ToStringWithDot(value); }

// The shortest text that reads back as the value ("default number format").
std::string Shortest(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return ec == std::errc() ? std::string(buffer, end) : Dot(value);
}

std::optional<double> NumberOf(const Selv::IFeature& feature, int32_t index) {
  if (index < 0) return std::nullopt;
  Selv::FieldValue value;
  if (!Selv::ConvertValue(Selv::FieldType::kDouble, feature.Value(index), &value) ||
      !std::holds_alternative<double>(value)) {
    return std::nullopt;
  }
  return std::get<double>(value);
}

std::string TextOf(const Selv::IFeature& feature, int32_t index) {
  return index < 0 ? std::string()
                   : QUARLO::Veldra::GeneralUtilityLib::chopSpaces(feature.ValueText(index));
}

bool IsPrimary(const std::string& rasterType) {
  return rasterType != MosaicManager::kServiceOverviewType &&
         rasterType != MosaicManager::kDerivedTileType;
}

Pixmor::Envelope ToEnvelope(const Selv::Extent& e) { return {e.xMin, e.xMax, e.yMin, e.yMax}; }

Pixmor::Envelope EnvelopeOf(const Pixmor::Polygon& polygon) {
  Selv::Extent e;
  for (const Pixmor::Point& p : polygon.points) e.Add(p.x, p.y);
  return ToEnvelope(e);
}

bool Inside(const Selv::Extent& inner, const Selv::Extent& outer) {
  return inner.empty || (!outer.empty && inner.xMin >= outer.xMin && inner.xMax <= outer.xMax &&
                         inner.yMin >= outer.yMin && inner.yMax <= outer.yMax);
}

// A static STRtree (GEOS) over extents; items are positions.
class ExtentIndex {
 public:
  ExtentIndex() : h_(GEOS_init_r()) {}
  ~ExtentIndex() {
    if (tree_) GEOSSTRtree_destroy_r(h_, tree_);
    for (GEOSGeometry* g : boxes_) GEOSGeom_destroy_r(h_, g);
    GEOS_finish_r(h_);
  }
  ExtentIndex(const ExtentIndex&) = delete;
  ExtentIndex& operator=(const ExtentIndex&) = delete;

  void Build(const std::vector<Selv::Extent>& extents) {
    tree_ = GEOSSTRtree_create_r(h_, 10);
    for (size_t i = 0; i < extents.size(); ++i) {
      if (extents[i].empty) continue;
      GEOSGeometry* box = Box(extents[i]);
      boxes_.push_back(box);
      GEOSSTRtree_insert_r(h_, tree_, box, reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
    }
  }
  // Positions whose extent meets the extent, in ascending order.
  std::vector<size_t> Query(const Selv::Extent& extent) {
    std::vector<size_t> found;
    if (!tree_ || extent.empty) return found;
    GEOSGeometry* box = Box(extent);
    GEOSSTRtree_query_r(
        h_, tree_, box,
        [](void* item, void* data) {
          static_cast<std::vector<size_t>*>(data)->push_back(reinterpret_cast<uintptr_t>(item) - 1);
        },
        &found);
    GEOSGeom_destroy_r(h_, box);
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  GEOSGeometry* Box(const Selv::Extent& e) {
    return GEOSGeom_createRectangle_r(h_, e.xMin, e.yMin, std::max(e.xMax, e.xMin),
                                      std::max(e.yMax, e.yMin));
  }
  GEOSContextHandle_t h_;
  GEOSSTRtree* tree_ = nullptr;
  std::vector<GEOSGeometry*> boxes_;
};

// The connected parts (polygons with their holes) of a polygon geometry, largest first in case of
// equal areas by position; one part for a connected polygon.
std::vector<Selv::GeometryPtr> ConnectedParts(const Selv::IGeometry& geometry) {
  std::vector<Selv::GeometryPtr> parts;
  const std::string wkb = Selv::ToWkb(geometry);
  if (wkb.empty()) return parts;
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKBReader* reader = GEOSWKBReader_create_r(h);
  GEOSWKBWriter* writer = GEOSWKBWriter_create_r(h);
  GEOSGeometry* g = GEOSWKBReader_read_r(
      h, reader, reinterpret_cast<const unsigned char*>(wkb.data()), wkb.size());
  const int n = g ? GEOSGetNumGeometries_r(h, g) : 0;
  for (int i = 0; i < n; ++i) {
    size_t size = 0;
    unsigned char* bytes = GEOSWKBWriter_write_r(h, writer, GEOSGetGeometryN_r(h, g, i), &size);
    if (!bytes) continue;
    Selv::GeometryPtr part = Selv::FromWkb(std::string(reinterpret_cast<char*>(bytes), size),
                                           geometry.SpatialReference());
    GEOSFree_r(h, bytes);
    if (part && !part->IsEmpty()) parts.push_back(std::move(part));
  }
  if (g) GEOSGeom_destroy_r(h, g);
  GEOSWKBWriter_destroy_r(h, writer);
  GEOSWKBReader_destroy_r(h, reader);
  GEOS_finish_r(h);
  return parts;
}

// Whether the geometry is one ring whose corners all lie in the convex ring (counter-clockwise;
// false when it is empty).
bool InsideConvex(const Selv::IGeometry& geometry, const Selv::Ring& convex) {
  if (convex.empty() || geometry.PartCount() != 1) return false;
  const Selv::Ring& ring = geometry.Part(0);
  return Selv::ConvexContains(convex, ring, Selv::ConvexTolerance(convex, ring));
}

// Records that the seamline generator failed in the named step, with its own error.
void AppendGeneratorFailure(Status& status, Lintra::ILintra& generator, const char* step) {
  status.Append(Ids::Undefined, std::string("The seamline generator failed in ") + step + ".", "",
                generator.LastError());
}

}  // namespace

// ---- The footprints of a run -----------------------------------------------------------------

// The footprint rows read once per run, ordered for the walk (SysOrder descending, then object
// id), with an STRtree over their extents for the neighbour searches.
struct MosaicManager::FootprintTable {
  struct Row {
    int64_t oid = -1;
    std::string id, name, type;
    std::optional<double> sysOrder;
    double minPS = 0.0, maxPS = 0.0, loPS = 0.0;
    bool primary = false;
    bool selected = false;
    Selv::FeaturePtr feature;
    Selv::GeometryPtr shape;  // repaired (simplified); null when the row has none
    Selv::Extent extent;
    Selv::Ring convex;  // the shape's corners counter-clockwise when it is convex, else empty
    size_t rank = 0;    // position in the walk
  };
  std::vector<Row> rows;
  std::unordered_map<std::string, size_t> byId;
  bool hasSelection = false;
  ExtentIndex index;

  // True when row a comes before row b in the walk: higher SysOrder first, equal ones by object
  // id, rows without a SysOrder last.
  static bool Before(const Row& a, const Row& b) {
    if (a.sysOrder.has_value() != b.sysOrder.has_value()) return a.sysOrder.has_value();
    if (a.sysOrder && *a.sysOrder != *b.sysOrder) return *a.sysOrder > *b.sysOrder;
    return a.oid < b.oid;
  }

  bool Load(Selv::IFeatureLayer& layer, Selv::IFeatureClass& featureClass) {
    const Selv::Fields& fields = featureClass.Fields();
    const int32_t idField = fields.FindField("RasterId"),
                  nameField = fields.FindField("RasterName"),
                  typeField = fields.FindField("RasterType"),
                  orderField = fields.FindField("SysOrder"), minField = fields.FindField("MinPS"),
                  maxField = fields.FindField("MaxPS"), loField = fields.FindField("LoPS");
    const Selv::SelectionSet& selection = layer.Selection();
    hasSelection = selection.Count() > 0;
    const std::unordered_set<int64_t> selected(selection.Oids().begin(), selection.Oids().end());
    Selv::QueryFilter fieldsRead;
    fieldsRead.subFields = {"RasterId", "RasterName", "RasterType", "SysOrder",
                            "MinPS",    "MaxPS",      "LoPS"};
    Selv::CursorPtr cursor = featureClass.Search(&fieldsRead);
    if (!cursor) return false;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      Row row;
      row.oid = feature->Oid();
      row.id = TextOf(*feature, idField);
      row.name = TextOf(*feature, nameField);
      row.type = TextOf(*feature, typeField);
      // A null raster type meets no condition of the primary-raster filter.
      row.primary =
          typeField >= 0 && !Selv::IsNull(feature->Value(typeField)) && IsPrimary(row.type);
      row.sysOrder = NumberOf(*feature, orderField);
      row.minPS = NumberOf(*feature, minField).value_or(0.0);
      row.maxPS = NumberOf(*feature, maxField).value_or(0.0);
      row.loPS = NumberOf(*feature, loField).value_or(0.0);
      row.selected = selected.count(row.oid) > 0;
      if (const Selv::IGeometry* shape = feature->Shape(); shape && !shape->IsEmpty()) {
        row.shape = Selv::Simplify(*shape);
        if (row.shape && row.shape->IsEmpty()) row.shape.reset();
        if (row.shape) row.extent = row.shape->Envelope();
        if (row.shape && row.shape->PartCount() == 1) {
          row.convex = Selv::ConvexCounterClockwise(row.shape->Part(0));
        }
      }
      row.feature = std::move(feature);
      rows.push_back(std::move(row));
    }
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return Before(rows[a], rows[b]); });
    for (size_t r = 0; r < order.size(); ++r) rows[order[r]].rank = r;
    std::vector<Selv::Extent> extents;
    for (size_t i = 0; i < rows.size(); ++i) {
      extents.push_back(rows[i].extent);
      if (!rows[i].id.empty()) byId.emplace(rows[i].id, i);
    }
    index.Build(extents);
    return true;
  }

  // Positions of the rows for the walk.
  std::vector<size_t> Walk(bool primaryOnly, bool selectedOnly) const {
    std::vector<size_t> walk;
    for (size_t i = 0; i < rows.size(); ++i) {
      if ((!primaryOnly || rows[i].primary) && (!selectedOnly || rows[i].selected)) {
        walk.push_back(i);
      }
    }
    std::sort(walk.begin(), walk.end(),
              [&](size_t a, size_t b) { return rows[a].rank < rows[b].rank; });
    return walk;
  }
};

// ---- MosaicManager ---------------------------------------------------------------------------

MosaicManager::MosaicManager() = default;
MosaicManager::~MosaicManager() = default;

bool MosaicManager::Init(const std::shared_ptr<ImageService>& service) {
  service_ = service;
  seamlineLayer_.reset();
  return true;
}

bool MosaicManager::IsInitDone() {
  const std::shared_ptr<ImageService> service = Service();
  if (service && service->IsInitDone()) return true;
  myStatus.Append(Ids::ServiceNotInitialzed, ResMan::GetString("ImageService.NotInitialized"), "",
                  ResMan::GetString("ServiceEditor.InternalError"));
  return false;
}

void MosaicManager::Raise(double progress, const std::string& text, const char* process, int result,
                          const IStatus* status) {
  RaiseProgress(progress_, this, args_, progress, text, process, result, status);
}

double MosaicManager::CalcAngle(float x1, float y1, float x2, float y2) {
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  if (dx == 0 && dy == 0) return 0.0;
  if (dx == 0) return dy > 0 ? 90.0 : 270.0;
  if (dy == 0) return dx > 0 ? 0.0 : 180.0;
  double angle = std::atan(dy / dx) * 180.0 / std::numbers::pi;
  if (dx < 0) {
    angle += 180.0;
  } else if (dy < 0) {
    angle += 360.0;
  }
  return angle;
}

double MosaicManager::OverlapTolerance(double value, double fallback) {
  if (!(value > 0)) return fallback;
  return std::min(value, 100.0);
}

Selv::FeatureLayerPtr MosaicManager::FootprintLayer(Selv::FeatureClassPtr* cls) {
  const std::shared_ptr<ImageService> service = Service();
  Selv::FeatureLayerPtr layer;
  Selv::FeatureClassPtr featureClass =
      service ? service->FootprintClass(&layer, Ids::FootprintNotFound, &myStatus) : nullptr;
  if (!featureClass) return nullptr;
  if (cls) *cls = featureClass;
  return layer;
}

Selv::FeatureLayerPtr MosaicManager::SeamlineLayer(bool create) {
  if (seamlineLayer_ && seamlineLayer_->Valid()) return seamlineLayer_;
  const std::shared_ptr<ImageService> service = Service();
  if (!service) return nullptr;
  // The service layer's seamline layer is the one whose selection the user makes.
  const auto group = service->ServiceLayer();
  Selv::FeatureLayerPtr layer = group ? group->SeamlineLayer() : nullptr;
  if ((!layer || !layer->Valid()) && create) {
    layer = service->CreateSeamlineLayer();
    if (!layer) myStatus.Append(service->GetStatus());
    if (Selv::FeatureLayerPtr opened = group ? group->SeamlineLayer() : nullptr;
        opened && opened->Valid()) {
      layer = opened;
    }
  }
  if (!layer || !layer->Valid()) {
    myStatus.Append(Ids::SeamlineNotFound, ResMan::GetString("ServiceEditor.SeamlineNotFound"), "",
                    "");
    return nullptr;
  }
  seamlineLayer_ = layer;
  return layer;
}

int MosaicManager::ShowSeamlineDialog() {
  myStatus.Clear(Source("ShowSeamlineDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", 0, [&] { return IsInitDone() ? 1 : -1; });
}

int MosaicManager::ShowSeamlineGenerationDialog() {
  myStatus.Clear(Source("ShowSeamlineGenerationDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", 0, [&] { return IsInitDone() ? 1 : -1; });
}

double MosaicManager::GetDefaultSeamlineGranularity() {
  myStatus.Clear(Source("GetDefaultSeamlineGranularity"));
  return RunGuarded<double>(&myStatus, Ids::Undefined, "", 0.0, [&] {
    if (!IsInitDone()) return -1.0;
    bool failed = false;
    return DefaultGranularity(&failed);
  });
}

double MosaicManager::DefaultGranularity(bool* failed) {
  *failed = true;
  Selv::FeatureClassPtr featureClass;
  if (!FootprintLayer(&featureClass)) return 0.0;
  const std::string prj = Service()->GetServiceProperty(ServiceProperty::ServiceSrs);
  if (Blank(prj)) return 0.0;
  Selv::CursorPtr cursor = featureClass->Search(nullptr);
  if (!cursor) return 0.0;
  const int32_t typeField = featureClass->FindField("RasterType");
  double width = 0.0, height = 0.0;
  int count = 0;
  while (count < 10) {
    Selv::FeaturePtr feature = cursor->NextFeature();
    if (!feature) break;
    if (typeField < 0 || Selv::IsNull(feature->Value(typeField)) ||
        !IsPrimary(TextOf(*feature, typeField))) {
      continue;
    }
    ++count;
    if (const Selv::IGeometry* shape = feature->Shape(); shape && !shape->IsEmpty()) {
      width += shape->Envelope().Width();
      height += shape->Envelope().Height();
    }
  }
  *failed = false;
  if (count == 0) return 0.0;
  double granularity = std::max(width / count, height / count) / 1000.0;
  (void)Selv::SrsUtility::ConvertPixelSizeToMeters(granularity,
                                                   "<Srs><Prj>" + prj + "</Prj></Srs>");
  return granularity;
}

// ---- Seamline generation ---------------------------------------------------------------------

int MosaicManager::GenerateSeamline() {
  myStatus.Clear(Source(kGenerateSeamline));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1,
                         [&] { return GenerateSeamlineRun(kGenerateSeamline); });
}

int MosaicManager::GenerateSeamlineRun(const char* process) {
  const auto fail = [&](int result) {
    Raise(100, LogNotationForProcessFail, process, -1, &myStatus);
    return result;
  };
  if (!IsInitDone()) return fail(-1);
  const std::shared_ptr<ImageService> service = Service();
  Raise(0, LogNotationForStartProcess, process, 1, nullptr);
  Raise(0, "Generating seamlines...", process, 1, nullptr);
  Selv::FeatureClassPtr footprintClass;
  Selv::FeatureLayerPtr footprintLayer = FootprintLayer(&footprintClass);
  if (!footprintLayer) return fail(-1);
  std::unique_ptr<Lintra::ILintra> generator = Lintra::ILintra::Create();
  if (!generator) return fail(-1);

  const std::string prj = service->GetServiceProperty(ServiceProperty::ServiceSrs);
  const std::string srsXml = Blank(prj) ? std::string() : "<Srs><Prj>" + prj + "</Prj></Srs>";
  if (!SetUpSeamlineGenerator(*generator, *service, srsXml)) return fail(-1);
  const auto option = [&](const char* key, bool fallback) {
    return StringUtility::ToBoolean(map_.GetValue(key), fallback);
  };
  if (option("UpdateSysOrder", true) && !UpdateZOrderField(*generator)) return fail(-1);
  double rotation = 0.0;
  if (!PrepareSeamlineRun(*generator, *service, srsXml, *footprintClass, &rotation)) {
    return fail(-1);
  }
  if (Blank(prj)) return fail(-1);

  // The footprints, read once: the walk and the neighbour searches work on this table.
  table_ = std::make_unique<FootprintTable>();
  if (!table_->Load(*footprintLayer, *footprintClass)) return fail(-1);
  const FootprintTable& table = *table_;
  const std::vector<size_t> walk = table.Walk(true, table.hasSelection);
  const size_t count = walk.size();
  if (count == 0) {
    myStatus.Append(Ids::NoSelectedRecords, "No primary footprint to make a seamline for.", "", "");
    return fail(-1);
  }

  // Existing seamlines by raster id, kept up to date by UpdateSeamlineShape during the run.
  IndexSeamlines();

  int result = 1;
  size_t failures = 0;
  for (size_t k = 0; k < count; ++k) {
    const double progress = count ? static_cast<double>(k) * 100.0 / count : 100.0;
    GenerateFootprintSeamline(*generator, table, walk[k], progress, process, srsXml, rotation,
                              &result, &failures);
  }
  if (!option("DebugMode", false)) (void)generator->Cleanup();

  if (failures < count && option("ClipSeamlines", true)) ClipGeneratedSeamlines(*footprintLayer);
  seamlineIds_.reset();
  table_.reset();

  if (result > 0) {
    Raise(100, LogNotationForProcessSuccess, process, 1, nullptr);
    if (!service->SetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary, "True") ||
        !service->SaveServiceDefinition()) {
      myStatus.Append(service->GetStatus());
    }
  } else {
    Status empty;
    Raise(100, LogNotationForProcessFail, process, -1, &empty);
  }
  return result;
}

bool MosaicManager::SetUpSeamlineGenerator(Lintra::ILintra& generator, ImageService& service,
                                           const std::string& srsXml) {
  map_.Clear();
  map_["ServiceSrs"] = srsXml;
  if (!generator.ApplyProperties(map_)) {
    AppendGeneratorFailure(myStatus, generator, "ApplyProperties");
    return false;
  }
  const auto number = [&](const char* path) {
    return StringUtility::ToDoubleFromEnglishLocale(service.GetServiceProperty(path), 0.0);
  };
  const Pixmor::Envelope serviceEnvelope{
      number(ServiceProperty::ServiceEnvelopeXMin), number(ServiceProperty::ServiceEnvelopeXMax),
      number(ServiceProperty::ServiceEnvelopeYMin), number(ServiceProperty::ServiceEnvelopeYMax)};
  const Pixmor::Envelope geographicEnvelope{number(ServiceProperty::GeographicEnvelopeXMin),
                                            number(ServiceProperty::GeographicEnvelopeXMax),
                                            number(ServiceProperty::GeographicEnvelopeYMin),
                                            number(ServiceProperty::GeographicEnvelopeYMax)};
  if (!generator.SetServiceEnvelope(serviceEnvelope)) {
    AppendGeneratorFailure(myStatus, generator, "SetServiceEnvelope");
    return false;
  }
  if (!generator.SetGeographicEnvelope(geographicEnvelope)) {
    AppendGeneratorFailure(myStatus, generator, "SetGeographicEnvelope");
    return false;
  }
  if (!Blank(generationOptions_)) {
    // The options document's root is GenerateSeamline; its children alone are taken as well.
    QUARLO::Veldra::Global::NameValueMap options;
    if (options.LoadXml(generationOptions_, "//GenerateSeamline") == 1 ||
        options.LoadXml("<GenerateSeamline>" + generationOptions_ + "</GenerateSeamline>",
                        "//GenerateSeamline") == 1) {
      options.UpdateUsing(map_, false, "", "");
      map_ = options;
    }
  }
  return true;
}

bool MosaicManager::PrepareSeamlineRun(Lintra::ILintra& generator, ImageService& service,
                                       const std::string& srsXml,
                                       Selv::IFeatureClass& footprintClass, double* rotation) {
  overwrite_ = StringUtility::ToBoolean(map_.GetValue("OverwriteExisting"), false);
  map_["ServiceSrs"] = srsXml;
  map_["ServiceKey"] = service.GetServiceProperty(ServiceProperty::ServiceKey);
  map_["RightSearchPixelSizes"] = "";
  map_["BottomSearchPixelSizes"] = "";
  bool noDefault = false;
  const double defaultGranularity = DefaultGranularity(&noDefault);
  char formatted[64];
  std::snprintf(formatted, sizeof(formatted), "%lf", defaultGranularity);
  map_["DefaultSeamlineGranularity"] = StringUtility::ToStringInEnglishLocale(formatted);
  double granularity =
      StringUtility::ToDoubleFromEnglishLocale(map_.GetValue("SeamlineGranularity"), 0.0);
  if (granularity == 0.0) {
    granularity = defaultGranularity;
    if (!service.SetServiceProperty(ServiceProperty::ServiceDefSeamlineGranularity,
                                    Shortest(granularity)) ||
        !service.SaveServiceDefinition()) {
      myStatus.Append(service.GetStatus());
    }
  }
  if (std::fabs(granularity) <= std::numeric_limits<double>::epsilon()) {
    myStatus.Append(Ids::InvalidSLG, ResMan::GetString("MosaicManager.InvalidSLG"), "", "");
    return false;
  }
  // Meters into the units of the service.
  double metersPerUnit = 1.0;
  if (Selv::SrsUtility::ConvertPixelSizeToMeters(metersPerUnit, srsXml) && metersPerUnit > 0) {
    granularity /= metersPerUnit;
  }
  map_["SeamlineGranularity"] = Dot(granularity);
  map_["ServiceFilePath"] = FormatText("VelxDef://{0}", {service.FilePath()});
  const std::string rotationText =
      service.GetServiceProperty(ServiceProperty::DisplayRotationAngle);
  map_["RotationAngle"] = rotationText;
  map_["InputNBands"] = service.GetServiceProperty(ServiceProperty::ServiceDefnNBands);
  map_["InputBitDepth"] = service.GetServiceProperty(ServiceProperty::ServiceDefnBitDepth);
  map_["InputColorSpace"] = service.GetServiceProperty(ServiceProperty::ServiceDefnColorSpace);
  map_["InputPixelType"] = service.GetServiceProperty(ServiceProperty::ServiceDefnPixelType);
  if (!generator.SetReporter(QUARLO::Veldra::Global::GetGlobalReporter())) {
    AppendGeneratorFailure(myStatus, generator, "SetReporter");
    return false;
  }
  for (const char* field : {"RasterId", "LoPS"}) {
    if (footprintClass.FindField(field) < 0) {
      myStatus.Append(Ids::PrimaryFieldsNotFound,
                      Message("ServiceEditor.PrimaryFieldsNotFound", {std::string(field)}), "", "");
      return false;
    }
  }
  *rotation = StringUtility::ToDoubleFromEnglishLocale(rotationText, 0.0);
  return true;
}

void MosaicManager::GenerateFootprintSeamline(Lintra::ILintra& generator,
                                              const FootprintTable& table, size_t index,
                                              double progress, const char* process,
                                              const std::string& srsXml, double rotation,
                                              int* result, size_t* failures) {
  const bool rotated = std::fabs(rotation) > std::numeric_limits<double>::epsilon();
  const FootprintTable::Row& row = table.rows[index];
  Status footprintStatus;
  footprintStatus.Clear(std::string(kTypeName) + ".GenerateSeamline");
  Neighbours found;
  const auto footprintFailed = [&](const std::string& reason) {
    if (!reason.empty()) footprintStatus.Append(Ids::Undefined, reason, "", "");
    *result = 0;
    ++*failures;
    Raise(progress, FormatText("Seamline could not be generated for '{0}'...", {row.id}), process,
          *result, &footprintStatus);
  };
  map_["LoPixelSize"] = Dot(row.loPS);
  if (!row.shape) {
    footprintFailed(ResMan::GetString("ServiceEditor.InvalidGeometry"));
    return;
  }
  if (!generator.ApplyProperties(map_)) {
    footprintFailed(generator.LastError());
    return;
  }
  Pixmor::Envelope area = ToEnvelope(row.extent);
  if (rotated) {
    Pixmor::Polygon polygon;
    Status ignored;
    if (SelvUtility::GetRasterPolygonFromGeometry(row.shape.get(), polygon, &ignored) &&
        generator.RotatePolygon(polygon, rotation, false) && !polygon.points.empty()) {
      area = EnvelopeOf(polygon);
    }
  }
  if (!generator.SetRasterArea(area, row.id)) {
    footprintFailed(generator.LastError());
    return;
  }
  // The generator cuts each footprint against every footprint that overlaps it and finds them
  // itself, so the run only checks that the footprint could be searched; the side neighbours
  // and their areas (GetCostImageRasters) would go unused.
  Selv::Vertex centre;
  double width = 0, height = 0;
  if (!NeighbourSearchReady(table, index, &centre, &width, &height)) {
    footprintFailed("");
    return;
  }
  if (!generator.ApplyProperties(map_)) {
    footprintFailed(generator.LastError());
    return;
  }
  Pixmor::Polygon polygon;
  if (!generator.ComputeSeamline(polygon, found.right, found.bottom, found.corner,
                                 found.rightArea.value_or(Pixmor::Envelope()),
                                 found.bottomArea.value_or(Pixmor::Envelope()))) {
    footprintFailed(generator.LastError());
    return;
  }
  Selv::GeometryPtr seamline =
      SelvUtility::GetGeometryFromRasterPolygon(polygon, srsXml, &footprintStatus);
  if (seamline) SelvUtility::SimplifyGeometry(seamline);
  if (!seamline || seamline->IsEmpty()) {
    footprintFailed("");
    return;
  }
  // The seamline stays inside its footprint (a ring already inside a convex footprint is its own
  // intersection with it).
  if (!InsideConvex(*seamline, row.convex)) {
    if (Selv::GeometryPtr clipped = Selv::Intersect(*seamline, *row.shape, true);
        clipped && !clipped->IsEmpty()) {
      seamline = std::move(clipped);
    }
  }
  const int stored = UpdateSeamlineShape(row.feature.get(), seamline.get(), &footprintStatus);
  if (stored <= 0) {
    *result = stored;
    ++*failures;
    Raise(progress, FormatText("Seamline could not be generated for '{0}'...", {row.id}), process,
          *result, &footprintStatus);
  } else {
    Raise(progress, "Generating seamlines...", process, 1, nullptr);
  }
  (void)generator.EndRaster();
}

void MosaicManager::ClipGeneratedSeamlines(Selv::IFeatureLayer& footprintLayer) {
  const FootprintTable& table = *table_;
  if (table.hasSelection) {
    // The neighbours of the selected footprints are clipped too.
    std::vector<const Selv::IGeometry*> shapes;
    for (const FootprintTable::Row& row : table.rows) {
      if (row.selected && row.shape) shapes.push_back(row.shape.get());
    }
    Selv::GeometryPtr boundary = Selv::UnionAll(shapes);
    if (boundary) {
      for (size_t i : table_->index.Query(boundary->Envelope())) {
        const FootprintTable::Row& row = table.rows[i];
        if (row.shape && Selv::Intersects(*row.shape, *boundary)) {
          footprintLayer.Selection().Add(row.oid);
        }
      }
    }
  }
  // The footprints read for the run serve the clipping too, unless the selection grew.
  (void)Clip(table.hasSelection ? nullptr : &table);
}

bool MosaicManager::UpdateZOrderField(Lintra::ILintra& generator) {
  Raise(0, "Updating zorder...", kUpdateZOrderField, 1, nullptr);
  Selv::FeatureClassPtr featureClass;
  Selv::FeatureLayerPtr layer = FootprintLayer(&featureClass);
  if (!layer) return false;
  if (featureClass->FindField("SysOrder") < 0 &&
      !SelvUtility::AddField(featureClass.get(), "SysOrder", Selv::FieldType::kDouble, 14, 0)) {
    return false;
  }
  const int32_t orderField = featureClass->FindField("SysOrder");
  if (orderField < 0) return false;
  const double rotation = StringUtility::ToDoubleFromEnglishLocale(
      Service()->GetServiceProperty(ServiceProperty::DisplayRotationAngle), 0.0);
  const bool selection = layer->Selection().Count() > 0;
  double lo = 0.0, hi = 0.0;
  if (selection) {
    // lo: the smallest order of the selected footprints; hi: the largest of every footprint that
    // meets their united boundary.
    std::vector<Selv::FeaturePtr> selected;
    std::vector<const Selv::IGeometry*> shapes;
    bool first = true;
    for (int64_t oid : layer->Selection().Oids()) {
      Selv::FeaturePtr feature = featureClass->GetFeature(oid);
      if (!feature) continue;
      if (const auto order = NumberOf(*feature, orderField)) {
        lo = first ? *order : std::min(lo, *order);
        first = false;
      }
      selected.push_back(feature);
    }
    for (const auto& feature : selected) {
      if (feature->Shape()) shapes.push_back(feature->Shape());
    }
    if (Selv::GeometryPtr boundary = Selv::UnionAll(shapes)) {
      Selv::QueryFilter filter;
      filter.geometry = std::shared_ptr<const Selv::IGeometry>(std::move(boundary));
      if (Selv::CursorPtr cursor = featureClass->Search(&filter)) {
        bool any = false;
        while (Selv::FeaturePtr feature = cursor->NextFeature()) {
          if (const auto order = NumberOf(*feature, orderField)) {
            hi = any ? std::max(hi, *order) : *order;
            any = true;
          }
        }
      }
    }
  }
  // The rows are read for their shapes and order field only; the new orders are written in one
  // pass over the file, without the rows.
  Selv::QueryFilter shapesRead;
  shapesRead.subFields = {"SysOrder"};
  Selv::CursorPtr cursor = selection ? SelvUtility::GetSelectedFeatures(layer.get(), nullptr)
                                     : featureClass->Search(&shapesRead);
  if (!cursor) return false;
  std::vector<std::pair<int64_t, Selv::FieldValue>> orders;
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    const Selv::IGeometry* shape = feature->Shape();
    if (!shape || shape->IsEmpty()) continue;
    Selv::Extent extent = shape->Envelope();
    if (std::fabs(rotation) > std::numeric_limits<double>::epsilon()) {
      Pixmor::Polygon polygon;
      Status ignored;
      if (SelvUtility::GetRasterPolygonFromGeometry(shape, polygon, &ignored) &&
          generator.RotatePolygon(polygon, rotation, false) && !polygon.points.empty()) {
        const Pixmor::Envelope e = EnvelopeOf(polygon);
        extent = Selv::Extent::Of(e.XMin, e.YMin, e.XMax, e.YMax);
      }
    }
    double order = (extent.xMin + extent.xMax) / 2 - 2 * (extent.yMin + extent.yMax) / 2;
    if (selection) order = (hi - lo) + order + 1;
    Selv::FieldValue value;
    if (!Selv::ValueFromText(Selv::FieldType::kDouble, Shortest(std::round(order * 1e12) / 1e12),
                             &value)) {
      return false;
    }
    orders.emplace_back(feature->Oid(), std::move(value));
  }
  cursor.reset();
  std::string error;
  if (!featureClass->WriteValues(orderField, orders, &error)) {
    myStatus.Append(Ids::Undefined, "The footprints' order could not be written.", "", error);
    return false;
  }
  return true;
}

bool MosaicManager::NeighbourSearchReady(const FootprintTable& table, size_t index,
                                         Selv::Vertex* centre, double* width, double* height) {
  const FootprintTable::Row& self = table.rows[index];
  if (!self.shape || self.shape->IsEmpty()) return false;
  if (!SelvUtility::GetShapeInfo(self.shape.get(), *centre, *width, *height, &myStatus)) {
    return false;
  }
  const Selv::Fields& fields = self.feature->Fields();
  if (fields.FindField("SysOrder") < 0) return false;
  for (const char* field : {"RasterId", "MinPS", "MaxPS"}) {
    if (fields.FindField(field) < 0) {
      myStatus.Append(Ids::PrimaryFieldsNotFound,
                      Message("ServiceEditor.PrimaryFieldsNotFound", {std::string(field)}), "", "");
      return false;
    }
  }
  return true;
}

bool MosaicManager::GetCostImageRasters(const FootprintTable& table, size_t index,
                                        Neighbours& found, Lintra::ILintra& generator,
                                        double rotation, const Pixmor::Envelope& footprintArea) {
  const FootprintTable::Row& self = table.rows[index];
  Selv::Vertex c;
  double w = 0, h = 0;
  if (!NeighbourSearchReady(table, index, &c, &w, &h)) return false;
  const double minTolerance = OverlapTolerance(
      StringUtility::ToDoubleFromEnglishLocale(map_.GetValue("MinOverlapTolerance"), 20), 20);
  const double maxTolerance = OverlapTolerance(
      StringUtility::ToDoubleFromEnglishLocale(map_.GetValue("MaxOverlapTolerance"), 90), 90);
  const double keep = (100 - maxTolerance) / 100;

  Selv::GeometryPtr rightUnion, bottomUnion;
  const auto unite = [](Selv::GeometryPtr& target, const Selv::IGeometry& part) {
    if (!target) {
      target = part.Clone();
      return;
    }
    SelvUtility::SimplifyGeometry(target);
    if (Selv::GeometryPtr united = Selv::Union(*target, part)) target = std::move(united);
  };
  for (size_t i : const_cast<FootprintTable&>(table).index.Query(self.extent)) {
    const FootprintTable::Row& other = table.rows[i];
    // Neighbours: primary footprints that come before this one in the walk and meet it.
    if (i == index || !other.primary || other.rank >= self.rank || !other.shape) continue;
    if (table.hasSelection && !other.selected) continue;
    if (!Selv::Intersects(*self.shape, *other.shape)) continue;
    const double pixelSize = (other.minPS + other.maxPS) / 2;
    Selv::GeometryPtr overlap = Selv::Intersect(*self.shape, *other.shape, true);
    if (!overlap) continue;
    SelvUtility::SimplifyGeometry(overlap);
    if (!overlap || overlap->IsEmpty()) continue;
    Selv::Vertex ic, nc;
    double iw = 0, ih = 0, nw = 0, nh = 0;
    Status ignored;
    if (!SelvUtility::GetShapeInfo(overlap.get(), ic, iw, ih, &ignored) ||
        !SelvUtility::GetShapeInfo(other.shape.get(), nc, nw, nh, &ignored)) {
      continue;
    }
    if (std::hypot(nc.x - c.x, nc.y - c.y) < std::min(nw, nh) * keep) continue;
    double angle = CalcAngle(static_cast<float>(c.x), static_cast<float>(c.y),
                             static_cast<float>(ic.x), static_cast<float>(ic.y)) +
                   rotation;
    if (angle > 360) angle -= 360;
    const bool tallEnough = h > 0 && ih * 100 / h > minTolerance;
    const bool wideEnough = w > 0 && iw * 100 / w > minTolerance;
    if (angle <= 90 || angle >= 345) {
      if (tallEnough) {
        found.right.push_back(other.id);
        found.rightPixelSizes.push_back(pixelSize);
        unite(rightUnion, *overlap);
      }
    } else if (angle > 285 && angle < 345) {
      if (tallEnough) {
        found.corner.push_back(other.id);
        found.rightPixelSizes.push_back(pixelSize);
      } else if (wideEnough) {
        found.corner.push_back(other.id);
        found.bottomPixelSizes.push_back(pixelSize);
      }
      unite(rightUnion, *overlap);
      unite(bottomUnion, *overlap);
    } else if (wideEnough) {
      found.bottom.push_back(other.id);
      found.bottomPixelSizes.push_back(pixelSize);
      unite(bottomUnion, *overlap);
    }
    if (rightUnion) SelvUtility::SimplifyGeometry(rightUnion);
    if (bottomUnion) SelvUtility::SimplifyGeometry(bottomUnion);
  }
  const auto joined = [](const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += (text.empty() ? "" : ";") + Dot(v);
    return text;
  };
  map_["RightSearchPixelSizes"] = joined(found.rightPixelSizes);
  map_["BottomSearchPixelSizes"] = joined(found.bottomPixelSizes);
  const bool rotated = std::fabs(rotation) > std::numeric_limits<double>::epsilon();
  const auto areaOf = [&](const Selv::GeometryPtr& united) -> std::optional<Pixmor::Envelope> {
    if (!united || united->IsEmpty()) return std::nullopt;
    Pixmor::Polygon polygon;
    Status ignored;
    if (!SelvUtility::GetRasterPolygonFromGeometry(united.get(), polygon, &ignored)) {
      return std::nullopt;
    }
    Pixmor::Envelope e = EnvelopeOf(polygon);
    Pixmor::Envelope bound = ToEnvelope(self.extent);
    if (rotated && generator.RotatePolygon(polygon, rotation, false) && !polygon.points.empty()) {
      e = EnvelopeOf(polygon);
      bound = footprintArea;
    }
    return Pixmor::Envelope{std::max(e.XMin, bound.XMin), std::min(e.XMax, bound.XMax),
                            std::max(e.YMin, bound.YMin), std::min(e.YMax, bound.YMax)};
  };
  found.rightArea = areaOf(rightUnion);
  found.bottomArea = areaOf(bottomUnion);
  return true;
}

bool MosaicManager::NeighboursOf(const std::string& rasterId, Neighbours& found) {
  Selv::FeatureClassPtr featureClass;
  Selv::FeatureLayerPtr layer = FootprintLayer(&featureClass);
  FootprintTable table;
  if (!layer || !table.Load(*layer, *featureClass)) return false;
  const auto it = table.byId.find(rasterId);
  std::unique_ptr<Lintra::ILintra> generator = Lintra::ILintra::Create();
  return it != table.byId.end() &&
         GetCostImageRasters(table, it->second, found, *generator, 0.0, Pixmor::Envelope());
}

void MosaicManager::SeamlineAttributes(const std::string& rasterType, std::string* type,
                                       std::string* width, std::string* unit) {
  // Within a run the options and the service's defaults stay as they are: read them once.
  if (seamlineIds_ && runAttributes_) {
    *type = runAttributes_->type;
    *width = runAttributes_->width;
    *unit = runAttributes_->unit;
  } else {
    DefaultSeamlineAttributes(type, width, unit);
    if (seamlineIds_) runAttributes_ = SeamlineAttributeValues{*type, *width, *unit};
  }
  if (rasterType == kDerivedTileType || rasterType == kServiceOverviewType) *width = "0.0";
}

void MosaicManager::DefaultSeamlineAttributes(std::string* type, std::string* width,
                                              std::string* unit) {
  const std::shared_ptr<ImageService> service = Service();
  if (!Blank(seamlineOptions_)) {
    Status ignored;
    const Hashtable values =
        XmlUtility::GetNodeValuesAsTable(seamlineOptions_, "//GenerateSeamline", &ignored);
    const auto value = [&](const char* key) {
      const auto it = values.find(key);
      return it == values.end() ? std::string() : it->second;
    };
    *type = value(ServiceProperty::ServiceDefSeamlineType);
    *width = value("FeatherWidth");
    *unit = value("FeatherWidthUnit");
  } else if (!Blank(generationOptions_)) {
    Status ignored;
    Hashtable values =
        XmlUtility::GetNodeValuesAsTable(generationOptions_, "//GenerateSeamline", &ignored);
    if (values.empty()) {
      values = XmlUtility::GetNodeValuesAsTable(
          "<GenerateSeamline>" + generationOptions_ + "</GenerateSeamline>", "//GenerateSeamline",
          &ignored);
    }
    const auto it = values.find("FeatherWidth");
    *width = it == values.end() ? std::string() : it->second;
    *unit = "meter";
  }
  if (Blank(*type)) *type = service->GetServiceProperty(ServiceProperty::ServiceDefSeamlineType);
  if (Blank(*width)) *width = service->GetServiceProperty(ServiceProperty::ServiceDefFeatherWidth);
  if (Blank(*unit))
    *unit = service->GetServiceProperty(ServiceProperty::ServiceDefFeatherWidthUnit);
}

void MosaicManager::IndexSeamlines() {
  seamlineIds_.reset();
  runAttributes_.reset();
  Selv::FeatureLayerPtr seamlines = SeamlineLayer(true);
  const Selv::FeatureClassPtr seamlineClass = seamlines ? seamlines->FeatureClass() : nullptr;
  const int32_t idField = seamlineClass ? seamlineClass->FindField("RasterId") : -1;
  if (idField <= 0) return;
  Selv::CursorPtr cursor = seamlineClass->Search(nullptr);
  if (!cursor) return;
  std::unordered_map<std::string, int64_t> ids;
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    ids.emplace(TextOf(*feature, idField), feature->Oid());
  }
  seamlineIds_ = std::move(ids);
}

int MosaicManager::UpdateSeamlineShape(const Selv::IFeature* footprint,
                                       const Selv::IGeometry* seamline, IStatus* status) {
  if (!IsInitDone() || !footprint) return -1;
  const Selv::IGeometry* shape = seamline ? seamline : footprint->Shape();
  if (!shape || shape->IsEmpty()) return -1;
  Selv::FeatureLayerPtr layer = SeamlineLayer(true);
  if (!layer) {
    if (status) status->Append(myStatus);
    return 0;
  }
  const Selv::FeatureClassPtr seamlines = layer->FeatureClass();
  const Selv::Fields& fields = footprint->Fields();
  const int32_t idField = fields.FindField("RasterId");
  const std::string id = TextOf(*footprint, idField);
  if (idField <= 0 || id.empty()) return -1;
  const std::string name = TextOf(*footprint, fields.FindField("RasterName"));
  const std::string rasterType = TextOf(*footprint, fields.FindField("RasterType"));

  Selv::FeaturePtr existing;
  if (seamlineIds_) {
    const auto it = seamlineIds_->find(id);
    if (it != seamlineIds_->end()) existing = seamlines->GetFeature(it->second);
  } else {
    existing = SelvUtility::GetFeatureByID(layer.get(), id);
  }
  if (existing) {
    if (!overwrite_) return 1;
    std::string error;
    if (!existing->Delete(&error)) {
      if (status) status->Append(Ids::Undefined, error, "", "");
      return -1;
    }
    if (seamlineIds_) seamlineIds_->erase(id);
  }
  std::string type, width, unit;
  SeamlineAttributes(rasterType, &type, &width, &unit);
  Selv::FeaturePtr feature = seamlines->CreateFeature();
  const auto set = [&](const char* field, const std::string& text) {
    const int32_t index = seamlines->FindField(field);
    if (index < 0 || Blank(text)) return true;
    Selv::FieldValue value;
    return Selv::ValueFromText(seamlines->Fields().At(index).type,
                               StringUtility::ToStringInEnglishLocale(text), &value) &&
           feature->SetValue(index, value);
  };
  std::string error;
  if (!feature->SetShape(*shape) || !set("RasterId", id) || !set("RasterName", name) ||
      !set("SLType", type) || !set("FeatherW", width) || !set("FeatherWU", unit) ||
      !feature->Store(&error)) {
    if (status) {
      status->Append(Ids::AddFeatureGeometryFailed,
                     ResMan::GetString("ImageService.AddSeamlineFeatureGeometryFailed"), "", error);
    }
    return -1;
  }
  if (seamlineIds_) (*seamlineIds_)[id] = feature->Oid();
  return 1;
}

// ---- Clipping --------------------------------------------------------------------------------

int MosaicManager::ClipSeamlines() {
  myStatus.Clear(Source(kClipSeamlines));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", 0, [&] { return Clip(); });
}

struct MosaicManager::SeamlineRow {
  Selv::FeaturePtr feature;
  std::string id;
  std::optional<size_t> rank;  // the walk position of its footprint
  Selv::GeometryPtr shape;
  Selv::Extent indexed;  // the extent the index holds (the shape's extent may only shrink)
  bool changed = false;

  // A new shape for the seamline (the clipping changes shapes through this alone).
  void SetShape(Selv::GeometryPtr replacement) {
    shape = std::move(replacement);
    convexKnown = false;
  }
  // The shape's corners counter-clockwise when it is one convex ring, else empty; worked out
  // once for each shape.
  const Selv::Ring& Convex() {
    if (!convexKnown) {
      convex = shape && shape->PartCount() == 1 ? Selv::ConvexCounterClockwise(shape->Part(0))
                                                : Selv::Ring();
      convexKnown = true;
    }
    return convex;
  }

 private:
  Selv::Ring convex;
  bool convexKnown = false;
};

// One clipping walk over the seamline rows: higher order first, each losing what seamlines of
// lower order cover of it; parts cut off join a touching seamline whose footprint covers them.
struct MosaicManager::SeamlineClipper {
  // The share of a seamline's area below which a cut leaves it as it is.
  static constexpr double kUnchanged = 1e-9;
  std::vector<SeamlineRow>& rows;
  const FootprintTable& table;
  std::vector<size_t> walk;      // row positions in walk order
  std::vector<size_t> position;  // walk position of each row
  ExtentIndex index;
  std::vector<size_t> grown;  // rows whose shape left its indexed extent

  SeamlineClipper(std::vector<SeamlineRow>& r, const FootprintTable& t) : rows(r), table(t) {
    // Seamlines of higher order first (their footprints' walk), those without last.
    walk.resize(rows.size());
    for (size_t i = 0; i < walk.size(); ++i) walk[i] = i;
    std::stable_sort(walk.begin(), walk.end(), [&](size_t a, size_t b) {
      if (rows[a].rank.has_value() != rows[b].rank.has_value()) return rows[a].rank.has_value();
      return rows[a].rank && *rows[a].rank < *rows[b].rank;
    });
    position.resize(rows.size());
    for (size_t p = 0; p < walk.size(); ++p) position[walk[p]] = p;
    std::vector<Selv::Extent> extents;
    for (const SeamlineRow& row : rows) extents.push_back(row.indexed);
    index.Build(extents);
  }

  std::vector<size_t> Candidates(const Selv::Extent& extent) {
    std::vector<size_t> found = index.Query(extent);
    for (size_t g : grown) {
      if (std::find(found.begin(), found.end(), g) == found.end()) found.push_back(g);
    }
    return found;
  }

  const Selv::IGeometry* FootprintOf(const SeamlineRow& row) const {
    const auto it = table.byId.find(row.id);
    return it == table.byId.end() ? nullptr : table.rows[it->second].shape.get();
  }

  // Whether the seamlines of lower order that meet the convex seamline at walk position p are all
  // convex and together share no more of it than the cut below leaves unchanged; found by
  // arithmetic. False when that cannot be told so (the cut then decides).
  bool TakesNothing(size_t p) {
    SeamlineRow& s = rows[walk[p]];
    const Selv::Ring& convex = s.Convex();
    if (convex.empty()) return false;
    double shared = 0;
    for (size_t i : Candidates(s.shape->Envelope())) {
      SeamlineRow& other = rows[i];
      if (position[i] <= p || !other.rank || !other.shape) continue;
      const Selv::Ring& lower = other.Convex();
      if (lower.empty()) return false;
      shared += Selv::ConvexOverlapArea(convex, lower, Selv::ConvexTolerance(convex, lower));
    }
    return shared <= kUnchanged * Selv::SignedArea(convex);
  }

  // Clips the seamline at walk position p; false when nothing of it is left or it has no shape.
  bool ClipAt(size_t p) {
    SeamlineRow& s = rows[walk[p]];
    if (!s.shape || s.shape->IsEmpty()) return false;
    if (!s.rank) return true;  // without a footprint order nothing is of lower order
    if (TakesNothing(p)) return true;
    // Every seamline of lower order that meets this one (they come later in the walk).
    std::vector<const Selv::IGeometry*> lower;
    bool interiorsMeet = false;
    for (size_t i : Candidates(s.shape->Envelope())) {
      const SeamlineRow& other = rows[i];
      if (position[i] <= p || !other.rank || !other.shape) continue;
      if (!Selv::Intersects(*s.shape, *other.shape)) continue;
      lower.push_back(other.shape.get());
      interiorsMeet =
          interiorsMeet || !Selv::Relate(*s.shape, *other.shape, Selv::Relation::kTouches);
    }
    // Lower seamlines that only touch this one take nothing of it (the cut below would leave it
    // as it is).
    if (lower.empty() || !interiorsMeet) return true;
    Selv::GeometryPtr taken = Selv::UnionAll(lower);
    Selv::GeometryPtr rest = taken ? Selv::Difference(*s.shape, *taken) : nullptr;
    if (!rest || rest->IsEmpty()) return false;
    // Seamlines that only touch along their edges take nothing: the seamline stays as it is, its
    // parts included (a nearest-centre share may come in pieces).
    const double before = Selv::Area(*s.shape);
    if (before - Selv::Area(*rest) <= kUnchanged * before) return true;
    std::vector<Selv::GeometryPtr> parts = ConnectedParts(*rest);
    if (parts.size() <= 1) {
      s.SetShape(std::move(rest));
      s.changed = true;
      return true;
    }
    // The largest part stays; each other part joins the first seamline that touches it and whose
    // footprint covers it, or stays when there is none.
    size_t largest = 0;
    for (size_t k = 1; k < parts.size(); ++k) {
      if (Selv::Area(*parts[k]) > Selv::Area(*parts[largest])) largest = k;
    }
    std::vector<const Selv::IGeometry*> kept{parts[largest].get()};
    for (size_t k = 0; k < parts.size(); ++k) {
      if (k != largest && !MovePart(s, *parts[k])) kept.push_back(parts[k].get());
    }
    s.SetShape(kept.size() == 1 ? kept[0]->Clone() : Selv::UnionAll(kept));
    s.changed = true;
    return true;
  }

  // Unites a part cut off `s` with the first seamline in walk order that touches it and whose
  // footprint covers it; false when there is none.
  bool MovePart(const SeamlineRow& s, const Selv::IGeometry& part) {
    std::vector<size_t> touching = Candidates(part.Envelope());
    std::sort(touching.begin(), touching.end(),
              [&](size_t a, size_t b) { return position[a] < position[b]; });
    for (size_t i : touching) {
      SeamlineRow& other = rows[i];
      if (&other == &s || !other.shape || !Selv::Intersects(*other.shape, part)) continue;
      const Selv::IGeometry* covering = FootprintOf(other);
      Selv::GeometryPtr outside = covering ? Selv::Difference(part, *covering) : nullptr;
      if (!outside || Selv::Area(*outside) > 1e-9 * Selv::Area(part)) continue;
      Selv::GeometryPtr united = Selv::Union(*other.shape, part);
      if (!united || !SelvUtility::SimplifyGeometry(united) || united->IsEmpty()) continue;
      other.SetShape(std::move(united));
      other.changed = true;
      if (!Inside(other.shape->Envelope(), other.indexed) &&
          std::find(grown.begin(), grown.end(), i) == grown.end()) {
        grown.push_back(i);
      }
      return true;
    }
    return false;
  }
};

Selv::FeatureLayerPtr MosaicManager::ClipLayer() {
  Selv::FeatureLayerPtr layer = seamlineLayer_;
  if (layer && layer->Valid()) return layer;
  const std::shared_ptr<ImageService> service = Service();
  const std::string path = service ? service->SeamlineFilePath() : std::string();
  Status ignored;
  layer = (service && !Blank(path) && ServiceEditorUtility::IsExistingFile(path))
              ? SelvUtility::OpenShapeFile(path, nullptr, &ignored)
              : nullptr;
  if (!layer) layer = SeamlineLayer(false);
  if (!layer) {
    myStatus.Append(Ids::SeamlineNotFound, ResMan::GetString("ServiceEditor.SeamlineNotFound"), "",
                    "");
  }
  return layer;
}

bool MosaicManager::HasClipFields(Selv::IFeatureClass& footprints, Selv::IFeatureClass& seamlines) {
  if (footprints.FindField("RasterId") < 0) {
    myStatus.Append(Ids::PrimaryFieldsNotFound,
                    Message("ServiceEditor.PrimaryFieldsNotFound", {std::string("RasterId")}), "",
                    "");
    return false;
  }
  // The walk follows the footprints' SysOrder; without it there is no order to clip by.
  if (footprints.FindField("SysOrder") < 0) {
    myStatus.Append(Ids::ClippingProcessFailed,
                    ResMan::GetString("ServiceEditor.ClippingProcessFailed"), "",
                    "The footprints have no field SysOrder.");
    return false;
  }
  if (seamlines.FindField("RasterID") < 0) {
    myStatus.Append(Ids::PrimaryFieldsNotFound,
                    Message("ServiceEditor.PrimaryFieldsNotFound", {std::string("RasterID")}), "",
                    "");
    return false;
  }
  return true;
}

bool MosaicManager::ReadSeamlineRows(Selv::IFeatureLayer& layer, const FootprintTable& table,
                                     std::vector<SeamlineRow>& rows) {
  std::unordered_set<std::string> selectedIds;
  for (const FootprintTable::Row& row : table.rows) {
    if (row.selected) selectedIds.insert(row.id);
  }
  layer.Selection().Clear();
  const Selv::FeatureClassPtr seamlineClass = layer.FeatureClass();
  const int32_t idField = seamlineClass->FindField("RasterID");
  Selv::CursorPtr cursor = seamlineClass->Search(nullptr);
  if (!cursor) {
    myStatus.Append(Ids::ClippingProcessFailed,
                    ResMan::GetString("ServiceEditor.ClippingProcessFailed"), "", "");
    return false;
  }
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    SeamlineRow row;
    row.id = TextOf(*feature, idField);
    if (table.hasSelection) {
      if (selectedIds.count(row.id) == 0) continue;
      layer.Selection().Add(feature->Oid());
    }
    const auto it = table.byId.find(row.id);
    if (it != table.byId.end() && table.rows[it->second].sysOrder) {
      row.rank = table.rows[it->second].rank;
    }
    if (const Selv::IGeometry* shape = feature->Shape(); shape && !shape->IsEmpty()) {
      row.shape = Selv::Simplify(*shape);
      if (row.shape) row.indexed = row.shape->Envelope();
    }
    row.feature = std::move(feature);
    rows.push_back(std::move(row));
  }
  return true;
}

int MosaicManager::Clip(const FootprintTable* footprintsRead) {
  const char* process = kClipSeamlines;
  Raise(0, "Clipping seamlines...", process, 1, nullptr);
  const auto warn = [&](const std::string& text) { Raise(0, text, process, 1, &myStatus); };
  Selv::FeatureClassPtr footprintClass;
  Selv::FeatureLayerPtr footprints = FootprintLayer(&footprintClass);
  if (!footprints) return 0;
  Selv::FeatureLayerPtr layer = ClipLayer();
  if (!layer) return 0;
  const Selv::FeatureClassPtr seamlineClass = layer->FeatureClass();
  if (!HasClipFields(*footprintClass, *seamlineClass)) return 0;
  // The footprints' order joined to the seamlines by raster id.
  FootprintTable loaded;
  if (!footprintsRead && !loaded.Load(*footprints, *footprintClass)) {
    myStatus.Append(Ids::ClippingProcessFailed,
                    ResMan::GetString("ServiceEditor.ClippingProcessFailed"), "", "");
    return 0;
  }
  const FootprintTable& table = footprintsRead ? *footprintsRead : loaded;
  std::vector<SeamlineRow> rows;
  if (!ReadSeamlineRows(*layer, table, rows)) return 0;

  Status editStatus;
  const Selv::WorkspacePtr editing =
      ServiceEditorUtility::StartEditing(seamlineClass.get(), &editStatus);
  int result = 1;
  const auto invalid = [&](const SeamlineRow& row, const std::string& details) {
    myStatus.Append(Ids::InvalidGeometry, ResMan::GetString("ServiceEditor.InvalidGeometry"), "",
                    details);
    warn(Message("ServiceEditor.ClipSeamline.Warning", {row.id}));
    result = 0;
  };
  SeamlineClipper clipper(rows, table);
  for (size_t p = 0; p < clipper.walk.size(); ++p) {
    if (!clipper.ClipAt(p)) invalid(rows[clipper.walk[p]], "");
  }
  // Write the changed shapes back.
  for (SeamlineRow& row : rows) {
    if (!row.changed || !row.shape) continue;
    std::string error;
    if (!row.feature->SetShape(*row.shape) || !row.feature->Store(&error)) invalid(row, error);
  }
  if (editing) ServiceEditorUtility::StopEditing(editing.get(), true, &editStatus);
  seamlineClass->Flush();
  ServiceEditorUtility::UpdateLayerExtents(seamlineClass.get(), &editStatus);
  return result;
}

// ---- Re-generation, single shapes and imports ------------------------------------------------

int MosaicManager::ReGenerateSeamline() {
  myStatus.Clear(Source(kReGenerateSeamline));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (!IsInitDone()) return -1;
    Selv::FeatureLayerPtr seamlines = SeamlineLayer(false);
    if (!seamlines) return -1;
    const Selv::FeatureClassPtr seamlineClass = seamlines->FeatureClass();
    const int32_t idField = seamlineClass->FindField("RasterId");
    if (idField < 0) {
      myStatus.Append(Ids::PrimaryFieldsNotFound,
                      Message("ServiceEditor.PrimaryFieldsNotFound", {std::string("RasterId")}), "",
                      "");
      return -1;
    }
    Selv::FeatureClassPtr footprintClass;
    Selv::FeatureLayerPtr footprints = FootprintLayer(&footprintClass);
    if (!footprints) return -1;
    if (seamlines->Selection().Count() == 0) return GenerateSeamlineRun(kReGenerateSeamline);
    Selv::CursorPtr cursor = SelvUtility::GetSelectedFeatures(seamlines.get(), nullptr);
    if (!cursor) {
      Raise(100, LogNotationForProcessFail, kReGenerateSeamline, -1, &myStatus);
      return 0;
    }
    std::vector<std::string> ids;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      ids.push_back(TextOf(*feature, idField));
    }
    // Footprint object ids by raster id.
    const int32_t footprintId = footprintClass->FindField("RasterId");
    std::unordered_map<std::string, std::vector<int64_t>> oids;
    if (Selv::CursorPtr all = footprintClass->Search(nullptr)) {
      while (Selv::FeaturePtr feature = all->NextFeature()) {
        oids[TextOf(*feature, footprintId)].push_back(feature->Oid());
      }
    }
    int result = 1;
    for (size_t start = 0; start < ids.size(); start += kReGenerateBatch) {
      footprints->Selection().Clear();
      const size_t end = std::min(ids.size(), start + kReGenerateBatch);
      for (size_t i = start; i < end; ++i) {
        const auto it = oids.find(ids[i]);
        if (it == oids.end()) continue;
        for (int64_t oid : it->second) footprints->Selection().Add(oid);
      }
      const int batch = GenerateSeamlineRun(kReGenerateSeamline);
      footprints->Selection().Clear();
      if (batch < 0) return batch;
      if (batch == 0) result = 0;
    }
    return result;
  });
}

int MosaicManager::AddSeamlineShape(const Selv::IGeometry* shape) {
  myStatus.Clear(Source("AddSeamlineShape"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (!IsInitDone()) return -1;
    if (!shape || shape->IsEmpty()) return -1;
    Selv::FeatureLayerPtr seamlines = SeamlineLayer(true);
    if (!seamlines) return -1;
    Selv::FeatureClassPtr footprintClass;
    Selv::FeatureLayerPtr footprints = FootprintLayer(&footprintClass);
    if (!footprints || footprints->Selection().Count() == 0) return -1;
    Selv::FeaturePtr footprint = footprintClass->GetFeature(footprints->Selection().Oids()[0]);
    if (!footprint) return -1;
    const int32_t idField = footprintClass->FindField("RasterId");
    const std::string id = TextOf(*footprint, idField);
    if (idField <= 0 || id.empty()) return -1;
    const std::string name = TextOf(*footprint, footprintClass->FindField("RasterName"));
    (void)SelvUtility::DeleteFeatureByID(seamlines.get(), id);
    const Selv::FeatureClassPtr seamlineClass = seamlines->FeatureClass();
    Selv::FeaturePtr feature = seamlineClass->CreateFeature();
    const int32_t seamlineId = seamlineClass->FindField("RasterId");
    const int32_t seamlineName = seamlineClass->FindField("RasterName");
    std::string error;
    if (!feature->SetShape(*shape) || seamlineId < 0 ||
        !feature->SetValue(seamlineId, Selv::FieldValue(id)) ||
        (seamlineName >= 0 && !name.empty() &&
         !feature->SetValue(seamlineName, Selv::FieldValue(name))) ||
        !feature->Store(&error)) {
      myStatus.Append(Ids::AddFeatureGeometryFailed,
                      ResMan::GetString("ImageService.AddSeamlineFeatureGeometryFailed"), "",
                      error);
      return -1;
    }
    return 1;
  });
}

int MosaicManager::AddSeamlineShape(const Selv::IFeature* footprint) {
  myStatus.Clear(Source("AddSeamlineShape"));
  seamlineIds_.reset();  // looked up in the layer itself outside a run
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1,
                         [&] { return UpdateSeamlineShape(footprint, nullptr, &myStatus); });
}

int MosaicManager::ImportSeamlineFromFootprint() {
  myStatus.Clear(Source(kImportSeamlineFromFootprint));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    const char* process = kImportSeamlineFromFootprint;
    if (!IsInitDone()) return -1;
    Raise(0, LogNotationForStartProcess, process, 1, nullptr);
    Raise(0, "Exporting footprints to seamline...", process, 1, nullptr);
    Selv::FeatureClassPtr footprintClass;
    Selv::FeatureLayerPtr footprints = FootprintLayer(&footprintClass);
    if (!footprints) {
      Raise(100, LogNotationForProcessFail, process, -1, &myStatus);
      return -1;
    }
    const bool selected = footprints->Selection().Count() > 0;
    Selv::CursorPtr cursor = selected ? SelvUtility::GetSelectedFeatures(footprints.get(), nullptr)
                                      : footprintClass->Search(nullptr);
    if (!cursor) {
      Raise(100, LogNotationForProcessFail, process, -1, &myStatus);
      return -1;
    }
    const int64_t count =
        selected ? footprints->Selection().Count() : footprintClass->FeatureCount(nullptr);
    const int32_t idField = footprintClass->FindField("RasterId");
    IndexSeamlines();
    int result = 1;
    int64_t k = 0;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      const double progress = count > 0 ? static_cast<double>(k++) * 100.0 / count : 100.0;
      const std::string id = TextOf(*feature, idField);
      Status status;
      const int added = UpdateSeamlineShape(feature.get(), nullptr, &status);
      if (added > 0) {
        Raise(progress, FormatText("Exporting footprint to seamline; Current Raster Id:{0}", {id}),
              process, 1, nullptr);
      } else {
        result = added;
        Raise(progress,
              FormatText("Failed to export the current footprint shape; Raster Id:{0}.", {id}),
              process, added, &status);
      }
    }
    seamlineIds_.reset();
    if (result > 0) {
      Raise(100, LogNotationForProcessSuccess, process, 1, nullptr);
    } else {
      Raise(100, LogNotationForProcessFail, process, -1, &myStatus);
    }
    return result;
  });
}

}  // namespace Editora
