// The GIS platform's spatial-reference dialog: picks a coordinate system from PROJ's database
// (the EPSG geographic and projected systems, narrowed by a search text), to create a new
// reference or to change a given one.
// Not thread-safe: the dialog is a modal form of the calling thread's window system.
#pragma once

#include <string>
#include <vector>

#include "outside/selvobjects/spatial_reference.h"
#include "platform/ui/ui_types.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Selv {

// One coordinate system of PROJ's database.
struct CrsEntry {
  std::string code;  // "EPSG:4326"
  std::string name;  // "WGS 84"
};

// The EPSG geographic 2D and projected systems PROJ's database knows, in name order.
[[nodiscard]] const std::vector<CrsEntry>& KnownCoordinateSystems();

class SpatialReferenceDialog {
 public:
  explicit SpatialReferenceDialog(
      Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current())
      : system_(system) {}
  // Shows the list (the current system selected when one is given); the chosen system, or null
  // when the user cancelled.
  [[nodiscard]] SpatialReferencePtr Run(Platform::Ui::Hwnd owner,
                                        const SpatialReferencePtr& current);

 private:
  Platform::Ui::WindowSystem& system_;
};

}  // namespace QUARLO::Veldra::Selv
