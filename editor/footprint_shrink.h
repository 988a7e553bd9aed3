// Footprint shape tools of the service builder: pulling every shape of a footprint, seamline or
// boundary layer inwards, and removing slivers from a raster process definition's footprint.
// Stateless static functions; the caller owns the layer or document and uses it from one thread.
#pragma once

#include <string>

#include "outside/selvobjects/feature_layer.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/selv_utility.h"

namespace Editora {

class FootprintShrink {
 public:
  // The source of the statuses these functions write ("Editora.ServiceBuilder.<operation>").
  static constexpr char kTypeName[] = "Editora.ServiceBuilder";
  // A part whose area is below this share of the polygon's area is a sliver.
  static constexpr double kSliverRatio = 0.01;

  // Moves every side of each shape (the selected rows, else all rows) inwards by width and height
  // (negative values move them outwards) and stores the simplified shape. A layer without the
  // field "RasterId" fails at once; a row whose shape cannot be shrunk is left unchanged and
  // makes the result false (0x200E). Progress goes to the callback under "ShrinkFeatureLayer".
  static bool ShrinkFeatureLayer(QUARLO::Veldra::Selv::IFeatureLayer* layer, double width,
                                 double height, IStatus* status,
                                 const LogEventCallback& progress = nullptr);

  // Removes from the document's footprint every part smaller than 1 % of the polygon's area
  // while more than one part is left; a footprint that does not read fails. True when the
  // footprint was kept or replaced.
  static bool RemoveSlivers(QUARLO::Veldra::RPDefGenerator::RPDefDocument& document,
                            IStatus* status);
};

}  // namespace Editora
