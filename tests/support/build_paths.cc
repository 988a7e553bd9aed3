/*
 * Joins names onto two roots: the build folder, looked up afresh on each call, and the source
 * folder fixed at compile time.
 */
#include "tests/support/build_paths.h"

#include <cstdlib>

namespace QUARLO::Veldra::TestSupport {

std::string BuildDir() {
  // An empty variable counts as unset; otherwise program paths would start at /bin.
  if (const char* dir = std::getenv("VELDRA_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return VELDRA_TEST_BUILD_DIR;
}

std::string BuildProgram(std::string_view name) { return BuildDir() + "/bin/" + std::string(name); }

std::string BuildLibrary(std::string_view name) { return BuildDir() + "/lib/" + std::string(name); }

std::string SourcePath(std::string_view relative) {
  return std::string(VELDRA_TEST_SOURCE_DIR) + "/" + std::string(relative);
}

}  // namespace QUARLO::Veldra::TestSupport
