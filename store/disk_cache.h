// One temporary cache file of the store: blobs appended one after another, read back by offset
// and size. The file lives in a private folder (mode 0700) of its own, is created exclusively
// (mode 0600) and is removed with the folder when the cache closes.
// Not thread-safe: the store uses its caches under its own lock. The cache owns its file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QUARLO::Veldra::ServiceCore {

class DiskCache {
 public:
  // The staging buffer of Append.
  static constexpr size_t kAppendBuffer = 256 * 1024;

  DiskCache() = default;
  ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  // Creates and opens a new cache file (closing any file held before). With scramble on, blobs
  // are stored XOR-ed with a key (a new UUID text) that exists only in memory.
  [[nodiscard]] bool Open(bool flushEachWrite, bool deleteOnClose, bool scramble);
  // Appends size bytes at the end of the file; offset is where they start. The caller's buffer
  // is never changed. A failed write leaves the file as it was.
  [[nodiscard]] bool Write(const void* data, uint32_t size, uint64_t& offset);
  // Appends like Write, but through a staging buffer of the cache (kAppendBuffer bytes): blobs of
  // a bulk load reach the file in large writes. Staged blobs are written before any Write, Read
  // or Flush, and count in Size; a staged blob that cannot be written makes that call fail (and
  // stays staged, so that it can be tried again). Close drops what a deleted file would have held.
  [[nodiscard]] bool Append(const void* data, uint32_t size, uint64_t& offset);
  // Writes the staged blobs; false (with the write failure's text) when they could not be.
  [[nodiscard]] bool Flush();
  // Reads exactly size bytes from offset into buffer; false when the file ends before them.
  [[nodiscard]] bool Read(uint64_t offset, uint32_t size, void* buffer);
  // Length of the file in bytes (staged blobs included), or -1 when it cannot be told.
  [[nodiscard]] int64_t Size() const;
  // Closes the file, deletes it (and its folder) when asked to, forgets the key. Always true.
  bool Close();
  [[nodiscard]] const std::string& GetLastError() const { return lastError_; }
  // XOR of the buffer with the key, in place; true without scramble; false with scramble for a
  // null buffer or a size of 0.
  [[nodiscard]] bool Scramble(void* buffer, uint32_t size) const;

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] const std::string& GetPath() const { return path_; }
  [[nodiscard]] bool IsScrambled() const { return scramble_; }

 private:
  bool flushEachWrite_ = false;
  bool scramble_ = false;
  bool deleteOnClose_ = false;
  // Clears the last error; false with its text when the cache is closed or the data null.
  bool CanTake(const void* data);
  // Writes the bytes at the offset, whole; on failure the file is cut back to the offset.
  bool WriteAt(const unsigned char* bytes, uint64_t size, uint64_t offset);

  std::string key_;
  int fd_ = -1;
  std::vector<unsigned char> staged_;  // scrambled blobs not yet written, from stagedAt_ on
  uint64_t stagedAt_ = 0;
  std::string path_;
  std::string folder_;
  std::string lastError_;
};

// Texts of the cache's failures.
inline constexpr char kCacheNoTempName[] = "Could not create temp file name. ";
inline constexpr char kCacheNoStream[] = "Stream object creation failed, out-of-memory. ";
inline constexpr char kCacheInvalidStream[] =
    "Invalid stream object, make sure object was initialized properly. ";
inline constexpr char kCacheInvalidBuffer[] = "Data buffer provided to stream is invalid. ";
inline constexpr char kCacheSeekFailed[] = "Seek to location in stream failed. ";
inline constexpr char kCacheWriteFailed[] = "Write to stream failed. ";
inline constexpr char kCacheShortRead[] = "Read from stream failed, fewer bytes than expected. ";

}  // namespace QUARLO::Veldra::ServiceCore
