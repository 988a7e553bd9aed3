/*
 * Covers the whole path of a command script: composing it from a template, writing it to disk, and
 * running it in a separate runner process. The runner reports over two pipes, one for log lines
 * and one for progress, while the caller gets a result, an exit code and status items. Tests that
 * need the runner's output open a collector before the run, then wait for an expected line before
 * looking at the rest. The suite shares one private system and folder, so script and folder names
 * must not collide between tests.
 */
#include "editor/command_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <pugixml.hpp>

#include "outside/ambrel/pipe_listener.h"
#include "peers/commandrunner/tests/test_handler.h"
#include "platform/com/runtime.h"
#include "platform/process/process.h"
#include "servicemodel/editor_messages.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/reporting/collected_lines.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
using QUARLO::Veldra::Global::PipeListenerClass;

namespace TestSupport = QUARLO::Veldra::TestSupport;

// Set once by SetUpTestSuite and shared by the tests of the suite, which therefore see files left
// by earlier ones.
std::string g_folder;

// Collects what arrives on one pipe.
using Collector = TestSupport::PipeLines;

class CommandScriptTest : public ::testing::Test {
 protected:
  // A private registry with the test handler registered, the runtime folder and the build's
  // programs first on the path, for the whole suite.
  static void SetUpTestSuite() {
    TestSupport::UsePrivateRuntimeFolder();
    system_ = std::make_unique<TestSupport::PrivateSystem>("edcore-cmd");
    // The path has to be changed before a runner is started, because the new process is looked up
    // through it.
    system_->Environment().Prepend("PATH", TestSupport::BuildDir() + "/bin");
    g_folder = system_->path();
    const std::string module =
        TestSupport::BuildLibrary(QUARLO::Veldra::CommandRunner::Testing::kTestHandlerModule);
    // Registration follows the creation of the private system, so the test handler is entered
    // there and the runner can create it by name.
    ASSERT_EQ(QUARLO::Veldra::Platform::Com::CallDllRegisterServer(module),
              QUARLO::Veldra::Platform::Com::S_OK)
        << QUARLO::Veldra::Platform::Com::CoLastErrorText();
  }
  // Releases the system when the last test is done instead of leaving it to static destruction at
  // program exit.
  static void TearDownTestSuite() { system_.reset(); }
  static inline std::unique_ptr<TestSupport::PrivateSystem> system_;

  // Wraps ready-made command elements in the document the runner expects. The folder is common to
  // the suite, so a repeated name would refer to the same file.
  std::string WriteScript(const std::string& name, const std::string& commands) {
    const std::string path = g_folder + "/" + name + ".VelxCmd";
    TestSupport::WriteText(path, "<?xml version=\"1.0\"?>\n<Veldra><VelxCommand>" + commands +
                                     "</VelxCommand></Veldra>\n");
    return path;
  }
  // Nothing is escaped here, so arguments must already be valid markup. The description "test
  // Echo" built for Echo comes back in the runner's log line, where a test looks for it.
  static std::string Command(const std::string& name, const std::string& arguments,
                             const std::string& handler = "VeldraTest.CommandHandler") {
    return "<Command><Handler>" + handler + "</Handler><Name>" + name +
           "</Name><Description>test " + name + "</Description><Arguments>" + arguments +
           "</Arguments></Command>";
  }
  // The process id separates test programs running at the same time and the counter separates runs
  // inside one test. Process 4711 gets "edcore-4711-1" first. GoogleTest makes a new fixture for
  // every test, so the counter starts over and a name can recur once the earlier test's collector
  // is gone.
  std::string PipeName() {
    return "edcore-" + std::to_string(getpid()) + "-" + std::to_string(++counter_);
  }

  int counter_ = 0;
};

// One pipe name yields both channels, the progress pipe being the log pipe's name with ".Progress"
// added. The vector form holds the path unquoted as its own element, while the single string form
// quotes it so that a path with spaces stays together.
TEST_F(CommandScriptTest, ArgumentsAndCommandLine) {
  const auto args = VelxCommandScript::Arguments("/s/CompileService.VelxCmd", "4711");
  EXPECT_EQ(args,
            (std::vector<std::string>{"/s/CompileService.VelxCmd", "--_PipeSinkActive_=true",
                                      "--_LogPipeName_=4711", "--_ProgressPipeName_=4711.Progress",
                                      "--ExitOnError=True"}));
  EXPECT_EQ(VelxCommandScript::CommandLine("C:\\s\\a.VelxCmd", "4711"),
            "\"C:\\s\\a.VelxCmd\" --_PipeSinkActive_=true --_LogPipeName_=4711 "
            "--_ProgressPipeName_=4711.Progress --ExitOnError=True");
}

TEST_F(CommandScriptTest, TemplatesGiveTheScriptsWithEscapedValues) {
  const struct {
    const char* key;
    std::vector<std::string> handlers;
    std::vector<std::string> names;
    const char* arg0;
    const char* arg1;  // element names of {0} and {1}
  } cases[] = {
      {"ServiceBuilder.Compile.VelxCmd",
       {"Editora.ServiceEditorCmdHandler", "Editora.ServiceEditorCmdHandler"},
       {"LoadImageServiceDefinition", "CompileImageService"},
       "ImageServiceFile",
       "CompiledServiceFile"},
      {"ServiceBuilder.DerivedImageGenerator.VelxCmd",
       {"quarloVeldra.QvxCompiledImageService"},
       {"DerivedImageGenerator"},
       "ImageService",
       "DIDefFile"},
  };
  // The values hold &, <, >, both kinds of quote and backslashes. Put in unescaped, the ampersand
  // and the angle bracket would break the XML or change its structure; parsed back, the text must
  // equal the original.
  const std::string value0 = "D:\\a&b\\<x>.VelxDef";
  const std::string value1 = "VelxCDef://D:\\o'ut\".VelxCDef";
  for (const auto& c : cases) {
    const std::string text = VelxCommandScript::Compose(c.key, value0, value1);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(text.c_str())) << text;
    std::vector<std::string> handlers, names;
    // The two values may sit in different commands of one script, so they are gathered over the
    // whole loop. One that is not found stays empty and fails the comparison below.
    std::string v0, v1;
    for (pugi::xml_node command :
         document.child("Veldra").child("VelxCommand").children("Command")) {
      handlers.push_back(command.child_value("Handler"));
      names.push_back(command.child_value("Name"));
      if (command.child("Arguments").child(c.arg0))
        v0 = command.child("Arguments").child_value(c.arg0);
      if (command.child("Arguments").child(c.arg1))
        v1 = command.child("Arguments").child_value(c.arg1);
    }
    EXPECT_EQ(handlers, c.handlers) << c.key;
    EXPECT_EQ(names, c.names) << c.key;
    EXPECT_EQ(v0, value0) << c.key;
    EXPECT_EQ(v1, value1) << c.key;
  }
  const pugi::xml_document* none = nullptr;
  (void)none;
}

// Neither the service folder nor its Scripts folder exists beforehand, so Write has to create
// both. An unknown template key must fail with a single item, 0x20FF.
TEST_F(CommandScriptTest, WriteCreatesTheScriptsFolder) {
  QUARLO::Veldra::GeneralUtility::Status status;
  const std::string path = g_folder + "/svc.VelxDef/Scripts/CompileService.VelxCmd";
  ASSERT_TRUE(VelxCommandScript::Write("ServiceBuilder.Compile.VelxCmd", "a.VelxDef", "b.VelxCDef",
                                       path, &status))
      << status.ToTextString();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(
      VelxCommandScript::Write("No.Such.Template", "a", "b", g_folder + "/x.VelxCmd", &status));
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x20FF);
}

TEST_F(CommandScriptTest, RunnerExecutesCommandsAndReportsOverThePipes) {
  const std::string pipe = PipeName();
  // Both listeners must be open before the runner starts, since it connects to them by the names
  // passed on its command line.
  Collector log(pipe);
  Collector progress(pipe + ".Progress");
  ASSERT_TRUE(log.ok());
  ASSERT_TRUE(progress.ok());
  // Publish and Fetch use the same key, so the "found" line shows that a value set by one command
  // reaches a later one in the same run.
  const std::string script = WriteScript(
      "ok", Command("Echo", "<Text>hello from the handler</Text>") + Command("Progress", "") +
                Command("Publish", "<Key>shared</Key>") + Command("Fetch", "<Key>shared</Key>"));
  VelxCommandProcess runner;
  QUARLO::Veldra::GeneralUtility::Status status;
  int pumps = 0;
  EXPECT_TRUE(runner.Run(script, pipe, ServiceBuilderIds::CompileServiceFailed,
                         "ServiceBuilder.CompileServiceFailure", &status, [&] { ++pumps; }));
  EXPECT_EQ(runner.LastExitCode(), 0);
  // What the runner says travels over the pipes, so a successful run leaves the caller's status
  // untouched.
  EXPECT_TRUE(status.Items().empty()) << status.ToTextString();
  EXPECT_FALSE(runner.IsProcessRunning());
  // Pipe lines can arrive after the process has ended. Waiting for the last command's line first
  // means the earlier ones have come in by the time they are looked up.
  ASSERT_TRUE(log.WaitFor("Command 'Fetch' done."));
  EXPECT_TRUE(log.Has("TestHandler: hello from the handler"));
  EXPECT_TRUE(log.Has("Executing command 1 'Echo': test Echo"));
  EXPECT_TRUE(log.Has("TestHandler: found"));
  ASSERT_TRUE(progress.WaitFor("75.00"));
  // The full list is compared, so an additional, missing or reordered progress line fails the
  // test. Its last line was waited for above.
  EXPECT_EQ(progress.Lines(), (std::vector<std::string>{"25.00", "75.00"}));
}

// The exit code tells the kinds of failure apart: -1 for a command that fails or crashes, -2 for a
// script that is not valid, -3 for a handler that cannot be created. The last column holds text
// that would appear if the runner had gone on too far.
TEST_F(CommandScriptTest, FailuresGiveNegativeExitCodes) {
  const struct {
    const char* name;
    std::string commands;
    int exitCode;
    const char* logged;
    const char* notLogged;
  } cases[] = {
      {"fail",
       Command("Echo", "<Text>first</Text>") + Command("Fail", "<Why>disk full</Why>") +
           Command("Echo", "<Text>never</Text>"),
       -1, "failing on purpose: disk full", "never"},
      {"crash", Command("Crash", "") + Command("Echo", "<Text>never</Text>"), -1,
       "Command 'Crash' failed.", "never"},
      {"nohandler", Command("Echo", "", "Editora.ServiceEditorCmdHandler"), -3,
       "Could not create the command handler 'Editora.ServiceEditorCmdHandler'", "done."},
      {"badscript", "<Command><Name>x</Name></Command>", -2, "is not valid", "Executing"},
  };
  for (const auto& c : cases) {
    // A new pipe for every case keeps late lines of one run out of the next collector.
    const std::string pipe = PipeName();
    Collector log(pipe);
    ASSERT_TRUE(log.ok());
    VelxCommandProcess runner;
    QUARLO::Veldra::GeneralUtility::Status status;
    EXPECT_FALSE(runner.Run(WriteScript(c.name, c.commands), pipe,
                            ServiceBuilderIds::DerivoImagesFailed,
                            "ServiceBuilder.DerivoFailure.Log", &status))
        << c.name;
    EXPECT_EQ(runner.LastExitCode(), c.exitCode) << c.name;
    EXPECT_TRUE(status.Items().empty()) << c.name;  // the runner's messages came over the pipe
    // The wait has to precede the negative check: with nothing received yet, the absence of a line
    // would prove nothing.
    ASSERT_TRUE(log.WaitFor(c.logged)) << c.name;
    EXPECT_FALSE(log.Has(c.notLogged)) << c.name;
  }
}

// A program name that does not exist makes the start itself fail. Two items are then expected in a
// fixed order, first the failed start with details, then the failed compile step.
TEST_F(CommandScriptTest, MissingRunnerAppendsTheTwoItems) {
  VelxCommandProcess runner;
  runner.SetProgram("NoSuchVelxRunner.exe");
  QUARLO::Veldra::GeneralUtility::Status status;
  status.Clear("Editora.ServiceBuilder.CompileService");
  EXPECT_FALSE(runner.Run(g_folder + "/x.VelxCmd", "p", ServiceBuilderIds::CompileServiceFailed,
                          "ServiceBuilder.CompileServiceFailure", &status));
  ASSERT_EQ(status.Items().size(), 2u);
  EXPECT_EQ(status.Items()[0].ID, 0x2016);
  EXPECT_EQ(status.Items()[0].Message, "Unable to run VelxCommand.exe to generate derived images.");
  EXPECT_FALSE(status.Items()[0].Details.empty());
  EXPECT_EQ(status.Items()[1].ID, 0x2018);
  EXPECT_EQ(status.Items()[1].Message, "The compiling service process was unsuccessful.");
}

// Ending the process from outside must count as a failure even though no command reported one.
TEST_F(CommandScriptTest, EndedRunnerIsNotASuccess) {
  const std::string pipe = PipeName();
  Collector log(pipe);
  ASSERT_TRUE(log.ok());
  const std::string script =
      WriteScript("long", Command("Sleep", "") + Command("Echo", "<Text>late</Text>"));
  VelxCommandProcess runner;
  QUARLO::Veldra::GeneralUtility::Status status;
  bool ended = false;
  // Run calls the function while the process is alive, which is what allows the test to end it
  // from within. The flag takes the result of EndProcess, so a failed attempt is repeated on the
  // next call and a successful one is not.
  const bool result = runner.Run(script, pipe, ServiceBuilderIds::CompileServiceFailed,
                                 "ServiceBuilder.CompileServiceFailure", &status, [&] {
                                   // End the runner once it has reached the sleeping command.
                                   if (!ended && log.Has("Executing command 1 'Sleep'")) {
                                     EXPECT_TRUE(runner.IsProcessRunning());
                                     ended = runner.EndProcess();
                                   }
                                 });
  EXPECT_TRUE(ended);
  EXPECT_FALSE(result);
  EXPECT_FALSE(runner.IsProcessRunning());
  // The text belongs to the command after the sleeping one, so its absence shows the script was
  // cut off there.
  EXPECT_FALSE(log.Has("late"));
}

}  // namespace
}  // namespace Editora

namespace Editora {
namespace {

// An empty list is turned down before anything else happens, leaving neither a script file nor an
// attempt to start the program.
TEST_F(CommandScriptTest, EmptyDerivedImageListNeverStartsTheRunner) {
  VelxCommandProcess runner;
  runner.SetProgram("NoSuchVelxRunner.exe");  // a start would add 0x2016
  QUARLO::Veldra::GeneralUtility::Status status;
  EXPECT_FALSE(runner.GenerateDerivedImages(g_folder + "/empty/Scripts", "VelxCDef://x.VelxCDef",
                                            g_folder + "/empty/Scripts/x.DIDef", {},
                                            g_folder + "/none.VelxDef", "p", &status));
  // A count of exactly one also rules out the item that a failed start would add.
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x2017);
  EXPECT_EQ(status.Items()[0].Message,
            "No rasters got selected for generating the derived images.");
  EXPECT_FALSE(fs::exists(g_folder + "/empty/Scripts/DerivedImageGenerator.VelxCmd"));
}

// The list has an entry, but its raster file and the service definition are both absent. The files
// left behind show the order of work: the script is written, then the definition is exported, and
// the runner starts after both. A failure in the export therefore stops the start.
TEST_F(CommandScriptTest, FailedExportLeavesTheScriptWithoutDefinition) {
  VelxCommandProcess runner;
  runner.SetProgram("NoSuchVelxRunner.exe");
  QUARLO::Veldra::GeneralUtility::Status status;
  const std::string scripts = g_folder + "/svc2/Scripts";
  EXPECT_FALSE(runner.GenerateDerivedImages(
      scripts, "VelxCDef://x.VelxCDef", scripts + "/svc2.DIDef",
      {{{"RasterSrc", "/nowhere/a.RPDef"}}}, g_folder + "/missing.VelxDef", "p", &status));
  EXPECT_TRUE(fs::exists(scripts + "/DerivedImageGenerator.VelxCmd"));
  EXPECT_FALSE(fs::exists(scripts + "/svc2.DIDef"));
  // Other items may be present, but not the one for a failed start, which this program name would
  // cause.
  for (const auto& item : status.Items()) EXPECT_NE(item.ID, 0x2016);
}

TEST_F(CommandScriptTest, CompileScriptRunsThroughTheRunner) {
  // The editor's command handler is not registered here, so the runner names it and fails.
  const std::string pipe = PipeName();
  Collector log(pipe);
  ASSERT_TRUE(log.ok());
  VelxCommandProcess runner;
  QUARLO::Veldra::GeneralUtility::Status status;
  // The folder is not created here, so CompileService has to make it when it writes the script.
  const std::string scripts = g_folder + "/svc3/Scripts";
  EXPECT_FALSE(runner.CompileService(scripts, g_folder + "/svc3/ImageService.VelxDef",
                                     g_folder + "/svc3.VelxCDef", pipe, &status));
  // Any negative code will do here; the exact values are checked in the table of failures above.
  EXPECT_LT(runner.LastExitCode(), 0);
  EXPECT_TRUE(fs::exists(scripts + "/CompileService.VelxCmd"));
  ASSERT_TRUE(
      log.WaitFor("Could not create the command handler 'Editora.ServiceEditorCmdHandler'"));
  // A command is announced even when its handler cannot be created, which is why the missing
  // handler case above looks for "done." and not for "Executing" as the unwanted text.
  EXPECT_TRUE(log.Has("Executing command 1 'LoadImageServiceDefinition'"));
}

}  // namespace
}  // namespace Editora
