/*
 * Runs the task selector against real files in a temporary folder: a definition file lists the
 * tasks, and the status file beside it records which process holds which sequence. The usual path
 * is Init, then GetNextTask and UpdateTaskStatus in turn, with the status XML read back after a
 * step to see what was recorded. Init has to come first because it creates the status file. Tests
 * about other processes then overwrite that file with a hand-written entry before asking for a
 * task. The helper tests at the top check the time limit, path and process rules without a
 * selector.
 */
#include "derived/task_selector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>

#include "derived/tests/fixture.h"
#include "platform/process/process.h"
#include "utility/system_utils.h"

namespace Editora::Derivo {
namespace {

using Testing::Definition;
using Testing::Entry;
using Testing::PrivateSystem;
using Testing::ReadText;
using Testing::TempFolder;
using Testing::WriteText;

// Nested elements such as Processes come back as XML text inside one value, which is why the tests
// search that value for tags. A failed load is recorded with EXPECT, since ASSERT cannot be used
// in a function that returns a value.
NameValueMap ServiceOf(const std::string& statusPath) {
  NameValueMap service;
  EXPECT_EQ(service.LoadXml(ReadText(statusPath), "//Veldra/DerivedRasterStatus/Service"), 1);
  return service;
}

TEST(TaskSelectorHelpersTest, TimeLimitPathAndExtensionRules) {
  const int64_t now = 1'000'000;
  // The limit is exclusive: an age of exactly 1800 seconds still counts as in time and 1801 does
  // not. The third argument replaces the limit, so with 60 the edge moves to 60 and 61.
  EXPECT_FALSE(EntryTimedOut(now, std::to_string(now - 1800)));
  EXPECT_TRUE(EntryTimedOut(now, std::to_string(now - 1801)));
  EXPECT_FALSE(EntryTimedOut(now, std::to_string(now)));
  EXPECT_FALSE(EntryTimedOut(now, std::to_string(now - 60), 60));
  EXPECT_TRUE(EntryTimedOut(now, std::to_string(now - 61), 60));

  // Only the text after the last dot of the file name is replaced. The dot in the folder v1.2 is
  // not an extension, so DIInfo is appended there; a.b.tif loses just .tif; an empty extension
  // takes the dot away too.
  const std::vector<std::tuple<std::string, std::string, std::string>> extensions = {
      {"C:\\svc\\Scripts\\svc.DIDef", "DIStatus", "C:\\svc\\Scripts\\svc.DIStatus"},
      {"/data/v1.2/image", "DIInfo", "/data/v1.2/image.DIInfo"},
      {"/data/a.b.tif", "DIInfo", "/data/a.b.DIInfo"},
      {"/data/a.tif", "", "/data/a"},
  };
  for (const auto& [path, ext, expected] : extensions) {
    EXPECT_EQ(ReplaceFileExtension(path, ext), expected) << path;
  }
  // A path is refused when one whole component is "..", with either kind of slash, or when it is
  // blank. Two dots inside a name, as in a..b.tif, are accepted, and so are relative paths.
  const std::vector<std::pair<std::string, bool>> paths = {
      {"/out/a.tif", true},
      {"C:\\out\\a.tif", true},
      {"tiles/a.tif", true},
      {"../a.tif", false},
      {"/out/../../etc/x", false},
      {"C:\\out\\..\\x", false},
      {"", false},
      {"   ", false},
      {"/out/a..b.tif", true},
  };
  for (const auto& [path, safe] : paths) EXPECT_EQ(IsSafeOutputPath(path), safe) << path;

  // The text is in local time, so the check is a round trip and not a fixed string, which would
  // depend on the time zone of the machine. A date without a time is rejected.
  std::time_t back = 0;
  const std::time_t t = 1'700'000'000;
  ASSERT_TRUE(ParseLocalTimeText(LocalTimeText(t), &back));
  EXPECT_EQ(back, t);
  EXPECT_FALSE(ParseLocalTimeText("2024-01-01", &back));
}

TEST(TaskSelectorHelpersTest, TheTakeOverAgeIsASettingOf1800SecondsByDefault) {
  PrivateSystem system;
  EXPECT_EQ(TaskTimeLimitSeconds(), 1800);
  // Zero, negative numbers, words and empty text all fall back to 1800, so a bad setting can't
  // make every claim look expired at once. The value 1 is still taken as given.
  const struct {
    const char* value;
    int64_t seconds;
  } cases[] = {{"120", 120}, {"1", 1}, {"0", 1800}, {"-5", 1800}, {"soon", 1800}, {"", 1800}};
  for (const auto& c : cases) {
    ASSERT_TRUE(QUARLO::Veldra::TestSupport::SetProductValue(kTaskTimeLimitValue, c.value));
    EXPECT_EQ(TaskTimeLimitSeconds(), c.seconds) << c.value;
  }
}

// The id of a process that has ended (started, waited for and reaped).
pid_t EndedProcessId() {
  QUARLO::Veldra::Platform::Process p;
  EXPECT_EQ(QUARLO::Veldra::Platform::Process::Start("true", {}, {}, &p), 0u);
  // The wait has to come before the id is used: on POSIX systems a child that ended but was not
  // waited for keeps its id, and would still look like an existing process.
  EXPECT_EQ(p.Wait(0xFFFFFFFF), 0u);
  return p.Pid();
}

// An entry counts as ownerless only if its machine is this host and its process id is a usable
// number with no running process behind it. Every other case answers false.
TEST(TaskSelectorHelpersTest, AnEntryWhoseProcessEndedOnThisMachineIsOwnerless) {
  const std::string host = QUARLO::Veldra::GeneralUtilityLib::GetHostName();
  const std::string ended = std::to_string(EndedProcessId());
  const std::string alive = std::to_string(::getpid());
  std::string upper = host;
  // The cast to unsigned char is needed because toupper is undefined for negative char values. The
  // upper-case copy shows that host names are compared without regard to case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The ended id under "elsewhere" must give false, because a process id says nothing about
  // another machine. The ids "0", "x" and a missing one give false as well, so doubt leaves the
  // entry with its owner.
  const struct {
    std::string machine, pid;
    bool gone;
  } cases[] = {
      {host, ended, true}, {upper, ended, true}, {host, alive, false}, {"elsewhere", ended, false},
      {host, "", false},   {host, "0", false},   {host, "x", false},   {"", ended, false},
  };
  for (const auto& c : cases) {
    NameValueMap entry;
    entry["ID"] = "other";
    // An empty string in the table means that the key is left out of the entry, which tests a
    // missing value and not an empty one.
    if (!c.machine.empty()) entry["MachineName"] = c.machine;
    if (!c.pid.empty()) entry["ProcessId"] = c.pid;
    EXPECT_EQ(EntryOwnerGone(entry, host), c.gone) << c.machine << " " << c.pid;
  }
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and no
// status file.
class TaskSelectorTest : public ::testing::Test {
 protected:
  void Write(const std::vector<Entry>& entries) { WriteText(definition_, Definition(entries)); }
  TempFolder dir_;
  // The initialisers call dir_, so dir_ must stay declared above both paths; members are
  // initialised in order of declaration. The two names differ only in extension, which is how the
  // selector gets from the definition to its status file.
  std::string definition_ = dir_.File("svc.DIDef");
  std::string statusPath_ = dir_.File("svc.DIStatus");
};

TEST_F(TaskSelectorTest, InitCreatesTheStatusFileFromTheTemplate) {
  Write({{1, "a.tif", 0, 0, 10, 10, 1, 1}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1) << selector.GetStatus().ToTextString();
  const std::string text = ReadText(statusPath_);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The three leading spaces and the 50 trailing ones are part of the expected file content.
  EXPECT_EQ(text.rfind("   <?xml version=\"1.0\" standalone=\"yes\"?>", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 50), std::string(50, ' '));
  const NameValueMap service = ServiceOf(statusPath_);
  EXPECT_EQ(service.GetValue("Name"), statusPath_);
  EXPECT_EQ(service.GetValue("ActiveSequence"), "0");
  EXPECT_EQ(service.GetValue("ActivePixelSize"), "9999999");
  EXPECT_EQ(service.GetValue("Status"), "Working");
  // A second selector finds the file and leaves it alone.
  TaskSelector second;
  ASSERT_EQ(second.Init(definition_), 1);
  // The whole text is compared, so a second Init that rewrote the file with other content, and so
  // lost claims already recorded, would fail here.
  EXPECT_EQ(ReadText(statusPath_), text);
}

TEST_F(TaskSelectorTest, TasksAreHandedOutInSequenceAndTheBatchCompletes) {
  // Sequence 2 is listed first on purpose: the sequence number decides the order, not the position
  // in the file. The last two numbers multiply to the pixel counts checked below: 2 * 5 = 10 for
  // a.tif and 3 * 4 = 12 for b.tif.
  Write({{2, "b.tif", 0, 0, 10, 10, 3, 4}, {1, "a.tif", 0, 0, 10, 10, 2, 5}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  NameValueMap task;
  ASSERT_EQ(selector.GetNextTask(task), 1);
  EXPECT_EQ(task.GetValue("Sequence"), "1");
  NameValueMap service = ServiceOf(statusPath_);
  EXPECT_EQ(service.GetValue("ActiveSequence"), "1");
  EXPECT_EQ(service.GetValue("TotalItems"), "2");
  EXPECT_FALSE(service.GetValue("StartTime").empty());
  EXPECT_NE(service.GetValue("Processes").find("<CurrentImagePixels>10</CurrentImagePixels>"),
            std::string::npos);
  EXPECT_NE(service.GetValue("Processes").find("<Status>Working</Status>"), std::string::npos);

  // These are set before UpdateTaskStatus so that the finished task carries them; the total time
  // is looked for in the process entry after the next claim.
  selector.SetProperty("ProcessSpeed", "5.000000");
  selector.SetProperty("TotalTime", "2.000000");
  ASSERT_EQ(selector.UpdateTaskStatus(task, false), 1);
  service = ServiceOf(statusPath_);
  EXPECT_NE(service.GetValue("Processes").find("<Status>Idle</Status>"), std::string::npos);
  EXPECT_EQ(service.GetValue("TotalProcessPixels"), "10");

  ASSERT_EQ(selector.GetNextTask(task), 1);
  EXPECT_EQ(task.GetValue("Sequence"), "2");
  service = ServiceOf(statusPath_);
  // The total already includes the task just claimed: 10 from the first plus 12 from the second is
  // 22, before the second one is reported as done.
  EXPECT_NE(service.GetValue("Processes").find("<TotalPixels>22</TotalPixels>"), std::string::npos);
  EXPECT_NE(service.GetValue("Processes").find("<TotalTime>2.000000</TotalTime>"),
            std::string::npos);
  ASSERT_EQ(selector.UpdateTaskStatus(task, false), 1);

  // Nothing left and nobody else working: this process writes the final state.
  ASSERT_EQ(selector.GetNextTask(task), 1);
  // A return of 1 with an empty task means there is nothing to do, as opposed to 0, which reports
  // a failure. Callers have to check both.
  EXPECT_TRUE(task.Empty());
  EXPECT_EQ(selector.GetServiceStatus(true), "Complete");
  service = ServiceOf(statusPath_);
  EXPECT_FALSE(service.GetValue("EndTime").empty());
  EXPECT_FALSE(service.GetValue("Duration").empty());
}

TEST_F(TaskSelectorTest, AFailedTaskFailsTheBatch) {
  Write({{1, "a.tif", 0, 0, 10, 10, 1, 1}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  NameValueMap task;
  ASSERT_EQ(selector.GetNextTask(task), 1);
  // The second argument marks the task as failed: the entry becomes Failed instead of Idle, and
  // the batch status follows without another GetNextTask.
  ASSERT_EQ(selector.UpdateTaskStatus(task, true), 1);
  EXPECT_EQ(selector.GetServiceStatus(true), "Failed");
  EXPECT_NE(ServiceOf(statusPath_).GetValue("Processes").find("<Status>Failed</Status>"),
            std::string::npos);
}

TEST_F(TaskSelectorTest, ADefinitionWithoutTasksCompletesAtOnce) {
  WriteText(definition_, "<DerivedImageDefinition/>");
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  NameValueMap task;
  // Nothing was ever claimed here, so this first call must itself find the list empty and write
  // the final state.
  ASSERT_EQ(selector.GetNextTask(task), 1);
  EXPECT_TRUE(task.Empty());
  EXPECT_EQ(selector.GetServiceStatus(true), "Complete");
}

TEST_F(TaskSelectorTest, AnAbandonedTaskIsTakenOverAndItsOutputRemoved) {
  const std::string output = dir_.File("one.tif");
  WriteText(output, "partial");
  Write({{1, output, 0, 0, 10, 10, 1, 1, "T", "10"},
         {2, dir_.File("two.tif"), 0, 0, 10, 10, 1, 1, "T", "20"}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  // Another process claimed sequence 1 more than 1800 seconds ago and never came back.
  const long long then = static_cast<long long>(std::time(nullptr)) - 1801;
  // This replaces the file that Init made. The entry has no ProcessId, so its age alone can free
  // the task: 1801 seconds is one past the limit of 1800.
  WriteText(statusPath_,
            "<?xml version=\"1.0\"?><Veldra><DerivedRasterStatus><Service><Name>x</Name>"
            "<Processes><Process><ID>dead</ID><MachineName>m</MachineName><DateTime>" +
                std::to_string(then) +
                "</DateTime><Sequence>1</Sequence><PixelSize>10</PixelSize>"
                "<Status>Working</Status></Process></Processes><ActiveSequence>1</ActiveSequence>"
                "<ActivePixelSize>10</ActivePixelSize><Status>Working</Status></Service>"
                "</DerivedRasterStatus></Veldra>");
  NameValueMap task;
  ASSERT_EQ(selector.GetNextTask(task), 1) << selector.GetStatus().ToTextString();
  EXPECT_EQ(task.GetValue("Sequence"), "1");
  // The partial output must be gone before the new owner starts, or leftovers of the dead process
  // could pass for a result.
  EXPECT_FALSE(std::filesystem::exists(output));
  const NameValueMap service = ServiceOf(statusPath_);
  EXPECT_EQ(service.GetValue("ActiveSequence"), "1");
  const std::string processes = service.GetValue("Processes");
  // The old entry stays in the list and only its status changes to Idle. Its time is matched
  // exactly, which shows that the take-over does not refresh it; the new owner gets an entry of
  // its own.
  EXPECT_NE(
      processes.find("<ID>dead</ID><MachineName>m</MachineName><DateTime>" + std::to_string(then) +
                     "</DateTime><Sequence>1</Sequence><PixelSize>10</PixelSize>"
                     "<Status>Idle</Status>"),
      std::string::npos)
      << processes;
  EXPECT_NE(processes.find("<ID>" + selector.GetProcessId() + "</ID>"), std::string::npos);
}

// A status file in which another process works on sequence 1, claimed `age` seconds ago.
std::string StatusWithWorkingEntry(const std::string& machine, const std::string& pid,
                                   long long age) {
  const long long then = static_cast<long long>(std::time(nullptr)) - age;
  // The machine and process id are joined in without XML escaping, so callers must pass plain
  // text.
  return "<?xml version=\"1.0\"?><Veldra><DerivedRasterStatus><Service><Name>x</Name>"
         "<Processes><Process><ID>other</ID><MachineName>" +
         machine + "</MachineName><ProcessId>" + pid + "</ProcessId><DateTime>" +
         std::to_string(then) +
         "</DateTime><Sequence>1</Sequence><PixelSize>10</PixelSize>"
         "<Status>Working</Status></Process></Processes><ActiveSequence>1</ActiveSequence>"
         "<ActivePixelSize>10</ActivePixelSize><Status>Working</Status></Service>"
         "</DerivedRasterStatus></Veldra>";
}

TEST_F(TaskSelectorTest, ATaskWhoseProcessEndedIsTakenOverAtOnce) {
  const std::string output = dir_.File("one.tif");
  WriteText(output, "partial");
  Write({{1, output, 0, 0, 10, 10, 1, 1, "T", "10"},
         {2, dir_.File("two.tif"), 0, 0, 10, 10, 1, 1, "T", "20"}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  // Five seconds is far below the time limit, so the take-over can only come from the ended
  // process id on this host.
  WriteText(statusPath_, StatusWithWorkingEntry(QUARLO::Veldra::GeneralUtilityLib::GetHostName(),
                                                std::to_string(EndedProcessId()), 5));
  NameValueMap task;
  ASSERT_EQ(selector.GetNextTask(task), 1) << selector.GetStatus().ToTextString();
  EXPECT_EQ(task.GetValue("Sequence"), "1");
  EXPECT_FALSE(std::filesystem::exists(output));
  const std::string processes = ServiceOf(statusPath_).GetValue("Processes");
  EXPECT_NE(processes.find("<ID>other</ID>"), std::string::npos);
  EXPECT_NE(processes.find("<Status>Idle</Status>"), std::string::npos) << processes;
  EXPECT_NE(processes.find("<ProcessId>" + std::to_string(::getpid()) + "</ProcessId>"),
            std::string::npos)
      << processes;
}

TEST_F(TaskSelectorTest, TheTakeOverAgeComesFromTheSetting) {
  PrivateSystem system;
  // The setting is written before the selector exists, so it holds whether it is read at Init or
  // at the claim.
  ASSERT_TRUE(QUARLO::Veldra::TestSupport::SetProductValue(kTaskTimeLimitValue, "60"));
  const std::string output = dir_.File("one.tif");
  WriteText(output, "partial");
  Write({{1, output, 0, 0, 10, 10, 1, 1, "T", "10"},
         {2, dir_.File("two.tif"), 0, 0, 10, 10, 1, 1, "T", "20"}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  // Another machine's process, 61 seconds silent: past the 60 seconds of the setting.
  WriteText(statusPath_, StatusWithWorkingEntry("elsewhere", "1", 61));
  NameValueMap task;
  ASSERT_EQ(selector.GetNextTask(task), 1) << selector.GetStatus().ToTextString();
  EXPECT_EQ(task.GetValue("Sequence"), "1");
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(TaskSelectorTest, DerivedRasterEntriesDoNotWaitForCoarserPixelSizes) {
  // This entry carries "D" where the take-over tests carry "T". Its pixel size of 50 is above the
  // active 10, yet it is handed out while the other process is still working.
  Write({{1, "a.tif", 0, 0, 10, 10, 1, 1, "D", "50"}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  // Another live process is working, and the entry is coarser than the active pixel size.
  WriteText(statusPath_,
            "<?xml version=\"1.0\"?><Veldra><DerivedRasterStatus><Service><Name>x</Name>"
            "<Processes><Process><ID>live</ID><DateTime>" +
                std::to_string(static_cast<long long>(std::time(nullptr))) +
                "</DateTime><Sequence>0</Sequence><Status>Working</Status></Process></Processes>"
                "<ActiveSequence>0</ActiveSequence><ActivePixelSize>10</ActivePixelSize>"
                "<Status>Working</Status></Service></DerivedRasterStatus></Veldra>");
  NameValueMap task;
  ASSERT_EQ(selector.GetNextTask(task), 1);
  EXPECT_EQ(task.GetValue("Sequence"), "1");
}

TEST_F(TaskSelectorTest, AMissingStatusFileIsAFailure) {
  Write({{1, "a.tif", 0, 0, 10, 10, 1, 1}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  std::filesystem::remove(statusPath_);
  NameValueMap task;
  EXPECT_EQ(selector.GetNextTask(task), 0);
  EXPECT_TRUE(task.Empty());
  // ASSERT stops the test here because calling back() on an empty list is undefined.
  ASSERT_FALSE(selector.GetStatus().items.empty());
  EXPECT_EQ(selector.GetStatus().items.back().id, kStatusFileNotReadForTask);
}

TEST_F(TaskSelectorTest, AHeldStatusFileIsWaitedFor) {
  Write({{1, "a.tif", 0, 0, 10, 10, 1, 1}});
  TaskSelector selector;
  ASSERT_EQ(selector.Init(definition_), 1);
  // The selector only serves to create the file. Two holders exclude each other even within one
  // process, and the second gets kBusy, a result of its own, until the first closes.
  ExclusiveFile holder;
  ASSERT_EQ(holder.TryOpen(statusPath_), ExclusiveFile::OpenResult::kOpened);
  ExclusiveFile other;
  EXPECT_EQ(other.TryOpen(statusPath_), ExclusiveFile::OpenResult::kBusy);
  holder.Close();
  EXPECT_EQ(other.TryOpen(statusPath_), ExclusiveFile::OpenResult::kOpened);
}

}  // namespace
}  // namespace Editora::Derivo
