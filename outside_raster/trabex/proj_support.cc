/*
 * Turns a spatial reference text into its projection text, kind and unit with PROJ. ReadCrs first
 * looks among the kept answers; otherwise CreateCrs unwraps and parses the text, reduces it to a
 * horizontal system, and DescribeCrs reads the properties from that object. PROJ objects are made
 * in the calling thread's context and live only for the call, while the plain CrsInfo values are
 * what is kept between calls.
 */
#include "outside_raster/trabex/proj_support.h"

#include <cmath>
#include <memory>
#include <pugixml.hpp>

#include "outside_raster/trabex/tx_coord_ref.h"
#include "utility/kept_answers.h"

namespace QUARLO::Veldra::TarnexUtility::internal {

namespace {

// One per thread, destroyed when the thread ends, so a PJ made in this context must be destroyed
// before that. PROJ's own logging is off; failures reach the caller through the error strings
// instead.
struct ContextHolder {
  PJ_CONTEXT* context = nullptr;
  ContextHolder() {
    context = proj_context_create();
    if (context != nullptr) proj_log_level(context, PJ_LOG_NONE);
  }
  ~ContextHolder() {
    if (context != nullptr) proj_context_destroy(context);
  }
};

struct PjDeleter {
  void operator()(PJ* pj) const {
    if (pj != nullptr) proj_destroy(pj);
  }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

std::string ContextError(PJ_CONTEXT* context) {
  const int code = proj_context_errno(context);
  if (code == 0) return std::string();
  const char* text = proj_context_errno_string(context, code);
  return text != nullptr ? text : std::string();
}

// proj_create also accepts things that are no reference system, such as operations, ellipsoids and
// datums; these end in the default branch, as does a purely vertical system.
bool IsCrsType(PJ_TYPE type) {
  switch (type) {
    case PJ_TYPE_GEODETIC_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_ENGINEERING_CRS:
    case PJ_TYPE_OTHER_CRS:
      return true;
    default:
      return false;
  }
}

}  // namespace

PJ_CONTEXT* ProjContext() {
  thread_local ContextHolder holder;
  return holder.context;
}

std::string UnwrapSrsText(const std::string& text) {
  // WKT, codes and PROJ strings normally hold no '<', so they skip the XML parser.
  if (text.find('<') == std::string::npos) return text;
  pugi::xml_document doc;
  // No DTD or entity handling: the text is read as plain markup.
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!result) return text;
  const pugi::xpath_node node = doc.select_node("//Srs/Prj");
  if (!node) return text;
  // An empty Prj element gives an empty string here, not the whole document, and CreateCrs then
  // reports it as empty text.
  return node.node().text().get();
}

PJ* CreateCrs(PJ_CONTEXT* context, const std::string& text, std::string& error) {
  const std::string inner = UnwrapSrsText(text);
  if (inner.find_first_not_of(" \t\r\n") == std::string::npos) {
    error = "Empty spatial reference text.";
    return nullptr;
  }
  PjPtr object(proj_create(context, inner.c_str()));
  if (!object) {
    error = "Spatial reference text not understood";
    const std::string reason = ContextError(context);
    if (!reason.empty()) error += ": " + reason;
    error += ".";
    return nullptr;
  }
  PJ_TYPE type = proj_get_type(object.get());
  // A bound system wraps another one together with a transformation to a hub; only the wrapped
  // system is wanted. This comes before the compound step so that a compound system inside a bound
  // one is taken apart too.
  if (type == PJ_TYPE_BOUND_CRS) {
    object.reset(proj_get_source_crs(context, object.get()));
    type = object ? proj_get_type(object.get()) : PJ_TYPE_UNKNOWN;
  }
  // Part 0 of a compound system is the horizontal one, so EPSG:4326+5773 becomes plain EPSG:4326
  // and the heights are dropped.
  if (type == PJ_TYPE_COMPOUND_CRS) {
    object.reset(proj_crs_get_sub_crs(context, object.get(), 0));
    type = object ? proj_get_type(object.get()) : PJ_TYPE_UNKNOWN;
  }
  if (!object || !IsCrsType(type)) {
    error = "The text does not describe a coordinate reference system.";
    return nullptr;
  }
  // Ownership passes to the caller, who must call proj_destroy.
  return object.release();
}

bool DescribeCrs(PJ_CONTEXT* context, PJ* crs, CrsInfo& info, std::string& error) {
  const PJ_TYPE type = proj_get_type(crs);
  switch (type) {
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      info.kind = kSrsKindGeographic;
      break;
    case PJ_TYPE_PROJECTED_CRS:
      info.kind = kSrsKindProjected;
      break;
    default:
      info.kind = kSrsKindOther;
      break;
  }
  const char* options[] = {"MULTILINE=NO", nullptr};
  const char* wkt = proj_as_wkt(context, crs, PJ_WKT1_ESRI, options);
  // Not every system can be written in the first form, so the others are tried in turn. The string
  // belongs to crs and may be replaced by the next export, hence the copy into info.
  if (wkt == nullptr) wkt = proj_as_wkt(context, crs, PJ_WKT1_GDAL, options);
  if (wkt == nullptr) wkt = proj_as_wkt(context, crs, PJ_WKT2_2019, options);
  if (wkt == nullptr) {
    error = "The coordinate reference system has no WKT form.";
    return false;
  }
  info.wkt1Text = wkt;

  PjPtr cs(proj_crs_get_coordinate_system(context, crs));
  // The first axis stands for both. On a later failure info is already partly filled, so it is of
  // use only when the result is true.
  double factor = 0.0;
  if (!cs || !proj_cs_get_axis_info(context, cs.get(), 0, nullptr, nullptr, nullptr, &factor,
                                    nullptr, nullptr, nullptr)) {
    error = "The coordinate reference system has no axis unit.";
    return false;
  }
  if (info.kind == kSrsKindGeographic) {
    PjPtr ellipsoid(proj_get_ellipsoid(context, crs));
    double semiMajor = 0.0;
    if (!ellipsoid || !proj_ellipsoid_get_parameters(context, ellipsoid.get(), &semiMajor, nullptr,
                                                     nullptr, nullptr)) {
      error = "The geographic coordinate reference system has no ellipsoid.";
      return false;
    }
    // Arc length on the equator: for WGS 84 in degrees, 6378137 * pi / 180 is about 111319.49
    // metres.
    info.metersPerUnit = semiMajor * factor;  // factor: radians per unit
  } else {
    info.metersPerUnit = factor;  // factor: metres per unit
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(info.metersPerUnit > 0.0) || !std::isfinite(info.metersPerUnit)) {
    error = "The coordinate reference system has no usable unit.";
    return false;
  }
  return true;
}

bool ReadCrs(const std::string& text, CrsInfo& info, std::string& error) {
  // Reading a reference from its text asks PROJ's database; the answers are kept per text, so a
  // reference that requests name again and again is read once.
  static auto* const known = new GeneralUtilityLib::KeptAnswers<std::string, CrsInfo, 64>();
  // The key is the text as given, so a wrapped and a bare form of one reference are kept apart.
  // Only successes are kept; a text that fails is parsed again at each call.
  if (known->Find(text, info)) return true;
  PJ_CONTEXT* context = ProjContext();
  if (context == nullptr) {
    error = "No PROJ context.";
    return false;
  }
  PjPtr crs(CreateCrs(context, text, error));
  if (!crs) return false;
  if (!DescribeCrs(context, crs.get(), info, error)) return false;
  known->Keep(text, info);
  return true;
}

}  // namespace QUARLO::Veldra::TarnexUtility::internal
