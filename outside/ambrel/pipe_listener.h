// A named-pipe listener that serves one pipe name and delivers every text a client writes.
// Thread-safe set-up and Close; handlers run on the listener's own thread, one text at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QUARLO::Veldra::Global {

class IPipeListener {
 public:
  virtual ~IPipeListener() = default;
  using DataHandler = std::function<void(const std::string& text)>;
  // Serves "\\.\pipe\<pipeName>" (a name already in pipe form is taken as it is) on this machine
  // (server "." or empty); 1 when listening, 0 otherwise (another server, a remote machine).
  virtual int ConnectTo(const std::string& pipeName, const std::string& server) = 0;
  // Registers a handler of the DataReceived event; a cookie for RemoveDataReceived.
  virtual int AddDataReceived(DataHandler handler) = 0;
  virtual bool RemoveDataReceived(int cookie) = 0;
  // Stops listening; every client is disconnected. Safe to call twice.
  virtual void Close() = 0;
};

// Every connection is read on the listener's thread; each message (a message-mode write) is one
// text for the handlers. Clients of another user are refused by the pipe layer.
class PipeListenerClass : public IPipeListener {
 public:
  PipeListenerClass();
  ~PipeListenerClass() override;
  PipeListenerClass(const PipeListenerClass&) = delete;
  PipeListenerClass& operator=(const PipeListenerClass&) = delete;

  int ConnectTo(const std::string& pipeName, const std::string& server) override;
  int AddDataReceived(DataHandler handler) override;
  bool RemoveDataReceived(int cookie) override;
  void Close() override;

  // The full pipe name of a bare name ("\\.\pipe\" + name).
  [[nodiscard]] static std::string FullPipeName(const std::string& pipeName);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace QUARLO::Veldra::Global
