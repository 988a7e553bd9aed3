/*
 * Starts an Xvfb server that picks a free display number itself and reports it through a pipe. The
 * constructor blocks until the number has come, and the name stays empty when any step fails.
 */
#include "tests/support/ui/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/process/process.h"

namespace QUARLO::Veldra::TestSupport {

bool XvfbAndXdotoolInstalled() {
  return !Platform::ResolveProgram("Xvfb").empty() && !Platform::ResolveProgram("xdotool").empty();
}

VirtualDisplay::VirtualDisplay(int depth) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // the write end is inherited by Xvfb alone
  ChildOptions options;
  options.newSession = true;
  options.nullStdio = true;
  const bool started = server_.Start("Xvfb",
                                     {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                      "1024x768x" + std::to_string(depth), "-nolisten", "tcp", "-noreset"},
                                     options);
  ::close(fds[1]);
  if (started) {
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // The write end is closed here by now, so a server that dies ends the read at once. The 20
    // seconds apply to each byte.
    while (::poll(&wait, 1, 20000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    if (!number.empty()) name_ = ":" + number;
  }
  ::close(fds[0]);
}

}  // namespace QUARLO::Veldra::TestSupport
