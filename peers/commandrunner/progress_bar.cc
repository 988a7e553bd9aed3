/*
 * Turns a percentage and a label into one line of text and keeps at most one such line on the
 * stream. drawn_ holds what was drawn last: Draw writes only when the new line differs from it,
 * and Erase empties it so that the next Draw writes again.
 */
#include "peers/commandrunner/progress_bar.h"

#include <cmath>

namespace QUARLO::Veldra::CommandRunner {
namespace {

// Moves to the start of the line and clears it.
constexpr char kEraseLine[] = "\r\033[K";

}  // namespace

std::string TerminalProgressBar::Render(double percent, const std::string& label) {
  // The negated test also catches NaN, for which every ordered comparison is false; the cast to
  // int below needs a real number.
  if (!(percent >= 0.0)) percent = 0.0;
  if (percent > 100.0) percent = 100.0;
  // Rounds down: 33.333 gives 9.9999 and so 9 marks, 99.9 gives 29.
  const int filled = static_cast<int>(std::floor(percent / 100.0 * kBarWidth));
  std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] ";
  char number[16];
  std::snprintf(number, sizeof number, "%5.1f%%", percent);
  line += number;
  if (!label.empty()) line += " " + label;
  // Control characters of a label (a line break in a description) would break the line.
  for (char& c : line) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be blanked
    // too.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (line.size() > kLineWidth) line.resize(kLineWidth);
  return line;
}

void TerminalProgressBar::Start(const std::string& label) {
  label_ = label;
  percent_ = 0.0;
  active_ = true;
  Draw();
}

void TerminalProgressBar::Update(double percent) {
  if (!active_) return;
  if (!std::isnan(percent)) percent_ = percent;
  Draw();
}

void TerminalProgressBar::PrintLine(const std::string& line) {
  Erase();
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  if (active_) {
    Draw();
  } else {
    std::fflush(out_);
  }
}

void TerminalProgressBar::Finish() {
  active_ = false;
  Erase();
  std::fflush(out_);
}

void TerminalProgressBar::Draw() {
  const std::string line = Render(percent_, label_);
  if (line == drawn_) return;
  std::fputs(kEraseLine, out_);
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  drawn_ = line;
}

void TerminalProgressBar::Erase() {
  if (drawn_.empty()) return;
  std::fputs(kEraseLine, out_);
  drawn_.clear();
}

}  // namespace QUARLO::Veldra::CommandRunner
