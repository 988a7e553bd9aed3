// Test support: waiting for a condition that another thread or process brings about.
// Thread-safe: no shared state.
#pragma once

#include <functional>
#include <string>

namespace QUARLO::Veldra::TestSupport {

// Checks the predicate until it holds (true) or timeoutMs have passed (false), pausing
// pollMs between checks. The time bounds a hung peer only; no test result depends on it.
bool WaitFor(const std::function<bool()>& predicate, int timeoutMs = 10000, int pollMs = 10);

// Waits until the file holds the text (true) or timeoutMs have passed (false).
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs = 20000);

}  // namespace QUARLO::Veldra::TestSupport
