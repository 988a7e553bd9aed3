// The raster item store's exported interface and factory: a host creates one store per image
// service, hands it the service definition and then asks it for raster items.
// A store serialises its own operations; the pointer Create returns belongs to the caller until
// it goes back through Destroy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside_raster/pixmor/envelope.h"
#include "rasterprocess/raster_records.h"
#include "rasterprocess/raster_value_records.h"
#include "store/selected_raster_item.h"
#include "utility/status.h"

#define STORIA_EXPORT __attribute__((visibility("default")))

namespace QUARLO::Veldra::ServiceCore {

// Kinds of store that Create makes: both give the same store.
enum quarloVelxDbType : int32_t {
  quarloVelxDbDefault = 0,
  quarloVelxDbMemory = 1,
};

// Results of SelectRasterItems.
enum SelectRasterItemsResult : int32_t {
  kSelectionFailed = -1,  // the reason is in the status
  kSelectionDone = 0,
  kSelectionUnusable = 1,  // finished without a usable selection; the reason is in the status
};

class STORIA_EXPORT IRasterItemStore {
 public:
  IRasterItemStore() = default;
  IRasterItemStore(const IRasterItemStore&) = default;
  IRasterItemStore& operator=(const IRasterItemStore&) = default;
  virtual ~IRasterItemStore() = default;

  // Loads the service definition (a saved NameValueMap); closes the store first. 1 done, 0 failed.
  [[nodiscard]] virtual int32_t Init(uint32_t size, const void* serviceDefinition) = 0;
  // Discards everything Init and the Add operations built. Always 1.
  virtual int32_t Close() = 0;
  // Properties (a saved NameValueMap) of the raster group whose data was added last.
  [[nodiscard]] virtual int32_t AddRasterGroupProperties(uint32_t size, const void* properties) = 0;
  // A raster group data buffer (footprint and optional seamline); starts a new raster group.
  [[nodiscard]] virtual int32_t AddRasterGroupData(uint32_t size, const void* data) = 0;
  // Properties (a saved NameValueMap) of a new raster item of the current raster group.
  [[nodiscard]] virtual int32_t AddRasterItemProperties(uint32_t size, const void* properties) = 0;
  // The opaque data of the raster item added last.
  [[nodiscard]] virtual int32_t AddRasterItemData(uint32_t size, const void* data) = 0;
  // Marks the end of loading. Always 1.
  virtual int32_t Commit() = 0;
  // Appends one named item of one named raster group, with the group's whole footprint in the
  // service's spatial reference. 1 appended, 0 failed.
  [[nodiscard]] virtual int32_t SelectRasterItem(const char* groupId, const char* itemId,
                                                 std::vector<SelectedRasterItem>* selection) = 0;
  // Selects and orders the raster items that cover the area of interest; a
  // SelectRasterItemsResult. The candidate names and searched pixel sizes may be null.
  [[nodiscard]] virtual int32_t SelectRasterItems(const Pixmor::Aoi* aoi,
                                                  const Pixmor::Envelope* serviceExtent,
                                                  int32_t* coverage,
                                                  std::vector<SelectedRasterItem>* selection,
                                                  std::vector<std::string>* candidateNames,
                                                  std::vector<double>* searchedPixelSizes) = 0;
  // Copies a selected item's data into itemBuffer and its group's property buffer into
  // groupBuffer (either may be null, not both); each must hold the size the selection gave.
  [[nodiscard]] virtual int32_t GetRasterItemData(const RasterItemEntry* item, void* itemBuffer,
                                                  void* groupBuffer) = 0;
  // Errors of the last operation, newest first. Read without the lock, after the operation.
  [[nodiscard]] virtual const GeneralUtilityLib::Status& GetStatus() const = 0;

  // A new store for kind 0 or 1; null for any other kind or when it cannot be made.
  [[nodiscard]] static IRasterItemStore* Create(quarloVelxDbType type);
  // Deletes the store the pointer holds (if any) and clears the pointer. 1, or 0 when the
  // store's destruction threw. The address must not be null.
  [[nodiscard]] static int32_t Destroy(IRasterItemStore** store);
  // Writes the raster group data buffer of a footprint and an optional seamline (null for
  // none). A null buffer only stores the needed size and returns 0; otherwise *size is the
  // capacity on entry and the written length on return, and the result is 1 when written.
  // Errors are put in front of status when it is not null.
  [[nodiscard]] static int32_t SaveRasterItemDataToBuffer(const Pixmor::Polygon* footprint,
                                                          const Pixmor::Polygon* seamline,
                                                          uint32_t* size, void* buffer,
                                                          GeneralUtilityLib::Status* status);
};

}  // namespace QUARLO::Veldra::ServiceCore
