#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace QUARLO::Veldra::Platform {
namespace {

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kForever = 0xFFFFFFFF;

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veldra-process-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A script file in the test folder; runnable unless told otherwise.
  std::string Script(const std::string& name, const std::string& body, bool runnable = true) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), runnable ? 0700 : 0600);
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ChildProcessTest, ExitCodesAsWindowsReadsThem) {
  struct Case {
    const char* script;
    int32_t code;
    int signal;
  };
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"exit 255", -1, 0},
                        Case{"exit 254", -2, 0}, Case{"kill -TERM $$", 128 + SIGTERM, SIGTERM}}) {
    Process p;
    std::string error;
    ASSERT_EQ(Process::Start("/bin/sh", {"-c", c.script}, {}, &p, &error), kErrorSuccess) << error;
    EXPECT_EQ(p.Wait(kForever), kWaitObject0) << c.script;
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
  EXPECT_EQ(Read(out), tricky + "||last|");
  struct stat st {};
  EXPECT_NE(::stat((dir_ + "/owned").c_str(), &st), 0);
}

TEST_F(ChildProcessTest, WorkingFolderAndEnvironment) {
  setenv("VELDRA_GONE", "here", 1);
  const std::string script = Script(
      "env",
      "printf '%s %s %s %s' \"$PWD\" \"$VELDRA_X\" \"$HOME\" \"${VELDRA_GONE-unset}\" > out");
  Process p;
  ProcessStartOptions options;
  options.workingDirectory = dir_;
  options.environment = {"VELDRA_X=one=two", "VELDRA_GONE"};
  ASSERT_EQ(Process::Start(script, {}, options, &p), kErrorSuccess);
  ASSERT_EQ(p.Wait(kForever), kWaitObject0);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(Read(dir_ + "/out"), dir_ + " one=two " + (home != nullptr ? home : "") + " unset");
  unsetenv("VELDRA_GONE");
}

TEST_F(ChildProcessTest, WaitTimesOutThenTerminate) {
  Process p;
  ASSERT_EQ(Process::Start("sleep", {"30"}, {}, &p), kErrorSuccess);
  EXPECT_GT(p.Pid(), 0);
  EXPECT_EQ(p.Wait(20), kWaitTimeout);
  EXPECT_EQ(p.ExitCode(), kStillActive);
  EXPECT_FALSE(p.HasExited());
  EXPECT_TRUE(p.Terminate());
  EXPECT_EQ(p.Wait(0), kWaitObject0);
  EXPECT_EQ(p.ExitCode(), 128 + SIGKILL);
  EXPECT_FALSE(p.Signal(SIGTERM));
}

TEST_F(ChildProcessTest, StartFailuresAreCoded) {
  const std::string plain = Script("plain", "exit 0", false);
  struct Case {
    std::string program;
    std::string workDir;
    uint32_t code;
  };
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
    EXPECT_EQ(p.Wait(0), 0xFFFFFFFFu);
  }
}

TEST_F(ChildProcessTest, ExeSuffixIsDropped) {
  const std::string tool = Script("VeldraTool", "exit 7");
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (dir_ + ":" + oldPath).c_str(), 1);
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
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(ChildProcessTest, DroppedProcessRunsOnAndIsReaped) {
  pid_t pid = 0;
  const std::string flag = dir_ + "/done";
  {
    Process p;
    ASSERT_EQ(Process::Start("/bin/sh", {"-c", "sleep 0.2; touch '" + flag + "'"}, {}, &p),
              kErrorSuccess);
    pid = p.Pid();
  }
  // The process finishes its work, and no zombie is left behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = ::kill(pid, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  struct stat st {};
  EXPECT_EQ(::stat(flag.c_str(), &st), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
