/*
 * Holds a projection read through PROJ together with an optional XY domain, and snaps coordinates
 * onto the grid which that domain defines. Init must succeed before a domain can be set, and
 * snapping needs the domain. Copies share one definition through a shared pointer: readers go
 * through Read, while a change of domain goes through Own, which detaches a shared definition
 * first. Operations that can fail clear the last error at their start and record a new one through
 * Fail, which always returns false so that it can end a method.
 */
#include "outside_raster/trabex/tx_coord_ref.h"

#include <algorithm>
#include <cmath>

#include "outside_raster/trabex/itrabex.h"
#include "outside_raster/trabex/proj_support.h"
#include "outside_raster/trabex/tx_errors.h"

namespace QUARLO::Veldra::TarnexUtility {

namespace {

// Grid steps across the larger side of the XY domain.
constexpr double kDomainSteps = 1099511627776.0;  // 2^40

// Moves the range [lo, hi] along its axis as little as needed to hold [min, max], which is no
// longer than it.
void ShiftToHold(double min, double max, double& lo, double& hi) {
  // The range is at least as long as what it must hold, so only one end needs attention and the
  // shift cannot uncover the other. For example [0, 10] becomes [2, 12] to hold [8, 12].
  if (min < lo) {
    const double shift = lo - min;
    lo -= shift;
    hi -= shift;
  } else if (max > hi) {
    const double shift = max - hi;
    lo += shift;
    hi += shift;
  }
}

}  // namespace

TxCoordRef::TxCoordRef() = default;
TxCoordRef::~TxCoordRef() = default;

// The definition is shared with the source, but the error text is duplicated because each object
// owns its own.
TxCoordRef::TxCoordRef(const TxCoordRef& other)
    : definition_(other.definition_),
      errorId_(other.errorId_),
      errorText_(other.errorText_ ? std::make_unique<std::string>(*other.errorText_) : nullptr) {}

TxCoordRef& TxCoordRef::operator=(const TxCoordRef& other) {
  if (this == &other) return *this;
  definition_ = other.definition_;
  errorId_ = other.errorId_;
  errorText_ = other.errorText_ ? std::make_unique<std::string>(*other.errorText_) : nullptr;
  return *this;
}

const std::string& TxCoordRef::GetLastErrorText() const {
  static const std::string kNone;
  return errorText_ ? *errorText_ : kNone;
}

const TxCoordRef::Definition& TxCoordRef::Read() const {
  static const Definition kNone;
  return definition_ ? *definition_ : kNone;
}

// Every change to an existing definition must go through here. A write through definition_ while
// the use count is above 1 would alter the copies too.
TxCoordRef::Definition& TxCoordRef::Own() {
  if (!definition_) {
    definition_ = std::make_shared<Definition>();
  } else if (definition_.use_count() > 1) {
    definition_ = std::make_shared<Definition>(*definition_);
  }
  return *definition_;
}

bool TxCoordRef::Fail(int32_t id, const std::string& text) const {
  errorId_ = id;
  if (errorText_) {
    *errorText_ = text;
  } else {
    errorText_ = std::make_unique<std::string>(text);
  }
  return false;
}

void TxCoordRef::ClearError() const {
  errorId_ = kTxOk;
  errorText_.reset();
}

bool TxCoordRef::Init(const std::string& projectionText) {
  ClearError();
  internal::CrsInfo info;
  std::string error;
  // The text is read into locals first, so a text that cannot be read leaves the previous
  // definition in place.
  if (!internal::ReadCrs(projectionText, info, error)) {
    return Fail(kTxErrInvalidProjection, error);
  }
  Close();
  // A fresh definition is made rather than the old one edited. Copies keep the old projection, and
  // a domain set earlier does not carry over to the new one.
  auto definition = std::make_shared<Definition>();
  definition->peString = std::move(info.wkt1Text);
  definition->kind = info.kind;
  definition->metersPerUnit = info.metersPerUnit;
  definition_ = std::move(definition);
  return true;
}

bool TxCoordRef::Init(const std::string& projectionText, const TxEnvelope& domain) {
  if (!Init(projectionText)) return false;
  // When the domain is refused this returns false, but the new projection stays set.
  return SetXyDomain(domain);
}

bool TxCoordRef::SetXyDomain(const TxEnvelope& domain) {
  ClearError();
  if (!IsInitialized()) return Fail(kTxErrNotInitialized, "The coordinate reference is not set.");
  if (domain.IsEmpty()) return Fail(kTxErrInvalidDomain, "The XY domain is empty or not finite.");
  TxEnvelope d = domain;
  // A vertical line at x = 5 becomes a domain from 4.5 to 5.5. Without the padding, a single point
  // would give a span of zero and no usable scale.
  if (!(d.Width() > 0.0)) {
    d.XMin -= 0.5;
    d.XMax += 0.5;
  }
  if (!(d.Height() > 0.0)) {
    d.YMin -= 0.5;
    d.YMax += 0.5;
  }
  // The larger side sets one scale for both axes, so grid cells are square. A side of 100000 units
  // gives about 1.1e7 steps per unit.
  const double span = std::max(d.Width(), d.Height());
  const double scale = kDomainSteps / span;
  // A width that overflows to infinity gives a scale of 0, and a span of zero gives an infinite
  // one; both are refused here.
  if (!std::isfinite(scale) || !(scale > 0.0)) {
    return Fail(kTxErrInvalidDomain, "The XY domain is too large.");
  }
  // Own is called after all checks, so a refused domain leaves the old domain and scale untouched.
  Definition& own = Own();
  own.domain = d;
  own.scale = scale;
  own.hasDomain = true;
  return true;
}

bool TxCoordRef::ShiftAdjustSpatialXyDomain(const TxEnvelope& envelope) {
  ClearError();
  if (!IsInitialized()) return Fail(kTxErrNotInitialized, "The coordinate reference is not set.");
  if (envelope.IsEmpty()) {
    return Fail(kTxErrInvalidDomain, "The envelope to hold in the XY domain is empty.");
  }
  if (!Read().hasDomain) return SetXyDomain(envelope);
  TxEnvelope d = Read().domain;
  if (envelope.Width() <= d.Width() && envelope.Height() <= d.Height()) {
    // Shift the domain as little as needed to hold the envelope.
    ShiftToHold(envelope.XMin, envelope.XMax, d.XMin, d.XMax);
    ShiftToHold(envelope.YMin, envelope.YMax, d.YMin, d.YMax);
  } else {
    d.Union(envelope);
  }
  // SetXyDomain works out the scale again, which matters when the union made the domain larger and
  // its grid coarser.
  return SetXyDomain(d);
}

bool TxCoordRef::ApplyCoordRefScale(const TxEnvelope& in, TxEnvelope& out) const {
  ClearError();
  const Definition& d = Read();
  if (!d.hasDomain) return Fail(kTxErrInvalidDomain, "The coordinate reference has no XY domain.");
  if (in.IsEmpty()) return Fail(kTxErrInvalidArgument, "The envelope is empty.");
  // The grid starts at the domain's lower-left corner, so moving the domain moves the grid
  // positions as well.
  const double ox = d.domain.XMin;
  const double oy = d.domain.YMin;
  // Minimums go down and maximums go up. With origin 0 and scale 4, the range 1.1 to 1.3 becomes
  // 1.0 to 1.5.
  out.XMin = ox + std::floor((in.XMin - ox) * d.scale) / d.scale;
  out.YMin = oy + std::floor((in.YMin - oy) * d.scale) / d.scale;
  out.XMax = ox + std::ceil((in.XMax - ox) * d.scale) / d.scale;
  out.YMax = oy + std::ceil((in.YMax - oy) * d.scale) / d.scale;
  return true;
}

bool TxCoordRef::ApplyCoordRefScale(const Pixmor::Point& in, Pixmor::Point& out) const {
  ClearError();
  const Definition& d = Read();
  if (!d.hasDomain) return Fail(kTxErrInvalidDomain, "The coordinate reference has no XY domain.");
  const double ox = d.domain.XMin;
  const double oy = d.domain.YMin;
  // With origin 0 and scale 4, 1.1 gives 4.4 steps, rounds to 4 and comes back as 1.0. The point
  // need not lie inside the domain.
  out.x = ox + std::round((in.x - ox) * d.scale) / d.scale;
  out.y = oy + std::round((in.y - oy) * d.scale) / d.scale;
  out.z = in.z;
  return true;
}

bool TxCoordRef::GetDescription(std::string& text, bool asXml) const {
  ClearError();
  if (!IsInitialized()) return Fail(kTxErrNotInitialized, "The coordinate reference is not set.");
  text = asXml ? "<Srs><Prj>" + Read().peString + "</Prj></Srs>" : Read().peString;
  return true;
}

bool TxCoordRef::Duplicate(TxCoordRef& target) const {
  ClearError();
  if (!IsInitialized()) return Fail(kTxErrNotInitialized, "The coordinate reference is not set.");
  if (&target != this) target = *this;
  target.ClearError();
  return true;
}

void TxCoordRef::Close() { definition_.reset(); }

bool TxCoordRef::Project(ITrabex* transformer, int32_t direction, Pixmor::Point& point) const {
  ClearError();
  if (transformer == nullptr) return Fail(kTxErrInvalidArgument, "No transformer.");
  // The transformer works in place on x, y pairs, so it gets a scratch array. The caller's point
  // is written only at the end and keeps its value on failure; z passes through unchanged.
  double xy[2] = {point.x, point.y};
  if (transformer->TransformPoints(xy, 1, direction) != 1) {
    return Fail(kTxErrProjectionFailed, "The point could not be projected.");
  }
  Pixmor::Point projected{xy[0], xy[1], point.z};
  if (Read().hasDomain) {
    Pixmor::Point snapped;
    if (ApplyCoordRefScale(projected, snapped)) projected = snapped;
    ClearError();
  }
  point = projected;
  return true;
}

}  // namespace QUARLO::Veldra::TarnexUtility
