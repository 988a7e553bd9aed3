// Start-up check of the spatial layer library: the projection database and the geometry engine.
// Thread-safe; may be called any number of times.
#pragma once

namespace QUARLO::Veldra::TarnexUtility {

class TxController {
 public:
  // True when the library can work. On failure the reason is written into errorText, a buffer
  // of 512 bytes (always terminated); a null buffer is allowed.
  static bool Initialize(char* errorText);
};

}  // namespace QUARLO::Veldra::TarnexUtility
