/*
 * Computes values that a service build derives from its footprint table and stores them in the
 * table and in the service properties. The pixel size step reads all rows into memory, lets
 * PixelSizeRanges work out the values, writes them back in batches and reads the rows again before
 * the next value that depends on them. The spacing step only reads the table and stores two
 * medians as properties. Both steps run inside RunGuarded with false as the fallback result, and
 * report through an optional status and an optional progress callback.
 */
#include "editor/build_steps.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "editor/image_spacing.h"
#include "editor/pixel_size_ranges.h"
#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;

constexpr char kBuilderSource[] = "Editora.ServiceBuilder";

// A negative index is what FindField gives for a missing field, so a table without that field
// yields empty text and not an error.
std::string TextOf(const Selv::IFeature& feature, int32_t index) {
  return index < 0 ? std::string() : feature.ValueText(index);
}

// Writes oid -> value into a field, kBatchSize rows per query.
bool WriteValues(Selv::IFeatureClass& footprints, const std::map<int64_t, double>& values,
                 const std::string& field, IStatus* status) {
  // A missing field ends the call with false and without a status message; only a failed row
  // update adds one.
  const int32_t index = footprints.FindField(field);
  if (index < 0) return false;
  // The ids come from map keys, so they are unique and in ascending order, and no row is queried
  // in two batches.
  std::vector<int64_t> oids;
  for (const auto& [oid, value] : values) oids.push_back(oid);
  for (const auto& batch : PixelSizeRanges::Batches(oids)) {
    Selv::QueryFilter filter;
    filter.oids = batch;
    Selv::CursorPtr cursor = footprints.Update(&filter);
    if (!cursor) return false;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      const auto found = values.find(feature->Oid());
      if (found == values.end()) continue;
      // The first failed row ends the whole call. Batches before it have already been flushed and
      // nothing here takes them back, so the field can be left partly updated.
      if (!feature->SetValue(index, found->second) || !cursor->UpdateFeature(*feature)) {
        if (status != nullptr) {
          status->Append(ServiceBuilderIds::Undefined,
                         "Could not update the field '" + field + "' of the footprint table.", "",
                         "");
        }
        return false;
      }
    }
    // Each batch is flushed before the next cursor is opened, and the last one before the caller
    // reads the table again.
    cursor->Flush();
  }
  return true;
}

// Loads the whole table so that callers can compare all rows and write later through a cursor of
// their own. A search that fails gives the same empty list as an empty table.
std::vector<FootprintRow> ReadRows(Selv::IFeatureClass& footprints) {
  const int32_t loPS = footprints.FindField("LoPS");
  const int32_t hiPS = footprints.FindField("HiPS");
  const int32_t minPS = footprints.FindField("MinPS");
  const int32_t maxPS = footprints.FindField("MaxPS");
  const int32_t dispOrder = footprints.FindField("DispOrder");
  const int32_t rasterId = footprints.FindField("RasterId");
  const int32_t rasterType = footprints.FindField("RasterType");
  std::vector<FootprintRow> rows;
  Selv::CursorPtr cursor = footprints.Search(nullptr);
  if (!cursor) return rows;
  while (Selv::FeaturePtr feature = cursor->NextFeature()) {
    FootprintRow row;
    row.oid = feature->Oid();
    row.rasterId = TextOf(*feature, rasterId);
    row.loPS = SelvUtility::FieldNumber(*feature, loPS);
    row.hiPS = SelvUtility::FieldNumber(*feature, hiPS);
    row.minPS = SelvUtility::FieldNumber(*feature, minPS);
    row.maxPS = SelvUtility::FieldNumber(*feature, maxPS);
    row.dispOrder = static_cast<int32_t>(SelvUtility::FieldNumber(*feature, dispOrder));
    row.rasterType = TextOf(*feature, rasterType);
    // The row takes a copy because the feature goes out of scope with this pass, while the row is
    // kept.
    if (feature->Shape() != nullptr) row.shape = feature->ShapeCopy();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// A stored base pixel size wins, with its sign dropped. Only when it is 0 is the smallest LoPS of
// all rows used, rounded to two decimals: 0.296 becomes 29.6, rounds to 30 and gives 0.3. Without
// rows the result is 0.
double BuildSteps::GetBasePixelSize(Selv::IFeatureClass& footprints,
                                    IServiceDefinitionAccess& service) {
  const double stored = std::fabs(StringUtility::ToDoubleFromEnglishLocale(
      service.GetServiceProperty(ServiceProperty::ServiceDefBasePixelSize), 0));
  if (stored != 0) return stored;
  double smallest = 0;
  bool any = false;
  for (const FootprintRow& row : ReadRows(footprints)) {
    // The flag lets the first row set the minimum; comparing with the starting 0 would make 0 win
    // over every positive size.
    smallest = any ? std::min(smallest, row.loPS) : row.loPS;
    any = true;
  }
  return std::round(smallest * 100.0) / 100.0;
}

// Takes the first overview row in LoPS order, opens the raster definition it points to, and raises
// MaxPS to 50 times HiPS if a raster there has fewer than 1500 columns. True also covers the case
// where no raster is that small and nothing was changed.
bool BuildSteps::SetMaxPSForOverview(Selv::IFeatureClass& footprints,
                                     const std::string& rasterSourceField,
                                     const Selv::IGeometry* boundary, IStatus* status) {
  Selv::QueryFilter filter;
  filter.Where("RasterType", Selv::Compare::kEqual, std::string("ServiceOverview"));
  if (boundary != nullptr) filter.geometry = boundary->Clone();
  filter.orderBy.push_back({"LoPS", false});
  Selv::CursorPtr cursor = footprints.Update(&filter);
  if (!cursor) return false;
  Selv::FeaturePtr coarsest = cursor->NextFeature();
  // Without an overview row, or with one that has no shape, there is nothing to adjust. The caller
  // in this file ignores the result, so a service without overviews still goes through.
  if (!coarsest || coarsest->Shape() == nullptr || coarsest->Shape()->IsEmpty()) return false;
  std::string source = chopSpaces(TextOf(*coarsest, footprints.FindField(rasterSourceField)));
  // Sources are kept relative to the service folder, where the footprint table lies.
  if (QUARLO::Veldra::GeneralUtilityLib::IsRelativePath(source)) {
    // The folder is the table path up to its last slash of either kind: "/svc/foot" gives "/svc".
    // A table path without a slash leaves the source as it is.
    const std::string& table = footprints.Path();
    const size_t slash = table.find_last_of("\\/");
    if (slash != std::string::npos) {
      source = StringUtility::GetAbsolutePath(table.substr(0, slash), source);
    }
  }
  std::ifstream in(QUARLO::Veldra::Platform::ToOsPath(source), std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  pugi::xml_document definition;
  // The stream is tested first, so a file that did not open is never parsed. An empty file fails
  // as well, since pugixml reports a document without a root element as an error.
  if (!in || !definition.load_string(text.str().c_str())) {
    if (status != nullptr) {
      status->Append(ServiceBuilderIds::InvalidRPDefFile,
                     Message("ServiceEditor.FileNotFound", {source}), "", "");
    }
    return false;
  }
  for (const pugi::xpath_node& raster : definition.select_nodes("//Rasters/Raster")) {
    const std::string cols = chopSpaces(raster.node().child_value("Cols"));
    // The limit is exclusive: 1499 columns qualify and 1500 do not. The fallback of 1500 makes
    // unreadable text count as too large, so it is skipped like an empty value.
    if (cols.empty() || StringUtility::ToDoubleFromEnglishLocale(cols, 1500) >= 1500) continue;
    const double hiPS = SelvUtility::FieldNumber(*coarsest, footprints.FindField("HiPS"));
    // The product goes through its dotted text and back, so the field holds the number that this
    // text form gives. A HiPS of 2.5 is stored as 125.
    const double value = StringUtility::ToDoubleFromEnglishLocale(
        ServiceEditorUtility::ToStringWithDot(hiPS * 50), 0);
    if (!coarsest->SetValue(footprints.FindField("MaxPS"), value)) return false;
    if (!cursor->UpdateFeature(*coarsest)) return false;
    cursor->Flush();
    // One small raster is enough, because the value depends on the row and not on which raster
    // matched.
    break;
  }
  return true;
}

// The order matters: MaxPS is written first, then the overview row is adjusted, then the service
// maximum is taken, and MinPS comes last because it is computed from rows that hold the new MaxPS.
bool BuildSteps::ComputeCellSizeRange(Selv::IFeatureClass& footprints,
                                      const std::vector<int64_t>* selection,
                                      IServiceDefinitionAccess& service, bool maxPixelSizeOnly,
                                      const Selv::IGeometry* boundary, IStatus* status,
                                      const StepProgress& progress) {
  const std::string source = std::string(kBuilderSource) + ".ComputeCellSizeRange";
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, source, false, [&] {
    const int64_t start = QUARLO::Veldra::GeneralUtility::SystemUtility::GetTicks();
    if (progress) progress(0, "Computing maximum pixel size...");
    // All four fields are checked before the first write, so a table that lacks one is left
    // unchanged.
    for (const char* field : {"LoPS", "HiPS", "MinPS", "MaxPS"}) {
      if (footprints.FindField(field) < 0) return false;
    }
    const double minFactor = StringUtility::ToDoubleFromEnglishLocale(
        service.GetServiceProperty(BuildStepProperties::MinPixelSizeRangeFactor), 0);
    const double maxFactor = StringUtility::ToDoubleFromEnglishLocale(
        service.GetServiceProperty(BuildStepProperties::MaxPixelSizeRangeFactor), 0);
    std::vector<FootprintRow> rows = ReadRows(footprints);

    const auto maxValues =
        PixelSizeRanges::ComputeMaxPixelSizes(rows, selection, minFactor, maxFactor);
    // This has to run before the overview adjustment, which sets MaxPS on one of the same rows and
    // would otherwise be open to being overwritten.
    if (!WriteValues(footprints, maxValues, "MaxPS", status)) return false;
    std::string rasterSourceField =
        chopSpaces(service.GetServiceProperty(ServiceProperty::RasterSourceFieldName));
    if (rasterSourceField.empty())
      rasterSourceField = ServiceFolderStructure::DefaultRasterSourceField;
    (void)SetMaxPSForOverview(footprints, rasterSourceField, boundary, nullptr);
    // The rows in memory still hold the old MaxPS. Reading again brings in both the values just
    // written and the overview adjustment, which the service maximum and the MinPS step use.
    rows = ReadRows(footprints);
    service.SetServiceProperty(
        ServiceProperty::ServiceMaxPS,
        ServiceEditorUtility::ToStringWithDot(PixelSizeRanges::ServiceMaxPixelSize(rows)));

    if (!maxPixelSizeOnly) {
      if (progress) progress(0, "Computing minimum pixel size...");
      const auto minValues = PixelSizeRanges::ComputeMinPixelSizes(rows, selection, minFactor);
      if (!WriteValues(footprints, minValues, "MinPS", status)) return false;
      if (progress) progress(100, "Process done successfully.");
      // The table is read once more because the rows in memory predate the MinPS values just
      // written.
      service.SetServiceProperty(ServiceProperty::ServiceMinPS,
                                 ServiceEditorUtility::ToStringWithDot(
                                     PixelSizeRanges::ServiceMinPixelSize(ReadRows(footprints))));
    }
    // Only a base pixel size of 0 is filled in; a value already set is kept. GetBasePixelSize
    // reads the same property, finds 0 too, and so falls through to the smallest LoPS.
    if (StringUtility::ToDoubleFromEnglishLocale(
            service.GetServiceProperty(ServiceProperty::ServiceDefBasePixelSize), 0) == 0) {
      service.SetServiceProperty(
          ServiceProperty::ServiceDefBasePixelSize,
          ServiceEditorUtility::ToStringWithDot(GetBasePixelSize(footprints, service)));
    }
    // The flag is cleared only after a full run. With maxPixelSizeOnly the MinPS values have not
    // been computed, so the flag stays as it was.
    if (!maxPixelSizeOnly)
      service.SetServiceProperty(ServiceProperty::ServiceDefCompCellSize, "False");
    ServiceEditorUtility::LogStatus(
        nullptr, Message("ServiceBuilder.ComputeCellSizeTime.Log",
                         {QUARLO::Veldra::GeneralUtility::SystemUtility::GetDuration(start)}));
    return true;
  });
}

// Samples the spacing between images and stores the median for X and for Y. The footprint table is
// only read, and the properties are set after sampling has finished, so an early failure leaves
// the old ones in place.
bool BuildSteps::ComputeViewPointShift(Selv::IFeatureClass& footprints,
                                       const std::vector<int64_t>* selection,
                                       const Selv::SpatialReferencePtr& serviceSrs,
                                       IServiceDefinitionAccess& service, IStatus* status,
                                       const StepProgress& progress) {
  const std::string source = std::string(kBuilderSource) + ".ComputeViewPointShift";
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, source, false, [&] {
    const int64_t start = QUARLO::Veldra::GeneralUtility::SystemUtility::GetTicks();
    const std::string text = "Computing default average image spacing...";
    if (progress) progress(0, text);
    Selv::QueryFilter filter;
    // Both conditions apply together, which leaves out overviews and derived tiles: neither is a
    // source image, and their footprints would distort the spacing.
    filter.Where("RasterType", Selv::Compare::kNotEqual, std::string("ServiceOverview"))
        .Where("RasterType", Selv::Compare::kNotEqual, std::string("DerivedTile"));
    // A null selection and an empty one both mean all rows, so an empty list never turns into a
    // query for nothing.
    if (selection != nullptr && !selection->empty()) filter.oids = *selection;
    std::string error;
    Selv::CursorPtr cursor = footprints.Search(&filter, &error);
    if (!cursor) {
      if (status != nullptr) {
        status->Append(ServiceBuilderIds::Undefined, "Could not read the footprint rows.", "",
                       error);
      }
      return false;
    }
    const int32_t rasterId = footprints.FindField("RasterId");
    std::vector<SpacingRow> sampleRows;
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      SpacingRow row;
      row.rasterId = TextOf(*feature, rasterId);
      if (feature->Shape() != nullptr) row.shape = feature->ShapeCopy();
      sampleRows.push_back(std::move(row));
    }
    // Neighbours come from every primary row, not only the selected ones.
    Selv::QueryFilter all = filter;
    // Only the id restriction is dropped; the two raster type conditions copied from the first
    // filter stay. If three of 100 images are selected, those three are sampled against all 100.
    all.oids.reset();
    std::vector<SpacingRow> neighbourRows;
    if (Selv::CursorPtr every = footprints.Search(&all)) {
      while (Selv::FeaturePtr feature = every->NextFeature()) {
        SpacingRow row;
        row.rasterId = TextOf(*feature, rasterId);
        if (feature->Shape() != nullptr) row.shape = feature->ShapeCopy();
        neighbourRows.push_back(std::move(row));
      }
    }
    // The target stays null when the service's spatial reference needs no projection; otherwise
    // the shapes are measured in World Mercator.
    Selv::SpatialReferencePtr target;
    if (DefaultImageSpacing::NeedsProjection(serviceSrs)) {
      target = Selv::CreateSpatialReference(DefaultImageSpacing::kWorldMercator);
    }
    std::vector<double> xs, ys;
    // The wrapper keeps the progress text the same for the whole run and allows for a caller that
    // passed no callback.
    DefaultImageSpacing::Sample(sampleRows, neighbourRows, target, &xs, &ys, [&](double p) {
      if (progress) progress(p, text);
    });
    // A median is less sensitive than a mean to a few very large gaps between images, and only
    // positive spacings enter it.
    service.SetServiceProperty(
        ServiceProperty::AvgImageSpacingX,
        ServiceEditorUtility::ToStringWithDot(DefaultImageSpacing::MedianOfPositives(xs)));
    service.SetServiceProperty(
        ServiceProperty::AvgImageSpacingY,
        ServiceEditorUtility::ToStringWithDot(DefaultImageSpacing::MedianOfPositives(ys)));
    if (progress) progress(100, "Process done successfully.");
    ServiceEditorUtility::LogStatus(
        nullptr, Message("ServiceBuilder.ComputeViewpointShift.Log",
                         {QUARLO::Veldra::GeneralUtility::SystemUtility::GetDuration(start)}));
    return true;
  });
}

}  // namespace Editora
