// Tests of the collected report lines and pipe texts of the test support library.
#include <gtest/gtest.h>

#include <thread>

#include "platform/pipe/pipe.h"
#include "tests/support/environment.h"
#include "tests/support/reporting/collected_lines.h"

namespace QUARLO::Veldra::TestSupport {
namespace {

TEST(CollectedLinesTest, FindsCountsAndWaitsForLines) {
  CollectedLines lines;
  lines.Log("Provider: started");
  lines.Log("Provider: stopped");
  lines.Add("other");
  EXPECT_EQ(lines.Lines(),
            (std::vector<std::string>{"Provider: started", "Provider: stopped", "other"}));
  EXPECT_EQ(lines.All(), "Provider: started\nProvider: stopped\nother\n");
  EXPECT_TRUE(lines.Has("stop"));
  // The search is case-sensitive.
  EXPECT_FALSE(lines.Has("STOP"));
  EXPECT_EQ(lines.Count("Provider"), 2);
  EXPECT_EQ(lines.Starting("Provider: s").size(), 2u);
  // A prefix longer than the line "other" cannot match it.
  EXPECT_TRUE(lines.Starting("other line").empty());
  // No line holds "late" yet, so this runs the full 10 ms and covers the timeout result.
  EXPECT_FALSE(lines.WaitFor("late", 10));
  std::thread writer([&] { lines.Log("late line"); });
  // Passes whether the writer adds its line before or during the wait, so the test does not depend
  // on thread timing.
  EXPECT_TRUE(lines.WaitFor("late"));
  // A std::thread destroyed while still joinable ends the process, so the join comes before the
  // scope closes.
  writer.join();
  lines.Clear();
  EXPECT_TRUE(lines.Lines().empty());
}

TEST(CollectedLinesTest, GlobalReporterLinesHearTheGlobalReporterWhileTheyLive) {
  {
    GlobalReporterLines lines;
    Global::GetGlobalReporter()->ReportText("Test", "heard");
    EXPECT_EQ(lines.Lines(), std::vector<std::string>{"Test: heard"});
  }
  // Gone from the reporter with the object: reporting again reaches nothing freed.
  Global::GetGlobalReporter()->ReportText("Test", "after");
}

TEST(CollectedLinesTest, PipeLinesCollectWhatClientsWrite) {
  // Comes before the pipe is opened, because the platform settles its runtime folder once per
  // process.
  UsePrivateRuntimeFolder();
  PipeLines lines("SupportLines");
  ASSERT_TRUE(lines.ok());
  Platform::PipeConnection client;
  // The client gives the full pipe path, while PipeLines takes the bare name.
  ASSERT_EQ(Platform::ConnectPipeWaiting("\\\\.\\pipe\\SupportLines", client, 10000), 0u);
  ASSERT_EQ(client.Write(std::string("one text")), 0u);
  // The text arrives through the listener's callback, possibly after Write has returned, hence a
  // wait instead of Has.
  EXPECT_TRUE(lines.WaitFor("one text"));
}

}  // namespace
}  // namespace QUARLO::Veldra::TestSupport
