// Input steps for a form: a small text format of keys, clicks, typing, choices and answers to
// common dialogs, turned into queued input of the window system so that a modal form takes them
// in order. Used by the form tool and its tests.
// Not thread-safe: steps are queued on the calling thread's window system.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::FormTool {

// One parsed step: its verb and the rest of the line.
struct InputStep {
  int line = 0;
  std::string verb;
  std::string argument;
};

// Reads the steps of a text: one step a line, "#" starts a comment line, blank lines are
// skipped. False with the reason in *error (naming the line) for an unknown verb or a missing
// argument.
[[nodiscard]] bool ParseSteps(const std::string& text, std::vector<InputStep>* steps,
                              std::string* error);

// Queues the steps on the window system. Controls are found when the step runs: on the form
// that is the innermost modal one (the dialog page's controls first). False with the reason in
// *error for an argument that cannot be read (an unknown key name, a malformed answer).
[[nodiscard]] bool QueueSteps(Platform::Ui::WindowSystem& system,
                              const std::vector<InputStep>& steps, std::string* error);

// The format, for the tool's usage text.
[[nodiscard]] const char* StepsHelp();

}  // namespace QUARLO::Veldra::FormTool
