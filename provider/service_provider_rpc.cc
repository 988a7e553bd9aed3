/*
 * Turns incoming remote procedure calls into calls on the client listener and the provider object,
 * and their answers into out parameters and a result number. Interface builds one dispatch table
 * whose handlers call the member routines. Session routines other than Ping run inside
 * SessionCall, directly or through AnswerFlag and AnswerText, so an exception there ends as a
 * plain result. Management routines check the caller first and let exceptions fault the call;
 * those that cannot work without a provider go through Manage. One mutex guards the provider
 * pointer, the settings and the table, and it is not held while a routine does its work.
 */
#include "provider/service_provider_rpc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>

#include "platform/net/host.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/rpc_status.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceProviderCore {

namespace Rpc = Platform::Rpc;
using GeneralUtilityLib::StringUtility;
using Params = ServiceProviderRpc::Params;
using Value = ServiceProviderRpc::Value;
namespace Positions = ServiceProviderRpcParams;

namespace {

// Counted without the terminator: a text of exactly 3999 characters still passes in
// GetStreamingProperties, one of 4000 does not.
constexpr uint32_t kMaxStreamingText = 3999;
constexpr uint32_t kListenerStatusLength = 3995;
constexpr char kFiller[] = "...";

// An in/out string as the char storage a listener operation writes into (it may empty it); the
// text goes back into the parameter when the scope ends, whatever happened.
class InOutText {
 public:
  // The storage is at least one byte longer than the text, so the zero fill always leaves a
  // terminator behind it. With a capacity of 40 and a 36-character id the listener gets 40 bytes;
  // with a capacity of 0 it gets 37.
  explicit InOutText(Value& value)
      : value_(value), buffer_(std::max<size_t>(value.capacity, value.text.size() + 1), '\0') {
    std::memcpy(buffer_.data(), value.text.data(), value.text.size());
  }
  ~InOutText() {
    // The listener may have filled the storage to its last byte, so a terminator is forced there
    // before the buffer is read as a C string. The text that goes back ends at the first zero
    // byte, which is how an emptied id becomes an empty parameter.
    buffer_.back() = '\0';
    (void)value_.SetText(std::string(buffer_.data()));
  }
  // A copy would write the parameter back a second time, from its own and possibly older buffer.
  InOutText(const InOutText&) = delete;
  InOutText& operator=(const InOutText&) = delete;
  char* data() { return buffer_.data(); }

 private:
  // Refers to the parameter itself, so the object must end before the parameter vector does.
  Value& value_;
  std::vector<char> buffer_;
};

// The buffer protocol on an [out, size_is(size)] array: 0 copied, else the size needed. Never
// writes past the array the runtime allocated.
int32_t AnswerInBuffer(const Value& size, Value& buffer, const std::string& text) {
  // Works on a copy because CopyToRpcBuffer takes the size by pointer; the caller's size parameter
  // stays as it was sent.
  int32_t local = size.number;
  // The size is a number the client sent, while the array is what really exists, so the smaller
  // one counts: a size of 100 over a 64-byte array becomes 64. Zero and negative sizes pass
  // through unchanged.
  if (local > 0 && static_cast<size_t>(local) > buffer.bytes.size()) {
    local = static_cast<int32_t>(buffer.bytes.size());
  }
  char* data = buffer.bytes.empty() ? nullptr : reinterpret_cast<char*>(buffer.bytes.data());
  // On failure `local` is returned as the size needed, so the client can call again with a larger
  // buffer.
  return CopyToRpcBuffer(data, &local, text) ? 0 : local;
}

// A provider's status text in a status string: abbreviated with "..." to 4000 characters, or to
// what the storage holds when that is less.
void WriteStatusText(Value& statusString, const std::string& text) {
  // One place is kept for the terminator: a capacity of 256 leaves room for 255 characters. The
  // zero case is separate because 0 - 1 would wrap to the largest unsigned value and lift the
  // limit.
  const uint32_t room = statusString.capacity == 0 ? 0 : statusString.capacity - 1;
  (void)statusString.SetText(
      StringUtility::abbreviate(text, kFiller, std::min<uint32_t>(kStatusStringSize, room)));
}

// For SessionCall and AnswerText: the procedure answers whether or not a provider object is set.
constexpr bool kAlwaysServed = true;

// The frame of a session procedure: the apartment open for the call, a fresh status, the result at
// `failed` until `body` answers, and no exception leaving (one leaves the result as it was).
// `body` runs only when `served`.
template <typename Body>
void SessionCall(Value& result, int32_t failed, bool served, Body body) {
  // Declared first so that it is destroyed last: the apartment stays open until the status and
  // everything `body` created are gone.
  RpcApartmentGuard guard;
  Status status;
  // Set before anything can return or throw, so a call that is not served and a body that throws
  // at once both answer `failed`.
  result.number = failed;
  if (!served) return;
  try {
    // Letting an exception out would fault the call at the client. Here it only cuts `body` short,
    // so steps behind the throwing one, such as copying the status, do not happen.
    body(status);
  } catch (...) {
  }
}

// A session procedure answering yes or no: `ask` gets the session id (as writable storage) and
// the status; 1 when it answers true, else 0 and the status copied into the status string. The
// procedure's parameter positions (P) name both.
template <typename P, typename Ask>
void AnswerFlag(Params& p, Value& result, Ask ask) {
  // When `ask` throws, the result is still 0 but the status string is not written. The session id
  // goes back in either case, because InOutText does that in its destructor.
  SessionCall(result, 0, kAlwaysServed, [&](Status& status) {
    InOutText id(p[P::kSessionId]);
    result.number = ask(id.data(), status) ? 1 : 0;
    if (result.number == 0) CopyStatus(p[P::kStatus], status);
  });
}

// A session procedure answering text in the caller's buffer: `ask` gets the session id (as
// writable storage) and the status; an empty answer gives -1 and the status copied into the status
// string, any other the buffer protocol on the size and buffer parameters. The procedure's
// parameter positions (P) name all four.
template <typename P, typename Ask>
void AnswerText(Params& p, Value& result, bool served, Ask ask) {
  // The client can tell three outcomes apart: -1 for no answer, 0 for a text that was copied, and
  // a positive number for the size it has to offer next time. With `served` false it gets -1 and
  // the status string stays untouched.
  SessionCall(result, -1, served, [&](Status& status) {
    std::string text;
    {
      // The inner scope puts the id back into its parameter before the answer or the status is
      // written.
      InOutText id(p[P::kSessionId]);
      text = ask(id.data(), status);
    }
    // Emptiness is the only failure sign looked at here; notices in the status of a non-empty
    // answer are not passed on.
    if (text.empty()) {
      CopyStatus(p[P::kStatus], status);
      return;
    }
    result.number = AnswerInBuffer(p[P::kSize], p[P::kBuffer], text);
  });
}

// For Manage: whether the command must carry the product tag in its first parameter.
constexpr bool kTagged = true;
constexpr bool kUntagged = false;

}  // namespace

ServiceProviderRpc::ServiceProviderRpc(ClientListener& listener) : listener_(listener) {}

// Only the pointer is stored; ownership stays with the caller. Setting another provider or null
// does not wait for routines that already fetched the old one, so the old object must live until
// they have returned.
void ServiceProviderRpc::SetProvider(IProviderManagement* provider) {
  Platform::CheckedLock lock(mutex_);
  provider_ = provider;
}

// The lock covers the read of the pointer and is released before the caller uses it, so a long
// management command does not block other routines. A routine should fetch the pointer once and
// keep to it, since a second call may give a different one.
IProviderManagement* ServiceProviderRpc::Provider() const {
  Platform::CheckedLock lock(mutex_);
  return provider_;
}

void ServiceProviderRpc::SetManagement(RpcManagementSettings settings) {
  Platform::CheckedLock lock(mutex_);
  management_ = std::move(settings);
}

// Returns a copy, so the caller works on one consistent set of settings and holds no lock, even
// during a slow host lookup.
RpcManagementSettings ServiceProviderRpc::GetManagement() const {
  Platform::CheckedLock lock(mutex_);
  return management_;
}

// The tests run from cheap to costly, and the host is resolved only when nothing earlier has
// decided. With no central server host set, only local callers get through. Addresses are compared
// as text, so the resolver must spell them the way the runtime reports the caller's address.
bool ManagementCallerAccepted(const Rpc::RpcCallerInfo& caller,
                              const std::string& centralServerHost, const HostResolver& resolve) {
  if (caller.local) return true;
  if (centralServerHost.empty() || caller.address.empty()) return false;
  if (caller.address == centralServerHost) return true;
  const std::vector<std::string> addresses = resolve(centralServerHost);
  return std::find(addresses.begin(), addresses.end(), caller.address) != addresses.end();
}

// Returns normally when the caller is accepted and throws otherwise. Management routines call it
// before they touch parameters or the provider, and they must not catch the exception, because it
// is what turns into the access denied fault.
void ServiceProviderRpc::CheckManagementCaller() const {
  Rpc::RpcCallerInfo caller;
  if (!Rpc::RpcServerInqCaller(&caller)) return;  // not a remote call
  if (ManagementCallerAccepted(
          caller, GetManagement().centralServerHost,
          [](const std::string& host) { return Platform::Net::HostAddresses(host); })) {
    return;
  }
  throw Rpc::RpcException(Rpc::kRpcAccessDenied,
                          "management procedures are accepted from the central server only");
}

// Reads the settings anew on each call, so a changed product tag applies from the next command on.
bool ServiceProviderRpc::TagAccepted(const std::string& tag) const {
  return StringUtility::isEqualString(tag, GetManagement().productTag, true);
}

// ---- Session procedures ------------------------------------------------------------------------

void ServiceProviderRpc::Ping(Params&, Value& result) {
  // Asks neither the listener nor the provider, so it answers 1 even when no provider is set.
  RpcApartmentGuard guard;
  result.number = 1;
}

// Result 1 means a session is open and its id is in the client's storage; 0 means the client has
// no session to close. An empty id from the listener is the failure sign and sends the status
// back.
void ServiceProviderRpc::OpenServiceSession(Params& p, Value& result) {
  using P = Positions::OpenServiceSession;
  SessionCall(result, 0, kAlwaysServed, [&](Status& status) {
    const std::string id =
        listener_.OpenServiceSession(p[P::kSessionInfo].text, p[P::kServiceName].text, status);
    if (id.empty()) {
      CopyStatus(p[P::kStatus], status);
      return;
    }
    // Strictly less, because the terminator needs a place too: a 36-character id needs a capacity
    // of at least 37.
    if (id.size() < p[P::kSessionId].capacity) {
      (void)p[P::kSessionId].SetText(id);
      result.number = 1;
      return;
    }
    // The id cannot be handed back: the session would be lost to the client, so it is closed.
    std::vector<char> held(id.begin(), id.end());
    // CloseSession takes a writable C string, so the id is copied into a vector and terminated by
    // hand.
    held.push_back('\0');
    // The outcome of the closing goes into a status of its own, so the client is told only that
    // the id did not fit.
    Status ignored;
    (void)listener_.CloseSession(held.data(), ignored);
    status.Append(kSessionIdTooLong,
                  "The session id does not fit the storage the client sent for it.", std::string());
    CopyStatus(p[P::kStatus], status);
  });
}

void ServiceProviderRpc::CloseSession(Params& p, Value& result) {
  AnswerFlag<Positions::SessionAndStatus>(
      p, result, [&](char* id, Status& status) { return listener_.CloseSession(id, status); });
}

void ServiceProviderRpc::GetImageServiceInfo(Params& p, Value& result) {
  AnswerText<Positions::SessionBuffer>(p, result, kAlwaysServed, [&](char* id, Status& status) {
    return listener_.GetImageServiceInfo(id, status);
  });
}

void ServiceProviderRpc::GetServiceMetadata(Params& p, Value& result) {
  AnswerText<Positions::SessionTextBuffer>(p, result, kAlwaysServed, [&](char* id, Status& status) {
    return listener_.GetServiceMetadata(id, status);
  });
}

// Needs a provider to be set although the listener gives the answer; without one the result is -1
// and the listener is not asked. The check is made once, before the session work starts.
void ServiceProviderRpc::GetClientProperties(Params& p, Value& result) {
  AnswerText<Positions::SessionBuffer>(
      p, result, Provider() != nullptr, [&](char* id, Status& status) {
        return listener_.GetClientProperties(id, std::string(), status);
      });
}

void ServiceProviderRpc::GetDefinition(Params& p, Value& result) {
  using P = Positions::GetDefinition;
  // The kind arrives as a plain number and is cast without a range check, so the listener may be
  // handed a value outside the enumeration.
  AnswerText<P>(p, result, Provider() != nullptr, [&](char* id, Status& status) {
    return listener_.GetDefinition(id, static_cast<DefinitionKind>(p[P::kKind].number), status);
  });
}

void ServiceProviderRpc::SetClientProperties(Params& p, Value& result) {
  using P = Positions::SetClientProperties;
  AnswerFlag<P>(p, result, [&](char* id, Status& status) {
    return listener_.SetClientProperties(id, p[P::kProperties].text, status);
  });
}

void ServiceProviderRpc::SetAOI(Params& p, Value& result) {
  using P = Positions::SetAOI;
  AnswerFlag<P>(p, result, [&](char* id, Status& status) {
    // The sizes travel signed; a negative one is refused before it reads as a huge unsigned size.
    const int64_t columns = p[P::kColumns].number, rows = p[P::kRows].number;
    // Cast to uint32_t, -1 would become 4294967295. Returning false makes AnswerFlag answer 0 and
    // copy the message to the client.
    if (columns < 0 || rows < 0) {
      status.Append(kNegativeImageSize,
                    "The image size cannot be negative: " + std::to_string(columns) + " columns, " +
                        std::to_string(rows) + " rows.",
                    "ServiceProviderRpc.SetAOI", "");
      return false;
    }
    // The properties are set first and the area only when that succeeded. If the area is then
    // refused, the properties already set are not taken back here.
    return listener_.SetClientProperties(id, p[P::kProperties].text, status) &&
           listener_.SetAOI(id, p[P::kXMin].real, p[P::kYMin].real, p[P::kXMax].real,
                            p[P::kYMax].real, static_cast<uint32_t>(p[P::kColumns].number),
                            static_cast<uint32_t>(p[P::kRows].number), status);
  });
}

// Uses SessionCall directly because AnswerFlag copies the status only for a 0 answer, and here it
// is copied for 1 as well.
void ServiceProviderRpc::ExtractAOI(Params& p, Value& result) {
  using P = Positions::SessionAndStatus;
  SessionCall(result, 0, kAlwaysServed, [&](Status& status) {
    {
      InOutText id(p[P::kSessionId]);
      result.number = listener_.ExtractAOI(id.data(), status) ? 1 : 0;
    }
    // The notices of a successful extraction reach the client too.
    CopyStatus(p[P::kStatus], status);
  });
}

// The result starts at 1 and becomes 0 only when the text does not fit; the properties parameter
// then keeps what it held.
void ServiceProviderRpc::GetStreamingProperties(Params& p, Value& result) {
  using P = Positions::GetStreamingProperties;
  SessionCall(result, 1, kAlwaysServed, [&](Status& status) {
    std::string text;
    {
      InOutText id(p[P::kSessionId]);
      text = listener_.GetStreamingProperties(id.data(), status);
    }
    // Written only when it fits both the 3999-character rule and the storage that arrived.
    Value& properties = p[P::kProperties];
    // The second test leaves room for the terminator: a capacity of 1000 takes at most 999
    // characters. Raising a capacity of 0 to 1 lets an empty text pass while any longer one is
    // refused.
    if (text.size() > kMaxStreamingText ||
        text.size() >= std::max<uint32_t>(properties.capacity, 1)) {
      result.number = 0;
      return;
    }
    (void)properties.SetText(text);
  });
}

void ServiceProviderRpc::StreamImageBuffer(Params& p, Value& result) {
  using P = Positions::StreamImageBuffer;
  AnswerFlag<P>(p, result, [&](char* id, Status& status) {
    // The runtime sized the array to the client's size, bounded by its array limit, and leaves
    // its storage to the routine: a lent image is sent from where it lies (the answer holds it
    // until it has gone), any other block copied once, into storage not cleared first.
    Value& buffer = p[P::kBuffer];
    // A negative size becomes 0 and one above the capacity is cut to it: 65536 against a capacity
    // of 4096 gives 4096. The comparison is made in 64 bits, and the listener is asked for no more
    // than the array can hold.
    const int32_t size =
        std::clamp<int64_t>(p[P::kSize].number, 0, static_cast<int64_t>(buffer.capacity));
    return listener_.StreamImageBlock(
        id, size,
        [&buffer](std::span<const std::span<const uint8_t>> pieces,
                  std::shared_ptr<const void> holder) {
          // A holder marks lent memory. It is moved into the buffer along with the pieces, because
          // they must stay valid after this routine has returned, until the answer is sent.
          if (holder != nullptr) {
            buffer.SendOut(pieces, std::move(holder));
            return true;
          }
          // The pieces are summed first because the storage is requested once, as one block:
          // pieces of 10, 20 and 5 bytes ask for 35 and are then laid end to end.
          size_t count = 0;
          for (const std::span<const uint8_t>& piece : pieces) count += piece.size();
          uint8_t* storage = buffer.WriteOut(static_cast<uint32_t>(count));
          // No storage was given, so nothing is copied and the listener learns from false that the
          // block was not delivered.
          if (storage == nullptr) return false;
          for (const std::span<const uint8_t>& piece : pieces) {
            std::memcpy(storage, piece.data(), piece.size());
            storage += piece.size();
          }
          return true;
        },
        p[P::kPosition].number, p[P::kLength].number, status);
  });
}

void ServiceProviderRpc::DoneWithImage(Params& p, Value& result) {
  AnswerFlag<Positions::SessionAndStatus>(
      p, result, [&](char* id, Status& status) { return listener_.DoneWithImage(id, status); });
}

void ServiceProviderRpc::GetImageMetadata(Params& p, Value& result) {
  using P = Positions::SessionTextBuffer;
  AnswerText<P>(p, result, kAlwaysServed, [&](char* id, Status& status) {
    return listener_.GetImageMetadata(id, p[P::kText].text, status);
  });
}

// ---- Management procedures (no exception is caught: it faults the call) -----------------------

template <typename Body>
void ServiceProviderRpc::Manage(Params& p, Value& result, int32_t failed, bool tagged, Body body) {
  // The order matters: a refused caller is faulted before the provider is looked up or the tag
  // compared. A missing provider or a wrong tag is no fault; the call returns normally with
  // `failed`, and the parameters stay untouched.
  RpcApartmentGuard guard;
  CheckManagementCaller();
  IProviderManagement* provider = Provider();
  result.number = failed;
  // Every tagged command carries the product tag first.
  static_assert(Positions::TagAndStatus::kProductTag == 0 &&
                Positions::AddService::kProductTag == 0 &&
                Positions::RemoveService::kProductTag == 0);
  if (provider == nullptr ||
      (tagged && !TagAccepted(p[Positions::TagAndStatus::kProductTag].text))) {
    return;
  }
  body(*provider);
}

template <typename Act>
void ServiceProviderRpc::ManageWithErrorText(Params& p, Value& result, bool tagged,
                                             size_t statusIndex, Act act) {
  // When Manage does not run the body, the result is 0 and the status string is left as it came.
  // An exception from `act` also skips the text, but it leaves the routine and faults the call.
  Manage(p, result, 0, tagged, [&](IProviderManagement& provider) {
    std::string errorText;
    const bool ok = act(provider, errorText);
    WriteStatusText(p[statusIndex], errorText);
    result.number = ok ? 1 : 0;
  });
}

// Needs no provider, because the listener alone supplies the text; that is why it repeats the
// guard and the caller check instead of using Manage.
void ServiceProviderRpc::GetListenerStatus(Params& p, Value& result) {
  RpcApartmentGuard guard;
  CheckManagementCaller();
  const std::string text =
      StringUtility::abbreviate(listener_.GetStatus().ToString(), kFiller, kListenerStatusLength);
  std::vector<uint8_t>& buffer = p[Positions::GetListenerStatus::kBuffer].bytes;
  if (!buffer.empty()) {
    // One byte is kept for the terminator: a 100-byte buffer gets at most 99 characters. A longer
    // text is simply cut there, and the result is still 1, so the client gets no needed size back.
    const size_t count = std::min(text.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), text.data(), count);
    buffer[count] = 0;
  }
  result.number = 1;
}

void ServiceProviderRpc::GetProviderInfo(Params& p, Value& result) {
  using P = Positions::GetProviderInfo;
  Manage(p, result, -1, kUntagged, [&](IProviderManagement& provider) {
    // Only "basic", in any case, selects the status XML; every other level, an empty one included,
    // gets the full information.
    const std::string text = StringUtility::isEqualString(p[P::kLevel].text, "basic", true)
                                 ? provider.GetStatusXml()
                                 : provider.GetInfo();
    // GetStatusXml and GetInfo give no error text, so the status string is cleared and -1 alone
    // reports the failure.
    if (text.empty()) {
      (void)p[P::kStatus].SetText(std::string());
      return;
    }
    result.number = AnswerInBuffer(p[P::kSize], p[P::kBuffer], text);
  });
}

void ServiceProviderRpc::GetServiceStates(Params& p, Value& result) {
  using P = Positions::GetServiceStates;
  Manage(p, result, -1, kUntagged, [&](IProviderManagement& provider) {
    std::string errorText;
    const std::string text = provider.GetServiceStates(errorText);
    // An empty text counts as failure, so -1 stays and the provider's explanation goes into the
    // status string. Otherwise that string is not written, even if the provider filled
    // `errorText`.
    if (text.empty()) {
      WriteStatusText(p[P::kStatus], errorText);
      return;
    }
    result.number = AnswerInBuffer(p[P::kSize], p[P::kBuffer], text);
  });
}

void ServiceProviderRpc::Synchronize(Params& p, Value& result) {
  using P = Positions::XmlAndStatus;
  ManageWithErrorText(p, result, kUntagged, P::kStatus,
                      [&](IProviderManagement& provider, std::string& errorText) {
                        return provider.Synchronize(p[P::kXml].text, errorText);
                      });
}

void ServiceProviderRpc::UpdateServiceStates(Params& p, Value& result) {
  using P = Positions::XmlAndStatus;
  ManageWithErrorText(p, result, kUntagged, P::kStatus,
                      [&](IProviderManagement& provider, std::string& errorText) {
                        return provider.UpdateServiceStates(p[P::kXml].text, errorText);
                      });
}

// The load travels in its out parameter and the result value is left alone. No provider is needed.
void ServiceProviderRpc::GetLoad(Params& p, Value&) {
  RpcApartmentGuard guard;
  CheckManagementCaller();
  p[Positions::GetLoad::kLoad].real = listener_.GetLoad();
}

// The provider's own answer is dropped: 1 means that the request reached a provider, 0 that none
// was set.
void ServiceProviderRpc::SetFlag(Params& p, Value& result) {
  Manage(p, result, 0, kUntagged, [&](IProviderManagement& provider) {
    (void)provider.SetFlag();
    result.number = 1;
  });
}

// Does not use Manage because a missing provider has an answer of its own here, 0.
void ServiceProviderRpc::GetRegistrationState(Params&, Value& result) {
  RpcApartmentGuard guard;
  CheckManagementCaller();
  IProviderManagement* provider = Provider();
  result.number = provider != nullptr ? provider->GetRegistrationState() : 0;
}

// Does no work, but it still checks the caller, so a remote machine other than the central server
// gets a fault instead of the 1.
void ServiceProviderRpc::Reserved(Params&, Value& result) {
  RpcApartmentGuard guard;
  CheckManagementCaller();
  result.number = 1;
}

void ServiceProviderRpc::AddService(Params& p, Value& result) {
  using P = Positions::AddService;
  ManageWithErrorText(p, result, kTagged, P::kStatus,
                      [&](IProviderManagement& provider, std::string& errorText) {
                        return provider.AddService(p[P::kSource].text, p[P::kName].text,
                                                   p[P::kDefinition].text, errorText);
                      });
}

void ServiceProviderRpc::RemoveService(Params& p, Value& result) {
  using P = Positions::RemoveService;
  ManageWithErrorText(p, result, kTagged, P::kStatus,
                      [&](IProviderManagement& provider, std::string& errorText) {
                        return provider.RemoveService(p[P::kName].text, errorText);
                      });
}

// Writes no status text, so 0 can mean a missing provider, a wrong tag or a refusal by the
// provider.
void ServiceProviderRpc::UpdateServices(Params& p, Value& result) {
  Manage(p, result, 0, kTagged,
         [&](IProviderManagement& provider) { result.number = provider.UpdateServices() ? 1 : 0; });
}

// Unlike UpdateServices, it drops the provider's answer: 1 says only that the tag was accepted and
// the provider was called.
void ServiceProviderRpc::Reconfigure(Params& p, Value& result) {
  Manage(p, result, 0, kTagged, [&](IProviderManagement& provider) {
    (void)provider.Reconfigure();
    result.number = 1;
  });
}

// ---- Dispatch table ----------------------------------------------------------------------------

RpcInterfaceHandle ServiceProviderRpc::Interface() {
  // The lock is held while the table is built, so two threads asking at once get the same handle.
  // That is safe from deadlock because the routines, which take this mutex themselves, are only
  // stored here and not run.
  Platform::CheckedLock lock(mutex_);
  if (interface_) return interface_;
  using Routine = void (ServiceProviderRpc::*)(Params&, Value&);
  // A new procedure needs its entry here; one without an entry gets no handler from this loop.
  const std::pair<uint16_t, Routine> routines[] = {
      {kRpcPing, &ServiceProviderRpc::Ping},
      {kRpcOpenServiceSession, &ServiceProviderRpc::OpenServiceSession},
      {kRpcCloseSession, &ServiceProviderRpc::CloseSession},
      {kRpcGetImageServiceInfo, &ServiceProviderRpc::GetImageServiceInfo},
      {kRpcGetServiceMetadata, &ServiceProviderRpc::GetServiceMetadata},
      {kRpcGetClientProperties, &ServiceProviderRpc::GetClientProperties},
      {kRpcGetDefinition, &ServiceProviderRpc::GetDefinition},
      {kRpcSetClientProperties, &ServiceProviderRpc::SetClientProperties},
      {kRpcSetAOI, &ServiceProviderRpc::SetAOI},
      {kRpcExtractAOI, &ServiceProviderRpc::ExtractAOI},
      {kRpcGetStreamingProperties, &ServiceProviderRpc::GetStreamingProperties},
      {kRpcStreamImageBuffer, &ServiceProviderRpc::StreamImageBuffer},
      {kRpcDoneWithImage, &ServiceProviderRpc::DoneWithImage},
      {kRpcGetImageMetadata, &ServiceProviderRpc::GetImageMetadata},
      {kRpcGetListenerStatus, &ServiceProviderRpc::GetListenerStatus},
      {kRpcGetProviderInfo, &ServiceProviderRpc::GetProviderInfo},
      {kRpcGetServiceStates, &ServiceProviderRpc::GetServiceStates},
      {kRpcSynchronize, &ServiceProviderRpc::Synchronize},
      {kRpcUpdateServiceStates, &ServiceProviderRpc::UpdateServiceStates},
      {kRpcGetLoad, &ServiceProviderRpc::GetLoad},
      {kRpcSetFlag, &ServiceProviderRpc::SetFlag},
      {kRpcGetRegistrationState, &ServiceProviderRpc::GetRegistrationState},
      {kRpcReserved, &ServiceProviderRpc::Reserved},
      {kRpcAddService, &ServiceProviderRpc::AddService},
      {kRpcRemoveService, &ServiceProviderRpc::RemoveService},
      {kRpcUpdateServices, &ServiceProviderRpc::UpdateServices},
      {kRpcReconfigure, &ServiceProviderRpc::Reconfigure},
  };
  auto iface = std::make_shared<Rpc::RpcServerInterface>(ServiceProviderRpcSpec());
  // Each handler copies its member pointer, since the array ends with this method, and keeps a
  // bare `this`. Only StreamImageBuffer writes its own out array; the others get theirs cleared
  // beforehand, so bytes they leave unwritten are zero.
  for (const auto& [op, routine] : routines) {
    iface->Handle(
        op, [this, routine = routine](Params& p, Value& r) { (this->*routine)(p, r); },
        op == kRpcStreamImageBuffer ? Rpc::OutArrays::kRoutineWrites : Rpc::OutArrays::kCleared);
  }
  interface_ = iface;
  return interface_;
}

ServiceProviderRpc& ProcessServiceProviderRpc() {
  // A local static is initialized once even when several threads arrive together. The object is
  // left allocated because the handlers hold its address and may still be called while the process
  // shuts down.
  static ServiceProviderRpc* routines = new ServiceProviderRpc(GetClientListener());
  return *routines;
}

RpcInterfaceHandle ServiceProviderRpcServer() { return ProcessServiceProviderRpc().Interface(); }

// May be called before or after the interface is registered, since the routines look the provider
// up on each call. Pass null before destroying the provider, and let running calls finish.
void SetRpcServiceProvider(IProviderManagement* provider) {
  ProcessServiceProviderRpc().SetProvider(provider);
}

void SetRpcManagementSettings(RpcManagementSettings settings) {
  ProcessServiceProviderRpc().SetManagement(std::move(settings));
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
