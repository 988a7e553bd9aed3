// File-system helpers on Windows-form paths: access, paths, space, versions, folders, prompts.
// Thread-safe: no state (prompts are for console programs); ScopedArray owns its array.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/clock_time.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// Owns one array made with new[] (or null) and deletes it with delete[].
template <typename T>
class ScopedArray {
 public:
  explicit ScopedArray(T* array = nullptr) : array_(array) {}
  ScopedArray(const ScopedArray&) = delete;
  ScopedArray& operator=(const ScopedArray&) = delete;

  // Deletes the held array and takes the new one (the held one itself is kept).
  void reset(T* array = nullptr) {
    if (array != array_.get()) array_.reset(array);
  }
  [[nodiscard]] T* get() const { return array_.get(); }

 private:
  std::unique_ptr<T[]> array_;
};

// Access tests: existence (files and folders), write, read, read and write.
[[nodiscard]] bool FileExists(const std::string& path);
[[nodiscard]] bool FileIsWritable(const std::string& path);
[[nodiscard]] bool FileIsReadable(const std::string& path);
[[nodiscard]] bool FileIsReadWritable(const std::string& path);

// Appends every byte of the file to text (no line-end handling); false when the file does not
// open. A read error ends the text where it stopped.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string* text);

// True unless the directory part (drive left aside) begins with a separator: "C:\a" and "\a"
// (and "/a") are absolute; "a\b" and "C:a" are relative.
[[nodiscard]] bool IsRelativePath(const std::string& path);

// An absolute path unchanged; else base folder ("/" turned into "\", "\" added) + path with "."
// and ".." removed. Empty when the joined text has 260 characters or more.
[[nodiscard]] std::string GetCanonicalPath(const std::string& path, const std::string& baseFolder);

// "/" turned into "\", doubled "\" collapsed (not in a UNC path), then a relative path resolved
// against the base folder as by GetCanonicalPath. Empty for an empty path.
[[nodiscard]] std::string ResolvePath(const std::string& path, const std::string& baseFolder);

// The path leading from fromPath (a folder when it ends with a separator, else a file whose
// folder counts) to toPath, e.g. "..\c\f.txt"; toPath unchanged when fromPath is relative or no
// relative path exists (different roots).
[[nodiscard]] std::string GetRelativePath(const std::string& fromPath, const std::string& toPath);

// Bytes available to the user on the disk holding the path's folder; all bits set on failure.
[[nodiscard]] uint64_t GetFreeDiskSpace(const std::string& path);

// "major.minor.build" of the file's version record; empty when it has none.
[[nodiscard]] std::string GetFileVersion(const char* fileName);

// "2.1.4" gives "2.1 (Build 4)"; fewer than three parts give an empty text.
[[nodiscard]] std::string FormatVersion(const std::string& version);

// The special folder for a shell folder id with "\" appended; empty when unknown.
[[nodiscard]] std::string GetSpecialFolderPath(int32_t folderId);

// The current working folder; empty on failure.
[[nodiscard]] std::string GetCurrentFolder();

// The file's last write time is later than the given time (UTC, like file times). False when
// the file cannot be read or the given time is not a valid date.
[[nodiscard]] bool IsFileNewerThan(const std::string& path, const Platform::SystemTime& time);

// Creates every missing level of a folder path; false at the first level that can be neither
// found nor created. The first element of a drive or UNC path ("C:", "\\server") is taken as
// given; a path starting with one separator is walked from the file-system root.
[[nodiscard]] bool CreateDirectoryTree(const std::string& path);

// Asks on the console whether an existing file may be overwritten (force: yes without asking).
// 1 = write (also when the file does not exist), 0 = no, -1 = yes but the file is not writable.
// At the end of input the default (no) is taken.
[[nodiscard]] int PromptOverwrite(const std::string& path, bool force);

// Asks cancel/append/overwrite for an existing file (overwrite, else append, answer without
// asking). 1 = overwrite (also when the file does not exist), 2 = append, 0 = cancel, -1 = the
// file is not writable. At the end of input the default (cancel) is taken.
[[nodiscard]] int PromptCancelAppendOverwrite(const std::string& path, bool overwrite, bool append);

}  // namespace QUARLO::Veldra::GeneralUtilityLib
