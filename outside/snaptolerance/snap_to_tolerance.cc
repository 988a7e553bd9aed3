/*
 * Rounds the vertices of a polygon to multiples of a tolerance, drops repeated vertices and
 * collapsed rings, and has the result simplified. InitFromPropertySet must have accepted a
 * tolerance before Modify does any work. Modify builds its result aside and touches the caller's
 * geometry only in its last step, so each failure leaves it as it was.
 */
#include "outside/snaptolerance/snap_to_tolerance.h"

#include <charconv>
#include <cmath>

namespace QUARLO::Veldra::VelxServiceEditor {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool SnapToTolerance::InitFromPropertySet(const PropertySet& properties) {
  const auto found = properties.find(kToleranceProperty);
  if (found == properties.end()) return false;
  const std::string& text = found->second;
  const size_t begin = text.find_first_not_of(" \t");
  const size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  double value = 0.0;
  // from_chars ignores the locale and stops at the first character it cannot use. For "0,5" it
  // stops at the comma, so `last` falls short of the end and the text is refused.
  const auto [last, code] = std::from_chars(text.data() + begin, text.data() + end + 1, value);
  // from_chars also accepts "inf" and "nan", which the finite test turns away.
  if (code != std::errc() || last != text.data() + end + 1 || !std::isfinite(value) ||
      !(value > 0.0)) {
    return false;
  }
  tolerance_ = value;
  return true;
}

bool SnapToTolerance::Modify(Selv::IGeometry& geometry, std::string* error) {
  if (!(tolerance_ > 0.0)) {
    SetError(error, "The snapping tolerance is not set.");
    return false;
  }
  if (geometry.Type() != Selv::GeometryType::kPolygon) {
    SetError(error, "Only polygons are snapped.");
    return false;
  }
  std::vector<Selv::Ring> rings;
  for (int32_t p = 0; p < geometry.PartCount(); ++p) {
    Selv::Ring snapped;
    for (const Selv::Vertex& v : geometry.Part(p)) {
      // With a tolerance of 0.001, y = 0.0004 becomes round(0.4) * 0.001 = 0.
      const Selv::Vertex on{std::round(v.x / tolerance_) * tolerance_,
                            std::round(v.y / tolerance_) * tolerance_};
      // Exact comparison is enough: vertices rounded to the same step are multiplied by the same
      // tolerance and give equal numbers.
      if (snapped.empty() || snapped.back().x != on.x || snapped.back().y != on.y) {
        snapped.push_back(on);
      }
    }
    // The last vertex may land on the first, where the comparison with the predecessor does not
    // see it.
    if (snapped.size() > 1 && snapped.front().x == snapped.back().x &&
        snapped.front().y == snapped.back().y) {
      snapped.pop_back();
    }
    // A ring left with fewer than three points has collapsed: it encloses nothing.
    if (snapped.size() >= 3) rings.push_back(std::move(snapped));
  }
  if (rings.empty()) {
    SetError(error, "Nothing of the polygon is left at the tolerance.");
    return false;
  }
  const Selv::GeometryPtr onGrid = Selv::CreatePolygon(std::move(rings), geometry.SpatialReference());
  std::string reason;
  Selv::GeometryPtr mended = Selv::Simplify(*onGrid, &reason);
  if (!mended || mended->IsEmpty()) {
    SetError(error, reason.empty() ? "Nothing of the polygon is left at the tolerance." : reason);
    return false;
  }
  std::vector<Selv::Ring> parts;
  for (int32_t p = 0; p < mended->PartCount(); ++p) parts.push_back(mended->Part(p));
  geometry.SetParts(std::move(parts));
  return true;
}

}  // namespace QUARLO::Veldra::VelxServiceEditor
