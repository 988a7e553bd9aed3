// Coordinate reference of the spatial layer library: a projection text (WKT1 form) read
// through PROJ, its kind and unit, and an XY domain with the precision grid (scale) inside it.
// Plain value (copies are independent; they share their definition, which is replaced rather than
// changed once shared, so that the many shapes of a layer do not each hold a copy of it); not
// locked, one object is used by one thread at a time.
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
  TxCoordRef(const TxCoordRef& other);
  TxCoordRef& operator=(const TxCoordRef& other);
  TxCoordRef(TxCoordRef&&) noexcept = default;
  TxCoordRef& operator=(TxCoordRef&&) noexcept = default;
  ~TxCoordRef();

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
  // True when both are copies of one reference (or neither is initialised).
  [[nodiscard]] bool SharesDefinitionWith(const TxCoordRef& other) const {
    return definition_ == other.definition_;
  }
  // Forgets everything; the object is as after construction.
  void Close();

  // Moves a point through the transformer (direction 1: client side to service side, 0: the
  // reverse) and snaps it to this reference's grid when a domain is set.
  bool Project(ITrabex* transformer, int32_t direction, Pixmor::Point& point) const;

  [[nodiscard]] bool IsInitialized() const { return !Read().peString.empty(); }
  [[nodiscard]] const std::string& GetPeString() const { return Read().peString; }
  [[nodiscard]] int32_t Kind() const { return Read().kind; }
  // Metres per unit of the horizontal axes (for geographic references: per degree on the
  // equator of the ellipsoid).
  [[nodiscard]] double MetersPerUnit() const { return Read().metersPerUnit; }
  [[nodiscard]] bool HasXyDomain() const { return Read().hasDomain; }
  [[nodiscard]] const TxEnvelope& GetXyDomain() const { return Read().domain; }
  // Grid steps per unit.
  [[nodiscard]] double GetXyScale() const { return Read().scale; }

  [[nodiscard]] int32_t GetLastErrorId() const { return errorId_; }
  [[nodiscard]] const std::string& GetLastErrorText() const;

 private:
  // What a reference is: shared by its copies.
  struct Definition {
    std::string peString;
    int32_t kind = kSrsKindNone;
    double metersPerUnit = 0.0;
    bool hasDomain = false;
    TxEnvelope domain;
    double scale = 0.0;
  };
  [[nodiscard]] const Definition& Read() const;
  // The definition to change: this object's own (a shared one is copied first).
  Definition& Own();
  bool Fail(int32_t id, const std::string& text) const;
  void ClearError() const;

  std::shared_ptr<Definition> definition_;  // null: not initialised
  mutable int32_t errorId_ = 0;
  mutable std::unique_ptr<std::string> errorText_;  // made by the first failure
};

}  // namespace QUARLO::Veldra::TarnexUtility
