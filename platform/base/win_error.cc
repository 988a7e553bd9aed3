// Windows error codes: message texts, errno mapping and the per-thread last error.
#include "platform/base/win_error.h"

#include <cerrno>

namespace QUARLO::Veldra::Platform {

namespace {

// One row of the table below, pairing a code with a text that lives as long as the program.
struct ErrorText {
  uint32_t code;
  const char* text;
};

// The system's texts, as the message table of the system gives them (US English).
constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {535, "There is a process on other end of the pipe."},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {997, "Overlapped I/O operation is in progress."},
    {1004, "Invalid flags."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no "
     "enabled devices associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1168, "Element not found."},
    {1306, "Indicates two revision levels are incompatible."},
    {1460, "This operation returned because the timeout period expired."},
    {1700, "The string binding is invalid."},
    {1702, "The binding handle is invalid."},
    {1703, "The RPC protocol sequence is not supported."},
    {1704, "The RPC protocol sequence is invalid."},
    {1706, "The endpoint format is invalid."},
    {1717, "The interface is unknown."},
    {1720, "The endpoint cannot be created."},
    {1721, "Not enough resources are available to complete this operation."},
    {1722, "The RPC server is unavailable."},
    {1723, "The RPC server is too busy to complete this operation."},
    {1726, "The remote procedure call failed."},
    {1727, "The remote procedure call failed and did not execute."},
    {1728, "A remote procedure call (RPC) protocol error occurred."},
    {1740, "The endpoint is a duplicate."},
    {1753, "There are no more endpoints available from the endpoint mapper."},
    {1783, "The stub received bad data."},
    {1818, "The remote procedure call was cancelled."},
};

// Each thread has its own copy, starting at 0, so no lock is needed. A code meant for another
// thread has to be handed over explicitly, as that thread cannot see it here.
thread_local uint32_t lastError = 0;

}  // namespace

// Searches the table from the top, so the order of rows does not affect the result as long as no
// code appears twice. Code 2 gives "The system cannot find the file specified."; code 7 has no row
// and gives an empty string, which differs from code 0 with its text of success.
std::string WinErrorMessage(uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return std::string();
}

// Several errno values share one code, so the way back is not unique. ENOENT, for example, becomes
// 2, whose text WinErrorMessage then finds.
uint32_t WinErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    // A part in the middle of the path is not a folder, so the path is at fault and not the file
    // at its end.
    case ENOTDIR:
      return kErrorPathNotFound;
    // Missing rights, a forbidden operation and a read-only file system all become 5; callers
    // cannot tell them apart, and kErrorWriteProtect does not come from here.
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    // Gives 8 and not kErrorOutOfMemory (14), so a caller that tests for 14 misses it.
    case ENOMEM:
      return kErrorNotEnoughMemory;
    // The limit of the process and that of the whole system both become 4.
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    // Gives 183 and not kErrorFileExists (80); code that checks for an existing file after this
    // mapping must compare with kErrorAlreadyExists.
    case EEXIST:
      return kErrorAlreadyExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EBUSY:
      return kErrorBusy;
    case EPIPE:
      return kErrorBrokenPipe;
    // Gives 1460, which is a different code from kWaitTimeout (258).
    case ETIMEDOUT:
      return kErrorTimeout;
    // Windows likewise answers access denied when a folder is opened as if it were a file.
    case EISDIR:
      return kErrorAccessDenied;
    // On Linux EOPNOTSUPP has the same value, so it is covered here, and a case of its own would
    // not compile.
    case ENOTSUP:
      return kErrorNotSupported;
    // A refused connection and an unreachable host or network all become 53, "The network path was
    // not found."
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return kErrorBadNetPath;
    // Values without a case, such as EAGAIN or EINTR, end here as 1, so the cause is lost; a
    // caller that needs it must look at errno itself.
    default:
      return kErrorInvalidFunction;
  }
}

// Reading does not reset the code; it stays until this thread stores another.
uint32_t GetLastError() { return lastError; }

// Overwrites without looking at the old code, so storing kErrorSuccess is how the code is cleared.
void SetLastError(uint32_t code) { lastError = code; }

// Call it straight after the failed call, before anything else can change errno. Successful
// library calls generally leave errno alone, so calling this after a success may store the code of
// an older failure.
void SetLastErrorFromErrno() { SetLastError(WinErrorFromErrno(errno)); }

}  // namespace QUARLO::Veldra::Platform
