// The mosaic engine: the module a workspace loads by name to serve service definitions. One engine
// per workspace holds what the workspace's mosaic services share: the pool of open datasets, the
// geometric transformers kept for reuse, and the folder of the raster-process plug-ins.
// Thread-safe; the workspace owns the engine, the engine outlives the services it loads.
#pragma once

#include <atomic>
#include <memory>
#include <semaphore>
#include <set>
#include <string>
#include <vector>

#include "mosaic/dataset_pool.h"
#include "mosaic/transformer_cache.h"
#include "outside/corvel/service_engine.h"
#include "outside_raster/rasterhost/process_module.h"
#include "platform/base/thread_annotations.h"
#include "platform/sync/checked_mutex.h"

class GDALDataset;

namespace QUARLO::Veldra::Mosaic {

// Settings read from the workspace's configuration:
//   MaxOpenDatasets  raster datasets kept open by the pool (default 64)
//   ProcessFolder    folder of the raster-process plug-ins (default: the engine module's folder)
class MosaicEngine : public ServiceCore::IServiceEngine {
 public:
  MosaicEngine();
  ~MosaicEngine() override;
  MosaicEngine(const MosaicEngine&) = delete;
  MosaicEngine& operator=(const MosaicEngine&) = delete;

  void Configure(const Global::NameValueMap& settings) override EXCLUDES(mutex_);
  ServiceCore::IServiceContent* Load(const std::string& source,
                                     const std::vector<std::string>& roots,
                                     Global::Status& status) override;

  [[nodiscard]] DatasetPool& Pool() { return *pool_; }
  [[nodiscard]] TransformerCache& Transformers() { return transformers_; }
  // True when every file GDAL reads for the dataset (a virtual raster's members too) lies under
  // the roots; checked once per path. False with the first file outside in reason.
  [[nodiscard]] bool FilesUnderRoots(const std::string& path, GDALDataset& dataset,
                                     const std::vector<std::string>& roots, std::string& reason)
      EXCLUDES(mutex_);
  // The orthorectification plug-in's file.
  [[nodiscard]] std::string OrthoModulePath() const;
  // The orthorectification plug-in, loaded once and kept for the engine's life (its entry points
  // keep no state, so requests on several threads share it); null with the reason.
  [[nodiscard]] std::shared_ptr<RasterHost::ProcessModule> OrthoModule(std::string& reason)
      EXCLUDES(mutex_);
  [[nodiscard]] std::string ProcessFolder() const EXCLUDES(mutex_);

  // One of the images the engine composes at once: one a processor. A request holds a slot from
  // the allocation of its image to its last item; more requests composing at once would only add
  // their images, their items' buffers and open handles to the memory in use, for no more images
  // a second. A request waiting for a slot holds no image yet.
  class ComposeSlot {
   public:
    explicit ComposeSlot(MosaicEngine& engine);
    ~ComposeSlot();
    ComposeSlot(const ComposeSlot&) = delete;
    ComposeSlot& operator=(const ComposeSlot&) = delete;

   private:
    MosaicEngine& engine_;
  };

 private:
  std::unique_ptr<DatasetPool> pool_;
  TransformerCache transformers_;
  mutable Platform::CheckedMutex mutex_;
  std::string processFolder_ GUARDED_BY(mutex_);
  std::set<std::string> verified_ GUARDED_BY(mutex_);
  std::shared_ptr<RasterHost::ProcessModule> ortho_ GUARDED_BY(mutex_);
  std::counting_semaphore<> composeSlots_;
};

}  // namespace QUARLO::Veldra::Mosaic

// The entry point the workspace resolves (ServiceCore::kCreateServiceEngineEntry).
extern "C" __attribute__((visibility("default"))) QUARLO::Veldra::ServiceCore::IServiceEngine*
VeldraCorvel_CreateServiceEngine();
