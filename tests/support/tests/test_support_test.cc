// Tests of the test support library: what it promises to clean up is cleaned up, and what it
// hands out (folders, variables, ports, children) behaves as the tests rely on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/network.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::TestSupport {
namespace {

namespace fs = std::filesystem;

// The path is kept outside the inner block so that it can still be looked at after the destructor
// has run. The second block does the same with Keep() and expects the opposite.
TEST(TempFolderTest, IsPrivateAndGoesWithEverythingBelowIt) {
  std::string path;
  {
    TempFolder folder("veldra-support");
    path = folder.path();
    // Masking with perms::all leaves only the nine access bits, so a set-group-ID bit inherited
    // from the parent folder does not matter.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
    WriteText(folder.File("a/b/c.txt"), "text\n");
    EXPECT_EQ(ReadText(folder.File("a/b/c.txt")), "text\n");
    EXPECT_TRUE(fs::is_directory(folder.Folder("d/e")));
    EXPECT_EQ(fs::status(folder.File("d/e")).permissions() & fs::perms::all, fs::perms::owner_all);
    // Only c.txt counts. The folders a, b, d and e are not regular files.
    EXPECT_EQ(CountFiles(folder.path()), 1u);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ReadText(path + "/a/b/c.txt"), "");
  // Folders cannot be made in /proc even by root, so the failure does not depend on who runs the
  // test.
  EXPECT_THROW(WriteText("/proc/no/such/file", "x"), std::runtime_error);
  {
    TempFolder kept("veldra-support");
    kept.Keep();
    path = kept.path();
  }
  EXPECT_TRUE(fs::is_directory(path));
  // Keep() turned the removal off, so the test has to clear up by itself.
  fs::remove_all(path);
}

// In "aaa" the part "aa" starts at 0 and at 1, which gives 2. A search that jumped over each match
// would find only 1.
TEST(OccurrencesTest, CountsEveryPlaceThePartStarts) {
  const struct {
    const char* text;
    const char* part;
    size_t count;
  } cases[] = {{"", "a", 0}, {"abc", "d", 0}, {"a-a-a", "a", 3}, {"aaa", "aa", 2},
               {"Rows from 0\nRows from 32", "Rows from", 2}};
  for (const auto& c : cases) EXPECT_EQ(Occurrences(c.text, c.part), c.count) << c.text;
}

TEST(TempFolderTest, AForkedChildThatEndsLeavesTheFolderToItsOwner) {
  // The program's runtime folder is a static; a forked copy that ends through exit() runs the
  // static's destructor, which must not take the folder from the parent.
  const std::string run = UsePrivateRuntimeFolder();
  // The runtime folder is the sub-folder "run" of the temporary folder, so its parent is what a
  // destructor would remove.
  const std::string folder = fs::path(run).parent_path().string();
  // std::exit runs the destructors of statics in the child, which _exit would skip. The return
  // after it is never reached, and only gives the lambda its int result.
  ForkedChild child([] {
    std::exit(0);
    return 1;
  });
  ASSERT_TRUE(child.started());
  // Joining first makes sure that the child's destructors have run before the folder is looked at.
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(fs::is_directory(folder));
}

// One variable starts out set and the other unset, because putting back an unset variable means
// removing it and not leaving it empty.
TEST(EnvironmentScopeTest, PutsEveryVariableBackAsItWas) {
  ::setenv("VELDRA_SUPPORT_SET", "before", 1);
  ::unsetenv("VELDRA_SUPPORT_UNSET");
  {
    EnvironmentScope scope;
    // Setting the same variable twice checks that the scope remembers the value from before the
    // first Set: "before" has to come back, not "one".
    scope.Set("VELDRA_SUPPORT_SET", "one").Set("VELDRA_SUPPORT_SET", "two");
    scope.Set("VELDRA_SUPPORT_UNSET", "now");
    scope.Prepend("VELDRA_SUPPORT_SET", "/first");
    EXPECT_EQ(GetEnvironment("VELDRA_SUPPORT_SET"), "/first:two");
    EXPECT_EQ(GetEnvironment("VELDRA_SUPPORT_UNSET"), "now");
    // std::nullopt unsets the variable. Being declared later, inner is destroyed first and puts
    // "/first:two" back before scope restores the original.
    EnvironmentScope inner("VELDRA_SUPPORT_SET", std::nullopt);
    EXPECT_EQ(GetEnvironment("VELDRA_SUPPORT_SET"), std::nullopt);
  }
  EXPECT_EQ(GetEnvironment("VELDRA_SUPPORT_SET"), "before");
  EXPECT_EQ(GetEnvironment("VELDRA_SUPPORT_UNSET"), std::nullopt);
  ::unsetenv("VELDRA_SUPPORT_SET");
}

TEST(PrivateSystemTest, PointsTheRegistryAndTemporaryFolderInsideAndPutsThemBack) {
  // Held as optionals so that a variable that was unset can be told from one that was empty when
  // compared at the end.
  const std::optional<std::string> registry = GetEnvironment("VELDRA_REGISTRY");
  const std::optional<std::string> temp = GetEnvironment("TMPDIR");
  std::string path;
  {
    PrivateSystem system("veldra-support", {.temp = true, .sourceRoots = true});
    path = system.path();
    EXPECT_EQ(GetEnvironment("VELDRA_REGISTRY"), system.File("registry.db"));
    EXPECT_EQ(GetEnvironment("TMPDIR"), system.File("tmp"));
    EXPECT_EQ(GetEnvironment("VELDRA_ALLOWED_SOURCE_ROOTS"), system.path());
    EXPECT_TRUE(fs::is_directory(system.File("tmp")));
    std::string error;
    // Storing a value makes the registry file come into being, which shows that the redirected
    // path is really the one in use.
    ASSERT_TRUE(SetInstallHome("/opt/x/", &error)) << error;
    EXPECT_TRUE(fs::exists(system.RegistryPath()));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(GetEnvironment("VELDRA_REGISTRY"), registry);
  EXPECT_EQ(GetEnvironment("TMPDIR"), temp);
}

TEST(PrivateRuntimeFolderTest, IsOneFolderForTheWholeProgram) {
  const std::string& first = UsePrivateRuntimeFolder();
  // The addresses are compared, not the texts: every call must return the same string object, not
  // a second folder's.
  EXPECT_EQ(&first, &UsePrivateRuntimeFolder());
  EXPECT_EQ(GetEnvironment("VELDRA_RUNTIME_DIR"), first);
  EXPECT_EQ(fs::path(first).filename(), "run");
}

// The child is a shell that prints the variable, writes to stderr and exits with 3, so one run
// covers the environment, both files and the exit code.
TEST(ChildProcessTest, OutputGoesToFilesAndExitCodesComeBack) {
  TempFolder folder;
  ChildProcess child;
  ChildOptions options;
  options.stdoutPath = folder.File("out");
  options.stderrPath = folder.File("err");
  options.environment = {"VELDRA_SUPPORT_CHILD=seen"};
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo $VELDRA_SUPPORT_CHILD; echo bad >&2; exit 3"},
                          options, &error))
      << error;
  EXPECT_EQ(child.Wait(10000), 3);
  EXPECT_FALSE(child.Running());
  EXPECT_EQ(ReadText(folder.File("out")), "seen\n");
  EXPECT_EQ(ReadText(folder.File("err")), "bad\n");

  // A program that does not exist fails in Start itself, and the message names it. The same object
  // can be used here because Wait has already collected the first child.
  EXPECT_FALSE(child.Start(folder.File("missing"), {}, {}, &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// The sleep of 60 seconds far outlasts the test, so the child can only be gone because the
// destructor stopped it.
TEST(ChildProcessTest, IsStoppedWhenItsOwnerGoes) {
  pid_t pid = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start("/bin/sleep", {"60"}));
    pid = child.Pid();
    EXPECT_TRUE(child.Running());
    // A wait of 0 only asks: std::nullopt means still running, as opposed to an exit code.
    EXPECT_EQ(child.Wait(0), std::nullopt);
  }
  // Reaped: no process of that number is left (not even a zombie of ours).
  EXPECT_NE(::kill(pid, 0), 0);

  // One that ignores the request to stop is killed after the grace time. The shell hands its
  // place to sleep (which keeps TERM ignored): a sleep left behind as an orphan would hold the
  // test's output open, and the run would wait for it.
  TempFolder folder;
  ChildProcess ignoresTerm;
  ASSERT_TRUE(ignoresTerm.Start(
      "/bin/sh", {"-c", "trap '' TERM; touch " + folder.File("ready") + "; exec sleep 60"}));
  // The shell makes "ready" only after the trap is set. Without this wait the TERM could arrive
  // before the trap, and the result would be 128 + 15 = 143 instead of 128 + 9 = 137.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder.File("ready")); }));
  EXPECT_EQ(ignoresTerm.Stop(100), 128 + SIGKILL);
}

TEST(RunProgramTest, GivesTheExitCodeAndWhatWasWritten) {
  ProgramResult run = RunProgram("/bin/sh", {"-c", "echo one; echo two >&2; exit 4"});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.output, "one\n");
  EXPECT_EQ(run.errors, "two\n");
  run = RunProgram("/bin/sh", {"-c", "echo $VELDRA_SUPPORT_RUN"}, {"VELDRA_SUPPORT_RUN=given"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "given\n");
  // The program would run for 60 seconds but is given 50 milliseconds. The -1 cannot be mistaken
  // for an exit code, which is never negative.
  run = RunProgram("/bin/sleep", {"60"}, {}, 50);
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_NE(run.errors.find("did not end in time"), std::string::npos);
}

// The child waits for a byte before it answers, so 'b' shows that both directions work: it
// received 'a' and sent back the next character.
TEST(ForkedChildTest, AnswersThroughItsExitCodeAndTalksOverAChannel) {
  ByteChannel toChild, toParent;
  ForkedChild child([&] {
    const char c = toChild.Receive();
    toParent.Send(static_cast<char>(c + 1));
    return 7;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(toChild.Send('a'));
  EXPECT_EQ(toParent.Receive(), 'b');
  EXPECT_EQ(child.Join(), 7);

  // An exception in the child's function becomes exit code 99 and does not carry on into a second
  // copy of the test program.
  ForkedChild throws([]() -> int { throw std::runtime_error("no"); });
  EXPECT_EQ(throws.Join(), 99);
  ForkedChild hangs([] {
    ::pause();
    return 0;
  });
  hangs.Kill();
  EXPECT_EQ(hangs.Join(), 128 + SIGKILL);
  ByteChannel silent;
  // When nothing arrives in time Receive gives 0, so a zero byte would look the same as silence.
  EXPECT_EQ(silent.Receive(10), 0);
}

TEST(PortTest, AFreePortCanBeListenedOnAndAHeldOneCannot) {
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  HeldTcpPort held;
  ASSERT_TRUE(held.ok());
  EXPECT_GT(held.port(), 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(held.port()));
  // The address is left at zero, which is INADDR_ANY and so overlaps whichever local address the
  // held port is bound to.
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  held.Close();
  EXPECT_FALSE(held.ok());
}

TEST(WaitForTest, ReturnsOnceThePredicateHoldsOrTheTimeIsUp) {
  int calls = 0;
  // The predicate holds at the third check, and the count of 3 shows that it is not called again
  // after that.
  EXPECT_TRUE(WaitFor([&] { return ++calls == 3; }, 10000, 1));
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(WaitFor([] { return false; }, 20, 1));

  TempFolder folder;
  // The file does not exist yet. ReadText gives an empty text for it, so this ends as a plain
  // timeout and not as an error.
  EXPECT_FALSE(WaitForFileText(folder.File("log"), "line", 20));
  WriteText(folder.File("log"), "first\nsecond line\n");
  EXPECT_TRUE(WaitForFileText(folder.File("log"), "second line", 20));
}

TEST(BuildPathsTest, PointAtTheBuildAndTheSourceTree) {
  EXPECT_TRUE(fs::is_regular_file(SourcePath("tests/support/tests/test_support_test.cc")));
  EXPECT_TRUE(fs::is_directory(BuildDir() + "/tests"));
  // The name is only joined to the folder, so no program called x has to exist.
  EXPECT_EQ(BuildProgram("x"), BuildDir() + "/bin/x");
  EXPECT_EQ(BuildLibrary("y.so"), BuildDir() + "/lib/y.so");
}

}  // namespace
}  // namespace QUARLO::Veldra::TestSupport
