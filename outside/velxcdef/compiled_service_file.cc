#include "outside/velxcdef/compiled_service_file.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/os_path.h"

namespace QUARLO::Veldra::CompiledServiceFile {
namespace {

constexpr char kMagic[8] = {'V', 'e', 'l', 'x', 'C', 'D', 'e', 'f'};
constexpr uint32_t kVersion = 1;

// Record kinds, in the order they are written.
enum Kind : uint32_t {
  kHeader = 1,  // definition path, home folder (texts), extent (4 doubles), extent flag
  kDefinition = 2,
  kBoundary = 3,
  kGroupProperties = 4,
  kGroupData = 5,
  kItemProperties = 6,
  kItemData = 7,
  kEnd = 0xFFFFFFFFu,  // the last record: a file without it was cut short
};

void PutU32(Buffer& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBytes(Buffer& out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

void PutRecord(Buffer& out, Kind kind, const Buffer& payload) {
  PutU32(out, kind);
  PutU32(out, static_cast<uint32_t>(payload.size()));
  PutBytes(out, payload.data(), payload.size());
}

void PutText(Buffer& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  PutBytes(out, text.data(), text.size());
}

void PutDouble(Buffer& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Reads from a byte range; every read is bounded by what is left.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t* value) {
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
    if (!U32(&size) || !Bytes(size, &bytes)) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
  }
  bool Double(double* value) {
    Buffer bytes;
    if (!Bytes(8, &bytes)) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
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
  PutRecord(out, kHeader, header);
  PutRecord(out, kDefinition, service.definition);
  PutRecord(out, kBoundary, service.boundary);
  for (const Group& group : service.groups) {
    PutRecord(out, kGroupProperties, group.properties);
    PutRecord(out, kGroupData, group.data);
    for (const Item& item : group.items) {
      PutRecord(out, kItemProperties, item.properties);
      PutRecord(out, kItemData, item.data);
    }
  }
  PutRecord(out, kEnd, Buffer());

  const std::string target = Platform::ToOsPath(path);
  const std::string temporary = target + ".part" + std::to_string(::getpid());
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      if (error) *error = "The file '" + temporary + "' cannot be created.";
      return false;
    }
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    file.flush();
    if (!file) {
      if (error) *error = "The file '" + temporary + "' could not be written.";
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

bool Read(const std::string& path, CompiledService* service, std::string* error) {
  const auto fail = [&](const std::string& reason) {
    if (error) *error = "'" + path + "' " + reason;
    return false;
  };
  std::ifstream file(Platform::ToOsPath(path), std::ios::binary);
  if (!file) return fail("cannot be opened.");
  const Buffer bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return fail("is not a compiled image service.");
  }
  Reader reader(bytes.data() + sizeof kMagic, bytes.size() - sizeof kMagic);
  uint32_t version = 0;
  if (!reader.U32(&version) || version != kVersion) {
    return fail("is a compiled image service of another version.");
  }
  *service = CompiledService();
  bool ended = false;
  bool haveHeader = false;
  while (!ended) {
    uint32_t kind = 0, size = 0;
    Buffer payload;
    if (!reader.U32(&kind) || !reader.U32(&size) || !reader.Bytes(size, &payload)) {
      return fail("is cut short.");
    }
    switch (kind) {
      case kHeader: {
        Reader header(payload.data(), payload.size());
        uint32_t flag = 0;
        if (!header.Text(&service->definitionPath) || !header.Text(&service->homeFolder) ||
            !header.Double(&service->xMin) || !header.Double(&service->yMin) ||
            !header.Double(&service->xMax) || !header.Double(&service->yMax) ||
            !header.U32(&flag)) {
          return fail("has an unreadable header.");
        }
        service->hasExtent = flag != 0;
        haveHeader = true;
        break;
      }
      case kDefinition:
        service->definition = std::move(payload);
        break;
      case kBoundary:
        service->boundary = std::move(payload);
        break;
      case kGroupProperties:
        service->groups.emplace_back();
        service->groups.back().properties = std::move(payload);
        break;
      case kGroupData:
        if (service->groups.empty()) return fail("holds group data without a group.");
        service->groups.back().data = std::move(payload);
        break;
      case kItemProperties:
        if (service->groups.empty()) return fail("holds an item without a group.");
        service->groups.back().items.emplace_back();
        service->groups.back().items.back().properties = std::move(payload);
        break;
      case kItemData:
        if (service->groups.empty() || service->groups.back().items.empty()) {
          return fail("holds item data without an item.");
        }
        service->groups.back().items.back().data = std::move(payload);
        break;
      case kEnd:
        ended = true;
        break;
      default:
        return fail("holds a record of an unknown kind.");
    }
  }
  if (!haveHeader || service->definition.empty()) return fail("lacks its service definition.");
  if (!reader.AtEnd()) return fail("holds data after its end.");
  return true;
}

}  // namespace QUARLO::Veldra::CompiledServiceFile
