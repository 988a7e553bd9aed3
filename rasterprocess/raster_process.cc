/*
 * Keeps the pointers a host hands over and passes initialisation, window and row calls straight to
 * the derived process's Do functions. Those pointers start out null and are not tested before a Do
 * function runs, so it must allow for one that was not set. Raster description, metadata and flags
 * are answered from members that the derived process fills.
 */
#include "rasterprocess/raster_process.h"

#include <sstream>

namespace QUARLO::Veldra::Pixmor {

RasterProcess::RasterProcess() { geoTransformers.clear(); }

// The virtual call resolves to this class's Close here, since the derived part is already gone; a
// derived process must release its own resources in its own destructor.
RasterProcess::~RasterProcess() { Close(); }

int RasterProcess::Close() { return 1; }

int RasterProcess::Init() { return DoInit(); }

int RasterProcess::SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                             uint32_t endRow) {
  return DoSetWindow(startCol, startRow, endCol, endRow);
}

int RasterProcess::SetWorkspace(void* newWorkspace) {
  workspace = newWorkspace;
  return 1;
}

const unsigned char* RasterProcess::GetRow(uint32_t row) { return DoGetRow(row); }

const RasterInfo* RasterProcess::GetRasterInfo() { return &rasterInfo; }

int RasterProcess::SetAoi(Aoi* newAoi) {
  aoi = newAoi;
  return 1;
}

uint16_t** RasterProcess::GetColorMap(uint32_t& count) {
  // When the input is itself such a process, the request travels on down to the raster that
  // supplies both table and count.
  if (inputRaster != nullptr) return inputRaster->GetColorMap(count);
  return colorMap;
}

int RasterProcess::SetColorMap(uint16_t** table, uint32_t /*count*/) {
  colorMap = table;
  return 1;
}

const NameValueMap& RasterProcess::GetMetadata() { return metadata; }

ProcessModifierFlags RasterProcess::GetModifierFlags() { return modifierFlags; }

int RasterProcess::SetInputRaster(IRaster* input) {
  // Null cannot detach an input, so the stored raster must outlive its use here.
  if (input == nullptr) return 0;
  inputRaster = input;
  return 1;
}

std::vector<Ostrane::FGeoTransformers*> RasterProcess::GetGeoTransformer() {
  return geoTransformers;
}

std::string RasterProcess::ToString() const {
  std::ostringstream text;
  text << properties.toXml("") << "\n";
  text << "Rows: " << rasterInfo.rows << "\n";
  text << "Cols: " << rasterInfo.cols << "\n";
  text << "BandsPerPixel: " << rasterInfo.bands << "\n";
  text << "BitsPerBand: " << rasterInfo.bitsPerBand << "\n";
  text << "PixelSizeX: " << rasterInfo.pixelSizeX << "\n";
  text << "PixelSizeY: " << rasterInfo.pixelSizeY << "\n";
  text << "\n";
  return text.str();
}

}  // namespace QUARLO::Veldra::Pixmor
