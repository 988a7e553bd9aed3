// Tests of the command runner's progress bar: its line, how it is redrawn in place with log lines
// above it, and that VelxCommand draws it on a terminal only.
#include "peers/commandrunner/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "peers/commandrunner/tests/test_handler.h"
#include "platform/com/runtime.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::CommandRunner {
namespace {

namespace TestSupport = QUARLO::Veldra::TestSupport;

TEST(ProgressBarTest, LineOfAPercentageAndALabel) {
  const struct {
    double percent;
    std::string label;
    std::string line;
  } cases[] = {
      {0, "", "[------------------------------]   0.0%"},
      {50, "2 Build", "[###############---------------]  50.0% 2 Build"},
      {33.333, "x", "[#########---------------------]  33.3% x"},
      {150, "", "[##############################] 100.0%"},
      {-5, "", "[------------------------------]   0.0%"},
      {std::nan(""), "", "[------------------------------]   0.0%"},
      {10, "a\nb", "[###---------------------------]  10.0% a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalProgressBar::Render(c.percent, c.label), c.line) << c.percent;
  }
  EXPECT_EQ(TerminalProgressBar::Render(1, std::string(200, 'n')).size(),
            TerminalProgressBar::kLineWidth);
}

TEST(ProgressBarTest, RedrawnInPlaceWithLinesWrittenAboveIt) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  {
    TerminalProgressBar bar(out);
    bar.Update(40);  // no command yet: nothing drawn
    bar.Start("1 Build");
    bar.Update(50);
    bar.Update(50.01);  // the same line: not written again
    bar.Update(std::nan(""));
    bar.PrintLine("hello");
    bar.Update(100);
    bar.Finish();
    bar.PrintLine("after");
  }
  std::fclose(out);
  const std::string written(buffer, size);
  std::free(buffer);
  const std::string erase = "\r\033[K";
  EXPECT_EQ(written, erase + "[------------------------------]   0.0% 1 Build" + erase +
                         "[###############---------------]  50.0% 1 Build" + erase + "hello\n" +
                         erase + "[###############---------------]  50.0% 1 Build" + erase +
                         "[##############################] 100.0% 1 Build" + erase + "after\n");
}

// VelxCommand run on a script of the test handler, with its standard output to a terminal (a
// pseudo-terminal this test reads) or to a file.
class VelxCommandOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSupport::UsePrivateRuntimeFolder();
    const std::string module = TestSupport::BuildLibrary(Testing::kTestHandlerModule);
    ASSERT_EQ(Platform::Com::CallDllRegisterServer(module), Platform::Com::S_OK)
        << Platform::Com::CoLastErrorText();
    script_ = system_.File("progress.VelxCmd");
    TestSupport::WriteText(
        script_,
        "<Veldra><VelxCommand><Command><Handler>VeldraTest.CommandHandler</Handler>"
        "<Name>Progress</Name><Arguments/></Command><Command><Handler>VeldraTest.CommandHandler"
        "</Handler><Name>Echo</Name><Arguments><Text>hi</Text></Arguments></Command>"
        "</VelxCommand></Veldra>");
  }

  // Runs VelxCommand with its standard output to the path; the exit code.
  std::optional<int> Run(const std::string& stdoutPath) {
    TestSupport::ChildProcess child;
    std::string error;
    EXPECT_TRUE(child.Start(TestSupport::BuildProgram("VelxCommand"), {script_},
                            {.stdoutPath = stdoutPath}, &error))
        << error;
    return child.Wait(30000);
  }

  TestSupport::PrivateSystem system_{"veldra-cmdbar"};
  std::string script_;
};

TEST_F(VelxCommandOutputTest, ATerminalSeesTheBarAFileSeesPlainLines) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  EXPECT_EQ(Run(terminal), 0);
  // Everything the runner wrote is waiting on the master side.
  std::string shown;
  char chunk[4096];
  while (true) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) break;
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<size_t>(n));
  }
  close(master);
  EXPECT_NE(shown.find("\r\033[K[#######-----------------------]  25.0% 1 Progress"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("[######################--------]  75.0% 1 Progress"), std::string::npos);
  EXPECT_NE(shown.find("Command 'Echo' done."), std::string::npos);
  // The bar is gone at the end: the last thing written is the line's erasure.
  EXPECT_EQ(shown.rfind("\r\033[K"), shown.size() - 4) << shown;

  const std::string file = system_.File("out.txt");
  EXPECT_EQ(Run(file), 0);
  const std::string plain = TestSupport::ReadText(file);
  EXPECT_NE(plain.find("Executing command 1 'Progress'\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Command 'Echo' done.\n"), std::string::npos);
  EXPECT_EQ(plain.find('\r'), std::string::npos);
  EXPECT_EQ(plain.find('\033'), std::string::npos);
}

}  // namespace
}  // namespace QUARLO::Veldra::CommandRunner
