// Pieces of the service histogram build step: the size of the whole-service request and storing
// the per-band histogram in the service definition.
// Thread-safe functions; StoreBands works on the caller's image service (one thread at a time).
#pragma once

#include <cstdint>
#include <string>

#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IStatus;

class ImageService;

struct HistogramRequestSize {
  int32_t columns = 0;
  int32_t rows = 0;
};

class ServiceHistogram {
 public:
  static constexpr double kRequestPixels = 1000000.0;

  // About one million pixels in the envelope's shape: columns = integer part of
  // sqrt(w / h * 1000000), rows = integer part of columns * h / w. An envelope without area gives
  // 0 x 0.
  [[nodiscard]] static HistogramRequestSize RequestSize(double xMin, double yMin, double xMax,
                                                        double yMax);

  // Sets the inner XML of "ServiceProperties/Bands" (created when missing) to the inner XML of
  // the histogram's "//Bands" element and saves the definition; false with 0x20FF on a blank or
  // unreadable histogram or a definition without ServiceProperties.
  static bool StoreBands(ImageService& service, const std::string& histogramXml, IStatus* status);
};

}  // namespace Editora
