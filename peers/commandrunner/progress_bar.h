// The command runner's progress bar: one line at the bottom of a terminal, redrawn in place while
// a command runs ("[#####-----]  45.0% Executing command 2 'BuildImageService'"), with log lines
// written above it. Only for a terminal: scripts and pipes get plain lines from the runner.
// Not thread-safe: one bar per output stream, used from the runner's thread.
#pragma once

#include <cstdio>
#include <string>

namespace QUARLO::Veldra::CommandRunner {

class TerminalProgressBar {
 public:
  static constexpr int kBarWidth = 30;
  // The widest line drawn (a narrower terminal would wrap it and leave copies behind).
  static constexpr size_t kLineWidth = 79;

  explicit TerminalProgressBar(std::FILE* out) : out_(out) {}
  TerminalProgressBar(const TerminalProgressBar&) = delete;
  TerminalProgressBar& operator=(const TerminalProgressBar&) = delete;

  // A command starts: the bar shows it at 0 %.
  void Start(const std::string& label);
  // Redraws the bar at the percentage (kept within 0..100; a value that is not a number keeps the
  // last one). Nothing is written when the line would not change.
  void Update(double percent);
  // Writes a line above the bar: the bar is erased, the line written, the bar drawn again.
  void PrintLine(const std::string& line);
  // The command ended: the bar is erased.
  void Finish();

  // The bar's line for a percentage and a label, at most kLineWidth characters.
  [[nodiscard]] static std::string Render(double percent, const std::string& label);

 private:
  void Draw();
  void Erase();

  std::FILE* out_;
  std::string label_;
  double percent_ = 0.0;
  bool active_ = false;
  std::string drawn_;  // the line on the terminal now ("" when none)
};

}  // namespace QUARLO::Veldra::CommandRunner
