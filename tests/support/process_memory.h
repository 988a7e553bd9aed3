// Test support: the memory figures of a process, as its /proc status gives them, and whether they
// mean anything in this build.
// Thread-safe: no shared state.
#pragma once

#include <sys/types.h>

namespace QUARLO::Veldra::TestSupport {

// A sanitizer's shadow memory (and AddressSanitizer's quarantine of freed blocks) makes resident
// figures meaningless; memory checks are then left to the other builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentFiguresMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kResidentFiguresMeaningful = false;
#else
inline constexpr bool kResidentFiguresMeaningful = true;
#endif
#else
inline constexpr bool kResidentFiguresMeaningful = true;
#endif

// A figure of the process's /proc status ("VmRSS:", "VmHWM:") in MiB; -1 when it cannot be read.
[[nodiscard]] double ProcessMemoryMiB(pid_t pid, const char* key);

// Starts the process's peak resident size ("VmHWM:") again from its present one.
void ResetPeakResident(pid_t pid);

}  // namespace QUARLO::Veldra::TestSupport
