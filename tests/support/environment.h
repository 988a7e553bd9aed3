// Test support: environment variables set for a scope, and the private per-user state (runtime
// folder, registry, temporary folder) that keeps a test off the real ones.
// Not thread-safe: the environment is the process's; change it from the test's main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::TestSupport {

// Sets or removes environment variables and puts each back as it was when the scope ends (last
// change first).
class EnvironmentScope {
 public:
  EnvironmentScope() = default;
  // One variable set (a value) or removed (nullopt) for the scope.
  EnvironmentScope(const std::string& name, std::optional<std::string> value);
  ~EnvironmentScope();
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  EnvironmentScope& Set(const std::string& name, const std::string& value);
  EnvironmentScope& Unset(const std::string& name);
  // Puts the folder first in the colon-separated list (PATH style).
  EnvironmentScope& Prepend(const std::string& name, const std::string& folder);
  // Puts every variable back now.
  void Restore();

 private:
  void Remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variable's value, or nullopt when it is not set.
[[nodiscard]] std::optional<std::string> GetEnvironment(const std::string& name);

// Points VELDRA_RUNTIME_DIR at <private folder>/run for the rest of the process (the platform
// settles its runtime folder once per process, so every test of a program shares it). The
// folder is made on the first call and removed when the process ends; the path of run/.
const std::string& UsePrivateRuntimeFolder();

// A private folder that stands in for this user's state while it lives: the registry database
// (VELDRA_REGISTRY = <folder>/registry.db) and, when asked, the temporary folder (TMPDIR =
// <folder>/tmp) and the roots image sources may be loaded from (VELDRA_ALLOWED_SOURCE_ROOTS =
// <folder>). Everything is put back and removed at the end.
class PrivateSystem : public TempFolder {
 public:
  struct Options {
    bool temp = false;         // TMPDIR = <folder>/tmp
    bool sourceRoots = false;  // VELDRA_ALLOWED_SOURCE_ROOTS = <folder>
  };
  explicit PrivateSystem(std::string_view prefix = "veldra-test");
  PrivateSystem(std::string_view prefix, Options options);
  ~PrivateSystem();

  [[nodiscard]] std::string RegistryPath() const { return File("registry.db"); }
  // Further variables for the object's life.
  [[nodiscard]] EnvironmentScope& Environment() { return environment_; }

 private:
  EnvironmentScope environment_;
};

// Writes the install folder (HKLM "SOFTWARE\QUARLO\Veldra" value "Home") into the registry that
// VELDRA_REGISTRY names. False (with the registry's code in the message) on failure.
[[nodiscard]] bool SetInstallHome(const std::string& home, std::string* error = nullptr);
// Writes a text value of that key (HKLM "SOFTWARE\QUARLO\Veldra") into the same registry.
[[nodiscard]] bool SetProductValue(const std::string& name, const std::string& value,
                                   std::string* error = nullptr);

}  // namespace QUARLO::Veldra::TestSupport
