// Reads a text file line by line: line ends kept, CR LF read as LF, long lines in pieces.
// Not thread-safe: one reader serves one thread at a time; it owns its file and buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "utility/property_lookup.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

class TextFileReader {
 public:
  TextFileReader() = default;
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Closes first; options "BUFFERSIZE" (default 4096, at least 2) sets the line buffer. True when
  // the file opened.
  bool open(const std::string& path, const PropertyLookUp& options);
  // The next piece of at most bufferSize - 1 characters up to and including "\n". False without
  // a file or once the end was reached; the read that meets the end gives what it found (an
  // empty line after a final line break) and true.
  bool getNextLine(std::string& line);
  // Back to the start of the file; false without a file.
  bool reset();
  // Closes the file, frees the buffer, empties the path. True.
  bool close();
  [[nodiscard]] bool isOpen() const;
  [[nodiscard]] bool isEof() const;
  [[nodiscard]] std::string getPath() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> file;
  uint32_t bufferSize = 0;
  std::unique_ptr<char[]> buffer;
  std::string path;
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
