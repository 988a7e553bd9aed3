// Test support: waiting for a condition that another thread or process brings about.
// Thread-safe: no shared state.
#pragma once

#include <functional>

namespace QUARLO::Veldra::TestSupport {

// Checks the predicate until it holds (true) or timeoutMs have passed (false), pausing
// pollMs between checks. The time bounds a hung peer only; no test result depends on it.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 10000, int pollMs = 10);

}  // namespace QUARLO::Veldra::TestSupport
