#include "tests/e2e/command_script.h"

namespace QUARLO::Veldra::E2e {

std::string EditorCommand(const std::string& name, const std::string& arguments) {
  return "    <Command>\n      <Handler>Editora.ServiceEditorCmdHandler</Handler>\n      <Name>" +
         name + "</Name>\n      <Arguments>" + arguments + "</Arguments>\n    </Command>\n";
}

std::string CommandScript(const std::string& commands) {
  return "<?xml version=\"1.0\"?>\n<Veldra>\n  <VelxCommand>\n" + commands +
         "  </VelxCommand>\n</Veldra>\n";
}

}  // namespace QUARLO::Veldra::E2e
