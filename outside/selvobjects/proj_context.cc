/*
 * Turns a text into a PROJ object for a horizontal coordinate system, using a context that belongs
 * to the calling thread. CreateHorizontalCrs parses the text, unwraps a compound or bound system
 * and only then checks the type. A failed step gives null and a reason, taken from the context
 * when parsing fails.
 */
#include "outside/selvobjects/proj_context.h"

namespace QUARLO::Veldra::Selv::internal {
namespace {

struct ContextHolder {
  PJ_CONTEXT* context = proj_context_create();
  ~ContextHolder() { proj_context_destroy(context); }
};

std::string LastError(PJ_CONTEXT* context) {
  int code = proj_context_errno(context);
  const char* text = code ? proj_context_errno_string(context, code) : nullptr;
  return text ? text : "unknown coordinate system";
}

}  // namespace

PJ_CONTEXT* ProjContext() {
  thread_local ContextHolder holder;
  return holder.context;
}

PjPtr CreateHorizontalCrs(PJ_CONTEXT* context, const std::string& text, std::string& error) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    error = "The spatial reference text is empty.";
    return nullptr;
  }
  proj_errno_reset(nullptr);
  PjPtr crs(proj_create(context, text.c_str()));
  if (!crs) {
    error = "Invalid spatial reference: " + LastError(context);
    return nullptr;
  }
  PJ_TYPE type = proj_get_type(crs.get());
  if (type == PJ_TYPE_COMPOUND_CRS) {
    // The argument is evaluated before reset destroys the old object, so the compound system is
    // still alive here. A null part becomes PJ_TYPE_UNKNOWN and fails the check below.
    crs.reset(proj_crs_get_sub_crs(context, crs.get(), 0));
    type = crs ? proj_get_type(crs.get()) : PJ_TYPE_UNKNOWN;
  } else if (type == PJ_TYPE_BOUND_CRS) {
    crs.reset(proj_get_source_crs(context, crs.get()));
    type = crs ? proj_get_type(crs.get()) : PJ_TYPE_UNKNOWN;
  }
  if (type != PJ_TYPE_PROJECTED_CRS && type != PJ_TYPE_GEOGRAPHIC_2D_CRS &&
      type != PJ_TYPE_GEOGRAPHIC_3D_CRS) {
    error = "The text names no horizontal coordinate system.";
    return nullptr;
  }
  return crs;
}

}  // namespace QUARLO::Veldra::Selv::internal
