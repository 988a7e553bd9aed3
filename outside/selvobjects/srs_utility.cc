/*
 * Turns texts that name a coordinate system into references and back, and uses them to scale pixel
 * sizes and reproject point lists. Both conversions go through CreateSpatialReference, which
 * unwraps XML with ProjectionText and keeps the last success per thread. Failure comes back as
 * null or false, with the caller's size or points untouched.
 */
#include "outside/selvobjects/srs_utility.h"

#include <cmath>

#include "outside/selvobjects/proj_context.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Selv {
namespace {

// Works in one pass and does not rescan its output, so "&amp;lt;" gives "&lt;" and not "<". An
// ampersand that starts none of the five entities is copied as it is.
std::string Unescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& [name, c] : kEntities) {
        if (text.compare(i, std::char_traits<char>::length(name), name) == 0) {
          out += c;
          i += std::char_traits<char>::length(name);
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

}  // namespace

std::string SrsUtility::ToString(const SpatialReferencePtr& srs) {
  return IsUnknown(srs) ? std::string() : srs->Wkt();
}

std::string SrsUtility::ToSpatialReferenceXml(const SpatialReferencePtr& srs) {
  if (IsUnknown(srs)) return {};
  return "<Srs><Prj>" + Platform::Xml::EscapeXmlText(srs->Wkt()) + "</Prj></Srs>";
}

std::string SrsUtility::ProjectionText(const std::string& text) {
  size_t open = text.find("<Prj>");
  size_t close = open == std::string::npos ? open : text.find("</Prj>", open);
  if (open == std::string::npos || close == std::string::npos ||
      text.find("<Srs") == std::string::npos) {
    return text;
  }
  // For "<Srs><Prj>AB</Prj></Srs>" open is 5 and close is 12, so two characters are taken from
  // position 10.
  return Unescape(text.substr(open + 5, close - open - 5));
}

SpatialReferencePtr SrsUtility::CreateSpatialReference(const std::string& text) {
  // Callers ask for one reference many times in a row (a conversion per shape): the last one made
  // on this thread is handed out again (a reference never changes once made).
  thread_local std::string lastText;
  thread_local SpatialReferencePtr last;
  if (last && text == lastText) return last;
  SpatialReferencePtr made = Selv::CreateSpatialReference(ProjectionText(text));
  // A failed text is not remembered: the earlier reference stays cached and the failing text is
  // parsed again next time.
  if (made) {
    lastText = text;
    last = made;
  }
  return made;
}

bool SrsUtility::ConvertPixelSizeToMeters(double& pixelSize, const std::string& text) {
  SpatialReferencePtr srs = CreateSpatialReference(text);
  if (!srs) return false;
  if (srs->Kind() == SrsKind::kProjected) {
    pixelSize *= srs->MetersPerUnit();
    return true;
  }
  // Whatever is not projected is treated as degrees from here on.
  PJ_CONTEXT* context = internal::ProjContext();
  internal::PjPtr crs(proj_create(context, srs->Wkt().c_str()));
  internal::PjPtr ellipsoid(crs ? proj_get_ellipsoid(context, crs.get()) : nullptr);
  double semiMajor = 0.0;
  if (!ellipsoid || !proj_ellipsoid_get_parameters(context, ellipsoid.get(), &semiMajor, nullptr,
                                                   nullptr, nullptr)) {
    return false;
  }
  // On a semi-major axis of 6378137 m one degree is about 111319.5 m, so 0.001 becomes about
  // 111.3.
  pixelSize *= semiMajor * M_PI / 180.0;
  return true;
}

bool SrsUtility::ConvertSpatialReference(std::vector<Vertex>& points, const std::string& fromText,
                                         const std::string& toText, std::string* error) {
  SpatialReferencePtr from = CreateSpatialReference(fromText);
  SpatialReferencePtr to = CreateSpatialReference(toText);
  if (!from || !to) {
    if (error) *error = "The spatial reference text names no coordinate system.";
    return false;
  }
  GeometryPtr g = CreateGeometry(GeometryType::kMultipoint, from);
  g->AddPart(points);
  GeometryPtr projected = Project(*g, to, error);
  if (!projected) return false;
  // Assigned after the projection has succeeded, which keeps the caller's points intact on
  // failure.
  points = projected->PointCount() ? projected->Part(0) : Ring();
  return true;
}

}  // namespace QUARLO::Veldra::Selv
