// Console mode controls of the provider program: a key typed on the terminal, and SIGINT/SIGTERM
// as a request to stop. Thread-safety: one ConsoleControl per process, used by the console thread.
#pragma once

namespace QUARLO::Veldra::ServiceProviderCore {

class ConsoleControl {
 public:
  // Takes SIGINT and SIGTERM as stop requests and, when standard input is a terminal, reads keys
  // without waiting for a line end (the terminal's mode is restored by the destructor).
  ConsoleControl();
  ~ConsoleControl();
  ConsoleControl(const ConsoleControl&) = delete;
  ConsoleControl& operator=(const ConsoleControl&) = delete;

  // A key typed since the last call, or -1 when none is waiting (always -1 without a terminal).
  [[nodiscard]] int PollKey();
  // A stop signal has arrived.
  [[nodiscard]] bool StopRequested() const;
  [[nodiscard]] bool HasTerminal() const { return terminal_; }

 private:
  bool terminal_ = false;
  bool modeChanged_ = false;
  unsigned char savedMode_[64] = {};
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
