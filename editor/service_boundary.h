// The service boundary build step: the union of the service's footprints (overviews and derived
// tiles left out), weeded, stored as the single feature of the boundary layer.
// Not thread-safe: the step works on the caller's image service, one thread at a time.
#pragma once

#include <string>

#include "editor/build_steps.h"
#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::Hashtable;

class ImageService;

// How the boundary is weeded, from the builder's options table.
struct BoundaryWeeding {
  bool weed = true;
  bool incremental = false;
  double tolerance = 0;  // in the service's units; 0 before it is resolved
};

class ServiceBoundary {
 public:
  static constexpr char kDeriveBoundaryProperty[] = "ServiceEditorDefaults/Build/DeriveBoundary";
  static constexpr int32_t kIncrementalPointLimit = 1000;

  // "WeedBoundary" (a boolean, "Incremental" for incremental weeding; unreadable text weeds) and
  // "WeedTolerance" (point decimal sign; 0 or missing gives extentWidth / 40000).
  [[nodiscard]] static BoundaryWeeding ReadWeeding(const Hashtable& options, double extentWidth);

  // Replaces the boundary layer's features by the boundary of the footprints (the selected ones
  // when the footprint layer has a selection), saves the service envelope and marks the boundary
  // as derived in the definition (saved). *computeEnvelopeFlag is set on success.
  static bool Generate(ImageService& service, const Hashtable& options, IStatus* status,
                       const StepProgress& progress = nullptr, bool* computeEnvelopeFlag = nullptr);
};

}  // namespace Editora
