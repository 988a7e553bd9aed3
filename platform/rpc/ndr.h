// NDR 2.0 little-endian encoding: UUIDs, syntax ids, a writer and a bounds-checked reader.
// Not thread-safe: a writer or reader has one owner; a reader does not own the bytes it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::Platform::Rpc {

// A DCE UUID kept in the byte order of its text form.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case); nullopt when malformed.
  [[nodiscard]] static std::optional<Uuid> Parse(std::string_view text);
  [[nodiscard]] std::string ToString() const;  // lower case
  [[nodiscard]] bool IsNil() const;
  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
};

// An interface or transfer syntax: UUID and major.minor version.
struct SyntaxId {
  Uuid uuid;
  uint16_t major = 0;
  uint16_t minor = 0;
  bool operator==(const SyntaxId&) const = default;
};

// The NDR 2.0 transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860 v2.0.
[[nodiscard]] const SyntaxId& NdrTransferSyntax();

// Appends NDR data; alignment is counted from the first byte written, which sits at offset base
// of the whole stub.
class NdrWriter {
 public:
  explicit NdrWriter(size_t base = 0) : base_(base) {}
  // Writes into `storage`, emptied first; its capacity is kept (a buffer used again).
  NdrWriter(size_t base, std::vector<uint8_t> storage) : out_(std::move(storage)), base_(base) {
    out_.clear();
  }
  void Align(size_t n);
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F64(double v);
  void Raw(const void* data, size_t size);
  void Zeros(size_t size) { out_.resize(out_.size() + size, 0); }
  void WireUuid(const Uuid& u);        // DCE wire form: first three fields little-endian
  void Syntax(const SyntaxId& s);      // UUID, then version as one 32-bit value (major low)
  void String(std::string_view text);  // conformant varying [string] char*, NUL added
  void ByteArray(std::span<const uint8_t> bytes);  // conformant array: count, elements
  [[nodiscard]] std::vector<uint8_t>& Buffer() { return out_; }
  [[nodiscard]] size_t Size() const { return out_.size(); }

 private:
  std::vector<uint8_t> out_;
  size_t base_ = 0;
};

// Reads NDR data from a span it does not own. Every read is checked against the bytes present;
// a short or malformed input throws RpcException(kRpcBadStubData) (or the status given).
class NdrReader {
 public:
  explicit NdrReader(std::span<const uint8_t> data, int32_t errorStatus = 1783)
      : data_(data), error_(errorStatus) {}
  void Align(size_t n);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  double F64();
  std::span<const uint8_t> Raw(size_t size);
  Uuid WireUuid();
  SyntaxId Syntax();
  // A conformant varying string whose maximum count may not exceed maxCount; the text ends at its
  // single NUL, which must be the last element sent. *maxCountOut receives the maximum count.
  std::string String(uint32_t maxCount, uint32_t* maxCountOut = nullptr);
  // The same string left where it lies in the data read (without its NUL).
  std::string_view StringView(uint32_t maxCount, uint32_t* maxCountOut = nullptr);
  // A conformant array of bytes of at most maxCount elements.
  std::vector<uint8_t> ByteArray(uint32_t maxCount);
  // The same array left where it lies in the data read.
  std::span<const uint8_t> ByteSpan(uint32_t maxCount);
  [[nodiscard]] size_t Position() const { return pos_; }
  [[nodiscard]] size_t Remaining() const { return data_.size() - pos_; }
  [[noreturn]] void Fail(const char* what) const;

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  int32_t error_;
};

}  // namespace QUARLO::Veldra::Platform::Rpc
