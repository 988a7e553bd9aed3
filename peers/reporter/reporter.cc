/*
 * Takes lines from the clients of one or more named pipes and adds them, with the time, to a
 * size-limited log file, standard output or both. Start must succeed before Run does anything. Run
 * then keeps one thread per pipe accepting clients, and each client gets a thread that reads its
 * lines and passes them to Append. Those threads meet in Append, where logMutex_ guards the file,
 * its size and the failure state. Stop only sets a flag, which the loops look at between short
 * waits.
 */
#include "peers/reporter/reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>

namespace QUARLO::Veldra::Reporter {

namespace {
// How often the serving loops look at the stop flag.
constexpr int kStopCheckMs = 100;
// The longest line kept whole; the rest of a longer one is dropped.
constexpr size_t kMaxLineBytes = 64u << 10;

// "YYYY-MM-DD HH:MM:SS.mmm", local time.
std::string TimeStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  1000;
  std::tm local{};
  // The variant with a caller's buffer is needed, as client threads get here at the same time,
  // before Append takes the lock.
  localtime_r(&seconds, &local);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
  return text;
}

// A write may take only part of the bytes, so the loop goes on from done: if 60 of 100 are taken,
// the next turn offers 40. An interrupted call is repeated.
bool WriteAll(int fd, const std::string& bytes, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? std::strerror(errno) : "nothing written";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

Reporter::Reporter(ReporterOptions options) : options_(std::move(options)) {}

Reporter::~Reporter() {
  // Stop does not wait for the threads, so Run must have returned before the object is destroyed.
  Stop();
  if (logFd_ >= 0) ::close(logFd_);
}

bool Reporter::OpenLog(std::string* error) {
  logFd_ = ::open(options_.logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (logFd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // An existing log is continued, so its present size counts towards the cap.
  logBytes_ = ::fstat(logFd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

void Reporter::RotateLog() {
  // The log in use becomes <log>.1, <log>.1 becomes <log>.2, ...; the oldest beyond the count
  // goes.
  ::close(logFd_);
  // Makes Append open a new file under the old name and count its size afresh.
  logFd_ = -1;
  const std::string& log = options_.logFile;
  auto numbered = [&](uint32_t i) { return log + "." + std::to_string(i); };
  if (options_.logFiles == 0) {
    ::unlink(log.c_str());
  } else {
    ::unlink(numbered(options_.logFiles).c_str());
    // Goes from the highest number down so that no rename replaces a log not yet moved: with 3
    // kept, .2 becomes .3, then .1 becomes .2.
    for (uint32_t i = options_.logFiles; i > 1; --i) {
      (void)::rename(numbered(i - 1).c_str(), numbered(i).c_str());
    }
    (void)::rename(log.c_str(), numbered(1).c_str());
  }
  // The next write opens a new log.
}

// Counts each failed line but prints only the first of a run. The caller holds logMutex_.
void Reporter::LogFailure(const std::string& reason) {
  ++failed_;
  if (!failing_) {
    std::fprintf(stderr, "reporter: cannot write the log %s: %s\n", options_.logFile.c_str(),
                 reason.c_str());
  }
  failing_ = true;
}

bool Reporter::Start(std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    // Gives up the pipes already created when a later step fails.
    servers_.clear();
    return false;
  };
  if (options_.pipeNames.empty()) return fail("no pipe to serve");
  std::string reason;
  if (!options_.logFile.empty() && !OpenLog(&reason)) {
    return fail("cannot open the log file " + options_.logFile + ": " + reason);
  }
  for (const std::string& name : options_.pipeNames) {
    auto server = std::make_unique<Platform::PipeServer>();
    if (const uint32_t rc = server->Create(name, Platform::PipeMode::kMessage); rc != 0) {
      return fail("cannot serve the pipe " + name + ": " + Platform::WinErrorMessage(rc) + " (" +
                  std::to_string(rc) + ")");
    }
    servers_.push_back(std::move(server));
  }
  // Signalled last, when all the pipes exist, so that a waiting program can connect at once.
  if (!options_.readyEvent.empty()) {
    std::string eventError;
    ready_ = Platform::Event::Create(options_.readyEvent, true, false, &eventError);
    if (ready_ == nullptr || !ready_->Set()) {
      return fail("cannot signal the event " + options_.readyEvent + ": " + eventError);
    }
  }
  started_ = true;
  return true;
}

void Reporter::Run() {
  if (!started_) return;
  std::vector<std::thread> serving;
  for (auto& server : servers_) serving.emplace_back([this, s = server.get()] { Serve(s); });
  for (std::thread& t : serving) t.join();
  if (ready_ != nullptr) (void)ready_->Reset();
  ready_.reset();
  servers_.clear();  // removes the pipe names
}

void Reporter::Stop() { stop_ = true; }

void Reporter::Serve(Platform::PipeServer* server) {
  // A list, because each reader thread keeps the address of its connection, and list elements stay
  // in place while others come and go.
  std::list<Connection> connections;
  while (!stop_) {
    // Connections whose client left are finished.
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    Platform::PipeConnection pipe;
    // A timeout and a failed accept both lead back to the stop flag and the finished connections.
    if (server->Accept(pipe, kStopCheckMs) != 0) continue;
    Connection& c = connections.emplace_back();
    c.pipe = std::move(pipe);
    c.thread = std::thread([this, &c] { ReadLines(&c); });
  }
  for (Connection& c : connections) {
    c.pipe.Shutdown();
    c.thread.join();
  }
}

void Reporter::ReadLines(Connection* connection) {
  std::string line;
  while (!stop_) {
    const uint32_t rc = connection->pipe.Read(line, kStopCheckMs);
    if (rc == Platform::kWaitTimeout) continue;
    if (rc != 0) break;  // the client closed its end
    Append(line);
  }
  connection->done = true;
}

void Reporter::Append(const std::string& line) {
  std::string record = TimeStamp() + " ";
  record.append(line, 0, std::min(line.size(), kMaxLineBytes));
  // The blank after the time means that back() has a character to look at even for an empty line.
  if (record.back() != '\n') record += '\n';
  std::lock_guard<std::mutex> lock(logMutex_);
  bool written = true;
  if (!options_.logFile.empty()) {
    std::string error;
    // An empty log is not rotated, so a record larger than the cap is still written. With a cap of
    // 100 and 80 bytes held, a record of 20 fits and one of 21 rotates first.
    if (logFd_ >= 0 && logBytes_ > 0 && logBytes_ + record.size() > options_.maxLogBytes) {
      RotateLog();
    }
    if (logFd_ < 0 && !OpenLog(&error)) {
      written = false;  // the log could not be opened again; tried with the next line
    } else if (!WriteAll(logFd_, record, &error)) {
      written = false;
    } else {
      logBytes_ += record.size();
    }
    if (!written) {
      LogFailure(error);
    } else if (failing_) {
      std::fprintf(stderr, "reporter: the log %s is written again\n", options_.logFile.c_str());
      failing_ = false;
    }
  }
  // A line the log did not take is left out of this count but is still echoed.
  if (written) ++lines_;
  if (options_.echo) {
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace QUARLO::Veldra::Reporter
