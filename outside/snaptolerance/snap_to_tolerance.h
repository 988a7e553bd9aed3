// Shape snapper: moves every vertex of a polygon onto a grid whose step is the tolerance, drops
// the vertices that then fall together, and mends the rings into a valid area.
// Not thread-safe: one snapper per thread; the geometry handed to Modify is changed in place.
#pragma once

#include <map>
#include <string>

#include "outside/selvobjects/geometry.h"

namespace QUARLO::Veldra::VelxServiceEditor {

using PropertySet = std::map<std::string, std::string>;

// Objects set up from a set of named properties.
class IPropertySetInitialize {
 public:
  virtual ~IPropertySetInitialize() = default;
  [[nodiscard]] virtual bool InitFromPropertySet(const PropertySet& properties) = 0;
};

class SnapToTolerance : public IPropertySetInitialize {
 public:
  static constexpr char kToleranceProperty[] = "SnapToTolerance-Tolerance";

  // Reads "SnapToTolerance-Tolerance" (a positive number written with a dot); false, keeping the
  // previous tolerance, when it is missing or not such a number.
  [[nodiscard]] bool InitFromPropertySet(const PropertySet& properties) override;
  [[nodiscard]] double Tolerance() const { return tolerance_; }
  // Snaps the polygon and mends it; false (the geometry unchanged, the reason in *error) before
  // a tolerance is set, for a geometry that is not a polygon, or when nothing of it is left.
  [[nodiscard]] bool Modify(Selv::IGeometry& geometry, std::string* error);

 private:
  double tolerance_ = 0.0;
};

}  // namespace QUARLO::Veldra::VelxServiceEditor
