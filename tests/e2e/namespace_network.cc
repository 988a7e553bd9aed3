/*
 * Gives the calling thread a network namespace to act as hub and wires hosts to it with the ip
 * tool. The constructor makes the move, AddHost starts a sleeping child in a further namespace and
 * joins it to the hub, and InHost with Enter gives the command that places a program there. A
 * child's pid is the handle to its namespace. Namespaces belong to threads, so the destructor must
 * run on the constructor's thread to take it back.
 */
#include "tests/e2e/namespace_network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/support/wait.h"

namespace QUARLO::Veldra::E2e {

namespace {

// The first of the usual places that holds the program; empty when none does.
std::string SystemProgram(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// Two tasks share a namespace exactly when these link texts are equal; empty when the link cannot
// be read.
std::string NamespaceOf(const std::string& taskFolder) {
  char target[256] = {};
  const ssize_t n = ::readlink((taskFolder + "/ns/net").c_str(), target, sizeof(target) - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

int originalNamespace = -1;  // the namespace the test's thread left, to go back to

}  // namespace

NamespaceNetwork::NamespaceNetwork() {
  if (SystemProgram("ip").empty() || SystemProgram("nsenter").empty() ||
      SystemProgram("unshare").empty()) {
    reason_ = "ip (iproute2), nsenter or unshare is missing";
    return;
  }
  // Must be opened before unshare, after which the same path leads to the new namespace.
  // /proc/self would describe the main thread instead of the calling one.
  originalNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (::unshare(CLONE_NEWNET) != 0) {
    reason_ = std::string("a network namespace cannot be made here: ") + std::strerror(errno);
    ::close(originalNamespace);
    originalNamespace = -1;
    return;
  }
  entered_ = true;
  std::string error;
  if (!Run({SystemProgram("ip"), "link", "set", "lo", "up"}, &error)) {
    reason_ = "the private namespace's loopback does not come up: " + error;
    return;
  }
  // The hub forwards between hosts (the setting belongs to the namespace of the writing thread).
  std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1\n";
}

NamespaceNetwork::~NamespaceNetwork() {
  holders_.clear();  // each namespace goes with its holder
  if (originalNamespace >= 0) {
    (void)::setns(originalNamespace, CLONE_NEWNET);
    ::close(originalNamespace);
    originalNamespace = -1;
  }
}

std::string NamespaceNetwork::HostAddress(int n) { return "10.39." + std::to_string(n) + ".2"; }
std::string NamespaceNetwork::HubAddress(int n) { return "10.39." + std::to_string(n) + ".1"; }
std::string NamespaceNetwork::Enter() { return SystemProgram("nsenter"); }

bool NamespaceNetwork::Run(const std::vector<std::string>& command, std::string* error) const {
  const std::vector<std::string> arguments(command.begin() + 1, command.end());
  const TestSupport::ProgramResult run = TestSupport::RunProgram(command[0], arguments, {}, 20000);
  if (run.exitCode == 0) return true;
  *error = command[0];
  for (const std::string& a : arguments) *error += " " + a;
  *error += ": " + run.errors;
  return false;
}

// Leaves out nsenter itself; for a holder with pid 4711 the line starts -t 4711 -n --. Host n must
// have been added, since its slot is dereferenced.
std::vector<std::string> NamespaceNetwork::InHost(int n, const std::string& program,
                                                  const std::vector<std::string>& arguments) const {
  std::vector<std::string> line{"-t", std::to_string(holders_.at(n - 1)->Pid()), "-n", "--",
                                program};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

bool NamespaceNetwork::AddHost(int n, std::string* error) {
  if (!entered_ || n < 1 || n > 250) {
    *error = "no private network to add a host to";
    return false;
  }
  // Hosts may come in any order: adding 3 first makes three slots and leaves the first two null.
  if (holders_.size() < static_cast<size_t>(n)) holders_.resize(static_cast<size_t>(n));
  auto holder = std::make_unique<TestSupport::ChildProcess>();
  TestSupport::ChildOptions quiet;
  quiet.nullStdio = true;
  // unshare replaces itself with sleep and does not fork, so Pid() is the process that keeps the
  // namespace.
  if (!holder->Start(SystemProgram("unshare"), {"-n", "--", SystemProgram("sleep"), "3600"}, quiet,
                     error)) {
    return false;
  }
  const std::string hub = NamespaceOf("/proc/thread-self");
  const std::string task = "/proc/" + std::to_string(holder->Pid());
  // Until the child's unshare call has happened it is still in the hub, and a link sent to its pid
  // would stay there. The wait also ends when the child dies, hence the second Running() check.
  if (!TestSupport::WaitFor(
          [&] {
            const std::string own = NamespaceOf(task);
            return (!own.empty() && own != hub) || !holder->Running();
          },
          10000) ||
      !holder->Running()) {
    *error = "the namespace of host " + std::to_string(n) + " was not made";
    return false;
  }
  holders_[static_cast<size_t>(n - 1)] = std::move(holder);
  const std::string ip = SystemProgram("ip");
  const std::string pid = std::to_string(holders_[static_cast<size_t>(n - 1)]->Pid());
  const std::string hubLink = "hub" + std::to_string(n), hostLink = "eth" + std::to_string(n);
  // The host's end is moved before it gets an address, because the kernel clears a link's
  // addresses when it changes namespace.
  const std::vector<std::vector<std::string>> steps = {
      {ip, "link", "add", hubLink, "type", "veth", "peer", "name", hostLink},
      {ip, "link", "set", hostLink, "netns", pid},
      {ip, "addr", "add", HubAddress(n) + "/24", "dev", hubLink},
      {ip, "link", "set", hubLink, "up"},
  };
  for (const auto& step : steps) {
    if (!Run(step, error)) return false;
  }
  const std::vector<std::vector<std::string>> inside = {
      {"addr", "add", HostAddress(n) + "/24", "dev", hostLink},
      {"link", "set", hostLink, "up"},
      {"link", "set", "lo", "up"},
      {"route", "add", "default", "via", HubAddress(n)},
  };
  for (const auto& step : inside) {
    std::vector<std::string> command{Enter()};
    const std::vector<std::string> line = InHost(n, ip, step);
    command.insert(command.end(), line.begin(), line.end());
    if (!Run(command, error)) return false;
  }
  return true;
}

}  // namespace QUARLO::Veldra::E2e
