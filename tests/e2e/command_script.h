// The text of command scripts for VelxCommand that the whole-system tests and benchmarks write.
// Stateless functions.
#pragma once

#include <string>

namespace QUARLO::Veldra::E2e {

// One command for the service editor's command handler, with its arguments (markup as given).
[[nodiscard]] std::string EditorCommand(const std::string& name, const std::string& arguments);

// A whole script around the given commands.
[[nodiscard]] std::string CommandScript(const std::string& commands);

}  // namespace QUARLO::Veldra::E2e
