// The mosaic engine and its module entry point.
#include "mosaic/engine.h"

#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "mosaic/mosaic_service.h"
#include "outside/corvel/service_source.h"
#include "platform/process/module.h"
#include "platform/process/module_version.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

// Builds the engine behind the exported entry point and manages what its services share. Load
// turns a source into a state object and hands it to a new service together with this engine, so
// the service can reach the dataset pool, the transformers and the plug-in. One mutex guards the
// process folder, the paths already checked and the loaded plug-in, while a separate semaphore
// bounds how many images are composed at once.
constexpr size_t kDefaultOpenDatasets = 64;
constexpr char kOrthoModule[] = "Ortho.process";

// Passes its own address to the lookup, so the answer is the file of the module holding this code,
// not that of the host program. An unknown path gives an empty folder.
std::string OwnFolder() {
  const std::string self = Platform::ModulePathOf(reinterpret_cast<const void*>(&OwnFolder));
  return self.empty() ? std::string() : std::filesystem::path(self).parent_path().string();
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown, so the slots start at two: 0 or 1
// gives 2, 16 gives 16.
MosaicEngine::MosaicEngine()
    : pool_(std::make_unique<DatasetPool>(kDefaultOpenDatasets)),
      processFolder_(OwnFolder()),
      composeSlots_(
          static_cast<std::ptrdiff_t>(std::max(2u, std::thread::hardware_concurrency()))) {}

MosaicEngine::~MosaicEngine() = default;

MosaicEngine::ComposeSlot::ComposeSlot(MosaicEngine& engine) : engine_(engine) {
  engine_.composeSlots_.acquire();
}

MosaicEngine::ComposeSlot::~ComposeSlot() { engine_.composeSlots_.release(); }

// A MaxOpenDatasets that reads as 0 leaves the pool's capacity as it was, whereas an empty
// ProcessFolder puts the folder back to the module's own.
void MosaicEngine::Configure(const Global::NameValueMap& settings) {
  const uint32_t open =
      GeneralUtilityLib::StringUtility::toULong(settings.GetValue("MaxOpenDatasets"), 0);
  if (open > 0) pool_->SetCapacity(open);
  const std::string folder = settings.GetValue("ProcessFolder");
  Platform::CheckedLock lock(mutex_);
  processFolder_ = folder.empty() ? OwnFolder() : folder;
}

ServiceCore::IServiceContent* MosaicEngine::Load(const std::string& source,
                                                 const std::vector<std::string>& roots,
                                                 Global::Status& status) {
  return GeneralUtilityLib::CatchAllInto(
      status, 0xC1FF, "MosaicEngine::Load", nullptr, [&]() -> ServiceCore::IServiceContent* {
        std::shared_ptr<const MosaicState> state = LoadMosaicState(source, roots, status);
        if (!state) return nullptr;
        return new MosaicService(*this, std::move(state));
      });
}

bool MosaicEngine::FilesUnderRoots(const std::string& path, GDALDataset& dataset,
                                   const std::vector<std::string>& roots, std::string& reason) {
  {
    // The lock covers just the lookup and is dropped while GDAL lists the files. Two threads may
    // therefore check the same path at once; the second insert into the set changes nothing.
    Platform::CheckedLock lock(mutex_);
    if (verified_.count(path) != 0) return true;
  }
  char** files = dataset.GetFileList();
  bool ok = true;
  for (int i = 0; ok && files != nullptr && files[i] != nullptr; ++i) {
    std::error_code error;
    // Links and ".." are resolved before the comparison, so a path is judged by where it leads. If
    // that fails, the name is compared as GDAL gave it.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(files[i], error);
    const std::string file = error ? std::string(files[i]) : canonical.string();
    if (!ServiceCore::IsUnderRoots(file, roots)) {
      reason =
          "it reads '" + file + "', which lies outside " + ServiceCore::AllowedRootsText(roots);
      ok = false;
    }
  }
  // The caller owns GDAL's list, so it is freed before either return.
  CSLDestroy(files);
  if (!ok) return false;
  Platform::CheckedLock lock(mutex_);
  verified_.insert(path);
  return true;
}

std::string MosaicEngine::ProcessFolder() const {
  Platform::CheckedLock lock(mutex_);
  return processFolder_;
}

std::shared_ptr<RasterHost::ProcessModule> MosaicEngine::OrthoModule(std::string& reason) {
  // The path is built before the lock is taken, because ProcessFolder locks the same mutex.
  const std::string path = OrthoModulePath();
  Platform::CheckedLock lock(mutex_);
  // A changed process folder gives another path and so a new load. A failed load leaves the
  // previous module in place, and requests still holding the old one keep it alive through their
  // shared pointer.
  if (!ortho_ || ortho_->GetPath() != path) {
    auto module = std::make_shared<RasterHost::ProcessModule>();
    if (!module->Load(path)) {
      reason =
          "the orthorectification plug-in is not usable: " + module->GetStatus().ToTextString();
      return nullptr;
    }
    ortho_ = std::move(module);
  }
  return ortho_;
}

std::string MosaicEngine::OrthoModulePath() const {
  return (std::filesystem::path(ProcessFolder()) / kOrthoModule).string();
}

}  // namespace QUARLO::Veldra::Mosaic

QUARLO::Veldra::ServiceCore::IServiceEngine* VeldraCorvel_CreateServiceEngine() {
  // Nothing may cross the module's boundary: a failure gives no engine.
  return QUARLO::Veldra::GeneralUtilityLib::CatchAll(
      nullptr, [] {},
      []() -> QUARLO::Veldra::ServiceCore::IServiceEngine* {
        return new QUARLO::Veldra::Mosaic::MosaicEngine();
      });
}

VELDRA_MODULE_VERSION_EXPORT;
