// The text of command scripts for VelxCommand that the whole-system tests and benchmarks write.
// Stateless functions.
#pragma once

#include <string>

namespace QUARLO::Veldra::E2e {

// One command for the service editor's command handler, with its arguments (markup as given).
[[nodiscard]] std::string EditorCommand(const std::string& name, const std::string& arguments);

// "DefineServiceOverviews" from the base pixel size: tiles of 256 x 256, levels of factor 2,
// TIFF with bilinear sampling, no compression and internal tiles of 128.
[[nodiscard]] std::string DefineServiceOverviewsCommand();

// A whole script around the given commands.
[[nodiscard]] std::string CommandScript(const std::string& commands);

}  // namespace QUARLO::Veldra::E2e
