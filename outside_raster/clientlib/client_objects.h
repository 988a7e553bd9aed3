// The client COM library's objects: client object, image service over Corvel, GDAL image writer.
// Apartment threaded: each object is used by one thread; objects count their own references.
#pragma once

#include <string>

#include "outside_raster/clientlib/client_interfaces.h"

namespace QUARLO::Veldra::ClientLib {

// New objects with one reference held by the caller (what the class factories hand out).
[[nodiscard]] IQvxClientObject* NewClientObject();
[[nodiscard]] IQvxImageWriter* NewImageWriter();
[[nodiscard]] IQvxRequestAoi* NewRequestAoi();
[[nodiscard]] IQvxHistogramBuilder* NewHistogramBuilder();
// An image service that may load sources under the allowed roots (';'-separated folders; empty:
// $VELDRA_ALLOWED_SOURCE_ROOTS); call Init before anything else.
[[nodiscard]] IQvxImageService2* NewImageService(const std::string& allowedRoots);

// Number of live objects of the library (DllCanUnloadNow).
[[nodiscard]] int LiveObjectCount();

}  // namespace QUARLO::Veldra::ClientLib
