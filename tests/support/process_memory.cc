/*
 * Reads memory figures from a process's /proc status and resets its peak through clear_refs.
 */
#include "tests/support/process_memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace QUARLO::Veldra::TestSupport {

double ProcessMemoryMiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The file counts in kB, so a line "VmRSS: 2048 kB" gives 2.0.
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  }
  return -1;
}

void ResetPeakResident(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

}  // namespace QUARLO::Veldra::TestSupport
