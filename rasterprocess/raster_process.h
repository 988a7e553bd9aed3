// Base class of every raster process: keeps what the host hands over, forwards Init/Window/Row.
// Not thread-safe: one caller at a time; the input, workspace and area handed in are not owned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "rasterprocess/raster_export.h"
#include "rasterprocess/raster_interfaces.h"
#include "rasterprocess/raster_records.h"

namespace QUARLO::Veldra::Pixmor {

class VELDRA_RASTER_API RasterProcess : public virtual IRasterProcess, public Global::Object {
 public:
  RasterProcess();
  ~RasterProcess() override;

  int Init() override;
  int SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;
  // Stores the workspace (null included); 1.
  int SetWorkspace(void* workspace) override;
  const unsigned char* GetRow(uint32_t row) override;
  const RasterInfo* GetRasterInfo() override;
  // Stores the pointer, no copy (null included); 1.
  int SetAoi(Aoi* aoi) override;
  // The input raster's colour map when an input is set; otherwise the own table, count unchanged.
  uint16_t** GetColorMap(uint32_t& count) override;
  // Stores the table (not owned; the count is not kept); 1.
  int SetColorMap(uint16_t** table, uint32_t count) override;
  const NameValueMap& GetMetadata() override;
  ProcessModifierFlags GetModifierFlags() override;
  // Null: 0 and the current input stays; otherwise stored, 1.
  int SetInputRaster(IRaster* input) override;
  // A copy of the process's geotransformer list.
  std::vector<Ostrane::FGeoTransformers*> GetGeoTransformer() override;

  // Property list as element lines, an empty line, the description lines and an empty line.
  [[nodiscard]] std::string ToString() const override;

 protected:
  // The process's own initialisation, window and row operations.
  virtual int DoInit() = 0;
  virtual int DoSetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                          uint32_t endRow) = 0;
  virtual const unsigned char* DoGetRow(uint32_t row) = 0;

  RasterInfo rasterInfo;
  ProcessModifierFlags modifierFlags;
  uint16_t** colorMap = nullptr;
  IRaster* inputRaster = nullptr;
  Ostrane::FGeoTransformers* geoTransformer = nullptr;
  std::vector<Ostrane::FGeoTransformers*> geoTransformers;
  void* workspace = nullptr;
  Aoi* aoi = nullptr;
  NameValueMap metadata;

 private:
  // Nothing of its own to release; 1.
  virtual int Close();

  RasterProcess(const RasterProcess&);
  RasterProcess& operator=(const RasterProcess&);
};

}  // namespace QUARLO::Veldra::Pixmor
