// Hands out the entries of a derived image definition to the processes sharing its status file.
// Not thread-safe: one selector per thread; processes meet only in the exclusively held file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "derived/exclusive_file.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"

namespace Editora::Derivo {

using QUARLO::Veldra::Global::NameValueMap;

// Status ids of the selector.
inline constexpr uint32_t kDefinitionNotRead = 0xF501;
inline constexpr uint32_t kStatusFileMissing = 0xF503;
inline constexpr uint32_t kTakeOverFailed = 0xF504;
inline constexpr uint32_t kStatusFileShortWrite = 0xF505;
inline constexpr uint32_t kStatusFileNotResized = 0xF506;
inline constexpr uint32_t kStatusFileNotReadForTask = 0xF508;
inline constexpr uint32_t kSelectorInitFailed = 0xF509;
inline constexpr uint32_t kProcessEntryNotWritten = 0xF510;
inline constexpr uint32_t kTaskNotHandedOut = 0xF511;
inline constexpr uint32_t kTaskOutcomeNotWritten = 0xF512;
inline constexpr uint32_t kStatusFileReadFailed = 0xF513;
inline constexpr uint32_t kServiceStatusNotRead = 0xF514;
inline constexpr uint32_t kTaskNoLongerOwned = 0xF515;
inline constexpr uint32_t kImageNotPlaced = 0xF516;

// Seconds after which a "Working" entry counts as abandoned, unless the product key's value
// "DerivedImageTakeOverSeconds" (a whole number above 0) says otherwise.
inline constexpr int64_t kTaskTimeLimitSeconds = 1800;
inline constexpr char kTaskTimeLimitValue[] = "DerivedImageTakeOverSeconds";
[[nodiscard]] int64_t TaskTimeLimitSeconds();

// True when an entry claimed at `dateTime` (seconds since 1970, as text) has been working for
// more than `limitSeconds` at `now`.
[[nodiscard]] bool EntryTimedOut(int64_t now, const std::string& dateTime,
                                 int64_t limitSeconds = kTaskTimeLimitSeconds);

// True when a process entry names this machine ("MachineName", without regard to case) and a
// process id ("ProcessId") of a process that no longer exists here.
[[nodiscard]] bool EntryOwnerGone(const NameValueMap& entry, const std::string& machineName);

// "YYYY-MM-DDTHH:MM:SS" in local time, and back (false when the text is not of that form).
[[nodiscard]] std::string LocalTimeText(std::time_t t);
[[nodiscard]] bool ParseLocalTimeText(const std::string& text, std::time_t* t);

// The path with the extension of its file name replaced (a dot in a folder name is not an
// extension).
[[nodiscard]] std::string ReplaceFileExtension(const std::string& path,
                                               const std::string& extension);

// Where a process writes the image of `path` before it is put into place: beside it, named after
// the image and the process ("strip.~OWNER.tif"), so that the files that go with an image (its
// world file, its checksum file) follow the same naming rule.
[[nodiscard]] std::string StagedPath(const std::string& path, const std::string& owner);

// True when a path named by a definition may be written or deleted: not empty and without a
// ".." step that would lead out of the folder it names.
[[nodiscard]] bool IsSafeOutputPath(const std::string& path);

class TaskSelector : public QUARLO::Veldra::Global::Object {
 public:
  TaskSelector();
  ~TaskSelector() override = default;
  TaskSelector(const TaskSelector&) = delete;
  TaskSelector& operator=(const TaskSelector&) = delete;

  // Loads the tasks of the definition and creates the status file when it is missing. 1 on
  // success.
  virtual int Init(const std::string& definitionPath);
  // The next task to work on, or an empty map when nothing is left. 1 on success, 0 on failure.
  virtual int GetNextTask(NameValueMap& task);
  // Records the outcome of a task. 1 after a complete write.
  virtual int UpdateTaskStatus(const NameValueMap& task, bool failed);

  enum class Outcome {
    kRecorded,     // the file holds the outcome
    kLost,         // the task is no longer this process's (taken over): nothing was changed
    kNotRecorded,  // the file could not be read or written (the reason is in the status)
  };
  // Records the outcome of a task while holding the status file, once the file still shows the
  // task as this process's work. When the task succeeded, `place` (when given) first puts its
  // image into place; a placement that fails (false, the reason in *error) makes the outcome a
  // failure and sets *failed. A task another process has taken over is left to that process.
  // A finished batch stays finished.
  Outcome RecordTaskOutcome(const NameValueMap& task, bool* failed,
                            const std::function<bool(std::string* error)>& place);
  // The batch's "Status", read from the file first when asked.
  virtual std::string GetServiceStatus(bool reread);

  // Appends the definition's Raster entries to the task list; always true.
  bool LoadDIDef(const std::string& path);

  [[nodiscard]] const std::vector<NameValueMap>& GetTasks() const { return tasks_; }
  [[nodiscard]] const std::string& GetProcessId() const { return processId_; }
  [[nodiscard]] const std::string& GetStatusFilePath() const { return statusFilePath_; }

 private:
  enum class Others { kFree, kWorking, kFailed, kTakenOver };

  bool OpenStatusFile(bool keepOpen);
  std::vector<NameValueMap> ReadProcesses() const;
  static std::string WriteProcesses(const std::vector<NameValueMap>& processes);
  // 1 complete; otherwise the failure is in the status and 0 comes back.
  int WriteDocument();
  int Claim(const NameValueMap& task);
  Others CheckOtherProcesses();
  // Reports, once for each, the live processes the last check found working; and how long to
  // sleep before looking again: at most `longest`, less when a take-over falls due sooner.
  int ReportWaiting(int longest);
  bool TakeOver(const NameValueMap& dead, bool ownerGone);
  void WaitForEnd();
  int WriteFinalState(bool failed);

  std::string processId_;
  std::string machineName_;
  std::string definitionPath_;
  std::string statusFilePath_;
  std::string statusText_;
  NameValueMap serviceMap_;
  uint32_t activeSequence_ = 0;
  double activePixelSize_ = 0;
  std::string serviceStatus_;
  std::vector<NameValueMap> tasks_;
  uint32_t taskCount_ = 0;
  NameValueMap takeOverTask_;
  bool finished_ = false;
  std::string serviceName_;
  int64_t totalPixels_ = 0;
  int64_t timeLimitSeconds_ = kTaskTimeLimitSeconds;
  std::vector<NameValueMap> workingOthers_;  // found by the last check, not yet taken over
  std::set<std::string> waitsReported_;      // process id and claim of each wait reported
  ExclusiveFile file_;
};

}  // namespace Editora::Derivo
