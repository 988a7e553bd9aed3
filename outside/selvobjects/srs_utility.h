// Spatial reference texts of the GIS platform's helper assembly: the projection text of a
// reference, its spatial reference XML ("<Srs><Prj>...</Prj></Srs>"), references made from
// either form, and point lists converted between two such texts. Stateless and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/spatial_reference.h"

namespace QUARLO::Veldra::Selv {

class SrsUtility {
 public:
  // The projection text (WKT1) of a reference; "" for none or the undefined system.
  [[nodiscard]] static std::string ToString(const SpatialReferencePtr& srs);
  // "<Srs><Prj>" + the projection text (XML-escaped) + "</Prj></Srs>"; "" for none.
  [[nodiscard]] static std::string ToSpatialReferenceXml(const SpatialReferencePtr& srs);
  // The projection text inside a spatial reference XML, or the text itself when it is not one.
  [[nodiscard]] static std::string ProjectionText(const std::string& text);
  // A reference from a projection text or a spatial reference XML; null when it names none.
  [[nodiscard]] static SpatialReferencePtr CreateSpatialReference(const std::string& text);
  // A pixel size in the units of the reference given by the text, in meters: projected units
  // times their meters; degrees as arc length on the ellipsoid's equator. False (size
  // unchanged) when the text names no reference.
  [[nodiscard]] static bool ConvertPixelSizeToMeters(double& pixelSize, const std::string& text);
  // Converts the points in place from one reference text to the other; false (points unchanged)
  // when either names no reference or a point cannot be converted.
  [[nodiscard]] static bool ConvertSpatialReference(std::vector<Vertex>& points,
                                                    const std::string& fromText,
                                                    const std::string& toText,
                                                    std::string* error = nullptr);
};

}  // namespace QUARLO::Veldra::Selv
