// Tests of the Windows error texts, the errno mapping and the per-thread last error.
#include "platform/base/win_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace QUARLO::Veldra::Platform {
namespace {

// A code without a table entry, here 0xDEAD, gives an empty text and no error.
TEST(WinErrorTest, MessageTexts) {
  EXPECT_EQ(WinErrorMessage(2), "The system cannot find the file specified.");
  EXPECT_EQ(WinErrorMessage(5), "Access is denied.");
  EXPECT_EQ(WinErrorMessage(53), "The network path was not found.");
  EXPECT_EQ(WinErrorMessage(1056), "An instance of the service is already running.");
  EXPECT_EQ(WinErrorMessage(1073), "The specified service already exists.");
  EXPECT_EQ(WinErrorMessage(1740), "The endpoint is a duplicate.");
  EXPECT_EQ(WinErrorMessage(0xDEAD), "");
}

TEST(WinErrorTest, ErrnoMapping) {
  EXPECT_EQ(WinErrorFromErrno(0), kErrorSuccess);
  EXPECT_EQ(WinErrorFromErrno(ENOENT), kErrorFileNotFound);
  EXPECT_EQ(WinErrorFromErrno(EACCES), kErrorAccessDenied);
  EXPECT_EQ(WinErrorFromErrno(EEXIST), kErrorAlreadyExists);
  EXPECT_EQ(WinErrorFromErrno(ENOSPC), kErrorDiskFull);
}

// The new thread must start at 0 although this one has already stored a code, and its own code
// must not show up here afterwards.
TEST(WinErrorTest, LastErrorIsPerThread) {
  SetLastError(kErrorAccessDenied);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), 0u);
    // errno is per thread too, so it is set in the same thread that converts it.
    errno = ENOENT;
    SetLastErrorFromErrno();
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  });
  // Joined before the last check, so the other thread's store has surely happened by then; a
  // std::thread destroyed while joinable would end the process.
  other.join();
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
