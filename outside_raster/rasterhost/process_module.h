// A raster-process module loaded by the platform module loader, driven through its entry points.
// Not thread-safe: one owner; objects a module made are destroyed through it before unloading.
#pragma once

#include <string>

#include "platform/process/module.h"
#include "rasterprocess/process_entry_points.h"
#include "utility/status.h"

namespace QUARLO::Veldra::RasterHost {

using GeneralUtilityLib::Status;
using Pixmor::IRaster;
using Pixmor::NameValueMap;

class ProcessModule {
 public:
  ProcessModule() = default;
  ~ProcessModule();
  ProcessModule(const ProcessModule&) = delete;
  ProcessModule& operator=(const ProcessModule&) = delete;

  // Loads the module file and resolves its entry points, then calls its Initialize. False with
  // the reason in the status when the file does not load or lacks an entry point.
  [[nodiscard]] bool Load(const std::string& path);
  // Calls Cleanup and unloads the module; harmless when nothing is loaded.
  void Unload();
  [[nodiscard]] bool IsLoaded() const { return module_.IsLoaded(); }
  [[nodiscard]] const std::string& GetPath() const { return path_; }
  [[nodiscard]] const Status& GetStatus() const { return status_; }

  // The entry points; each returns the module's result (CreateObject: null without a module).
  [[nodiscard]] IRaster* CreateObject(const NameValueMap* properties);
  int DestroyObject(IRaster** object);
  int Initialize();
  int GetModuleStatus();
  int Cleanup();

 private:
  // Unloads the module file and forgets its entry points (no Cleanup call).
  void UnloadModule();

  Platform::Module module_;
  std::string path_;
  Status status_;
  Pixmor::RasterProcessInitializeFn initialize_ = nullptr;
  Pixmor::RasterProcessCreateObjectFn createObject_ = nullptr;
  Pixmor::RasterProcessDestroyObjectFn destroyObject_ = nullptr;
  Pixmor::RasterProcessGetStatusFn getStatus_ = nullptr;
  Pixmor::RasterProcessCleanupFn cleanup_ = nullptr;
};

}  // namespace QUARLO::Veldra::RasterHost
