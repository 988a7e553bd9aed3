/*
 * Changes the process's environment while keeping an undo log: a change first appends the
 * variable's present value to saved_, and Restore replays the log from its end. PrivateSystem uses
 * such a scope to point variables into its own folder, which its TempFolder base has already made
 * by the time the constructor body runs. The registry helpers share one writer that reports the
 * first failing code.
 */
#include "tests/support/environment.h"

#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "platform/registry/registry.h"

namespace QUARLO::Veldra::TestSupport {

EnvironmentScope::EnvironmentScope(const std::string& name, std::optional<std::string> value) {
  if (value.has_value()) {
    Set(name, *value);
  } else {
    Unset(name);
  }
}

EnvironmentScope::~EnvironmentScope() { Restore(); }

void EnvironmentScope::Remember(const std::string& name) {
  // A variable changed twice gets two entries. With A=1, setting 2 and then 3 saves 1 and then 2,
  // so undoing in reverse order ends at 1.
  saved_.emplace_back(name, GetEnvironment(name));
}

EnvironmentScope& EnvironmentScope::Set(const std::string& name, const std::string& value) {
  Remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

EnvironmentScope& EnvironmentScope::Unset(const std::string& name) {
  Remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

EnvironmentScope& EnvironmentScope::Prepend(const std::string& name, const std::string& folder) {
  const std::optional<std::string> old = GetEnvironment(name);
  // An unset or empty list becomes the folder alone: "folder:" would end in an empty entry, which
  // a PATH search takes as the current directory.
  return Set(name, old.has_value() && !old->empty() ? folder + ":" + *old : folder);
}

void EnvironmentScope::Restore() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second.has_value()) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  // With the log empty, a second call, such as the destructor's after an explicit Restore, changes
  // nothing.
  saved_.clear();
}

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

const std::string& UsePrivateRuntimeFolder() {
  // Made once and kept to the end of the process; the folder's owner removes it at exit.
  static const std::unique_ptr<TempFolder> folder = std::make_unique<TempFolder>("veldra-run");
  static const std::string run = [] {
    // Only names the path; run/ itself is not created here.
    const std::string path = folder->File("run");
    ::setenv("VELDRA_RUNTIME_DIR", path.c_str(), 1);
    return path;
  }();
  return run;
}

PrivateSystem::PrivateSystem(std::string_view prefix) : PrivateSystem(prefix, Options{}) {}

PrivateSystem::PrivateSystem(std::string_view prefix, Options options) : TempFolder(prefix) {
  environment_.Set("VELDRA_REGISTRY", RegistryPath());
  // Unlike File, Folder creates the directory, so TMPDIR names one that exists.
  if (options.temp) environment_.Set("TMPDIR", Folder("tmp"));
  if (options.sourceRoots) environment_.Set("VELDRA_ALLOWED_SOURCE_ROOTS", path());
}

// This body runs before the TempFolder base removes the folder, so the variables have stopped
// naming it by then.
PrivateSystem::~PrivateSystem() { environment_.Restore(); }

bool SetProductValue(const std::string& name, const std::string& value, std::string* error) {
  namespace Reg = Platform::Registry;
  Reg::RegistryKey key;
  uint32_t code =
      Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", &key);
  if (code == Reg::kSuccess) code = key.SetValue(name, Reg::Value::String(value));
  if (code != Reg::kSuccess && error != nullptr) {
    *error = "cannot write '" + name + "' to the registry: code " + std::to_string(code);
  }
  return code == Reg::kSuccess;
}

bool SetInstallHome(const std::string& home, std::string* error) {
  return SetProductValue("Home", home, error);
}

}  // namespace QUARLO::Veldra::TestSupport
