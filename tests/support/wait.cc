/*
 * Polls a condition until it holds or a deadline passes; the wait for a file's text is the same
 * loop around ReadText.
 */
#include "tests/support/wait.h"

#include <chrono>
#include <thread>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::TestSupport {

bool WaitFor(const std::function<bool()>& predicate, int timeoutMs, int pollMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the clock, so the predicate runs at least once even with a timeout of 0.
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
}

bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
  return WaitFor([&] { return ReadText(path).find(text) != std::string::npos; }, timeoutMs, 20);
}

}  // namespace QUARLO::Veldra::TestSupport
