// One mosaic image: selection by the store, items read through the orthorectification plug-in,
// laid down in the store's order, clipped by the pixel-centre rule.
#include "mosaic/mosaic_request.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "mosaic/elevation_sampler.h"
#include "mosaic/engine.h"
#include "mosaic/grid_spacing.h"
#include "mosaic/host_workspace.h"
#include "mosaic/pooled_raster.h"
#include "outside/ambrel/buffer_allocator.h"
#include "outside_raster/ostrane/rpc_geo_transformer.h"
#include "outside_raster/rasterhost/process_module.h"
#include "rasterprocess/raster_interfaces.h"
#include "store/raster_records.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;

// Each of these codes goes with a request that fails as a whole. An item that is merely left out
// gets no code here but a reason in its UsedItem.
constexpr int32_t kSelectionFailed = 0xC140;
constexpr int32_t kTooManyItems = 0xC141;
constexpr int32_t kNoMemory = 0xC142;
constexpr int32_t kBadProperty = 0xC143;
constexpr int32_t kNoExtent = 0xC144;
constexpr int32_t kSourceUnreadable = 0xC145;
constexpr char kSource[] = "Mosaic.MosaicRequest.Run";

// The store's code for a selection past its cap.
constexpr uint32_t kStoreCapExceeded = 0x8038;
// The geometric error the correction grid may add, in input pixels.
constexpr double kMaxGridError = 0.125;
// The coarsest reduction the host reads an item at.
constexpr double kMaxStep = 64.0;

// T must have the size of one sample of the image. Samples are interleaved by pixel: with 3 bands,
// band 1 of column 2 is sample 2 * 3 + 1 = 7.
template <typename T>
void FillRow(unsigned char* row, uint32_t columns, const std::vector<double>& background) {
  T* out = reinterpret_cast<T*>(row);
  const size_t bands = background.size();
  for (uint32_t c = 0; c < columns; ++c) {
    for (size_t b = 0; b < bands; ++b) out[c * bands + b] = static_cast<T>(background[b]);
  }
}

// True when every band of the pixel holds the no-data value.
template <typename T>
bool IsNoData(const unsigned char* pixel, uint32_t bands, double noData) {
  const T* p = reinterpret_cast<const T*>(pixel);
  // One differing band is enough to make the pixel count as data: with a no-data value of 0, (0,
  // 0, 5) is drawn.
  for (uint32_t b = 0; b < bands; ++b) {
    if (static_cast<double>(p[b]) != noData) return false;
  }
  return true;
}

bool IsNoDataPixel(const unsigned char* pixel, uint32_t bands, uint32_t bits, double noData) {
  switch (bits) {
    case 8:
      return IsNoData<uint8_t>(pixel, bands, noData);
    case 16:
      return IsNoData<uint16_t>(pixel, bands, noData);
    default:
      return IsNoData<int32_t>(pixel, bands, noData);
  }
}

// The number held by a text of the grid's settings, or 0.
double SettingOf(const Global::NameValueMap& properties, const char* name) {
  // An absent or unreadable setting reads as 0, which ChooseSampling takes as not set.
  return StringUtility::toDouble(properties.GetValue(name), 0.0);
}

}  // namespace

// For 3 bands "10" gives 10, 10, 10 and "1,2,3" gives each band its own, while "1,2" is refused.
// The values are zeroed first and filled in last, so a refusal leaves zeros.
bool ParseBackground(const std::string& text, uint32_t bands, std::vector<double>& values) {
  values.assign(bands, 0.0);
  const std::vector<std::string> parts =
      GeneralUtilityLib::split(GeneralUtilityLib::chopSpaces(text), ",; \t");
  // No colour given is not an error; the zeros stand.
  if (parts.empty()) return true;
  std::vector<double> read;
  for (const std::string& part : parts) {
    // NaN marks a part that is no number, and the test for finite values refuses it along with
    // infinities.
    const double v = StringUtility::toDouble(part, std::nan(""));
    if (!std::isfinite(v)) return false;
    read.push_back(v);
  }
  if (read.size() != 1 && read.size() != bands) return false;
  for (uint32_t b = 0; b < bands; ++b) values[b] = read.size() == 1 ? read[0] : read[b];
  return true;
}

// Returns the canonical spelling, or an empty string for an unknown name. What that means is up to
// the caller: ApplyProperties refuses the property, Run falls back to Nearest.
std::string SamplingMethodOf(const std::string& value) {
  const std::string v = GeneralUtilityLib::chopSpaces(value);
  for (const char* known : {"Nearest", "Bilinear", "Bicubic"}) {
    if (StringUtility::isEqualString(v, known, true)) return known;
  }
  return {};
}

MosaicRequest::MosaicRequest(MosaicService& service, std::shared_ptr<const MosaicState> state,
                             const Global::NameValueMap& clientProperties, const RequestArea& area)
    : service_(service), state_(std::move(state)), area_(area) {
  // Read through the member, because the parameter has been moved from. The service's defaults go
  // in first and the client's values over them.
  properties_ = state_->clientDefaults;
  properties_.UpdateUsing(clientProperties, true, "", "");
  // The grid starts at the upper left corner, with rows counted downwards. An area from 0 to 1000
  // over 500 columns has cells 2 wide; columns and rows are divisors and must not be 0.
  grid_ = PixelGrid{area.xMin, area.yMax, (area.xMax - area.xMin) / area.columns,
                    (area.yMax - area.yMin) / area.rows};
  clientSrs_ = ProjectionText(properties_.GetValue("ClientProperties/Srs"));
  // With no reference named by the client, its coordinates are taken to be in the service's.
  if (clientSrs_.empty()) clientSrs_ = state_->serviceSrs;
}

// Items are drawn in the order of the selection, a later one over an earlier one. False means the
// whole request failed, while skipped items still give true. On false the pixels may already be
// allocated, and the caller has to free them.
bool MosaicRequest::Run(bool simulate, MosaicImage& image, Status& status) {
  const MosaicState& state = *state_;
  image = MosaicImage();
  image.area = area_;
  image.clientSrs = clientSrs_;
  image.layout = state.layout;
  image.simulated = simulate;
  image.mosaicMethod = properties_.GetValue("ClientProperties/MosaicMethod");
  image.samplingMethod = SamplingMethodOf(properties_.GetValue("ClientProperties/SamplingMethod"));
  if (image.samplingMethod.empty()) image.samplingMethod = "Nearest";
  if (!ParseBackground(properties_.GetValue("ClientProperties/BackgroundColor"), state.layout.bands,
                       image.background)) {
    status.Append(kBadProperty,
                  "ClientProperties/BackgroundColor must be one number or one per band.", kSource);
    return false;
  }
  // Done before a slot is taken and memory allocated, so the selection holds up neither and a
  // failed one has nothing to give back.
  if (!Select(image, status)) return false;
  // The pixels are made in one of the engine's slots; the image is allocated once it has one.
  std::optional<MosaicEngine::ComposeSlot> slot;
  // Held until Run returns, by whichever path. A simulated request makes no pixels and takes no
  // slot.
  if (!simulate) slot.emplace(service_.Engine());
  const uint32_t pixelBytes = state.layout.bands * state.layout.bitsPerBand / 8;
  const uint64_t bytes = uint64_t{area_.columns} * area_.rows * pixelBytes;
  if (!simulate) {
    // Ownership goes to the caller with the image; nothing in this class frees it.
    image.pixels = static_cast<unsigned char*>(Global::GetGlobalBufferAllocator()->Allocate(bytes));
    if (image.pixels == nullptr) {
      status.Append(kNoMemory, "No memory for the image of the area of interest.", kSource);
      return false;
    }
    image.bytes = bytes;
    // The background: the first row pixel by pixel, the others copies of it.
    const uint64_t rowBytes = uint64_t{area_.columns} * pixelBytes;
    switch (state.layout.bitsPerBand) {
      case 8:
        FillRow<uint8_t>(image.pixels, area_.columns, image.background);
        break;
      case 16:
        FillRow<uint16_t>(image.pixels, area_.columns, image.background);
        break;
      default:
        FillRow<int32_t>(image.pixels, area_.columns, image.background);
        break;
    }
    // Starts at 1 because row 0 is the source of the copies.
    for (uint32_t r = 1; r < area_.rows; ++r) {
      std::memcpy(image.pixels + r * rowBytes, image.pixels, rowBytes);
    }
  }
  // Declared before the workspace that is given a reference to it, so it is destroyed after the
  // workspace.
  BorrowedTransformers transformers(service_.Engine().Transformers());
  HostWorkspace workspace(service_.Engine(), state, transformers, clientSrs_);
  for (const ServiceCore::SelectedRasterItem& selected : selection_) {
    if (selected.item == nullptr || selected.item->group == nullptr) continue;
    UsedItem used;
    used.rasterId = selected.item->group->RasterId;
    used.itemId = selected.item->ItemId;
    used.rasterName = selected.item->group->RasterName;
    used.clip = selected.footprint;
    // The item's pixels: its snapped extent on the image grid, then what its clip shape claims.
    const double* e = selected.extent;
    auto column = [&](double x) {
      // Rounds to the nearest grid line: with cells 2 wide from 0, x = 4.9 gives 2 and x = 5.1
      // gives 3. Two items that share an edge thus share a column border, with neither a gap nor
      // an overlap between their extents.
      return static_cast<int64_t>(std::floor((x - area_.xMin) / grid_.cellX + 0.5));
    };
    auto row = [&](double y) {
      return static_cast<int64_t>(std::floor((area_.yMax - y) / grid_.cellY + 0.5));
    };
    // The extent is used as left, right, bottom, top, so the first row comes from entry 3. An item
    // may reach beyond the area; clamping keeps the numbers in range before they become unsigned.
    const int64_t c0 = std::clamp<int64_t>(column(e[0]), 0, area_.columns);
    const int64_t c1 = std::clamp<int64_t>(column(e[1]), 0, area_.columns);
    const int64_t r0 = std::clamp<int64_t>(row(e[3]), 0, area_.rows);
    const int64_t r1 = std::clamp<int64_t>(row(e[2]), 0, area_.rows);
    // An item that covers no pixel is passed over and does not appear among the skipped ones
    // either.
    if (c1 <= c0 || r1 <= r0) continue;
    const PixelWindow extent{static_cast<uint32_t>(c0), static_cast<uint32_t>(r0),
                             static_cast<uint32_t>(c1 - c0), static_cast<uint32_t>(r1 - r0)};
    // This first mask only finds the bounding box of the pixels the shape claims. The second is
    // built on that box, so an item with a 1000 by 1000 extent that shows 50 by 20 pixels is
    // processed for 50 by 20.
    const PixelWindow shown = ClipMask(selected.footprint, grid_, extent).Bounds();
    if (shown.columns == 0 || shown.rows == 0) continue;
    const ClipMask mask(selected.footprint, grid_, shown);
    used.window = shown;
    // The shared pointer keeps the record's owner alive with the image, whose metadata may be
    // asked for long after this request is gone.
    used.record = FindRecord(used.rasterId, used.itemId);
    const ItemRecord* record = used.record.get();
    if (record == nullptr) {
      used.skipped = true;
      used.reason = "the item is not part of the loaded service definition";
    } else {
      used.rasterPath = record->rasterPath;
      std::string reason;
      if (!simulate && !ReadItem(*record, mask, image, used, workspace, transformers, reason)) {
        // A failed read has two outcomes. A source that cannot be read ends the request, since the
        // image would silently lack data; other reasons skip this item and the rest is still
        // drawn.
        if (used.unreadable) {
          status.Append(kSourceUnreadable,
                        "Raster '" + used.rasterName + "' (item " + used.rasterId + "." +
                            used.itemId + ", '" + used.rasterPath +
                            "') could not be read: " + reason,
                        kSource);
          return false;
        }
        used.skipped = true;
        used.reason = reason;
      }
    }
    // Skipped items are kept too, as the metadata and the session's status report them with their
    // reasons.
    image.items.push_back(std::move(used));
  }
  return true;
}

bool MosaicRequest::Select(MosaicImage& image, Status& status) {
  const MosaicState& state = *state_;
  Pixmor::Aoi aoi;
  aoi.XMin = aoi.imageXMin = area_.xMin;
  aoi.XMax = aoi.imageXMax = area_.xMax;
  aoi.YMin = aoi.imageYMin = area_.yMin;
  aoi.YMax = aoi.imageYMax = area_.yMax;
  aoi.columns = aoi.imageColumns = area_.columns;
  aoi.rows = aoi.imageRows = area_.rows;
  // The reference as the client named it, without the fall-back in clientSrs_. Empty means none
  // was named, and the area's srs is then left unset.
  const std::string named = ProjectionText(properties_.GetValue("ClientProperties/Srs"));
  if (!named.empty()) aoi.srs = "<Srs><Prj>" + named + "</Prj></Srs>";
  // The merged properties may hold other keys as well; the store is handed the client ones alone.
  for (const auto& [key, value] : properties_) {
    if (StringUtility::startsWith(key, "ClientProperties/", true))
      aoi.clientProperties[key] = value;
  }
  Pixmor::Envelope extent;
  if (!service_.ExtentIn(state, named, extent)) {
    status.Append(kNoExtent,
                  "The service's extent cannot be expressed in the requested spatial reference.",
                  kSource);
    return false;
  }
  ServiceCore::IRasterItemStore* store = StoreFor(named, status);
  if (store == nullptr) return false;
  std::vector<std::string> names;
  // Starts as a failure, so that success has to come from the store.
  int32_t result = -1;
  Status storeStatus;
  // The status is copied under the same lock as the selection, because the store is shared and
  // another request's selection could replace it in between.
  service_.WithSelectionLock([&] {
    result = store->SelectRasterItems(&aoi, &extent, &image.coverage, &selection_, &names, nullptr);
    storeStatus = store->GetStatus();
  });
  if (result < 0) {
    status.Append(kSelectionFailed, "The raster items of the area could not be selected.", kSource);
    status.Append(storeStatus);
    return false;
  }
  if (result == 1) {
    // Nothing usable: no item meets the area, the area lies outside the service, or the pixel
    // size is outside the service's range; the image is the background. Past the cap the store
    // empties the selection, and the image would hide what the service holds: that fails.
    for (const auto& item : storeStatus.items) {
      // The result alone does not tell an empty area from an exceeded cap, so the store's codes
      // are searched for it.
      if (item.id == kStoreCapExceeded) {
        status.Append(kTooManyItems,
                      "The area needs more raster items than the service allows; ask for a "
                      "smaller area or a coarser pixel size.",
                      kSource);
        status.Append(storeStatus);
        return false;
      }
    }
    // The store's first message tells the client, through the metadata, why the image is nothing
    // but background.
    image.selectionNote = storeStatus.items.empty() ? std::string() : storeStatus.items[0].message;
    selection_.clear();
  }
  // Read back after the call, since the store had write access to the area: a method it changed
  // there is the one reported, in place of the one Run noted.
  image.mosaicMethod = aoi.clientProperties.GetValue("ClientProperties/MosaicMethod");
  return true;
}

// A service without areas has a single store. Otherwise the groups that meet the area bring their
// own, and groups_ has to keep them alive because the returned pointer is raw. Null means failure,
// with the reason already in the status.
ServiceCore::IRasterItemStore* MosaicRequest::StoreFor(const std::string& areaSrs,
                                                      Status& status) {
  const MosaicState& state = *state_;
  if (!state.areas) return state.store;
  Pixmor::Envelope area;
  // The areas are compared in the service's reference, so the request is converted first. Mind the
  // order of the envelope: both x values, then both y values, unlike RequestArea.
  if (!service_.AreaInService(state, areaSrs,
                              Pixmor::Envelope{area_.xMin, area_.xMax, area_.yMin, area_.yMax},
                              area)) {
    status.Append(kSelectionFailed,
                  "The area cannot be expressed in the service's spatial reference.", kSource);
    return nullptr;
  }
  groups_ = state.areas->SetOf(state.areas->Meeting(area), status);
  if (!groups_) {
    status.Append(kSelectionFailed, "The raster items of the area could not be selected.", kSource);
    return nullptr;
  }
  return groups_->store;
}

std::shared_ptr<const ItemRecord> MosaicRequest::FindRecord(const std::string& rasterId,
                                                            const std::string& itemId) const {
  // The record has to come from the same source as the selection: the groups if StoreFor loaded
  // them, otherwise the state.
  if (groups_) {
    const ItemRecord* record = groups_->FindItem(rasterId, itemId);
    // An aliasing pointer: it points to the record but shares ownership of the whole set, because
    // the record is a part of that set and cannot be freed by itself.
    return record == nullptr ? nullptr : std::shared_ptr<const ItemRecord>(groups_, record);
  }
  const ItemRecord* record = state_->FindItem(rasterId, itemId);
  return record == nullptr ? nullptr : std::shared_ptr<const ItemRecord>(state_, record);
}

// Builds the way from the client's coordinates to the item's pixels, in order of application.
// Definitions and transformers are kept index for index, since the first become the process's
// settings and the second serve the sampling estimates. The transformers are borrowed and not to
// be freed here.
bool MosaicRequest::ItemTransformers(const ItemDefinition& item, GDALDataset& dataset,
                                     BorrowedTransformers& transformers, ItemChain& out,
                                     std::string& reason) {
  MosaicEngine& engine = service_.Engine();
  // The client's reference to the item's, then the item's own to its pixels.
  std::string itemSrs = item.srs;
  // Sensor models such as RPC work in geographic coordinates, so that is assumed before the file's
  // own reference is considered.
  if (itemSrs.empty() && item.sensorModel) itemSrs = "EPSG:4326";
  if (itemSrs.empty()) {
    const char* wkt = dataset.GetProjectionRef();
    itemSrs = wkt != nullptr ? wkt : "";
  }
  // No conversion is added when the references agree, nor when the item has none at all; its
  // coordinates then count as the client's.
  if (!itemSrs.empty() && !engine.Transformers().SameReference(clientSrs_, itemSrs)) {
    out.definitions.push_back(ProjectionDefinition(clientSrs_, itemSrs));
  }
  if (item.geoTransforms.empty()) {
    double gt[6];
    // The file's own georeferencing is the last resort, used when the definition lists no
    // transformer.
    if (dataset.GetGeoTransform(gt) != CE_None) {
      reason = "the raster is not georeferenced and its definition gives no transformer";
      return false;
    }
    out.definitions.push_back(AffineDefinition(gt));
  } else {
    out.definitions.insert(out.definitions.end(), item.geoTransforms.begin(),
                           item.geoTransforms.end());
  }
  // The definition's average height comes first, then the height offset of the first RPC
  // transformer in the chain, then 0.
  out.averageZ = item.hasAverageZ ? item.averageZ : 0.0;
  bool haveAverage = item.hasAverageZ;
  for (const std::string& definition : out.definitions) {
    Ostrane::FGeoTransformers* t = transformers.Get(definition, &reason);
    if (t == nullptr) return false;
    if (auto* rpc = dynamic_cast<Ostrane::RpcGeoTransformer*>(t); rpc != nullptr && !haveAverage) {
      out.averageZ = rpc->HeightOffset();
      haveAverage = true;
    }
    out.chain.push_back(t);
  }
  return true;
}

bool MosaicRequest::ItemProperties(const ItemDefinition& item, const MosaicImage& image,
                                   double averageZ, Global::NameValueMap& properties,
                                   std::string& reason) {
  // The definition's, the client's, and what the host works out.
  properties = item.orthoProperties;
  // An item without a method of its own is marked this way; the client's method travels beside it
  // under its own key.
  if (GeneralUtilityLib::chopSpaces(properties.GetValue("SamplingMethod")).empty())
    properties["SamplingMethod"] = "UserDefined";
  for (const auto& [key, value] : properties_) {
    if (StringUtility::startsWith(key, "ClientProperties/", true)) properties[key] = value;
  }
  // Set after the loop, which has just copied the client's raw text: the process gets the checked
  // spelling, or Nearest if none was given.
  properties["ClientProperties/SamplingMethod"] = image.samplingMethod;
  std::string terrain = GeneralUtilityLib::chopSpaces(properties.GetValue("TerrainType"));
  if (terrain.empty()) terrain = item.sensorModel ? "AverageZ" : "FixedZ";
  // This value survives for a fixed height alone; the other two terrain types replace it with the
  // average.
  double z = StringUtility::toDouble(properties.GetValue("FixedZValue"), 0.0);
  if (StringUtility::isEqualString(terrain, "AverageZ", true)) {
    // The average height of the item's transformers, given as a fixed height: the process reads
    // "AverageZ" only from a single transformer's definition.
    terrain = "FixedZ";
    z = averageZ;
  } else if (StringUtility::isEqualString(terrain, "DEM", true)) {
    const std::string source = properties.GetValue("DEMSourceID");
    // Refused here because ChooseSampling looks the model up with at(), which throws for an
    // unknown id.
    if (state_->elevationSources.count(source) == 0) {
      reason = "its elevation source '" + source + "' is not one of the service definition's";
      return false;
    }
    terrain = "DEM";
    z = averageZ;
  } else {
    // A terrain type that is not recognised is treated as a fixed height.
    terrain = "FixedZ";
  }
  // Written back in exact spelling, since ChooseSampling compares it with "DEM" literally.
  properties["TerrainType"] = terrain;
  properties["FixedZValue"] = StringUtility::printToString("%.12g", z);
  return true;
}

bool MosaicRequest::ChooseSampling(const PixelWindow& window, double z,
                                   BorrowedTransformers& transformers, ItemChain& chain,
                                   Global::NameValueMap& properties, uint32_t& step,
                                   std::string& reason) {
  MosaicEngine& engine = service_.Engine();
  // Far more input pixels than output pixels: read the item at a reduced resolution.
  const double scale = InputScale(chain.chain, grid_, window, z);
  // Rounded down, so the item is not read coarser than the output calls for: a scale of 1.9 gives
  // 1, 5.7 gives 5 and 200 gives 64.
  step = scale >= 2.0 ? static_cast<uint32_t>(std::min(scale, kMaxStep)) : 1;
  if (step > 1) {
    // Goes last in the chain, after the step to full pixels, because it turns those into pixels of
    // the reduced raster. PooledRaster must be opened with the same step, or the coordinates would
    // miss.
    chain.definitions.push_back(StepDefinition(step));
    Ostrane::FGeoTransformers* t = transformers.Get(chain.definitions.back(), &reason);
    if (t == nullptr) return false;
    chain.chain.push_back(t);
  }
  // One positive setting is enough for the definition's own grid to be kept.
  if (SettingOf(properties, "MaxNumCells") <= 0 && SettingOf(properties, "MinGridSpacing") <= 0 &&
      SettingOf(properties, "AnchorSpacing") <= 0) {
    // The widest grid that keeps the geometry within the bound; over an elevation model the
    // nodes and probes take the model's heights, so the grid follows the terrain.
    ElevationSampler sampler;
    HeightAt height;
    if (properties.GetValue("TerrainType") == "DEM") {
      const std::string& model = state_->elevationSources.at(properties.GetValue("DEMSourceID"));
      std::string why;
      // The item's dataset is held: this one may go beyond the pool's bound.
      DatasetPool::Lease modelLease = engine.Pool().Acquire(model, true, &why);
      if (modelLease) {
        const char* wkt = modelLease.get()->GetProjectionRef();
        const std::string modelSrs = wkt != nullptr ? wkt : "";
        Ostrane::FGeoTransformers* toModel = nullptr;
        if (!modelSrs.empty() && !engine.Transformers().SameReference(clientSrs_, modelSrs)) {
          toModel = transformers.Get(ProjectionDefinition(clientSrs_, modelSrs), &why);
        }
        // A model that cannot be opened or sampled is no failure here: height stays empty and the
        // spacing is chosen from z alone. Whether the model can be read for the pixels shows
        // later, in ReadItem.
        if (sampler.Open(*modelLease.get(), toModel, grid_, window, why)) {
          height = [&sampler](double x, double y) { return sampler.At(x, y); };
        }
      }
    }
    properties["AnchorSpacing"] = std::to_string(
        ChooseAnchorSpacing(chain.chain, grid_, window, z, kMaxGridError, 256, height));
  }
  return true;
}

// Copies the pixels the mask claims from the process's rows into the image. Input and image must
// have the same sample size, which ReadItem checks before the call; the band counts may differ.
bool MosaicRequest::CopyItemRows(Pixmor::IRasterProcess& process, const Pixmor::RasterInfo& info,
                                 const ClipMask& mask, const ItemDefinition& item,
                                 PooledRaster& input, MosaicImage& image, UsedItem& used,
                                 std::string& reason) {
  const MosaicState& state = *state_;
  const PixelWindow& window = mask.Window();
  const uint32_t outBands = state.layout.bands;
  const uint32_t inBands = info.bands;
  const uint32_t sampleBytes = state.layout.bitsPerBand / 8;
  const uint32_t outPixel = outBands * sampleBytes;
  const uint32_t inPixel = inBands * sampleBytes;
  // Surplus input bands are dropped. If the item has fewer, as with 1 band in an image of 3, the
  // remaining bands keep what is already in the image.
  const uint32_t copyBytes = std::min(inBands, outBands) * sampleBytes;
  const bool transparent = state.transparency && item.hasNoData;
  for (uint32_t r = 0; r < window.rows; ++r) {
    // A row without claimed pixels is not asked for, which spares the process from making it.
    const std::vector<PixelRun>& runs = mask.Runs(r);
    if (runs.empty()) continue;
    const unsigned char* in = process.GetRow(r);
    if (in == nullptr) {
      // Tells a file that failed to read, which ends the request, from a process that failed,
      // which skips the item.
      used.unreadable = input.ReadFailed();
      reason =
          "row " + std::to_string(r) + " could not be made: " + process.GetStatus().ToTextString();
      return false;
    }
    // Points to the start of the full image row, so the runs' image columns index it directly. The
    // product is taken in 64 bits, as large images exceed 32.
    unsigned char* out = image.pixels + (uint64_t{window.row} + r) * area_.columns * outPixel;
    for (const PixelRun& run : runs) {
      // Runs count in image columns while the process's row starts at the window: in a window from
      // column 100, a run from 120 starts at input pixel 20.
      const uint32_t first = run.begin - window.column;
      // With no pixel to be tested and equal layouts, the run is copied in one piece.
      if (!transparent && inBands == outBands) {
        std::memcpy(out + uint64_t{run.begin} * outPixel, in + uint64_t{first} * inPixel,
                    uint64_t{run.end - run.begin} * outPixel);
        used.pixels += run.end - run.begin;
        continue;
      }
      for (uint32_t c = run.begin; c < run.end; ++c) {
        const unsigned char* source = in + uint64_t{c - window.column} * inPixel;
        // All the input's bands are compared, including those that are not copied. A skipped pixel
        // leaves what lies beneath visible and is not counted.
        if (transparent && IsNoDataPixel(source, inBands, state.layout.bitsPerBand, item.noData)) {
          continue;
        }
        std::memcpy(out + uint64_t{c} * outPixel, source, copyBytes);
        ++used.pixels;
      }
    }
  }
  // The process draws on when a strip of its input cannot be read: its rows are then not the
  // raster's.
  if (input.ReadFailed()) {
    used.unreadable = true;
    reason = input.GetStatus().ToTextString();
    return false;
  }
  return true;
}

// Runs one item through the plug-in and copies the result. On false the reason is set, and
// used.unreadable decides whether Run skips the item or gives up the request.
bool MosaicRequest::ReadItem(const ItemRecord& record, const ClipMask& mask, MosaicImage& image,
                             UsedItem& used, HostWorkspace& workspace,
                             BorrowedTransformers& transformers, std::string& reason) {
  const MosaicState& state = *state_;
  MosaicEngine& engine = service_.Engine();
  const ItemDefinition& item = record.definition;
  const PixelWindow& window = mask.Window();
  // An elevation model that cannot be read fails the request as the item's own file does.
  const int elevationFailures = workspace.ElevationReadFailures();
  const auto elevationUnreadable = [&] {
    if (workspace.ElevationReadFailures() == elevationFailures) return false;
    const auto model = state.elevationSources.find(item.orthoProperties.GetValue("DEMSourceID"));
    used.unreadable = true;
    reason = "its elevation model '" +
             (model != state.elevationSources.end() ? model->second : std::string()) +
             "' could not be read";
    return true;
  };
  DatasetPool::Lease lease = engine.Pool().Acquire(record.rasterPath, false, &reason);
  if (!lease) {
    used.unreadable = true;
    return false;
  }
  // Leaves unreadable unset, so an item refused here is skipped and does not end the request.
  if (!engine.FilesUnderRoots(record.rasterPath, *lease.get(), state.roots, reason)) return false;

  ItemChain chain;
  Global::NameValueMap properties;
  uint32_t step = 1;
  // The order matters: the average height found while building the transformers goes into the
  // properties.
  if (!ItemTransformers(item, *lease.get(), transformers, chain, reason) ||
      !ItemProperties(item, image, chain.averageZ, properties, reason)) {
    return false;
  }
  // Read back from the text the process will get, so that the estimates and the process work with
  // the same height.
  const double z = StringUtility::toDouble(properties.GetValue("FixedZValue"), 0.0);
  if (!ChooseSampling(window, z, transformers, chain, properties, step, reason)) return false;
  std::string list;
  // Joined after ChooseSampling, which may have added the reduction step to the chain.
  for (const std::string& definition : chain.definitions) list += definition;
  properties["GeoTransforms"] = "<GeoTransforms>" + list + "</GeoTransforms>";
  properties["_key_Process_RasterId_"] = item.rasterId + "." + item.itemId;
  used.process["Name"] = "Ortho";
  for (const char* key : {"SamplingMethod", "TerrainType", "FixedZValue", "DEMSourceID",
                          "AnchorSpacing", "MinGridSpacing", "MaxNumCells"}) {
    const std::string value = properties.GetValue(key);
    if (!value.empty()) used.process[key] = value;
  }
  used.process["ClientSamplingMethod"] = image.samplingMethod;
  used.process["ReadStep"] = std::to_string(step);

  // The item's area on the image grid.
  Pixmor::Aoi aoi;
  // The window in map units: with the area starting at 0, cells of 2 and 50 columns from column
  // 10, x runs from 20 to 120. Y is counted down from the top, so its maximum comes first.
  aoi.XMin = aoi.imageXMin = area_.xMin + window.column * grid_.cellX;
  aoi.XMax = aoi.imageXMax = aoi.XMin + window.columns * grid_.cellX;
  aoi.YMax = aoi.imageYMax = area_.yMax - window.row * grid_.cellY;
  aoi.YMin = aoi.imageYMin = aoi.YMax - window.rows * grid_.cellY;
  aoi.columns = aoi.imageColumns = window.columns;
  aoi.rows = aoi.imageRows = window.rows;
  aoi.srs = clientSrs_;
  aoi.clientProperties = properties_;
  // The plug-in's row buffers come from the process-wide pool unless the client says otherwise:
  // one request after another reuses them.
  if (aoi.clientProperties.Exists("ClientProperties/EnablePooling") == 0) {
    aoi.clientProperties["ClientProperties/EnablePooling"] = "true";
  }

  // Takes over the lease, so the dataset must not be reached through it from here on. Declared
  // before the guard below, the input outlives the process that is given its address.
  PooledRaster input(std::move(lease), PooledRaster::Mode::kPixels, step);
  // Held for the rest of the method, so the module is still there when the guard destroys the
  // object it made.
  std::shared_ptr<RasterHost::ProcessModule> module = engine.OrthoModule(reason);
  if (!module) return false;
  Pixmor::IRaster* raster = module->CreateObject(&properties);
  auto* process = dynamic_cast<Pixmor::IRasterProcess*>(raster);
  auto* sampler = dynamic_cast<Pixmor::ISampler*>(raster);
  // Both interfaces belong to one object. If either is missing, the object is destroyed by hand,
  // as the guard does not exist yet.
  if (process == nullptr || sampler == nullptr) {
    if (raster != nullptr) (void)module->DestroyObject(&raster);
    reason = "the orthorectification plug-in made no process";
    return false;
  }
  // From here every return destroys the process, and does so while module, input and area are
  // still alive.
  struct Destroy {
    RasterHost::ProcessModule& module;
    Pixmor::IRaster*& raster;
    ~Destroy() { (void)module.DestroyObject(&raster); }
  } destroy{*module, raster};
  (void)process->SetInputRaster(&input);
  (void)process->SetWorkspace(static_cast<Pixmor::IRasterWorkspace*>(&workspace));
  (void)process->SetAoi(&aoi);
  std::vector<Ostrane::FGeoTransformers*> handed;
  // Whatever the plug-in throws is turned into a reason, so that it costs this item and not the
  // whole request.
  try {
    handed = process->GetGeoTransformer();
  } catch (...) {
    reason = "its transformers could not be made: " + process->GetStatus().ToTextString();
    return false;
  }
  // Run strictly in this order, and the first step that returns 0 stops the rest. The window
  // covers the whole area given above, so row 0 of the process is row 0 of the mask's window.
  if (sampler->CreateCorrectionMapGenerator(handed) == 0 || process->Init() == 0 ||
      process->SetWindow(0, 0, window.columns, window.rows) == 0) {
    // Asked before the process's own message is used, because an unreadable model ends the request
    // where another failure skips the item.
    if (elevationUnreadable()) return false;
    reason = process->GetStatus().ToTextString();
    if (reason.empty()) reason = "the orthorectification process failed";
    return false;
  }
  const Pixmor::RasterInfo* info = process->GetRasterInfo();
  // CopyItemRows uses one sample size for both sides, so a different one would misread every row.
  if (info == nullptr || info->bitsPerBand != state.layout.bitsPerBand) {
    reason = "its pixel type differs from the service's";
    return false;
  }
  used.process["GridNCols"] = process->GetProperty("GridNCols");
  used.process["GridNRows"] = process->GetProperty("GridNRows");
  const bool copied = CopyItemRows(*process, *info, mask, item, input, image, used, reason);
  // Asked even when the copy succeeded, since rows can be delivered although heights could not be
  // read. It also comes before a failed copy's own reason.
  if (elevationUnreadable()) return false;
  return copied;
}

}  // namespace QUARLO::Veldra::Mosaic
