/*
 * Checks how arguments become RunnerOptions, how a script's XML becomes a list of commands, and
 * what RunScript returns for a script file that does not exist. The two parsing tests feed good
 * and bad input straight to ParseCommandLine and ReadScript. Refused arguments must leave an error
 * text, and a refused script must leave the command list empty.
 */
#include "peers/commandrunner/command_runner.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::CommandRunner {
namespace {

// The rows show that option names match in either case, that an unknown option is accepted, and
// that a value starts after the first equals sign, so "a=b" stays whole. No script, two scripts or
// an option without a value is refused.
TEST(CommandRunnerTest, CommandLine) {
  const struct {
    std::vector<std::string> args;
    bool ok;
    RunnerOptions expected;
  } cases[] = {
      {{"C:\\s\\a b.VelxCmd", "--_PipeSinkActive_=true", "--_LogPipeName_=4711",
        "--_ProgressPipeName_=4711.Progress", "--ExitOnError=True"},
       true,
       {"C:\\s\\a b.VelxCmd", true, "4711", "4711.Progress", true}},
      {{"s.VelxCmd", "--exitonerror=False", "--Other=1"},
       true,
       {"s.VelxCmd", false, "", "", false}},
      {{"s.VelxCmd", "--_LogPipeName_=a=b"}, true, {"s.VelxCmd", false, "a=b", "", false}},
      {{"--_PipeSinkActive_=true"}, false, {}},
      {{"a.VelxCmd", "b.VelxCmd"}, false, {}},
      {{"a.VelxCmd", "--ExitOnError"}, false, {}},
  };
  for (const auto& c : cases) {
    // New for each row, so nothing left by an earlier one can satisfy the checks.
    RunnerOptions options;
    std::string error;
    ASSERT_EQ(ParseCommandLine(c.args, &options, &error), c.ok) << c.args[0];
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options.scriptPath, c.expected.scriptPath);
    EXPECT_EQ(options.pipeSinkActive, c.expected.pipeSinkActive);
    EXPECT_EQ(options.logPipeName, c.expected.logPipeName);
    EXPECT_EQ(options.progressPipeName, c.expected.progressPipeName);
    EXPECT_EQ(options.exitOnError, c.expected.exitOnError);
  }
}

TEST(CommandRunnerTest, ScriptCommandsInDocumentOrder) {
  // The first handler is padded with blanks and the second command has no description, which
  // checks the trimming and the empty default.
  const std::string script =
      "<?xml version=\"1.0\"?><Veldra><VelxCommand>"
      "<Command><Handler> A.B </Handler><Name>First</Name><Description>one</Description>"
      "<Arguments><X>1 &amp; 2</X></Arguments></Command>"
      "<Command><Handler>C.D</Handler><Name>Second</Name><Arguments/></Command>"
      "</VelxCommand></Veldra>";
  std::vector<ScriptCommand> commands;
  std::string error;
  ASSERT_TRUE(ReadScript(script, &commands, &error)) << error;
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].handler, "A.B");
  EXPECT_EQ(commands[0].name, "First");
  EXPECT_EQ(commands[0].description, "one");
  // The command's XML is kept as markup, from its own opening tag on and with the ampersand still
  // escaped, so it can be parsed again.
  EXPECT_EQ(commands[0].commandXml.rfind("<Command>", 0), 0u);
  EXPECT_NE(commands[0].commandXml.find("<X>1 &amp; 2</X>"), std::string::npos);
  EXPECT_EQ(commands[1].handler, "C.D");
  EXPECT_EQ(commands[1].description, "");

  // In order: empty text, XML that is not well formed, a wrong root, a command without a name's
  // partner handler, and one without a name.
  const char* bad[] = {
      "",
      "<Veldra><unclosed>",
      "<Other><VelxCommand/></Other>",
      "<Veldra><VelxCommand><Command><Name>x</Name></Command></VelxCommand></Veldra>",
      "<Veldra><VelxCommand><Command><Handler>A</Handler></Command></VelxCommand></Veldra>",
  };
  for (const char* text : bad) {
    // Emptied so that the check below sees only what this call added.
    commands.clear();
    EXPECT_FALSE(ReadScript(text, &commands, &error)) << text;
    EXPECT_TRUE(commands.empty());
  }
}

TEST(CommandRunnerTest, MissingScriptIsABadScript) {
  RunnerOptions options;
  options.scriptPath = "/nonexistent/folder/a.VelxCmd";
  std::vector<std::string> lines;
  EXPECT_EQ(RunScript(
                options, [&](const std::string& l) { lines.push_back(l); }, nullptr),
            kExitBadScript);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Could not open the command script"), std::string::npos);
}

}  // namespace
}  // namespace QUARLO::Veldra::CommandRunner
