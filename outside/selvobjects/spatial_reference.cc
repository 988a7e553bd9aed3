/*
 * Builds immutable spatial references from texts and compares them. CreateSpatialReference lets
 * PROJ read a text, copies out the WKT, name, kind and unit, and keeps the result under that text
 * for later calls. IsSame settles the cheap cases itself and leaves the rest to Equivalent, which
 * keeps its answers too. The references hold no PROJ objects, so they are not tied to the thread
 * that made them.
 */
#include "outside/selvobjects/spatial_reference.h"

#include <utility>

#include "outside/selvobjects/proj_context.h"
#include "utility/kept_answers.h"

namespace QUARLO::Veldra::Selv {
namespace {

// Reading a coordinate system and comparing two of them ask PROJ's database; the answers are kept
// (references are immutable), up to a bound past which the kept answers are dropped.
constexpr size_t kKeptAnswers = 256;

GeneralUtilityLib::KeptAnswers<std::string, SpatialReferencePtr, kKeptAnswers>& KeptReferences() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static auto* const kept =
      new GeneralUtilityLib::KeptAnswers<std::string, SpatialReferencePtr, kKeptAnswers>();
  return *kept;
}

bool Equivalent(const std::string& a, const std::string& b) {
  // The smaller text goes first, so (a, b) and (b, a) share one kept answer.
  const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
  static auto* const kept =
      new GeneralUtilityLib::KeptAnswers<std::pair<std::string, std::string>, bool,
                                         kKeptAnswers>();
  bool same = false;
  if (kept->Find(key, same)) return same;
  PJ_CONTEXT* context = internal::ProjContext();
  internal::PjPtr x(proj_create(context, a.c_str()));
  internal::PjPtr y(proj_create(context, b.c_str()));
  // A text PROJ cannot read makes the pair count as different, and that answer is kept as well.
  same = x && y && proj_is_equivalent_to(x.get(), y.get(), PJ_COMP_EQUIVALENT) != 0;
  kept->Keep(key, same);
  return same;
}

class SpatialReference final : public ISpatialReference {
 public:
  SpatialReference(std::string wkt, std::string name, SrsKind kind, double meters)
      : wkt_(std::move(wkt)), name_(std::move(name)), kind_(kind), meters_(meters) {}
  const std::string& Wkt() const override { return wkt_; }
  const std::string& Name() const override { return name_; }
  SrsKind Kind() const override { return kind_; }
  double MetersPerUnit() const override { return meters_; }
  bool IsSame(const ISpatialReference& other) const override {
    // Two unknown references are the same; an unknown and a known one are not. Neither case
    // reaches PROJ, as an unknown reference has no WKT to parse.
    if (kind_ == SrsKind::kUnknown || other.Kind() == SrsKind::kUnknown) {
      return kind_ == other.Kind();
    }
    if (wkt_ == other.Wkt()) return true;
    return Equivalent(wkt_, other.Wkt());
  }

 private:
  std::string wkt_;
  std::string name_;
  SrsKind kind_;
  double meters_;
};

}  // namespace

SpatialReferencePtr CreateSpatialReference(const std::string& text, std::string* error) {
  // The key is the text exactly as given, so two spellings of one system are kept separately.
  // Failures return before Keep and are tried again on the next call.
  if (SpatialReferencePtr kept; KeptReferences().Find(text, kept)) return kept;
  std::string reason;
  PJ_CONTEXT* context = internal::ProjContext();
  internal::PjPtr crs = internal::CreateHorizontalCrs(context, text, reason);
  if (!crs) {
    if (error) *error = reason;
    return nullptr;
  }
  PJ_TYPE type = proj_get_type(crs.get());
  // CreateHorizontalCrs lets through only projected and geographic types, so whatever is not
  // projected is geographic.
  SrsKind kind = (type == PJ_TYPE_PROJECTED_CRS) ? SrsKind::kProjected : SrsKind::kGeographic;
  const char* wkt = proj_as_wkt(context, crs.get(), PJ_WKT1_GDAL, nullptr);
  if (!wkt) {
    if (error) *error = "The coordinate system has no WKT1 form.";
    return nullptr;
  }
  const char* name = proj_get_name(crs.get());
  double meters = 0.0;
  if (kind == SrsKind::kProjected) {
    internal::PjPtr cs(proj_crs_get_coordinate_system(context, crs.get()));
    double factor = 0.0;
    // The factor of the first axis converts its unit to metres: 1 for metres, 0.3048 for
    // international feet. It stays 0 for a geographic system, whose unit is an angle, or when the
    // axis cannot be read.
    if (cs && proj_cs_get_axis_info(context, cs.get(), 0, nullptr, nullptr, nullptr, &factor,
                                    nullptr, nullptr, nullptr)) {
      meters = factor;
    }
  }
  // The strings from PROJ belong to crs, so they are copied here while it is still alive.
  SpatialReferencePtr made =
      std::make_shared<SpatialReference>(wkt, name ? name : "", kind, meters);
  KeptReferences().Keep(text, made);
  return made;
}

SpatialReferencePtr CreateUnknownSpatialReference() {
  return std::make_shared<SpatialReference>("", "Unknown", SrsKind::kUnknown, 0.0);
}

// Null is tested first, so callers may pass an empty pointer, which counts as unknown.
bool IsUnknown(const SpatialReferencePtr& srs) { return !srs || srs->Kind() == SrsKind::kUnknown; }

}  // namespace QUARLO::Veldra::Selv
