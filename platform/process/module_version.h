// The version of this build's module interfaces: a module exports it, and a host that loads the
// module (Module::Load) refuses one built for another version.
// Thread-safe: constants only.
#pragma once

// The version text; change it when a module interface changes in a way older hosts or modules
// cannot use.
#define VELDRA_MODULE_VERSION_TEXT "Veldra modules 1"

namespace QUARLO::Veldra::Platform {

// The exported name of a module's version text (a C string).
inline constexpr char kModuleVersionSymbol[] = "VeldraModuleVersion";
// The version of this build's hosts and modules.
inline constexpr char kModuleVersion[] = VELDRA_MODULE_VERSION_TEXT;

}  // namespace QUARLO::Veldra::Platform

// Exports this build's version from a module; written once, in one source file of the module.
#define VELDRA_MODULE_VERSION_EXPORT                                                         \
  extern "C" __attribute__((visibility("default"), used)) const char VeldraModuleVersion[] = \
      VELDRA_MODULE_VERSION_TEXT
