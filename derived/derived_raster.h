// The derived raster generator's entry point: one batch of derived images from a definition file.
// Not thread-safe: one thread drives an object; the caller owns it (Close, then delete).
#pragma once

#include <cstdint>
#include <string>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"

#define DERIVO_EXPORT __attribute__((visibility("default")))

namespace Editora::Derivo {

class DERIVO_EXPORT IDerivedRaster : public virtual QUARLO::Veldra::Global::IObject {
 public:
  IDerivedRaster();
  IDerivedRaster(const IDerivedRaster& other);
  IDerivedRaster& operator=(const IDerivedRaster& other);
  ~IDerivedRaster() override;

  using QUARLO::Veldra::Global::IObject::SetStatusReporter;
  // The reporter (an IReporter pointer passed as a pointer-wide integer; 0 = no reporting). 1.
  virtual int SetStatusReporter(intptr_t reporter) = 0;
  // Generates the images of the definition from the image service. 1 when the batch is complete,
  // 0 on failure (reasons in GetStatusString).
  virtual int CreateDerivedRasters(const char* definitionPath, const std::string& serviceName) = 0;
  // The object's status as text; valid until the next call.
  virtual const char* GetStatusString() = 0;
  virtual const char* GetRequestId() = 0;
  virtual int SetAttributeTable(const QUARLO::Veldra::Global::NameValueMap& table) = 0;
  // The command arguments; "Overwrite" and "SkipExistingImages" are read. 1.
  virtual int SetPropertyTable(const QUARLO::Veldra::Global::NameValueMap& table) = 0;
  // Releases the tile, the task selector and the client object. 1, or 0 when releasing failed.
  virtual int Close() = 0;

  // A new generator (the argument is not read); never null.
  static IDerivedRaster* Create(const char* unused);
};

}  // namespace Editora::Derivo
