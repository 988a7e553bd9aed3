// Extent record of the raster core: XMin, XMax, YMin, YMax in the units of a spatial reference.
// Plain value; no locking.
#pragma once

namespace QUARLO::Veldra::Pixmor {

struct Envelope {
  double XMin = 0.0;
  double XMax = 0.0;
  double YMin = 0.0;
  double YMax = 0.0;
};

}  // namespace QUARLO::Veldra::Pixmor
