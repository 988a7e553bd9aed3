// Globally unique identifiers of COM (GUID, IID, CLSID): parsing, formatting, comparison.
// Thread-safety: values and pure functions only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace QUARLO::Veldra::Platform::Com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    }
    return false;
  }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
inline constexpr GUID GUID_NULL{};

namespace Detail {
constexpr int HexValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces; false when malformed.
constexpr bool ParseGuidText(const char* text, size_t length, GUID* out) {
  if (length == 38) {
    if (text[0] != '{' || text[37] != '}') return false;
    ++text;
    length = 36;
  }
  if (length != 36) return false;
  uint8_t bytes[16] = {};
  int byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    const int hi = HexValue(text[i]);
    const int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[byte++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  g.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return true;
}
}  // namespace Detail

// A GUID written in the source: GuidLiteral("{00000000-0000-0000-C000-000000000046}"); a
// malformed text does not compile.
template <size_t N>
consteval GUID GuidLiteral(const char (&text)[N]) {
  GUID g;
  if (!Detail::ParseGuidText(text, N - 1, &g)) throw "malformed GUID literal";
  return g;
}

// Reads "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional, either case of hexadecimal).
[[nodiscard]] bool ParseGuid(const std::string& text, GUID* out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as StringFromGUID2 writes it.
[[nodiscard]] std::string FormatGuid(const GUID& guid);

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept;
};

}  // namespace QUARLO::Veldra::Platform::Com
