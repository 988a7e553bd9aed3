// The host's raster workspace and its process chains over registered rasters or raster files.
// Not thread-safe: one caller; the workspace owns its chains, loaded modules and opened files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/object.h"
#include "outside_raster/ostrane/geo_transformers.h"
#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/process_module.h"
#include "rasterprocess/raster_interfaces.h"

namespace QUARLO::Veldra::RasterHost {

using Pixmor::IRasterProcess;
using Pixmor::IRasterProcessChain;
using Pixmor::IRasterWorkspace;

class RasterWorkspace;

// The processes of one chain, each made by its module, over one input raster.
class RasterProcessChain : public virtual IRasterProcessChain, public Global::Object {
 public:
  RasterProcessChain(RasterWorkspace* workspace, std::string name);

  int AddProcess(const std::string& module, const NameValueMap* properties) override;
  uint32_t GetProcessCount() override;
  IRasterProcess* GetProcess(uint32_t index) override;
  int SetInputRaster(IRaster* input) override;
  int SetWorkspace(IRasterWorkspace* workspace) override;
  // Wires each stage to the one before it and initialises it for the area; a stage that samples
  // through a correction grid first gets its geometric transformers (GetGeoTransformer, then
  // CreateCorrectionMapGenerator), as such a process expects of its host. The output then gets
  // its whole window, so that its rows can be read.
  int Initialize(Aoi* aoi) override;
  int SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;
  const unsigned char* GetRow(uint32_t row) override;
  NameValueMap GetMetadata() override;
  IRaster* GetInputRaster() override;
  IRaster* GetOutputRaster() override;
  int Clear() override;
  std::string GetName() override;

  // Keeps a raster the chain opened itself (a file) alive as long as the chain.
  void AdoptInput(std::unique_ptr<IRaster> input);

 private:
  friend class RasterWorkspace;
  ~RasterProcessChain() override;

  struct Stage {
    std::shared_ptr<ProcessModule> module;
    IRaster* raster = nullptr;
    IRasterProcess* process = nullptr;
  };
  // Records that the stage at `index` failed (its module and `what`, then its own status); 0.
  int StageFailed(size_t index, const char* what);

  RasterWorkspace* owner_;
  IRasterWorkspace* workspace_;
  std::string name_;
  IRaster* input_ = nullptr;
  std::unique_ptr<IRaster> ownedInput_;
  std::vector<Stage> stages_;
};

class RasterWorkspace : public virtual IRasterWorkspace, public Global::Object {
 public:
  RasterWorkspace();
  ~RasterWorkspace() override;

  // Reads "ProcessFolder" from the properties (when given); 1.
  int Initialize(const NameValueMap* properties) override;
  // rasterId: a registered raster or a raster file; sourceId: process modules separated by ";"
  // (names in the process folder or paths), empty for no process.
  IRasterProcessChain* GetRasterProcessChain(const std::string& rasterId,
                                             const std::string& sourceId, Aoi& aoi,
                                             Status& status) override;
  uint32_t GetRasterProcessChainCount() override;
  int RegisterRaster(const std::string& rasterId, IRaster* raster) override;
  int UnregisterRaster(const std::string& rasterId) override;
  IRaster* GetRaster(const std::string& rasterId) override;
  // No geotransformer library is present in this host: null, with the reason in the status.
  Ostrane::FGeoTransformers* CreateGeoTransformer(const char* definition) override;
  int ReleaseGeoTransformer(Ostrane::FGeoTransformers** transformer) override;
  std::string GetProcessFolder() override;
  int ReleaseRasterProcessChain(IRasterProcessChain** chain) override;
  int SetProcessFolder(const std::string& folder) override;
  int ReleaseAll() override;
  std::vector<std::string> GetRasterIds() override;

  // The loaded module of a name or path (loaded once per workspace), or null with the reason.
  std::shared_ptr<ProcessModule> LoadModule(const std::string& module, Status& status);

 protected:
  // A new, empty chain of the workspace (given back through ReleaseRasterProcessChain), for hosts
  // that build chains of their own.
  RasterProcessChain* NewChain(const std::string& name);

 private:
  IRasterProcessChain* MakeChain(const std::string& rasterId, const std::string& sourceId, Aoi& aoi,
                                 Status& status);

  std::string processFolder_;
  // Deletes a chain (whose destructor only the workspace reaches).
  struct ChainDeleter {
    void operator()(RasterProcessChain* chain) const { delete chain; }
  };
  using ChainPtr = std::unique_ptr<RasterProcessChain, ChainDeleter>;

  std::map<std::string, IRaster*> rasters_;  // registered by the host, not owned
  std::map<std::string, std::shared_ptr<ProcessModule>> modules_;
  std::vector<ChainPtr> chains_;
  Ostrane::GeoTransformerFactory transformers_;
};

}  // namespace QUARLO::Veldra::RasterHost
