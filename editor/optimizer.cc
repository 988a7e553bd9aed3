/*
 * Plans, creates, merges, lists and removes the derived tiles and service overviews of an image
 * service, which are rows of its footprint layer told apart by RasterType. Init comes first; the
 * public calls reset myStatus, and helpers add their problems to it. A generation run turns the
 * options into a plan, unites the areas, lays a grid over them, makes a record for each usable
 * cell, generates the definitions as one batch and adds them, then joins undersized neighbours.
 * The plan leaves its sizes in tiles_, which the merge reads, so planning has to precede merging.
 * Pixel sizes in meters are matched against the LoPS and HiPS fields, while geometry is measured
 * in the service's units.
 */
#include "editor/optimizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pugixml.hpp>
#include <thread>

#include "editor/build_steps.h"
#include "editor/grid_generator.h"
#include "editor/raster_editor.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/rpdef/derived_rpdef.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace Editora {

using namespace OptimizerSupport;  // NOLINT: the optimiser's own helpers

Optimizer::Optimizer() = default;
Optimizer::~Optimizer() = default;

// Keeps the same service under two types. The cast gives null when the service is not an
// ImageService; the result is still true, and Begin is where the missing half is noticed.
bool Optimizer::Init(std::shared_ptr<IImageService> service) {
  service_ = std::move(service);
  editorService_ = std::dynamic_pointer_cast<ImageService>(service_);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Conventions, progress and service helpers

bool Optimizer::Begin(const std::string& member) {
  // The status is restarted under the member's name, so after a call it holds the problems of that
  // call alone. Helpers such as CreateDerivedTiles do not call Begin, since that would wipe what
  // their caller has gathered.
  myStatus.Clear(std::string(kTypeName) + "." + member);
  if (service_ && editorService_) return true;
  myStatus.Append(Ids::ServiceNotInitialzed, ResMan::GetString("ImageService.NotInitialized"), "",
                  ResMan::GetString("ServiceEditor.InternalError"));
  return false;
}

void Optimizer::UpdateEventProgress(double value, const std::string& text,
                                    const std::string& processName, int result,
                                    const IStatus* status) {
  RaiseProgress(progressing_, this, progressArgs_, value, text, processName, result, status);
}

// Raises two events at 0 percent, a separator line and then the text, so a listener that writes
// events to a log gets a visible start of the run.
void Optimizer::ProgressStart(const std::string& text, const std::string& processName) {
  UpdateEventProgress(0, LogNotationForStartProcess, processName, 1, nullptr);
  UpdateEventProgress(0, text, processName, 1, nullptr);
}

// Both outcomes report 100 percent, so listeners have to tell them apart by the result, 1 or -1.
// The status travels with the failure event alone.
void Optimizer::ProgressEnd(bool success, const std::string& processName) {
  if (success) {
    UpdateEventProgress(100, LogNotationForProcessSuccess, processName, 1, nullptr);
  } else {
    UpdateEventProgress(100, LogNotationForProcessFail, processName, -1, &myStatus);
  }
}

void Optimizer::Log(const std::string& text) { ServiceEditorUtility::LogStatus(nullptr, text); }
void Optimizer::LogStatus() { ServiceEditorUtility::LogStatus(nullptr, &myStatus); }

// Gives back a layer only when it has a feature class, which lets callers dereference
// FeatureClass() without a further test. Otherwise the problem goes to myStatus, and to the log
// too when log is set.
Selv::FeatureLayerPtr Optimizer::FootprintLayer(bool log) {
  const std::shared_ptr<IServiceGroupLayer> group = service_->ServiceLayer();
  Selv::FeatureLayerPtr layer = group ? group->FootprintLayer() : nullptr;
  if (layer && layer->FeatureClass()) return layer;
  myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"), "",
                  "");
  if (log) LogStatus();
  return nullptr;
}

// Divides by the meters in one unit of the service's spatial reference: with 0.3048 meters per
// unit, 0.6096 meters become 2 units. The result is 0 when the reference gives no usable factor;
// the negated comparison turns away NaN as well as zero and negative factors.
double Optimizer::ToServiceUnits(double pixelSizeMeters) {
  double metersPerUnit = 1.0;
  if (!Selv::SrsUtility::ConvertPixelSizeToMeters(metersPerUnit,
                                                  ServiceValue(ServiceProperty::ServiceSrs)) ||
      !(metersPerUnit > 0)) {
    return 0;
  }
  return pixelSizeMeters / metersPerUnit;
}

std::string Optimizer::DefaultFolder(const std::string& subFolder) {
  return editorService_->GetDerivedImagesOutputFolder(subFolder, false);
}

bool Optimizer::IsPermittedFolder(const std::string& folder) {
  // A relative folder stays in the service's home folder; an absolute one is the author's choice.
  const std::string trimmed = chopSpaces(folder);
  if (!trimmed.empty() && !QUARLO::Veldra::GeneralUtilityLib::IsRelativePath(trimmed)) return true;
  const std::string home = service_->HomeFolder();
  // A blank folder passes neither test and ends as a refusal, so callers replace a blank option
  // with the default folder before asking.
  if (!trimmed.empty() &&
      ServiceFolderStructure::IsInsideFolder(home, StringUtility::GetAbsolutePath(home, trimmed))) {
    return true;
  }
  myStatus.Append(Ids::InvalidDerivedRasterOptions,
                  ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") +
                      "Derived Images Output Folder = " + folder,
                  "", "The folder leads out of the service folder '" + home + "'.");
  LogStatus();
  return false;
}

// Relative folders are resolved with the same call and home folder as in IsPermittedFolder, so the
// folder that was checked is the folder that is used. Call that one first.
std::string Optimizer::ResolveFolder(const std::string& folder) {
  const std::string trimmed = chopSpaces(folder);
  if (QUARLO::Veldra::GeneralUtilityLib::IsRelativePath(trimmed)) {
    return StringUtility::GetAbsolutePath(service_->HomeFolder(), trimmed);
  }
  return trimmed;
}

std::string Optimizer::NextRasterId(uint32_t counter) {
  // Ids are made of the clock's milliseconds and the counter: one made twice in the same
  // millisecond would name two tiles' images alike, so a repeat waits for the next one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string id = ServiceEditorUtility::GetUniqueRasterId(counter, &myStatus);
    // The insertion tells whether the id is new: second is false for an id that issuedIds_ already
    // holds, which sends the loop round again.
    if (issuedIds_.insert(id).second) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Reached after 1000 repeats with a pause of at least a millisecond after each; the caller then
  // gets an empty id.
  return std::string();
}

std::string Optimizer::ServiceValue(const std::string& path) {
  return service_->GetServicePropertyText(path).value_or(std::string());
}

// A property that is missing reads as empty text here, so it takes the same path through the
// parser and its fallback as a blank one.
double Optimizer::ServiceNumber(const std::string& path, double fallback) {
  return StringUtility::ToDoubleFromEnglishLocale(chopSpaces(ServiceValue(path)), fallback);
}

bool Optimizer::SetAndSave(const std::string& path, const std::string& value) {
  bool ok = service_->SetServiceProperty(path, value);
  // The save stands on the left of the operator so that it runs even when setting the property
  // failed; with the operands swapped, a failed set would skip it.
  ok = service_->SaveServiceDefinition() && ok;
  if (!ok) myStatus.Append(service_->GetStatus());
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Tile records and their definitions

std::optional<RPDef::RPDefEntry> Optimizer::GetRPDefEntryForDerivedImages(
    const Selv::IGeometry* geometry, const std::string& source, const std::string& rasterId,
    bool withColorSpace) {
  // There is no record without a source string and a shape that is not empty. Neither case adds to
  // myStatus, so a caller that wants a message has to supply it.
  if (chopSpaces(source).empty() || geometry == nullptr || geometry->IsEmpty()) {
    return std::nullopt;
  }
  // The source string has to be parseable, because the pixel size needed for the column and row
  // counts is read back out of it.
  const std::optional<TileSource> tile = TileLayout::ParseSource(source);
  if (!tile) return std::nullopt;
  const std::string gml = SelvUtility::GetGmlFromGeometry(geometry, &myStatus);
  if (gml.empty()) return std::nullopt;
  const Selv::Extent e = geometry->Envelope();
  // The source string holds the pixel size in meters, but the envelope is in service units.
  // Without this conversion Cols and Rows would be off by the number of meters in a unit. The sign
  // of the size is dropped.
  const double unit = ToServiceUnits(std::fabs(tile->pixelSize));
  RPDef::RPDefEntry record;
  record.Enabled = true;
  record.SourceItem = source;
  record.EntryProperty["RPDefGen_RasterShape"] = gml;
  record.EntryProperty["Cols"] = std::to_string(TileLayout::RoundedPixels(e.Width(), unit));
  record.EntryProperty["Rows"] = std::to_string(TileLayout::RoundedPixels(e.Height(), unit));
  record.EntryProperty["Id"] = rasterId;
  record.EntryProperty["SrsPrj"] = ServiceValue(ServiceProperty::ServiceSrs);
  record.EntryProperty["NBands"] = ServiceValue(ServiceProperty::ServiceDefnNBands);
  record.EntryProperty["PixelType"] = ServiceValue(ServiceProperty::ServiceDefnPixelType);
  record.EntryProperty["BitDepth"] = ServiceValue(ServiceProperty::ServiceDefnBitDepth);
  // The color space is optional: UpdateWithDerivedImagesRPdefs passes false and leaves the entry
  // out.
  if (withColorSpace) {
    record.EntryProperty["ColorSpace"] = ServiceValue(ServiceProperty::ServiceDefnColorSpace);
  }
  return record;
}

// Takes the records by value, lets the generator fill them in and hands the same records back. It
// is all or nothing: one failed Generate call gives no records at all, with the reasons in
// myStatus.
std::optional<std::vector<RPDef::RPDefEntry>> Optimizer::GenerateRPDefForDerivedImages(
    std::vector<RPDef::RPDefEntry> records, const std::string& type) {
  RasterEditor editor;
  editor.Init(editorService_);
  editor.SetRasterType(type);
  const std::unique_ptr<RPDef::IRPDefGenerator> generator = editor.GetRasterProcessGenerator();
  if (!generator) {
    myStatus.Append(editor.GetStatus());
    return std::nullopt;
  }
  // The English locale is in force just for the generation, and the previous one is put back
  // before the outcome is looked at, so the failure path restores it too.
  const Culture previous = ServiceEditorUtility::SetEnglishLocale();
  const bool generated = generator->Generate(records);
  ServiceEditorUtility::SetCurrentLocale(previous);
  if (!generated) {
    // Of a failed batch, the records that carry a status text are reported, each with its source
    // string as the detail that identifies the tile.
    for (const RPDef::RPDefEntry& record : records) {
      if (!record.Status.empty()) {
        myStatus.Append(Ids::Undefined, record.Status, "", record.SourceItem);
      }
    }
    return std::nullopt;
  }
  return records;
}

// Maps the service's answer to 1 for all added, 0 for some and -1 for anything else. The service's
// status is copied for a partial success as well, so a result of 0 comes with its reasons.
int Optimizer::AddTileRecords(const std::vector<RPDef::RPDefEntry>& records) {
  const int added = service_->AddRaster(&records);
  if (added == IImageService::kAddRasterAllAdded) return 1;
  myStatus.Append(service_->GetStatus());
  return added == IImageService::kAddRasterSomeNotAdded ? 0 : -1;
}

bool Optimizer::DeleteTile(Selv::IFeatureLayer& layer, const std::string& rasterId) {
  // The callback has the service delete the definition file of a feature, so that a removed tile
  // does not leave its file behind.
  const bool deleted = SelvUtility::DeleteFeatureByID(
      &layer,
      [this](const Selv::IFeature& feature) { return editorService_->DeleteRPDefFile(&feature); },
      rasterId, true);
  // The spatial index would still list the deleted shape for the searches that follow.
  if (deleted) (void)ServiceEditorUtility::ReIndexLayer(layer.FeatureClass().get(), nullptr);
  return deleted;
}

// Rewrites the definition file of a tile in place from the shape the feature has now, so the new
// shape must be set before the call. False when the source field is not a definition path, the
// shape is missing or the type has no generator.
bool Optimizer::RegenerateTileDefinition(const Selv::IFeature& feature) {
  const std::string path = editorService_->GetRasterSourceFieldValue(&feature);
  if (!ServiceEditorUtility::IsRPDefPath(path) || feature.Shape() == nullptr) return false;
  const std::string type = chopSpaces(feature.ValueText(feature.Fields().FindField("RasterType")));
  const std::unique_ptr<RPDef::IRPDefGenerator> generator = RPDef::CreateTileGenerator(type);
  if (!generator) return false;
  std::vector<RPDef::RPDefEntry> entries(1);
  // The existing definition's own path serves as the source item here, where new tiles pass a
  // formatted source string.
  entries[0].SourceItem = path;
  entries[0].EntryProperty["RPDefGen_RasterShape"] =
      SelvUtility::GetGmlFromGeometry(feature.Shape(), nullptr);
  if (!generator->Generate(entries)) return false;
  return XmlUtility::SaveXmlStringToFile(entries[0].RPDefXml, path, &myStatus);
}

// ---------------------------------------------------------------------------------------------
// Derived tiles

int Optimizer::GenerateDerivedTiles(const AreaList& areas) {
  if (!Begin("GenerateDerivedTiles")) return -1;
  // The lambda's -1 results and the fallback handed to RunGuarded agree, so callers see one
  // failure value.
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    const std::string process = "GenerateDerivedTiles";
    ProgressStart("Optimize derived tiles started...", process);
    const int64_t start = SystemUtility::GetTicks();
    const Selv::FeatureLayerPtr layer = FootprintLayer(true);
    if (!layer) {
      ProgressEnd(false, process);
      return -1;
    }
    // One edit session spans creation and merging. It is closed before either result is examined,
    // so a failed run leaves no session open.
    Selv::WorkspacePtr editing =
        ServiceEditorUtility::StartEditing(layer->FeatureClass().get(), &myStatus);
    const int created = CreateDerivedTiles(areas);
    int merged = -1;
    // The merge needs the sizes that a successful creation left in tiles_; after a failed one it
    // is skipped and merged keeps its -1.
    if (created >= 0) merged = MergeTiles(DerivedTileType, process);
    if (editing) ServiceEditorUtility::StopEditing(editing.get(), true, &myStatus);
    ServiceEditorUtility::UpdateLayerExtents(layer->FeatureClass().get(), &myStatus);
    if (created < 0) {
      ProgressEnd(false, process);
      return -1;
    }
    Log("Total time taken for creating derived tiles: " +
        StringUtility::FormatFixed(SystemUtility::GetDuration(start), 1) + " s");
    if (merged < 0) {
      ProgressEnd(false, process);
      return merged;
    }
    ProgressEnd(true, process);
    // The service is marked as having derived images once both steps have gone through; the
    // earlier failure returns leave that property untouched.
    if (!SetAndSave(ServiceProperty::ServiceDefDeriveImages, "True")) return -1;
    // A tile that failed leaves the overall result of the creation (0).
    return std::min(created, merged);
  });
}

// Gives 1 when every step worked, 0 when some areas, cells or tiles were left out, and -1 when
// nothing can be created. The helpers lower result to 0 through a pointer, and nothing raises it
// again.
int Optimizer::CreateDerivedTiles(const AreaList& areas) {
  const std::string process = "GenerateDerivedTiles";
  const int64_t start = SystemUtility::GetTicks();
  if (areas.empty()) {
    myStatus.Append(Ids::NoAoiDefined, ResMan::GetString("Optimizer.NoAoiDefined"), "", "");
    LogStatus();
    return -1;
  }
  const Selv::FeatureLayerPtr layer = FootprintLayer(false);
  if (!layer) return -1;
  // Besides returning the plan, this call stores the tile sizes in tiles_ for the merge that
  // follows.
  const std::optional<DerivedTilePlan> plan = PlanDerivedTiles();
  if (!plan) return -1;

  // The union of the areas in the service's spatial reference.
  int result = 1;
  const Selv::SpatialReferencePtr srs = service_->GetServiceSrs();
  const Selv::GeometryPtr united = UniteAreas(areas, srs, process, &result);
  if (!united || united->IsEmpty()) {
    myStatus.Append(Ids::AoiUnionError, ResMan::GetString("Optimizer.AoiUnionError"), "", "");
    LogStatus();
    return -1;
  }
  const Selv::Extent layerExtent = LayerExtent(*layer, srs, &myStatus);
  // The grid covers just the part of the areas that meets the extent of the footprints, so an area
  // reaching far beyond the rasters produces no cells out there.
  const Selv::Extent envelope = Overlap(united->Envelope(), layerExtent);
  if (united->Envelope().empty || envelope.empty) {
    myStatus.Append(Ids::InvalidAoiEnvelope, ResMan::GetString("Optimizer.InvalidAoiEnvelope"), "",
                    "The areas do not meet the footprints of the service.");
    LogStatus();
    return -1;
  }

  UpdateEventProgress(0, "Generating grid...", process, 1, nullptr);
  GridGenerator grid;
  if (!GenerateTileGrid(grid, envelope, plan->size, process)) return -1;
  std::vector<RPDef::RPDefEntry> records =
      DerivedTileRecords(grid, layer, *united, layerExtent, srs, *plan, process, &result);
  UpdateEventProgress(100, "Adding optimized tiles...", process, 1, nullptr);
  // No records is not a failure. When tiles from an earlier run already cover the areas, result is
  // still 1 and nothing is added.
  if (records.empty()) return result;
  const auto generated = GenerateRPDefForDerivedImages(std::move(records), DerivedTileType);
  if (!generated) return -1;
  const int added = AddTileRecords(*generated);
  if (added < 0) return -1;
  if (added == 0) result = 0;
  // New tiles put the stored boundary state out of date, hence the property is set to False. If
  // that cannot be saved the tiles stay and the result drops to 0.
  if (!SetAndSave(ServiceProperty::ServiceDefDeriveBoundary, "False")) result = 0;
  Log("Time taken for computing and adding derived tiles: " +
      StringUtility::FormatFixed(SystemUtility::GetDuration(start), 1) + " s");
  return result;
}

// Turns the options text into checked numbers, tile sizes and an output folder. Any refusal is
// added to myStatus and logged before the empty result is returned, so the caller adds nothing.
std::optional<Optimizer::DerivedTilePlan> Optimizer::PlanDerivedTiles() {
  if (chopSpaces(derivedTileOptions_).empty()) {
    myStatus.Append(Ids::EmptyDerivedTileOptions,
                    ResMan::GetString("Optimizer.EmptyDerivedTileOptions"), "", "");
    LogStatus();
    return std::nullopt;
  }
  const std::optional<Hashtable> options =
      LoadOptions(derivedTileOptions_, DerivedTilesParXPath, &myStatus);
  if (!options) {
    LogStatus();
    return std::nullopt;
  }
  // The defaults for the missing options are zeros, which the check below refuses. That way an
  // absent option and a bad one share the same message.
  const double pixelSize =
      StringUtility::ToDoubleFromEnglishLocale(Option(*options, "PixelSize", "0.0"), 0);
  const int32_t cols = StringUtility::ToLong(Option(*options, "OptimumNCols", "0"), 0);
  const int32_t rows = StringUtility::ToLong(Option(*options, "OptimumNRows", "0"), 0);
  // The lambda logs the refusal and returns std::nullopt itself, so a caller can write it as the
  // return expression and the value converts to an empty plan.
  const auto invalidOptions = [&](const std::string& details) {
    myStatus.Append(Ids::InvalidDerivedTileOptions,
                    ResMan::GetString("Optimizer.InvalidDerivedTileOptions") +
                        FormatText("Pixel Size = {0:F12}", {pixelSize}) +
                        FormatText("; Cols = {0}", {int64_t{cols}}) +
                        FormatText("; Rows = {0}", {int64_t{rows}}),
                    "", details);
    LogStatus();
    return std::nullopt;
  };
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(pixelSize > 0) || cols <= 0 || rows <= 0) return invalidOptions("");
  const double unit = ToServiceUnits(pixelSize);
  const double overlap = ServiceNumber(ServiceProperty::ServiceDefOverlapPixels, 0);
  if (overlap < 0) {
    myStatus.Append(Ids::InvalidDerivedTileOptions,
                    std::string(ServiceProperty::ServiceDefOverlapPixels) + " = " +
                        FormatText("{0:F5}", {overlap}),
                    "", "");
    LogStatus();
    return std::nullopt;
  }
  // The overlap takes pixels from both sides of a tile, which is why the message asks for more
  // than twice the overlap: with an overlap of 50 pixels, 100 columns are too few. A unit of 0,
  // from a failed conversion, ends in the same refusal.
  const std::optional<TileSize> size = TileLayout::ForPixels(cols, rows, overlap, unit);
  if (!size) {
    return invalidOptions("The tiles need more columns and rows than twice the overlap of " +
                          FormatText("{0}", {overlap}) +
                          " pixels and a pixel size in the service's units.");
  }
  // State shared with MergeTiles: the tile size in service units, the pixel size in meters for
  // matching LoPS and HiPS, and the pixel size in service units for geometry.
  tiles_ = {size->width, size->height, pixelSize, unit};

  std::string folder = chopSpaces(Option(*options, "DerivedImagesOutputFolder", ""));
  if (folder.empty()) {
    folder = DefaultFolder(ServiceFolderStructure::DerivedTilesFolder);
  } else if (!IsPermittedFolder(folder)) {
    return std::nullopt;
  } else {
    folder = ResolveFolder(folder);
  }
  // The output path stays blank here. DerivedTileRecords copies this description for each tile and
  // fills in the path, so the tiles of a run differ in nothing else.
  const TileSource suffix{"",
                          pixelSize,
                          Option(*options, "FormatName", ""),
                          Option(*options, "SamplingMethod", ""),
                          Option(*options, "CompressionMethod", ""),
                          DefaultNumber(StringUtility::ToDoubleFromEnglishLocale(
                              Option(*options, "CompressionQuality", "0"), 0)),
                          DefaultNumber(StringUtility::ToDoubleFromEnglishLocale(
                              Option(*options, "InternalTileSize", "0"), 0))};
  return DerivedTilePlan{pixelSize, unit, *size, folder, suffix};
}

Selv::GeometryPtr Optimizer::UniteAreas(const AreaList& areas, const Selv::SpatialReferencePtr& srs,
                                        const std::string& process, int* result) {
  // Stays null when no area could be used, and the caller has to test for that. An unusable area
  // is skipped and lowers the result to 0 while the others still count.
  Selv::GeometryPtr united;
  for (const auto& area : areas) {
    UpdateEventProgress(0, "Creating union of all the Aoi's sent...", process, 1, nullptr);
    if (!area) {
      myStatus.Append(Ids::InvalidAoi, ResMan::GetString("Optimizer.InvalidAoi"), "", "");
      *result = 0;
      continue;
    }
    // Union combines coordinates, so each area is first brought into the service's reference;
    // areas in different references would otherwise be joined in the wrong place.
    Selv::GeometryPtr projected = InServiceReference(*area, srs, &myStatus);
    if (!projected) {
      myStatus.Append(Ids::ProjectionFailed, ResMan::GetString("Optimizer.ProjectionFailed"), "",
                      "");
      *result = 0;
      continue;
    }
    // The first usable area is moved in as it is, so a single area never goes through Union.
    united = united ? Selv::Union(*united, *projected) : std::move(projected);
  }
  return united;
}

// Makes a record for each grid cell that meets the areas, is not yet covered and overlaps the
// footprints' extent. Cells outside these conditions are passed over silently; only a cell that
// cannot be turned into a polygon or a record sets the result to 0.
std::vector<RPDef::RPDefEntry> Optimizer::DerivedTileRecords(
    GridGenerator& grid, const Selv::FeatureLayerPtr& layer, const Selv::IGeometry& united,
    const Selv::Extent& layerExtent, const Selv::SpatialReferencePtr& srs,
    const DerivedTilePlan& plan, const std::string& process, int* result) {
  const std::vector<GridPoint>& cells = *grid.GeneratedGridPoints();
  std::vector<RPDef::RPDefEntry> records;
  for (size_t i = 0; i < cells.size(); ++i) {
    UpdateEventProgress(static_cast<double>(i) / static_cast<double>(cells.size()) * 100.0,
                        "Adding optimized tiles...", process, 1, nullptr);
    Selv::GeometryPtr polygon = grid.ConvertToPolygon(cells[i]);
    if (!polygon) {
      // A status of its own carries the problem of this cell to the listeners, so myStatus does
      // not gather an entry for it.
      QUARLO::Veldra::GeneralUtility::Status cellStatus;
      cellStatus.Append(Ids::ConvertGridToPolygon,
                        ResMan::GetString("Optimizer.ConvertGridToPolygon"), "", "");
      UpdateEventProgress(static_cast<double>(i) / static_cast<double>(cells.size()) * 100.0,
                          "Adding optimized tiles...", process, 0, &cellStatus);
      *result = 0;
      continue;
    }
    // The polygon is given the service's reference before it is intersected with the areas, which
    // are already in that reference.
    polygon->SetSpatialReference(srs);
    Selv::GeometryPtr part = Selv::Intersect(*polygon, united, true);
    if (!part || part->IsEmpty()) continue;
    // Repeating a run over the same areas adds no second tile where one of the same pixel size
    // already contains the part.
    if (CoveredByTile(*layer->FeatureClass(), *part, plan.pixelSize, DerivedTileType)) continue;
    // The tile becomes the envelope of the part rather than its outline: a cell cut by a slanting
    // area edge still yields a rectangle, again limited to the footprints' extent.
    const Selv::Extent tileExtent = Overlap(part->Envelope(), layerExtent);
    if (tileExtent.empty) continue;
    // Snapping uses the pixel size in service units, the same unit as the extent; the meters of
    // plan.pixelSize would give a wrong grid in a reference with other units.
    Selv::GeometryPtr snapped = SnappedPolygon(tileExtent, plan.unit, srs);
    if (!snapped) continue;
    // The cell index serves as the counter in the id, so cells handled within the same millisecond
    // normally get different ids without waiting.
    const std::string rasterId = NextRasterId(static_cast<uint32_t>(i));
    TileSource source = plan.suffix;
    source.outputPath = ServiceEditorUtility::GetRasterFilePathBasedOnRasterId(
        rasterId, plan.folder, OutputExtension(source.formatName), &myStatus);
    std::optional<RPDef::RPDefEntry> record =
        GetRPDefEntryForDerivedImages(snapped.get(), TileLayout::FormatSource(source), rasterId);
    if (!record) {
      UpdateEventProgress(static_cast<double>(i) / static_cast<double>(cells.size()) * 100.0,
                          "Adding optimized tiles...", process, -1, &myStatus);
      *result = 0;
      continue;
    }
    records.push_back(std::move(*record));
  }
  return records;
}

bool Optimizer::GenerateTileGrid(GridGenerator& grid, const Selv::Extent& extent,
                                 const TileSize& size, const std::string& processName) {
  grid.Init(service_);
  // The margin goes to the generator separately from width and height. MergeTiles later allows for
  // the overlap when it works out the area of a full tile.
  if (grid.Generate(extent.xMin, extent.yMin, extent.xMax, extent.yMax, size.width, size.height,
                    size.margin)) {
    return true;
  }
  myStatus.Append(Ids::GenerateGridFailed, ResMan::GetString("Optimizer.GenerateGridFailed"), "",
                  "");
  myStatus.Append(grid.GetStatus());
  UpdateEventProgress(100, LogNotationForProcessFail, processName, -1, &myStatus);
  return false;
}

// True when one existing tile contains the whole part. A part covered by two tiles together, but
// by neither alone, counts as uncovered and gets its own tile.
bool Optimizer::CoveredByTile(Selv::IFeatureClass& footprints, const Selv::IGeometry& part,
                              double pixelSize, const std::string& type) {
  for (const FeatureInfo& tile : SearchTiles(footprints, type, pixelSize, &part, true)) {
    if (tile.shape && Selv::Relate(part, *tile.shape, Selv::Relation::kWithin)) return true;
  }
  return false;
}

// Joins tiles smaller than the full size with their neighbours, then removes slivers and tiles
// inside other tiles. Each group keeps the id of its largest member, which takes the joined
// rectangle as its shape; the others are deleted. Returns 1, also when there is nothing to join,
// or -1 when the sizes, fields or layer are missing.
int Optimizer::MergeTiles(const std::string& type, const std::string& processName) {
  const Selv::FeatureLayerPtr layer = FootprintLayer(true);
  if (!layer) return -1;
  Selv::IFeatureClass& footprints = *layer->FeatureClass();
  const double pixelSize = tiles_.pixelSize;
  // Whatever the merge does, the tiles of this size and type end without a cell size range.
  struct ClearRanges {
    Optimizer* self;
    Selv::IFeatureClass& footprints;
    std::string type;
    double pixelSize;
    // Runs on every return below, early ones included. The struct refers to the feature class and
    // is declared after layer, so it is destroyed while the layer is still held; keep that order.
    ~ClearRanges() { self->ClearTileRanges(footprints, type, pixelSize); }
  } clearRanges{this, footprints, type, pixelSize};

  const int64_t start = SystemUtility::GetTicks();
  const double overlap = ServiceNumber(ServiceProperty::ServiceDefOverlapPixels, 0);
  // Sizes that are not positive mean PlanDerivedTiles has not filled tiles_, and every limit below
  // is derived from them.
  if (overlap < 0 || tiles_.width <= 0 || tiles_.height <= 0 || tiles_.pixelSize <= 0) return -1;
  for (const std::string& field :
       {std::string("LoPS"), std::string("RasterId"), std::string("RasterName"),
        std::string("RasterType"), std::string("HiPS"), std::string("MinPS"), std::string("MaxPS"),
        service_->RasterSourceFieldName()}) {
    if (footprints.FindField(field) < 0) return -1;
  }
  const double unit = tiles_.unitPixelSize;
  // The area of a full tile with its overlaps. For a 1000 by 1000 tile, an overlap of 10 pixels
  // and a unit of 1, m is 40 and full is 1040 * 1040 = 1081600.
  const double m = 4 * overlap * unit;
  const double full = (tiles_.height + m) * (tiles_.width + m);
  UpdateEventProgress(0, "Merging the derived images...", processName, 1, nullptr);

  std::vector<FeatureInfo> candidates;
  for (FeatureInfo& tile : SearchTiles(footprints, type, pixelSize, nullptr, false)) {
    // One percent of slack keeps full tiles with rounded edges out of the merge. With full at
    // 1081600, tiles below 1070784 are candidates.
    if (tile.Area < 0.99 * full) candidates.push_back(std::move(tile));
  }
  // Nothing below the full tile size: there is nothing to merge.
  if (candidates.size() <= 1) return 1;
  std::stable_sort(candidates.begin(), candidates.end(), AreaComparer());

  // Tiles made with an overlap share a strip of area, which is the overlaps relation. Without an
  // overlap they meet at their edges alone, and the overlaps relation would find no neighbours.
  const Selv::Relation neighbourRelation =
      overlap > 0 ? Selv::Relation::kOverlaps : Selv::Relation::kTouches;
  // The candidates are a snapshot from before the first merge. These two lists record what has
  // happened since: deleted ids are skipped, modified ones are read again.
  std::vector<std::string> deleted, modified;
  for (size_t index = 0; index < candidates.size(); ++index) {
    UpdateEventProgress(static_cast<double>(index) / static_cast<double>(candidates.size()) * 100,
                        "Merging the derived images...", processName, 1, nullptr);
    FeatureInfo c = candidates[index];
    if (ContainsId(deleted, c.ID)) continue;
    // This tile has already absorbed a neighbour, so the shape and area in the snapshot are out of
    // date and are replaced with the stored ones.
    if (ContainsId(modified, c.ID)) {
      Selv::FeaturePtr current = SelvUtility::GetFeatureByID(layer.get(), c.ID);
      if (!current || current->Shape() == nullptr) continue;
      c = FeatureInfo::Of(*current);
    }
    std::vector<FeatureInfo> neighbours;
    // The neighbours are searched afresh for each candidate, so they reflect the deletions and new
    // shapes of earlier rounds.
    for (FeatureInfo& n : SearchTiles(footprints, type, pixelSize, c.shape.get(), true)) {
      if (SameId(n.ID, c.ID) || !n.shape) continue;
      if (!Selv::Relate(*c.shape, *n.shape, neighbourRelation)) continue;
      neighbours.push_back(std::move(n));
    }
    std::stable_sort(neighbours.begin(), neighbours.end(), AreaComparer());

    // Holds borrowed pointers to the shapes owned by c and neighbours. Neither may be changed or
    // moved while the bag is in use.
    std::vector<const Selv::IGeometry*> bag;
    std::optional<FeatureInfo> kept;
    double best = 0;
    Selv::GeometryPtr merged;
    std::vector<std::string> ids{c.ID};
    for (const FeatureInfo& n : neighbours) {
      // The candidate enters the group with the first neighbour. Without neighbours kept stays
      // empty, and the test after the loop leaves the tile alone.
      if (bag.empty()) {
        bag.push_back(c.shape.get());
        best = c.Area;
        kept = c;
      }
      const Selv::Extent ce = c.shape->Envelope();
      const Selv::Extent ne = n.shape->Envelope();
      // The neighbour must span the candidate in x or in y, with one percent of tolerance at each
      // end. A candidate from 0 to 100 is tested as 1 to 99, so a neighbour from -0.5 to 99.5 fits
      // and one from 0 to 50 does not. This keeps the union close to a rectangle.
      const double sx0 = ce.xMin + 0.01 * ce.Width(), sx1 = ce.xMax - 0.01 * ce.Width();
      const double sy0 = ce.yMin + 0.01 * ce.Height(), sy1 = ce.yMax - 0.01 * ce.Height();
      const bool aligned = (sx0 >= ne.xMin && sx1 <= ne.xMax) || (sy0 >= ne.yMin && sy1 <= ne.yMax);
      if (!aligned) continue;
      bag.push_back(n.shape.get());
      Selv::GeometryPtr u = Selv::UnionAll(bag);
      if (!u || u->IsEmpty()) {
        bag.pop_back();
        continue;
      }
      const Selv::Extent ue = u->Envelope();
      // Limits the shape of the union: no side over four times the other, and no side over 2.5
      // tiles. 400 by 90 is refused because 400 exceeds 360, while 400 by 100 passes. The
      // neighbour is taken out of the bag again and the next one is tried.
      if (ue.Width() > 4 * ue.Height() || ue.Height() > 4 * ue.Width() ||
          ue.Width() > 2.5 * tiles_.width || ue.Height() > 2.5 * tiles_.height) {
        bag.pop_back();
        continue;
      }
      // Unlike the shape limits above, reaching the area limit ends the group. Leaving here is
      // harmless to earlier joins, because merged still holds the last accepted union and u is
      // dropped.
      if (ue.Width() * ue.Height() > 1.5 * full) break;
      // The neighbour is listed before the test, since the test must not count the members of the
      // group as tiles in the way.
      ids.push_back(n.ID);
      if (!ConditionalMergeBasedOnTileOverlap(footprints, *u, pixelSize, ids)) break;
      // The largest single tile survives. With a candidate of area 30 and neighbours of 20 and
      // then 50, the 20 is deleted first, then the candidate, and the 50 is kept. The areas
      // compared are those of the tiles, not of the union.
      if (n.Area > best) {
        best = n.Area;
        (void)DeleteTile(*layer, kept->ID);
        deleted.push_back(kept->ID);
        kept = n;
      } else {
        (void)DeleteTile(*layer, n.ID);
        deleted.push_back(n.ID);
      }
      merged = std::move(u);
    }
    // Passes over candidates for which no join was accepted; nothing was deleted for them.
    if (!merged || !kept) continue;
    // The stored shape is the union's envelope snapped to pixels, so a slightly irregular union
    // ends as a rectangle.
    Selv::GeometryPtr snapped =
        SnappedPolygon(merged->Envelope(), unit, merged->SpatialReference());
    // Fetched by id again, because kept is a copy made before the deletions, not the row itself.
    Selv::FeaturePtr feature = SelvUtility::GetFeatureByID(layer.get(), kept->ID);
    if (snapped && !snapped->IsEmpty() && feature &&
        SelvUtility::SimplifyFeatureGeometry(feature.get(), snapped) &&
        feature->SetShape(*snapped) && feature->Store()) {
      // The tile's definition follows its new shape.
      (void)RegenerateTileDefinition(*feature);
    }
    // A later candidate with this id is then read from the layer instead of the snapshot, so it
    // goes on from the joined shape.
    modified.push_back(kept->ID);
  }

  // Second pass: slivers go, and tiles inside a larger tile of the same level go.
  std::vector<FeatureInfo> tiles = SearchTiles(footprints, type, pixelSize, nullptr, false);
  // A single remaining tile is left as it is, whatever its size.
  if (tiles.size() > 1) {
    std::stable_sort(tiles.begin(), tiles.end(), AreaComparer());
    for (auto t = tiles.rbegin(); t != tiles.rend(); ++t) {
      if (ContainsId(deleted, t->ID) || !t->shape) continue;
      const Selv::Extent e = t->shape->Envelope();
      // A sliver is below one percent of the tile size in either direction: with tiles 1000 units
      // wide, anything narrower than 10 units goes, however tall it is.
      if (e.Width() < 0.01 * tiles_.width || e.Height() < 0.01 * tiles_.height) {
        (void)DeleteTile(*layer, t->ID);
        deleted.push_back(t->ID);
        continue;
      }
      // One pixel of widening on each side makes tiles count as inside when their edges coincide
      // with this one or stand out by less than a pixel.
      const Selv::GeometryPtr widened = Selv::CreateEnvelope(
          Selv::Extent::Of(e.xMin - unit, e.yMin - unit, e.xMax + unit, e.yMax + unit),
          t->shape->SpatialReference());
      for (const FeatureInfo& inner :
           SearchTiles(footprints, type, pixelSize, widened.get(), true)) {
        // The check against deleted matters for two tiles of the same extent: the first one
        // visited deletes the other, and the other, still in the snapshot, must not delete the
        // first in return.
        if (SameId(inner.ID, t->ID) || ContainsId(deleted, inner.ID) || !inner.shape) continue;
        if (!Selv::Relate(*widened, *inner.shape, Selv::Relation::kContains)) continue;
        (void)DeleteTile(*layer, inner.ID);
        deleted.push_back(inner.ID);
      }
    }
  }
  Log("Time taken for merging the derived images: " +
      StringUtility::FormatFixed(SystemUtility::GetDuration(start), 1) + " s");
  return 1;
}

// Decides whether a group may take the union's place: false when the new rectangle would cover
// more than 30 percent of another tile of the same pixel size. The ids are the members of the
// group and are left out of the test.
bool Optimizer::ConditionalMergeBasedOnTileOverlap(Selv::IFeatureClass& footprints,
                                                   const Selv::IGeometry& merged, double pixelSize,
                                                   const std::vector<std::string>& ids) {
  // The test uses the envelope and not the union itself, because the envelope is what MergeTiles
  // stores.
  const Selv::GeometryPtr envelope =
      Selv::CreateEnvelope(merged.Envelope(), merged.SpatialReference());
  // The blank type turns off the type filter, so footprints of other types with this pixel size
  // can stop the merge as well.
  for (const FeatureInfo& other : SearchTiles(footprints, "", pixelSize, envelope.get(), true)) {
    if (ContainsId(ids, other.ID) || !other.shape) continue;
    const double own = Selv::Area(*other.shape);
    Selv::GeometryPtr shared = Selv::Intersect(*other.shape, *envelope, true);
    // For a tile of area 200 the limit is 60: a shared area of 61 refuses the merge, 60 still
    // allows it.
    if (shared && own > 0 && Selv::Area(*shared) > 0.3 * own) return false;
  }
  return true;
}

// Collects the tiles of a type and pixel size, optionally near a shape. The list is complete
// before it is returned, so callers can delete rows while they walk it. An empty type means any
// type. With bothSizes a tile must match in HiPS as well as LoPS.
std::vector<FeatureInfo> Optimizer::SearchTiles(Selv::IFeatureClass& footprints,
                                                const std::string& type, double pixelSize,
                                                const Selv::IGeometry* area, bool bothSizes) {
  Selv::QueryFilter filter;
  if (!type.empty()) filter.Where("RasterType", Selv::Compare::kEqual, type);
  // The filter shares ownership of its geometry, while the caller merely lends the pointer, hence
  // the clone.
  if (area != nullptr) filter.geometry = std::shared_ptr<const Selv::IGeometry>(area->Clone());
  std::vector<FeatureInfo> found;
  Selv::CursorPtr cursor = footprints.Search(&filter);
  if (!cursor) return found;
  const int32_t lo = footprints.FindField("LoPS");
  const int32_t hi = footprints.FindField("HiPS");
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    // The sizes are compared here through SamePixelSize and not in the query, so that every caller
    // uses the same notion of equal sizes.
    if (!SamePixelSize(SelvUtility::FieldNumber(*feature, lo), pixelSize)) continue;
    if (bothSizes && !SamePixelSize(SelvUtility::FieldNumber(*feature, hi), pixelSize)) continue;
    if (feature->Shape() == nullptr) continue;
    found.push_back(FeatureInfo::Of(*feature));
  }
  return found;
}

// Sets MinPS and MaxPS to 0 for the tiles of this type whose LoPS matches. HiPS is not looked at,
// so a tile whose two sizes differ is cleared too.
void Optimizer::ClearTileRanges(Selv::IFeatureClass& footprints, const std::string& type,
                                double pixelSize) {
  const int32_t minPS = footprints.FindField("MinPS");
  const int32_t maxPS = footprints.FindField("MaxPS");
  const int32_t lo = footprints.FindField("LoPS");
  if (minPS <= 0 || maxPS <= 0) return;
  Selv::QueryFilter filter;
  filter.Where("RasterType", Selv::Compare::kEqual, type);
  Selv::CursorPtr cursor = footprints.Update(&filter);
  if (!cursor) return;
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    if (!SamePixelSize(SelvUtility::FieldNumber(*feature, lo), pixelSize)) continue;
    // The row is written just when both fields took the zero, so a range is never stored half
    // cleared.
    if (feature->SetValue(minPS, 0.0) && feature->SetValue(maxPS, 0.0)) {
      (void)cursor->UpdateFeature(*feature);
    }
  }
  cursor->Flush();
}

// ---------------------------------------------------------------------------------------------
// Single tiles

int Optimizer::AddDerivedTiles(const Selv::IGeometry* tile, double pixelSize) {
  if (!Begin("AddDerivedTiles")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    const std::string process = "AddDerivedTiles";
    ProgressStart("Adding derived tiles started...", process);
    // The short circuit keeps the property from being set when the tile could not be added.
    if (!AddOptimizedTile(tile, pixelSize, DerivedTileType) ||
        !SetAndSave(ServiceProperty::ServiceDefDeriveImages, "True")) {
      ProgressEnd(false, process);
      return -1;
    }
    ProgressEnd(true, process);
    return 1;
  });
}

// Takes the same path as AddDerivedTiles with the overview type, but raises no progress events;
// problems are found in myStatus.
int Optimizer::AddServiceOverview(const Selv::IGeometry* tile, double pixelSize) {
  if (!Begin("AddServiceOverview")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (!AddOptimizedTile(tile, pixelSize, ServiceOviewRasterType) ||
        !SetAndSave(ServiceProperty::ServiceDefDeriveImages, "True")) {
      return -1;
    }
    return 1;
  });
}

// Adds one tile of either type outside the grid and computes its cell size range. The type selects
// the options text, its XPath and the default folder. The pixelSize argument counts only when no
// options can be read; otherwise the PixelSize option replaces it.
bool Optimizer::AddOptimizedTile(const Selv::IGeometry* tile, double pixelSize,
                                 const std::string& type) {
  const Selv::FeatureLayerPtr layer = FootprintLayer(false);
  if (!layer) return false;
  if (tile == nullptr || tile->IsEmpty()) {
    myStatus.Append(Ids::InvalidAoi, ResMan::GetString("Optimizer.InvalidAoi"), "", "");
    return false;
  }
  std::string optionsXml, xpath, defaultSub;
  if (SameText(type, DerivedTileType)) {
    optionsXml = derivedTileOptions_;
    xpath = DerivedTilesParXPath;
    defaultSub = ServiceFolderStructure::DerivedTilesFolder;
  } else if (SameText(type, ServiceOviewRasterType)) {
    optionsXml = serviceOverviewOptions_;
    xpath = ServiceOviewParXPath;
    defaultSub = ServiceFolderStructure::ServiceOverviewsFolder;
  } else {
    return false;
  }
  TileSource source;
  std::string folder;
  QUARLO::Veldra::GeneralUtility::Status ignored;
  // Blank or unreadable options are not an error here: the load problems go to a status that is
  // dropped, and the service's own properties supply the format values instead.
  const std::optional<Hashtable> options =
      chopSpaces(optionsXml).empty() ? std::nullopt : LoadOptions(optionsXml, xpath, &ignored);
  if (options) {
    folder = chopSpaces(Option(*options, "DerivedImagesOutputFolder", ""));
    if (!folder.empty()) {
      if (!IsPermittedFolder(folder)) return false;
      folder = ResolveFolder(folder);
    }
    // An options text without PixelSize gives 0 and is refused below; it does not fall back to the
    // argument.
    pixelSize = StringUtility::ToDoubleFromEnglishLocale(Option(*options, "PixelSize", "0"), 0);
    source.formatName = Option(*options, "FormatName", "");
    source.samplingMethod = Option(*options, "SamplingMethod", "");
    source.compressionMethod = Option(*options, "CompressionMethod", "");
    source.compressionQuality = DefaultNumber(
        StringUtility::ToDoubleFromEnglishLocale(Option(*options, "CompressionQuality", "0"), 0));
    source.tileSize = DefaultNumber(
        StringUtility::ToDoubleFromEnglishLocale(Option(*options, "InternalTileSize", "0"), 0));
  } else {
    source.formatName = ServiceValue(ServiceProperty::ServiceDefFormatName);
    source.samplingMethod = ServiceValue(ServiceProperty::ServiceDefSamplingMethod);
    source.compressionMethod = ServiceValue(ServiceProperty::ServiceDefCompressionMethod);
    source.compressionQuality =
        DefaultNumber(ServiceNumber(ServiceProperty::ServiceDefCompressionQuality, 0));
    source.tileSize = DefaultNumber(ServiceNumber(ServiceProperty::ServiceDefInternalTileSize, 0));
  }
  if (folder.empty()) folder = DefaultFolder(defaultSub);
  if (pixelSize == 0 || !std::isfinite(pixelSize)) {
    myStatus.Append(Ids::EmptyPixelSize, ResMan::GetString("Optimizer.EmptyPixelSize"), "", "");
    return false;
  }
  source.pixelSize = pixelSize;
  Selv::WorkspacePtr editing =
      ServiceEditorUtility::StartEditing(layer->FeatureClass().get(), &myStatus);
  // Shared by the returns that follow the start of the edit session, so none of them leaves it
  // open. The reset makes a second call do nothing.
  const auto stopEditing = [&] {
    if (editing) ServiceEditorUtility::StopEditing(editing.get(), true, &myStatus);
    editing.reset();
  };
  const std::string rasterId = NextRasterId(1);
  source.outputPath = ServiceEditorUtility::GetRasterFilePathBasedOnRasterId(
      rasterId, folder, OutputExtension(source.formatName), &myStatus);
  Selv::GeometryPtr shape = InServiceReference(*tile, service_->GetServiceSrs(), &myStatus);
  std::optional<RPDef::RPDefEntry> record =
      shape ? GetRPDefEntryForDerivedImages(shape.get(), TileLayout::FormatSource(source), rasterId)
            : std::nullopt;
  if (!record) {
    stopEditing();
    return false;
  }
  const auto generated = GenerateRPDefForDerivedImages({*record}, type);
  // Exactly 1 is required: with a single record, a result of 0 also means that the tile is not in
  // the service as asked.
  if (!generated || AddTileRecords(*generated) != 1) {
    stopEditing();
    return false;
  }
  // The session ends here, before the extents, the saved properties and the search for the new
  // row.
  stopEditing();
  Selv::IFeatureClass& footprints = *layer->FeatureClass();
  ServiceEditorUtility::UpdateLayerExtents(&footprints, &myStatus);
  if (!SetAndSave(ServiceProperty::ServiceDefDeriveBoundary, "False")) return false;

  // The new tile (the last footprint of its type) gets its cell size range.
  Selv::QueryFilter filter;
  // The new row is not handed back by AddTileRecords, so it is looked up as the highest object id
  // among the footprints of this type.
  filter.Where("RasterType", Selv::Compare::kEqual, type);
  int64_t newest = -1;
  if (Selv::CursorPtr cursor = footprints.Search(&filter)) {
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      newest = std::max(newest, feature->Oid());
    }
  }
  if (newest < 0) return true;
  // The layer's selection is replaced by the new tile and left empty afterwards, so a selection
  // made before the call is lost.
  layer->Selection().Clear();
  layer->Selection().Add(newest);
  const std::vector<int64_t> selection{newest};
  const Selv::GeometryPtr boundary = BoundaryShape();
  // A status of its own keeps the builder's messages apart; they reach myStatus only when the
  // computation fails.
  QUARLO::Veldra::GeneralUtility::Status builder;
  builder.Clear("Editora.ServiceBuilder.ComputeCellSizeRange");
  const bool ranged = BuildSteps::ComputeCellSizeRange(footprints, &selection, *service_, false,
                                                       boundary.get(), &builder);
  layer->Selection().Clear();
  if (!ranged) {
    myStatus.Append(builder);
    return false;
  }
  // The earlier save took place before the cell size range was computed, so the definition is
  // saved once more.
  return service_->SaveServiceDefinition();
}

// Null when the service has no boundary layer; the caller passes that on as a null pointer.
// Problems met while reading the boundary are not reported.
Selv::GeometryPtr Optimizer::BoundaryShape() {
  const std::shared_ptr<IServiceGroupLayer> group = service_->ServiceLayer();
  const Selv::FeatureLayerPtr boundary = group ? group->BoundaryLayer() : nullptr;
  if (!boundary || !boundary->FeatureClass()) return nullptr;
  QUARLO::Veldra::GeneralUtility::Status ignored;
  return ServiceEditorUtility::GetBoundaryShape(boundary->FeatureClass().get(),
                                                service_->GetServiceSrs(), &ignored);
}

// ---------------------------------------------------------------------------------------------
// Queries and removal

bool Optimizer::FilterForDerivedTiles() {
  if (!Begin("FilterForDerivedTiles")) return false;
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    const Selv::FeatureLayerPtr layer = FootprintLayer(false);
    if (!layer) {
      myStatus.Append(Ids::GetSelectionFailed, ResMan::GetString("Optimizer.GetSelectionFailed"),
                      "", "");
      return false;
    }
    // Works on the layer's present selection and keeps the derived tiles in it; the raster type is
    // compared with SameText.
    NarrowSelection(*layer, [&](const Selv::IFeature& feature) {
      return SameText(FieldText(feature, feature.Fields().FindField("RasterType")),
                      DerivedTileType);
    });
    return true;
  });
}

// Looks at the selected tiles alone, and fails when nothing is selected.
std::optional<std::vector<double>> Optimizer::GetUniquePixelSizeForDerivedTiles() {
  if (!Begin("GetUniquePixelSizeForDerivedTiles")) return std::nullopt;
  return GetUniquePixelSize(DerivedTileType, true);
}

// Lists the sizes of all derived tiles in the layer, whatever is selected.
std::optional<std::vector<double>> Optimizer::GetPixelSizePyramidForDerivedTiles() {
  if (!Begin("GetPixelSizePyramidForDerivedTiles")) return std::nullopt;
  return GetUniquePixelSize(DerivedTileType, false);
}

std::optional<std::vector<double>> Optimizer::GetUniquePixelSizeForServiceOverviews() {
  if (!Begin("GetUniquePixelSizeForServiceOverviews")) return std::nullopt;
  return GetUniquePixelSize(ServiceOviewRasterType, true);
}

// Gives the distinct LoPS values of a type in ascending order. An empty list means that no
// footprint of the type was found, or that the LoPS field is missing; an absent result means that
// the query could not run.
std::optional<std::vector<double>> Optimizer::GetUniquePixelSize(const std::string& type,
                                                                 bool selectedOnly) {
  using Result = std::optional<std::vector<double>>;
  return RunGuarded<Result>(&myStatus, Ids::Undefined, "", std::nullopt, [&]() -> Result {
    const Selv::FeatureLayerPtr layer = FootprintLayer(false);
    if (!layer) return std::nullopt;
    if (selectedOnly && layer->Selection().Count() < 1) {
      myStatus.Append(Ids::NoFeatureSelected, ResMan::GetString("ServiceEditor.NoFeatureSelected"),
                      "", "");
      LogStatus();
      return std::nullopt;
    }
    Selv::QueryFilter filter;
    filter.Where("RasterType", Selv::Compare::kEqual, type);
    if (selectedOnly) filter.oids = layer->Selection().Oids();
    std::vector<double> sizes;
    Selv::CursorPtr cursor = layer->FeatureClass()->Search(&filter);
    const int32_t lo = layer->FeatureClass()->FindField("LoPS");
    while (cursor && lo >= 0) {
      Selv::FeaturePtr feature = cursor->NextFeature();
      if (!feature) break;
      const double size = SelvUtility::FieldNumber(*feature, lo);
      // Sizes are told apart with SamePixelSize, the same test as in RemoveTiles, so a size from
      // this list picks its tiles again when it is passed to RemoveDerivedTiles. The first value
      // met stands for those equal to it.
      if (std::none_of(sizes.begin(), sizes.end(),
                       [&](double known) { return SamePixelSize(known, size); })) {
        sizes.push_back(size);
      }
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  });
}

int Optimizer::RemoveDerivedTiles(const std::vector<double>& pixelSizes) {
  if (!Begin("RemoveDerivedTiles")) return -1;
  return RemoveTiles(pixelSizes, DerivedTileType);
}

int Optimizer::RemoveServiceOverviews(const std::vector<double>& pixelSizes) {
  if (!Begin("RemoveServiceOverviews")) return -1;
  return RemoveTiles(pixelSizes, ServiceOviewRasterType);
}

// Removes the selected footprints of the type whose pixel size is among those given. An empty size
// list or an empty selection gives -1.
int Optimizer::RemoveTiles(const std::vector<double>& pixelSizes, const std::string& type) {
  // The value handed to RunGuarded as its failure result differs by type, 0 for overviews and -1
  // for derived tiles; the explicit returns inside are the same for both.
  const int failure = SameText(type, ServiceOviewRasterType) ? 0 : -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", failure, [&]() -> int {
    if (pixelSizes.empty()) return -1;
    const Selv::FeatureLayerPtr layer = FootprintLayer(false);
    if (!layer) return -1;
    if (layer->Selection().Count() < 1) {
      myStatus.Append(Ids::NoFeatureSelected, ResMan::GetString("ServiceEditor.NoFeatureSelected"),
                      "", "");
      LogStatus();
      return -1;
    }
    const int32_t typeField = layer->FeatureClass()->FindField("RasterType");
    const int32_t lo = layer->FeatureClass()->FindField("LoPS");
    // RemoveRaster receives no list of tiles, so the choice is carried by the selection:
    // everything that is not of this type and one of these sizes has to be taken out of it first.
    NarrowSelection(*layer, [&](const Selv::IFeature& feature) {
      if (!SameText(FieldText(feature, typeField), type)) return false;
      const double size = SelvUtility::FieldNumber(feature, lo);
      return std::any_of(pixelSizes.begin(), pixelSizes.end(),
                         [&](double wanted) { return SamePixelSize(size, wanted); });
    });
    // Nothing selected matches, which counts as done; returning here also keeps RemoveRaster from
    // being called with an empty selection.
    if (layer->Selection().Count() < 1) return 1;
    if (!service_->RemoveRaster(false)) {
      myStatus.Append(Ids::RemoveRasterFailed, ResMan::GetString("Optimizer.RemoveRasterFailed"),
                      "", "");
      myStatus.Append(service_->GetStatus());
      LogStatus();
      return -1;
    }
    return 1;
  });
}

}  // namespace Editora

namespace Editora {

using namespace OptimizerSupport;  // NOLINT: the optimiser's own helpers

// Writes a new definition file for each footprint of the type and points its source field at that
// file. A footprint that fails is logged and the loop goes on, so true means that the footprints
// were gone through, not that each was updated.
bool Optimizer::UpdateWithDerivedImagesRPdefs(const std::string& type) {
  myStatus.Clear(std::string(kTypeName) + ".UpdateWithDerivedImagesRPdefs");
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!service_ || !editorService_) return false;
    std::string noun;
    if (SameText(type, DerivedTileType)) noun = "derived tiles";
    if (SameText(type, ServiceOviewRasterType)) noun = "service overviews";
    // The noun doubles as the check of the type: a type other than the two known ones leaves it
    // blank and ends the call.
    if (noun.empty()) return false;
    const Selv::FeatureLayerPtr layer = FootprintLayer(false);
    if (!layer) return false;
    Selv::IFeatureClass& footprints = *layer->FeatureClass();
    const int32_t sourceField = footprints.FindField(service_->RasterSourceFieldName());
    const int32_t idField = footprints.FindField("RasterId");
    if (sourceField < 0) return false;
    Selv::QueryFilter filter;
    filter.Where("RasterType", Selv::Compare::kEqual, type);
    filter.orderBy.push_back({"LoPS", true});
    Selv::CursorPtr cursor = footprints.Update(&filter);
    // The rows are gathered first so that progress has a total to divide by. The cursor stays
    // open, since the updates below are written through it.
    std::vector<Selv::FeaturePtr> features;
    while (cursor) {
      Selv::FeaturePtr feature = cursor->NextFeature();
      if (!feature) break;
      features.push_back(feature);
    }
    // Also catches a search that gave no cursor, because the list is then empty; below this point
    // the cursor is not null.
    if (features.empty()) {
      Log(Message("Optimizer.NoDerivedImagesExist.Log", {noun}));
      return false;
    }
    const std::string folder = editorService_->GetGenRPDefOutputFolder(false);
    for (size_t i = 0; i < features.size(); ++i) {
      Selv::IFeature& feature = *features[i];
      const std::string rasterId = FieldText(feature, idField);
      UpdateEventProgress(static_cast<double>(i) / static_cast<double>(features.size()) * 100,
                          FormatText("Generating Raster Process Definition file; Current Raster "
                                     "ID: {0}",
                                     {rasterId}),
                          "UpdateWithDerivedImagesRPdefs", 1, nullptr);
      // The tile's description: its source string, or the one its present definition gives.
      std::string source = FieldText(feature, sourceField);
      // A row that was processed before holds the path of a definition file instead of a source
      // string, so the description is rebuilt from that file. This is what allows the method to be
      // run repeatedly.
      if (!TileLayout::ParseSource(source)) {
        source = TileSourceOfDefinition(editorService_->GetRasterSourceFieldValue(&feature));
      }
      std::optional<RPDef::RPDefEntry> record =
          TileLayout::ParseSource(source)
              ? GetRPDefEntryForDerivedImages(feature.Shape(), source, rasterId, false)
              : std::nullopt;
      std::optional<std::vector<RPDef::RPDefEntry>> generated;
      if (record) generated = GenerateRPDefForDerivedImages({*record}, type);
      const std::string path = ServiceEditorUtility::GetRasterFilePathBasedOnRasterId(
          rasterId, folder, "RPDef", &myStatus);
      // The steps run in order and stop at the first failure. The file is saved before the row is
      // changed, so the field is not pointed at a file that could not be written.
      if (!generated || folder.empty() ||
          !XmlUtility::SaveXmlStringToFile(generated->front().RPDefXml, path, &myStatus) ||
          !feature.SetValue(sourceField, service_->GetRelativePath("", path)) ||
          !cursor->UpdateFeature(feature)) {
        LogStatus();
        // Restarting the status keeps the problems of this tile out of the log entry of the next
        // one that fails.
        myStatus.Clear(std::string(kTypeName) + ".UpdateWithDerivedImagesRPdefs");
      }
    }
    cursor->Flush();
    return true;
  });
}

// Rebuilds a source string from the first raster of a definition file. A path that is no
// definition, a file that does not open or a file without rasters gives blank text, which the
// caller's ParseSource test then turns away.
std::string Optimizer::TileSourceOfDefinition(const std::string& rpdefPath) {
  RPDef::RPDefDocument document;
  if (!ServiceEditorUtility::IsRPDefPath(rpdefPath) || !document.Open(rpdefPath)) return "";
  RPDef::RPDefRasters rasters(document);
  if (!rasters.SelectRaster(0)) return "";
  TileSource tile;
  tile.outputPath = rasters.GetRasterProperty("Source");
  tile.pixelSize =
      StringUtility::ToDoubleFromEnglishLocale(rasters.GetRasterProperty("PixelSize"), 0);
  tile.formatName = rasters.GetRasterProperty("FormatName");
  tile.samplingMethod =
      rasters.GetRasterProperty("DerivationProcess/Veldra/ImageServiceProperties/SamplingMethod");
  tile.compressionMethod = rasters.GetRasterProperty("FormatInfo/CompressionMethod");
  tile.compressionQuality = rasters.GetRasterProperty("FormatInfo/CompressionQuality");
  // The description has a single number for the internal tile size, and it is taken from the
  // width.
  tile.tileSize = rasters.GetRasterProperty("FormatInfo/TileWidth");
  return TileLayout::FormatSource(tile);
}

}  // namespace Editora
