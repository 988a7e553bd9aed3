// Internal PROJ helpers of the GIS object model: the calling thread's context and owned objects.
// Each thread uses its own context; PJ objects must stay on the thread that made them.
#pragma once

#include <proj.h>

#include <memory>
#include <string>

namespace QUARLO::Veldra::Selv::internal {

struct PjDeleter {
  void operator()(PJ* pj) const { proj_destroy(pj); }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// The calling thread's PROJ context (made on first use, released when the thread ends).
PJ_CONTEXT* ProjContext();
// The horizontal coordinate system of a text (a compound system gives its horizontal part);
// null with the reason in error otherwise.
PjPtr CreateHorizontalCrs(PJ_CONTEXT* context, const std::string& text, std::string& error);

}  // namespace QUARLO::Veldra::Selv::internal
