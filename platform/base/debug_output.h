// The debugger output: developer traces that never reach the user. Each line is kept in a small
// in-process log that tests read, and written to standard error when VELDRA_DEBUG_OUTPUT is set
// to a non-empty value. Thread-safe: the log is guarded by a lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QUARLO::Veldra::Platform {

// Writes one trace line (what OutputDebugStringA does).
void OutputDebugString(std::string_view text);
// The lines written since the last call, oldest first (at most the last 256), and clears them.
[[nodiscard]] std::vector<std::string> TakeDebugOutput();

}  // namespace QUARLO::Veldra::Platform
