// Raster items made from a raster definition (RPDef) file: the generator reads the file, puts
// the footprint's values in for its "${Name}" variables and makes the group's raster items.
// Not thread-safe; the generator owns its items, the caller owns the generator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"

namespace QUARLO::Veldra::ServiceCore {

// One raster item: properties "RasterItem/<name>" and opaque data bytes.
class IRasterItem : public virtual Global::IObject {
 public:
  // Non-zero when the item is ready (it has a "RasterItem/ItemId"); the property
  // "par_RasterItem_ExternalId" of the object becomes "RasterItem/ExternalId".
  virtual int Initialize(bool full) = 0;
  [[nodiscard]] virtual const Global::NameValueMap& GetProperties() const = 0;
  // Buffer protocol: null size 0; null buffer stores the need and gives 1; a capacity below the
  // need stores the need and gives 0; else writes and gives 1.
  virtual int GetData(uint32_t* size, void* buffer) = 0;
};

// The RPDef file: "<RPDef>" with "<GroupProperties>" (its children are the group properties; an
// element with children, such as "Srs", keeps its whole markup), "<Footprint>" GML (its centre
// is the nadir point when the group properties give none) and "<Rasters>" with one "<Raster>"
// per raster item: the item's id is its position from 1, its properties "RasterItem/<child>"
// (and "RasterItem/Enabled" true), its data the Raster element's markup.
class IRasterItemGenerator : public virtual Global::IObject {
 public:
  virtual int SetVariables(const Global::NameValueMap& variables) = 0;
  virtual int LoadRPDef(const std::string& path) = 0;
  virtual int GenerateRasterItems() = 0;
  [[nodiscard]] virtual uint32_t GetItemCount() = 0;
  // The item at the index (owned by the generator until the next generation), or null.
  [[nodiscard]] virtual IRasterItem* GetItem(uint32_t index) = 0;
  [[nodiscard]] virtual const Global::NameValueMap& GetGroupProperties() const = 0;
};

// A new generator (the workspace's CreateRasterItemGenerator uses it); null with an item in the
// status when it cannot be made.
[[nodiscard]] IRasterItemGenerator* NewRasterItemGenerator(Global::Status& status);

}  // namespace QUARLO::Veldra::ServiceCore
