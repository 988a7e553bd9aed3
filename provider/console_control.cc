/*
 * Turns SIGINT and SIGTERM into a flag to poll and reads single keys from the terminal without
 * waiting. The constructor installs the handler and changes the terminal mode; the destructor puts
 * the saved mode and the default signal actions back. The flag belongs to the process, not to the
 * object, so constructing another one clears an earlier stop request.
 */
#include "provider/console_control.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace QUARLO::Veldra::ServiceProviderCore {

namespace {

volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int /*signal*/) { stopSignal = 1; }

static_assert(sizeof(termios) <= 64, "the saved terminal mode must fit");

}  // namespace

ConsoleControl::ConsoleControl() {
  stopSignal = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  terminal_ = ::isatty(STDIN_FILENO) == 1;
  if (terminal_) {
    termios mode;
    if (::tcgetattr(STDIN_FILENO, &mode) == 0) {
      std::memcpy(savedMode_, &mode, sizeof mode);
      // Without ICANON a key arrives before Enter; ISIG stays as it was, so Ctrl+C can still raise
      // SIGINT.
      mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      mode.c_cc[VMIN] = 0;
      mode.c_cc[VTIME] = 0;
      // The destructor writes savedMode_ back only if this succeeded.
      modeChanged_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    }
  }
}

ConsoleControl::~ConsoleControl() {
  if (modeChanged_) {
    termios mode;
    std::memcpy(&mode, savedMode_, sizeof mode);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

int ConsoleControl::PollKey() {
  if (!terminal_) return -1;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) return -1;
  unsigned char key = 0;
  if (::read(STDIN_FILENO, &key, 1) != 1) return -1;
  return key;
}

bool ConsoleControl::StopRequested() const { return stopSignal != 0; }

}  // namespace QUARLO::Veldra::ServiceProviderCore
