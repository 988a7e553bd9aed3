#include "outside/corvel/mapped_read_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace QUARLO::Veldra::ServiceCore {
namespace {

// Set once, before the handler can run.
struct sigaction previousAction {};
uintptr_t pageSize = 4096;

// This thread's state, read by the handler (touched by the guard first, so that the handler never
// makes the thread's storage).
thread_local volatile sig_atomic_t guarded = 0;
thread_local volatile sig_atomic_t spoiled = 0;

void OnBusError(int signal, siginfo_t* info, void* context) {
  if (guarded != 0 && info != nullptr && info->si_code == BUS_ADRERR) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~(pageSize - 1);
    // Only the faulting page of the mapping is replaced; its owner unmaps the whole range later.
    void* zeros = mmap(reinterpret_cast<void*>(page), pageSize, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      spoiled = 1;
      return;  // the read goes on and finds zeros
    }
  }
  if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
    previousAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
      previousAction.sa_handler != nullptr) {
    previousAction.sa_handler(signal);
    return;
  }
  // Not a read under a guard: the fault happens again on return and ends the process as before.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long size = sysconf(_SC_PAGESIZE);
    if (size > 0) pageSize = static_cast<uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousAction);
  });
}

}  // namespace

MappedReadGuard::MappedReadGuard() {
  InstallOnce();
  spoiled = 0;
  guarded = 1;
}

MappedReadGuard::~MappedReadGuard() { guarded = 0; }

bool MappedReadGuard::Spoiled() const { return spoiled != 0; }

}  // namespace QUARLO::Veldra::ServiceCore
