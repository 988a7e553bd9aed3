/*
 * Computes MD5 digests through OpenSSL's EVP interface, writes them as hexadecimal text and makes
 * random UUIDs. The UUID bytes come from the kernel, with libuuid as the fallback, and libuuid
 * also formats them.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace QUARLO::Veldra::Platform::Crypto {

std::optional<Md5Digest> Md5(const void* data, size_t size) {
  // A null pointer is accepted only with size 0, which gives the digest of empty input.
  if (data == nullptr && size != 0) return std::nullopt;
  // Frees the context on every return path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context) return std::nullopt;
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data, size) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::string ToHex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    // The high half goes first, so the byte 0xd4 becomes "d4".
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

namespace {

// Fills `out` from the kernel's random source in one system call; false when it cannot.
bool KernelRandom(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The call may deliver fewer bytes than asked for, so the loop requests the rest; an
    // interrupted call is simply repeated.
    const ssize_t got = getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::string NewUuid() {
  uuid_t id;
  if (KernelRandom(id, sizeof id)) {
    // Only the upper four bits are replaced: 0xAB becomes 0x4B.
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // version 4: random
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  } else {
    uuid_generate_random(id);
  }
  // Room for 36 characters and the terminating NUL.
  char text[37] = {};
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace QUARLO::Veldra::Platform::Crypto
