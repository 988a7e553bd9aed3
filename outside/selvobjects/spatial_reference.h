// Spatial references of the GIS object model: a coordinate system read by PROJ and kept as its
// WKT1 text. Objects are immutable once made and may be shared between threads.
#pragma once

#include <memory>
#include <string>

namespace QUARLO::Veldra::Selv {

enum class SrsKind { kUnknown, kGeographic, kProjected };

class ISpatialReference {
 public:
  virtual ~ISpatialReference() = default;
  // WKT1 text of the coordinate system; empty for the undefined coordinate system.
  [[nodiscard]] virtual const std::string& Wkt() const = 0;
  // Name of the coordinate system ("Unknown" for the undefined one).
  [[nodiscard]] virtual const std::string& Name() const = 0;
  [[nodiscard]] virtual SrsKind Kind() const = 0;
  // Meters per unit of the horizontal axes (0 for geographic and undefined systems).
  [[nodiscard]] virtual double MetersPerUnit() const = 0;
  // True when both name the same coordinate system (equivalent definitions).
  [[nodiscard]] virtual bool IsSame(const ISpatialReference& other) const = 0;
};

using SpatialReferencePtr = std::shared_ptr<const ISpatialReference>;

// Reads a WKT (1 or 2), PROJ string or "AUTHORITY:CODE" text. Null with the reason in error when
// PROJ does not know it, or when it is not a horizontal coordinate system.
[[nodiscard]] SpatialReferencePtr CreateSpatialReference(const std::string& text,
                                                         std::string* error = nullptr);
// The undefined coordinate system (no units, no projection).
[[nodiscard]] SpatialReferencePtr CreateUnknownSpatialReference();
// True when the reference is null or the undefined coordinate system.
[[nodiscard]] bool IsUnknown(const SpatialReferencePtr& srs);

}  // namespace QUARLO::Veldra::Selv
