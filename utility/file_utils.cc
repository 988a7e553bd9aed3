// File-system helpers on Windows-form paths.
#include "utility/file_utils.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/base/console.h"
#include "platform/base/file_system.h"
#include "platform/base/file_version.h"
#include "platform/base/special_folders.h"
#include "platform/base/win_path.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

// A joined path may have at most 259 characters, as with the Windows MAX_PATH, which counts the
// terminating null.
constexpr std::size_t kMaxPath = 260;

std::string Replaced(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// Reads keys until one of the allowed ones (upper-cased) arrives; the default at end of input.
char AskKey(const char* allowed, char fallback) {
  // Keys that are not allowed are dropped without an echo and the wait goes on. The allowed keys
  // must be given in upper case, since only the typed key is converted.
  for (;;) {
    const int key = Platform::ReadConsoleKey();
    // Must precede toupper, which is not defined for arbitrary negative values.
    if (key < 0) return fallback;
    const char upper = static_cast<char>(std::toupper(key));
    for (const char* p = allowed; *p != '\0'; ++p) {
      if (*p == upper) {
        Platform::EchoConsoleKey(upper);
        return upper;
      }
    }
  }
}

void FlushStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

bool FileExists(const std::string& path) { return Platform::AccessPath(path, 0); }

bool FileIsWritable(const std::string& path) { return Platform::AccessPath(path, 2); }

bool FileIsReadable(const std::string& path) { return Platform::AccessPath(path, 4); }

// Mode 6 is write (2) plus read (4), asked in one call.
bool FileIsReadWritable(const std::string& path) { return Platform::AccessPath(path, 6); }

bool IsRelativePath(const std::string& path) {
  const Platform::WinPathParts parts = Platform::SplitWinPath(path);
  // The empty test also guards dir[0]. A bare name such as "f.txt" has no directory part and
  // counts as relative.
  return parts.dir.empty() || !Platform::IsWinSeparator(parts.dir[0]);
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::FILE* f = Platform::OpenFile(path, "rb");
  if (f == nullptr) return false;
  char buffer[8192];
  // fread gives 0 both at the end and on an error. Each block is appended with its own length, so
  // 10000 bytes arrive as 8192 and 1808.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text->append(buffer, n);
  std::fclose(f);
  return true;
}

std::string GetCanonicalPath(const std::string& path, const std::string& baseFolder) {
  if (!IsRelativePath(path)) return path;
  // Only the base folder has its slashes turned here; ResolvePath turns those of the path before
  // it calls.
  std::string joined = Replaced(baseFolder, '/', '\\');
  if (!joined.empty() && joined.back() != '\\') joined += '\\';
  joined += path;
  // The limit applies before ".." is resolved, so a long joined text fails even if its canonical
  // form would be short.
  if (joined.size() >= kMaxPath) return std::string();
  std::string result;
  if (!Platform::CanonicalizeWinPath(joined, &result)) return std::string();
  return result;
}

std::string ResolvePath(const std::string& path, const std::string& baseFolder) {
  if (path.empty()) return std::string();
  std::string result = Replaced(path, '/', '\\');
  // Tested after the slashes are turned, so "//server/share" counts as UNC too. Such a path skips
  // the collapse entirely, because that would cut its leading pair to one separator.
  if (!StringUtility::startsWith(result, "\\\\")) {
    StringUtility::replaceAll(result, "\\\\", "\\", false, 0xFFFFFFFFu);
  }
  if (IsRelativePath(result)) return GetCanonicalPath(result, baseFolder);
  // An absolute path is returned without canonicalizing, so any ".." in it stays.
  return result;
}

std::string GetRelativePath(const std::string& fromPath, const std::string& toPath) {
  if (IsRelativePath(fromPath)) return toPath;
  // Folder or file is decided by the text alone: nothing after the last separator means folder,
  // and the disk is not asked.
  const bool fromIsFolder = StringUtility::splitPath(fromPath).second.empty();
  const bool toIsFolder = StringUtility::splitPath(toPath).second.empty();
  std::string result;
  if (!Platform::RelativeWinPath(Replaced(fromPath, '/', '\\'), fromIsFolder,
                                 Replaced(toPath, '/', '\\'), toIsFolder, &result)) {
    return toPath;
  }
  // Turns ".\f.txt" into "f.txt"; a result such as "..\c" does not begin with ".\" and stays as it
  // is.
  if (result.size() > 1 && StringUtility::startsWith(result, ".\\")) result.erase(0, 2);
  if (StringUtility::startsWith(result, "\\")) result.erase(0, 1);
  return result;
}

uint64_t GetFreeDiskSpace(const std::string& path) {
  uint64_t bytes = 0;
  // The failure value is also the largest number, so a caller must test for it before comparing
  // with a needed size. Zero is a real answer, a full disk.
  if (!Platform::FreeDiskBytes(StringUtility::splitPath(path).first, &bytes)) return ~0ULL;
  return bytes;
}

std::string GetFileVersion(const char* fileName) {
  if (fileName == nullptr) return std::string();
  Platform::FileVersion version;
  if (!Platform::ReadFileVersion(fileName, &version)) return std::string();
  return StringUtility::printToString("%u.%u.%u", static_cast<unsigned>(version.major),
                                      static_cast<unsigned>(version.minor),
                                      static_cast<unsigned>(version.build));
}

std::string FormatVersion(const std::string& version) {
  const std::vector<std::string> parts = split(version, ".");
  if (parts.size() < 3) return std::string();
  return StringUtility::printToString("%s.%s (Build %s)", parts[0].c_str(), parts[1].c_str(),
                                      parts[2].c_str());
}

std::string GetSpecialFolderPath(int32_t folderId) {
  std::string folder = Platform::SpecialFolder(folderId);
  if (folder.empty()) return std::string();
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

std::string GetCurrentFolder() { return Platform::CurrentDirectory(); }

bool IsFileNewerThan(const std::string& path, const Platform::SystemTime& time) {
  if (!FileIsReadable(path)) return false;
  uint64_t fileTime = 0;
  uint64_t given = 0;
  if (!Platform::PathLastWriteTime(path, &fileTime)) return false;
  if (!Platform::SystemTimeToFileTime(time, &given)) return false;
  // An equal time is not newer. As failures give false too, false does not prove that the file is
  // older.
  return fileTime > given;
}

bool CreateDirectoryTree(const std::string& path) {
  const std::string slashed = Replaced(path, '\\', '/');
  const bool unc = StringUtility::startsWith(slashed, "//");
  const bool rooted = !unc && !slashed.empty() && slashed[0] == '/';
  const std::vector<std::string> elements = split(slashed, "/");
  if (elements.empty()) return false;
  std::size_t first = 0;
  std::string level;
  // For "C:\a\b" level starts as "C:" and the loop tries "C:/a", then "C:/a/b". For "\a\b" it
  // starts empty with the first element, so the first level tried is "/a".
  if (!rooted) {
    level = unc ? "//" + elements[0] : elements[0];
    first = 1;
  }
  for (std::size_t i = first; i < elements.size(); ++i) {
    level = StringUtility::printToString("%s/%s", level.c_str(), elements[i].c_str());
    if (FileExists(level)) continue;
    // Another process may create the level at the same moment; it then exists all the same.
    if (!Platform::MakeDirectory(level) && !FileExists(level)) return false;
  }
  return true;
}

int PromptOverwrite(const std::string& path, bool force) {
  if (!FileExists(path)) return 1;
  char answer = 'Y';
  if (!force) {
    // Pushes out earlier output so that it appears before the question. The question goes to
    // stderr and so stays visible when stdout is redirected.
    FlushStreams();
    std::fprintf(stderr, "%s already exists! Overwrite?(Y/N)[N] ", path.c_str());
    std::fflush(stderr);
    answer = AskKey("YN", 'N');
    std::fprintf(stderr, "\n");
  }
  if (answer == 'N') return 0;
  // Reached with force as well, so a forced overwrite of a file that cannot be written still gives
  // -1.
  return FileIsWritable(path) ? 1 : -1;
}

int PromptCancelAppendOverwrite(const std::string& path, bool overwrite, bool append) {
  if (!FileExists(path)) return 1;
  char answer = 'C';
  // Tested first, so overwrite wins when both flags are set.
  if (overwrite) {
    answer = 'O';
  } else if (append) {
    answer = 'A';
  } else {
    FlushStreams();
    std::fprintf(stderr, "%s already exists! Cancel/Append/Overwrite?(C/A/O)[C] ", path.c_str());
    std::fflush(stderr);
    answer = AskKey("CAO", 'C');
    std::fprintf(stderr, "\n");
  }
  // Comes before the write test, so cancelling gives 0 even for a file that cannot be written.
  if (answer == 'C') return 0;
  if (!FileIsWritable(path)) return -1;
  return answer == 'O' ? 1 : 2;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
