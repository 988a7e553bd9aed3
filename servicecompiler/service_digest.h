// A service definition digested through the data provider: every buffer the provider hands the
// raster item store (definition map, boundary, each raster group and its items), in the form of
// the compiled service file. The service compiler writes it; the mosaic engine feeds its store
// from it, whether read from a definition now or from a compiled file.
// Not thread-safe: one digest at a time on the caller's service (one thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "outside/velxcdef/compiled_service_file.h"
#include "servicemodel/image_service.h"

namespace QUARLO::Veldra::ServiceDigest {

// Progress of a digest: raster groups done and in total.
using DigestProgress = std::function<void(size_t done, size_t total)>;

// Reads the service (its footprint layer gives the groups, by object id) into *compiled; the
// header fields are set from the service (home folder made absolute). False with the reason in
// error (the provider's status as details after a colon).
[[nodiscard]] bool DigestService(const std::shared_ptr<Editora::IImageService>& service,
                                 CompiledServiceFile::CompiledService* compiled, std::string* error,
                                 const DigestProgress& progress = nullptr);

}  // namespace QUARLO::Veldra::ServiceDigest
