/*
 * Starts real child processes, mostly small shell scripts, and checks what a Process reports about
 * them: exit codes, signals, arguments, environment, output files and start errors. Most tests
 * follow one path: start the child, wait for it, then read its exit code or the file it wrote. The
 * wait has to come first, because until the child ends there is no final code and its file may be
 * incomplete. The last tests cover how a program name is resolved to a path and what becomes of a
 * child whose Process object is gone.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::Platform {
namespace {

constexpr uint32_t kWaitObject0 = 0;
// As a timeout this means waiting without limit, so a child that hangs would hang the test too.
constexpr uint32_t kForever = 0xFFFFFFFF;

using TestSupport::ReadText;

class ChildProcessTest : public ::testing::Test {
 protected:
  // A script file in the test folder; runnable unless told otherwise.
  std::string Script(const std::string& name, const std::string& body, bool runnable = true) {
    // The mode decides whether the file can be started: with 0600 the start is refused with
    // kErrorAccessDenied, which StartFailuresAreCoded relies on.
    const std::string path = folder_.File(name);
    TestSupport::WriteText(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), runnable ? 0700 : 0600);
    return path;
  }
  const TestSupport::TempFolder folder_{"veldra-process"};
  // Must stay below folder_: members are initialised in the order of their declaration, and this
  // one reads folder_.
  const std::string dir_ = folder_.path();
  TestSupport::EnvironmentScope environment_;
};

TEST_F(ChildProcessTest, ExitCodesAsWindowsReadsThem) {
  struct Case {
    const char* script;
    int32_t code;
    int signal;
  };
  // An exit status has only eight bits, so 255 is read back as -1 and 254 as -2. A child ended by
  // a signal gives 128 plus the signal's number, which is 143 for SIGTERM (15).
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"exit 255", -1, 0},
                        Case{"exit 254", -2, 0}, Case{"kill -TERM $$", 128 + SIGTERM, SIGTERM}}) {
    Process p;
    std::string error;
    ASSERT_EQ(Process::Start("/bin/sh", {"-c", c.script}, {}, &p, &error), kErrorSuccess) << error;
    EXPECT_EQ(p.Wait(kForever), kWaitObject0) << c.script;
    // Starts at a value that no case expects, so the 0 of a normal exit must have been written by
    // HasExited.
    int signal = -1;
    EXPECT_TRUE(p.HasExited(&signal));
    EXPECT_EQ(signal, c.signal) << c.script;
    EXPECT_EQ(p.ExitCode(), c.code) << c.script;
  }
}

TEST_F(ChildProcessTest, ArgumentsReachTheProgramUnchanged) {
  // No shell sees the arguments: quotes, spaces and substitutions arrive as written.
  const std::string tricky = "a b;$(touch " + dir_ + "/owned) 'q' \"*\"";
  const std::string out = dir_ + "/args.out";
  const std::string script = Script("args", "printf '%s|' \"$@\" > \"$OUT\"");
  Process p;
  ProcessStartOptions options;
  options.environment = {"OUT=" + out};
  ASSERT_EQ(Process::Start(script, {tricky, "", "last"}, options, &p), kErrorSuccess);
  ASSERT_EQ(p.Wait(kForever), kWaitObject0);
  EXPECT_EQ(p.ExitCode(), 0);
  // The script prints a bar after each argument, so the empty second argument shows up as two bars
  // in a row.
  EXPECT_EQ(ReadText(out), tricky + "||last|");
  struct stat st {};
  // This file would exist if a shell had run the substitution inside the first argument.
  EXPECT_NE(::stat((dir_ + "/owned").c_str(), &st), 0);
}

TEST_F(ChildProcessTest, WorkingFolderAndEnvironment) {
  // Set in this process so that the child would inherit it if the start did not remove it.
  environment_.Set("VELDRA_GONE", "here");
  const std::string script = Script(
      "env",
      "printf '%s %s %s %s' \"$PWD\" \"$VELDRA_X\" \"$HOME\" \"${VELDRA_GONE-unset}\" > out");
  Process p;
  ProcessStartOptions options;
  options.workingDirectory = dir_;
  // An entry is split at its first equals sign, so VELDRA_X becomes "one=two". An entry without
  // one removes the variable, and the script's "${VELDRA_GONE-unset}" prints "unset" only for a
  // variable that is missing, not for an empty one.
  options.environment = {"VELDRA_X=one=two", "VELDRA_GONE"};
  ASSERT_EQ(Process::Start(script, {}, options, &p), kErrorSuccess);
  ASSERT_EQ(p.Wait(kForever), kWaitObject0);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(ReadText(dir_ + "/out"), dir_ + " one=two " + (home != nullptr ? home : "") + " unset");
}

TEST_F(ChildProcessTest, OutputAndErrorGoToTheNamedFiles) {
  struct Case {
    const char* out;
    const char* err;
    const char* outText;  // of the file named by out
    const char* errText;  // of the file named by err
  };
  // When both streams name one file they have to share it: with separate write positions "two"
  // would land on top of "one" instead of after it.
  for (const Case& c : {Case{"out", "err", "one\nthree\n", "two\n"},
                        Case{"both", "both", "one\ntwo\nthree\n", "one\ntwo\nthree\n"}}) {
    // The old text checks that the file is emptied at the start and not appended to.
    TestSupport::WriteText(folder_.File(c.out), "old text that goes\n");
    Process p;
    ProcessStartOptions options;
    options.nullStdio = true;  // the named files win over /dev/null for output and error
    options.stdoutPath = folder_.File(c.out);
    options.stderrPath = folder_.File(c.err);
    ASSERT_EQ(Process::Start("/bin/sh", {"-c", "echo one; echo two >&2; echo three"}, options, &p),
              kErrorSuccess);
    ASSERT_EQ(p.Wait(kForever), kWaitObject0);
    EXPECT_EQ(ReadText(folder_.File(c.out)), c.outText) << c.out;
    EXPECT_EQ(ReadText(folder_.File(c.err)), c.errText) << c.err;
  }
  // A file made for the output is the user's alone.
  struct stat st {};
  // The file "err" is the one to look at, because the start created it; "out" and "both" were
  // already written by the test.
  ASSERT_EQ(::stat(folder_.File("err").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An output file that cannot be made fails the start.
  Process p;
  ProcessStartOptions options;
  options.stdoutPath = folder_.File("no-folder/out");
  std::string error;
  EXPECT_NE(Process::Start("/bin/true", {}, options, &p, &error), kErrorSuccess);
  EXPECT_FALSE(p.IsValid());
}

TEST_F(ChildProcessTest, WaitTimesOutThenTerminate) {
  Process p;
  ASSERT_EQ(Process::Start("sleep", {"30"}, {}, &p), kErrorSuccess);
  EXPECT_GT(p.Pid(), 0);
  EXPECT_EQ(p.Wait(20), kWaitTimeout);
  // While the child runs, the exit code is a marker and not an error, so callers must tell it
  // apart from a real code.
  EXPECT_EQ(p.ExitCode(), kStillActive);
  EXPECT_FALSE(p.HasExited());
  EXPECT_TRUE(p.Terminate());
  // A zero timeout allows no further waiting, so the end must already be visible once Terminate
  // has returned.
  EXPECT_EQ(p.Wait(0), kWaitObject0);
  EXPECT_EQ(p.ExitCode(), 128 + SIGKILL);
  // A finished process takes no more signals; its id may by then belong to another process.
  EXPECT_FALSE(p.Signal(SIGTERM));
}

TEST_F(ChildProcessTest, AProcessExistsUntilItEnds) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  EXPECT_EQ(CurrentProcessId(), ::getpid());
  // For kill() the ids 0 and -1 address groups of processes, so they must not pass for the id of a
  // single one.
  EXPECT_FALSE(ProcessExists(0));
  EXPECT_FALSE(ProcessExists(-1));
  Process p;
  ASSERT_EQ(Process::Start("sleep", {"30"}, {}, &p), kErrorSuccess);
  EXPECT_TRUE(ProcessExists(p.Pid()));
  // Killed but not yet reaped: it runs no more.
  ASSERT_TRUE(p.Signal(SIGKILL));
  // The signal takes effect a moment later, hence the polling. A killed child keeps its process id
  // until it is waited for, so a check for the id alone would still find it.
  EXPECT_TRUE(TestSupport::WaitFor([&] { return !ProcessExists(p.Pid()); }));
  EXPECT_EQ(p.Wait(kForever), kWaitObject0);
  EXPECT_FALSE(ProcessExists(p.Pid()));
}

TEST_F(ChildProcessTest, StartFailuresAreCoded) {
  const std::string plain = Script("plain", "exit 0", false);
  struct Case {
    std::string program;
    std::string workDir;
    uint32_t code;
  };
  // A missing program and a missing working folder have separate codes; "sleep" itself can be
  // found, so that failure comes from the folder alone.
  for (const Case& c :
       {Case{"veldra-no-such-program", "", kErrorFileNotFound},
        Case{dir_ + "/missing.exe", "", kErrorFileNotFound}, Case{plain, "", kErrorAccessDenied},
        Case{"sleep", dir_ + "/no-folder", kErrorDirectory},
        Case{"", "", kErrorInvalidParameter}}) {
    Process p;
    ProcessStartOptions options;
    options.workingDirectory = c.workDir;
    std::string error;
    EXPECT_EQ(Process::Start(c.program, {"1"}, options, &p, &error), c.code) << c.program;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(p.IsValid());
    // Waiting on a Process that never started fails at once instead of timing out.
    EXPECT_EQ(p.Wait(0), 0xFFFFFFFFu);
  }
}

TEST_F(ChildProcessTest, ExeSuffixIsDropped) {
  const std::string tool = Script("VeldraTool", "exit 7");
  environment_.Prepend("PATH", dir_);
  // The suffix is dropped in either letter case, and for a bare name as well as for a full path.
  EXPECT_EQ(ResolveProgram("VeldraTool.exe"), tool);
  EXPECT_EQ(ResolveProgram("VeldraTool.EXE"), tool);
  EXPECT_EQ(ResolveProgram(dir_ + "/VeldraTool.exe"), tool);
  EXPECT_EQ(ResolveProgram("VeldraToolMissing.exe"), "");
  Process p;
  ASSERT_EQ(Process::Start("VeldraTool.exe", {}, {}, &p), kErrorSuccess);
  ASSERT_EQ(p.Wait(kForever), kWaitObject0);
  EXPECT_EQ(p.ExitCode(), 7);
  // A file whose own name ends in ".exe" is still found.
  const std::string real = Script("Other.exe", "exit 0");
  EXPECT_EQ(ResolveProgram("Other.exe"), real);
}

TEST_F(ChildProcessTest, BareNameIsFoundBesideTheRunningProgramBeforeThePath) {
  const std::string self = CurrentExecutablePath();
  const std::string name = self.substr(self.rfind('/') + 1);
  // A program of the same name on the path, and the running program's folder not on it.
  Script(name, "exit 0");
  environment_.Set("PATH", dir_);
  EXPECT_EQ(ResolveProgram(name), self);
  EXPECT_EQ(ResolveProgram(name + ".exe"), self);
  // The current folder is not searched.
  Script("VeldraCwdTool", "exit 0");
  environment_.Set("PATH", dir_ + "/nowhere");
  // The current folder belongs to the whole process, so it is put back for the tests that run
  // after this one.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  EXPECT_EQ(ResolveProgram("VeldraCwdTool"), "");
  std::filesystem::current_path(before);
}

TEST_F(ChildProcessTest, DroppedProcessRunsOnAndIsReaped) {
  // Declared outside the block so that the child can still be probed once p is destroyed. The
  // probe kill(pid, 0) also succeeds for a zombie, so it fails only after the child has been
  // reaped.
  pid_t pid = 0;
  const std::string flag = dir_ + "/done";
  {
    Process p;
    // The short sleep keeps the child running past the end of the block, so the flag file shows
    // that dropping p did not stop it.
    ASSERT_EQ(Process::Start("/bin/sh", {"-c", "sleep 0.2; touch '" + flag + "'"}, {}, &p),
              kErrorSuccess);
    pid = p.Pid();
  }
  // The process finishes its work, and no zombie is left behind.
  EXPECT_TRUE(TestSupport::WaitFor([&] { return ::kill(pid, 0) != 0; }));
  struct stat st {};
  EXPECT_EQ(::stat(flag.c_str(), &st), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
