/*
 * Links a service process to whatever started it, carrying stop requests in and status reports
 * out. StartServiceCtrlDispatcher picks the host from environment variables, runs the service's
 * main function on a second thread and turns signals into handler calls on its own thread until
 * that function returns. RegisterServiceCtrlHandler and SetServiceStatus succeed only in between,
 * because they check the shared dispatching flag. One mutex guards this state, and a status goes
 * either to the manager's record or to systemd's socket.
 */
#include "platform/service/service_dispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/service/service_state.h"

namespace QUARLO::Veldra::Platform {

namespace {

constexpr ServiceStatusHandle kTheHandle = 0x5E1;

enum class Host { kNone, kManager, kSystemd };

struct DispatcherState {
  std::mutex mutex;
  bool dispatching = false;
  Host host = Host::kNone;
  std::string name;
  ServiceHandlerFunction handler = nullptr;
  ServiceState::Record record;
};

// The state is allocated once and never destroyed, so a thread still reporting while the process
// exits does not touch a dead mutex.
DispatcherState& State() {
  static auto* state = new DispatcherState;
  return *state;
}

bool HasVariable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool NotifyServiceManager(const std::string& state) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || *socketName == '\0') return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t length = std::strlen(socketName);
  if (length >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socketName, length);
  if (socketName[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket name
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The size counts the name's own bytes and no trailing zeros, which would become part of an
  // abstract name. For "@abc" the length is 4: the leading zero byte and "abc".
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&addr), size);
  ::close(fd);
  return sent == static_cast<ssize_t>(state.size());
}

uint32_t StartServiceCtrlDispatcher(const std::string& serviceName,
                                    ServiceMainFunction serviceMain) {
  if (serviceMain == nullptr) return kErrorInvalidParameter;
  DispatcherState& state = State();
  std::vector<std::string> mainArguments;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked before the host or the variables change, so a second call leaves the running
    // dispatcher as it was.
    if (state.dispatching) return kErrorServiceAlreadyRunning;
    if (HasVariable(ServiceState::kNameVariable)) {
      state.host = Host::kManager;
      state.name = std::getenv(ServiceState::kNameVariable);
      const char* args = std::getenv(ServiceState::kArgumentsVariable);
      mainArguments = ServiceState::DecodeArguments(args != nullptr ? args : "");
      // The variables belong to this process only, not to programs it starts.
      ::unsetenv(ServiceState::kNameVariable);
      ::unsetenv(ServiceState::kArgumentsVariable);
    } else if (HasVariable("NOTIFY_SOCKET") || HasVariable("INVOCATION_ID")) {
      state.host = Host::kSystemd;
      state.name = serviceName;
    } else {
      return kErrorFailedServiceControllerConnect;
    }
    if (mainArguments.empty()) mainArguments.push_back(state.name);
    state.dispatching = true;
    state.handler = nullptr;
    state.record = ServiceState::Record{};
    // With this pid and the connected flag the record satisfies the wait in
    // ServiceManager::StartService, which had put the starter's own pid there.
    state.record.pid = ::getpid();
    state.record.startTime = ServiceState::ProcessStartTime(::getpid());
    state.record.status.currentState = kServiceStartPending;
    state.record.connected = true;
    if (state.host == Host::kManager) (void)ServiceState::Write(state.name, state.record);
  }

  // Stop requests arrive as signals; they are taken on this thread only.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocking must come before the thread is created, since a new thread inherits the mask.
  // Otherwise a SIGTERM could take its default action and end the process instead of waiting for
  // signalfd.
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  const int doneFd = ::eventfd(0, EFD_CLOEXEC);

  // These pointers lead into mainArguments, so the vector and its strings must stay unchanged
  // until the join. The closing null is not counted in argc.
  std::vector<char*> argv;
  for (std::string& a : mainArguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::thread serviceThread([&] {
    serviceMain(static_cast<uint32_t>(mainArguments.size()), argv.data());
    const uint64_t one = 1;
    (void)!::write(doneFd, &one, sizeof one);
  });

  bool stopPending = false;
  for (;;) {
    pollfd fds[2] = {{doneFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    // A stop that came before the handler was registered is delivered once it is.
    const int rc = ::poll(fds, signalFd >= 0 ? 2 : 1, stopPending ? 20 : -1);
    if (rc < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) != 0) break;
    if (signalFd >= 0 && (fds[1].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        stopPending = true;
      }
    }
    if (stopPending) {
      // The handler is copied under the lock but called without it. A handler that reports
      // STOP_PENDING through SetServiceStatus takes the same mutex and would otherwise deadlock.
      ServiceHandlerFunction handler;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        handler = state.handler;
      }
      if (handler != nullptr) {
        stopPending = false;
        handler(kServiceControlStop);
      }
    }
  }
  // The thread uses argv and doneFd by reference, so it has to end before the descriptors are
  // closed and the locals go away.
  serviceThread.join();
  if (signalFd >= 0) ::close(signalFd);
  if (doneFd >= 0) ::close(doneFd);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.dispatching = false;
  state.handler = nullptr;
  return kErrorSuccess;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& /*serviceName*/,
                                               ServiceHandlerFunction handler) {
  DispatcherState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A second registration replaces the first handler. A stop that is already waiting reaches the
  // new one at the next 20 ms wake-up.
  if (!state.dispatching || handler == nullptr) return 0;
  state.handler = handler;
  return kTheHandle;
}

uint32_t SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (status.currentState < kServiceStopped || status.currentState > kServicePaused) {
    return kErrorInvalidParameter;
  }
  DispatcherState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.dispatching || handle != kTheHandle) return kErrorInvalidHandle;
  // The old state is kept for comparison so that systemd hears of changes only: a second RUNNING
  // report with a new checkpoint sends nothing.
  const uint32_t before = state.record.status.currentState;
  state.record.status = status;
  if (state.host == Host::kManager) {
    if (!ServiceState::Write(state.name, state.record)) return kErrorAccessDenied;
  } else if (state.host == Host::kSystemd && before != status.currentState) {
    if (status.currentState == kServiceRunning) {
      (void)NotifyServiceManager("READY=1\nSTATUS=Running");
    } else if (status.currentState == kServiceStopPending) {
      (void)NotifyServiceManager("STOPPING=1");
    }
  }
  return kErrorSuccess;
}

}  // namespace QUARLO::Veldra::Platform
