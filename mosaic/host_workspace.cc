// The request's raster workspace: borrowed transformers and elevation chains.
#include "mosaic/host_workspace.h"

#include <gdal_priv.h>

#include <cmath>

#include "mosaic/grid_spacing.h"
#include "mosaic/pooled_raster.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using Pixmor::Aoi;
using Pixmor::IRasterProcessChain;

// Serves the raster processes of one request with transformers borrowed from the request and with
// chains that sample the service's elevation models. A chain request naming an elevation source
// opens the model from the engine's pool, works out the mapping from the client's reference to
// model pixels, picks a reading step and a node spacing from it, and adds the orthorectification
// process on top. Other sources go to the base class. Failures are reported in a status with a
// null result.
constexpr int32_t kNoTransformer = 0xC130;
constexpr int32_t kNoElevation = 0xC131;

}  // namespace

HostWorkspace::HostWorkspace(MosaicEngine& engine, const MosaicState& state,
                             BorrowedTransformers& transformers, std::string clientSrs)
    : engine_(engine),
      state_(state),
      transformers_(transformers),
      clientSrs_(std::move(clientSrs)) {
  (void)SetProcessFolder(engine.ProcessFolder());
}

// A null definition is looked up as an empty text. The reason for a failure goes to the
// workspace's own status, since the call has no status parameter.
Ostrane::FGeoTransformers* HostWorkspace::CreateGeoTransformer(const char* definition) {
  std::string error;
  Ostrane::FGeoTransformers* t = transformers_.Get(definition == nullptr ? "" : definition, &error);
  if (t == nullptr)
    status.Append(kNoTransformer, error, "Mosaic.HostWorkspace.CreateGeoTransformer");
  return t;
}

// Frees nothing and leaves the caller's pointer unchanged: the transformer still belongs to the
// request's borrowed set and may be in use by another chain.
int HostWorkspace::ReleaseGeoTransformer(Ostrane::FGeoTransformers** transformer) {
  return transformer != nullptr && *transformer != nullptr ? 1 : 0;
}

IRasterProcessChain* HostWorkspace::GetRasterProcessChain(const std::string& rasterId,
                                                          const std::string& sourceId, Aoi& aoi,
                                                          Status& status) {
  const auto found = state_.elevationSources.find(sourceId);
  if (found == state_.elevationSources.end()) {
    return RasterWorkspace::GetRasterProcessChain(rasterId, sourceId, aoi, status);
  }
  // Standard exceptions raised while building the chain end here as a status entry, and the caller
  // sees a null chain.
  try {
    return ElevationChain(sourceId, found->second, aoi, status);
  } catch (const std::exception& e) {
    status.Append(kNoElevation, "The elevation source '" + sourceId + "' could not be read.", "",
                  e.what());
  }
  return nullptr;
}

IRasterProcessChain* HostWorkspace::ElevationChain(const std::string& sourceId,
                                                   const std::string& path, Aoi& aoi,
                                                   Status& status) {
  std::string error;
  // The request already holds its item's dataset: it may open one beyond the pool's bound.
  DatasetPool::Lease lease = engine_.Pool().Acquire(path, true, &error);
  if (!lease) {
    ++elevationFailures_;
    status.Append(kNoElevation, "The elevation source '" + sourceId + "' cannot be opened.", "",
                  error);
    return nullptr;
  }
  double gt[6] = {0, 1, 0, 0, 0, -1};
  // Without a geotransform, map positions cannot be turned into model pixels, so the source is
  // refused and the initial values of gt are not used.
  if (lease.get()->GetGeoTransform(gt) != CE_None) {
    status.Append(kNoElevation, "The elevation source '" + sourceId + "' is not georeferenced.",
                  "");
    return nullptr;
  }
  const char* wkt = lease.get()->GetProjectionRef();
  const std::string modelSrs = wkt != nullptr ? wkt : "";
  std::vector<std::string> definitions;
  // Reprojection is added only when both references are known and differ. If either text is empty,
  // positions are taken to be in the model's reference already.
  if (!modelSrs.empty() && !clientSrs_.empty() &&
      !engine_.Transformers().SameReference(clientSrs_, modelSrs)) {
    definitions.push_back(ProjectionDefinition(clientSrs_, modelSrs));
  }
  // Must follow the reprojection, because the geotransform relates pixels to the model's own map
  // coordinates.
  definitions.push_back(AffineDefinition(gt));
  // The nodes the chain is asked for, as a grid; the model is read at a reduced resolution when
  // the nodes lie several model pixels apart.
  PixelGrid grid{aoi.imageXMin, aoi.imageYMax, (aoi.imageXMax - aoi.imageXMin) / aoi.imageColumns,
                 (aoi.imageYMax - aoi.imageYMin) / aoi.imageRows};
  PixelWindow window{0, 0, aoi.imageColumns, aoi.imageRows};
  std::vector<Ostrane::FGeoTransformers*> chain;
  for (const std::string& definition : definitions) {
    Ostrane::FGeoTransformers* t = transformers_.Get(definition, &error);
    if (t == nullptr) {
      status.Append(kNoElevation, "The elevation source '" + sourceId + "' cannot be mapped.", "",
                    error);
      return nullptr;
    }
    chain.push_back(t);
  }
  // Model pixels between neighbouring nodes, measured at height 0. The step is this value cut to a
  // whole number and held to 64: 1.9 gives 1, 7.6 gives 7, 100 gives 64. A scale of 0, when the
  // middle does not map, also gives 1.
  const double scale = InputScale(chain, grid, window, 0.0);
  const uint32_t step = scale >= 2.0 ? static_cast<uint32_t>(std::min(scale, 64.0)) : 1;
  // Joins the definitions after the transformers were collected, so the process receives the step
  // while the measuring chain goes without it.
  if (step > 1) definitions.push_back(StepDefinition(step));
  // The lease moves into the raster, so the dataset must not be reached through it below this
  // point.
  auto raster =
      std::make_unique<PooledRaster>(std::move(lease), PooledRaster::Mode::kElevation, step);
  // The raster is given the address of this workspace's counter, so it must not outlive the
  // workspace.
  raster->CountFailuresIn(&elevationFailures_);
  if (raster->Init() == 0) {
    status.Append(raster->GetStatus());
    return nullptr;
  }
  Global::NameValueMap properties;
  std::string list;
  for (const std::string& definition : definitions) list += definition;
  properties["GeoTransforms"] = "<GeoTransforms>" + list + "</GeoTransforms>";
  properties["SamplingMethod"] = aoi.clientProperties.GetValue("ClientProperties/SamplingMethod");
  if (properties["SamplingMethod"].empty()) properties["SamplingMethod"] = "Bilinear";
  // The model is itself the source of heights, so it is sampled at a fixed height of 0, the same z
  // both measurements use.
  properties["TerrainType"] = "FixedZ";
  properties["FixedZValue"] = "0";
  // Because the chain holds no step, the bound of 0.125 counts full-resolution model pixels even
  // when the model is read more coarsely.
  properties["AnchorSpacing"] =
      std::to_string(ChooseAnchorSpacing(chain, grid, window, 0.0, 0.125));
  RasterHost::RasterProcessChain* made = NewChain(sourceId);
  made->AdoptInput(std::move(raster));
  if (made->AddProcess(engine_.OrthoModulePath(), &properties) == 0) {
    // The status is copied before the chain is released, since the chain must not be touched
    // afterwards.
    status.Append(made->GetStatus());
    IRasterProcessChain* give = made;
    (void)ReleaseRasterProcessChain(&give);
    return nullptr;
  }
  return made;
}

}  // namespace QUARLO::Veldra::Mosaic
