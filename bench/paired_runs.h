// Paired timing of our code beside an anchor doing the same work: the two sides run alternately in
// one process, after one untimed warm-up call each, and their medians give ours / anchor; a program
// of such cases runs them through RunPairedBenchmarks, which prints each case's ratio= line.
// Thread-safety: call from the benchmark thread only; the callables are the caller's.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <sched.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::Bench {

// Seconds taken by one call of f, in CPU time of the calling thread: the sides of a paired
// benchmark run on one thread each, and on a shared machine the time the thread waited for a
// processor is no work of either side. Benchmarks whose work runs on other threads or processes
// time with WallSecondsOf.
template <typename F>
double SecondsOf(F&& f) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  f();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
}

// Seconds taken by one call of f, on the wall clock.
template <typename F>
double WallSecondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One side of a pair: returns the seconds of its timed part (set-up such as a fresh dataset stays
// outside), or a negative value when it failed.
struct PairedTimes {
  std::vector<double> ours;
  std::vector<double> anchor;
  bool failed = false;

  [[nodiscard]] static double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
};

// Runs both sides once untimed (unless warmUp is off: sides that start a fresh process each call),
// then `rounds` times each, alternating (anchor first in even rounds, ours first in odd ones, so
// neither side always follows the other).
template <typename Ours, typename Anchor>
PairedTimes RunPaired(int rounds, Ours&& ours, Anchor&& anchor, bool warmUp = true) {
  PairedTimes times;
  if (warmUp && (ours() < 0 || anchor() < 0)) {
    times.failed = true;
    return times;
  }
  for (int r = 0; r < rounds && !times.failed; ++r) {
    double a = 0, o = 0;
    if (r % 2 == 0) {
      a = anchor();
      o = ours();
    } else {
      o = ours();
      a = anchor();
    }
    if (a < 0 || o < 0) times.failed = true;
    times.ours.push_back(o);
    times.anchor.push_back(a);
  }
  return times;
}

// Reports a pair on the benchmark: counters ours and anchor (work units per second, the unit named
// by the label) and ratio = ours / anchor throughput (above 1: we are faster). The benchmark's own
// time is our median time per call.
inline void ReportPaired(benchmark::State& state, const PairedTimes& times, double unitsPerCall,
                         const std::string& unit) {
  if (times.failed) {
    state.SkipWithError("a side failed");
    return;
  }
  const double ours = PairedTimes::Median(times.ours);
  const double anchor = PairedTimes::Median(times.anchor);
  state.SetIterationTime(ours);
  state.SetLabel(unit);
  state.counters["ours"] = ours > 0 ? unitsPerCall / ours : 0.0;
  state.counters["anchor"] = anchor > 0 ? unitsPerCall / anchor : 0.0;
  state.counters["ratio"] = ours > 0 ? anchor / ours : 0.0;
}

// The console reporter of paired benchmarks: after each case's row, a line
// "<case>: ratio=R (ours X, anchor Y <unit>)" from the counters ReportPaired set, so the ratio
// reads the same in every benchmark's output whatever the counters' columns.
class PairedConsoleReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto ratio = run.counters.find("ratio");
      if (run.error_occurred || ratio == run.counters.end()) continue;
      const auto ours = run.counters.find("ours");
      const auto anchor = run.counters.find("anchor");
      char line[512];
      std::snprintf(line, sizeof line, "%s: ratio=%.2f (ours %.4g, anchor %.4g %s)\n",
                    CaseName(run.benchmark_name()).c_str(), ratio->second.value,
                    ours != run.counters.end() ? ours->second.value : 0.0,
                    anchor != run.counters.end() ? anchor->second.value : 0.0,
                    run.report_label.c_str());
      GetOutputStream() << line;
    }
    GetOutputStream().flush();
  }

 private:
  // The case without the run's settings ("/iterations:1", "/manual_time", "/real_time").
  static std::string CaseName(std::string name) {
    for (const char* tail : {"/manual_time", "/real_time"}) {
      const size_t at = name.rfind(tail);
      if (at != std::string::npos) name.erase(at, std::string(tail).size());
    }
    const size_t at = name.find("/iterations:");
    if (at != std::string::npos) {
      const size_t end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }
};

// The main of a paired benchmark program: the usual flags, the console showing each case's
// ratio= line unless another display format is asked for (--benchmark_out writes its own file).
inline int RunPairedBenchmarks(int argc, char** argv) {
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_format=", 0) == 0 && arg != "--benchmark_format=console") {
      console = false;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PairedConsoleReporter reporter;
  if (console) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

// Keeps freed memory in the process (no trimming of the heap, large blocks from the heap too), so
// that a side allocating after the other freed does not pay fresh pages the other gave back.
inline void KeepFreedMemory() {
  (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Keeps every thread of the process, and of the other processes named, those there now and those
// they start while it lives, on `count` processors of the process's allowed set (the one the
// calling thread runs on and the next allowed ones), and gives each thread its own set back when
// it goes (threads started meanwhile get the former set of their process's first thread, or of
// the calling thread in this process). A case whose sides each run a server and clients uses it
// so that both sides' threads share the same processors, a server in a process of its own
// included: on a virtual machine the copy bandwidth between two processors differs by up to twice
// from pair to pair, so where the scheduler put each side's threads would otherwise set the
// ratio. With fewer than two allowed processors it changes nothing.
class SharedProcessors {
 public:
  explicit SharedProcessors(int count = 2, std::vector<pid_t> others = {}) {
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0 || CPU_COUNT(&before_) < 2) return;
    const auto allowed = [this](int cpu) {
      return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &before_);
    };
    int cpu = ::sched_getcpu();
    for (int c = 0; !allowed(cpu); ++c) cpu = c;  // at least two are allowed
    cpu_set_t shared;
    CPU_ZERO(&shared);
    const int wanted = std::clamp(count, 2, CPU_COUNT(&before_));
    for (; CPU_COUNT(&shared) < wanted; cpu = (cpu + 1) % CPU_SETSIZE) {
      if (allowed(cpu)) CPU_SET(cpu, &shared);
    }
    processes_.push_back(0);  // this process
    processes_.insert(processes_.end(), others.begin(), others.end());
    for (const pid_t process : processes_) {
      for (const pid_t tid : Threads(process)) {
        cpu_set_t own;
        if (::sched_getaffinity(tid, sizeof own, &own) != 0) continue;
        if (::sched_setaffinity(tid, sizeof shared, &shared) == 0) saved_.emplace_back(tid, own);
      }
    }
    moved_ = true;
  }
  ~SharedProcessors() {
    if (!moved_) return;
    for (const pid_t process : processes_) {
      const cpu_set_t* fallback = process == 0 ? &before_ : Saved(process);
      for (const pid_t tid : Threads(process)) {
        const cpu_set_t* own = Saved(tid);
        if (own == nullptr) own = fallback;
        if (own != nullptr) (void)::sched_setaffinity(tid, sizeof *own, own);
      }
    }
  }
  SharedProcessors(const SharedProcessors&) = delete;
  SharedProcessors& operator=(const SharedProcessors&) = delete;

 private:
  // The threads of a process (0: this one).
  static std::vector<pid_t> Threads(pid_t process) {
    std::vector<pid_t> tids;
    const std::string path = process == 0 ? std::string("/proc/self/task")
                                          : "/proc/" + std::to_string(process) + "/task";
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return tids;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
    }
    ::closedir(dir);
    return tids;
  }

  const cpu_set_t* Saved(pid_t tid) const {
    for (const auto& [saved, set] : saved_) {
      if (saved == tid) return &set;
    }
    return nullptr;
  }

  cpu_set_t before_{};
  std::vector<pid_t> processes_;
  std::vector<std::pair<pid_t, cpu_set_t>> saved_;
  bool moved_ = false;  // the threads were kept on the shared set
};

// The rounds of a paired benchmark: VELDRA_BENCH_ROUNDS when set (bench/run keeps runs short),
// else the given count.
inline int Rounds(int fallback) {
  const char* text = std::getenv("VELDRA_BENCH_ROUNDS");
  if (text == nullptr) return fallback;
  const int n = std::atoi(text);
  return n > 0 ? n : fallback;
}

}  // namespace QUARLO::Veldra::Bench
