// A file held open with every other holder shut out, read whole and replaced in place.
// Not thread-safe: one owner; the lock is released when the file is closed or the owner destroyed.
#pragma once

#include <string>

namespace Editora::Derivo {

class ExclusiveFile {
 public:
  ExclusiveFile() = default;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile() { Close(); }

  enum class OpenResult { kOpened, kMissing, kBusy, kFailed };
  // One attempt to open an existing file for reading and writing with the lock taken.
  [[nodiscard]] OpenResult TryOpen(const std::string& path);
  // Opens, retrying every retryMilliseconds while another holder has it; kMissing or kFailed end
  // the waiting.
  [[nodiscard]] OpenResult Open(const std::string& path, int retryMilliseconds);
  // Creates the file with the text, all at once: false when it exists already (another creator
  // was quicker) or cannot be made. Nobody ever sees it partly written.
  [[nodiscard]] static bool CreateWith(const std::string& path, const std::string& text,
                                       bool* existed);

  [[nodiscard]] bool ReadAll(std::string& text);
  // Sizes the file to the text and writes it from the start. 1 complete, 0 short write, -1 the
  // resize failed.
  [[nodiscard]] int Replace(const std::string& text);
  void Close();
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace Editora::Derivo
