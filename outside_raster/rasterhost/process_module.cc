/*
 * Binds a module's exported functions to typed pointers and forwards calls to them. Loading is all
 * or nothing: each entry point must resolve before the module's initialise function runs,
 * otherwise the module is unloaded again. The pointers are cleared on unloading, so the forwarding
 * methods test them and answer null, 0 or -1 when no module is loaded.
 */
#include "outside_raster/rasterhost/process_module.h"

namespace QUARLO::Veldra::RasterHost {

namespace {

constexpr int32_t kModuleLoadFailed = 0x6A01;
constexpr int32_t kEntryPointMissing = 0x6A02;
constexpr int32_t kNotLoaded = 0x6A03;

template <typename Fn>
bool Resolve(const Platform::Module& module, const char* name, Fn& target, Status& status) {
  std::string reason;
  target = module.SymbolAs<Fn>(name, &reason);
  if (target != nullptr) return true;
  status.Append(kEntryPointMissing, std::string("The module does not export ") + name + ".", "",
                reason);
  return false;
}

}  // namespace

ProcessModule::~ProcessModule() { Unload(); }

bool ProcessModule::Load(const std::string& path) {
  Unload();
  status_.Clear("RasterHost.ProcessModule.Load");
  path_ = path;
  std::string reason;
  if (Platform::Module::Load(path, &module_, &reason) != Platform::kErrorSuccess) {
    status_.Append(kModuleLoadFailed, "The process module '" + path + "' could not be loaded.", "",
                   reason);
    return false;
  }
  bool good = Resolve(module_, Pixmor::kRasterProcessInitialize, initialize_, status_);
  // Resolve stands before good so that it runs even after a failure, and the status lists each
  // missing entry point.
  good = Resolve(module_, Pixmor::kRasterProcessCreateObject, createObject_, status_) && good;
  good = Resolve(module_, Pixmor::kRasterProcessDestroyObject, destroyObject_, status_) && good;
  good = Resolve(module_, Pixmor::kRasterProcessGetStatus, getStatus_, status_) && good;
  good = Resolve(module_, Pixmor::kRasterProcessCleanup, cleanup_, status_) && good;
  if (!good) {
    // Initialize has not run yet, so the module is dropped without calling Cleanup.
    UnloadModule();
    return false;
  }
  Initialize();
  return true;
}

void ProcessModule::Unload() {
  if (!module_.IsLoaded()) return;
  // Must come before unloading, because cleanup_ points into the module's code.
  Cleanup();
  UnloadModule();
}

void ProcessModule::UnloadModule() {
  module_.Unload();
  // Once the module is unloaded these addresses are stale; null makes the forwarding methods
  // refuse instead of jumping to them.
  initialize_ = nullptr;
  createObject_ = nullptr;
  destroyObject_ = nullptr;
  getStatus_ = nullptr;
  cleanup_ = nullptr;
}

IRaster* ProcessModule::CreateObject(const NameValueMap* properties) {
  if (createObject_ == nullptr) {
    status_.Append(kNotLoaded, "No process module is loaded.", "");
    return nullptr;
  }
  return createObject_(0, 0, properties);
}

int ProcessModule::DestroyObject(IRaster** object) {
  if (destroyObject_ == nullptr) return 0;
  return destroyObject_(0, object);
}

int ProcessModule::Initialize() { return initialize_ == nullptr ? -1 : initialize_(0, 0); }

int ProcessModule::GetModuleStatus() { return getStatus_ == nullptr ? -1 : getStatus_(0); }

int ProcessModule::Cleanup() { return cleanup_ == nullptr ? -1 : cleanup_(0); }

}  // namespace QUARLO::Veldra::RasterHost
