// Selection of the raster items that cover an area of interest, and the search callback.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "outside/ambrel/property_conversions.h"
#include "outside_raster/trabex/densifier.h"
#include "store/tx_raster_item_store.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceCore {

using GeneralUtilityLib::StringUtility;
using TarnexUtility::CDensifier;
using TarnexUtility::ITrabex;
using TarnexUtility::SrsXformerHelper;
using TarnexUtility::TxCoordRef;
using TarnexUtility::TxEnvelope;
using TarnexUtility::TxLayer;
using TarnexUtility::TxShape;
using TarnexUtility::TxShapeArray;

namespace {

constexpr char kSelectSource[] =
    "QUARLO::Veldra::ServiceCore::TxRasterItemStore::SelectRasterItems";

double StopThreshold(double cellX, double cellY, double referenceArea) {
  return std::min(0.001, 0.5 * cellX * cellY / referenceArea);
}

// The name joins the group's and the item's id with a dot, so group "12" and item "3" give "12.3".
// Both pointers are dereferenced unchecked; CollectHit fills them in before it stores a hit.
std::string CandidateName(const SearchHit& hit) {
  return hit.group->RasterId + "." + hit.item->ItemId;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small routines

bool TxRasterItemStore::ComputeAoiCellSize(const TxEnvelope& envelope, uint32_t rows,
                                           uint32_t columns, double& cellX, double& cellY) {
  // Both results are zeroed first, so a refused AOI leaves no stale cell size behind.
  cellX = 0.0;
  cellY = 0.0;
  if (rows == 0 || columns == 0) return false;
  const double height = std::fabs(envelope.YMax - envelope.YMin);
  const double width = std::fabs(envelope.XMax - envelope.XMin);
  // Written as a negated "greater than" so that a NaN extent is refused along with a flat one.
  if (!(height > 0.0) || !(width > 0.0)) return false;
  // An envelope 100 units wide with 50 columns gives cells 2 units wide, in the units of the
  // envelope's own SRS.
  cellX = width / columns;
  cellY = height / rows;
  return true;
}

// Measures the pixel size over the four corners of the shape's extent and converts it to metres
// with index 0, the service side, so the shape must be in the service SRS. Zero rows or columns,
// or a shape without an extent, give 0, which ReadSearchPixelSizes refuses like any value that is
// not positive.
double TxRasterItemStore::ComputeAoiPixelSizeInMeters(const TxShape& shape, uint32_t rows,
                                                      uint32_t columns) {
  return Guard(-1.0, [&] {
    if (rows == 0 || columns == 0) return 0.0;
    TxEnvelope extent;
    if (!shape.GetExtent(extent)) return 0.0;
    const Pixmor::Point ll = extent.LowerLeft();
    const Pixmor::Point ul = extent.UpperLeft();
    const Pixmor::Point ur = extent.UpperRight();
    const Pixmor::Point lr = extent.LowerRight();
    const double value =
        Global::ComputePixelSize(ll.x, ll.y, ul.x, ul.y, ur.x, ur.y, lr.x, lr.y, columns, rows);
    return ITrabex::ConvertPixelSizeToMeters(value, transformer_, 0, &status_);
  });
}

// Tells the transformer how finely to densify edges for one direction. The computed distance
// counts only when count is above 1; otherwise a fixed distance for the kind of SRS is used, and
// -1 for any other kind. The value is passed as text with 12 decimals, so 9 becomes
// "9.000000000000".
void TxRasterItemStore::SetDensifyDistance(int32_t side, int32_t kind, int32_t count,
                                           double distance) {
  double value = -1.0;
  if (count > 1) {
    value = distance;
  } else if (kind == TarnexUtility::kSrsKindGeographic) {
    value = 9.0;
  } else if (kind == TarnexUtility::kSrsKindProjected) {
    value = 100000.0;
  }
  if (transformer_ != nullptr) {
    transformer_->SetParameter(side, TarnexUtility::kTrabexParamDensifyDistance,
                               StringUtility::printToString("%0.12lf", value));
  }
}

// Turns the uncovered area into the coverage code: 0 when next to nothing is left, 2 when next to
// nothing was covered, 1 in between. With a mean cell size of 2 the margin is 1, so for an AOI
// area of 100 a rest of 0.5 gives 0, a rest of 50 gives 1 and a rest of 99.5 gives 2.
int32_t TxRasterItemStore::ComputeCoverage(double meanCellSize, double aoiArea,
                                           double remainingArea) {
  const double h = meanCellSize * 0.5;
  if (h > remainingArea) return 0;
  if (aoiArea - h < remainingArea) return 2;
  return 1;
}

// Builds the three shapes the passes work on. The rectangle and the remaining part stay in the
// client SRS, where areas are measured and footprints are subtracted; only the search shape is
// moved to the service SRS.
bool TxRasterItemStore::ProjectAoiToServiceSrs(const TxEnvelope& envelope, const TxCoordRef& client,
                                               bool same, int32_t projectionOption,
                                               TxShape& rectangle, TxShape& remaining,
                                               TxShape& search) {
  return Guard(false, [&] {
    if (!envelope.ToRectangle(client, rectangle)) {
      Fail(rectangle.GetLastErrorId(), rectangle.GetLastErrorText());
      return false;
    }
    if (same) {
      if (!rectangle.Duplicate(search) || !rectangle.Duplicate(remaining)) {
        Fail(rectangle.GetLastErrorId(), rectangle.GetLastErrorText());
        return false;
      }
      return true;
    }
    // ProjectEx is the second attempt, made only when Project with the given option fails. Errors
    // are recorded from the detailed to the general, so the general one is read first in the
    // status.
    if (!rectangle.Project(serviceCoordRef_, transformer_, 1, search, projectionOption) &&
        !rectangle.ProjectEx(serviceCoordRef_, transformer_, 1, search)) {
      Fail(search.GetLastErrorId(), search.GetLastErrorText());
      Fail(rectangle.GetLastErrorId(), rectangle.GetLastErrorText());
      Fail(kStoreClientToService,
           "An attempt to transform data in client SRS to service SRS failed. ");
      return false;
    }
    if (!rectangle.Duplicate(remaining)) {
      Fail(rectangle.GetLastErrorId(), rectangle.GetLastErrorText());
      return false;
    }
    return true;
  });
}

// Builds one record from two different shapes: the clip polygon becomes its footprint, while its
// extent comes from the visible part, widened for feathering and snapped to the AOI's cells. Any
// failure leaves the selection as it was, because the record is pushed last.
bool TxRasterItemStore::AppendSelectedRasterItem(const SearchHit& hit, const TxShape& clip,
                                                 const TxEnvelope& visibleExtent,
                                                 bool seamlinesUsed, double conversionFactor,
                                                 const TxEnvelope& aoiEnvelope, double cellX,
                                                 double cellY,
                                                 std::vector<SelectedRasterItem>& selection) {
  return Guard(false, [&] {
    if (hit.group == nullptr) {
      Fail(kStoreInvalidHitGroup, "Selected shape records attribute object is invalid. ");
      return false;
    }
    if (hit.item == nullptr) {
      Fail(kStoreInvalidHitItem, "Invalid raster item blob info found in selected shape record. ");
      return false;
    }
    SelectedRasterItem record;
    if (!clip.ToPixmorPolygon(record.footprint)) {
      Fail(clip.GetLastErrorId(), clip.GetLastErrorText());
      return false;
    }
    // An inverted extent has to be caught before widening, which could otherwise turn it into one
    // that looks valid.
    if (visibleExtent.XMin > visibleExtent.XMax || visibleExtent.YMin > visibleExtent.YMax) {
      Fail(kStoreEmptyExtent, "Empty extent. ");
      return false;
    }
    TxEnvelope extent = visibleExtent;
    if (seamlinesUsed) {
      const RasterBlobInfo& group = *hit.group;
      // When featherWidthInMeters is 0 the width counts cells; any other value, the initial -1
      // included, makes it metres, which the factor turns into client units. A width of 10 with
      // cells of 2 gives 20, halved to 10 when seamlineNotInside is 1, and an AOI 12 units wide
      // then caps it at 6.
      double w = group.featherWidthInMeters == 0 ? group.FeatherWidth * cellX
                                                 : group.FeatherWidth / conversionFactor;
      if (group.seamlineNotInside == 1) w *= 0.5;
      w = std::min(w, std::fabs(aoiEnvelope.XMax - aoiEnvelope.XMin) * 0.5);
      extent.Expand(w, false);
    }
    // Snapping follows the widening, so that the final edges, feather margin included, are the
    // ones that get fitted to the AOI's cells.
    extent = SnapEnvelopeToGrid(aoiEnvelope, extent, cellX, cellY);
    // The record borrows the entry, which stays owned by its group. It must not be used once the
    // store has discarded its groups, as Close does.
    record.item = hit.item;
    record.conversionFactor = conversionFactor;
    record.itemDataSize = hit.item->itemData.size;
    record.groupDataSize = hit.group->groupProperties.size;
    // The order is both X bounds and then both Y bounds, not the corner by corner order in which
    // the envelope constructor takes them.
    record.extent[0] = extent.XMin;
    record.extent[1] = extent.XMax;
    record.extent[2] = extent.YMin;
    record.extent[3] = extent.YMax;
    selection.push_back(std::move(record));
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// The search callback

int32_t TxRasterItemStore::CollectHit(void* context, const TarnexUtility::TxShapeRecord* record,
                                      int32_t /*recordId*/, const void* attribute, int16_t /*pass*/,
                                      uint32_t* /*hitCount*/) {
  // The layer calls this for each record it finds, with the SelectionCriteria of the running pass
  // as context. Problems are left in errorFlag and errorText, since there is no store here to
  // record them in; RunSelectionPass reads them after the search.
  auto* criteria = static_cast<SelectionCriteria*>(context);
  if (criteria == nullptr) return 0;
  if (!criteria->hits) {
    criteria->errorFlag = true;
    criteria->errorText = "Invalid search result buffer. ";
    return 0;
  }
  // Counted before any test on pixel size or item, so a count of zero means that the search met no
  // record at all, not that the filters dropped them. RunSelectionPass relies on that difference.
  ++criteria->recordCount;
  if (attribute == nullptr) {
    criteria->errorFlag = true;
    criteria->errorText = "Selected shape records attribute object is invalid. ";
    return 0;
  }
  // The layer hands back the attribute it was given, a group of this store.
  auto* group = static_cast<RasterBlobInfo*>(const_cast<void*>(attribute));
  const double p = criteria->searchPixelSize;
  // The group's range is a quick test that spares the walk through its items. A miss returns 1,
  // the same as a record that was handled normally, and leaves errorText untouched.
  if (!IsInClosedRange(group->pixelSizeRange.Low(), p, group->pixelSizeRange.High())) return 1;
  try {
    std::shared_ptr<const TarnexUtility::TxShapeRecord> shared;
    for (const std::unique_ptr<RasterItemEntry>& entry : group->items) {
      RasterItemEntry* item = entry.get();
      // An item must pass every test: enabled, not of the excluded derivation, the searched size
      // within its own range, and its own pixel size within the client's limits. The bounds
      // themselves are accepted.
      if (item == nullptr || !item->Enabled) continue;
      if (item->derivationCode == criteria->excludedDerivationMethod) continue;
      if (!IsInClosedRange(item->itemPixelSizeRange.Low(), p, item->itemPixelSizeRange.High()) ||
          !IsInClosedRange(criteria->rasterPixelSizeLow, item->PixelSize,
                           criteria->rasterPixelSizeHigh)) {
        continue;
      }
      std::unique_ptr<SearchHit> hit(new (std::nothrow) SearchHit());
      if (!hit) {
        criteria->errorFlag = true;
        criteria->errorText = kStoreOutOfMemoryText;
        return 0;
      }
      // The record is copied once, for the first accepted item, and shared by all hits of the
      // group. Records without an accepted item cost no copy. If the layer gave no record, the
      // hits carry null, which ClientFootprint checks for.
      if (!shared && record != nullptr) {
        shared = std::make_shared<TarnexUtility::TxShapeRecord>(*record);
      }
      hit->record = shared;
      hit->group = group;
      hit->item = item;
      criteria->hits->push_back(std::move(hit));
      // One accepted item with a feather width switches the whole search to feathered clipping in
      // ClaimCandidate. RunSelectionPass does not reset the flag between passes.
      if (!criteria->feathered && group->FeatherWidth > 0.0) criteria->feathered = true;
    }
  } catch (...) {
    // Exceptions end here and become an error flag, so that none travels through the layer's
    // search code, which is the caller.
    criteria->errorFlag = true;
    criteria->errorText = kStoreOutOfMemoryText;
    return 0;
  }
  if (criteria->hits->empty()) {
    // This text is set without errorFlag, since a later record may still bring a hit and clear it.
    // If none does, RunSelectionPass reports it as the reason for the empty result.
    criteria->errorText = "No raster item found in requested gsd range. ";
  } else {
    criteria->errorText.clear();
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// SelectRasterItem

int32_t TxRasterItemStore::SelectRasterItem(const char* groupId, const char* itemId,
                                            std::vector<SelectedRasterItem>* selection) {
  return RunOperation("SelectRasterItem", 0, [&]() REQUIRES(lock_) {
    return SelectRasterItemBody(groupId, itemId, selection);
  });
}

// Looks up one item by its ids and takes the group's shape unclipped, with no regard to AOI, pixel
// size or the Enabled flag. The record is appended, so unlike SelectRasterItems it keeps what the
// caller already has in the vector.
int32_t TxRasterItemStore::SelectRasterItemBody(const char* groupId, const char* itemId,
                                                std::vector<SelectedRasterItem>* selection) {
  if (groupId == nullptr || itemId == nullptr || selection == nullptr) {
    Fail(kStoreInvalidInputs, "Invalid inputs. ");
    return 0;
  }
  TxLayer* layer = FindLayerForPixelSize(0.0);
  if (layer == nullptr) return 0;
  RasterBlobInfo* group = FindRasterGroup(groupId);
  if (group == nullptr) {
    Fail(kStoreGroupNotFound, "Raster item group with id not found. ");
    return 0;
  }
  if (group->items.empty()) {
    Fail(kStoreGroupWithoutItems, "Raster item group does not contain any raster items. ");
    return 0;
  }
  const RasterItemEntry* item = nullptr;
  for (const std::unique_ptr<RasterItemEntry>& entry : group->items) {
    // The comparison is exact and case-sensitive, and the first match wins if an id occurs twice.
    if (entry && entry->ItemId == itemId) {
      item = entry.get();
      break;
    }
  }
  if (item == nullptr) {
    Fail(kStoreItemNotFound, "Raster item not found in raster item group. ");
    return 0;
  }
  TxShape shape;
  if (!layer->GetShape(group->recordId, shape)) {
    Fail(layer->GetLastErrorId(), layer->GetLastErrorText());
    return 0;
  }
  SelectedRasterItem record;
  if (!shape.ToPixmorPolygon(record.footprint)) {
    Fail(shape.GetLastErrorId(), shape.GetLastErrorText());
    return 0;
  }
  TxEnvelope extent;
  if (!shape.GetExtent(extent)) return 0;
  // Index 0 is the service side, matching the stored footprint, which is not projected here. A
  // factor of 0 counts as failure, because the record would carry an unusable conversion.
  const double f = ITrabex::GetConversionFactor(transformer_, 0, &status_);
  if (f == 0.0) return 0;
  record.item = item;
  record.conversionFactor = f;
  record.itemDataSize = item->itemData.size;
  record.groupDataSize = group->groupProperties.size;
  record.extent[0] = extent.XMin;
  record.extent[1] = extent.XMax;
  record.extent[2] = extent.YMin;
  record.extent[3] = extent.YMax;
  selection->push_back(std::move(record));
  return 1;
}

// ---------------------------------------------------------------------------------------------
// SelectRasterItems

int32_t TxRasterItemStore::SelectRasterItems(const Pixmor::Aoi* aoi,
                                             const Pixmor::Envelope* serviceExtent,
                                             int32_t* coverage,
                                             std::vector<SelectedRasterItem>* selection,
                                             std::vector<std::string>* candidateNames,
                                             std::vector<double>* searchedPixelSizes) {
  return RunOperation("SelectRasterItems", kSelectionFailed, [&]() REQUIRES(lock_) {
    return SelectRasterItemsBody(aoi, serviceExtent, coverage, selection, candidateNames,
                                 searchedPixelSizes);
  });
}

// The state of one SelectRasterItems call, handed from step to step.
struct TxRasterItemStore::SelectionRun {
  // Keeps references to the request and the caller's vector, so both must outlive the run. It
  // lives on the stack of SelectRasterItemsBody, within a single call.
  SelectionRun(const Pixmor::Aoi& request, std::vector<SelectedRasterItem>& chosen,
               std::vector<std::string>* names, std::vector<double>* sizes)
      : aoi(request),
        selection(chosen),
        candidateNames(names),
        searchedPixelSizes(sizes),
        aoiEnvelope(request) {}
  // Runs on every way out of the call. When a step before CreateSelectionCriteria fails, criteria
  // is still null here, so Destroy has to accept that.
  ~SelectionRun() { SelectionCriteria::Destroy(criteria); }
  SelectionRun(const SelectionRun&) = delete;
  SelectionRun& operator=(const SelectionRun&) = delete;

  // The request and where the answer goes.
  const Pixmor::Aoi& aoi;
  std::vector<SelectedRasterItem>& selection;
  std::vector<std::string>* candidateNames;
  std::vector<double>* searchedPixelSizes;

  // The AOI in the client SRS, and its cells.
  TxEnvelope aoiEnvelope;
  double cellX = 0.0;
  double cellY = 0.0;

  // The client SRS and how it meets the service SRS.
  TxCoordRef client;
  // When the two systems are the same, shapes are duplicated instead of projected, in both
  // directions.
  bool same = false;
  // Multiplying a length in client units by this gives metres; dividing does the reverse.
  double conversionFactor = 0.0;
  double clientTolerance = 0.0;
  int32_t projectionOption = -1;

  // The AOI as a rectangle in the client SRS, the part of it no chosen item covers yet, and the
  // shape the layer is searched with (in the service SRS).
  TxShape rectangle;
  // Shrinks with each claimed footprint and carries over from pass to pass, so a later pixel size
  // only fills the gaps the earlier ones left.
  TxShape remaining;
  TxShape search;
  double aoiArea = 0.0;
  // The uncovered area that the stop threshold is measured against: at first the whole AOI, then
  // what was left when the current pass began.
  double referenceArea = 0.0;
  double threshold = 0.0;
  // Kept beside the shape so that ClaimCandidates can test it for each hit without computing the
  // area again. It must be refreshed whenever the remaining shape changes.
  double remainingArea = 0.0;

  // The client's properties over the service defaults, and what the search makes of them.
  Global::NameValueMap properties;
  // Lifts two limits: the check of the first pixel size against the layer's range, and the cap on
  // selected items.
  bool unrestricted = false;
  std::vector<double> pixelSizes;
  std::unique_ptr<SelectionCriteria> criteria;
  bool seamlinesUsed = false;
  // Set only for SeamlineWithLock with a non-empty list. The lock list then only filters the
  // candidates, while seamlineMode orders them.
  bool withLock = false;
  int32_t seamlineMode = static_cast<int32_t>(OrderingMode::Northwest);
  size_t cap = 0;

  // The call's result once a step ends the call.
  int32_t result = kSelectionDone;

  [[nodiscard]] std::string Text(const char* key) const { return properties.GetValue(key); }
};

int32_t TxRasterItemStore::SelectRasterItemsBody(const Pixmor::Aoi* aoi,
                                                 const Pixmor::Envelope* serviceExtent,
                                                 int32_t* coverage,
                                                 std::vector<SelectedRasterItem>* selection,
                                                 std::vector<std::string>* candidateNames,
                                                 std::vector<double>* searchedPixelSizes) {
  // Written before any check, so a call that fails reports nothing covered instead of the caller's
  // old value.
  if (coverage != nullptr) *coverage = 2;
  if (!CheckSelectionArguments(aoi, serviceExtent, coverage, selection)) return kSelectionFailed;
  if (candidateNames != nullptr) candidateNames->clear();
  if (searchedPixelSizes != nullptr) searchedPixelSizes->clear();
  // The outputs are cleared only after the arguments were accepted; a call refused for its
  // arguments leaves their contents alone.
  selection->clear();

  TxLayer* layer = FindLayerForPixelSize(0.0);
  if (layer == nullptr || transformer_ == nullptr) return kSelectionFailed;

  SelectionRun run(*aoi, *selection, candidateNames, searchedPixelSizes);
  if (!ComputeAoiCellSize(run.aoiEnvelope, aoi->rows, aoi->columns, run.cellX, run.cellY)) {
    Fail(kStoreInvalidAoi, "Invalid AOI object. ");
    return kSelectionFailed;
  }
  // The steps build on each other. The client SRS and densification must be ready before the AOI
  // is projected, the projected shape may supply the pixel size, the first pixel size starts the
  // criteria, and the mosaic method then overrides the default ordering and may need the shape's
  // centre.
  if (!PrepareClientSrs(run, *serviceExtent)) return kSelectionFailed;
  if (!ProjectSelectionAoi(run)) return kSelectionFailed;
  // Returns the stored result rather than a fixed one, because a pixel size outside the service
  // range is unusable, not failed.
  if (!ReadSearchPixelSizes(run, *layer)) return run.result;
  if (!CreateSelectionCriteria(run)) return kSelectionFailed;
  ApplyMosaicMethod(run);

  // The passes, one per searched pixel size.
  for (size_t pass = 0; pass < run.pixelSizes.size(); ++pass) {
    const PassEnd end = RunSelectionPass(run, *layer, pass);
    // This exit skips the last steps: coverage keeps the 2 set at the start, and records from
    // earlier passes, if any, stay in the order they were chosen.
    if (end == PassEnd::kReturn) return run.result;
    if (end == PassEnd::kFinish) break;
  }

  // The end: coverage, and the first chosen record last.
  *coverage = ComputeCoverage((run.cellX + run.cellY) * 0.5, run.aoiArea, run.remainingArea);
  std::reverse(selection->begin(), selection->end());
  return kSelectionDone;
}

bool TxRasterItemStore::CheckSelectionArguments(const Pixmor::Aoi* aoi,
                                                const Pixmor::Envelope* serviceExtent,
                                                const int32_t* coverage,
                                                const std::vector<SelectedRasterItem>* selection) {
  if (aoi == nullptr) {
    Fail(kStoreInvalidAoi, "Invalid AOI object. ");
    return false;
  }
  if (selection == nullptr) {
    Fail(kStoreInvalidSelectionBuffer, "Invalid selection buffer object. ");
    return false;
  }
  // Equal bounds are accepted; only an inverted extent is refused.
  if (serviceExtent == nullptr || serviceExtent->XMax < serviceExtent->XMin ||
      serviceExtent->YMax < serviceExtent->YMin) {
    Fail(kStoreInvalidServiceExtent, "Service extent in client SRS provided is invalid. ");
    return false;
  }
  if (coverage == nullptr) {
    Fail(kStoreInvalidInputs, "Invalid inputs. ");
    return false;
  }
  return true;
}

bool TxRasterItemStore::PrepareClientSrs(SelectionRun& run, const Pixmor::Envelope& serviceExtent) {
  // A request without an SRS is taken to be in the service's own.
  const bool clientMade = run.aoi.srs.empty() ? DuplicateServiceCoordRef(run.client)
                                              : CreateClientCoordRef(run.aoi.srs, run.client);
  if (!clientMade) return false;

  run.same = transformer_->IsSameSrs() != 0;
  run.conversionFactor = ITrabex::GetConversionFactor(transformer_, 1, &status_);
  // The transformer belongs to the store and outlives the call, so both directions are reset;
  // otherwise a distance set for an earlier request would still apply when the systems are the
  // same.
  transformer_->SetParameter(0, TarnexUtility::kTrabexParamDensifyDistance, "-1");
  transformer_->SetParameter(1, TarnexUtility::kTrabexParamDensifyDistance, "-1");
  // A quarter of the sum is half the mean cell size: cells of 2 by 2 give a tolerance of 1 client
  // unit.
  run.clientTolerance = (run.cellX + run.cellY) * 0.25;
  if (!run.same) {
    // The tolerance goes from client units to metres and from there to service units, since the
    // densifier compares it with the projected outline.
    const double serviceTolerance = ITrabex::ConvertPixelSizeFromMeters(
        run.clientTolerance * run.conversionFactor, transformer_, 0, &status_);
    SrsXformerHelper helper(transformer_, 1, 0.0, 0.0, 0);
    int32_t count = 0;
    const double distance = CDensifier::ComputeDensificationDist(run.aoiEnvelope.ToPixmorPolygon(),
                                                                 &helper, serviceTolerance, count);
    const int32_t kind = transformer_->GetSrsKind(1);
    if (kind == TarnexUtility::kSrsKindGeographic) run.projectionOption = 3;
    SetDensifyDistance(1, kind, count, distance);
  }

  const TxEnvelope serviceExtentEnvelope(serviceExtent.XMin, serviceExtent.YMin, serviceExtent.XMax,
                                         serviceExtent.YMax);
  return SetClientXyDomain(serviceExtentEnvelope, run.aoiEnvelope, run.same ? 1 : 0, run.client);
}

bool TxRasterItemStore::ProjectSelectionAoi(SelectionRun& run) {
  TxEnvelope scaled;
  // If the scale cannot be applied, the unscaled envelope is used and the call goes on.
  if (!run.client.ApplyCoordRefScale(run.aoiEnvelope, scaled)) scaled = run.aoiEnvelope;
  if (!ProjectAoiToServiceSrs(scaled, run.client, run.same, run.projectionOption, run.rectangle,
                              run.remaining, run.search)) {
    return false;
  }
  run.aoiArea = run.remaining.Area();
  // The stop tests divide by this area, so zero, negative and NaN values must all end the call
  // here.
  if (!(run.aoiArea > 0.0)) {
    Fail(run.rectangle.GetLastErrorId(), run.rectangle.GetLastErrorText());
    Fail(kStoreInvalidExtent, "Invalid extent. ");
    Fail(kStoreInvalidCriteria, "Invalid selection criteria object. ");
    return false;
  }
  run.referenceArea = run.aoiArea;
  run.threshold = StopThreshold(run.cellX, run.cellY, run.referenceArea);
  run.remainingArea = run.aoiArea;
  return true;
}

bool TxRasterItemStore::ReadSearchPixelSizes(SelectionRun& run, const TxLayer& layer) {
  // The client's values are laid over a copy of the defaults, so the store's defaults never
  // change. If the update fails, the map is copied afresh to drop anything half applied, and the
  // call goes on with the error left in the status.
  run.properties = clientPropertyDefaults_;
  if (run.properties.UpdateUsing(run.aoi.clientProperties, true, std::string(), std::string()) ==
      0) {
    run.properties = clientPropertyDefaults_;
    Fail(kStoreUpdateFailed, "Updating default properties with client properties failed. ");
  }
  // Must come before ApplyMosaicMethod, which acts on whatever method name is in the map by then.
  RestrictRequestedMosaicMethodToAllowedList(run.properties, true, kSelectSource);
  run.unrestricted =
      StringUtility::toBoolean(run.Text("ClientProperties/UnrestrictedApplication"), false);

  // Sizes keep the order of the list, which is the order of the passes; those that are not
  // positive are dropped. "10;0;-1;2.5" gives two passes, 10 and then 2.5.
  for (const std::string& token :
       GeneralUtilityLib::split(run.Text("ClientProperties/SearchPixelSizes"), ";")) {
    const double size = StringUtility::toDouble(token, 0.0);
    if (size > 0.0) run.pixelSizes.push_back(size);
  }
  if (run.pixelSizes.empty()) {
    const double size = ComputeAoiPixelSizeInMeters(run.search, run.aoi.rows, run.aoi.columns);
    if (!(size > 0.0)) {
      Fail(kStoreInvalidPixelSize, "Pixel size requested is invalid. ");
      Fail(kStoreInvalidCriteria, "Invalid selection criteria object. ");
      run.result = kSelectionFailed;
      return false;
    }
    run.pixelSizes.push_back(size);
  }
  // Only the first size is tested against the layer's range, and an unrestricted request skips
  // even that.
  if (!run.unrestricted && !layer.IsInRange(run.pixelSizes.front())) {
    Fail(kStorePixelSizeOutOfRange, "Pixel size requested is outside the service range. ");
    Fail(kStoreInvalidCriteria, "Invalid selection criteria object. ");
    run.result = kSelectionUnusable;
    return false;
  }
  return true;
}

bool TxRasterItemStore::CreateSelectionCriteria(SelectionRun& run) {
  try {
    // The size given here is only a start; RunSelectionPass sets the size of its own pass before
    // each search.
    run.criteria = SelectionCriteria::Create(run.pixelSizes.front());
  } catch (const std::bad_alloc&) {
    Fail(kStoreOutOfMemory, kStoreOutOfMemoryText);
    return false;
  }
  SelectionCriteria& criteria = *run.criteria;
  criteria.excludedDerivationMethod =
      ParseDerivationMethod(run.Text("ClientProperties/ExcludeRasterItemType"), -1);
  // Without client limits the range runs from 0 to DBL_MAX and so lets any ordinary pixel size
  // through.
  criteria.rasterPixelSizeLow =
      StringUtility::toDouble(run.Text("ClientProperties/MinRasterPixelSize"), 0.0);
  criteria.rasterPixelSizeHigh =
      StringUtility::toDouble(run.Text("ClientProperties/MaxRasterPixelSize"), DBL_MAX);
  criteria.tileOrderBase.Parse(run.Text("ClientProperties/TileOrderBase"));
  // The ordering that stays in force when ApplyMosaicMethod does not recognise the method name.
  criteria.orderingMode = static_cast<int32_t>(OrderingMode::Center);

  // The cap on the number of selected items grows with the AOI above a million pixels.
  const int64_t m = maxRastersSelected_;
  // The product is taken before the division to keep fractions of a million. With a maximum of 20,
  // an AOI of 2000 by 2000 gives 80, while 500 by 500 gives 5 and so keeps the cap at 20.
  const int64_t q =
      m * static_cast<int64_t>(run.aoi.columns) * static_cast<int64_t>(run.aoi.rows) / 1000000;
  run.cap = static_cast<size_t>(q > m ? q : m);
  return true;
}

void TxRasterItemStore::ApplyMosaicMethod(SelectionRun& run) {
  SelectionCriteria& criteria = *run.criteria;
  run.seamlineMode =
      static_cast<int32_t>(zOrderFieldExists_ ? OrderingMode::ZOrder : OrderingMode::Northwest);
  const std::string method = run.Text("ClientProperties/MosaicMethod");
  auto is = [&method](const char* name) { return strcasecmp(method.c_str(), name) == 0; };
  if (is("Nadir")) {
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::Nadir);
    criteria.referencePoint = ExtentCentre(run.search);
  } else if (is("Seamline")) {
    criteria.orderingMode = run.seamlineMode;
    run.seamlinesUsed = true;
  } else if (is("Center")) {
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::Center);
  } else if (is("Northwest")) {
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::Northwest);
  } else if (is("Viewpoint")) {
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::Viewpoint);
    criteria.referencePoint = ViewpointInServiceSrs(run);
  } else if (is("LockRaster")) {
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::Lock);
    (void)ReadLockList(run);  // without a list the ordering falls back to Center
  } else if (is("SeamlineWithLock")) {
    // Lock is set first so that the list filters the candidates; FilterCandidates then switches to
    // the seamline ordering. With no list, ReadLockList falls back to Center, and plain footprints
    // are used instead of seamlines.
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::Lock);
    run.withLock = ReadLockList(run);
  } else if (is("ByAttribute")) {
    criteria.orderingMode = static_cast<int32_t>(OrderingMode::ByAttribute);
    const int32_t index = TileOrderFieldIndex(run.Text("ClientProperties/TileOrderField"));
    if (index < 0) {
      criteria.orderingMode = static_cast<int32_t>(OrderingMode::Center);
    } else {
      criteria.tileOrderFieldIndex = index;
      criteria.tileOrderBase.Parse(run.Text("ClientProperties/TileOrderBase"));
    }
  }
  // Tested after the whole chain, so that the fallbacks to Center, from a missing lock list or an
  // unknown field, also get their reference point.
  if (criteria.orderingMode == static_cast<int32_t>(OrderingMode::Center)) {
    criteria.referencePoint = ExtentCentre(run.search);
  }
}

bool TxRasterItemStore::ReadLockList(SelectionRun& run) {
  SelectionCriteria& criteria = *run.criteria;
  // Commas and semicolons both separate ids, even mixed: "3,5;7" gives 3, 5 and 7.
  criteria.lockList = GeneralUtilityLib::split(run.Text("ClientProperties/LockImageId"), ";,");
  if (!criteria.lockList.empty()) return true;
  Fail(kStoreNoLockList,
       "A comma or semicolon delimited image id list is missing, cannot apply Lock Image. ");
  criteria.orderingMode = static_cast<int32_t>(OrderingMode::Center);
  return false;
}

Pixmor::Point TxRasterItemStore::ViewpointInServiceSrs(const SelectionRun& run) {
  Pixmor::Point point;
  point.x = StringUtility::toDouble(run.Text("ClientProperties/ViewPointX"), 0.0);
  point.y = StringUtility::toDouble(run.Text("ClientProperties/ViewPointY"), 0.0);
  // A viewpoint within 0.01 of zero on both axes counts as not given, and the store's default
  // shift is applied to it.
  if (std::fabs(point.x) <= 0.01 && std::fabs(point.y) <= 0.01) {
    point.x += viewPointDefShiftX_ * run.conversionFactor;
    point.y += viewPointDefShiftY_ * run.conversionFactor;
  }
  if (!run.same && point.x != 0.0 && point.y != 0.0 &&
      !serviceCoordRef_.Project(transformer_, 1, point)) {
    point = Pixmor::Point();
  }
  return point;
}

int32_t TxRasterItemStore::TileOrderFieldIndex(const std::string& field) const {
  // An empty field name ends the loop at once and gives -1, which the caller turns into Center
  // ordering. Names are matched without regard to case.
  for (size_t i = 0; i < tileOrderFields_.size() && !field.empty(); ++i) {
    if (strcasecmp(tileOrderFields_[i].c_str(), field.c_str()) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

TxRasterItemStore::PassEnd TxRasterItemStore::RunSelectionPass(SelectionRun& run, TxLayer& layer,
                                                               size_t pass) {
  const bool last = pass + 1 == run.pixelSizes.size();
  auto endWith = [&run](int32_t result) {
    run.result = result;
    return PassEnd::kReturn;
  };
  // A failed pass hands on to the next one; the last one's failure is the call's.
  SelectionCriteria& criteria = *run.criteria;
  // FilterCandidates replaced Lock with the seamline mode in the previous pass. Without this
  // reset, later passes would skip the lock list and admit every item.
  if (run.withLock) criteria.orderingMode = static_cast<int32_t>(OrderingMode::Lock);
  // With transparency, items do not hide one another, so each pass searches the full AOI again.
  // Otherwise the search narrows to what is still uncovered, and ends once that is negligible.
  if (pass > 0 && !transparency_) {
    const double left = run.remaining.Area();
    if (left / run.referenceArea < run.threshold) return PassEnd::kFinish;
    if (!RebuildSearchShape(run)) return last ? endWith(kSelectionFailed) : PassEnd::kNextPass;
    // Rebased only after the search shape was rebuilt, so the threshold and the area it is
    // measured against always change together.
    run.referenceArea = left;
    run.threshold = StopThreshold(run.cellX, run.cellY, run.referenceArea);
  }

  // Each pass starts with an empty list of its own; CollectHit treats a missing list as an error.
  criteria.hits = std::make_unique<SearchHits>();
  criteria.recordCount = 0;
  criteria.errorFlag = false;
  criteria.errorText.clear();
  criteria.searchPixelSize = run.pixelSizes[pass];
  if (run.searchedPixelSizes != nullptr) run.searchedPixelSizes->push_back(run.pixelSizes[pass]);

  const bool found = layer.FindIntersectingTiles(run.search, CollectHit, &criteria);
  if (!found || criteria.errorFlag) {
    // No record met the search shape, which means there is nothing here rather than that the
    // search broke. As records are counted before the size tests, another pixel size would not
    // help either, so with an empty selection the call ends at once.
    if (criteria.recordCount == 0) {
      // Items chosen in earlier passes still make a selection.
      if (run.selection.empty()) {
        if (run.search.IntersectsWith(serviceEnvelope_)) {
          Fail(kStoreNothingSelected, "No rasters were selected for the selection criteria. ");
        } else {
          Fail(kStoreAoiOutside, "AOI requested is outside the service extent. ");
        }
        return endWith(kSelectionUnusable);
      }
      return PassEnd::kNextPass;
    }
    if (!found) {
      Fail(layer.GetLastErrorId(), layer.GetLastErrorText());
      Fail(kStoreSearchFailed, "Shape table search failed. ");
    } else {
      Fail(0, criteria.errorText);
      Fail(kStoreSearchAborted, "Search to select raster items aborted prematurely. ");
    }
    return last ? endWith(kSelectionFailed) : PassEnd::kNextPass;
  }

  // The filtered modes name every candidate the search found, the others the ordered ones.
  const bool filtered = IsFilteredMode(criteria.orderingMode);
  if (filtered) RecordCandidateNames(run);
  const size_t n = FilterCandidates(run);
  if (n == 0) {
    // The text, when present, is the callback's reason: records were met, but none had an item in
    // the requested size range.
    if (!criteria.errorText.empty()) {
      Fail(kStoreSearchAborted, criteria.errorText);
    } else {
      Fail(kStoreNothingSelected, "No rasters were selected for the selection criteria. ");
    }
    // An empty last pass is harmless if earlier passes chose something; the loop then ends
    // normally and the call succeeds.
    return last && run.selection.empty() ? endWith(kSelectionUnusable) : PassEnd::kNextPass;
  }
  if (!criteria.OrderCandidates()) {
    Fail(kStoreOrderingFailed, "Failure while ordering records. ");
    return last ? endWith(kSelectionFailed) : PassEnd::kNextPass;
  }
  if (!filtered) RecordCandidateNames(run);
  // ClaimCandidates returns false only when the cap was exceeded, and that ends the call even if
  // sizes remain.
  return ClaimCandidates(run, n) ? PassEnd::kNextPass : endWith(kSelectionUnusable);
}

// Carries the uncovered part from the client SRS to the service SRS for the next search. It is
// built in a separate shape, so a failure leaves the previous search shape in place.
bool TxRasterItemStore::RebuildSearchShape(SelectionRun& run) {
  TxShape rebuilt;
  const bool rebuiltOk = run.same
                             ? run.remaining.Duplicate(rebuilt)
                             : run.remaining.ProjectEx(serviceCoordRef_, transformer_, 1, rebuilt);
  if (!rebuiltOk) {
    Fail(run.remaining.GetLastErrorId(), run.remaining.GetLastErrorText());
    if (!run.same) {
      Fail(kStoreModifySrs, "Failed to modify SRS of shape object. ");
      Fail(kStoreClientToService,
           "An attempt to transform data in client SRS to service SRS failed. ");
    }
    return false;
  }
  run.search = std::move(rebuilt);
  return true;
}

bool TxRasterItemStore::IsFilteredMode(int32_t mode) {
  return mode == static_cast<int32_t>(OrderingMode::ByAttribute) ||
         mode == static_cast<int32_t>(OrderingMode::Lock);
}

// Names are appended, so over several passes the list holds the candidates of each in turn, and
// one item can appear more than once.
void TxRasterItemStore::RecordCandidateNames(SelectionRun& run) {
  if (run.candidateNames == nullptr) return;
  for (const auto& hit : *run.criteria->hits) run.candidateNames->push_back(CandidateName(*hit));
}

size_t TxRasterItemStore::FilterCandidates(SelectionRun& run) {
  SelectionCriteria& criteria = *run.criteria;
  const int32_t mode = criteria.orderingMode;
  if (mode == static_cast<int32_t>(OrderingMode::Lock)) {
    // A filter that fails counts as no candidates, which the pass reports in the same way as an
    // empty search.
    const size_t n = criteria.FilterByLockList() ? criteria.hits->size() : 0;
    if (run.withLock) {
      run.seamlinesUsed = true;
      // From here on the lock has done its work: OrderCandidates sorts by the seamline mode, and
      // ClientFootprint fetches seamlines instead of footprints.
      criteria.orderingMode = run.seamlineMode;
    }
    return n;
  }
  if (mode == static_cast<int32_t>(OrderingMode::ByAttribute)) {
    return criteria.FilterByAttribute() ? criteria.hits->size() : 0;
  }
  return criteria.hits->size();
}

bool TxRasterItemStore::ClaimCandidates(SelectionRun& run, size_t n) {
  const SearchHits& hits = *run.criteria->hits;
  FootprintDensify densify;
  // The second bound keeps the index valid should ordering leave fewer hits than were counted
  // before it.
  for (size_t c = 0; c < n && c < hits.size(); ++c) {
    // Candidates come in order of preference, so once the rest of the AOI is negligible the lower
    // ones would add nothing visible. With transparency they still show through, so all are tried.
    if (!transparency_ && run.remainingArea / run.referenceArea < run.threshold) break;
    const SearchHit& hit = *hits[c];
    TxShape clientFootprint;
    // A hit whose shape cannot be obtained or projected is skipped, and the remaining candidates
    // still get their chance.
    if (!ClientFootprint(run, hit, densify, clientFootprint)) continue;
    if (!ClaimCandidate(run, hit, clientFootprint)) return false;
  }
  return true;
}

bool TxRasterItemStore::ClientFootprint(const SelectionRun& run, const SearchHit& hit,
                                        FootprintDensify& densify, TxShape& clientFootprint) {
  TxShape footprint;
  // A group without a usable seamline is left out; there is no fallback to its footprint in this
  // mode.
  if (run.seamlinesUsed) {
    if (hit.group == nullptr || !GetSeamline(*hit.group, footprint)) return false;
  } else {
    if (hit.record == nullptr) return false;
    footprint = hit.record->shape;
  }
  if (run.same) return footprint.Duplicate(clientFootprint);

  if (!densify.set) {
    // The first footprint of the pass decides the densification of the way back.
    Pixmor::Polygon outline;
    double distance = -1.0;
    if (footprint.ToPixmorPolygon(outline)) {
      SrsXformerHelper helper(transformer_, 0, 0.0, 0.0, 0);
      // The way back ends in the client SRS, so the client tolerance applies here, where
      // PrepareClientSrs used the service one.
      distance = CDensifier::ComputeDensificationDist(outline, &helper, run.clientTolerance,
                                                      densify.count);
    }
    densify.kind = transformer_->GetSrsKind(0);
    SetDensifyDistance(0, densify.kind, densify.count, distance);
    densify.set = true;
  }
  bool projected = false;
  // Project is tried only when the outline needs no densifying and its extent passes the span
  // check for the service SRS. In all other cases, and when Project fails, ProjectEx does the
  // work.
  if (densify.count <= 1 && IsExtentWithinSpan(densify.kind, footprint)) {
    projected = footprint.Project(run.client, transformer_, 0, clientFootprint);
  }
  if (!projected) projected = footprint.ProjectEx(run.client, transformer_, 0, clientFootprint);
  if (!projected) {
    Fail(footprint.GetLastErrorId(), footprint.GetLastErrorText());
    Fail(kStoreModifySrs, "Failed to modify SRS of shape object. ");
    Fail(kStoreServiceToClient,
         "An attempt to transform data in service SRS to client SRS failed. ");
    return false;
  }
  return true;
}

// Clips a footprint, appends its record and takes the footprint off the uncovered part. It returns
// false only when the cap is exceeded; an item that meets nothing or cannot be appended returns
// true, so that the next candidate is tried.
bool TxRasterItemStore::ClaimCandidate(SelectionRun& run, const SearchHit& hit,
                                       const TxShape& clientFootprint) {
  const bool feathered = run.criteria->feathered;
  TxShapeArray a;
  TxShapeArray b;
  bool met = false;
  // Here a is the part that goes into the record and b the part that is still uncovered. With
  // transparency the record is clipped to the whole AOI, so overlapping items keep their full
  // polygons.
  if (transparency_) {
    met = run.rectangle.Intersects(clientFootprint, a);
    if (met && feathered) met = run.remaining.Intersects(clientFootprint, b);
  } else if (feathered) {
    // The uncovered part is tested first, so an item fully hidden by earlier ones is dropped
    // without the second intersection.
    met = run.remaining.Intersects(clientFootprint, b) &&
          run.rectangle.Intersects(clientFootprint, a);
  } else {
    met = run.remaining.Intersects(clientFootprint, a);
  }
  if (!met || a.Count() == 0 || (feathered && b.Count() == 0)) return true;
  const TxShape& clip = a.Get(0);
  // For feathered items the record's polygon includes the overlap with items chosen earlier, while
  // its extent starts from the uncovered part alone.
  const TxShape& visible = feathered ? b.Get(0) : clip;
  TxEnvelope visibleExtent;
  if (!visible.GetExtent(visibleExtent)) visibleExtent.MakeEmpty();

  if (!AppendSelectedRasterItem(hit, clip, visibleExtent, run.seamlinesUsed, run.conversionFactor,
                                run.aoiEnvelope, run.cellX, run.cellY, run.selection)) {
    // Nothing was appended, so the uncovered part must stay as it is and later candidates can
    // still fill this place.
    return true;
  }
  // Tested after the append, so with a cap of 20 the twentieth item is fine and the twenty-first
  // empties the whole selection, including what earlier passes chose.
  if (!run.unrestricted && run.selection.size() > run.cap) {
    Fail(kStoreTooManyRasters, "Number of selected rasters exceeds the maximum rasters allowed. ");
    run.selection.clear();
    return false;
  }
  // What is left loses the footprint: the same as losing the visible part where that is the
  // footprint's part of what is left, and cheaper (the footprint has a few corners and no edge in
  // common with what is left, while the visible part shares its edges).
  const bool visibleIsRemainingPart = !transparency_ || feathered;
  if (!run.remaining.Difference(visibleIsRemainingPart ? clientFootprint : visible)) {
    Fail(run.remaining.GetLastErrorId(), run.remaining.GetLastErrorText());
  } else {
    // Updated only after a successful subtraction; if that fails, the item stays selected and the
    // old area still drives the stop test and the coverage.
    run.remainingArea = run.remaining.Area();
  }
  return true;
}

}  // namespace QUARLO::Veldra::ServiceCore
