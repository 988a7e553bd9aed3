// Line reader of text files.
#include "utility/text_file_reader.h"

#include <new>

#include "platform/base/file_system.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

constexpr uint32_t kDefaultBufferSize = 4096;
// Room for one character and the terminator. With less, the read loop would never take a
// character, and getNextLine would return empty lines without ever reaching the end.
constexpr uint32_t kMinimumBufferSize = 2;

}  // namespace

TextFileReader::~TextFileReader() { close(); }

bool TextFileReader::open(const std::string& newPath, const PropertyLookUp& options) {
  close();
  bufferSize = options.getULong("BUFFERSIZE", kDefaultBufferSize);
  if (bufferSize < kMinimumBufferSize) bufferSize = kMinimumBufferSize;
  // The non-throwing form turns a lack of memory, for instance after a huge BUFFERSIZE, into a
  // false result.
  buffer.reset(new (std::nothrow) char[bufferSize]);
  if (buffer == nullptr) {
    bufferSize = 0;
    return false;
  }
  buffer[0] = '\0';
  // Set before the file is opened, so getPath still names a file that failed to open.
  path = newPath;
  file.reset(Platform::OpenFile(path, "rt"));
  return file != nullptr;
}

bool TextFileReader::getNextLine(std::string& line) {
  if (file == nullptr || buffer == nullptr || std::feof(file.get())) return false;
  // As a text-mode read: at most bufferSize - 1 characters up to and including "\n", each
  // CR LF pair read as one "\n".
  std::size_t length = 0;
  while (length + 1 < bufferSize) {
    int c = std::getc(file.get());
    if (c == EOF) break;
    if (c == '\r') {
      // Looks one character ahead. Only CR LF is merged; after a lone CR the next character is
      // pushed back and the CR stays in the line.
      const int next = std::getc(file.get());
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, file.get());
      }
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  // The explicit length keeps zero bytes that occur inside the line.
  line.assign(buffer.get(), length);
  return true;
}

bool TextFileReader::reset() {
  if (file == nullptr) return false;
  // rewind also clears the end flag, without which getNextLine would go on returning false.
  std::rewind(file.get());
  return true;
}

bool TextFileReader::close() {
  file.reset();
  buffer.reset();
  bufferSize = 0;
  path.clear();
  return true;
}

bool TextFileReader::isOpen() const { return file != nullptr; }

bool TextFileReader::isEof() const { return file != nullptr && std::feof(file.get()) != 0; }

std::string TextFileReader::getPath() const { return path; }

}  // namespace QUARLO::Veldra::GeneralUtilityLib
