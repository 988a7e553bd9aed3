// Helpers of the optimiser's units: options documents, footprint values, pixel size comparison,
// geometry in the service's reference, snapped tile polygons and the feature records of merges.
// Stateless functions and plain records; each call works on the objects it is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside/selvobjects/geometry.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"
#include "utility/string_utils.h"

namespace Editora {

namespace Selv = QUARLO::Veldra::Selv;
namespace RPDef = QUARLO::Veldra::RPDefGenerator;
using QUARLO::Veldra::GeneralUtility::Hashtable;
using QUARLO::Veldra::GeneralUtility::IStatus;

// A footprint as the merge of leftover tiles sees it: its raster id, the area of its envelope
// and its shape.
struct FeatureInfo {
  std::string ID;
  double Area = 0;
  std::shared_ptr<const Selv::IGeometry> shape;
  [[nodiscard]] static FeatureInfo Of(const Selv::IFeature& feature);
};

// Orders by area, smallest first; equal areas compare equal.
struct AreaComparer {
  bool operator()(const FeatureInfo& a, const FeatureInfo& b) const { return a.Area < b.Area; }
};

namespace OptimizerSupport {

using Ids = OptimizerIds;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::SystemUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;

[[nodiscard]] bool SameText(const std::string& a, const std::string& b);
// Raster ids compare without regard to case.
[[nodiscard]] bool SameId(const std::string& a, const std::string& b);
[[nodiscard]] bool ContainsId(const std::vector<std::string>& ids, const std::string& id);

// The children of the options element at the path; nullopt (with an item) for a text that does
// not load or lacks the element.
[[nodiscard]] std::optional<Hashtable> LoadOptions(const std::string& xml, const std::string& xpath,
                                                   IStatus* status);
// An option's trimmed text, or the fallback when it is missing or blank.
[[nodiscard]] std::string Option(const Hashtable& options, const std::string& name,
                                 const std::string& fallback);
// A number in the default number format (no trailing zeros, a dot).
[[nodiscard]] std::string DefaultNumber(double value);
// Pixel sizes written with twelve decimals are the same size.
[[nodiscard]] bool SamePixelSize(double a, double b);

[[nodiscard]] std::string FieldText(const Selv::IFeature& feature, int32_t index);

// A copy of the geometry in the service's reference (a geometry without one is taken as being in
// it); null when it cannot be projected.
[[nodiscard]] Selv::GeometryPtr InServiceReference(const Selv::IGeometry& geometry,
                                                   const Selv::SpatialReferencePtr& srs,
                                                   IStatus* status);
// The footprint layer's extent in the service's reference (empty when it has none).
[[nodiscard]] Selv::Extent LayerExtent(const Selv::IFeatureLayer& layer,
                                       const Selv::SpatialReferencePtr& srs, IStatus* status);
// The common part of two extents (empty when they do not meet in an area).
[[nodiscard]] Selv::Extent Overlap(const Selv::Extent& a, const Selv::Extent& b);
// The extent as a polygon with its corners on multiples of the pixel size; null when the snapped
// width or height is 0.
[[nodiscard]] Selv::GeometryPtr SnappedPolygon(const Selv::Extent& extent, double unitPixelSize,
                                               const Selv::SpatialReferencePtr& srs);
// "jp2" for the format "JPEG2000" (any case), else "tif".
[[nodiscard]] std::string OutputExtension(const std::string& formatName);
// Keeps in the layer's selection only the features the test accepts.
void NarrowSelection(Selv::IFeatureLayer& layer,
                     const std::function<bool(const Selv::IFeature&)>& keep);

}  // namespace OptimizerSupport
}  // namespace Editora
