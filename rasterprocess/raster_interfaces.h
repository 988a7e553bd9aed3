// Raster interfaces through which a host drives raster processes and a process reads its input.
// Implementations are driven by one caller at a time; pointers handed over stay owned by the giver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "rasterprocess/raster_export.h"
#include "rasterprocess/raster_records.h"
#include "utility/status.h"

namespace Ostrane {
class FGeoTransformers;
}  // namespace Ostrane

namespace QUARLO::Veldra::Pixmor {

using GeneralUtilityLib::Status;
using Global::IObject;
using Global::NameValueMap;

class IRasterProcessChain;

// A readable raster. Rows are pixel-interleaved across the columns of the current window.
class VELDRA_RASTER_API IRaster : public virtual IObject {
 public:
  IRaster();
  IRaster(const IRaster&);
  IRaster& operator=(const IRaster&);
  ~IRaster() override;

  // Prepares the raster for reading; non-zero on success.
  [[nodiscard]] virtual int Init() = 0;
  // Selects the window (ends exclusive) that the following row requests address.
  [[nodiscard]] virtual int SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                                      uint32_t endRow) = 0;
  // Hands over the host's IRasterWorkspace (not owned).
  virtual int SetWorkspace(void* workspace) = 0;
  // One row (counted from the raster's top) across the window's columns; null on failure. The
  // row stays owned by the raster and is valid until the next row request.
  virtual const unsigned char* GetRow(uint32_t row) = 0;
  virtual const RasterInfo* GetRasterInfo() = 0;
  [[nodiscard]] virtual int SetProperties(const NameValueMap* properties) = 0;
  [[nodiscard]] virtual int SetAoi(Aoi* aoi) = 0;
  virtual uint16_t** GetColorMap(uint32_t& count) = 0;
  virtual int SetColorMap(uint16_t** table, uint32_t count) = 0;
};

// A raster that is a process over an input raster.
class VELDRA_RASTER_API IRasterProcess : public IRaster {
 public:
  IRasterProcess();
  IRasterProcess(const IRasterProcess&);
  IRasterProcess& operator=(const IRasterProcess&);
  ~IRasterProcess() override;

  // What the process reports about its work so far.
  virtual const NameValueMap& GetMetadata() = 0;
  virtual ProcessModifierFlags GetModifierFlags() = 0;
  [[nodiscard]] virtual int SetInputRaster(IRaster* input) = 0;
  virtual std::vector<Ostrane::FGeoTransformers*> GetGeoTransformer() = 0;
};

// A process that samples its input through a correction grid.
class VELDRA_RASTER_API ISampler : public virtual IRasterProcess {
 public:
  ISampler();
  ISampler(const ISampler&);
  ISampler& operator=(const ISampler&);
  ~ISampler() override;

  [[nodiscard]] virtual int CreateCorrectionMapGenerator(
      const std::vector<Ostrane::FGeoTransformers*>& transformers) = 0;
  [[nodiscard]] virtual int InitCorrectionMapGenerator(Aoi* aoi) = 0;
};

// The host's workspace: hands out raster process chains and geotransformers.
class VELDRA_RASTER_API IRasterWorkspace : public virtual IObject {
 public:
  IRasterWorkspace();
  IRasterWorkspace(const IRasterWorkspace&);
  IRasterWorkspace& operator=(const IRasterWorkspace&);
  ~IRasterWorkspace() override;

  // Takes the workspace's settings; non-zero on success.
  [[nodiscard]] virtual int Initialize(const NameValueMap* properties) = 0;
  // A chain reading the raster rasterId through the processes named by sourceId, for the area;
  // null with the reasons in status on failure. Give it back with ReleaseRasterProcessChain.
  virtual IRasterProcessChain* GetRasterProcessChain(const std::string& rasterId,
                                                     const std::string& sourceId, Aoi& aoi,
                                                     Status& status) = 0;
  // Number of chains handed out and not yet given back.
  virtual uint32_t GetRasterProcessChainCount() = 0;
  // Makes a raster known under an id (not owned); non-zero on success.
  [[nodiscard]] virtual int RegisterRaster(const std::string& rasterId, IRaster* raster) = 0;
  virtual int UnregisterRaster(const std::string& rasterId) = 0;
  // The raster registered under the id, or null.
  virtual IRaster* GetRaster(const std::string& rasterId) = 0;
  // A geotransformer from its XML definition, kept by the workspace; null on failure.
  virtual Ostrane::FGeoTransformers* CreateGeoTransformer(const char* definition) = 0;
  virtual int ReleaseGeoTransformer(Ostrane::FGeoTransformers** transformer) = 0;
  // Folder in which process modules are looked up.
  virtual std::string GetProcessFolder() = 0;
  // Gives a chain back and sets the holder's pointer to null.
  virtual int ReleaseRasterProcessChain(IRasterProcessChain** chain) = 0;
  virtual int SetProcessFolder(const std::string& folder) = 0;
  // Releases every chain still handed out; non-zero on success.
  virtual int ReleaseAll() = 0;
  // Names of the registered rasters.
  virtual std::vector<std::string> GetRasterIds() = 0;
};

// A chain of raster processes over an input raster, owned by the workspace that made it.
class VELDRA_RASTER_API IRasterProcessChain : public virtual IObject {
 public:
  IRasterProcessChain();
  IRasterProcessChain(const IRasterProcessChain&);
  IRasterProcessChain& operator=(const IRasterProcessChain&);

  // Appends a process made by the module (a file name in the process folder or a path).
  [[nodiscard]] virtual int AddProcess(const std::string& module,
                                       const NameValueMap* properties) = 0;
  virtual uint32_t GetProcessCount() = 0;
  // The process at a position, or null.
  virtual IRasterProcess* GetProcess(uint32_t index) = 0;
  virtual int SetInputRaster(IRaster* input) = 0;
  virtual int SetWorkspace(IRasterWorkspace* workspace) = 0;
  // Wires and initialises every stage for the area; non-zero on success.
  [[nodiscard]] virtual int Initialize(Aoi* aoi) = 0;
  [[nodiscard]] virtual int SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                                      uint32_t endRow) = 0;
  virtual const unsigned char* GetRow(uint32_t row) = 0;
  // The metadata of every stage, each key prefixed with the stage's position and "/".
  virtual NameValueMap GetMetadata() = 0;
  virtual IRaster* GetInputRaster() = 0;
  // The last stage (the input raster when there is no process); null when there is none.
  virtual IRaster* GetOutputRaster() = 0;
  // Destroys every process of the chain.
  virtual int Clear() = 0;
  virtual std::string GetName() = 0;

 protected:
  ~IRasterProcessChain() override;
};

}  // namespace QUARLO::Veldra::Pixmor
