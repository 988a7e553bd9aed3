// What the mosaic host reads of one raster item: the raster definition the data provider hands
// over as the item's data (a "Raster" element) and its group's properties.
// Plain values; parsing keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"

namespace QUARLO::Veldra::Mosaic {

struct ItemDefinition {
  std::string itemId;      // the item's ItemId (set by the caller from the store's record)
  std::string rasterId;    // the group's "RasterGroup/Field/RasterId"
  std::string rasterName;  // the group's "RasterGroup/Field/RasterName"
  std::string source;      // the raster file as the definition names it
  uint32_t bands = 0;      // 0 when the definition does not say
  uint32_t bitDepth = 0;
  bool hasNoData = false;
  double noData = 0.0;
  // Projection text of the raster's spatial reference (the group's "RasterGroup/Srs").
  std::string srs;
  // The raster's own geometric transformers, map (in srs) to image, each a "GeoTransform"
  // element; empty when the definition carries none (the raster's geotransform is then used).
  std::vector<std::string> geoTransforms;
  // True when one of them is a sensor model (its map side is WGS 84 longitude and latitude).
  bool sensorModel = false;
  // The "AverageZ" a transformer definition gives (the scene's average height), or NaN.
  double averageZ = 0.0;
  bool hasAverageZ = false;
  // The properties of the "Ortho" process of the definition (empty when it names none).
  Global::NameValueMap orthoProperties;
};

// Reads the item's data (a "Raster" element) with the group's property map. False with the reason
// for data that is not a raster definition or names no source.
[[nodiscard]] bool ParseItemDefinition(const std::string& itemData,
                                       const Global::NameValueMap& groupProperties,
                                       ItemDefinition& item, std::string& error);

// The projection text inside a spatial reference given as "<Srs><Prj>...</Prj></Srs>", as
// "<Prj>...</Prj>" or bare; empty for an empty text.
[[nodiscard]] std::string ProjectionText(const std::string& srs);

}  // namespace QUARLO::Veldra::Mosaic
