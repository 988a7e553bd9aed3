// Pure string operations on Windows-form paths.
#include "platform/base/win_path.h"

#include <cctype>
#include <vector>

#include "platform/base/text_case.h"

namespace QUARLO::Veldra::Platform {

namespace {

// Counts the terminating NUL as Windows' MAX_PATH does, so the longest path accepted is 259
// characters.
constexpr std::size_t kMaxPath = 260;

bool SameCharNoCase(char a, char b) { return LowerAscii(a) == LowerAscii(b); }

// Any character before the colon passes; CommonPrefix adds the letter test itself.
bool HasDrive(const std::string& path) { return path.size() >= 2 && path[1] == ':'; }

bool IsUnc(const std::string& path) {
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

// Length of the longest common prefix of two paths that ends at an element boundary, as the
// shell counts it: 0 when the roots differ; a bare drive prefix "C:" counts with its "\".
std::size_t CommonPrefix(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  if (IsUnc(a)) {
    if (!IsUnc(b)) return 0;
    i = 2;
  } else {
    // The cast matters: isalpha on a negative char is undefined.
    const bool driveA = HasDrive(a) && std::isalpha(static_cast<unsigned char>(a[0]));
    const bool driveB = HasDrive(b) && std::isalpha(static_cast<unsigned char>(b[0]));
    if (driveA != driveB) return 0;
    if (driveA && !SameCharNoCase(a[0], b[0])) return 0;
  }
  std::size_t length = 0;
  for (;;) {
    const bool endA = i >= a.size() || a[i] == '\\';
    const bool endB = i >= b.size() || b[i] == '\\';
    // A match counts only where both paths end an element at the same index. "C:\a" and "C:\ab"
    // agree for four characters, but at index 4 only the first one ends, so the length stays 2
    // from the drive and becomes 3 below.
    if (endA && endB) length = i;
    if (i >= a.size() || i >= b.size() || !SameCharNoCase(a[i], b[i])) break;
    ++i;
  }
  if (length == 2) ++length;
  return length;
}

// Removes the last element of a path (and its separator), keeping a root "C:\", "\" or "\\x".
void RemoveFileSpec(std::string* path) {
  // A trailing "\" leaves an empty last element, so "C:\a\" gives "C:\a", while "C:\f.txt" keeps
  // its root slash and gives "C:\".
  const std::size_t slash = path->find_last_of('\\');
  if (slash == std::string::npos) {
    if (HasDrive(*path)) {
      path->resize(2);
    } else {
      path->clear();
    }
    return;
  }
  const bool rootSlash =
      slash == 0 || (slash == 2 && HasDrive(*path)) || (slash == 1 && IsUnc(*path));
  path->resize(rootSlash ? slash + 1 : slash);
}

}  // namespace

WinPathParts SplitWinPath(const std::string& path) {
  WinPathParts parts;
  std::size_t pos = 0;
  if (HasDrive(path)) {
    parts.drive = path.substr(0, 2);
    pos = 2;
  }
  std::size_t lastSlash = std::string::npos;
  // Both separators count here, while the other functions split on "\" alone.
  for (std::size_t i = pos; i < path.size(); ++i) {
    if (IsWinSeparator(path[i])) lastSlash = i;
  }
  std::size_t nameStart = pos;
  if (lastSlash != std::string::npos) {
    parts.dir = path.substr(pos, lastSlash + 1 - pos);
    nameStart = lastSlash + 1;
  }
  // The dot must lie in the name part: "C:\a.b\c" has no extension, "a.tar.gz" splits into "a.tar"
  // and ".gz", and ".txt" is all extension.
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && dot >= nameStart) {
    parts.name = path.substr(nameStart, dot - nameStart);
    parts.ext = path.substr(dot);
  } else {
    parts.name = path.substr(nameStart);
  }
  return parts;
}

bool CanonicalizeWinPath(const std::string& path, std::string* result) {
  // Cleared before the input is read, so `result` must not point at `path`.
  result->clear();
  if (path.size() >= kMaxPath) return false;

  // The root, which a ".." never takes away.
  std::string root;
  std::size_t pos = 0;
  if (IsUnc(path)) {
    // "\\server\share" stays whole.
    std::size_t end = path.find('\\', 2);
    if (end != std::string::npos) end = path.find('\\', end + 1);
    if (end == std::string::npos) {
      *result = path;
      return true;
    }
    root = path.substr(0, end + 1);
    pos = end + 1;
  } else if (HasDrive(path)) {
    root = path.substr(0, 2);
    pos = 2;
    if (pos < path.size() && path[pos] == '\\') root += path[pos++];
  } else if (!path.empty() && path[0] == '\\') {
    root = "\\";
    pos = 1;
  }

  std::string rest = path.substr(pos);
  // Taken off before the split so that it does not yield an empty last element, and put back only
  // if an element remains. Doubled separators further inside survive as empty elements.
  const bool trailingSeparator = !rest.empty() && rest.back() == '\\';
  if (trailingSeparator) rest.pop_back();
  std::vector<std::string> elements;
  if (!rest.empty()) {
    std::size_t begin = 0;
    for (;;) {
      const std::size_t slash = rest.find('\\', begin);
      const std::string element =
          rest.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
      if (element == "..") {
        // With nothing left to take away the ".." is dropped, even without a root: "..\a" becomes
        // "a".
        if (!elements.empty()) elements.pop_back();
      } else if (element != ".") {
        elements.push_back(element);
      }
      if (slash == std::string::npos) break;
      begin = slash + 1;
    }
  }

  std::string out = root;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '\\';
    out += elements[i];
  }
  if (trailingSeparator && !elements.empty()) out += '\\';
  // A drive left alone, as from "C:" or "C:a\..", becomes its root "C:\".
  if (out.size() == 2 && out[1] == ':') out += '\\';
  if (out.empty()) out = "\\";
  *result = out;
  return true;
}

bool RelativeWinPath(const std::string& from, bool fromIsFolder, const std::string& to,
                     bool toIsFolder, std::string* result) {
  result->clear();
  if (from.size() >= kMaxPath || to.size() >= kMaxPath) return false;
  std::string fromDir = from;
  std::string toDir = to;
  if (!fromIsFolder) RemoveFileSpec(&fromDir);
  if (!toIsFolder) RemoveFileSpec(&toDir);
  // For the folder "C:\a\b" and the file "C:\a\c\f.txt" the folders share "C:\a", so common is 4.
  // One element of `fromDir` is left, which gives "..", and the tail "\c\f.txt" makes
  // "..\c\f.txt".
  const std::size_t common = CommonPrefix(fromDir, toDir);
  if (common == 0) return false;

  std::string out;
  std::size_t pos = common;
  if (pos >= fromDir.size()) {
    out = ".";
  } else {
    if (fromDir[pos] == '\\') ++pos;
    while (pos < fromDir.size()) {
      const std::size_t slash = fromDir.find('\\', pos);
      pos = slash == std::string::npos ? fromDir.size() : slash + 1;
      // The separator is written only when more of `fromDir` follows, so a trailing "\" there adds
      // no further level.
      out += pos < fromDir.size() ? "..\\" : "..";
    }
  }
  // The tail comes from `to`, not `toDir`, which brings back a file name removed above; `toDir` is
  // a prefix of `to`, so the index fits both.
  if (common < to.size()) {
    std::string tail = to.substr(common);
    // At a drive root the common part already includes the "\": "C:\a" to "C:\b" leaves the tail
    // "b", which needs one to give "..\b".
    if (tail[0] != '\\') tail = "\\" + tail;
    if (out.size() + tail.size() >= kMaxPath) return false;
    out += tail;
  }
  *result = out;
  return true;
}

}  // namespace QUARLO::Veldra::Platform
