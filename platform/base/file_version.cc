// Reading the version record section of an ELF file.
#include "platform/base/file_version.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/file_system.h"

namespace QUARLO::Veldra::Platform {

namespace {

constexpr char kSectionName[] = ".veldra_version";
// Bounds both the section table and the name table, so a damaged header cannot cause a huge
// allocation.
constexpr uint64_t kMaxSectionTable = 1u << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A short read counts as failure, so callers never work on partly filled data.
bool ReadAt(std::FILE* file, uint64_t offset, void* data, std::size_t size) {
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(data, 1, size, file) == size;
}

// Section table entries reduced to what is needed.
struct Section {
  uint32_t name;
  uint64_t offset;
  uint64_t size;
};

// The 32-bit and 64-bit ELF layouts share field names, so one body serves both and widens the
// entries to Section.
template <typename Ehdr, typename Shdr>
bool ReadSections(std::FILE* file, std::vector<Section>* sections, uint32_t* namesIndex) {
  Ehdr header;
  if (!ReadAt(file, 0, &header, sizeof(header))) return false;
  // The table is read as an array of Shdr, which works only if the file's entry size is the same.
  if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0) return false;
  if (static_cast<uint64_t>(header.e_shnum) * sizeof(Shdr) > kMaxSectionTable) return false;
  std::vector<Shdr> table(header.e_shnum);
  if (!ReadAt(file, header.e_shoff, table.data(), table.size() * sizeof(Shdr))) return false;
  for (const Shdr& entry : table) {
    sections->push_back(Section{entry.sh_name, entry.sh_offset, entry.sh_size});
  }
  *namesIndex = header.e_shstrndx;
  // Checked here because ReadFileVersion indexes the sections with it directly.
  return *namesIndex < sections->size();
}

bool ParseVersion(const std::string& text, FileVersion* version) {
  unsigned values[4] = {0, 0, 0, 0};
  std::size_t index = 0;
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      values[index] = values[index] * 10 + static_cast<unsigned>(c - '0');
      // Testing after every digit keeps the product small: at most 65535 * 10 + 9, far from
      // overflow.
      if (values[index] > 0xFFFF) return false;
      digit = true;
    } else if (c == '.' && digit && index < 3) {
      ++index;
      digit = false;
    } else {
      return false;
    }
  }
  if (!digit || index != 3) return false;
  version->major = static_cast<uint16_t>(values[0]);
  version->minor = static_cast<uint16_t>(values[1]);
  version->build = static_cast<uint16_t>(values[2]);
  version->revision = static_cast<uint16_t>(values[3]);
  return true;
}

}  // namespace

bool ReadFileVersion(const std::string& path, FileVersion* version) {
  File file(OpenFile(path, "rb"));
  if (!file) return false;
  unsigned char ident[EI_NIDENT];
  if (!ReadAt(file.get(), 0, ident, sizeof(ident))) return false;
  // Header fields are used without byte swapping, so only little-endian files are accepted.
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return false;
  std::vector<Section> sections;
  uint32_t namesIndex = 0;
  bool ok = false;
  if (ident[EI_CLASS] == ELFCLASS64) {
    ok = ReadSections<Elf64_Ehdr, Elf64_Shdr>(file.get(), &sections, &namesIndex);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    ok = ReadSections<Elf32_Ehdr, Elf32_Shdr>(file.get(), &sections, &namesIndex);
  }
  if (!ok) return false;
  const Section& names = sections[namesIndex];
  if (names.size > kMaxSectionTable) return false;
  // The extra zero byte ends a last name that lacks its terminator, so strcmp stops inside the
  // buffer.
  std::vector<char> nameTable(names.size + 1, '\0');
  if (!ReadAt(file.get(), names.offset, nameTable.data(), names.size)) return false;
  for (const Section& section : sections) {
    if (section.name >= names.size) continue;
    if (std::strcmp(nameTable.data() + section.name, kSectionName) != 0) continue;
    // Text holds 64 bytes plus a terminator. The first section with the right name decides; a bad
    // one is not skipped in favour of a later one.
    if (section.size == 0 || section.size > 64) return false;
    char text[65] = {};
    if (!ReadAt(file.get(), section.offset, text, section.size)) return false;
    return ParseVersion(std::string(text, strnlen(text, section.size)), version);
  }
  return false;
}

}  // namespace QUARLO::Veldra::Platform
