// The optimiser's commands of the editor's command handler: "DefineServiceOverviews",
// "DefineDerivedRasters" and "DefineDerivedTiles" read their arguments and drive the optimiser.
// Stateless functions; each call works on the caller's optimiser and service, on its thread.
#pragma once

#include <functional>
#include <string>

#include "outside/ambrel/name_value_map.h"
#include "servicemodel/general_utility.h"

namespace Editora {

class IImageService;
class Optimizer;

class OptimizerCommands {
 public:
  // Writes a line to the command's log.
  using LogLine = std::function<void(const std::string&)>;

  // Argument "ServiceOverviewsParameters": the options (a missing or 0 PixelSize becomes the
  // service's base pixel size); true when the optimiser makes the overviews (1).
  static bool DefineServiceOverviews(Optimizer& optimizer, IImageService& service,
                                     const QUARLO::Veldra::Global::NameValueMap& arguments,
                                     QUARLO::Veldra::GeneralUtility::IStatus& status,
                                     const LogLine& log);
  // Argument "DerivedRasterParameters"; true when the optimiser returns 0 or more.
  static bool DefineDerivedRasters(Optimizer& optimizer,
                                   const QUARLO::Veldra::Global::NameValueMap& arguments,
                                   QUARLO::Veldra::GeneralUtility::IStatus& status,
                                   const LogLine& log);
  // Arguments "OptimizeOptions" and "Envelope" (XMin, YMin, XMax, YMax in the service's
  // reference); true when the optimiser makes the tiles (1). An envelope that is blank or not XML
  // throws (the handler's catch-all records it).
  static bool DefineDerivedTiles(Optimizer& optimizer, IImageService& service,
                                 const QUARLO::Veldra::Global::NameValueMap& arguments,
                                 QUARLO::Veldra::GeneralUtility::IStatus& status,
                                 const LogLine& log);
};

}  // namespace Editora
