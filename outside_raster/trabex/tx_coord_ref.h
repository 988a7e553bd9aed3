// Coordinate reference of the spatial layer library: a projection text (WKT1 form) read
// through PROJ, its kind and unit, and an XY domain with the precision grid (scale) inside it.
// Plain value (copies are independent; they share the projection text, which is never changed in
// place, so that the many shapes of a layer do not each hold a copy of it); not locked, one
// object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside_raster/trabex/tx_envelope.h"

namespace QUARLO::Veldra::TarnexUtility {

class ITrabex;

// Kinds of spatial reference (ITrabex::GetSrsKind, TxCoordRef::Kind).
inline constexpr int32_t kSrsKindNone = 0;
inline constexpr int32_t kSrsKindGeographic = 1;
inline constexpr int32_t kSrsKindOther = 2;
inline constexpr int32_t kSrsKindProjected = 3;

class TxCoordRef {
 public:
  TxCoordRef();

  // Reads the projection text (either WKT1 dialect, WKT2, PROJJSON, "EPSG:n" or a PROJ string) and
  // keeps its WKT1 projection text form. The overload with a domain also sets the XY domain.
  bool Init(const std::string& projectionText);
  bool Init(const std::string& projectionText, const TxEnvelope& domain);

  // The XY domain: the area whose coordinates this reference stores, with a precision grid of
  // 2^40 steps across its larger side. An empty or non-finite domain is refused; a domain of zero
  // width or height is padded to one unit.
  bool SetXyDomain(const TxEnvelope& domain);
  // Moves the domain (keeping its size when it can) so that it holds the envelope; a domain too
  // small for it grows to the union. Without a domain the envelope becomes the domain.
  bool ShiftAdjustSpatialXyDomain(const TxEnvelope& envelope);
  // Snaps an envelope outward onto the domain's precision grid; false without a domain.
  bool ApplyCoordRefScale(const TxEnvelope& in, TxEnvelope& out) const;
  // Snaps a point to the nearest grid position; false without a domain.
  bool ApplyCoordRefScale(const Pixmor::Point& in, Pixmor::Point& out) const;

  // The text that describes this reference: wrapped "<Srs><Prj>...</Prj></Srs>" when asXml is
  // true, else the bare WKT1 projection text. False when not initialised.
  bool GetDescription(std::string& text, bool asXml) const;
  // Copies this reference (projection, domain, scale) into target.
  bool Duplicate(TxCoordRef& target) const;
  // Forgets everything; the object is as after construction.
  void Close();

  // Moves a point through the transformer (direction 1: client side to service side, 0: the
  // reverse) and snaps it to this reference's grid when a domain is set.
  bool Project(ITrabex* transformer, int32_t direction, Pixmor::Point& point) const;

  [[nodiscard]] bool IsInitialized() const { return peString_ && !peString_->empty(); }
  [[nodiscard]] const std::string& GetPeString() const;
  [[nodiscard]] int32_t Kind() const { return kind_; }
  // Metres per unit of the horizontal axes (for geographic references: per degree on the
  // equator of the ellipsoid).
  [[nodiscard]] double MetersPerUnit() const { return metersPerUnit_; }
  [[nodiscard]] bool HasXyDomain() const { return hasDomain_; }
  [[nodiscard]] const TxEnvelope& GetXyDomain() const { return domain_; }
  // Grid steps per unit.
  [[nodiscard]] double GetXyScale() const { return scale_; }

  [[nodiscard]] int32_t GetLastErrorId() const { return errorId_; }
  [[nodiscard]] const std::string& GetLastErrorText() const { return errorText_; }

 private:
  bool Fail(int32_t id, const std::string& text) const;
  void ClearError() const;

  std::shared_ptr<const std::string> peString_;
  int32_t kind_ = kSrsKindNone;
  double metersPerUnit_ = 0.0;
  bool hasDomain_ = false;
  TxEnvelope domain_;
  double scale_ = 0.0;
  mutable int32_t errorId_ = 0;
  mutable std::string errorText_;
};

}  // namespace QUARLO::Veldra::TarnexUtility
