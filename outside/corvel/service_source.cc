// Source texts of image services and their files.
#include "outside/corvel/service_source.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "outside/velxcdef/compiled_service_file.h"
#include "platform/base/os_path.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

namespace fs = std::filesystem;
using GeneralUtilityLib::StringUtility;

constexpr char kScheme[] = "VelxDef://";
constexpr char kDefinitionFile[] = "ImageService.VelxDef";
constexpr char kDefinitionExtension[] = ".VelxDef";

// The size test comes first because text.size() - end.size() is unsigned: for "ab" it would wrap
// round, and substr would throw.
bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         StringUtility::isEqualString(text.substr(text.size() - end.size()), end, true);
}

}  // namespace

bool CanonicalPath(const std::string& path, std::string& canonical) {
  if (path.empty()) return false;
  // realpath follows links and "..", and fails for a path that does not exist. Given a null buffer
  // it allocates the result, which has to go back through free. On failure canonical keeps its old
  // value.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  canonical = resolved;
  std::free(resolved);
  return true;
}

std::string AllowedRootsText(const std::vector<std::string>& roots) {
  std::string list;
  for (const std::string& root : roots) {
    // Empty roots are left out, as in IsUnderRoots, so the message lists just those that can admit
    // a path: {"", "/a"} gives ('/a').
    if (!root.empty()) list += (list.empty() ? "'" : ", '") + root + "'";
  }
  return "the allowed source roots (" + (list.empty() ? std::string("none") : list) +
         "), set by VELDRA_ALLOWED_SOURCE_ROOTS or the AllowedSourceRoots setting (folders "
         "separated by ';')";
}

bool IsRelativeSource(const std::string& source) {
  std::string path = GeneralUtilityLib::chopSpaces(source);
  for (const char* scheme : {kScheme, "VelxCDef://"}) {
    if (StringUtility::startsWith(path, scheme, true)) path = path.substr(std::strlen(scheme));
  }
  if (path.empty()) return false;
  return Platform::ToOsPath(path).front() != '/';
}

// Compares text alone, so both sides must already be canonical; a link or ".." left in the path
// would go unnoticed.
bool IsUnderRoots(const std::string& canonical, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    // An empty root is a prefix of every absolute path and would admit them all.
    if (root.empty()) continue;
    // The root itself, or a path that goes on from it after a separator.
    if (canonical.size() < root.size() || canonical.compare(0, root.size(), root) != 0) continue;
    // With the root "/data/images", "/data/images2/a.tif" shares the prefix but has '2' at index
    // 12, so it is refused. The root "/" ends in its own separator, which is how "/a.tif" gets in.
    if (canonical.size() == root.size() || root.back() == '/' || canonical[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

std::string DefinitionPathOf(const std::string& source) {
  std::string path = GeneralUtilityLib::chopSpaces(source);
  if (CompiledServiceFile::IsCompiledServiceSource(path)) {
    return CompiledServiceFile::CompiledFileOf(path);
  }
  if (StringUtility::startsWith(path, kScheme, true)) path = path.substr(sizeof(kScheme) - 1);
  if (path.empty()) return {};
  const std::string os = Platform::ToOsPath(path);
  std::error_code error;
  // Tested before the extension, so a folder whose name ends in ".VelxDef" still leads to the
  // document inside it. With the error code, a path that cannot be examined counts as no folder
  // instead of throwing.
  if (fs::is_directory(os, error)) return (fs::path(os) / kDefinitionFile).string();
  if (EndsWithNoCase(path, kDefinitionExtension)) return os;
  return {};
}

bool IsServiceDefinitionSource(const std::string& source) {
  const std::string text = GeneralUtilityLib::chopSpaces(source);
  if (CompiledServiceFile::IsCompiledServiceSource(text)) return true;
  if (StringUtility::startsWith(text, kScheme, true)) return true;
  std::error_code error;
  const std::string os = Platform::ToOsPath(text);
  // A folder without the document is no service definition, whatever its name ends in.
  if (fs::is_directory(os, error)) return fs::exists(fs::path(os) / kDefinitionFile, error);
  return EndsWithNoCase(text, kDefinitionExtension);
}

std::string CanonicalSourceOf(const std::string& source) {
  const std::string path =
      IsServiceDefinitionSource(source) ? DefinitionPathOf(source) : Platform::ToOsPath(source);
  std::string canonical;
  return CanonicalPath(path, canonical) ? canonical : std::string();
}

std::vector<FileStamp> StampFiles(const std::vector<std::string>& paths) {
  std::vector<FileStamp> stamps;
  stamps.reserve(paths.size());
  for (const std::string& path : paths) {
    FileStamp stamp;
    stamp.path = path;
    struct stat info {};
    // A failed stat keeps size at -1, so a file that vanishes or comes back shows up as a change
    // in StampsDiffer.
    if (stat(path.c_str(), &info) == 0) {
      stamp.size = static_cast<int64_t>(info.st_size);
      // Widened before multiplying; 2 s and 5 ns become 2000000005.
      stamp.modified =
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

// Compares position by position: both lists must come from the same order of paths, or unchanged
// files count as changed.
bool StampsDiffer(const std::vector<FileStamp>& before, const std::vector<FileStamp>& now) {
  if (before.size() != now.size()) return true;
  for (size_t i = 0; i < now.size(); ++i) {
    if (before[i].path != now[i].path || before[i].size != now[i].size ||
        before[i].modified != now[i].modified) {
      return true;
    }
  }
  return false;
}

}  // namespace QUARLO::Veldra::ServiceCore
