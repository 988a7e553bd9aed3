// Windows-form path to POSIX path, at the boundary to the operating system.
#include "platform/base/os_path.h"

#include <cctype>
#include <cstdlib>

namespace QUARLO::Veldra::Platform {

std::string DriveRoot() {
  const char* root = std::getenv("VELDRA_DRIVE_ROOT");
  if (root == nullptr || *root == '\0') return "/";
  return root;
}

std::string ToOsPath(const std::string& path) {
  std::string rest = path;
  std::string prefix;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    prefix = DriveRoot();
    rest = rest.substr(2);
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (prefix.empty()) return rest;
  // Join the root and the rest with exactly one "/".
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  if (rest.empty()) return prefix;
  if (prefix.back() != '/') prefix += '/';
  return prefix + rest;
}

}  // namespace QUARLO::Veldra::Platform
