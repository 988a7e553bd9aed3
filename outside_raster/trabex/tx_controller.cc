/*
 * Checks at start-up that PROJ has a context, that its database can resolve a reference and that
 * GEOS has a context, in that order. The first check that fails ends the run and supplies the
 * reason.
 */
#include "outside_raster/trabex/tx_controller.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "outside_raster/trabex/geos_support.h"
#include "outside_raster/trabex/proj_support.h"

namespace QUARLO::Veldra::TarnexUtility {

namespace {
constexpr size_t kErrorTextSize = 512;

bool Refuse(char* errorText, const std::string& reason) {
  // snprintf cuts a longer reason to 511 characters plus the terminator.
  if (errorText != nullptr) std::snprintf(errorText, kErrorTextSize, "%s", reason.c_str());
  return false;
}
}  // namespace

bool TxController::Initialize(char* errorText) {
  if (internal::ProjContext() == nullptr) return Refuse(errorText, "PROJ context not available.");
  internal::CrsInfo info;
  std::string error;
  // The projection database must answer for the most common reference.
  if (!internal::ReadCrs("EPSG:4326", info, error)) {
    return Refuse(errorText, "PROJ database not usable: " + error);
  }
  if (internal::GeosContext() == nullptr) return Refuse(errorText, "GEOS not available.");
  return true;
}

}  // namespace QUARLO::Veldra::TarnexUtility
