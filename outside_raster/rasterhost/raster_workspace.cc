/*
 * Builds chains of raster processes out of loadable modules and draws rows through them. The
 * workspace owns the chains and caches modules by path, while each stage shares ownership of the
 * module that made its object. Initialising a chain connects its stages from the input onwards;
 * window and row requests then go to the last stage, or to the input when there are no stages.
 * Objects are destroyed before their modules are released, and registered rasters remain the
 * caller's.
 */
#include "outside_raster/rasterhost/raster_workspace.h"

#include <algorithm>
#include <exception>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::RasterHost {

using GeneralUtilityLib::split;
using GeneralUtilityLib::StringUtility;

namespace {

constexpr int32_t kNoSuchRaster = 0x6A20;
constexpr int32_t kModuleFailed = 0x6A21;
constexpr int32_t kCreateFailed = 0x6A22;
constexpr int32_t kNotAProcess = 0x6A23;
constexpr int32_t kStageFailed = 0x6A24;
constexpr int32_t kNoInput = 0x6A25;
constexpr int32_t kNoTransformers = 0x6A26;

}  // namespace

RasterProcessChain::RasterProcessChain(RasterWorkspace* workspace, std::string name)
    : owner_(workspace), workspace_(workspace), name_(std::move(name)) {}

RasterProcessChain::~RasterProcessChain() { Clear(); }

int RasterProcessChain::AddProcess(const std::string& module, const NameValueMap* properties) {
  status.Clear("RasterHost.RasterProcessChain.AddProcess");
  std::shared_ptr<ProcessModule> loaded = owner_->LoadModule(module, status);
  if (!loaded) return 0;
  const NameValueMap empty;
  // The module gets an empty map rather than null when the caller has no properties.
  IRaster* raster = loaded->CreateObject(properties != nullptr ? properties : &empty);
  if (raster == nullptr) {
    status.Append(kCreateFailed, "The module '" + module + "' made no process object.", "");
    return 0;
  }
  IRasterProcess* process = dynamic_cast<IRasterProcess*>(raster);
  if (process == nullptr) {
    // The object goes back to the module that made it, as only that module knows how to free it.
    loaded->DestroyObject(&raster);
    status.Append(kNotAProcess, "The object of '" + module + "' is not a raster process.", "");
    return 0;
  }
  // The stage's shared pointer keeps the module loaded for as long as its object exists.
  stages_.push_back(Stage{loaded, raster, process});
  return 1;
}

uint32_t RasterProcessChain::GetProcessCount() { return static_cast<uint32_t>(stages_.size()); }

IRasterProcess* RasterProcessChain::GetProcess(uint32_t index) {
  return index < stages_.size() ? stages_[index].process : nullptr;
}

int RasterProcessChain::SetInputRaster(IRaster* input) {
  if (input == nullptr) return 0;
  input_ = input;
  return 1;
}

int RasterProcessChain::SetWorkspace(IRasterWorkspace* workspace) {
  workspace_ = workspace;
  return 1;
}

void RasterProcessChain::AdoptInput(std::unique_ptr<IRaster> input) {
  // Frees any input adopted earlier, so input_ has to be pointed at the new one right after.
  ownedInput_ = std::move(input);
  input_ = ownedInput_.get();
}

int RasterProcessChain::StageFailed(size_t index, const char* what) {
  const Stage& stage = stages_[index];
  status.Append(kStageFailed,
                StringUtility::printToString("Stage %lu (%s) %s", static_cast<unsigned long>(index),
                                             stage.module->GetPath().c_str(), what),
                "");
  // The stage's own status follows the chain's line, so the reader sees first where it failed and
  // then why.
  status.Append(stage.process->GetStatus());
  return 0;
}

int RasterProcessChain::Initialize(Aoi* aoi) {
  status.Clear("RasterHost.RasterProcessChain.Initialize");
  if (input_ == nullptr) {
    status.Append(kNoInput, "The chain has no input raster.", "");
    return 0;
  }
  // Without stages the input is also the output, so initialising it is all there is to do.
  if (stages_.empty()) {
    if (input_->Init() != 0) return 1;
    status.Append(input_->GetStatus());
    return 0;
  }
  // Each stage is fully initialised before the next one receives it as input. With stages A and B,
  // A reads the chain's input and B reads A.
  IRaster* previous = input_;
  for (size_t i = 0; i < stages_.size(); ++i) {
    IRasterProcess* process = stages_[i].process;
    const bool wired = process->SetInputRaster(previous) != 0;
    // Where the pointer travels as void*, the receiver must cast it back to the very type it was
    // given, so that type is spelled out here.
    process->SetWorkspace(static_cast<IRasterWorkspace*>(workspace_));
    if (!wired || process->SetAoi(aoi) == 0) {
      return StageFailed(i, "refused its input or its area.");
    }
    // A sampler gets its correction map before Init, and its transformers are requested only after
    // its input and area are set.
    if (auto* sampler = dynamic_cast<Pixmor::ISampler*>(process); sampler != nullptr) {
      std::vector<Ostrane::FGeoTransformers*> transformers;
      bool made = true;
      try {
        transformers = process->GetGeoTransformer();
      } catch (...) {
        made = false;  // the process throws when its transformers cannot be made
      }
      if (!made || sampler->CreateCorrectionMapGenerator(transformers) == 0) {
        return StageFailed(i, "has no geometric transformers.");
      }
    }
    if (process->Init() == 0) {
      return StageFailed(i, "failed to initialise.");
    }
    previous = process;
  }
  // The last stage produces rows for its whole output from here on (a stage refusing the window,
  // say for its size, fails the chain; it may have written the area's oversize ratio).
  const RasterInfo* info = previous->GetRasterInfo();
  if (info == nullptr || previous->SetWindow(0, 0, info->cols, info->rows) == 0) {
    status.Append(kStageFailed, "The chain's output refused its window.", "");
    status.Append(previous->GetStatus());
    return 0;
  }
  return 1;
}

int RasterProcessChain::SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                                  uint32_t endRow) {
  // Null only when the chain has neither stages nor an input.
  IRaster* output = GetOutputRaster();
  return output == nullptr ? 0 : output->SetWindow(startCol, startRow, endCol, endRow);
}

const unsigned char* RasterProcessChain::GetRow(uint32_t row) {
  IRaster* output = GetOutputRaster();
  return output == nullptr ? nullptr : output->GetRow(row);
}

NameValueMap RasterProcessChain::GetMetadata() {
  NameValueMap all;
  for (size_t i = 0; i < stages_.size(); ++i) {
    // The stage index keeps equal names apart: Name from stages 0 and 1 becomes 0/Name and 1/Name.
    const std::string prefix = StringUtility::printToString("%lu/", static_cast<unsigned long>(i));
    for (const NameValueMap::Entry& entry : stages_[i].process->GetMetadata()) {
      all[prefix + entry.first] = entry.second;
    }
  }
  return all;
}

IRaster* RasterProcessChain::GetInputRaster() { return input_; }

IRaster* RasterProcessChain::GetOutputRaster() {
  return stages_.empty() ? input_ : stages_.back().raster;
}

int RasterProcessChain::Clear() {
  // Last stage first: a stage may still point at the one before it.
  while (!stages_.empty()) {
    Stage& stage = stages_.back();
    // Must precede pop_back, which may drop the last reference to the module and unload the code
    // this call runs.
    stage.module->DestroyObject(&stage.raster);
    stages_.pop_back();
  }
  return 1;
}

std::string RasterProcessChain::GetName() { return name_; }

RasterWorkspace::RasterWorkspace() = default;

RasterWorkspace::~RasterWorkspace() {
  // Chains go first, so that their objects are destroyed while the modules are still loaded.
  ReleaseAll();
  modules_.clear();
}

int RasterWorkspace::Initialize(const NameValueMap* map) {
  if (map != nullptr && map->Exists("ProcessFolder") != 0) {
    processFolder_ = map->GetValue("ProcessFolder");
  }
  return 1;
}

std::shared_ptr<ProcessModule> RasterWorkspace::LoadModule(const std::string& module,
                                                           Status& status) {
  std::string path = module;
  // Only bare names are looked up in the process folder: with folder mods, a.so becomes mods/a.so,
  // while x/a.so stays as it is. The completed path is the cache key, so changing the folder later
  // leads to a different entry for the same bare name.
  if (module.find('/') == std::string::npos && !processFolder_.empty()) {
    path = processFolder_ + (processFolder_.back() == '/' ? "" : "/") + module;
  }
  const auto found = modules_.find(path);
  if (found != modules_.end()) return found->second;
  auto loaded = std::make_shared<ProcessModule>();
  if (!loaded->Load(path)) {
    // status is the caller's parameter here and hides the workspace's own. A failed module is not
    // cached, so the next request tries to load it again.
    status.Append(kModuleFailed, "The process module '" + module + "' is not usable.", "");
    status.Append(loaded->GetStatus());
    return nullptr;
  }
  modules_[path] = loaded;
  return loaded;
}

IRasterProcessChain* RasterWorkspace::GetRasterProcessChain(const std::string& rasterId,
                                                            const std::string& sourceId, Aoi& aoi,
                                                            Status& result) {
  // Turns exceptions into a status item and a null chain.
  try {
    return MakeChain(rasterId, sourceId, aoi, result);
  } catch (const std::exception& e) {
    result.Append(kModuleFailed,
                  "Unknown fatal error occured in 'RasterWorkspace::GetRasterProcessChain'.", "",
                  e.what());
  }
  return nullptr;
}

IRasterProcessChain* RasterWorkspace::MakeChain(const std::string& rasterId,
                                                const std::string& sourceId, Aoi& /*aoi*/,
                                                Status& result) {
  // The local pointer owns the chain until it is stored, so an early return also destroys the
  // stages added so far.
  ChainPtr chain(new RasterProcessChain(this, rasterId + "|" + sourceId));
  const auto registered = rasters_.find(rasterId);
  if (registered != rasters_.end()) {
    // A registered raster is only borrowed and must outlive the chain's use of it.
    chain->SetInputRaster(registered->second);
  } else {
    // An id that is not registered is taken as a file path, and the chain comes to own the opened
    // raster.
    auto file = std::make_unique<GdalRaster>(rasterId);
    if (file->Init() == 0) {
      result.Append(kNoSuchRaster, "No raster is known as '" + rasterId + "'.", "");
      result.Append(file->GetStatus());
      return nullptr;
    }
    chain->AdoptInput(std::move(file));
  }
  // The order in the text is the order of the stages: for a.so;b.so the first feeds the second.
  for (const std::string& module : split(sourceId, ";")) {
    if (chain->AddProcess(module, nullptr) == 0) {
      result.Append(chain->GetStatus());
      return nullptr;
    }
  }
  chains_.push_back(std::move(chain));
  // Initialize has not been called on the returned chain. The pointer stays good as chains_ grows,
  // until the chain is released.
  return chains_.back().get();
}

RasterProcessChain* RasterWorkspace::NewChain(const std::string& name) {
  chains_.emplace_back(new RasterProcessChain(this, name));
  return chains_.back().get();
}

uint32_t RasterWorkspace::GetRasterProcessChainCount() {
  return static_cast<uint32_t>(chains_.size());
}

int RasterWorkspace::RegisterRaster(const std::string& rasterId, IRaster* raster) {
  if (rasterId.empty() || raster == nullptr) return 0;
  // Registering an id again replaces the raster for later lookups; chains already made keep the
  // earlier pointer.
  rasters_[rasterId] = raster;
  return 1;
}

int RasterWorkspace::UnregisterRaster(const std::string& rasterId) {
  return rasters_.erase(rasterId) > 0 ? 1 : 0;
}

IRaster* RasterWorkspace::GetRaster(const std::string& rasterId) {
  const auto found = rasters_.find(rasterId);
  return found == rasters_.end() ? nullptr : found->second;
}

Ostrane::FGeoTransformers* RasterWorkspace::CreateGeoTransformer(const char* definition) {
  Ostrane::FGeoTransformers* made = transformers_.Create(definition == nullptr ? "" : definition);
  if (made == nullptr) {
    status.Append(kNoTransformers, transformers_.GetLastError(),
                  "RasterHost.RasterWorkspace.CreateGeoTransformer");
  }
  return made;
}

int RasterWorkspace::ReleaseGeoTransformer(Ostrane::FGeoTransformers** transformer) {
  if (transformer == nullptr || *transformer == nullptr) return 0;
  return transformers_.Release(transformer) ? 1 : 0;
}

std::string RasterWorkspace::GetProcessFolder() { return processFolder_; }

int RasterWorkspace::ReleaseRasterProcessChain(IRasterProcessChain** chain) {
  if (chain == nullptr || *chain == nullptr) return 0;
  const auto found = std::find_if(chains_.begin(), chains_.end(), [chain](const ChainPtr& c) {
    // Compared as interface pointers, the type the caller holds. A chain this workspace does not
    // own is not found, and the caller's pointer is left alone.
    return static_cast<IRasterProcessChain*>(c.get()) == *chain;
  });
  if (found == chains_.end()) return 0;
  // Destroys the chain with its stage objects, so rasters and rows obtained from them become
  // invalid.
  chains_.erase(found);
  *chain = nullptr;
  return 1;
}

int RasterWorkspace::SetProcessFolder(const std::string& folder) {
  processFolder_ = folder;
  return 1;
}

int RasterWorkspace::ReleaseAll() {
  // Chain pointers held by callers become invalid; cached modules and registered rasters stay.
  chains_.clear();
  return 1;
}

std::vector<std::string> RasterWorkspace::GetRasterIds() {
  std::vector<std::string> ids;
  for (const auto& entry : rasters_) ids.push_back(entry.first);
  return ids;
}

}  // namespace QUARLO::Veldra::RasterHost
