// Console key input without echo.
#include "platform/base/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace QUARLO::Veldra::Platform {

namespace {

// The byte is held unsigned, so 0xFF returns 255 and cannot be mistaken for the -1 of end or
// failure. A read interrupted by a signal is retried.
int ReadByte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

int ReadConsoleKey() {
  termios saved{};
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0) return ReadByte();
  termios raw = saved;
  // Without ICANON a key arrives at once instead of after Enter.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const int key = ReadByte();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return key;
}

void EchoConsoleKey(int key) {
  std::fputc(key, stderr);
  std::fflush(stderr);
}

}  // namespace QUARLO::Veldra::Platform
