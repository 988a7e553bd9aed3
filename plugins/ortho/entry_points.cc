// The exported entry points of the orthorectification plug-in module.
#include "plugins/ortho/ortho_raster.h"
#include "rasterprocess/process_module_exports.h"

VELDRA_RASTER_PROCESS_MODULE(QUARLO::Veldra::Pixmor::OrthoRaster)
