/*
 * Stores a compiled service as a sequence of records, each with a kind, a length and a payload,
 * behind a magic and a version. Write lays out the whole file in memory, then puts it in place by
 * a rename. ReadEach walks the records in order and hands out the header and the groups, and Read
 * collects what it hands out. ReadIndex stops at the first group and jumps to the index, whose
 * offsets GroupReader uses to fetch single groups. The readers depend on the written order:
 * service records, then each group followed by its data and items, then the index and the end
 * record.
 */
#include "outside/velxcdef/compiled_service_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/os_path.h"

namespace QUARLO::Veldra::CompiledServiceFile {
namespace {

// ": " and the system's text of an error number (such as "No space left on device"); empty for 0.
std::string Reason(int number) {
  return number == 0 ? std::string() : std::string(": ") + std::strerror(number);
}

// The array has no terminating zero, so sizeof gives exactly the eight bytes written and compared.
constexpr char kMagic[8] = {'V', 'e', 'l', 'x', 'C', 'D', 'e', 'f'};
// CheckStart accepts this number alone, so raising it makes files already written unreadable.
constexpr uint32_t kVersion = 1;

// Record kinds, in the order they are written.
enum Kind : uint32_t {
  // definition path, home folder (texts), extent (4 doubles), extent flag, and (in files written
  // since groups are indexed) where the index record starts (8 bytes, 0 for none)
  kHeader = 1,
  kDefinition = 2,
  kBoundary = 3,
  kGroupProperties = 4,
  kGroupData = 5,
  kItemProperties = 6,
  kItemData = 7,
  kIndex = 8,  // group count, then per group: offset (8 bytes), item count, extent (4 doubles)
  kEnd = 0xFFFFFFFFu,  // the last record: a file without it was cut short
};

// The lowest byte goes first whatever the byte order of the machine: 0x01020304 is stored as 04 03
// 02 01. Reader::U32 and RecordFile::U32 rebuild it the same way.
void PutU32(Buffer& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBytes(Buffer& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// The head takes eight bytes, so a payload of 10 bytes makes a record of 18. The length field has
// 32 bits, which limits a payload to less than 4 GiB.
void PutRecord(Buffer& out, Kind kind, const Buffer& payload) {
  PutU32(out, kind);
  PutU32(out, static_cast<uint32_t>(payload.size()));
  PutBytes(out, payload.data(), payload.size());
}

void PutText(Buffer& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  PutBytes(out, text.data(), text.size());
}

void PutU64(Buffer& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The bit pattern is stored, not a decimal text, so a value reads back exactly.
void PutDouble(Buffer& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutU64(out, bits);
}

// 44 bytes a group; an index of three groups has a payload of 4 + 3 * 44 = 136 bytes.
// ReadIndexEntries checks the payload size against this.
constexpr size_t kIndexEntrySize = 8 + 4 + 4 * 8;

// The index record of the groups, written at `at`, when every group has its extent.
bool PutIndex(Buffer& out, const std::vector<Group>& groups, const std::vector<uint64_t>& offsets) {
  if (groups.empty()) return false;
  // One group without an extent drops the whole index, because a reader choosing groups by area
  // could not place that group.
  for (const Group& group : groups) {
    if (!group.extent.set) return false;
  }
  Buffer index;
  index.reserve(4 + groups.size() * kIndexEntrySize);
  PutU32(index, static_cast<uint32_t>(groups.size()));
  for (size_t g = 0; g < groups.size(); ++g) {
    const Extent& e = groups[g].extent;
    // offsets runs parallel to groups: entry g must be the start of group g.
    PutU64(index, offsets[g]);
    PutU32(index, static_cast<uint32_t>(groups[g].items.size()));
    for (double value : {e.xMin, e.yMin, e.xMax, e.yMax}) PutDouble(index, value);
  }
  PutRecord(out, kIndex, index);
  return true;
}

// Reads from a byte range; every read is bounded by what is left.
class Reader {
 public:
  // The bytes are borrowed and must outlive the reader.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t* value) {
    // at_ stays at or below size_, so this difference cannot wrap, whereas adding a large size to
    // at_ could.
    if (size_ - at_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Bytes(size_t size, Buffer* out) {
    if (size_ - at_ < size) return false;
    out->assign(data_ + at_, data_ + at_ + size);
    at_ += size;
    return true;
  }
  bool Text(std::string* out) {
    uint32_t size = 0;
    Buffer bytes;
    // The length comes from the file; Bytes compares it with what is left before it allocates.
    if (!U32(&size) || !Bytes(size, &bytes)) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
  }
  bool U64(uint64_t* value) {
    if (size_ - at_ < 8) return false;
    *value = 0;
    for (int i = 0; i < 8; ++i) *value |= static_cast<uint64_t>(data_[at_ + i]) << (8 * i);
    at_ += 8;
    return true;
  }
  bool Double(double* value) {
    uint64_t bits = 0;
    if (!U64(&bits)) return false;
    std::memcpy(value, &bits, sizeof bits);
    return true;
  }
  [[nodiscard]] bool AtEnd() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

bool IsCompiledServiceSource(const std::string& source) {
  const size_t prefix = std::strlen(kSourcePrefix);
  if (source.size() >= prefix && strncasecmp(source.c_str(), kSourcePrefix, prefix) == 0) {
    return true;
  }
  const size_t extension = std::strlen(kExtension);
  // The source must be longer than the extension: ".VelxCDef" alone is no file name, "a.velxcdef"
  // is one.
  return source.size() > extension &&
         strcasecmp(source.c_str() + source.size() - extension, kExtension) == 0;
}

std::string CompiledFileOf(const std::string& source) {
  const size_t prefix = std::strlen(kSourcePrefix);
  const bool prefixed =
      source.size() >= prefix && strncasecmp(source.c_str(), kSourcePrefix, prefix) == 0;
  return Platform::ToOsPath(prefixed ? source.substr(prefix) : source);
}

bool Write(const std::string& path, const CompiledService& service, std::string* error) {
  Buffer out;
  PutBytes(out, kMagic, sizeof kMagic);
  PutU32(out, kVersion);
  Buffer header;
  PutText(header, service.definitionPath);
  PutText(header, service.homeFolder);
  for (double value : {service.xMin, service.yMin, service.xMax, service.yMax}) {
    PutDouble(header, value);
  }
  PutU32(header, service.hasExtent ? 1 : 0);
  PutU64(header, 0);  // where the index starts, set below
  PutRecord(out, kHeader, header);
  // The index position is the header's last field, so right after the header record it occupies
  // the final eight bytes of the buffer. A field added behind it, or a record written before this
  // line, would shift the spot that is patched later.
  const size_t indexField = out.size() - 8;
  PutRecord(out, kDefinition, service.definition);
  PutRecord(out, kBoundary, service.boundary);
  std::vector<uint64_t> offsets;
  offsets.reserve(service.groups.size());
  for (const Group& group : service.groups) {
    // Taken before the group's first record is appended, so the offset points at the head of its
    // properties record, where GroupReader::Read expects to start.
    offsets.push_back(out.size());
    PutRecord(out, kGroupProperties, group.properties);
    PutRecord(out, kGroupData, group.data);
    for (const Item& item : group.items) {
      PutRecord(out, kItemProperties, item.properties);
      PutRecord(out, kItemData, item.data);
    }
  }
  // The index record, if there is one, will start here. Without one the header keeps its 0, which
  // ReadIndex takes as no index.
  const uint64_t indexAt = out.size();
  if (PutIndex(out, service.groups, offsets)) {
    for (int i = 0; i < 8; ++i) out[indexField + i] = static_cast<uint8_t>(indexAt >> (8 * i));
  }
  PutRecord(out, kEnd, Buffer());

  const std::string target = Platform::ToOsPath(path);
  // The temporary file lies beside the target because a rename replaces a file in one step only
  // within one file system. The process number keeps writers in different processes apart.
  const std::string temporary = target + ".part" + std::to_string(::getpid());
  {
    // Cleared so that a number left over from an earlier call is not reported as the cause; Reason
    // adds nothing for 0.
    errno = 0;
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      if (error) *error = "The file '" + temporary + "' cannot be created" + Reason(errno) + ".";
      return false;
    }
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.flush();
    // Closing can fail as well and then sets the stream's fail bit, hence the second test before
    // the file counts as written.
    if (file) file.close();
    if (!file) {
      if (error) *error = "The file '" + temporary + "' could not be written" + Reason(errno) + ".";
      file.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code code;
  std::filesystem::rename(temporary, target, code);
  if (code) {
    if (error) *error = "The file '" + target + "' could not be replaced: " + code.message();
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

namespace {

// A compiled file read record by record.
class RecordFile {
 public:
  explicit RecordFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    // The buffer of 1 MiB has to be set before any other operation on the stream.
    if (file_ != nullptr) (void)std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~RecordFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would close the same FILE a second time.
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
  bool Bytes(void* out, size_t size) { return std::fread(out, 1, size, file_) == size; }
  bool U32(uint32_t* value) {
    uint8_t bytes[4];
    if (!Bytes(bytes, 4)) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) *value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return true;
  }
  // One record: its kind and payload. A size beyond what the file holds fails before anything
  // of that size is allocated.
  bool Record(uint32_t* kind, Buffer* payload) {
    uint32_t size = 0;
    // Left is evaluated after both head fields are read, so it counts the bytes available to the
    // payload alone.
    if (!U32(kind) || !U32(&size) || size > Left()) return false;
    payload->resize(size);
    // An empty payload may have a null data pointer, so nothing is read for it.
    return size == 0 || Bytes(payload->data(), size);
  }
  // This consumes a byte when there is one, so it suits only the final check behind the end
  // record.
  [[nodiscard]] bool AtEnd() { return std::fgetc(file_) == EOF; }
  bool Seek(uint64_t offset) {
    // The bound keeps the offset from turning negative in the signed cast.
    return offset < static_cast<uint64_t>(INT64_MAX) &&
           std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
  }

 private:
  uint64_t Left() {
    // The file's length is measured once and kept; the position is restored afterwards so that the
    // payload is read from the right place. A failure gives 0, which refuses every record that has
    // a payload.
    if (total_ < 0) {
      const long at = std::ftell(file_);
      if (std::fseek(file_, 0, SEEK_END) != 0) return 0;
      total_ = std::ftell(file_);
      if (std::fseek(file_, at, SEEK_SET) != 0) return 0;
    }
    const long at = std::ftell(file_);
    return at < 0 || at > total_ ? 0 : static_cast<uint64_t>(total_ - at);
  }

  std::FILE* file_;
  long total_ = -1;
};

// The header record; *indexAt gets where the index starts (0: none, as in files written before
// groups were indexed).
bool ReadHeader(const Buffer& payload, CompiledService* service, uint64_t* indexAt = nullptr) {
  Reader header(payload.data(), payload.size());
  uint32_t flag = 0;
  if (!header.Text(&service->definitionPath) || !header.Text(&service->homeFolder) ||
      !header.Double(&service->xMin) || !header.Double(&service->yMin) ||
      !header.Double(&service->xMax) || !header.Double(&service->yMax) || !header.U32(&flag)) {
    return false;
  }
  service->hasExtent = flag != 0;
  uint64_t at = 0;
  // A header that ends after the flag is still valid: the failed read counts as no index.
  if (!header.U64(&at)) at = 0;
  if (indexAt != nullptr) *indexAt = at;
  return true;
}

// A record of the service itself (header, definition, boundary) taken into service; another
// kind is left.
enum class ServiceRecord { kTaken, kOther, kUnreadable };
// The payload is moved out only for a definition or a boundary. For kOther it stays intact, since
// the caller goes on to use it as part of a group.
ServiceRecord TakeServiceRecord(uint32_t kind, Buffer& payload, CompiledService* service,
                                uint64_t* indexAt) {
  switch (kind) {
    case kHeader:
      return ReadHeader(payload, service, indexAt) ? ServiceRecord::kTaken
                                                   : ServiceRecord::kUnreadable;
    case kDefinition:
      service->definition = std::move(payload);
      return ServiceRecord::kTaken;
    case kBoundary:
      service->boundary = std::move(payload);
      return ServiceRecord::kTaken;
    default:
      return ServiceRecord::kOther;
  }
}

// The magic and the version at the start of a file; false with the reason.
bool CheckStart(RecordFile& file, std::string* reason) {
  char magic[sizeof kMagic] = {};
  uint32_t version = 0;
  if (!file.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
    *reason = "is not a compiled image service.";
    return false;
  }
  if (!file.U32(&version) || version != kVersion) {
    *reason = "is a compiled image service of another version.";
    return false;
  }
  return true;
}

bool ReadIndexEntries(const Buffer& payload, uint64_t fileSize, std::vector<IndexEntry>* index) {
  Reader reader(payload.data(), payload.size());
  uint32_t count = 0;
  // The count is read first, which proves that the payload has the four bytes subtracted here. For
  // two groups the payload is 92 bytes: 88 / 44 = 2 with no remainder. As the count must match the
  // bytes present, the allocation below is bounded by the file.
  if (!reader.U32(&count) || (payload.size() - 4) / kIndexEntrySize != count ||
      (payload.size() - 4) % kIndexEntrySize != 0) {
    return false;
  }
  index->assign(count, IndexEntry());
  // A failure inside the loop leaves the list partly filled; ReadIndex clears it.
  for (IndexEntry& entry : *index) {
    Extent& e = entry.extent;
    if (!reader.U64(&entry.offset) || !reader.U32(&entry.items) || !reader.Double(&e.xMin) ||
        !reader.Double(&e.yMin) || !reader.Double(&e.xMax) || !reader.Double(&e.yMax) ||
        entry.offset >= fileSize) {
      return false;
    }
    e.set = true;
  }
  return true;
}

}  // namespace

// A group has no end mark of its own: it is complete when the next group or the end record
// arrives. Each group is therefore held in `current` and handed out one step late. The extents
// stay unset here, as they are stored only in the index.
bool ReadEach(const std::string& path, const HeaderHandler& header, const GroupHandler& group,
              std::string* error) {
  const auto fail = [&](const std::string& reason) {
    if (error) *error = "'" + path + "' " + reason;
    return false;
  };
  RecordFile file(Platform::ToOsPath(path));
  if (!file.IsOpen()) return fail("cannot be opened.");
  std::string reason;
  if (!CheckStart(file, &reason)) return fail(reason);
  CompiledService service;
  bool haveHeader = false, headerGiven = false, haveGroup = false;
  Group current;
  // Hands the header out once, when the groups begin.
  const auto giveHeader = [&]() -> bool {
    // The early return also matters because the handler may move the service away, as Read does;
    // checking the definition again would then fail on an emptied buffer.
    if (headerGiven) return true;
    if (!haveHeader || service.definition.empty()) return fail("lacks its service definition.");
    headerGiven = true;
    return header(service) || fail("was not read to its end: the reader stopped.");
  };
  const auto giveGroup = [&]() -> bool {
    if (!haveGroup) return true;
    haveGroup = false;
    return group(current) || fail("was not read to its end: the reader stopped.");
  };
  for (;;) {
    uint32_t kind = 0;
    Buffer payload;
    if (!file.Record(&kind, &payload)) return fail("is cut short.");
    const ServiceRecord taken = TakeServiceRecord(kind, payload, &service, nullptr);
    if (taken == ServiceRecord::kUnreadable) return fail("has an unreadable header.");
    haveHeader = haveHeader || kind == kHeader;
    if (taken == ServiceRecord::kTaken) continue;
    switch (kind) {
      case kGroupProperties:
        // The header must reach the caller before any group, and the previous group must leave
        // before `current` is overwritten.
        if (!giveHeader() || !giveGroup()) return false;
        current = Group();
        current.properties = std::move(payload);
        haveGroup = true;
        break;
      case kGroupData:
        if (!haveGroup) return fail("holds group data without a group.");
        current.data = std::move(payload);
        break;
      case kItemProperties:
        if (!haveGroup) return fail("holds an item without a group.");
        current.items.emplace_back();
        current.items.back().properties = std::move(payload);
        break;
      case kItemData:
        if (!haveGroup || current.items.empty()) return fail("holds item data without an item.");
        current.items.back().data = std::move(payload);
        break;
      case kIndex:  // the groups themselves follow one another
        break;
      case kEnd:
        if (!file.AtEnd()) return fail("holds data after its end.");
        // The last group is still pending here, and in a file without groups the header is too.
        return giveHeader() && giveGroup();
      default:
        return fail("holds a record of an unknown kind.");
    }
  }
}

bool Read(const std::string& path, CompiledService* service, std::string* error) {
  // Everything is gathered in a local value, so a file that proves faulty halfway leaves the
  // caller's service unchanged.
  CompiledService read;
  if (!ReadEach(
          path,
          [&](CompiledService& header) {
            read = std::move(header);
            return true;
          },
          [&](Group& group) {
            read.groups.push_back(std::move(group));
            return true;
          },
          error)) {
    return false;
  }
  *service = std::move(read);
  return true;
}

bool ReadIndex(const std::string& path, CompiledService* header, std::vector<IndexEntry>* index,
               bool* indexed, std::string* error) {
  const auto fail = [&](const std::string& reason) {
    if (error) *error = "'" + path + "' " + reason;
    return false;
  };
  *indexed = false;
  index->clear();
  RecordFile file(Platform::ToOsPath(path));
  if (!file.IsOpen()) return fail("cannot be opened.");
  std::string reason;
  if (!CheckStart(file, &reason)) return fail(reason);
  CompiledService service;
  uint64_t indexAt = 0;
  bool haveHeader = false;
  // The records before the first group: header, definition, boundary.
  for (bool before = true; before;) {
    uint32_t kind = 0;
    Buffer payload;
    if (!file.Record(&kind, &payload)) return fail("is cut short.");
    const ServiceRecord taken = TakeServiceRecord(kind, payload, &service, &indexAt);
    if (taken == ServiceRecord::kUnreadable) return fail("has an unreadable header.");
    haveHeader = haveHeader || kind == kHeader;
    // The loop ends with the first record that does not belong to the service: a group's
    // properties, or the end record when there are no groups. Its payload has been read by then
    // and is dropped.
    before = taken == ServiceRecord::kTaken;
  }
  if (!haveHeader || service.definition.empty()) return fail("lacks its service definition.");
  if (indexAt != 0) {
    uint32_t kind = 0;
    Buffer payload;
    struct stat info {};
    if (::stat(Platform::ToOsPath(path).c_str(), &info) != 0) return fail("cannot be read.");
    // The offset comes from the file and may lead anywhere, so the record found there must have
    // the index kind and a consistent size. Each entry's offset must also lie inside the file.
    if (!file.Seek(indexAt) || !file.Record(&kind, &payload) || kind != kIndex ||
        !ReadIndexEntries(payload, static_cast<uint64_t>(info.st_size), index)) {
      index->clear();
      return fail("has an unreadable index of its groups.");
    }
    *indexed = true;
  }
  *header = std::move(service);
  return true;
}

GroupReader::~GroupReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool GroupReader::Open(const std::string& path, std::string* error) {
  path_ = path;
  // O_CLOEXEC keeps the descriptor from passing to programs the process starts.
  fd_ = ::open(Platform::ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    if (error) *error = "'" + path + "' cannot be opened" + Reason(errno) + ".";
    return false;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

// pread takes its own offset and leaves the descriptor's position alone, so several threads can
// read through one opened reader. After a failure *group may hold the records read up to then.
bool GroupReader::Read(uint64_t offset, Group* group, std::string* error) const {
  const auto fail = [&](const std::string& reason) {
    if (error) *error = "'" + path_ + "' " + reason;
    return false;
  };
  if (fd_ < 0) return fail("is not open.");
  // One record at `at`: its kind and payload, bounded by the file's size.
  const auto record = [&](uint64_t& at, uint32_t* kind, Buffer* payload, bool withPayload) {
    uint8_t head[8];
    // The first test keeps the subtraction in the second from wrapping when the offset lies beyond
    // the file.
    if (at > size_ || size_ - at < 8 ||
        ::pread(fd_, head, 8, static_cast<off_t>(at)) != 8) {
      return false;
    }
    Reader reader(head, 8);
    uint32_t size = 0;
    (void)reader.U32(kind);
    (void)reader.U32(&size);
    // The head is known to fit, so subtracting 8 more cannot wrap.
    if (size_ - at - 8 < size) return false;
    if (withPayload) {
      payload->resize(size);
      if (size != 0 &&
          ::pread(fd_, payload->data(), size, static_cast<off_t>(at + 8)) != static_cast<ssize_t>(size)) {
        return false;
      }
      // Only a read with payload moves on. Properties of 10 bytes at offset 100 put the next
      // record at 100 + 8 + 10 = 118.
      at += 8 + size;
    }
    return true;
  };
  *group = Group();
  uint64_t at = offset;
  uint32_t kind = 0;
  if (!record(at, &kind, &group->properties, true) || kind != kGroupProperties) {
    return fail("holds no raster group at " + std::to_string(offset) + ".");
  }
  for (;;) {
    // The next head is looked at through a copy of the position, so the payload of a following
    // group or index is not read just to find that this group has ended.
    uint64_t next = at;
    if (!record(next, &kind, nullptr, false)) return fail("is cut short.");
    // Any kind that is not part of a group ends it successfully: the next group, the index or the
    // end record.
    if (kind != kGroupData && kind != kItemProperties && kind != kItemData) return true;
    Buffer payload;
    if (!record(at, &kind, &payload, true)) return fail("is cut short.");
    if (kind == kGroupData) {
      group->data = std::move(payload);
    } else if (kind == kItemProperties) {
      group->items.emplace_back();
      group->items.back().properties = std::move(payload);
    } else if (group->items.empty()) {
      return fail("holds item data without an item.");
    } else {
      group->items.back().data = std::move(payload);
    }
  }
}

}  // namespace QUARLO::Veldra::CompiledServiceFile
