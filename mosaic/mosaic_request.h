// One image of a mosaic service: the store selects and orders the items of the area by the
// client's mosaic method, each item is read through the orthorectification plug-in onto the
// request's grid, and the items are laid down in the store's order (the last on top), each
// clipped to its footprint or seamline by the pixel-centre rule; pixels no item covers keep the
// background value.
// Not thread-safe: one request runs on one thread; the service and its state outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mosaic/clip_mask.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/service_groups.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/corvel/raster_source.h"
#include "rasterprocess/raster_interfaces.h"
#include "rasterprocess/raster_records.h"
#include "store/selected_raster_item.h"
#include "utility/status.h"

class GDALDataset;

namespace QUARLO::Veldra::Mosaic {

class BorrowedTransformers;
class HostWorkspace;
class PooledRaster;

// The requested area in the client's spatial reference and the image size.
using RequestArea = ServiceCore::AreaOfInterest;

// One selected item as the image used it, or left it out.
struct UsedItem {
  std::string rasterId;
  std::string itemId;
  std::string rasterName;
  std::string rasterPath;
  Pixmor::Polygon clip;  // the part of its footprint (or seamline) it shows, client reference
  PixelWindow window;    // the image pixels it was read for
  uint64_t pixels = 0;   // image pixels it set
  bool skipped = false;
  bool unreadable = false;       // its raster could not be read: the request fails
  std::string reason;            // why it was left out
  Global::NameValueMap process;  // how it was read (sampling, terrain, grid spacing, ...)
  // The item as the service holds it (null when the service holds none of that name); kept with
  // the image, whatever the service loads after.
  std::shared_ptr<const ItemRecord> record;
};

// An image and what it was made of. The pixels come from the global buffer allocator; their
// owner frees them there.
struct MosaicImage {
  unsigned char* pixels = nullptr;
  uint64_t bytes = 0;
  RequestArea area;
  std::string clientSrs;  // projection text of the image's spatial reference
  OutputLayout layout;
  std::vector<double> background;  // per band
  std::string mosaicMethod;
  std::string samplingMethod;
  int32_t coverage = 2;         // 0 covered, 1 partly, 2 not covered (the store's code)
  std::string selectionNote;    // why the store selected nothing, when it did not
  std::vector<UsedItem> items;  // bottom first, as laid down
  bool simulated = false;       // only the selection was made
};

// The background value of each band from "ClientProperties/BackgroundColor" (one number for
// every band, or one per band separated by ',', ';' or spaces); false for a text that is not.
[[nodiscard]] bool ParseBackground(const std::string& text, uint32_t bands,
                                   std::vector<double>& values);

// The value of "ClientProperties/SamplingMethod" as the plug-in names it ("Nearest",
// "Bilinear", "Bicubic"); empty for a value that is none of them.
[[nodiscard]] std::string SamplingMethodOf(const std::string& value);

class MosaicRequest {
 public:
  // The client properties are the session's ("ClientProperties/..." keys).
  MosaicRequest(MosaicService& service, std::shared_ptr<const MosaicState> state,
                const Global::NameValueMap& clientProperties, const RequestArea& area);

  // Selects the items and, unless simulate is set, makes the pixels. False with the reasons in
  // status (the image is then empty), also when the raster of an item cannot be opened or its
  // pixels cannot be read: the image would show no data where the service holds data. An item
  // left out for another reason (its definition names what the service lacks) is recorded in
  // the image's items.
  [[nodiscard]] bool Run(bool simulate, MosaicImage& image, GeneralUtilityLib::Status& status);

 private:
  bool Select(MosaicImage& image, GeneralUtilityLib::Status& status);
  // The store that selects for the area: the service's, or that of the groups the area meets
  // (then kept in groups_). Null with the reasons in status.
  ServiceCore::IRasterItemStore* StoreFor(const std::string& areaSrs,
                                          GeneralUtilityLib::Status& status);
  // The record of a selected item, held with what holds it; null when there is none.
  [[nodiscard]] std::shared_ptr<const ItemRecord> FindRecord(const std::string& rasterId,
                                                             const std::string& itemId) const;
  // Reads one item into the image; false with the reason (the item is then left out, or the
  // request fails when used.unreadable is set).
  bool ReadItem(const ItemRecord& record, const ClipMask& mask, MosaicImage& image, UsedItem& used,
                HostWorkspace& workspace, BorrowedTransformers& transformers, std::string& reason);
  // Steps of ReadItem. The transformers from the client's reference to the item's pixels (their
  // definitions, the transformers and the average height of a sensor model):
  struct ItemChain {
    std::vector<std::string> definitions;
    std::vector<Ostrane::FGeoTransformers*> chain;
    double averageZ = 0.0;
  };
  bool ItemTransformers(const ItemDefinition& item, GDALDataset& dataset,
                        BorrowedTransformers& transformers, ItemChain& out, std::string& reason);
  // The orthorectification process's properties: the definition's, the client's, the terrain.
  bool ItemProperties(const ItemDefinition& item, const MosaicImage& image, double averageZ,
                      Global::NameValueMap& properties, std::string& reason);
  // The read step of a far finer item and the grid spacing that keeps the geometry's error bound.
  bool ChooseSampling(const PixelWindow& window, double z, BorrowedTransformers& transformers,
                      ItemChain& chain, Global::NameValueMap& properties, uint32_t& step,
                      std::string& reason);
  // The process's rows copied into the image within the mask's runs.
  bool CopyItemRows(Pixmor::IRasterProcess& process, const Pixmor::RasterInfo& info,
                    const ClipMask& mask, const ItemDefinition& item, PooledRaster& input,
                    MosaicImage& image, UsedItem& used, std::string& reason);

  MosaicService& service_;
  std::shared_ptr<const MosaicState> state_;
  Global::NameValueMap properties_;  // the service's defaults updated with the session's
  RequestArea area_;
  PixelGrid grid_;
  std::string clientSrs_;  // projection text; the service's when the client names none
  std::vector<ServiceCore::SelectedRasterItem> selection_;
  // The groups of the area, for a service served by area; they hold the selection's items.
  std::shared_ptr<const GroupSet> groups_;
};

}  // namespace QUARLO::Veldra::Mosaic
