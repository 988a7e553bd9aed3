/*
 * Turns loosely formed input into values the optimiser can compare and compute with: trimmed
 * texts, options with fallbacks, numbers as text, extents and tile polygons in one spatial
 * reference. An options document passes through LoadOptions into a table, from which Option then
 * picks single values. Failure is mostly expressed in the result, as nullopt, null, an empty
 * extent or an empty text, and callers have to test for it. No state is kept between calls;
 * NarrowSelection alone changes an object it is given.
 */
#include "editor/optimizer_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <pugixml.hpp>

#include "servicemodel/selv_utility.h"

namespace Editora {

using OptimizerSupport::chopSpaces;

// A missing RasterId field gives an empty ID, and a feature without a shape keeps area 0 and a
// null shape.
FeatureInfo FeatureInfo::Of(const Selv::IFeature& feature) {
  FeatureInfo info;
  const int32_t id = feature.Fields().FindField("RasterId");
  info.ID = id >= 0 ? chopSpaces(feature.ValueText(id)) : std::string();
  if (feature.Shape() != nullptr) {
    info.shape = feature.ShapeCopy();
    const Selv::Extent e = info.shape->Envelope();
    // The envelope is measured, not the shape: a triangle in an envelope of 10 by 4 counts as 40,
    // not 20.
    info.Area = e.Width() * e.Height();
  }
  return info;
}

namespace OptimizerSupport {

// Both texts are trimmed and case is ignored, so " Tif" equals "TIF ".
bool SameText(const std::string& a, const std::string& b) {
  return QUARLO::Veldra::GeneralUtilityLib::StringUtility::isEqualString(chopSpaces(a),
                                                                         chopSpaces(b), true);
}

bool SameId(const std::string& a, const std::string& b) { return SameText(a, b); }

bool ContainsId(const std::vector<std::string>& ids, const std::string& id) {
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& known) { return SameId(known, id); });
}

std::optional<Hashtable> LoadOptions(const std::string& xml, const std::string& xpath,
                                     IStatus* status) {
  pugi::xml_document document;
  if (!XmlUtility::LoadXml(xml, document, status)) return std::nullopt;
  const pugi::xml_node element = XmlUtility::SelectNode(document, xpath, status);
  if (!element) return std::nullopt;
  Hashtable options;
  // Only direct child elements count; comments and loose text are passed over. If a name occurs
  // twice, the later value replaces the earlier.
  for (pugi::xml_node child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    options[child.name()] = chopSpaces(QUARLO::Veldra::GeneralUtility::InnerText(child));
  }
  return options;
}

// The fallback is returned as it is, without trimming, so blank text can come back only from
// there.
std::string Option(const Hashtable& options, const std::string& name, const std::string& fallback) {
  const auto found = options.find(name);
  if (found == options.end() || chopSpaces(found->second).empty()) return fallback;
  return chopSpaces(found->second);
}

std::string DefaultNumber(double value) {
  // Infinity and NaN have no usable text form and become 0.
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 becomes 0.3. Very small or
  // large values get an exponent, such as 1e-05.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text = buffer;
  // A locale with a decimal comma still writes a dot here.
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

// The tolerance is half a unit of the twelfth decimal up to size 1 and grows with larger values:
// at 1000 it is 5e-10.
bool SamePixelSize(double a, double b) {
  return std::fabs(a - b) <= 5e-13 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// A negative index gives empty text, so the result of a field lookup can be passed in unchecked.
std::string FieldText(const Selv::IFeature& feature, int32_t index) {
  return index < 0 ? std::string() : chopSpaces(feature.ValueText(index));
}

Selv::GeometryPtr InServiceReference(const Selv::IGeometry& geometry,
                                     const Selv::SpatialReferencePtr& srs, IStatus* status) {
  // If either reference is unknown, the coordinates stay as they are and only the label is set.
  // The unknown tests come first because IsSame needs both references.
  if (Selv::IsUnknown(geometry.SpatialReference()) || Selv::IsUnknown(srs) ||
      geometry.SpatialReference()->IsSame(*srs)) {
    Selv::GeometryPtr copy = geometry.Clone();
    copy->SetSpatialReference(srs);
    return copy;
  }
  std::string error;
  Selv::GeometryPtr projected = Selv::Project(geometry, srs, &error);
  if (!projected && status != nullptr) {
    status->Append(OptimizerIds::ProjectionFailed, "The area could not be projected.", "", error);
  }
  return projected;
}

Selv::Extent LayerExtent(const Selv::IFeatureLayer& layer, const Selv::SpatialReferencePtr& srs,
                         IStatus* status) {
  const Selv::GeometryPtr envelope = SelvUtility::GetProjectedLayerEnvelope(&layer, srs, status);
  if (!envelope || envelope->IsEmpty()) return Selv::Extent();
  return envelope->Envelope();
}

Selv::Extent Overlap(const Selv::Extent& a, const Selv::Extent& b) {
  if (a.empty || b.empty) return Selv::Extent();
  const double xMin = std::max(a.xMin, b.xMin), yMin = std::max(a.yMin, b.yMin);
  const double xMax = std::min(a.xMax, b.xMax), yMax = std::min(a.yMax, b.yMax);
  // Extents that only share an edge count as apart: 0 to 10 and 10 to 20 leave a width of 0, and
  // the result is empty.
  if (!(xMax > xMin) || !(yMax > yMin)) return Selv::Extent();
  return Selv::Extent::Of(xMin, yMin, xMax, yMax);
}

Selv::GeometryPtr SnappedPolygon(const Selv::Extent& extent, double unitPixelSize,
                                 const Selv::SpatialReferencePtr& srs) {
  if (extent.empty) return nullptr;
  const Selv::GeometryPtr envelope = Selv::CreateEnvelope(extent, srs);
  Selv::GeometryPtr polygon = SelvUtility::GeneratePolygon(envelope.get(), unitPixelSize);
  if (!polygon) return nullptr;
  // Snapping can flatten a thin extent to a line, so the size is measured again afterwards. Null
  // tells the caller to make no tile.
  const Selv::Extent e = polygon->Envelope();
  const double epsilon = std::numeric_limits<double>::epsilon();
  if (std::fabs(e.Width()) <= epsilon || std::fabs(e.Height()) <= epsilon) return nullptr;
  polygon->SetSpatialReference(srs);
  return polygon;
}

std::string OutputExtension(const std::string& formatName) {
  return SameText(formatName, "JPEG2000") ? "jp2" : "tif";
}

void NarrowSelection(Selv::IFeatureLayer& layer,
                     const std::function<bool(const Selv::IFeature&)>& keep) {
  // The ids are copied first, since the selection is cleared and rebuilt at the end. If the search
  // yields no cursor, the selection ends up empty.
  const std::vector<int64_t> selected = layer.Selection().Oids();
  if (selected.empty() || !layer.FeatureClass()) return;
  Selv::QueryFilter filter;
  filter.oids = selected;
  std::vector<int64_t> kept;
  if (Selv::CursorPtr cursor = layer.FeatureClass()->Search(&filter)) {
    while (Selv::FeaturePtr feature = cursor->NextFeature()) {
      if (keep(*feature)) kept.push_back(feature->Oid());
    }
  }
  layer.Selection().Clear();
  for (int64_t oid : kept) layer.Selection().Add(oid);
}

}  // namespace OptimizerSupport
}  // namespace Editora
