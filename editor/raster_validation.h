// The raster validation step of the service builder: every footprint row's raster process
// definition and footprint polygon are checked and the outcome written to its "StatusId" and
// "StatusMsg" fields. Stateless; the caller owns the service, validator and layer (one thread).
#pragma once

#include <string>

#include "editor/validator.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"

namespace Editora {

class RasterValidation {
 public:
  static constexpr char kProcessName[] = "BuildImpl";
  // Status id of a raster source that is missing.
  static constexpr int32_t kErrorStatusCode = -1001;

  // Runs the checks chosen by the "ValidateRasterSrc", "ValidateRPDefs" and "ServiceStatistics"
  // children of the build element (each "false" when absent); true when every row is valid (or
  // nothing was chosen). The rows are the selected ones of the service's footprint layer when
  // there is a selection, else all.
  static bool BuildImpl(ImageService& service, Validator& validator,
                        const std::string& buildElementXml, IStatus* status,
                        const LogEventCallback& progress = nullptr);
};

}  // namespace Editora
