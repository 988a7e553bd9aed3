// Network namespaces of a test's own making: the test's thread moves into a private namespace
// (the hub), and each host gets a namespace of its own, joined to the hub by a pair of virtual
// links, with its own address; the hub routes between hosts. Programs run in a host's namespace.
// Needs root (or the network administration capability) and iproute2; where they are missing the
// test runs on loopback ports instead (Entered() says which).
// Not thread-safe: made and used by the test's main thread, before it starts other threads (they
// inherit the namespace of the thread that starts them).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace QUARLO::Veldra::E2e {

class NamespaceNetwork {
 public:
  // Moves the calling thread into a fresh network namespace with loopback up and forwarding on;
  // when that cannot be done, Entered() is false and Reason() says why.
  NamespaceNetwork();
  ~NamespaceNetwork();
  NamespaceNetwork(const NamespaceNetwork&) = delete;
  NamespaceNetwork& operator=(const NamespaceNetwork&) = delete;

  [[nodiscard]] bool Entered() const { return entered_; }
  [[nodiscard]] const std::string& Reason() const { return reason_; }

  // Adds host number n (1 to 250): a namespace held by a child process, address 10.39.n.2, the
  // hub's side 10.39.n.1 (the host's gateway). False with *error when it cannot be made.
  [[nodiscard]] bool AddHost(int n, std::string* error);
  [[nodiscard]] static std::string HostAddress(int n);
  [[nodiscard]] static std::string HubAddress(int n);

  // The command line that runs the program with its arguments in host n's namespace.
  [[nodiscard]] std::vector<std::string> InHost(int n, const std::string& program,
                                                const std::vector<std::string>& arguments) const;
  // The program that runs such a command line (nsenter).
  [[nodiscard]] static std::string Enter();

 private:
  bool Run(const std::vector<std::string>& command, std::string* error) const;

  bool entered_ = false;
  std::string reason_;
  // The namespace holders, by host number - 1 (null where no host was added).
  std::vector<std::unique_ptr<TestSupport::ChildProcess>> holders_;
};

}  // namespace QUARLO::Veldra::E2e
