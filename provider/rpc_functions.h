// The provider's RPC helpers: start and stop its server, bind to a peer, copy answers into the
// caller's buffers and status strings, and the per-call COM apartment guard.
// Thread-safe: the functions keep no state of their own; a guard belongs to the call's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ServiceProviderCore {

using GeneralUtilityLib::Status;
using RpcInterfaceHandle = std::shared_ptr<const Platform::Rpc::RpcServerInterface>;

// Status id and text of a status too large for the caller's status string.
inline constexpr int32_t kStatusTooLargeId = 0x3B0E;
inline constexpr char kStatusTooLargeMessage[] =
    "Status object too large. Please check Service Provider logs for details on the failure.";
// Status id of an area of interest asked with a negative number of columns or rows.
inline constexpr int32_t kNegativeImageSize = 0x3B12;
// Storage of a status string: its XML is at most this many characters less one.
inline constexpr uint32_t kStatusStringSize = 4000;

// Opens the endpoint on the protocol sequence, registers the interface (served at once) and starts
// listening without waiting, each with at most 1234 concurrent calls. On a failed step: false,
// rpcStatus = its code and errorText = the system's text for it; later steps are not taken.
[[nodiscard]] bool StartRpcServer(const RpcInterfaceHandle& iface, const std::string& endpoint,
                                  const std::string& protocolSequence, std::string& errorText,
                                  int32_t& rpcStatus);
// Stops listening, then unregisters the interface without waiting for calls in progress. False
// (nothing unregistered) when nothing listens, or when the interface is not registered.
[[nodiscard]] bool StopRpcServer(const RpcInterfaceHandle& iface, std::string& notWritten);

// A binding handle to (networkAddress, endpoint, protocolSequence), or null on failure.
[[nodiscard]] Platform::Rpc::RpcBindingHandle CreateRpcBinding(const char* networkAddress,
                                                               const char* endpoint,
                                                               const char* protocolSequence,
                                                               std::string& notWritten);

// Buffer protocol: *size becomes text length + 1 in every case; when the size given was smaller
// (signed), false and the buffer untouched; else the needed bytes are cleared, the text and its
// NUL copied, true.
bool CopyToRpcBuffer(char* buffer, int32_t* size, const std::string& text);

// Writes the status's XML (without times) into a status string of `capacity` bytes (NUL
// included). An XML of 4000 characters or more (or one that does not fit a smaller storage) is
// shortened: the item 0x3B0E is appended and, with more than five items, only the first four are
// kept; when that still does not fit, the status is cleared (source "CopyStatus") and holds that
// one item. Nothing is written past the storage: an item that cannot fit leaves the empty text.
void CopyStatus(char* statusString, Status& status, uint32_t capacity = kStatusStringSize);
// The same for an in/out string of a manager routine (its storage is what arrived).
void CopyStatus(Platform::Rpc::RpcValue& statusString, Status& status);
// The text CopyStatus writes for a storage of `capacity` bytes (the status may be shortened).
[[nodiscard]] std::string StatusTextForRpc(Status& status, uint32_t capacity = kStatusStringSize);

// Opens a single-threaded COM apartment on the calling thread for the life of a manager routine:
// S_OK on a thread outside COM, S_FALSE on one already inside. Each successful entry is matched
// by CoUninitialize at the end, so the apartment closes only when this guard opened it and a
// thread already in COM keeps its state (and its count).
class RpcApartmentGuard {
 public:
  RpcApartmentGuard();
  ~RpcApartmentGuard();
  RpcApartmentGuard(const RpcApartmentGuard&) = delete;
  RpcApartmentGuard& operator=(const RpcApartmentGuard&) = delete;

  // What CoInitializeEx answered (1 when it raised an exception).
  [[nodiscard]] Platform::Com::HRESULT Result() const { return result_; }

 private:
  Platform::Com::HRESULT result_ = 1;
  bool entered_ = false;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore
