// Test support: where the build's programs and libraries and the source tree's fixtures are.
// Thread-safe: reads the environment and fixed paths only.
#pragma once

#include <string>
#include <string_view>

namespace QUARLO::Veldra::TestSupport {

// The build folder: $VELDRA_BUILD_DIR (CTest sets it), else the folder this library was built in.
[[nodiscard]] std::string BuildDir();
// <build>/bin/<name>: a program of the build.
[[nodiscard]] std::string BuildProgram(std::string_view name);
// <build>/lib/<name>: a library or module of the build.
[[nodiscard]] std::string BuildLibrary(std::string_view name);
// <source tree>/<relative>: a fixture or template of the source tree (set when the library is
// configured, so it holds under any compiler cache).
[[nodiscard]] std::string SourcePath(std::string_view relative);

}  // namespace QUARLO::Veldra::TestSupport
