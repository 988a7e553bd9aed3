/*
 * Listens on one named pipe from a single background thread and passes each text it reads to the
 * registered handlers. ConnectTo creates the pipe and then starts the thread, whose loop polls,
 * accepts, reads and delivers until Close sets the stop flag and joins it. The mutex guards the
 * handler table and its cookie counter; the connections are touched by the loop alone and need no
 * lock.
 */
#include "outside/ambrel/pipe_listener.h"

#include <poll.h>

#include <map>

#include "platform/pipe/pipe.h"

namespace QUARLO::Veldra::Global {

struct PipeListenerClass::State {
  std::mutex mutex;
  std::map<int, DataHandler> handlers;
  int lastCookie = 0;
  std::atomic<bool> stop{false};
  Platform::PipeServer server;
  std::vector<Platform::PipeConnection> connections;

  void Deliver(const std::string& text) {
    std::map<int, DataHandler> copy;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The handlers run from a copy taken under the lock, so one of them may add or remove
      // handlers without deadlocking. A handler removed in the meantime can still receive this
      // text.
      copy = handlers;
    }
    for (auto& [cookie, handler] : copy) {
      try {
        if (handler) handler(text);
      } catch (...) {
      }
    }
  }

  void Run() {
    while (!stop) {
      std::vector<pollfd> fds;
      fds.push_back({server.NativeHandle(), POLLIN, 0});
      for (auto& c : connections) fds.push_back({c.NativeHandle(), POLLIN, 0});
      // Setting the stop flag does not wake poll, so the 100 ms limit bounds how long an idle
      // listener takes to notice it.
      const int ready = ::poll(fds.data(), fds.size(), 100);
      if (ready <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        Platform::PipeConnection connection;
        if (server.Accept(connection, 0) == Platform::kErrorSuccess) {
          connections.push_back(std::move(connection));
        }
      }
      // A connection accepted above sits at the back of the vector and has no pollfd yet, so
      // fds[i] still matches connections[i - 1]. Closed connections are erased only after this
      // loop for the same reason.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Platform::PipeConnection& c = connections[i - 1];
        std::string text;
        const uint32_t rc = c.Read(text, 0);
        if (rc == Platform::kErrorSuccess) {
          Deliver(text);
        } else if (rc != Platform::kWaitTimeout) {
          c.Close();
        }
      }
      std::erase_if(connections, [](const Platform::PipeConnection& c) { return !c.IsOpen(); });
    }
    for (auto& c : connections) c.Close();
    connections.clear();
    server.Close();
  }
};

PipeListenerClass::PipeListenerClass() : state_(std::make_shared<State>()) {}

PipeListenerClass::~PipeListenerClass() { Close(); }

std::string PipeListenerClass::FullPipeName(const std::string& pipeName) {
  if (pipeName.rfind("\\\\", 0) == 0) return pipeName;
  return "\\\\.\\pipe\\" + pipeName;
}

int PipeListenerClass::ConnectTo(const std::string& pipeName, const std::string& server) {
  if (pipeName.empty() || (!server.empty() && server != ".")) return 0;
  if (thread_.joinable()) return 0;
  if (state_->server.Create(FullPipeName(pipeName), Platform::PipeMode::kMessage) !=
      Platform::kErrorSuccess) {
    return 0;
  }
  // An earlier Close leaves the flag set, and a new thread would then end at once.
  state_->stop = false;
  thread_ = std::thread([state = state_] { state->Run(); });
  return 1;
}

int PipeListenerClass::AddDataReceived(DataHandler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handlers[++state_->lastCookie] = std::move(handler);
  return state_->lastCookie;
}

bool PipeListenerClass::RemoveDataReceived(int cookie) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->handlers.erase(cookie) > 0;
}

void PipeListenerClass::Close() {
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace QUARLO::Veldra::Global
