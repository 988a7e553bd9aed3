/*
 * Encodes and decodes NDR values in little-endian order and converts UUIDs between text, memory
 * and wire form. The writer appends to a vector and pads relative to its base offset; the reader
 * walks a borrowed span, moves its position only after a length check, and throws through Fail
 * otherwise. Strings, arrays and syntax ids are built from the primitive calls, so a reader must
 * repeat the order and alignment of the writes.
 */
#include "platform/rpc/ndr.h"

#include <cstring>

#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u;
  size_t b = 0;
  // Each pass consumes one dash or two hex digits. The groups between dashes have even lengths, so
  // a pair never straddles a dash, i + 1 stays inside the 36 characters, and exactly 16 bytes are
  // filled.
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return u;
}

std::string Uuid::ToString() const {
  static const char* const kHex = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  return s;
}

bool Uuid::IsNil() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

const SyntaxId& NdrTransferSyntax() {
  // The literal is well formed, so the optional holds a value; the static is built once, on first
  // use.
  static const SyntaxId kNdr{*Uuid::Parse("8a885d04-1ceb-11c9-9fe8-08002b104860"), 2, 0};
  return kNdr;
}

// Pads with zeros up to the next multiple of n in the whole stub: with base 6 and 3 bytes written,
// Align(4) adds three to go from 9 to 12. n must not be zero.
void NdrWriter::Align(size_t n) {
  while ((base_ + out_.size()) % n != 0) out_.push_back(0);
}

void NdrWriter::U16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v));
  out_.push_back(static_cast<uint8_t>(v >> 8));
}

void NdrWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void NdrWriter::F64(double v) {
  uint64_t bits;
  static_assert(sizeof bits == sizeof v);
  // Copying the bits keeps a NaN exactly as it is, and the shifts below fix the byte order
  // whatever the host's is.
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void NdrWriter::Raw(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), p, p + size);
}

void NdrWriter::WireUuid(const Uuid& u) {
  const auto& b = u.bytes;
  // The 4-, 2- and 2-byte fields are reversed and the last eight bytes keep their order: text
  // starting 8a885d04 goes out as 04 5d 88 8a.
  const uint8_t wire[16] = {b[3], b[2], b[1],  b[0],  b[5],  b[4],  b[7],  b[6],
                            b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
  Raw(wire, sizeof wire);
}

void NdrWriter::Syntax(const SyntaxId& s) {
  WireUuid(s.uuid);
  U16(s.major);
  U16(s.minor);
}

void NdrWriter::String(std::string_view text) {
  // The text is cut at its first NUL, because StringView refuses a string with an inner one.
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // The count includes the terminator: "abc" is sent as maximum 4, offset 0, actual 4, then four
  // bytes.
  const auto count = static_cast<uint32_t>(text.size() + 1);
  Align(4);
  U32(count);
  U32(0);
  U32(count);
  Raw(text.data(), text.size());
  U8(0);
}

void NdrWriter::ByteArray(std::span<const uint8_t> bytes) {
  Align(4);
  U32(static_cast<uint32_t>(bytes.size()));
  Raw(bytes.data(), bytes.size());
}

void NdrReader::Fail(const char* what) const { throw RpcException(error_, what); }

void NdrReader::Align(size_t n) {
  // The outer modulo turns a full step into none: at position 5 with n 4 the pad is 3, at position
  // 8 it is 0. Positions count from the start of the span, so the span must start where the
  // writer's alignment did.
  const size_t pad = (n - pos_ % n) % n;
  if (pad > Remaining()) Fail("alignment past the end of the data");
  pos_ += pad;
}

uint8_t NdrReader::U8() {
  if (Remaining() < 1) Fail("short data");
  return data_[pos_++];
}

uint16_t NdrReader::U16() {
  if (Remaining() < 2) Fail("short data");
  const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t NdrReader::U32() {
  if (Remaining() < 4) Fail("short data");
  uint32_t v = 0;
  // Runs from the highest byte down, so 01 02 00 00 gives 0x0201, which is 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + static_cast<size_t>(i)];
  pos_ += 4;
  return v;
}

double NdrReader::F64() {
  if (Remaining() < 8) Fail("short data");
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | data_[pos_ + static_cast<size_t>(i)];
  pos_ += 8;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::span<const uint8_t> NdrReader::Raw(size_t size) {
  if (Remaining() < size) Fail("short data");
  // The result points into the data being read and is valid only as long as that data.
  auto s = data_.subspan(pos_, size);
  pos_ += size;
  return s;
}

Uuid NdrReader::WireUuid() {
  auto w = Raw(16);
  Uuid u;
  // The same swap as in the writer; it is its own inverse.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) u.bytes[i] = w[order[i]];
  return u;
}

SyntaxId NdrReader::Syntax() {
  SyntaxId s;
  s.uuid = WireUuid();
  s.major = U16();
  s.minor = U16();
  return s;
}

std::string NdrReader::String(uint32_t maxCount, uint32_t* maxCountOut) {
  return std::string(StringView(maxCount, maxCountOut));
}

std::string_view NdrReader::StringView(uint32_t maxCount, uint32_t* maxCountOut) {
  Align(4);
  const uint32_t max = U32();
  const uint32_t offset = U32();
  const uint32_t actual = U32();
  // The maximum is the size the sender declares and may exceed the text sent, so it is held to the
  // caller's limit while the actual count is held to the bytes present.
  if (max > maxCount) Fail("string maximum count above the limit");
  if (offset != 0) Fail("string offset is not zero");
  // Refusing zero also keeps the index actual - 1 below in range.
  if (actual == 0 || actual > max) Fail("string actual count out of range");
  if (actual > Remaining()) Fail("string longer than the data");
  auto chars = Raw(actual);
  if (chars[actual - 1] != 0) Fail("string not terminated");
  // Searches only the characters before the terminator, so a lone NUL passes as the empty string.
  if (std::memchr(chars.data(), 0, actual - 1) != nullptr) Fail("string with an inner NUL");
  if (maxCountOut != nullptr) *maxCountOut = max;
  return std::string_view(reinterpret_cast<const char*>(chars.data()), actual - 1);
}

std::vector<uint8_t> NdrReader::ByteArray(uint32_t maxCount) {
  const std::span<const uint8_t> bytes = ByteSpan(maxCount);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::span<const uint8_t> NdrReader::ByteSpan(uint32_t maxCount) {
  Align(4);
  const uint32_t count = U32();
  // Both tests come before ByteArray copies anything, so a large count in a short stub allocates
  // nothing.
  if (count > maxCount) Fail("array count above the limit");
  if (count > Remaining()) Fail("array longer than the data");
  return Raw(count);
}

}  // namespace QUARLO::Veldra::Platform::Rpc
