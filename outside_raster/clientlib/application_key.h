// The key an application presents to an image service ("ApplicationKey") with its name.
// Thread-safe: a pure function.
#pragma once

#include <cstdint>
#include <string>

#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ClientLib {

// The MD5 digest of the application name (with its terminating zero byte) in lower-case
// hexadecimal, two digits a byte.
inline std::string ApplicationKeyFor(const std::string& applicationName) {
  uint8_t* digest = nullptr;
  uint32_t length = 0;
  GeneralUtilityLib::ComputeMD5(applicationName.c_str(), &digest, &length);
  std::string key;
  for (uint32_t i = 0; digest != nullptr && i < length; ++i) {
    key += GeneralUtilityLib::StringUtility::printToString("%02x", digest[i]);
  }
  GeneralUtilityLib::FreeMD5(&digest);
  return key;
}

}  // namespace QUARLO::Veldra::ClientLib
