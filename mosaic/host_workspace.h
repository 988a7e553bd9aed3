// The raster workspace the mosaic host hands to the raster processes of one request: it gives
// them the request's borrowed geometric transformers and resolves the service's elevation
// sources ("DEMSourceID") to process chains that sample the elevation model onto the grid they
// ask for (one band of 32-bit integers in 1/16384 units).
// Not thread-safe: one request; the workspace owns its chains and the elevation rasters.
#pragma once

#include <string>

#include "mosaic/engine.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/transformer_cache.h"
#include "outside_raster/rasterhost/raster_workspace.h"

namespace QUARLO::Veldra::Mosaic {

class HostWorkspace : public RasterHost::RasterWorkspace {
 public:
  // clientSrs: the projection text of the request's spatial reference.
  HostWorkspace(MosaicEngine& engine, const MosaicState& state, BorrowedTransformers& transformers,
                std::string clientSrs);

  // The request's transformer of the definition; null with the reason in the status.
  Ostrane::FGeoTransformers* CreateGeoTransformer(const char* definition) override;
  // Borrowed transformers go back when the request ends: 1 for one of them.
  int ReleaseGeoTransformer(Ostrane::FGeoTransformers** transformer) override;
  // sourceId naming one of the service's elevation sources gives its elevation chain for the
  // area; any other goes to the raster host's own chains.
  Pixmor::IRasterProcessChain* GetRasterProcessChain(const std::string& rasterId,
                                                     const std::string& sourceId, Pixmor::Aoi& aoi,
                                                     GeneralUtilityLib::Status& status) override;

  // Elevation models of the request that could not be opened or read, so far.
  [[nodiscard]] int ElevationReadFailures() const { return elevationFailures_; }

 private:
  Pixmor::IRasterProcessChain* ElevationChain(const std::string& sourceId, const std::string& path,
                                              Pixmor::Aoi& aoi, GeneralUtilityLib::Status& status);

  MosaicEngine& engine_;
  const MosaicState& state_;
  BorrowedTransformers& transformers_;
  std::string clientSrs_;
  int elevationFailures_ = 0;
};

}  // namespace QUARLO::Veldra::Mosaic
