/*
 * Registers in-memory sinks with a reporter, sends it lines and compares what the sinks stored.
 * Text enters through Report, ReportText or ReportStatus and comes out at a sink's Log, so the
 * tests judge a reporter by the recorded lines and by the 1 or 0 its calls return. The later tests
 * reach reporters through an object's status reporter and error handler, and also check its
 * property store.
 */
#include "outside/ambrel/reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/ambrel/object.h"

namespace QUARLO::Veldra::Global {
namespace {

// Records lines without a lock of its own: the vector stays intact only because the reporter never
// lets two Log calls overlap, which the counter checks on each entry.
class CollectingSink : public IReporterSink {
 public:
  void Log(const char* line) override {
    // The reporter serialises calls to a sink: two Log calls never overlap.
    EXPECT_EQ(inside_.fetch_add(1), 0);
    // Builds a string of its own from the text, so later checks do not depend on the pointer after
    // Log returns.
    lines.emplace_back(line);
    inside_.fetch_sub(1);
  }
  std::vector<std::string> lines;

 private:
  // Calls now inside Log. fetch_add returns the value before the increment, so a lone caller sees
  // 0 and an overlapping one would see 1 and fail the test.
  std::atomic<int> inside_{0};
};

// Eight threads send 200 lines each, so each sink must end with 1600.
TEST(ReporterTest, FansEveryLineOutToEverySinkFromManyThreads) {
  Reporter reporter;
  CollectingSink a;
  CollectingSink b;
  ASSERT_EQ(reporter.AddSink(&a), 1);
  ASSERT_EQ(reporter.AddSink(&b), 1);
  // A sink already registered and a null one are refused with 0. Had the second AddSink(&a)
  // counted, a would hold 3200 lines and b 1600.
  EXPECT_EQ(reporter.AddSink(&a), 0);
  EXPECT_EQ(reporter.AddSink(nullptr), 0);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&reporter, t] {
      for (int i = 0; i < kLines; ++i) reporter.Report("src", "t%d-%d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(a.lines.size(), size_t{kThreads * kLines});
  EXPECT_EQ(a.lines, b.lines);  // both sinks see the same lines in the same order
  // Every line arrived once, and each thread's lines in its own order.
  std::map<int, int> next;
  // next holds the index expected from each thread and starts at 0 through operator[]. After "src:
  // t3-0", next[3] is 1, so the next line of thread 3 must be "src: t3-1"; a lost, doubled or
  // swapped line breaks the chain.
  for (const std::string& line : a.lines) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "src: t%d-%d", &t, &i), 2) << line;
    EXPECT_EQ(next[t], i);
    next[t] = i + 1;
  }
  EXPECT_EQ(next.size(), size_t{kThreads});
}

TEST(ReporterTest, PlainTextIsNeverAFormat) {
  Reporter reporter;
  CollectingSink sink;
  reporter.AddSink(&sink);
  // Were this text used as a format, its conversions would read arguments that were never passed,
  // and %n would write through one.
  reporter.ReportText("S", "client said %s%n%d");
  reporter.ReportText("100% done");
  // A null source leaves out the prefix and its colon, as the one-argument form does.
  reporter.ReportText(nullptr, "no source");
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0], "S: client said %s%n%d");
  EXPECT_EQ(sink.lines[1], "100% done");
  EXPECT_EQ(sink.lines[2], "no source");
}

TEST(ReporterTest, StatusGivesOneLinePerItemAndRemovedSinksGetNothing) {
  Reporter reporter;
  CollectingSink sink;
  reporter.AddSink(&sink);
  Status status;
  status.Clear("Comp.Class.Op");
  // A status without items returns 0 and sends nothing; the count of two lines below confirms
  // that.
  EXPECT_EQ(reporter.ReportStatus(status), 0);
  status.Append(0x3B01, "first", "");
  status.Append(0x3B02, "second", "Other.Source");
  // The result is 1 for a status that was reported, not the number of its items, which is 2 here.
  EXPECT_EQ(reporter.ReportStatus(status), 1);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_NE(sink.lines[0].find("first"), std::string::npos);
  EXPECT_NE(sink.lines[1].find("second"), std::string::npos);
  EXPECT_EQ(reporter.RemoveSink(&sink), 1);
  EXPECT_EQ(reporter.RemoveSink(&sink), 0);
  reporter.ReportText("after");
  EXPECT_EQ(sink.lines.size(), 2u);
}

// A sink that reports from inside Log must not deadlock or recurse.
class EchoSink : public IReporterSink {
 public:
  explicit EchoSink(IReporter* reporter) : reporter_(reporter) {}
  // Calls back into the reporter that is delivering to it. The nested line has to be discarded, or
  // each delivery would start another.
  void Log(const char* line) override {
    ++calls;
    reporter_->ReportText("echo", line);
  }
  int calls = 0;

 private:
  IReporter* reporter_;
};

TEST(ReporterTest, ReportingFromASinkIsDropped) {
  Reporter reporter;
  EchoSink sink(&reporter);
  reporter.AddSink(&sink);
  reporter.ReportText("once");
  EXPECT_EQ(sink.calls, 1);
}

TEST(ReporterTest, GlobalReporterIsOnePerProcess) {
  EXPECT_EQ(GetGlobalReporter(), GetGlobalReporter());
  CollectingSink sink;
  ASSERT_EQ(GetGlobalReporter()->AddSink(&sink), 1);
  GetGlobalReporter()->ReportText("S", "hello");
  // The global reporter outlives this test, so the sink on the stack must be taken out before it
  // goes out of scope.
  GetGlobalReporter()->RemoveSink(&sink);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0], "S: hello");
}

class Probe : public Object {
 public:
  void Fail() { status.Append(0x10, "broken", "Probe.Fail"); }
};

TEST(ObjectTest, ReportsGoToTheChosenReporters) {
  Reporter lines;
  Reporter errors;
  CollectingSink lineSink;
  CollectingSink errorSink;
  lines.AddSink(&lineSink);
  errors.AddSink(&errorSink);
  Probe probe;
  // Discarded without being kept for later: the first line the sink receives is "S: value 7".
  probe.Report("S", "dropped %d", 1);  // no reporter yet
  probe.SetStatusReporter(&lines);
  probe.Report("S", "value %d", 7);
  probe.ReportText("S", "50% of %s");
  probe.Fail();
  probe.ReportStatus();  // without an error handler: the status reporter
  probe.SetErrorHandler(&errors);
  // Reporting does not empty the status, so the same item now goes to the error handler, and only
  // there: lineSink stays at three lines.
  probe.ReportStatus();
  ASSERT_EQ(lineSink.lines.size(), 3u);
  EXPECT_EQ(lineSink.lines[0], "S: value 7");
  EXPECT_EQ(lineSink.lines[1], "S: 50% of %s");
  EXPECT_NE(lineSink.lines[2].find("broken"), std::string::npos);
  ASSERT_EQ(errorSink.lines.size(), 1u);
  EXPECT_NE(errorSink.lines[0].find("broken"), std::string::npos);
}

TEST(ObjectTest, PropertiesIgnoreCase) {
  Probe probe;
  // The value is stored without its outer spaces, and the name keeps the spelling given here for
  // ToString although lookups ignore case.
  EXPECT_EQ(probe.SetProperty("TransmitTime", " 12.5 "), 1);
  EXPECT_EQ(probe.GetProperty("transmittime"), "12.5");
  EXPECT_EQ(probe.GetProperty("missing"), "");
  EXPECT_NE(probe.ToString().find("<TransmitTime>"), std::string::npos);
  // Asking for a missing property gives an empty text and is not an error, so no item was added.
  EXPECT_TRUE(probe.GetStatus().items.empty());
}

}  // namespace
}  // namespace QUARLO::Veldra::Global
