// Pure string operations on Windows-form paths: split, canonicalise, make relative.
// Thread-safe: functions only, no state; they never touch the file system.
#pragma once

#include <string>

namespace QUARLO::Veldra::Platform {

// The four parts of a path as the C runtime's path splitter gives them: drive ("C:" or empty),
// directory (up to and including the last "\" or "/"), name, and extension (from the last "." of
// the name part, dot included). Joined in order they give back the path.
struct WinPathParts {
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};

[[nodiscard]] WinPathParts SplitWinPath(const std::string& path);

// True for "\" and "/".
[[nodiscard]] inline bool IsWinSeparator(char c) { return c == '\\' || c == '/'; }

// Removes "." and ".." elements of a "\"-separated path as the shell's canonicaliser does: a ".."
// takes away the element before it (never the root "C:\" or "\\server"), a trailing "." or ".."
// leaves no trailing "\" (except at a root). An empty result becomes "\". False when the path
// holds 260 characters or more (the result is then empty).
[[nodiscard]] bool CanonicalizeWinPath(const std::string& path, std::string* result);

// The path that leads from one path to another, as the shell's relative-path function makes it:
// a "from" (or "to") that is not a folder loses its last element first; the two must share a
// root ("C:" or "\\server\share"), else false. The result starts with ".." elements, one per
// element of "from" beyond the common prefix, or with "." when there are none, followed by the
// rest of "to" (e.g. "..\c\f.txt" or ".\f.txt"). Comparisons ignore case; only "\" separates.
[[nodiscard]] bool RelativeWinPath(const std::string& from, bool fromIsFolder,
                                   const std::string& to, bool toIsFolder, std::string* result);

}  // namespace QUARLO::Veldra::Platform
