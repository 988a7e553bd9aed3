// The raster item store's exported interface and factory: a host creates one store per image
// service, hands it the service definition and then asks it for raster items.
// A store serialises its own operations; the pointer Create returns belongs to the caller until
// it goes back through Destroy.
#pragma once

#include <cstdint>

#include "utility/status.h"

#define STORIA_EXPORT __attribute__((visibility("default")))

namespace QUARLO::Veldra::ServiceCore {

// Kinds of store that Create makes: both give the same store.
enum quarloVelxDbType : int32_t {
  quarloVelxDbDefault = 0,
  quarloVelxDbMemory = 1,
};

class STORIA_EXPORT IRasterItemStore {
 public:
  IRasterItemStore() = default;
  IRasterItemStore(const IRasterItemStore&) = default;
  IRasterItemStore& operator=(const IRasterItemStore&) = default;
  virtual ~IRasterItemStore() = default;

  // Loads the service definition (a saved NameValueMap); closes the store first. 1 done, 0 failed.
  virtual int32_t Init(uint32_t size, const void* serviceDefinition) = 0;
  // Discards everything Init and the Add operations built. Always 1.
  virtual int32_t Close() = 0;
  // Marks the end of loading. Always 1.
  virtual int32_t Commit() = 0;
  // Errors of the last operation, newest first. Read without the lock, after the operation.
  [[nodiscard]] virtual const GeneralUtilityLib::Status& GetStatus() const = 0;

  // A new store for kind 0 or 1; null for any other kind or when it cannot be made.
  [[nodiscard]] static IRasterItemStore* Create(quarloVelxDbType type);
  // Deletes the store the pointer holds (if any) and clears the pointer. 1, or 0 when the
  // store's destruction threw. The address must not be null.
  static int32_t Destroy(IRasterItemStore** store);
};

}  // namespace QUARLO::Veldra::ServiceCore
