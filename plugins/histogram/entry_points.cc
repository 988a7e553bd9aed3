// The exported entry points of the histogram plug-in module.
#include "plugins/histogram/histogram_raster.h"
#include "rasterprocess/process_module_exports.h"

VELDRA_RASTER_PROCESS_MODULE(QUARLO::Veldra::Pixmor::HistogramRaster)
