// Service overviews: the levels over the service boundary, their tile attribute table and the
// pixel size pyramid.
#include <cmath>

#include "editor/build_steps.h"
#include "editor/grid_generator.h"
#include "editor/optimizer.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {

using namespace OptimizerSupport;  // NOLINT: the optimiser's own helpers

namespace {

// A factor of 0, whatever its sign, stops GenerateServiceOverview before an edit session is
// opened.
constexpr char kMinPixelSizeRangeFactor[] = "ServiceEditorDefaults/MinPixelSizeRangeFactor";
constexpr char kAutoComputePixelSize[] = "ServiceEditorDefaults/AutoComputePixelSize";

// Collects the object ids of the rows that match the filter. A search that yields no cursor gives
// an empty list, so callers see no difference between a failed search and one without matches.
std::vector<int64_t> Oids(Selv::IFeatureClass& footprints, const Selv::QueryFilter& filter) {
  std::vector<int64_t> oids;
  if (Selv::CursorPtr cursor = footprints.Search(&filter)) {
    while (Selv::FeaturePtr feature = cursor->NextFeature()) oids.push_back(feature->Oid());
  }
  return oids;
}

}  // namespace

// Begin runs before the pyramid is computed; when it refuses, the caller gets nullopt and the
// service is not read.
std::optional<std::vector<double>> Optimizer::GetPixelSizePyramidForServiceOverviews() {
  if (!Begin("GetPixelSizePyramidForServiceOverviews")) return std::nullopt;
  return ServiceOverviewPyramid();
}

// Derives the pyramid from the service's base pixel size and its sampling factor. The lookup of
// the base also runs when there is no footprint layer, with a null feature class in its place.
std::optional<std::vector<double>> Optimizer::ServiceOverviewPyramid() {
  using Result = std::optional<std::vector<double>>;
  return RunGuarded<Result>(&myStatus, Ids::Undefined, "", std::nullopt, [&]() -> Result {
    const Selv::FeatureLayerPtr layer = FootprintLayer(false);
    const double base = service_->GetBasePixelSize(layer ? layer->FeatureClass().get() : nullptr);
    // The sign is dropped, so a stored -3 works as 3. A factor of 0 ends without a pyramid here,
    // whereas GetServiceOviewTileAttributes replaces it with 3.
    const double factor = std::fabs(ServiceNumber(ServiceProperty::ServiceDefSamplingFactor, 0));
    if (factor == 0) return std::nullopt;
    return TileLayout::PixelSizePyramid(base, factor);
  });
}

// Builds the table of tile settings that GenerateServiceOverview and CreateServiceOverview read.
// With an options document its values come first and missing ones fall back to defaults or are
// refused; a blank document takes everything from the service properties. Both branches must fill
// the same keys with the same spelling, because the readers fetch them with at().
std::optional<Hashtable> Optimizer::GetServiceOviewTileAttributes() {
  const double overlap = std::fabs(ServiceNumber(ServiceProperty::ServiceDefOverlapPixels, 0));
  double defaultFactor = std::fabs(ServiceNumber(ServiceProperty::ServiceDefSamplingFactor, 0));
  if (defaultFactor == 0) defaultFactor = 3.0;
  const std::string defaultFolder = DefaultFolder(ServiceFolderStructure::ServiceOverviewsFolder);
  Hashtable t;
  t["overlapPixels"] = ServiceEditorUtility::ToStringWithDot(overlap);
  // Adds the refused value to the status, logs it and yields nullopt, so that a check below can
  // report and leave in one return statement.
  const auto invalid = [&](const std::string& text) {
    myStatus.Append(Ids::InvalidDerivedRasterOptions,
                    ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") + text, "", "");
    LogStatus();
    return std::nullopt;
  };
  // Blank options mean that none were given and lead to the service defaults. Options that are
  // given but do not load end the call instead, so a broken document is not silently replaced by
  // defaults.
  if (!chopSpaces(serviceOverviewOptions_).empty()) {
    const std::optional<Hashtable> options =
        LoadOptions(serviceOverviewOptions_, ServiceOviewParXPath, &myStatus);
    if (!options) {
      LogStatus();
      return std::nullopt;
    }
    std::string folder = Option(*options, "DerivedImagesOutputFolder", defaultFolder);
    // Option returns blank text only when its fallback is blank, so this refusal is reached only
    // if the service has no default folder either.
    if (chopSpaces(folder).empty()) return invalid("Derived Image Output Folder = " + folder);
    // The permission check and the resolving apply only to a folder other than the default. The
    // comparison is exact, so a difference in case alone already counts as another folder.
    if (folder != defaultFolder) {
      if (!IsPermittedFolder(folder)) return std::nullopt;
      folder = ResolveFolder(folder);
    }
    // A missing pixel size reads as 0 and is refused just below, since nothing in the service
    // properties stands in for it here. A negative one loses its sign: -2.5 becomes 2.5.
    const double pixelSize =
        std::fabs(StringUtility::ToDoubleFromEnglishLocale(Option(*options, "PixelSize", "0"), 0));
    if (pixelSize == 0) return invalid("Base pixel size = " + FormatText("{0:F12}", {pixelSize}));
    // Columns and rows follow the same rule as the pixel size: -512 counts as 512, and a missing
    // or zero count is refused.
    const int64_t cols = std::abs(StringUtility::ToLong(Option(*options, "OptimumNCols", "0"), 0));
    if (cols == 0) return invalid("Number of columns = " + std::to_string(cols));
    const int64_t rows = std::abs(StringUtility::ToLong(Option(*options, "OptimumNRows", "0"), 0));
    if (rows == 0) return invalid("Number of rows = " + std::to_string(rows));
    double factor =
        StringUtility::ToDoubleFromEnglishLocale(Option(*options, "SamplingFactor", "0"), 0);
    // An absent or zero factor is not an error, unlike the pixel size and the counts: it takes the
    // service's factor, or 3 when that is 0 too.
    if (factor == 0) factor = defaultFactor;
    t["pixelSize"] = ServiceEditorUtility::ToStringWithDot(pixelSize);
    t["nCols"] = std::to_string(cols);
    t["nRows"] = std::to_string(rows);
    t["externalOviewFactor"] = ServiceEditorUtility::ToStringWithDot(factor);
    t["derivedImagesoutputFolder"] = folder;
    t["format"] = Option(*options, "FormatName", "");
    t["samplingMethod"] = Option(*options, "SamplingMethod", "");
    t["compressionMethod"] = Option(*options, "CompressionMethod", "");
    // DefaultNumber keeps whole numbers short, so a quality of 75 is stored as 75 without
    // decimals. A missing option becomes the text 0.
    t["compressionQuality"] = DefaultNumber(
        StringUtility::ToDoubleFromEnglishLocale(Option(*options, "CompressionQuality", "0"), 0));
    t["tileSize"] = DefaultNumber(
        StringUtility::ToDoubleFromEnglishLocale(Option(*options, "InternalTileSize", "0"), 0));
    return t;
  }
  // Without options there is no pixel size and no tile count to take over, so these three stay 0
  // while the rest comes from the service. A caller has to check them before it uses them as
  // sizes.
  t["pixelSize"] = ServiceEditorUtility::ToStringWithDot(0);
  t["nCols"] = "0";
  t["nRows"] = "0";
  t["externalOviewFactor"] = ServiceEditorUtility::ToStringWithDot(defaultFactor);
  t["derivedImagesoutputFolder"] = defaultFolder;
  t["format"] = ServiceValue(ServiceProperty::ServiceDefFormatName);
  t["samplingMethod"] = ServiceValue(ServiceProperty::ServiceDefSamplingMethod);
  t["compressionMethod"] = ServiceValue(ServiceProperty::ServiceDefCompressionMethod);
  t["compressionQuality"] =
      DefaultNumber(ServiceNumber(ServiceProperty::ServiceDefCompressionQuality, 0));
  t["tileSize"] = DefaultNumber(ServiceNumber(ServiceProperty::ServiceDefInternalTileSize, 0));
  return t;
}

// Fills the area inside the boundary with overview tiles, level by level, then clips them and
// recomputes the pixel size ranges. It returns 1 on success and -1 on failure. The preconditions
// are checked before the edit session opens, so a refusal among them leaves no session behind.
int Optimizer::GenerateServiceOverview() {
  if (!Begin("GenerateServiceOverview")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    const std::string process = "GenerateServiceOverview";
    const Selv::FeatureLayerPtr layer = FootprintLayer(true);
    if (!layer) return -1;
    Selv::IFeatureClass& footprints = *layer->FeatureClass();
    const std::shared_ptr<IServiceGroupLayer> group = service_->ServiceLayer();
    const Selv::FeatureLayerPtr boundaryLayer = group ? group->BoundaryLayer() : nullptr;
    if (!boundaryLayer || !boundaryLayer->FeatureClass()) {
      myStatus.Append(Ids::BoundaryNotFound, ResMan::GetString("ServiceEditor.BoundaryNotFound"),
                      "", "");
      LogStatus();
      return -1;
    }
    if (boundaryLayer->FeatureClass()->FeatureCount(nullptr) < 1) return -1;
    const Selv::SpatialReferencePtr srs = service_->GetServiceSrs();
    const Selv::GeometryPtr boundary = BoundaryShape();
    if (!boundary || boundary->IsEmpty()) return -1;
    const std::optional<Hashtable> t = GetServiceOviewTileAttributes();
    if (!t) return -1;
    const double factor = StringUtility::ToDoubleFromEnglishLocale(t->at("externalOviewFactor"), 0);
    // Checked before any tile is made, so a service without this factor is refused while its
    // footprints are still unchanged.
    if (std::fabs(ServiceNumber(kMinPixelSizeRangeFactor, 0)) == 0) {
      myStatus.Append(Ids::EmptyMinPSFactor, ResMan::GetString("Optimizer.EmptyMinPSFactor"), "",
                      "");
      return -1;
    }
    const Selv::Extent extent = boundary->Envelope();
    if (extent.empty) {
      myStatus.Append(Ids::EmptyBoundaryEnvelope,
                      ResMan::GetString("Optimizer.EmptyBoundaryEnvelope"), "", "");
      return -1;
    }
    // The level loop needs a pixel size to start from and a factor that makes it grow.
    const double base = StringUtility::ToDoubleFromEnglishLocale(t->at("pixelSize"), 0);
    // The extent's width is in service units while the levels are pixel sizes, so the conversion
    // is handed over to let the two be compared.
    const std::optional<std::vector<double>> levels = TileLayout::OverviewLevels(
        extent.Width(), base, factor, [this](double p) { return ToServiceUnits(p); });
    if (!levels) {
      myStatus.Append(
          Ids::InvalidDerivedRasterOptions,
          ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") +
              FormatText("Base pixel size = {0:F12}; Sampling factor = {1:F12}", {base, factor}),
          "", "Service overviews need a base pixel size above 0 and a sampling factor above 1.");
      LogStatus();
      return -1;
    }
    // Must come before the tiles are made, because it can change the mosaic method that their
    // pixels are cut with.
    if (!SettleOverviewMosaicMethod()) return -1;
    // The session may be null; the tiles are then added without one, and StopEditing is skipped
    // below.
    Selv::WorkspacePtr editing = ServiceEditorUtility::StartEditing(&footprints, &myStatus);
    // From here on each return has to call ProgressEnd first, with true only on the successful
    // path.
    ProgressStart("Creating Service Overview tiles...", process);
    const Selv::GeometryPtr boundaryEnvelope = Selv::CreateEnvelope(extent, srs);
    // Each level searches the footprints anew, so the tiles that earlier levels added are part of
    // what this search can find.
    for (const double p : *levels) {
      // What coarser rasters cover already needs no overview of this level.
      Selv::QueryFilter coarser;
      // The division leaves some tolerance around the level. For p = 11 the bound is about 10, so
      // a raster with a HiPS of 10.5 counts as covering the level and one with 9 does not.
      coarser.Where("HiPS", Selv::Compare::kGreater, p / 1.1);
      coarser.geometry = std::shared_ptr<const Selv::IGeometry>(boundaryEnvelope->Clone());
      Selv::CursorPtr cursor = footprints.Search(&coarser);
      // A failure to merge the covering footprints is not reported to the caller. It leaves no
      // covered shape, and the level is then made for the whole boundary.
      QUARLO::Veldra::GeneralUtility::Status ignored;
      Selv::GeometryPtr covered =
          cursor ? SelvUtility::GetFeaturesBoundary(cursor.get(), srs, &ignored) : nullptr;
      Selv::GeometryPtr area;
      if (covered && !covered->IsEmpty()) {
        // Only the uncovered remainder gets tiles. If coarser rasters cover the left 60 of a
        // boundary 100 wide, the tiles are laid over the right 40; with nothing left, the level is
        // skipped.
        area = Selv::Difference(*boundary, *covered);
        if (!area || area->IsEmpty() || area->Envelope().empty) continue;
      } else {
        area = boundary->Clone();
      }
      // A failed level is logged and the loop goes on, so the method can still return 1 although
      // some levels are missing.
      if (CreateServiceOverview(footprints, *area, p, *t) == -1) {
        Log("Failed to create the service overviews of the pixel size " +
            ServiceEditorUtility::ToStringWithDot(p) + ".");
        LogStatus();
      }
    }
    // The session is closed before the layer extents are updated and the service properties are
    // saved.
    if (editing) ServiceEditorUtility::StopEditing(editing.get(), true, &myStatus);
    ServiceEditorUtility::UpdateLayerExtents(&footprints, &myStatus);
    if (!SetAndSave(ServiceProperty::ServiceDefDeriveImages, "True")) {
      ProgressEnd(false, process);
      return -1;
    }

    // This filter serves three steps: the count before clipping, the selection to clip, and the
    // list of overviews whose ranges are computed.
    Selv::QueryFilter overviews;
    overviews.Where("RasterType", Selv::Compare::kEqual, std::string(ServiceOviewRasterType));
    const bool clip =
        StringUtility::ToBoolean(ServiceValue(ServiceProperty::ServiceDefClipToBoundary), true);
    // Clipping works on the layer's selection, hence the selection of the overviews first. It
    // comes before the range computations because those depend on the footprints' shapes. The
    // count avoids running it with nothing to clip.
    if (clip && footprints.FeatureCount(&overviews) > 0) {
      (void)layer->SelectFeatures(&overviews);
      (void)SelvUtility::ClipFeatures(layer.get(), boundaryLayer.get(), &myStatus);
    }
    if (StringUtility::ToBoolean(ServiceValue(kAutoComputePixelSize), true)) {
      Selv::QueryFilter primary;
      // Primary rasters are those that are neither service overviews nor derived tiles; both
      // conditions have to hold.
      primary.Where("RasterType", Selv::Compare::kNotEqual, std::string(ServiceOviewRasterType))
          .Where("RasterType", Selv::Compare::kNotEqual, std::string(DerivedTileType));
      const std::vector<int64_t> primaries = Oids(footprints, primary);
      if (!primaries.empty()) {
        // The result and status of this pass are dropped, so a failure for the primaries does not
        // stop the run. The pass for the overviews below is stricter and returns -1.
        QUARLO::Veldra::GeneralUtility::Status builder;
        (void)BuildSteps::ComputeCellSizeRange(footprints, &primaries, *service_, true,
                                               boundary.get(), &builder);
      }
    }
    // The query goes by raster type, so the list holds overviews from earlier runs as well as the
    // new ones.
    const std::vector<int64_t> made = Oids(footprints, overviews);
    if (!made.empty()) {
      QUARLO::Veldra::GeneralUtility::Status builder;
      builder.Clear("Editora.ServiceBuilder.ComputeCellSizeRange");
      if (!BuildSteps::ComputeCellSizeRange(footprints, &made, *service_, false, boundary.get(),
                                            &builder)) {
        myStatus.Append(builder);
        layer->Selection().Clear();
        ProgressEnd(false, process);
        return -1;
      }
    }
    // Clipping may have left the overviews selected, so the selection is emptied here and on the
    // failure path above.
    layer->Selection().Clear();
    if (!service_->SaveServiceDefinition()) {
      myStatus.Append(service_->GetStatus());
      ProgressEnd(false, process);
      return -1;
    }
    ProgressEnd(true, process);
    return 1;
  });
}

// Compares the sum of the seamline areas with the area of their union. Two shapes of 100 that
// share 20 give 200 against 180, so they overlap and the result is false; side by side they give
// 200 against 200 and the result is true. A missing layer, no usable shape or a failed union also
// gives false.
bool Optimizer::HasGeneratedSeamlines() {
  const std::shared_ptr<IServiceGroupLayer> group = service_->ServiceLayer();
  const Selv::FeatureLayerPtr layer = group ? group->SeamlineLayer() : nullptr;
  const Selv::FeatureClassPtr seamlines = layer ? layer->FeatureClass() : nullptr;
  Selv::CursorPtr cursor = seamlines ? seamlines->Search(nullptr) : nullptr;
  if (!cursor) return false;
  std::vector<Selv::GeometryPtr> shapes;
  double sum = 0;
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    const Selv::IGeometry* shape = feature->Shape();
    if (shape == nullptr || shape->IsEmpty()) continue;
    sum += Selv::Area(*shape);
    // The shape belongs to the feature, which is released as the loop moves on, so a copy is kept
    // for the union.
    shapes.push_back(shape->Clone());
  }
  if (shapes.empty()) return false;
  // Rasters added keep their footprints as seamlines until seamlines are generated: those overlap.
  std::vector<const Selv::IGeometry*> parts;
  // These are borrowed pointers; shapes must stay alive and unchanged until UnionAll has returned.
  for (const Selv::GeometryPtr& shape : shapes) parts.push_back(shape.get());
  const Selv::GeometryPtr united = Selv::UnionAll(parts);
  // The margin of one millionth absorbs rounding along shared edges, which could otherwise make
  // adjoining seamlines look as if they overlap.
  return united && sum <= Selv::Area(*united) * (1 + 1e-6);
}

// Returns false only if the new method cannot be saved. The switch to Northwest is stored in the
// service and stays in force after the run.
bool Optimizer::SettleOverviewMosaicMethod() {
  // The overviews' pixels are cut from the service by its default mosaic method, so that a coarse
  // request shows what a fine one shows. The Seamline method needs seamlines that do not overlap:
  // without them the service shows, and its overviews are made, in Northwest order.
  if (!SameText(chopSpaces(ServiceValue(ServiceProperty::MosaicMethod)), "Seamline")) return true;
  if (HasGeneratedSeamlines()) return true;
  Log("WARNING: The service has no seamlines that divide its overlaps; its default mosaic method "
      "becomes Northwest, and its service overviews are made with it.");
  return SetAndSave(ServiceProperty::MosaicMethod, "Northwest");
}

// Makes the tiles of one level over the given area: it lays a grid, cuts each cell to the area,
// snaps the result to pixels and adds the records in one go. It returns 1 also when no cell yields
// a tile, and -1 when the sizes, the grid or the adding fails.
int Optimizer::CreateServiceOverview(Selv::IFeatureClass& /*footprints*/,
                                     const Selv::IGeometry& area, double pixelSize,
                                     const Hashtable& t) {
  const std::string process = "GenerateServiceOverview";
  // Grid and snapping work in service units, while the records and paths keep the pixel size as
  // given; the two must not be mixed up.
  const double unit = ToServiceUnits(pixelSize);
  const double overlap = StringUtility::ToDoubleFromEnglishLocale(t.at("overlapPixels"), 0);
  const int64_t cols = StringUtility::ToLong(t.at("nCols"), 0);
  const int64_t rows = StringUtility::ToLong(t.at("nRows"), 0);
  const std::optional<TileSize> size = TileLayout::ForPixels(cols, rows, overlap, unit);
  if (!size) {
    myStatus.Append(Ids::InvalidDerivedRasterOptions,
                    ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") +
                        "Number of columns = " + std::to_string(cols) +
                        "; Number of rows = " + std::to_string(rows),
                    "", "The tiles need more columns and rows than twice the overlap pixels.");
    return -1;
  }
  std::string folder = t.at("derivedImagesoutputFolder");
  if (chopSpaces(folder).empty())
    folder = DefaultFolder(ServiceFolderStructure::ServiceOverviewsFolder);
  const Selv::SpatialReferencePtr srs = service_->GetServiceSrs();

  const Selv::Extent extent = area.Envelope();
  GridGenerator grid;
  // The grid spans the area's envelope, so cells can lie outside an irregular area; the
  // intersection in the loop drops them.
  if (!GenerateTileGrid(grid, extent, *size, process)) return -1;
  // A reference to the grid's own points, not a copy, so the grid has to outlive the loop.
  const std::vector<GridPoint>& cells = *grid.GeneratedGridPoints();
  std::vector<RPDef::RPDefEntry> records;
  for (size_t i = 0; i < cells.size(); ++i) {
    // The share of cells begun: cell 50 of 200 reports 25. An empty grid never gets here, so there
    // is no division by zero.
    const double progress = static_cast<double>(i) / static_cast<double>(cells.size()) * 100.0;
    UpdateEventProgress(progress, "Adding Service Overview tiles...", process, 1, nullptr);
    Selv::GeometryPtr polygon = grid.ConvertToPolygon(cells[i]);
    if (!polygon) {
      myStatus.Append(Ids::ConvertGridToPolygon,
                      ResMan::GetString("Optimizer.ConvertGridToPolygon"), "", "");
      continue;
    }
    polygon->SetSpatialReference(srs);
    Selv::GeometryPtr part = Selv::Intersect(*polygon, area, true);
    if (!part || part->IsEmpty()) continue;
    // The tile is the snapped envelope of the part, not the part itself, so it stays rectangular
    // and can reach beyond the area.
    Selv::GeometryPtr snapped = SnappedPolygon(part->Envelope(), unit, srs);
    if (!snapped) continue;
    // The cell's position is passed, not the number of records, so skipped cells leave gaps in the
    // sequence.
    const std::string rasterId = NextRasterId(static_cast<uint32_t>(i));
    const TileSource source{ServiceEditorUtility::GetRasterFilePathBasedOnRasterId(
                                rasterId, folder, OutputExtension(t.at("format")), &myStatus),
                            pixelSize,
                            t.at("format"),
                            t.at("samplingMethod"),
                            t.at("compressionMethod"),
                            t.at("compressionQuality"),
                            t.at("tileSize")};
    std::optional<RPDef::RPDefEntry> record =
        GetRPDefEntryForDerivedImages(snapped.get(), TileLayout::FormatSource(source), rasterId);
    // A cell without a record is reported through the progress event and skipped; the other cells
    // still get their tiles.
    if (!record) {
      UpdateEventProgress(progress, "Adding Service Overview tiles...", process, -1, &myStatus);
      continue;
    }
    records.push_back(std::move(*record));
  }
  if (records.empty()) return 1;
  // The records are moved out, so the vector must not be read after this call.
  const auto generated = GenerateRPDefForDerivedImages(std::move(records), ServiceOviewRasterType);
  if (!generated || AddTileRecords(*generated) < 0) return -1;
  (void)SetAndSave(ServiceProperty::ServiceDefDeriveBoundary, "False");
  // Replaced for each level before MergeTiles runs, so that the member then describes this level's
  // tiles and not those of the level before.
  tiles_ = {size->width, size->height, pixelSize, unit};
  (void)MergeTiles(ServiceOviewRasterType, "CreateServiceOverview");
  return 1;
}

}  // namespace Editora
