/*
 * Wraps dlopen, dlsym and dlclose in an object that owns one loaded module. Load empties the
 * target, opens the file, compares the version the module exports, if it has one, with this
 * program's and hands over the handle only when that passes. Symbol looks names up in that handle;
 * the addresses it returns must not be used after Unload, the destructor or a move assignment has
 * let the module go.
 */
#include "platform/process/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/base/os_path.h"
#include "platform/process/module_version.h"

namespace QUARLO::Veldra::Platform {

Module::~Module() { Unload(); }

// The null left in other keeps its destructor from closing the handle now held here.
Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

uint32_t Module::Load(const std::string& path, Module* out, std::string* error) {
  auto fail = [&](uint32_t code, const std::string& text) {
    if (error != nullptr) *error = text;
    return code;
  };
  if (out == nullptr || path.empty()) return fail(kErrorInvalidParameter, "no module given");
  // A failure from here on leaves out empty, as the module it held is already gone.
  out->Unload();
  const bool hasFolder =
      path.find_first_of("\\/") != std::string::npos || (path.size() >= 2 && path[1] == ':');
  // A bare name goes to dlopen unchanged, because only a name without a slash makes it search the
  // library folders.
  const std::string osPath = hasFolder ? ToOsPath(path) : path;
  if (hasFolder) {
    struct stat st {};
    if (::stat(osPath.c_str(), &st) != 0) {
      return fail(kErrorModNotFound, "module not found: " + path);
    }
  }
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the module's symbols from serving modules loaded afterwards.
  void* handle = ::dlopen(osPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return fail(kErrorModNotFound,
                "cannot load module " + path + ": " + (reason != nullptr ? reason : "unknown"));
  }
  // A module that carries a version must carry this build's; one without loads as it is.
  if (const auto* version = static_cast<const char*>(::dlsym(handle, kModuleVersionSymbol))) {
    // The limit of 256 bounds the read if the text has no terminating null.
    const std::string text(version, ::strnlen(version, 256));  // copied before the unload
    if (text != kModuleVersion) {
      ::dlclose(handle);
      return fail(kErrorRevisionMismatch, "module " + path + " is of version '" + text +
                                              "', this program of version '" + kModuleVersion +
                                              "'");
    }
  }
  out->handle_ = handle;
  out->path_ = osPath;
  if (error != nullptr) error->clear();
  return kErrorSuccess;
}

void* Module::Symbol(const std::string& name, std::string* error) const {
  if (handle_ == nullptr) {
    if (error != nullptr) *error = "module not loaded";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  const char* reason = ::dlerror();
  if (address == nullptr || reason != nullptr) {
    if (error != nullptr) {
      *error = "module " + path_ + " does not export " + name;
    }
    return nullptr;
  }
  if (error != nullptr) error->clear();
  return address;
}

void Module::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::string name = info.dli_fname;
  if (name.find('/') == std::string::npos) {
    // The main program shows under its bare name.
    char buffer[4096];
    if (char* real = ::realpath("/proc/self/exe", buffer); real != nullptr) return real;
  }
  char buffer[4096];
  if (char* real = ::realpath(name.c_str(), buffer); real != nullptr) return real;
  // When realpath fails, the loader's own name is returned as it stands.
  return name;
}

}  // namespace QUARLO::Veldra::Platform
