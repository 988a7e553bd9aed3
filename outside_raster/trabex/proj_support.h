// Internal PROJ helpers of the spatial layer library: reading a spatial reference text into its
// WKT1 projection text form, kind and unit. Thread-safe: each thread uses its own PROJ context.
#pragma once

#include <proj.h>

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::TarnexUtility::internal {

struct CrsInfo {
  std::string wkt1Text;         // the projection text form of the library
  int32_t kind = 0;            // kSrsKind*
  double metersPerUnit = 0.0;  // of the horizontal axes
};

// The calling thread's PROJ context.
PJ_CONTEXT* ProjContext();
// The inner text of "<Srs><Prj>...</Prj></Srs>" (any element path //Srs/Prj), or the text itself
// when it is not such a document.
std::string UnwrapSrsText(const std::string& text);
// Creates the horizontal CRS of a text (wrapped or bare) in the context; null with error.
PJ* CreateCrs(PJ_CONTEXT* context, const std::string& text, std::string& error);
// Reads a text into info; false with error when it names no usable CRS.
bool ReadCrs(const std::string& text, CrsInfo& info, std::string& error);
// Fills info from a CRS object of the context.
bool DescribeCrs(PJ_CONTEXT* context, PJ* crs, CrsInfo& info, std::string& error);

}  // namespace QUARLO::Veldra::TarnexUtility::internal
