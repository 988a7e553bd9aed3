// Selection of the raster items that cover an area of interest, and the search callback.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "outside/ambrel/property_conversions.h"
#include "outside/trabex/densifier.h"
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

std::string CandidateName(const SearchHit& hit) {
  return hit.group->RasterId + "." + hit.item->ItemId;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Small routines

bool TxRasterItemStore::ComputeAoiCellSize(const TxEnvelope& envelope, uint32_t rows,
                                           uint32_t columns, double& cellX, double& cellY) {
  cellX = 0.0;
  cellY = 0.0;
  if (rows == 0 || columns == 0) return false;
  const double height = std::fabs(envelope.YMax - envelope.YMin);
  const double width = std::fabs(envelope.XMax - envelope.XMin);
  if (!(height > 0.0) || !(width > 0.0)) return false;
  cellX = width / columns;
  cellY = height / rows;
  return true;
}

double TxRasterItemStore::ComputeAoiPixelSizeInMeters(const TxShape& shape, uint32_t rows,
                                                      uint32_t columns) {
  try {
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
  } catch (...) {
    FailUnknown();
    return -1.0;
  }
}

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

int32_t TxRasterItemStore::ComputeCoverage(double meanCellSize, double aoiArea,
                                           double remainingArea) {
  const double h = meanCellSize * 0.5;
  if (h > remainingArea) return 0;
  if (aoiArea - h < remainingArea) return 2;
  return 1;
}

bool TxRasterItemStore::ProjectAoiToServiceSrs(const TxEnvelope& envelope, const TxCoordRef& client,
                                               bool same, int32_t projectionOption,
                                               TxShape& rectangle, TxShape& remaining,
                                               TxShape& search) {
  try {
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
  } catch (...) {
    FailUnknown();
    return false;
  }
}

bool TxRasterItemStore::AppendSelectedRasterItem(const SearchHit& hit, const TxShape& clip,
                                                 const TxEnvelope& visibleExtent,
                                                 bool seamlinesUsed, double conversionFactor,
                                                 const TxEnvelope& aoiEnvelope, double cellX,
                                                 double cellY,
                                                 std::vector<SelectedRasterItem>& selection) {
  try {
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
    if (visibleExtent.XMin > visibleExtent.XMax || visibleExtent.YMin > visibleExtent.YMax) {
      Fail(kStoreEmptyExtent, "Empty extent. ");
      return false;
    }
    TxEnvelope extent = visibleExtent;
    if (seamlinesUsed) {
      const RasterBlobInfo& group = *hit.group;
      double w = group.featherWidthInMeters == 0 ? group.FeatherWidth * cellX
                                                 : group.FeatherWidth / conversionFactor;
      if (group.seamlineNotInside == 1) w *= 0.5;
      w = std::min(w, std::fabs(aoiEnvelope.XMax - aoiEnvelope.XMin) * 0.5);
      extent.Expand(w, false);
    }
    extent = SnapEnvelopeToGrid(aoiEnvelope, extent, cellX, cellY);
    record.item = hit.item;
    record.conversionFactor = conversionFactor;
    record.itemDataSize = hit.item->itemData.size;
    record.groupDataSize = hit.group->groupProperties.size;
    record.extent[0] = extent.XMin;
    record.extent[1] = extent.XMax;
    record.extent[2] = extent.YMin;
    record.extent[3] = extent.YMax;
    selection.push_back(std::move(record));
    return true;
  } catch (...) {
    FailUnknown();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The search callback

int32_t TxRasterItemStore::CollectHit(void* context, const TarnexUtility::TxShapeRecord* record,
                                      int32_t /*recordId*/, const void* attribute, int16_t /*pass*/,
                                      uint32_t* /*hitCount*/) {
  auto* criteria = static_cast<SelectionCriteria*>(context);
  if (criteria == nullptr) return 0;
  if (!criteria->hits) {
    criteria->errorFlag = true;
    criteria->errorText = "Invalid search result buffer. ";
    return 0;
  }
  ++criteria->recordCount;
  if (attribute == nullptr) {
    criteria->errorFlag = true;
    criteria->errorText = "Selected shape records attribute object is invalid. ";
    return 0;
  }
  // The layer hands back the attribute it was given, a group of this store.
  auto* group = static_cast<RasterBlobInfo*>(const_cast<void*>(attribute));
  const double p = criteria->searchPixelSize;
  if (!IsInClosedRange(group->pixelSizeRange.Low(), p, group->pixelSizeRange.High())) return 1;
  try {
    for (const std::unique_ptr<RasterItemEntry>& entry : group->items) {
      RasterItemEntry* item = entry.get();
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
      hit->record = record;
      hit->group = group;
      hit->item = item;
      criteria->hits->push_back(std::move(hit));
      if (!criteria->feathered && group->FeatherWidth > 0.0) criteria->feathered = true;
    }
  } catch (...) {
    criteria->errorFlag = true;
    criteria->errorText = kStoreOutOfMemoryText;
    return 0;
  }
  if (criteria->hits->empty()) {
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
  return RunOperation("SelectRasterItem", 0,
                      [&] { return SelectRasterItemBody(groupId, itemId, selection); });
}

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
  return RunOperation("SelectRasterItems", -1, [&] {
    return SelectRasterItemsBody(aoi, serviceExtent, coverage, selection, candidateNames,
                                 searchedPixelSizes);
  });
}

int32_t TxRasterItemStore::SelectRasterItemsBody(const Pixmor::Aoi* aoi,
                                                 const Pixmor::Envelope* serviceExtent,
                                                 int32_t* coverage,
                                                 std::vector<SelectedRasterItem>* selection,
                                                 std::vector<std::string>* candidateNames,
                                                 std::vector<double>* searchedPixelSizes) {
  // Set-up.
  if (coverage != nullptr) *coverage = 2;
  if (aoi == nullptr) {
    Fail(kStoreInvalidAoi, "Invalid AOI object. ");
    return -1;
  }
  if (selection == nullptr) {
    Fail(kStoreInvalidSelectionBuffer, "Invalid selection buffer object. ");
    return -1;
  }
  if (serviceExtent == nullptr || serviceExtent->XMax < serviceExtent->XMin ||
      serviceExtent->YMax < serviceExtent->YMin) {
    Fail(kStoreInvalidServiceExtent, "Service extent in client SRS provided is invalid. ");
    return -1;
  }
  if (coverage == nullptr) {
    Fail(kStoreInvalidInputs, "Invalid inputs. ");
    return -1;
  }
  if (candidateNames != nullptr) candidateNames->clear();
  if (searchedPixelSizes != nullptr) searchedPixelSizes->clear();
  selection->clear();

  TxLayer* layer = FindLayerForPixelSize(0.0);
  if (layer == nullptr || transformer_ == nullptr) return -1;

  const TxEnvelope aoiEnvelope(*aoi);
  double cellX = 0.0;
  double cellY = 0.0;
  if (!ComputeAoiCellSize(aoiEnvelope, aoi->rows, aoi->columns, cellX, cellY)) {
    Fail(kStoreInvalidAoi, "Invalid AOI object. ");
    return -1;
  }

  TxCoordRef client;
  const bool clientMade =
      aoi->srs.empty() ? DuplicateServiceCoordRef(client) : CreateClientCoordRef(aoi->srs, client);
  if (!clientMade) return -1;

  const bool same = transformer_->IsSameSrs() != 0;
  const double f = ITrabex::GetConversionFactor(transformer_, 1, &status_);
  transformer_->SetParameter(0, TarnexUtility::kTrabexParamDensifyDistance, "-1");
  transformer_->SetParameter(1, TarnexUtility::kTrabexParamDensifyDistance, "-1");
  int32_t projectionOption = -1;
  const double clientTolerance = (cellX + cellY) * 0.25;
  if (!same) {
    const double serviceTolerance =
        ITrabex::ConvertPixelSizeFromMeters(clientTolerance * f, transformer_, 0, &status_);
    SrsXformerHelper helper(transformer_, 1, 0.0, 0.0, 0);
    int32_t count = 0;
    const double distance = CDensifier::ComputeDensificationDist(aoiEnvelope.ToPixmorPolygon(),
                                                                 &helper, serviceTolerance, count);
    const int32_t kind = transformer_->GetSrsKind(1);
    if (kind == TarnexUtility::kSrsKindGeographic) projectionOption = 3;
    SetDensifyDistance(1, kind, count, distance);
  }

  const TxEnvelope serviceExtentEnvelope(serviceExtent->XMin, serviceExtent->YMin,
                                         serviceExtent->XMax, serviceExtent->YMax);
  if (!SetClientXyDomain(serviceExtentEnvelope, aoiEnvelope, same ? 1 : 0, client)) return -1;

  TxEnvelope scaled;
  if (!client.ApplyCoordRefScale(aoiEnvelope, scaled)) scaled = aoiEnvelope;

  TxShape rectangle;
  TxShape remaining;
  TxShape search;
  if (!ProjectAoiToServiceSrs(scaled, client, same, projectionOption, rectangle, remaining,
                              search)) {
    return -1;
  }
  const double aoiArea = remaining.Area();
  if (!(aoiArea > 0.0)) {
    Fail(rectangle.GetLastErrorId(), rectangle.GetLastErrorText());
    Fail(kStoreInvalidExtent, "Invalid extent. ");
    Fail(kStoreInvalidCriteria, "Invalid selection criteria object. ");
    return -1;
  }
  double referenceArea = aoiArea;
  double threshold = StopThreshold(cellX, cellY, referenceArea);
  double remainingArea = aoiArea;

  Global::NameValueMap properties = clientPropertyDefaults_;
  if (properties.UpdateUsing(aoi->clientProperties, true, std::string(), std::string()) == 0) {
    properties = clientPropertyDefaults_;
    Fail(kStoreUpdateFailed, "Updating default properties with client properties failed. ");
  }
  RestrictRequestedMosaicMethodToAllowedList(properties, true, kSelectSource);
  auto text = [&properties](const char* key) { return properties.GetValue(key); };
  const bool unrestricted =
      StringUtility::toBoolean(text("ClientProperties/UnrestrictedApplication"), false);

  std::vector<double> pixelSizes;
  for (const std::string& token :
       GeneralUtilityLib::split(text("ClientProperties/SearchPixelSizes"), ";")) {
    const double size = StringUtility::toDouble(token, 0.0);
    if (size > 0.0) pixelSizes.push_back(size);
  }
  if (pixelSizes.empty()) {
    const double size = ComputeAoiPixelSizeInMeters(search, aoi->rows, aoi->columns);
    if (!(size > 0.0)) {
      Fail(kStoreInvalidPixelSize, "Pixel size requested is invalid. ");
      Fail(kStoreInvalidCriteria, "Invalid selection criteria object. ");
      return -1;
    }
    pixelSizes.push_back(size);
  }
  if (!unrestricted && !layer->IsInRange(pixelSizes.front())) {
    Fail(kStorePixelSizeOutOfRange, "Pixel size requested is outside the service range. ");
    Fail(kStoreInvalidCriteria, "Invalid selection criteria object. ");
    return 1;
  }

  std::unique_ptr<SelectionCriteria> criteria;
  try {
    criteria = SelectionCriteria::Create(pixelSizes.front());
  } catch (const std::bad_alloc&) {
    Fail(kStoreOutOfMemory, kStoreOutOfMemoryText);
    return -1;
  }
  struct CriteriaGuard {
    std::unique_ptr<SelectionCriteria>& held;
    ~CriteriaGuard() { SelectionCriteria::Destroy(held); }
  } criteriaGuard{criteria};

  criteria->excludedDerivationMethod =
      ParseDerivationMethod(text("ClientProperties/ExcludeRasterItemType"), -1);
  criteria->rasterPixelSizeLow =
      StringUtility::toDouble(text("ClientProperties/MinRasterPixelSize"), 0.0);
  criteria->rasterPixelSizeHigh =
      StringUtility::toDouble(text("ClientProperties/MaxRasterPixelSize"), DBL_MAX);
  criteria->tileOrderBase.Parse(text("ClientProperties/TileOrderBase"));
  criteria->orderingMode = static_cast<int32_t>(OrderingMode::Center);

  // The mosaic method decides the ordering mode.
  bool seamlinesUsed = false;
  bool withLock = false;
  const int32_t seamlineMode =
      static_cast<int32_t>(zOrderFieldExists_ ? OrderingMode::ZOrder : OrderingMode::Northwest);
  const std::string method = text("ClientProperties/MosaicMethod");
  auto is = [&method](const char* name) { return strcasecmp(method.c_str(), name) == 0; };
  auto readLockList = [&] {
    criteria->lockList = GeneralUtilityLib::split(text("ClientProperties/LockImageId"), ";,");
    if (!criteria->lockList.empty()) return true;
    Fail(kStoreNoLockList,
         "A comma or semicolon delimited image id list is missing, cannot apply Lock Image. ");
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Center);
    return false;
  };
  if (is("Nadir")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Nadir);
    criteria->referencePoint = ExtentCentre(search);
  } else if (is("Seamline")) {
    criteria->orderingMode = seamlineMode;
    seamlinesUsed = true;
  } else if (is("Center")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Center);
  } else if (is("Northwest")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Northwest);
  } else if (is("Viewpoint")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Viewpoint);
    Pixmor::Point point;
    point.x = StringUtility::toDouble(text("ClientProperties/ViewPointX"), 0.0);
    point.y = StringUtility::toDouble(text("ClientProperties/ViewPointY"), 0.0);
    if (std::fabs(point.x) <= 0.01 && std::fabs(point.y) <= 0.01) {
      point.x += viewPointDefShiftX_ * f;
      point.y += viewPointDefShiftY_ * f;
    }
    if (!same && point.x != 0.0 && point.y != 0.0 &&
        !serviceCoordRef_.Project(transformer_, 1, point)) {
      point = Pixmor::Point();
    }
    criteria->referencePoint = point;
  } else if (is("LockRaster")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Lock);
    readLockList();
  } else if (is("SeamlineWithLock")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::Lock);
    withLock = readLockList();
  } else if (is("ByAttribute")) {
    criteria->orderingMode = static_cast<int32_t>(OrderingMode::ByAttribute);
    const std::string field = text("ClientProperties/TileOrderField");
    int32_t index = -1;
    for (size_t i = 0; i < tileOrderFields_.size() && !field.empty(); ++i) {
      if (strcasecmp(tileOrderFields_[i].c_str(), field.c_str()) == 0) {
        index = static_cast<int32_t>(i);
        break;
      }
    }
    if (index < 0) {
      criteria->orderingMode = static_cast<int32_t>(OrderingMode::Center);
    } else {
      criteria->tileOrderFieldIndex = index;
      criteria->tileOrderBase.Parse(text("ClientProperties/TileOrderBase"));
    }
  }
  if (criteria->orderingMode == static_cast<int32_t>(OrderingMode::Center)) {
    criteria->referencePoint = ExtentCentre(search);
  }

  // The cap on the number of selected items grows with the AOI above a million pixels.
  const int64_t m = maxRastersSelected_;
  const int64_t q =
      m * static_cast<int64_t>(aoi->columns) * static_cast<int64_t>(aoi->rows) / 1000000;
  const size_t cap = static_cast<size_t>(q > m ? q : m);

  // The passes, one per searched pixel size.
  for (size_t pass = 0; pass < pixelSizes.size(); ++pass) {
    const bool last = pass + 1 == pixelSizes.size();
    if (withLock) criteria->orderingMode = static_cast<int32_t>(OrderingMode::Lock);
    if (pass > 0 && !transparency_) {
      const double left = remaining.Area();
      if (left / referenceArea < threshold) break;
      TxShape rebuilt;
      const bool rebuiltOk = same ? remaining.Duplicate(rebuilt)
                                  : remaining.ProjectEx(serviceCoordRef_, transformer_, 1, rebuilt);
      if (!rebuiltOk) {
        Fail(remaining.GetLastErrorId(), remaining.GetLastErrorText());
        if (!same) {
          Fail(kStoreModifySrs, "Failed to modify SRS of shape object. ");
          Fail(kStoreClientToService,
               "An attempt to transform data in client SRS to service SRS failed. ");
        }
        if (last) return -1;
        continue;
      }
      search = std::move(rebuilt);
      referenceArea = left;
      threshold = StopThreshold(cellX, cellY, referenceArea);
    }

    criteria->hits = std::make_unique<SearchHits>();
    criteria->recordCount = 0;
    criteria->errorFlag = false;
    criteria->errorText.clear();
    criteria->searchPixelSize = pixelSizes[pass];
    if (searchedPixelSizes != nullptr) searchedPixelSizes->push_back(pixelSizes[pass]);

    const bool found = layer->FindIntersectingTiles(search, CollectHit, criteria.get());
    auto nothingFound = [&]() -> int32_t {
      if (search.IntersectsWith(serviceEnvelope_)) {
        Fail(kStoreNothingSelected, "No rasters were selected for the selection criteria. ");
      } else {
        Fail(kStoreAoiOutside, "AOI requested is outside the service extent. ");
      }
      return 1;
    };
    if (!found || criteria->errorFlag) {
      if (criteria->recordCount == 0) {
        // Items chosen in earlier passes still make a selection.
        if (selection->empty()) return nothingFound();
        if (last) break;
        continue;
      }
      if (!found) {
        Fail(layer->GetLastErrorId(), layer->GetLastErrorText());
        Fail(kStoreSearchFailed, "Shape table search failed. ");
      } else {
        Fail(0, criteria->errorText);
        Fail(kStoreSearchAborted, "Search to select raster items aborted prematurely. ");
      }
      if (last) return -1;
      continue;
    }

    const int32_t mode = criteria->orderingMode;
    const bool filtered = mode == static_cast<int32_t>(OrderingMode::ByAttribute) ||
                          mode == static_cast<int32_t>(OrderingMode::Lock);
    if (filtered && candidateNames != nullptr) {
      for (const auto& hit : *criteria->hits) candidateNames->push_back(CandidateName(*hit));
    }
    size_t n = criteria->hits->size();
    if (mode == static_cast<int32_t>(OrderingMode::Lock)) {
      n = criteria->FilterByLockList() ? criteria->hits->size() : 0;
      if (withLock) {
        seamlinesUsed = true;
        criteria->orderingMode = seamlineMode;
      }
    } else if (mode == static_cast<int32_t>(OrderingMode::ByAttribute)) {
      n = criteria->FilterByAttribute() ? criteria->hits->size() : 0;
    }
    if (n == 0) {
      if (!criteria->errorText.empty()) {
        Fail(kStoreSearchAborted, criteria->errorText);
      } else {
        Fail(kStoreNothingSelected, "No rasters were selected for the selection criteria. ");
      }
      if (last) {
        if (selection->empty()) return 1;
        break;
      }
      continue;
    }
    if (!criteria->OrderCandidates()) {
      Fail(kStoreOrderingFailed, "Failure while ordering records. ");
      if (last) return -1;
      continue;
    }
    if (!filtered && candidateNames != nullptr) {
      for (const auto& hit : *criteria->hits) candidateNames->push_back(CandidateName(*hit));
    }

    // The walk: each candidate claims the part of the AOI that is still uncovered.
    bool densifySet = false;
    int32_t densifyCount = 0;
    int32_t densifyKind = TarnexUtility::kSrsKindNone;
    for (size_t c = 0; c < n && c < criteria->hits->size(); ++c) {
      const SearchHit& hit = *(*criteria->hits)[c];
      if (!transparency_ && remainingArea / referenceArea < threshold) break;
      TxShape footprint;
      if (seamlinesUsed) {
        if (hit.group == nullptr || !GetSeamline(*hit.group, footprint)) continue;
      } else {
        if (hit.record == nullptr) continue;
        footprint = hit.record->shape;
      }
      TxShape clientFootprint;
      if (same) {
        if (!footprint.Duplicate(clientFootprint)) continue;
      } else {
        if (!densifySet) {
          Pixmor::Polygon outline;
          double distance = -1.0;
          if (footprint.ToPixmorPolygon(outline)) {
            SrsXformerHelper helper(transformer_, 0, 0.0, 0.0, 0);
            distance = CDensifier::ComputeDensificationDist(outline, &helper, clientTolerance,
                                                            densifyCount);
          }
          densifyKind = transformer_->GetSrsKind(0);
          SetDensifyDistance(0, densifyKind, densifyCount, distance);
          densifySet = true;
        }
        bool projected = false;
        if (densifyCount <= 1 && IsExtentWithinSpan(densifyKind, footprint)) {
          projected = footprint.Project(client, transformer_, 0, clientFootprint);
        }
        if (!projected) projected = footprint.ProjectEx(client, transformer_, 0, clientFootprint);
        if (!projected) {
          Fail(footprint.GetLastErrorId(), footprint.GetLastErrorText());
          Fail(kStoreModifySrs, "Failed to modify SRS of shape object. ");
          Fail(kStoreServiceToClient,
               "An attempt to transform data in service SRS to client SRS failed. ");
          continue;
        }
      }

      const bool feathered = criteria->feathered;
      TxShapeArray a;
      TxShapeArray b;
      bool met = false;
      if (transparency_) {
        met = rectangle.Intersects(clientFootprint, a);
        if (met && feathered) met = remaining.Intersects(clientFootprint, b);
      } else if (feathered) {
        met = remaining.Intersects(clientFootprint, b) && rectangle.Intersects(clientFootprint, a);
      } else {
        met = remaining.Intersects(clientFootprint, a);
      }
      if (!met || a.Count() == 0 || (feathered && b.Count() == 0)) continue;
      const TxShape& clip = a.Get(0);
      const TxShape& visible = feathered ? b.Get(0) : clip;
      TxEnvelope visibleExtent;
      if (!visible.GetExtent(visibleExtent)) visibleExtent.MakeEmpty();

      if (!AppendSelectedRasterItem(hit, clip, visibleExtent, seamlinesUsed, f, aoiEnvelope, cellX,
                                    cellY, *selection)) {
        continue;
      }
      if (!unrestricted && selection->size() > cap) {
        Fail(kStoreTooManyRasters,
             "Number of selected rasters exceeds the maximum rasters allowed. ");
        selection->clear();
        return 1;
      }
      if (!remaining.Difference(visible)) {
        Fail(remaining.GetLastErrorId(), remaining.GetLastErrorText());
      } else {
        remainingArea = remaining.Area();
      }
    }
  }

  // The end: coverage, and the first chosen record last.
  *coverage = ComputeCoverage((cellX + cellY) * 0.5, aoiArea, remainingArea);
  std::reverse(selection->begin(), selection->end());
  return 0;
}

}  // namespace QUARLO::Veldra::ServiceCore
