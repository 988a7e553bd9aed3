// Fuzz target: the derived image definition reader (SAX2). The input is written to a file in
// memory and read; entries completed before a stop are kept, and a stop always says why.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <xercesc/util/PlatformUtils.hpp>

#include "derived/didef_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The input as a file without a name in any folder, reached through its descriptor.
struct InputFile {
  InputFile() : fd(::memfd_create("didef", MFD_CLOEXEC)) {
    if (fd < 0) __builtin_trap();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  int fd;
  std::string path;
};

}  // namespace

// The parser's platform stays initialised for the whole run, so the reader's own initialisation
// and end are cheap counts (as in a process that reads many definitions).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const InputFile file;
  Check(::ftruncate(file.fd, 0) == 0);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
    Check(n > 0);
    done += static_cast<size_t>(n);
  }
  const std::string& path = file.path;

  std::vector<Editora::Derivo::NameValueMap> tasks;
  std::string error;
  if (Editora::Derivo::ReadDerivedImageEntries(path, tasks, error)) {
    Check(error.empty());
  } else {
    Check(!error.empty());
  }
  return 0;
}
