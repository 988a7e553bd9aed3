/*
 * Changes dBase files by byte position, using three little-endian numbers of the header: the row
 * count at byte 4, the header length at 8 and the row length at 10. Row r starts at header length
 * + r * row length. WriteDbaseNumbers finds its field with ReadHeader, formats the values with
 * NumberText and then changes the rows in place, block by block. AddDbaseNumberField makes every
 * row longer, so it copies the whole file to a new one and renames that over the old. Both report
 * a failure through Fail, which accepts a null error pointer.
 */
#include "outside/selvobjects/dbase_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace QUARLO::Veldra::Selv {
namespace {

// The header's first 32 bytes are followed by one 32-byte description for each field and then the
// byte kFieldsEnd.
constexpr size_t kHeaderSize = 32, kFieldSize = 32;
constexpr size_t kBlockBytes = size_t{1} << 20;  // rows read and written at once
// The asterisk has two meanings by position: as the first byte of a row it marks the row deleted,
// and filling a number field it stands for null.
constexpr char kFieldsEnd = 0x0D, kDeleted = '*', kNullNumber = '*';

void Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// An open file descriptor, closed when it goes.
class DbaseFile {
 public:
  // Opens an existing file for reading and writing and creates nothing; a missing file leaves a
  // negative descriptor, which IsOpen reports.
  explicit DbaseFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~DbaseFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  DbaseFile(const DbaseFile&) = delete;
  DbaseFile& operator=(const DbaseFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  bool Read(void* data, size_t size, uint64_t at) const { return Transfer(data, size, at, false); }
  // The cast only lets both directions share Transfer; pwrite does not change the buffer.
  bool Write(const void* data, size_t size, uint64_t at) const {
    return Transfer(const_cast<void*>(data), size, at, true);
  }
  // A new file at the path, with the mode of `like`.
  DbaseFile(const std::string& path, const DbaseFile& like)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    struct stat info {};
    // The file is created readable by its owner alone and given the other file's permission bits
    // afterwards, because fchmod, unlike open, is not subject to the umask. The mask drops the
    // file type bits from the mode.
    if (fd_ >= 0 && ::fstat(like.fd_, &info) == 0) (void)::fchmod(fd_, info.st_mode & 07777);
  }
  int64_t Size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
  }

 private:
  // One pread or pwrite may move fewer bytes than asked, so this repeats until all are moved.
  // Reaching the end of the file while reading returns 0 and counts as failure, so true means the
  // whole buffer was filled.
  bool Transfer(void* data, size_t size, uint64_t at, bool write) const {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = write ? ::pwrite(fd_, bytes, size, static_cast<off_t>(at))
                              : ::pread(fd_, bytes, size, static_cast<off_t>(at));
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<size_t>(n);
      at += static_cast<uint64_t>(n);
    }
    return true;
  }
  int fd_;
};

// Goes from the highest byte down, for at most four bytes: 0x61 0x01 becomes 0x0161, which is 353.
uint32_t LittleEndian(const unsigned char* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// What it takes to find one value: it occupies `width` bytes at headerLength + row * rowLength +
// offset, where offset counts from the deletion mark at the row's start.
struct Header {
  uint32_t rows = 0;
  uint32_t headerLength = 0, rowLength = 0;
  char type = 0;  // of the field written
  uint32_t offset = 0, width = 0, decimals = 0;
};

// The file's row count and lengths and the place of field `field`; false when the header cannot
// be read or has no such field.
bool ReadHeader(const DbaseFile& file, int field, Header* header, std::string* error) {
  unsigned char start[kHeaderSize];
  if (!file.Read(start, sizeof(start), 0)) {
    Fail(error, "The dBase header could not be read.");
    return false;
  }
  header->rows = LittleEndian(start + 4, 4);
  header->headerLength = LittleEndian(start + 8, 2);
  header->rowLength = LittleEndian(start + 10, 2);
  // The division drops the closing byte: a header of 97 bytes gives 65 / 32 = 2 fields.
  const size_t fields =
      header->headerLength > kHeaderSize ? (header->headerLength - kHeaderSize) / kFieldSize : 0;
  std::string descriptors(fields * kFieldSize, '\0');
  if (field < 0 || static_cast<size_t>(field) >= fields ||
      !file.Read(descriptors.data(), descriptors.size(), kHeaderSize)) {
    Fail(error, "The dBase file has no field " + std::to_string(field) + ".");
    return false;
  }
  uint32_t offset = 1;  // after the deletion mark
  for (size_t i = 0; i < fields; ++i) {
    const auto* d = reinterpret_cast<const unsigned char*>(descriptors.data() + i * kFieldSize);
    // The descriptions may end before the header does; a field asked for beyond that point does
    // not exist.
    if (d[0] == kFieldsEnd) break;
    if (i == static_cast<size_t>(field)) {
      header->type = static_cast<char>(d[11]);
      header->offset = offset;
      header->width = d[16];
      header->decimals = d[17];
      // WriteDbaseNumbers copies `width` bytes at this offset into a row of its buffer, so the
      // field must end within the row.
      return offset + header->width <= header->rowLength;
    }
    offset += d[16];
  }
  Fail(error, "The dBase file has no field " + std::to_string(field) + ".");
  return false;
}

// The field's text of a value: right-aligned in the width, as the shapefile library prints it
// ("%*.*f" of the number, cut to the width; an integer printed whole); empty when an integer does
// not fit.
std::string NumberText(const FieldValue& value, const Header& header) {
  const size_t width = header.width;
  if (std::holds_alternative<std::monostate>(value)) return std::string(width, kNullNumber);
  // The largest doubles have 309 digits before the point; if the decimals do not fit after them,
  // to_chars reports an error and the result is empty.
  char buffer[400];
  std::to_chars_result printed{};
  if (const auto* n = std::get_if<int64_t>(&value); n && header.decimals == 0) {
    printed = std::to_chars(buffer, buffer + sizeof(buffer), *n);
    if (printed.ec != std::errc() || static_cast<size_t>(printed.ptr - buffer) > width) return {};
  } else {
    // An integer in a field with decimals is printed as a double, so 7 with 2 decimals becomes
    // 7.00. A value holding neither an integer nor a double would make std::get throw.
    const double number = n ? static_cast<double>(*n) : std::get<double>(value);
    printed = std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::fixed,
                            static_cast<int>(header.decimals));
    if (printed.ec != std::errc()) return {};
  }
  std::string text(buffer, printed.ptr);
  // Cuts at the right end, after rounding: 12345.678 with width 6 and 2 decimals prints as
  // 12345.68 and is stored as "12345.".
  if (text.size() > width) text.resize(width);
  return std::string(width - text.size(), ' ') + text;
}

// The date of the last update as the shapefile library writes it into the header: today.
bool WriteToday(const DbaseFile& file) {
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  if (!localtime_r(&now, &today)) return false;
  // The header keeps the year as a count from 1900 in one byte, just as tm_year does: 2024 is 124.
  const unsigned char date[3] = {static_cast<unsigned char>(today.tm_year),
                                 static_cast<unsigned char>(today.tm_mon + 1),
                                 static_cast<unsigned char>(today.tm_mday)};
  return file.Write(date, sizeof(date), 1);
}

// Ten characters leave at least one zero byte after the name, since the field type follows at byte
// 11 of the description.
bool ValidFieldName(const std::string& name) {
  return !name.empty() && name.size() <= 10 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

void SetDbaseEndOfFileMark(const std::string& path) {
  const DbaseFile file(path);
  unsigned char start[12];
  if (!file.IsOpen() || !file.Read(start, sizeof(start), 0)) return;
  // The product is taken in 64 bits because rows times row length can exceed 32.
  const uint64_t end =
      LittleEndian(start + 8, 2) +
      static_cast<uint64_t>(LittleEndian(start + 4, 4)) * LittleEndian(start + 10, 2);
  const char mark = 0x1A;
  // A header of 97 bytes and 10 rows of 20 end at byte 297. A file of just that size gets the
  // mark; calling again changes nothing, because the size is then 298.
  if (file.Size() == static_cast<int64_t>(end)) (void)file.Write(&mark, 1, end);
}

// Checks and formats all values first, then sorts them by row so that one forward pass over the
// file reaches each of them. Only blocks that hold a named row are read and written back.
bool WriteDbaseNumbers(const std::string& path, int field,
                       const std::vector<std::pair<int64_t, FieldValue>>& values,
                       std::string* error) {
  const DbaseFile file(path);
  if (!file.IsOpen()) {
    Fail(error, "The dBase file '" + path + "' could not be opened.");
    return false;
  }
  Header header;
  if (!ReadHeader(file, field, &header, error)) return false;
  if (header.type != 'N' && header.type != 'F') {
    Fail(error, "The dBase field " + std::to_string(field) + " is not a number field.");
    return false;
  }
  // Every text first, so that a value that cannot be written leaves the file as it is.
  std::vector<std::pair<int64_t, std::string>> texts;
  texts.reserve(values.size());
  for (const auto& [row, value] : values) {
    if (row < 0 || row >= static_cast<int64_t>(header.rows)) {
      Fail(error, "The dBase file has no row " + std::to_string(row) + ".");
      return false;
    }
    std::string text = NumberText(value, header);
    if (text.empty()) {
      Fail(error, "The value of row " + std::to_string(row) + " does not fit its field.");
      return false;
    }
    texts.emplace_back(row, std::move(text));
  }
  // The stable sort keeps values for the same row in the caller's order, so the last one given is
  // copied last and stays.
  std::stable_sort(texts.begin(), texts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Rows a block at a time: read, changed, written back.
  const uint64_t rowsPerBlock = std::max<uint64_t>(1, kBlockBytes / std::max(1u, header.rowLength));
  std::string block;
  int64_t deleted = -1;
  // Each block starts at the next row still to be changed, not at a fixed multiple, so long gaps
  // are skipped. With 10485 rows per block, rows 5 and 20000 take two blocks, starting at 5 and at
  // 20000. The row at `first` always falls into its own block, so every round moves i on.
  for (size_t i = 0; i < texts.size();) {
    const uint64_t first = static_cast<uint64_t>(texts[i].first);
    const uint64_t count = std::min<uint64_t>(rowsPerBlock, header.rows - first);
    const uint64_t at = header.headerLength + first * header.rowLength;
    block.resize(count * header.rowLength);
    if (!file.Read(block.data(), block.size(), at)) {
      Fail(error, "The rows of the dBase file could not be read.");
      return false;
    }
    for (; i < texts.size() && static_cast<uint64_t>(texts[i].first) < first + count; ++i) {
      char* row = block.data() + (static_cast<uint64_t>(texts[i].first) - first) * header.rowLength;
      // A deleted row does not stop the others; the first one met is remembered and reported after
      // the last block.
      if (row[0] == kDeleted) {
        if (deleted < 0) deleted = texts[i].first;
        continue;
      }
      // The text is exactly as wide as the field, so the copy overwrites the old value entirely
      // and touches neither its neighbours nor the deletion mark.
      texts[i].second.copy(row + header.offset, header.width);
    }
    if (!file.Write(block.data(), block.size(), at)) {
      Fail(error, "The rows of the dBase file could not be written.");
      return false;
    }
  }
  (void)WriteToday(file);
  // This false comes after writing: the rows that are not deleted already hold their new values.
  if (deleted >= 0) {
    Fail(error, "The row " + std::to_string(deleted) + " of the dBase file is deleted.");
    return false;
  }
  return true;
}

bool AddDbaseNumberField(const std::string& path, const std::string& name, int width, int decimals,
                         std::string* error) {
  // The header stores the width in one byte, hence the limit of 255.
  if (!ValidFieldName(name) || width < 1 || width > 255 || decimals < 0 || decimals >= width) {
    Fail(error, "The number field '" + name + "' cannot be added as it is asked for.");
    return false;
  }
  const DbaseFile file(path);
  unsigned char start[kHeaderSize];
  if (!file.IsOpen() || !file.Read(start, sizeof(start), 0)) {
    Fail(error, "The dBase file '" + path + "' could not be read.");
    return false;
  }
  const uint64_t rows = LittleEndian(start + 4, 4);
  const uint32_t headerLength = LittleEndian(start + 8, 2), rowLength = LittleEndian(start + 10, 2);
  const uint32_t fields =
      headerLength > kHeaderSize ? (headerLength - kHeaderSize) / kFieldSize : 0;
  std::string header(headerLength, '\0');
  // Only a header of exactly the descriptions and one closing byte is accepted, for example 32 * 3
  // + 1 = 97 for two fields, since the insertion below relies on the last byte being the end mark.
  // The limits of 0xFFFF are there because both new lengths are stored in two bytes. The test for
  // no fields comes first, so back() never meets an empty header.
  if (fields == 0 || headerLength != kHeaderSize * (fields + 1) + 1 || rowLength + width > 0xFFFF ||
      headerLength + kFieldSize > 0xFFFF || !file.Read(header.data(), header.size(), 0) ||
      header.back() != kFieldsEnd) {
    Fail(error, "The dBase file '" + path + "' is not of the layout a field is added to here.");
    return false;
  }
  // The header with the new field's description before the end of the descriptions.
  const uint32_t newHeaderLength = headerLength + kFieldSize, newRowLength = rowLength + width;
  // Starting from zeros pads the name and ends it, as copy adds no terminator.
  std::string description(kFieldSize, '\0');
  name.copy(description.data(), name.size());
  description[11] = 'N';
  description[16] = static_cast<char>(width);
  description[17] = static_cast<char>(decimals);
  header.insert(header.size() - 1, description);
  // Both lengths are stored low byte first: 97 + 32 = 129 becomes 0x81 0x00. The row count stays
  // as read, because no row is added.
  header[8] = static_cast<char>(newHeaderLength & 0xFF);
  header[9] = static_cast<char>(newHeaderLength >> 8);
  header[10] = static_cast<char>(newRowLength & 0xFF);
  header[11] = static_cast<char>(newRowLength >> 8);
  // The new file beside the old one, a block of rows at a time, each row ending with a null.
  const std::string written = path + ".adding";
  // Truncates whatever an earlier run left under this name and takes over the old file's mode.
  const DbaseFile out(written, file);
  const auto fail = [&](const std::string& reason) {
    Fail(error, reason);
    ::unlink(written.c_str());
    return false;
  };
  if (!out.IsOpen() || !out.Write(header.data(), header.size(), 0) || !WriteToday(out)) {
    return fail("The dBase file '" + written + "' could not be written.");
  }
  // Blocks are measured in old rows; the block written is larger by `width` bytes for each row.
  const uint64_t rowsPerBlock = std::max<uint64_t>(1, kBlockBytes / std::max(1u, rowLength));
  std::string in, block;
  for (uint64_t first = 0; first < rows; first += rowsPerBlock) {
    const uint64_t count = std::min(rowsPerBlock, rows - first);
    in.resize(count * rowLength);
    if (!file.Read(in.data(), in.size(), headerLength + first * rowLength)) {
      return fail("The rows of the dBase file '" + path + "' could not be read.");
    }
    block.clear();
    for (uint64_t r = 0; r < count; ++r) {
      // The whole old row is copied, its deletion mark included, so deleted rows stay deleted and
      // keep their numbers.
      block.append(in, r * rowLength, rowLength);
      block.append(static_cast<size_t>(width), kNullNumber);
    }
    if (!out.Write(block.data(), block.size(), newHeaderLength + first * newRowLength)) {
      return fail("The dBase file '" + written + "' could not be written.");
    }
  }
  const char mark = 0x1A;
  // The rename comes last, when all rows and the end mark are written, so until then the path
  // still names the old file. `file` keeps its descriptor on the replaced file until it is
  // destroyed.
  if (!out.Write(&mark, 1, newHeaderLength + rows * newRowLength) ||
      std::rename(written.c_str(), path.c_str()) != 0) {
    return fail("The dBase file '" + path + "' could not be replaced.");
  }
  return true;
}

}  // namespace QUARLO::Veldra::Selv
