#include "platform/rpc/rpc_client.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/base/runtime_dir.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/transport.h"

namespace QUARLO::Veldra::Platform::Rpc {

namespace {

constexpr size_t kReserveCap = 64u << 20;
// How long a call looks for the start of its answer before its thread sleeps until it comes.
constexpr auto kAnswerLookAhead = std::chrono::microseconds(50);

bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoi(std::string(s)) <= 65535;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

// Named pipes are local here: the address must name this machine.
bool IsLocalHost(std::string_view host) {
  while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
  const std::string h = Lower(host);
  if (h.empty() || h == "." || h == "localhost" || h == "127.0.0.1" || h == "::1") return true;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  const std::string self = Lower(name);
  return h == self || h == self.substr(0, self.find('.')) ||
         h.substr(0, h.find('.')) == self.substr(0, self.find('.'));
}

// An upper bound of the answer's stub size from what was sent, used to reserve memory.
size_t ExpectedAnswerSize(const ProcedureSpec& proc, const std::vector<RpcValue>& params) {
  size_t n = 16;
  for (size_t i = 0; i < proc.params.size(); ++i) {
    const ParamSpec& p = proc.params[i];
    if (p.kind == ParamKind::kInOutString) n += params[i].text.size() + 20;
    if (p.kind == ParamKind::kOutBytes) {
      const int32_t size = params[static_cast<size_t>(p.sizeParam)].number;
      n += (size > 0 ? static_cast<size_t>(size) : 0) + 8;
    }
    n += 8;
  }
  return n;
}

}  // namespace

class RpcBinding::Connection {
 public:
  explicit Connection(Net::Fd f) : fd(std::move(f)), reader(fd.Get()) {}
  Net::Fd fd;
  Net::PduReader reader;
  bool bound = false;
  uint16_t maxXmit = Pdu::kMinFragment;
  uint32_t assocGroup = 0;
  std::vector<std::pair<SyntaxId, uint16_t>> contexts;
  uint16_t nextContext = 0;
  uint32_t nextCallId = 1;
  bool concurrentCalls = false;  // the server runs the connection's calls at once
  // The last answer that came in fragments of one length with its array placed, for the next call
  // of the same procedure (most ask for the same again): its layout is then presumed and the
  // whole answer read at once, headers checked as they come.
  struct LastAnswer {
    const ProcedureSpec* proc = nullptr;
    Stub::AnswerReceiver::Layout layout;
    size_t perFragment = 0;  // stub bytes of each fragment but the last
    size_t stubBytes = 0;
  } last;
};

struct RpcBinding::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Connection>> idle;
  RpcClientOptions options;
};

RpcBinding::RpcBinding(std::string protseq, std::string networkAddress, std::string endpoint,
                       std::optional<Uuid> object, RpcClientOptions options)
    : protseq_(std::move(protseq)),
      networkAddress_(std::move(networkAddress)),
      endpoint_(std::move(endpoint)),
      object_(object),
      pool_(std::make_unique<Pool>()) {
  SetOptions(options);
}

RpcBinding::~RpcBinding() = default;

void RpcBinding::SetOptions(const RpcClientOptions& options) {
  std::lock_guard lock(pool_->mu);
  pool_->options = options;
  pool_->options.maxFragment = std::max(options.maxFragment, Pdu::kMinFragment);
  pool_->idle.clear();
}

std::unique_ptr<RpcBinding::Connection> RpcBinding::Take() {
  {
    std::lock_guard lock(pool_->mu);
    while (!pool_->idle.empty()) {
      auto c = std::move(pool_->idle.back());
      pool_->idle.pop_back();
      if (!c->reader.PeerClosedOrBusy()) return c;
    }
  }
  Net::Fd fd;
  RpcStatus status;
  if (protseq_ == "ncacn_ip_tcp") {
    if (endpoint_.empty()) throw RpcException(kRpcEndpointNotRegistered, "no endpoint given");
    if (!IsPort(endpoint_)) throw RpcException(kRpcInvalidEndpointFormat, endpoint_);
    status = Net::ConnectTcp(networkAddress_, static_cast<uint16_t>(std::stoi(endpoint_)), &fd);
  } else if (protseq_ == "ncacn_np") {
    if (endpoint_.empty()) throw RpcException(kRpcEndpointNotRegistered, "no endpoint given");
    const std::string pipe = NormalizePipeEndpoint(endpoint_);
    if (pipe.empty()) throw RpcException(kRpcInvalidEndpointFormat, endpoint_);
    if (!IsLocalHost(networkAddress_)) {
      throw RpcException(kRpcServerUnavailable, "named pipes of other hosts are not reachable");
    }
    std::string path;
    try {
      path = PipeSocketPath(pipe.substr(6));
    } catch (const std::exception& e) {
      throw RpcException(kRpcServerUnavailable, e.what());
    }
    status = Net::ConnectUnix(path, &fd);
  } else {
    throw RpcException(kRpcProtseqNotSupported, protseq_);
  }
  if (status != kRpcOk) {
    throw RpcException(status, protseq_ + ":" + networkAddress_ + "[" + endpoint_ + "]");
  }
  return std::make_unique<Connection>(std::move(fd));
}

void RpcBinding::Return(std::unique_ptr<Connection> c) {
  std::lock_guard lock(pool_->mu);
  if (pool_->idle.size() < pool_->options.maxIdleConnections) pool_->idle.push_back(std::move(c));
}

namespace {

// Binds (or alters) the connection to the interface; returns its presentation context id.
uint16_t EnsureContext(RpcBinding::Connection& c, const SyntaxId& syntax,
                       const RpcClientOptions& options) {
  for (const auto& [s, id] : c.contexts) {
    if (s == syntax) return id;
  }
  Pdu::Bind bind;
  bind.maxXmitFrag = options.maxFragment;
  bind.maxRecvFrag = options.maxFragment;
  bind.assocGroup = c.assocGroup;
  bind.concurrentCalls = true;  // CallEach sends requests before earlier answers have come
  const uint16_t contextId = c.nextContext++;
  bind.contexts.push_back({contextId, syntax, {NdrTransferSyntax()}});
  const uint8_t type = c.bound ? Pdu::kAlterContext : Pdu::kBind;
  const uint32_t callId = c.nextCallId++;
  if (!Net::SendAll(c.fd.Get(), Pdu::BuildBind(type, callId, bind))) {
    throw RpcException(kRpcServerUnavailable, "bind not sent");
  }
  std::span<const uint8_t> pdu;
  Pdu::Header h;
  if (c.reader.Read(pdu, h, options.maxFragment) != Net::PduReader::Result::kOk) {
    throw RpcException(kRpcServerUnavailable, "no answer to bind");
  }
  if (!h.IsNdrLittleEndian() || h.callId != callId) {
    throw RpcException(kRpcProtocolError, "unexpected answer to bind");
  }
  if (h.type == Pdu::kBindNak) {
    const uint16_t reason = Pdu::ParseBindNak(pdu, h).value_or(0);
    if (reason == Pdu::kNakAuthenticationTypeNotRecognized)
      throw RpcException(kRpcUnknownAuthnType);
    if (reason == Pdu::kNakProtocolVersionNotSupported) throw RpcException(kRpcProtocolError);
    throw RpcException(kRpcCallFailedDne, "bind refused");
  }
  if (h.type == Pdu::kFault) {
    auto f = Pdu::ParseResponse(pdu, h);
    throw RpcException(f ? StatusFromFault(f->status) : kRpcProtocolError, "bind refused");
  }
  const uint8_t expected = c.bound ? Pdu::kAlterContextResp : Pdu::kBindAck;
  auto ack = Pdu::ParseBindAck(pdu, h);
  if (h.type != expected || !ack || ack->results.empty()) {
    throw RpcException(kRpcProtocolError, "malformed answer to bind");
  }
  if (!c.bound) {
    if (ack->maxRecvFrag < 64) throw RpcException(kRpcProtocolError, "fragment size too small");
    c.maxXmit = std::min(ack->maxRecvFrag, options.maxFragment);
    c.assocGroup = ack->assocGroup;
    c.concurrentCalls = ack->concurrentCalls;
    c.bound = true;
  }
  const Pdu::ContextResult& r = ack->results.front();
  if (r.result != Pdu::kAccept) {
    if (r.reason == Pdu::kAbstractSyntaxNotSupported) throw RpcException(kRpcUnknownIf);
    if (r.reason == Pdu::kTransferSyntaxesNotSupported) throw RpcException(kRpcUnsupportedTransSyn);
    throw RpcException(kRpcCallFailedDne, "presentation context refused");
  }
  c.contexts.emplace_back(syntax, contextId);
  return contextId;
}

uint32_t ReadU32(const uint8_t* a) {
  return a[0] | (a[1] << 8) | (a[2] << 16) | (uint32_t{a[3]} << 24);
}

// The stub lengths of fragments of at most per bytes carrying `more` stub bytes, at most
// kMostFragments of them; *toTheEnd when they are all.
std::vector<size_t> FragmentStubs(size_t per, size_t more, bool* toTheEnd) {
  constexpr size_t kMostFragments = 64;
  std::vector<size_t> sizes;
  while (more > 0 && sizes.size() < kMostFragments) {
    sizes.push_back(std::min(per, more));
    more -= sizes.back();
  }
  *toTheEnd = more == 0;
  return sizes;
}

// Reads `left` more stub bytes of the fragment at hand (first: none, the answer's first fragment
// has not been read at all) and the fragments expected after it, whose stubs are `sizes` long,
// straight into the answer's places in as few reads as the socket allows. Each header is checked
// as soon as it has come (first: the first fragment's too, and once the bytes before the array
// have come, the layout the answer presumed): from the first that differs from what was expected
// on, the bytes go back to the reader, to be read fragment by fragment. Returns the stub bytes
// taken (first: 0 when the first fragment was not as presumed, every byte then given back);
// *complete when the answer's last fragment was among those read.
size_t ReadFragments(Net::PduReader& reader, Stub::AnswerReceiver& answer, size_t left,
                     const std::vector<size_t>& sizes, bool toTheEnd, bool first, uint32_t callId,
                     bool* complete) {
  *complete = false;
  size_t sum = 0;
  for (const size_t n : sizes) sum += n;
  const auto spans = answer.Next(left + sum);
  std::vector<std::array<uint8_t, Pdu::kResponseHeaderSize>> headers(sizes.size());
  std::vector<size_t> at(sizes.size());  // where each header starts, counted from here
  std::vector<iovec> iov;
  iov.reserve(spans.size() + 2 * sizes.size());
  size_t span = 0, spanOffset = 0;
  const auto stub = [&](size_t n) {
    while (n > 0 && span < spans.size()) {
      const size_t take = std::min(n, spans[span].size() - spanOffset);
      iov.push_back({spans[span].data() + spanOffset, take});
      spanOffset += take;
      n -= take;
      if (spanOffset == spans[span].size()) {
        ++span;
        spanOffset = 0;
      }
    }
  };
  stub(left);
  size_t offset = left;
  for (size_t k = 0; k < sizes.size(); ++k) {
    at[k] = offset;
    iov.push_back({headers[k].data(), headers[k].size()});
    stub(sizes[k]);
    offset += headers[k].size() + sizes[k];
  }
  const size_t before = first ? answer.Placement()->at : 0;  // stub bytes before the array
  size_t good = 0;                                           // headers found as expected
  const auto settle = [&](size_t delivered) -> Net::PduReader::Settled {
    while (good < sizes.size() && delivered >= at[good] + Pdu::kHeaderSize) {
      const auto f = Pdu::ParseHeader(headers[good]);
      uint8_t flags = toTheEnd && good + 1 == sizes.size() ? Pdu::kLastFrag : 0;
      if (first && good == 0) flags |= Pdu::kFirstFrag;
      if (!f || !f->IsNdrLittleEndian() || f->type != Pdu::kResponse || f->callId != callId ||
          f->flags != flags || f->authLength != 0 ||
          f->fragLength != Pdu::kResponseHeaderSize + sizes[good]) {
        return {at[good], true};
      }
      if (first && good == 0) {
        if (delivered < Pdu::kResponseHeaderSize + before) return {0, false};  // certain to come
        if (!answer.Confirm()) return {0, true};
      }
      ++good;
    }
    if (delivered == offset) return {offset, true};
    return {0, false};
  };
  if (!reader.ReadOn(iov, settle)) throw RpcException(kRpcCallFailed, "connection lost");
  size_t arrived = left;
  for (size_t k = 0; k < good; ++k) arrived += sizes[k];
  answer.Arrived(arrived);
  *complete = toTheEnd && good == sizes.size();
  return arrived;
}

// Reads the rest of a response fragment together with the fragments that the answer's size hint
// says follow it, taken to be as long as this one (as servers cut an answer), as ReadFragments
// does. Returns false when it read nothing (no more fragments hinted, an authentication trailer,
// the answer's array still sought).
bool ReadAhead(Net::PduReader& reader, Stub::AnswerReceiver& answer, const Pdu::Header& h,
               uint32_t allocHint, size_t left, uint32_t callId, const RpcLimits& limits,
               bool* complete) {
  *complete = false;
  if (answer.Seeking() || (h.flags & Pdu::kLastFrag) != 0 || h.authLength != 0) return false;
  const size_t per = h.fragLength - Pdu::kResponseHeaderSize;
  if (per == 0 || allocHint <= per) return false;
  bool toTheEnd = false;
  const std::vector<size_t> sizes = FragmentStubs(per, allocHint - per, &toTheEnd);
  size_t sum = 0;
  for (const size_t n : sizes) sum += n;
  if (answer.Received() + left + sum > limits.maxStubBytes) return false;
  (void)ReadFragments(reader, answer, left, sizes, toTheEnd, false, callId, complete);
  return true;
}

}  // namespace

namespace {

// A fault the server answered: the call failed, the connection goes on.
struct AnsweredFault {
  RpcStatus status;
};

// Sends the request of a call on the connection, in fragments; its call id.
uint32_t SendRequest(RpcBinding::Connection& c, const std::vector<uint8_t>& request,
                     uint16_t contextId, uint16_t opnum, const std::optional<Uuid>& object) {
  const uint32_t callId = c.nextCallId++;
  const size_t headerSize = Pdu::kRequestHeaderSize + (object ? 16 : 0);
  const size_t perFragment = std::max<size_t>(8, (c.maxXmit - headerSize) & ~size_t{7});
  size_t offset = 0;
  do {
    const size_t len = std::min(perFragment, request.size() - offset);
    uint8_t flags = 0;
    if (offset == 0) flags |= Pdu::kFirstFrag;
    if (offset + len == request.size()) flags |= Pdu::kLastFrag;
    uint8_t header[Pdu::kRequestHeaderSize + 16];
    const size_t hs = Pdu::WriteRequestHeader(
        header, flags, callId, static_cast<uint32_t>(request.size() - offset), contextId, opnum,
        static_cast<uint16_t>(headerSize + len), object ? &*object : nullptr);
    iovec iov[2] = {{header, hs}, {const_cast<uint8_t*>(request.data()) + offset, len}};
    if (!Net::SendAll(c.fd.Get(), iov, len == 0 ? 1 : 2)) {
      throw RpcException(kRpcCallFailed, "request not sent");
    }
    offset += len;
  } while (offset < request.size());
  return callId;
}

// Reads the answer to the call callId into params and gives its result. presume: the answer may
// be read at once where the connection's last answer to the procedure lay (only when no other
// call's answer can come first). Throws AnsweredFault for a fault, RpcException otherwise.
RpcValue ReceiveAnswer(RpcBinding::Connection& c, const ProcedureSpec& procedure,
                       std::vector<RpcValue>& params, uint32_t callId,
                       const RpcClientOptions& options, bool presume) {
  const ProcedureSpec* proc = &procedure;
  RpcBinding::Connection* conn = &c;
  // Most answers come within microseconds: looked for a moment before the thread sleeps for one.
  if (!conn->reader.Buffered()) Net::AwaitReadable(conn->fd.Get(), kAnswerLookAhead);
  // Response fragments: each one's header is read first, then its stub bytes go where the
  // answer's receiver puts them (an out array the caller gave storage for lands there directly).
  std::optional<Stub::AnswerReceiver> answer;
  const bool placing =
      std::any_of(params.begin(), params.end(), [](const RpcValue& v) { return !v.into.empty(); });
  bool complete = false;
  bool regular = false;        // fragments of one length, the array placed: kept for the next call
  bool firstFragment = false;  // the fragment at hand is the answer's first
  RpcBinding::Connection::LastAnswer& last = conn->last;
  if (presume && placing && last.proc == proc && last.stubBytes <= options.limits.maxStubBytes &&
      last.layout.at <= std::min(last.perFragment, last.stubBytes)) {
    // The answer is presumed laid out as the last one: read at once, or given back to be read as
    // any other when its first fragment says otherwise.
    answer.emplace(*proc, params, options.limits, std::min(last.stubBytes, kReserveCap));
    if (answer->Presume(last.layout)) {
      bool toTheEnd = false;
      const std::vector<size_t> sizes = FragmentStubs(last.perFragment, last.stubBytes, &toTheEnd);
      if (ReadFragments(conn->reader, *answer, 0, sizes, toTheEnd, true, callId, &complete) == 0) {
        answer.reset();
        last.proc = nullptr;
      } else {
        regular = complete;
      }
    } else {
      answer.reset();
    }
  }
  std::vector<uint8_t> trailer;  // authentication trailers, read past
  std::vector<std::span<uint8_t>> dest;
  std::span<const uint8_t> head;
  Pdu::Header h;
  while (!complete) {
    // The first read also brings the first bytes of the stub, where an array the caller gave
    // storage for is sought; without such an array, as much as the socket holds.
    const size_t readAhead =
        answer ? 0 : (placing ? Stub::AnswerReceiver::kProbe : options.maxFragment);
    if (conn->reader.Peek(head, h, Pdu::kResponseHeaderSize, options.maxFragment, readAhead) !=
        Net::PduReader::Result::kOk) {
      throw RpcException(kRpcCallFailed, "connection lost");
    }
    if (!h.IsNdrLittleEndian() || h.callId != callId) {
      throw RpcException(kRpcProtocolError, "unexpected PDU");
    }
    if (h.type != Pdu::kResponse) {
      std::span<const uint8_t> pdu;
      if (conn->reader.Read(pdu, h, options.maxFragment) != Net::PduReader::Result::kOk) {
        throw RpcException(kRpcCallFailed, "connection lost");
      }
      if (h.type != Pdu::kFault) throw RpcException(kRpcProtocolError, "unexpected PDU type");
      auto f = Pdu::ParseResponse(pdu, h);
      if (!f) throw RpcException(kRpcProtocolError, "malformed fault");
      throw AnsweredFault{StatusFromFault(f->status)};
    }
    // The stub lies between the response header and the authentication trailer, if any.
    const size_t end = h.fragLength - (h.authLength != 0 ? 8u + h.authLength : 0u);
    if (head.size() < Pdu::kResponseHeaderSize || end < Pdu::kResponseHeaderSize) {
      throw RpcException(kRpcProtocolError, "malformed response");
    }
    size_t left = end - Pdu::kResponseHeaderSize;
    if ((answer ? answer->Received() : 0) + left > options.limits.maxStubBytes) {
      throw RpcException(kRpcOutOfMemory, "response above the limit");
    }
    const uint32_t allocHint = ReadU32(head.data() + Pdu::kHeaderSize);
    if (!answer) {
      answer.emplace(*proc, params, options.limits,
                     std::min<size_t>({allocHint, ExpectedAnswerSize(*proc, params), kReserveCap}));
      last.perFragment = left;
      regular = h.authLength == 0 && (h.flags & Pdu::kLastFrag) != 0;
      firstFragment = true;
    }
    do {
      if (ReadAhead(conn->reader, *answer, h, allocHint, left, callId, options.limits, &complete)) {
        regular = regular || (firstFragment && complete);
        break;
      }
      const auto spans = answer->Next(left);
      dest.assign(spans.begin(), spans.end());
      size_t n = 0;
      for (const auto& d : spans) n += d.size();
      if (n == left && h.fragLength > end) {
        trailer.resize(h.fragLength - end);
        dest.emplace_back(trailer);
      }
      if (!conn->reader.ReadBody(dest)) throw RpcException(kRpcCallFailed, "connection lost");
      answer->Arrived();
      left -= n;
    } while (left > 0);
    if ((h.flags & Pdu::kLastFrag) != 0) break;
    firstFragment = false;
  }
  const auto layout = answer->Placement();
  if (regular && layout) {
    last.proc = proc;
    last.layout = *layout;
    last.stubBytes = answer->Received();
  } else {
    last.proc = nullptr;
  }
  RpcValue result;
  answer->Unmarshal(result);
  return result;
}

}  // namespace

RpcValue RpcBinding::Call(const InterfaceSpec& iface, uint16_t opnum,
                          std::vector<RpcValue>& params) {
  const ProcedureSpec* proc = iface.Find(opnum);
  if (proc == nullptr) throw RpcException(kRpcProcnumOutOfRange);
  const std::vector<uint8_t> request = Stub::MarshalRequest(*proc, params);
  RpcClientOptions options;
  {
    std::lock_guard lock(pool_->mu);
    options = pool_->options;
  }
  auto conn = Take();
  const uint16_t contextId = EnsureContext(*conn, iface.Syntax(), options);
  const uint32_t callId = SendRequest(*conn, request, contextId, opnum, object_);
  RpcValue result;
  try {
    result = ReceiveAnswer(*conn, *proc, params, callId, options, true);
  } catch (const AnsweredFault& fault) {
    Return(std::move(conn));
    throw RpcException(fault.status);
  }
  Return(std::move(conn));
  return result;
}


std::vector<RpcValue> RpcBinding::CallEach(const InterfaceSpec& iface, uint16_t opnum,
                                           std::span<std::vector<RpcValue>> calls,
                                           size_t waiting) {
  const ProcedureSpec* proc = iface.Find(opnum);
  if (proc == nullptr) throw RpcException(kRpcProcnumOutOfRange);
  RpcClientOptions options;
  {
    std::lock_guard lock(pool_->mu);
    options = pool_->options;
  }
  std::vector<RpcValue> results(calls.size());
  auto conn = Take();
  const uint16_t contextId = EnsureContext(*conn, iface.Syntax(), options);
  if (!conn->concurrentCalls || calls.size() < 2 || waiting < 2) {
    Return(std::move(conn));
    for (size_t i = 0; i < calls.size(); ++i) results[i] = Call(iface, opnum, calls[i]);
    return results;
  }
  // The calls sent and not answered yet: their call ids and places.
  std::vector<std::pair<uint32_t, size_t>> sent;
  size_t next = 0;
  const auto sendNext = [&] {
    const std::vector<uint8_t> request = Stub::MarshalRequest(*proc, calls[next]);
    sent.emplace_back(SendRequest(*conn, request, contextId, opnum, object_), next++);
  };
  while (next < calls.size() && sent.size() < waiting) sendNext();
  while (!sent.empty()) {
    // The server answers each call whole, in the order its calls end.
    std::span<const uint8_t> head;
    Pdu::Header h;
    if (conn->reader.Peek(head, h, Pdu::kHeaderSize, options.maxFragment) !=
        Net::PduReader::Result::kOk) {
      throw RpcException(kRpcCallFailed, "connection lost");
    }
    const auto answered = std::find_if(sent.begin(), sent.end(),
                                       [&](const auto& call) { return call.first == h.callId; });
    if (answered == sent.end()) throw RpcException(kRpcProtocolError, "unexpected PDU");
    const auto [callId, index] = *answered;
    sent.erase(answered);
    try {
      results[index] = ReceiveAnswer(*conn, *proc, calls[index], callId, options, false);
    } catch (const AnsweredFault& fault) {
      // The answers still on their way end with the connection.
      throw RpcException(fault.status);
    }
    if (next < calls.size()) sendNext();
  }
  Return(std::move(conn));
  return results;
}

RpcStatus RpcStringBindingCompose(std::string_view objUuid, std::string_view protseq,
                                  std::string_view networkAddress, std::string_view endpoint,
                                  std::string_view options, std::string* stringBinding) {
  if (stringBinding == nullptr) return kRpcInvalidParameter;
  std::string s;
  if (!objUuid.empty()) {
    s += objUuid;
    s += '@';
  }
  s += protseq;
  s += ':';
  s += networkAddress;
  if (!endpoint.empty() || !options.empty()) {
    s += '[';
    s += endpoint;
    if (!options.empty()) {
      s += ',';
      s += options;
    }
    s += ']';
  }
  *stringBinding = std::move(s);
  return kRpcOk;
}

RpcStatus RpcBindingFromStringBinding(std::string_view text, RpcBindingHandle* binding) {
  if (binding == nullptr) return kRpcInvalidParameter;
  binding->reset();
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return kRpcInvalidStringBinding;
  std::optional<Uuid> object;
  std::string_view head = text.substr(0, colon);
  if (const size_t at = head.find('@'); at != std::string_view::npos) {
    if (at > 0) {
      object = Uuid::Parse(head.substr(0, at));
      if (!object) return kRpcInvalidStringUuid;
      if (object->IsNil()) object.reset();
    }
    head = head.substr(at + 1);
  }
  const std::string protseq(head);
  if (protseq.empty()) return kRpcInvalidStringBinding;
  std::string_view rest = text.substr(colon + 1);
  std::string address(rest);
  std::string endpoint;
  if (const size_t open = rest.find('['); open != std::string_view::npos) {
    if (rest.back() != ']') return kRpcInvalidStringBinding;
    address = std::string(rest.substr(0, open));
    std::string_view inside = rest.substr(open + 1, rest.size() - open - 2);
    if (inside.find_first_of("[]") != std::string_view::npos) return kRpcInvalidStringBinding;
    std::string_view ep = inside.substr(0, inside.find(','));
    if (Lower(ep.substr(0, 9)) == "endpoint=") ep.remove_prefix(9);
    endpoint = std::string(ep);
  } else if (rest.find(']') != std::string_view::npos) {
    return kRpcInvalidStringBinding;
  }
  if (protseq == "ncacn_ip_tcp") {
    if (!endpoint.empty() && !IsPort(endpoint)) return kRpcInvalidEndpointFormat;
  } else if (protseq == "ncacn_np") {
    if (!endpoint.empty()) {
      endpoint = NormalizePipeEndpoint(endpoint);
      if (endpoint.empty()) return kRpcInvalidEndpointFormat;
    }
  } else {
    return kRpcProtseqNotSupported;
  }
  *binding = std::make_shared<RpcBinding>(protseq, address, endpoint, object);
  return kRpcOk;
}

RpcStatus RpcStringFree(std::string* stringBinding) {
  if (stringBinding != nullptr) stringBinding->clear();
  return kRpcOk;
}

RpcStatus RpcBindingFree(RpcBindingHandle* binding) {
  if (binding == nullptr || !*binding) return kRpcInvalidBinding;
  binding->reset();
  return kRpcOk;
}

RpcValue RpcCall(const RpcBindingHandle& binding, const InterfaceSpec& iface, uint16_t opnum,
                 std::vector<RpcValue>& params) {
  if (!binding) throw RpcException(kRpcInvalidBinding);
  return binding->Call(iface, opnum, params);
}

}  // namespace QUARLO::Veldra::Platform::Rpc
