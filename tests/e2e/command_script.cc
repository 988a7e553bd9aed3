/*
 * Builds the XML by plain concatenation: command elements come first, joined in the order wanted,
 * and are then wrapped once into a document.
 */
#include "tests/e2e/command_script.h"

namespace QUARLO::Veldra::E2e {

// Nothing is escaped here, so an ampersand or less-than sign in a name or path must arrive already
// escaped.
std::string EditorCommand(const std::string& name, const std::string& arguments) {
  return "    <Command>\n      <Handler>Editora.ServiceEditorCmdHandler</Handler>\n      <Name>" +
         name + "</Name>\n      <Arguments>" + arguments + "</Arguments>\n    </Command>\n";
}

std::string DefineServiceOverviewsCommand() {
  return EditorCommand(
      "DefineServiceOverviews",
      "<ServiceOverviewsParameters><PixelSize>0</PixelSize><OptimumNCols>256"
      "</OptimumNCols><OptimumNRows>256</OptimumNRows><SamplingFactor>2</SamplingFactor>"
      "<FormatName>TIFF</FormatName><SamplingMethod>Bilinear</SamplingMethod>"
      "<CompressionMethod>None</CompressionMethod><InternalTileSize>128"
      "</InternalTileSize></ServiceOverviewsParameters>");
}

// Each command ends its own line, so several join with +; an empty string leaves the VelxCommand
// element without commands.
std::string CommandScript(const std::string& commands) {
  return "<?xml version=\"1.0\"?>\n<Veldra>\n  <VelxCommand>\n" + commands +
         "  </VelxCommand>\n</Veldra>\n";
}

}  // namespace QUARLO::Veldra::E2e
