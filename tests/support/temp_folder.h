// Test support: a private temporary folder that is removed at the end, and whole-file text I/O.
// Not thread-safe: a folder belongs to the test that made it; only the process that made it
// removes it (a forked child that ends leaves it alone).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace QUARLO::Veldra::TestSupport {

class TempFolder {
 public:
  // Makes <$TMPDIR or /tmp>/<prefix>-XXXXXX (mode 0700); throws std::runtime_error when it cannot.
  explicit TempFolder(std::string_view prefix = "veldra-test");
  // Removes the folder and everything below it.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // path() + "/" + name; nothing is made.
  [[nodiscard]] std::string File(std::string_view name) const;
  // Makes the sub-folder (and its parents) when missing, the sub-folder itself private (mode
  // 0700); its path. Throws when it cannot.
  std::string Folder(std::string_view name) const;
  // Leaves the folder in place when the object goes (to look at after a failure).
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  pid_t owner_ = 0;
  bool keep_ = false;
};

// The whole file as bytes; empty when it cannot be read.
[[nodiscard]] std::string ReadText(const std::string& path);
// Writes the file whole (parent folders made when missing); throws std::runtime_error on failure.
void WriteText(const std::string& path, std::string_view text);
// How often `part` occurs in `text` (overlapping occurrences counted).
[[nodiscard]] size_t Occurrences(const std::string& text, const std::string& part);
// Number of regular files anywhere below the folder (0 when it does not exist).
[[nodiscard]] size_t CountFiles(const std::string& folder);

}  // namespace QUARLO::Veldra::TestSupport
