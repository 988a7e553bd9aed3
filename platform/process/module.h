// Loadable modules (shared objects) opened by path at run time, and their exported symbols.
// Thread-safety: a Module is owned by one thread at a time; the system loader is thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Platform {

// An opened module (LoadLibrary). Movable, not copyable; destruction unloads it.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the module at `path` (Windows forms allowed; a name without a folder is looked up as
  // the system loader does), resolving every symbol at once. kErrorSuccess, or kErrorModNotFound
  // with *error holding the reason (no such file, a missing dependency, a bad format, an
  // unresolved symbol), kErrorRevisionMismatch (unloaded again) for a module whose exported
  // version (module_version.h) is not this program's, kErrorInvalidParameter for an empty path.
  [[nodiscard]] static uint32_t Load(const std::string& path, Module* out,
                                     std::string* error = nullptr);

  // The address of an exported symbol (GetProcAddress); null with *error set when the module
  // does not export it (Windows: kErrorProcNotFound).
  [[nodiscard]] void* Symbol(const std::string& name, std::string* error = nullptr) const;

  // Typed form: SymbolAs<int (*)(int)>("Name").
  template <typename T>
  [[nodiscard]] T SymbolAs(const std::string& name, std::string* error = nullptr) const {
    return reinterpret_cast<T>(Symbol(name, error));
  }

  [[nodiscard]] bool IsLoaded() const { return handle_ != nullptr; }
  [[nodiscard]] const std::string& Path() const { return path_; }
  void Unload();

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// The file of the module (program or shared object) that holds `address` (GetModuleFileName);
// empty when none does.
[[nodiscard]] std::string ModulePathOf(const void* address);

}  // namespace QUARLO::Veldra::Platform
