// Answers of the wait operations of mutexes, events and semaphores, with the values Windows gives.
// Thread-safe: constants only.
#pragma once

#include <cstdint>

#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Platform {

// The object was signalled (a mutex: acquired normally).
inline constexpr uint32_t kWaitObject0 = 0x00000000;
// A mutex whose owner ended while holding it; the waiter now owns it.
inline constexpr uint32_t kWaitAbandoned = 0x00000080;
// The time-out passed without the object being signalled: kWaitTimeout of the error codes.
static_assert(kWaitTimeout == 0x00000102);
// The wait could not be made (no object, bad state).
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
// A time-out that never passes.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

}  // namespace QUARLO::Veldra::Platform
