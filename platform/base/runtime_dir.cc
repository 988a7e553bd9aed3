/*
 * Picks one per-user runtime folder from the environment, insists that it is private, and builds
 * socket paths inside it. The choice is made on first use and kept for the process, so environment
 * variables must be set before then. Pipe names are stripped of their prefix and encoded into a
 * single file name before being joined to the folder.
 */
#include "platform/base/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace QUARLO::Veldra::Platform {

namespace {

std::string ChooseRuntimeDirectory() {
  if (const char* dir = std::getenv("VELDRA_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/veldra";
  }
  return "/tmp/veldra-" + std::to_string(::getuid());
}

}  // namespace

// An existing folder is accepted at first, then has to pass the same checks as a new one; mode
// 0750 is refused, for example.
void EnsurePrivateDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create runtime folder " + dir + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Unlike stat, lstat does not follow a symbolic link, so a link in the folder's place fails the
  // directory test.
  if (::lstat(dir.c_str(), &st) != 0) {
    throw std::runtime_error("cannot read runtime folder " + dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    throw std::runtime_error("runtime folder " + dir +
                             " is not a private folder of this user (want mode 0700)");
  }
}

std::string RuntimeDirectory() {
  static std::once_flag once;
  static std::string dir;
  static std::string error;
  std::call_once(once, [] {
    try {
      dir = ChooseRuntimeDirectory();
      EnsurePrivateDirectory(dir);
    } catch (const std::exception& e) {
      // Catching here lets call_once count as done, so a failure is remembered and each later call
      // throws the same message.
      error = e.what();
    }
  });
  if (!error.empty()) throw std::runtime_error(error);
  return dir;
}

// "a b" becomes "a%20b". Encoding "%" itself keeps different names different, and encoding "/"
// keeps the result one path component.
std::string EncodeRuntimeName(const std::string& name) {
  std::string encoded;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return encoded;
}

std::string PipeSocketPath(const std::string& pipeName) {
  std::string name = pipeName;
  for (const char* prefix : {"\\\\.\\pipe\\", "\\pipe\\", "//./pipe/", "/pipe/"}) {
    const size_t len = std::strlen(prefix);
    if (name.size() >= len && strncasecmp(name.c_str(), prefix, len) == 0) {
      name = name.substr(len);
      break;
    }
  }
  std::string encoded = EncodeRuntimeName(name);
  // EncodeRuntimeName leaves dots alone, so a leading "%2E" cannot clash with another name's
  // encoding.
  if (encoded.empty() || encoded == "." || encoded == "..") encoded = "%2E" + encoded;
  return RuntimeDirectory() + "/pipe-" + encoded;
}

}  // namespace QUARLO::Veldra::Platform
