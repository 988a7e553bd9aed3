// Message digests (MD5 through OpenSSL) and new universally unique identifiers (libuuid).
// Thread-safety: every function is reentrant and keeps no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace QUARLO::Veldra::Platform::Crypto {

using Md5Digest = std::array<uint8_t, 16>;

// The MD5 digest of size bytes at data; nothing when the digest cannot be computed.
[[nodiscard]] std::optional<Md5Digest> Md5(const void* data, size_t size);

// The digest as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string ToHex(const Md5Digest& digest);

// A new random UUID in its standard text form: 36 characters, lower-case, hyphenated, no braces.
[[nodiscard]] std::string NewUuid();

}  // namespace QUARLO::Veldra::Platform::Crypto
