// Task selection through the shared status file.
#include "derived/task_selector.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "derived/didef_reader.h"
#include "platform/base/os_path.h"
#include "platform/process/process.h"
#include "platform/xml/document.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace Editora::Derivo {
namespace {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

constexpr int kOpenRetryMilliseconds = 2000;
constexpr int kCoarserTaskWaitMilliseconds = 3000;
constexpr int kEndOfBatchWaitMilliseconds = 10000;
constexpr char kDeclaration[] = "<?xml version=\"1.0\" standalone=\"yes\"?>";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Blanks(size_t n) { return std::string(n, ' '); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string OwnProcessId() {
  return std::to_string(static_cast<long long>(QUARLO::Veldra::Platform::CurrentProcessId()));
}

// The status file as it is first created.
std::string StatusTemplate(const std::string& name) {
  // The starting values let the first task through at once: sequence 0 makes task 1 the next one,
  // and a pixel size of 9999999 is larger than ordinary tasks have, so the wait for a larger pixel
  // size in GetNextTask does not apply.
  std::string t;
  t += Blanks(3) + kDeclaration;
  t += Blanks(25) + "<Veldra>";
  t += Blanks(58) + "<DerivedRasterStatus>";
  t += Blanks(46) + "<Service>";
  t += Blanks(62) + "<Name>" + QUARLO::Veldra::Platform::Xml::EscapeXmlText(name) + "</Name>";
  t += Blanks(52) + "<Edition></Edition>";
  t += Blanks(48) + "<Processes></Processes>";
  t += Blanks(44) + "<ActiveSequence>0</ActiveSequence>";
  t += Blanks(31) + "<ActivePixelSize>9999999</ActivePixelSize>";
  t += Blanks(29) + "<Status>Working</Status>";
  t += Blanks(44) + "</Service>";
  t += Blanks(57) + "</DerivedRasterStatus>";
  t += Blanks(41) + "</Veldra>";
  t += Blanks(50);
  return t;
}

}  // namespace

int64_t TaskTimeLimitSeconds() {
  const std::string text = QUARLO::Veldra::GeneralUtilityLib::GetRegistryString(
      QUARLO::Veldra::GeneralUtilityLib::kProductRegistryKey, kTaskTimeLimitValue);
  // A zero or negative setting falls back to the built-in limit, so a configured value cannot make
  // entries expire at once.
  const long value = StringUtility::toLong(text, 0);
  return value > 0 ? static_cast<int64_t>(value) : kTaskTimeLimitSeconds;
}

bool EntryTimedOut(int64_t now, const std::string& dateTime, int64_t limitSeconds) {
  // The comparison is strict: with a limit of 600, an entry stamped 1000 still counts at 1600 and
  // has expired at 1601. ReportWaiting adds one second for the same reason.
  return now - StringUtility::toLong(dateTime, 0) > limitSeconds;
}

bool EntryOwnerGone(const NameValueMap& entry, const std::string& machineName) {
  // A process id means something just on the machine that issued it. Entries from other machines
  // therefore answer false and are given up through the time limit alone. The same holds when the
  // id is missing or has been reused by a running process.
  if (!StringUtility::isEqualString(entry.GetValue("MachineName"), machineName, true)) return false;
  const long pid = StringUtility::toLong(entry.GetValue("ProcessId"), 0);
  return pid > 0 && !QUARLO::Veldra::Platform::ProcessExists(static_cast<pid_t>(pid));
}

std::string LocalTimeText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return StringUtility::printToString("%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                      local.tm_sec);
}

// Reverses LocalTimeText. The text carries no time zone, so both directions must run under the
// same zone settings to give the original time back.
bool ParseLocalTimeText(const std::string& text, std::time_t* t) {
  std::tm local{};
  int consumed = 0;
  // %n stores how many characters were read and does not count towards the six fields. Comparing
  // it with the size rejects trailing text: "2024-03-05T10:20:30" consumes all 19 characters,
  // while one more would fail.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size()) {
    return false;
  }
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // -1 leaves it to mktime to work out whether daylight saving applied at that time; 0 would shift
  // summer times by the saving.
  local.tm_isdst = -1;
  *t = std::mktime(&local);
  return *t != static_cast<std::time_t>(-1);
}

std::string ReplaceFileExtension(const std::string& path, const std::string& extension) {
  // A dot counts as the start of an extension just when it follows the last separator: "a/b.xml"
  // with "DIStatus" gives "a/b.DIStatus", but "a.b/c" gives "a.b/c.DIStatus". An empty extension
  // strips the old one.
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  std::string result = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
  if (!extension.empty()) result += "." + extension;
  return result;
}

// The owner goes before the extension, so "out/t.tif" for owner 42 becomes "out/t.~42.tif". The
// folder and extension stay the same, and two owners of one task do not write to the same name.
// TakeOver rebuilds this name to find leftovers, so the scheme must stay the same for all
// processes.
std::string StagedPath(const std::string& path, const std::string& owner) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? path.substr(0, dot) : path;
  return stem + ".~" + owner + (hasExtension ? path.substr(dot) : std::string());
}

bool IsSafeOutputPath(const std::string& path) {
  if (QUARLO::Veldra::GeneralUtilityLib::chopSpaces(path).empty()) return false;
  // Compares whole path steps, so "a/../b" is refused while "a..b/c" passes. Absolute paths are
  // accepted.
  for (const std::string& step : QUARLO::Veldra::GeneralUtilityLib::split(path, "\\/")) {
    if (step == "..") return false;
  }
  return true;
}

// The selector's own identity is a fresh UUID, not the operating system's process id, because
// processes on several machines may share one status file. The system id is written separately,
// for EntryOwnerGone.
TaskSelector::TaskSelector()
    : processId_(QUARLO::Veldra::GeneralUtilityLib::CreateUUID()),
      machineName_(QUARLO::Veldra::GeneralUtilityLib::GetHostName()) {}

bool TaskSelector::LoadDIDef(const std::string& path) {
  std::string error;
  // The count before reading shows whether this file added anything. Entries completed before a
  // parse error are used, and the error is reported when there were none.
  const size_t before = tasks_.size();
  if (!ReadDerivedImageEntries(path, tasks_, error) && tasks_.size() == before) {
    status.Prepend(
        kDefinitionNotRead,
        StringUtility::printToString("Fatal error while reading DIDef file '%s'", path.c_str()), "",
        error);
  }
  if (tasks_.empty()) {
    status.Prepend(0,
                   StringUtility::printToString(
                       "The DIDef file '%s' does not contain any information on derived images. "
                       "No derived images found.",
                       path.c_str()),
                   "");
  }
  return true;
}

int TaskSelector::Init(const std::string& definitionPath) {
  status.Clear("Derivo.TaskSelector.Init");
  try {
    definitionPath_ = definitionPath;
    // The status file sits beside the definition and takes its name from it, which is how
    // processes given the same definition come to share one.
    statusFilePath_ = ReplaceFileExtension(definitionPath, "DIStatus");
    tasks_.clear();
    (void)LoadDIDef(definitionPath);
    // Kept apart from the list because tasks_ is emptied when the batch ends, while Claim needs
    // the original number for TotalItems.
    taskCount_ = static_cast<uint32_t>(tasks_.size());
    serviceName_ = GetProperty("ServiceName");
    timeLimitSeconds_ = TaskTimeLimitSeconds();
    if (QUARLO::Veldra::GeneralUtilityLib::FileExists(statusFilePath_)) return 1;
    bool existed = false;
    if (!ExclusiveFile::CreateWith(statusFilePath_, StatusTemplate(statusFilePath_), &existed)) {
      // Several processes may start together and find no file. Losing the race to create it counts
      // as success, since the winner's file is complete as soon as its name appears.
      if (existed || QUARLO::Veldra::GeneralUtilityLib::FileExists(statusFilePath_)) return 1;
      status.Append(kStatusFileMissing, "Status file does not exist", "");
      return 0;
    }
    return 1;
  } catch (...) {
    status.Append(kSelectorInitFailed,
                  StringUtility::printToString("Fatal error while initializing the didef file '%s'",
                                               definitionPath.c_str()),
                  "");
    return 0;
  }
}

// Loads the shared state into the members, replacing what they held. With keepOpen the lock stays
// held on success, so a caller can read, change and write without another process coming between;
// that caller must close the file. Failures close it here.
bool TaskSelector::OpenStatusFile(bool keepOpen) {
  try {
    const ExclusiveFile::OpenResult r = file_.Open(statusFilePath_, kOpenRetryMilliseconds);
    if (r != ExclusiveFile::OpenResult::kOpened) {
      status.Append(kStatusFileMissing, "Status file does not exist", "");
      return false;
    }
    std::string text;
    if (!file_.ReadAll(text)) {
      file_.Close();
      status.Append(kStatusFileReadFailed, "Fatal error while reading status file", "");
      return false;
    }
    statusText_ = text;
    NameValueMap service;
    if (service.LoadXml(text, "//Veldra/DerivedRasterStatus/Service") == 0) {
      file_.Close();
      status.Append(kStatusFileReadFailed, "Fatal error while reading status file", "");
      return false;
    }
    serviceMap_ = service;
    activeSequence_ = StringUtility::toULong(serviceMap_.GetValue("ActiveSequence"), 0);
    activePixelSize_ = StringUtility::toDouble(serviceMap_.GetValue("ActivePixelSize"), 0);
    serviceStatus_ = serviceMap_.GetValue("Status");
    if (!keepOpen) file_.Close();
    return true;
  } catch (...) {
    file_.Close();
    status.Append(kStatusFileReadFailed, "Fatal error while reading status file", "");
    return false;
  }
}

std::vector<NameValueMap> TaskSelector::ReadProcesses() const {
  std::vector<NameValueMap> processes;
  pugi::xml_document doc;
  // The stored value is a run of sibling Process elements, which has no single root, so one is
  // wrapped around it for parsing.
  const std::string markup = "<Processes>" + serviceMap_.GetValue("Processes") + "</Processes>";
  if (!doc.load_buffer(markup.data(), markup.size())) return processes;
  // The entries are copies. A change reaches the file after WriteProcesses puts the list back into
  // serviceMap_ and WriteDocument saves it.
  for (pugi::xml_node p : doc.document_element().children("Process")) {
    std::ostringstream out;
    p.print(out, "", pugi::format_raw);
    NameValueMap entry;
    if (entry.LoadXml(out.str(), "") != 0) processes.push_back(entry);
  }
  return processes;
}

std::string TaskSelector::WriteProcesses(const std::vector<NameValueMap>& processes) {
  std::string markup;
  for (const NameValueMap& p : processes) markup += p.ToXmlString("Process");
  return markup;
}

// Needs the file still open from OpenStatusFile(true), because it writes back the whole service
// map. Without the lock held since that read, another process's update would be overwritten.
int TaskSelector::WriteDocument() {
  const std::string text = std::string(kDeclaration) + "<Veldra><DerivedRasterStatus>" +
                           serviceMap_.ToXmlString("Service") + "</DerivedRasterStatus></Veldra>";
  const int r = file_.Replace(text);
  if (r < 0) {
    status.Append(kStatusFileNotResized, "Resizing the status file failed", "");
    return 0;
  }
  if (r == 0) {
    status.Append(kStatusFileShortWrite, "Could not write to the status file", "");
    return 0;
  }
  statusText_ = text;
  return 1;
}

// Records the task as this process's and advances the shared position. It runs under the lock
// taken by GetNextTask, so no other process can read the old ActiveSequence in between and pick
// the same task.
int TaskSelector::Claim(const NameValueMap& task) {
  try {
    NameValueMap entry;
    entry["ID"] = processId_;
    entry["MachineName"] = machineName_;
    entry["ProcessId"] = OwnProcessId();
    entry["DateTime"] = StringUtility::printToString("%lld", static_cast<long long>(Now()));
    entry["Sequence"] = task.GetValue("Sequence");
    entry["PixelSize"] = task.GetValue("PixelSize");
    // Widened before multiplying: 100000 by 50000 is 5000000000, which does not fit in 32 bits.
    const uint64_t pixels = uint64_t{StringUtility::toULong(task.GetValue("NCols"), 0)} *
                            StringUtility::toULong(task.GetValue("NRows"), 0);
    entry["CurrentImagePixels"] =
        StringUtility::printToString("%llu", static_cast<unsigned long long>(pixels));
    totalPixels_ += static_cast<int64_t>(pixels);
    entry["TotalPixels"] =
        StringUtility::printToString("%lld", static_cast<long long>(totalPixels_));
    entry["Status"] = "Working";
    entry["ProcessSpeed"] = GetProperty("ProcessSpeed");
    if (!GetProperty("TotalTime").empty()) {
      // STotalTime carries the running sum from claim to claim: times of 12.5 and then 7.5 record
      // 12.5 and then 20. TotalTime is not reset here, so whatever it holds at the next claim is
      // added again.
      const double total = StringUtility::toDouble(GetProperty("TotalTime"), 0) +
                           StringUtility::toDouble(GetProperty("STotalTime"), 0);
      entry["TotalTime"] = StringUtility::printToString("%lf", total);
      SetProperty("STotalTime", entry["TotalTime"]);
    }
    std::vector<NameValueMap> processes = ReadProcesses();
    bool replaced = false;
    // This process's earlier entry is overwritten, so it keeps a single entry whose totals cover
    // all its claims. RecordTaskOutcome relies on that when it sums over the entries.
    for (NameValueMap& p : processes) {
      if (StringUtility::isEqualString(p.GetValue("ID"), processId_, true)) {
        p = entry;
        replaced = true;
      }
    }
    if (!replaced) processes.push_back(entry);
    serviceMap_["Processes"] = WriteProcesses(processes);
    serviceMap_["ActiveSequence"] = task.GetValue("Sequence");
    serviceMap_["ActivePixelSize"] = task.GetValue("PixelSize");
    serviceMap_["Status"] = "Working";
    // An empty StartTime marks the first claim of the batch; later claims by any process leave the
    // start and item count as they are.
    if (serviceMap_.GetValue("StartTime").empty()) {
      serviceMap_["StartTime"] = LocalTimeText(std::time(nullptr));
      serviceMap_["TotalItems"] = StringUtility::printToString("%lu", (unsigned long)taskCount_);
      if (serviceMap_.GetValue("Name").empty()) serviceMap_["Name"] = serviceName_;
    }
    return WriteDocument();
  } catch (...) {
    status.Append(kProcessEntryNotWritten, "Fatal error occurred while updating the status file",
                  "");
    return 0;
  }
}

// Sums up the other entries, own entry skipped. A successful takeover ends the scan at once;
// otherwise a working process outweighs a failed one, and Idle entries count as neither. The file
// must be open and locked, because a takeover writes to it.
TaskSelector::Others TaskSelector::CheckOtherProcesses() {
  try {
    bool working = false;
    bool failed = false;
    workingOthers_.clear();
    for (const NameValueMap& p : ReadProcesses()) {
      if (StringUtility::isEqualString(p.GetValue("ID"), processId_, true)) continue;
      if (StringUtility::isEqualString(p.GetValue("Status"), "Working", true)) {
        working = true;
        // An entry is abandoned after the time limit, or at once when its process is known to
        // have ended on this machine.
        const bool ownerGone = EntryOwnerGone(p, machineName_);
        // If the takeover fails, the entry falls through and is counted as still working, so the
        // caller waits and tries again.
        if ((ownerGone || EntryTimedOut(Now(), p.GetValue("DateTime"), timeLimitSeconds_)) &&
            TakeOver(p, ownerGone)) {
          return Others::kTakenOver;
        }
        workingOthers_.push_back(p);
      }
      if (StringUtility::isEqualString(p.GetValue("Status"), "Failed", true)) failed = true;
    }
    return working ? Others::kWorking : failed ? Others::kFailed : Others::kFree;
  } catch (...) {
    return Others::kFree;
  }
}

// Logs whom this process waits for and returns how long to sleep. It uses the list left by the
// last CheckOtherProcesses.
int TaskSelector::ReportWaiting(int longest) {
  int64_t due = 0;
  for (const NameValueMap& p : workingOthers_) {
    const int64_t claimed = StringUtility::toLong(p.GetValue("DateTime"), 0);
    // The first second at which EntryTimedOut answers true: claimed at 1000 with a limit of 600
    // gives 1601.
    const int64_t takeOver = claimed + timeLimitSeconds_ + 1;
    if (due == 0 || takeOver < due) due = takeOver;
    // The key joins the id and the claim time, so repeated polls log one claim once, while a later
    // claim by the same process is reported anew.
    if (!waitsReported_.insert(p.GetValue("ID") + "@" + p.GetValue("DateTime")).second) continue;
    std::string holder = "process " + p.GetValue("ID");
    if (!p.GetValue("ProcessId").empty()) {
      holder +=
          " (process id " + p.GetValue("ProcessId") + " on '" + p.GetValue("MachineName") + "')";
    }
    ReportText("Derivo.TaskSelector.Wait",
               "Waiting for " + holder + ", working on task '" + p.GetValue("Sequence") +
                   "'; the task is taken over at " +
                   LocalTimeText(static_cast<std::time_t>(takeOver)) + " unless it ends first.");
  }
  if (due == 0) return longest;
  const int64_t untilDue = (due - Now()) * 1000;
  // Sleeps until the earliest takeover is due, within bounds. With a longest wait of 3000, a
  // takeover due in 2 seconds gives 2000, one due in 60 gives 3000, and one already past gives
  // 1000. longest must be at least 1000, or the clamp bounds would cross.
  return static_cast<int>(std::clamp<int64_t>(untilDue, 1000, longest));
}

bool TaskSelector::TakeOver(const NameValueMap& dead, bool ownerGone) {
  try {
    ReportText("Derivo.TaskSelector.TakeOverTask",
               ownerGone ? "The process working on task '" + dead.GetValue("Sequence") +
                               "' has ended. Taking over task."
                         : "Time limit exceeded for task '" + dead.GetValue("Sequence") +
                               "'. Taking over task.");
    std::vector<NameValueMap> processes = ReadProcesses();
    bool mine = false;
    for (NameValueMap& p : processes) {
      if (StringUtility::isEqualString(p.GetValue("ID"), dead.GetValue("ID"), true)) {
        // Idle takes the task away from its former owner. Should that process return,
        // RecordTaskOutcome finds no working entry for it and answers kLost.
        p["Status"] = "Idle";
      } else if (StringUtility::isEqualString(p.GetValue("ID"), processId_, true)) {
        mine = true;
      }
    }
    NameValueMap entry;
    entry["ID"] = processId_;
    entry["MachineName"] = machineName_;
    entry["ProcessId"] = OwnProcessId();
    entry["DateTime"] = StringUtility::printToString("%lld", static_cast<long long>(Now()));
    entry["Sequence"] = dead.GetValue("Sequence");
    entry["PixelSize"] = dead.GetValue("PixelSize");
    entry["Status"] = "Working";
    entry["ProcessSpeed"] = "";
    for (NameValueMap& p : processes) {
      if (StringUtility::isEqualString(p.GetValue("ID"), processId_, true)) {
        // Merged key by key instead of replaced, so values missing from the new entry, such as
        // TotalPixels and TotalTime, survive.
        for (const auto& [key, value] : entry) p[key] = value;
      }
    }
    if (!mine) processes.push_back(entry);
    serviceMap_["Processes"] = WriteProcesses(processes);
    // Files are deleted after the new ownership is recorded. If the write fails, the former
    // owner's output is left alone.
    if (WriteDocument() == 0) return false;
    for (const NameValueMap& task : tasks_) {
      if (!StringUtility::isEqualString(task.GetValue("Sequence"), dead.GetValue("Sequence"), true))
        continue;
      takeOverTask_ = task;
      const std::string source = task.GetValue("Source");
      if (IsSafeOutputPath(source)) {
        (void)::unlink(QUARLO::Veldra::Platform::ToOsPath(source).c_str());
        // What the dead process had written of the image and not yet put into place.
        const std::string staged = StagedPath(source, dead.GetValue("ID"));
        // The staged name ends in the image's extension, so replacing it finds the companions:
        // "t.~ID.tif" leads to "t.~ID.tfw" and "t.~ID.DIInfo". Missing files do no harm, as the
        // results are ignored.
        for (const std::string& leftover :
             {staged, staged + ".writing", ReplaceFileExtension(staged, "tfw"),
              ReplaceFileExtension(staged, "DIInfo")}) {
          (void)::unlink(QUARLO::Veldra::Platform::ToOsPath(leftover).c_str());
        }
      }
    }
    return true;
  } catch (...) {
    status.Append(kTakeOverFailed, "Fatal error occurred while taking over task", "");
    return false;
  }
}

int TaskSelector::WriteFinalState(bool failed) {
  // Tells GetNextTask that the batch has ended, as opposed to WaitForEnd returning with a task
  // taken over.
  finished_ = true;
  if (failed) {
    serviceMap_["Status"] = "Failed";
  } else {
    serviceMap_["Status"] = "Complete";
    const std::time_t end = std::time(nullptr);
    serviceMap_["EndTime"] = LocalTimeText(end);
    std::time_t start = 0, endRead = 0;
    // Duration is left out when StartTime cannot be read. The speed needs a duration above zero,
    // which avoids dividing by zero in very short batches: 1000000 pixels in 40 seconds give
    // 25000.
    if (ParseLocalTimeText(serviceMap_.GetValue("StartTime"), &start) &&
        ParseLocalTimeText(serviceMap_.GetValue("EndTime"), &endRead)) {
      const long long duration = static_cast<long long>(endRead - start);
      serviceMap_["Duration"] = StringUtility::printToString("%lld", duration);
      if (duration > 0) {
        const long long pixels = static_cast<long long>(
            StringUtility::toDouble(serviceMap_.GetValue("TotalProcessPixels"), 0));
        serviceMap_["ProcessSpeed"] = StringUtility::printToString("%lld", pixels / duration);
      }
    }
  }
  const int written = WriteDocument();
  if (written != 0) tasks_.clear();
  return written;
}

void TaskSelector::WaitForEnd() {
  try {
    takeOverTask_.Clear();
    for (;;) {
      const Others others = CheckOtherProcesses();
      if (others == Others::kTakenOver) return;
      if (others == Others::kWorking) {
        // The lock must be dropped before sleeping, or the processes being waited for could not
        // record their outcome. Reopening reads the file again, so the next check sees their
        // changes.
        file_.Close();
        Sleep(ReportWaiting(kEndOfBatchWaitMilliseconds));
        if (!OpenStatusFile(true)) return;
        continue;
      }
      (void)WriteFinalState(others == Others::kFailed);
      return;
    }
  } catch (...) {
    takeOverTask_.Clear();
  }
}

// Returns 1 with a filled task when there is work, 1 with an empty task when there is none left,
// and 0 on failure. The lock is held from reading the position to writing the claim, and released
// for sleeping.
int TaskSelector::GetNextTask(NameValueMap& task) {
  try {
    for (;;) {
      task.Clear();
      if (!OpenStatusFile(true)) {
        file_.Close();
        status.Append(kStatusFileNotReadForTask, "failed to read the status file", "");
        return 0;
      }
      const NameValueMap* next = nullptr;
      for (const NameValueMap& t : tasks_) {
        // Tasks are handed out strictly by number, so sequences must run on without gaps; a
        // missing number looks like the end of the list.
        if (StringUtility::toULong(t.GetValue("Sequence"), 0) == activeSequence_ + 1) {
          next = &t;
          break;
        }
      }
      if (next != nullptr) {
        task = *next;
        // A step up in pixel size waits until no other process is working: with an active size of
        // 2, a task of size 4 waits and another of size 2 does not. Method "D" tasks skip the
        // wait. A failed process does not hold the task back.
        if (!StringUtility::isEqualString(task.GetValue("DerivationMethod"), "D", true) &&
            StringUtility::toDouble(task.GetValue("PixelSize"), 0) > activePixelSize_) {
          const Others others = CheckOtherProcesses();
          if (others == Others::kTakenOver) {
            task = takeOverTask_;
            file_.Close();
            return 1;
          }
          if (others == Others::kWorking) {
            file_.Close();
            Sleep(ReportWaiting(kCoarserTaskWaitMilliseconds));
            // Starts over from the file, because another process may have claimed this task during
            // the sleep.
            continue;
          }
        }
        const int claimed = task.Empty() ? 1 : Claim(task);
        file_.Close();
        return claimed;
      }
      if (StringUtility::isEqualString(serviceStatus_, "Complete", true)) {
        tasks_.clear();
        file_.Close();
        return 1;
      }
      // Reset so that a true value afterwards can have come just from WaitForEnd. If it stays
      // false, the task is the one taken over, or empty when the status file could not be
      // reopened.
      finished_ = false;
      WaitForEnd();
      if (!finished_) task = takeOverTask_;
      file_.Close();
      return 1;
    }
  } catch (...) {
    file_.Close();
    status.Append(kTaskNotHandedOut, "Fatal error occurred while getting task", "");
    return 0;
  }
}

int TaskSelector::UpdateTaskStatus(const NameValueMap& task, bool failed) {
  return RecordTaskOutcome(task, &failed, nullptr) == Outcome::kRecorded ? 1 : 0;
}

// Puts the image in place and records the result under one lock, after checking that this process
// still holds the task, so a takeover cannot slip in between. failed must not be null; it is set
// to true when placing fails, which tells the caller.
TaskSelector::Outcome TaskSelector::RecordTaskOutcome(
    const NameValueMap& task, bool* failed, const std::function<bool(std::string*)>& place) {
  try {
    if (!OpenStatusFile(true)) return Outcome::kNotRecorded;
    std::vector<NameValueMap> processes = ReadProcesses();
    if (processes.empty()) {
      file_.Close();
      return Outcome::kNotRecorded;
    }
    const std::string sequence = task.GetValue("Sequence");
    // Points into the processes vector, so nothing may be added to or removed from it until the
    // entry has been updated.
    NameValueMap* own = nullptr;
    std::string holder;
    for (NameValueMap& p : processes) {
      const bool working = StringUtility::isEqualString(p.GetValue("Status"), "Working", true);
      const bool onTask = StringUtility::isEqualString(p.GetValue("Sequence"), sequence, true);
      if (StringUtility::isEqualString(p.GetValue("ID"), processId_, true)) {
        if (working && onTask) own = &p;
      } else if (working && onTask) {
        holder = p.GetValue("ProcessId").empty() ? "process " + p.GetValue("ID")
                                                 : "process id " + p.GetValue("ProcessId") +
                                                       " on '" + p.GetValue("MachineName") + "'";
      }
    }
    if (own == nullptr) {
      // Taken over while this process was away: the image and the outcome are the new owner's.
      file_.Close();
      status.Append(kTaskNoLongerOwned,
                    "Task '" + sequence + "' is no longer this process's" +
                        (holder.empty() ? std::string() : " (" + holder + " took it over)") +
                        "; its image and its outcome are left to the process that holds it.",
                    "");
      return Outcome::kLost;
    }
    std::string error;
    // Placing comes before the status is chosen, so an image that could not be moved is recorded
    // as Failed. If writing the file fails later, the image is already in place although the
    // answer is kNotRecorded.
    if (!*failed && place && !place(&error)) {
      *failed = true;
      status.Append(kImageNotPlaced, error, "");
    }
    long long pixels = 0;
    double seconds = 0;
    for (NameValueMap& p : processes) {
      // Entries hold running totals per process, so adding them gives the batch: 300 and 500 make
      // 800. After a failure both sums stay zero and are written that way.
      if (!*failed) {
        pixels += static_cast<long long>(StringUtility::toDouble(p.GetValue("TotalPixels"), 0));
        seconds += StringUtility::toDouble(p.GetValue("TotalTime"), 0);
      }
    }
    (*own)["Status"] = *failed ? "Failed" : "Idle";
    (*own)["ProcessSpeed"] = GetProperty("ProcessSpeed");
    serviceMap_["Processes"] = WriteProcesses(processes);
    // A batch that has ended stays as it ended.
    if (!StringUtility::isEqualString(serviceStatus_, "Complete", true)) {
      serviceMap_["Status"] = *failed ? "Failed" : "Working";
    }
    serviceMap_["TotalProcessPixels"] = StringUtility::printToString("%lld", pixels);
    serviceMap_["TotalProcessTime"] = StringUtility::printToString("%lf", seconds);
    const int written = WriteDocument();
    file_.Close();
    return written != 0 ? Outcome::kRecorded : Outcome::kNotRecorded;
  } catch (...) {
    file_.Close();
    status.Append(kTaskOutcomeNotWritten, "Fatal error occurred", "");
    return Outcome::kNotRecorded;
  }
}

std::string TaskSelector::GetServiceStatus(bool reread) {
  try {
    // Without reread, or when reading fails, the answer is the status from the last successful
    // read; states this process wrote since then are not reflected.
    if (reread && !OpenStatusFile(false)) return serviceStatus_;
    return serviceStatus_;
  } catch (...) {
    status.Append(kServiceStatusNotRead, "Could not get Status info", "");
    return std::string();
  }
}

}  // namespace Editora::Derivo
