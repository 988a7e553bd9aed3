#include "peers/reporter/reporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

namespace QUARLO::Veldra::Reporter {

namespace {
// How often the serving loops look at the stop flag.
constexpr int kStopCheckMs = 100;
}  // namespace

Reporter::Reporter(ReporterOptions options) : options_(std::move(options)) {}

Reporter::~Reporter() {
  Stop();
  if (logFd_ >= 0) ::close(logFd_);
}

bool Reporter::Start(std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    servers_.clear();
    return false;
  };
  if (options_.pipeNames.empty()) return fail("no pipe to serve");
  logFd_ = ::open(options_.logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (logFd_ < 0) {
    return fail("cannot open the log file " + options_.logFile + ": " + std::strerror(errno));
  }
  for (const std::string& name : options_.pipeNames) {
    auto server = std::make_unique<Platform::PipeServer>();
    if (const uint32_t rc = server->Create(name, Platform::PipeMode::kMessage); rc != 0) {
      return fail("cannot serve the pipe " + name + ": " + Platform::WinErrorMessage(rc) + " (" +
                  std::to_string(rc) + ")");
    }
    servers_.push_back(std::move(server));
  }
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
  std::string record = line;
  if (record.empty() || record.back() != '\n') record += '\n';
  std::lock_guard<std::mutex> lock(logMutex_);
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(logFd_, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ++lines_;
  if (options_.echo) {
    std::fwrite(record.data(), 1, record.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace QUARLO::Veldra::Reporter
