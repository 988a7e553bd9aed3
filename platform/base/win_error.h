// Windows error codes, their message texts, and the calling thread's last error.
// Thread-safe: the code table is constant; the last error is kept per thread.
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Platform {

// Codes that the system's texts and peers show (values of the Windows error space).
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorOutOfMemory = 14;
inline constexpr uint32_t kErrorInvalidDrive = 15;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorBadNetPath = 53;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorBadPipe = 230;
inline constexpr uint32_t kErrorPipeBusy = 231;
inline constexpr uint32_t kErrorNoData = 232;
inline constexpr uint32_t kErrorPipeNotConnected = 233;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorPipeConnected = 535;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorNoToken = 1008;
inline constexpr uint32_t kErrorRevisionMismatch = 1306;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorServiceRequestTimeout = 1053;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceDisabled = 1058;
inline constexpr uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr uint32_t kErrorServiceNotActive = 1062;
inline constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr uint32_t kErrorServiceExists = 1073;
inline constexpr uint32_t kErrorInvalidServiceControl = 1052;
inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorInvalidFlags = 1004;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kRpcSInvalidStringBinding = 1700;
inline constexpr uint32_t kRpcSInvalidBinding = 1702;
inline constexpr uint32_t kRpcSProtseqNotSupported = 1703;
inline constexpr uint32_t kRpcSInvalidRpcProtseq = 1704;
inline constexpr uint32_t kRpcSInvalidEndpointFormat = 1706;
inline constexpr uint32_t kRpcSOutOfResources = 1721;
inline constexpr uint32_t kRpcSServerUnavailable = 1722;
inline constexpr uint32_t kRpcSServerTooBusy = 1723;
inline constexpr uint32_t kRpcSCallFailed = 1726;
inline constexpr uint32_t kRpcSCallFailedDne = 1727;
inline constexpr uint32_t kRpcSProtocolError = 1728;
inline constexpr uint32_t kRpcSUnknownIf = 1717;
inline constexpr uint32_t kRpcSCantCreateEndpoint = 1720;
inline constexpr uint32_t kRpcSDuplicateEndpoint = 1740;
inline constexpr uint32_t kEptSNotRegistered = 1753;
inline constexpr uint32_t kRpcSCallCancelled = 1818;
inline constexpr uint32_t kRpcXBadStubData = 1783;

// The system's message text for a code, without a trailing line break; empty when the system
// has no text for it.
[[nodiscard]] std::string WinErrorMessage(uint32_t code);

// The Windows code that stands for a C library errno value (kErrorInvalidFunction for values
// without a closer match; kErrorSuccess for 0).
[[nodiscard]] uint32_t WinErrorFromErrno(int error);

// The calling thread's last error code, as the platform functions leave it.
[[nodiscard]] uint32_t GetLastError();
void SetLastError(uint32_t code);
// SetLastError(WinErrorFromErrno(errno)).
void SetLastErrorFromErrno();

}  // namespace QUARLO::Veldra::Platform
