/*
 * Turns RPC runtime calls into plain results: the start, stop and binding functions catch whatever
 * the runtime throws and answer with false or a null handle. Text answers leave through
 * CopyToRpcBuffer, which reports the size it needs, or through the two CopyStatus overloads, which
 * write what StatusTextForRpc has cut down to fit. The functions share no state. RpcApartmentGuard
 * alone remembers something, namely whether its COM entry has to be undone at the end.
 */
#include "provider/rpc_functions.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/com/runtime.h"
#include "platform/rpc/rpc_server.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;
namespace Com = Platform::Com;

namespace {

constexpr unsigned kMaxCalls = 1234;
constexpr char kCopyStatusSource[] = "CopyStatus";

// Sets code and text from the same status, so the two outputs always describe the same failed
// step.
void Fail(Rpc::RpcStatus status, std::string& errorText, int32_t& rpcStatus) {
  rpcStatus = status;
  errorText = GeneralUtilityLib::GetErrorMessage(static_cast<uint32_t>(status));
}

}  // namespace

bool StartRpcServer(const RpcInterfaceHandle& iface, const std::string& endpoint,
                    const std::string& protocolSequence, std::string& errorText,
                    int32_t& rpcStatus) {
  try {
    Rpc::RpcStatus status = Rpc::RpcServerUseProtseqEp(protocolSequence, kMaxCalls, endpoint);
    if (status != Rpc::kRpcOk) {
      Fail(status, errorText, rpcStatus);
      return false;
    }
    // With the autolisten flag, calls can arrive as soon as this succeeds, before RpcServerListen.
    // Whatever the manager routines use must be ready before StartRpcServer is called.
    status = Rpc::RpcServerRegisterIfEx(iface, Rpc::kRpcIfAutolisten, kMaxCalls);
    if (status != Rpc::kRpcOk) {
      Fail(status, errorText, rpcStatus);
      return false;
    }
    status = Rpc::RpcServerListen(1, kMaxCalls, true);
    if (status != Rpc::kRpcOk) {
      Fail(status, errorText, rpcStatus);
      return false;
    }
    return true;
  } catch (...) {
    // An exception from a runtime call leaves errorText and rpcStatus as the caller passed them;
    // only a returned status code fills them.
    return false;
  }
}

bool StopRpcServer(const RpcInterfaceHandle& iface, std::string& notWritten) {
  (void)notWritten;
  try {
    if (Rpc::RpcMgmtStopServerListening() != Rpc::kRpcOk) return false;
    // Checked after the stop, so a null interface still ends listening although the answer is
    // false.
    if (!iface) return false;
    return Rpc::RpcServerUnregisterIf(&iface->Spec(), false) == Rpc::kRpcOk;
  } catch (...) {
    return false;
  }
}

Rpc::RpcBindingHandle CreateRpcBinding(const char* networkAddress, const char* endpoint,
                                       const char* protocolSequence, std::string& notWritten) {
  (void)notWritten;
  std::string stringBinding;
  Rpc::RpcBindingHandle binding;
  try {
    // Null arguments become empty strings here, because building a std::string from a null pointer
    // is undefined.
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    if (Rpc::RpcStringBindingCompose("", text(protocolSequence), text(networkAddress),
                                     text(endpoint), "", &stringBinding) != Rpc::kRpcOk) {
      Rpc::RpcStringFree(&stringBinding);
      return nullptr;
    }
    const Rpc::RpcStatus status = Rpc::RpcBindingFromStringBinding(stringBinding, &binding);
    // The string form is needed only for the conversion above. Freeing it before the status check
    // covers success and failure alike.
    Rpc::RpcStringFree(&stringBinding);
    if (status != Rpc::kRpcOk) {
      if (binding) Rpc::RpcBindingFree(&binding);
      return nullptr;
    }
    return binding;
  } catch (...) {
    return nullptr;
  }
}

bool CopyToRpcBuffer(char* buffer, int32_t* size, const std::string& text) {
  // Computed in 64 bits so that adding the NUL cannot overflow. For "abc" needed is 4: a given
  // size of 3 returns false and leaves 4 in *size, which is the size to come back with.
  const int64_t needed = static_cast<int64_t>(text.size()) + 1;
  // Must be read before *size is overwritten with the needed length.
  const int64_t given = *size;
  *size = static_cast<int32_t>(std::min<int64_t>(needed, INT32_MAX));
  if (given < needed || buffer == nullptr) return false;
  std::memset(buffer, 0, static_cast<size_t>(needed));
  std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
  return true;
}

// Shortening changes the caller's status object, not just the text. A capacity of 0 makes the
// limit 0, so no text fits and the result is empty.
std::string StatusTextForRpc(Status& status, uint32_t capacity) {
  // The XML must stay below both the 4000-character rule and the storage (NUL included).
  const size_t limit = std::min<size_t>(kStatusStringSize, capacity);
  const auto fits = [limit](const std::string& xml) { return xml.size() < limit; };
  std::string xml = status.ToString();
  if (!fits(xml)) {
    status.Append(kStatusTooLargeId, kStatusTooLargeMessage, std::string(), std::string());
    if (status.items.size() > 5) status.items.resize(4);
    xml = status.ToString();
  }
  if (!fits(xml)) {
    status.Clear(kCopyStatusSource);
    status.Append(kStatusTooLargeId, kStatusTooLargeMessage, std::string(), std::string());
    xml = status.ToString();
  }
  // A storage too small for even that one item receives the empty text.
  if (!fits(xml)) xml.clear();
  return xml;
}

void CopyStatus(char* statusString, Status& status, uint32_t capacity) {
  if (statusString == nullptr || capacity == 0) return;
  const std::string xml = StatusTextForRpc(status, capacity);
  // The text is shorter than the capacity, so its NUL fits too. With a capacity of 1 only the
  // empty text passes, and a single NUL is written.
  std::memcpy(statusString, xml.c_str(), xml.size() + 1);
}

void CopyStatus(Rpc::RpcValue& statusString, Status& status) {
  if (statusString.capacity == 0) return;
  (void)statusString.SetText(StatusTextForRpc(status, statusString.capacity));
}

// A thread already in a multithreaded apartment gets a failure code here. entered_ then stays
// false and the destructor leaves that thread's count alone.
RpcApartmentGuard::RpcApartmentGuard() {
  try {
    result_ = Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
    // Every successful call counts (S_FALSE too) and is matched at the end, so a thread that was
    // already in COM ends the call with the count it had.
    entered_ = result_ == Com::S_OK || result_ == Com::S_FALSE;
  } catch (...) {
    result_ = 1;
    entered_ = false;
  }
}

RpcApartmentGuard::~RpcApartmentGuard() {
  if (!entered_) return;
  // An exception leaving a destructor would end the process, so it is swallowed.
  try {
    Com::CoUninitialize();
  } catch (...) {
  }
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
