/*
 * Parses and builds the PDUs of connection-oriented RPC. ParseHeader comes first: the other
 * parsers take its checked lengths and flags, and Body uses them to cut off the authentication
 * trailer. Parsers that read through an NdrReader turn its RpcException into nullopt; choosing the
 * parser that suits the type is left to the caller. The Build functions reserve header space,
 * append the body and let Finish write the header once the size is known, while the request and
 * response headers go straight into the caller's memory.
 */
#include "platform/rpc/pdu.h"

#include <cstring>

#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc::Pdu {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The body of a PDU without its authentication trailer.
std::span<const uint8_t> Body(std::span<const uint8_t> pdu, const Header& h) {
  size_t end = h.fragLength;
  // The trailer is 8 fixed bytes plus the authentication value: a fragment of 100 with authLength
  // 16 leaves 76.
  if (h.authLength != 0) end -= 8u + h.authLength;  // ParseHeader checked it fits
  // A span shorter than the fragment gives a shorter body, so the parsers fail on missing bytes
  // instead of reading past the end.
  if (end > pdu.size()) end = pdu.size();
  return pdu.subspan(0, end);
}

std::vector<uint8_t> Finish(NdrWriter& w, uint8_t type, uint8_t flags, uint32_t callId) {
  auto& b = w.Buffer();
  // Overwrites the first 16 bytes, which the caller must have reserved. The length field has 16
  // bits, so the whole PDU must not exceed 65535 bytes.
  WriteHeader(b.data(), type, flags, static_cast<uint16_t>(b.size()), callId);
  return std::move(b);
}

}  // namespace

std::optional<Header> ParseHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  Header h;
  h.versionMajor = bytes[0];
  h.versionMinor = bytes[1];
  h.type = bytes[2];
  h.flags = bytes[3];
  std::memcpy(h.drep, bytes.data() + 4, 4);
  // The high four bits of the first drep byte give the sender's integer order; the header fields
  // below are read by it.
  const bool little = (h.drep[0] & 0xF0) != 0;
  auto get16 = [&](size_t o) {
    return little ? static_cast<uint16_t>(bytes[o] | (bytes[o + 1] << 8))
                  : static_cast<uint16_t>((bytes[o] << 8) | bytes[o + 1]);
  };
  h.fragLength = get16(8);
  h.authLength = get16(10);
  // The call id is joined from two 16-bit halves: big-endian 00 00 00 05 gives a = 0 and b = 5,
  // little-endian 05 00 00 00 gives a = 5 and b = 0, and both yield 5.
  const uint32_t a = get16(12), b = get16(14);
  h.callId = little ? (a | (b << 16)) : ((a << 16) | b);
  if (h.versionMajor != 5 || h.versionMinor > 1) return std::nullopt;
  if (h.fragLength < kHeaderSize) return std::nullopt;
  // Added as size_t, so a large authLength cannot wrap. Passing this test means that Body's
  // subtraction leaves at least the header.
  if (h.authLength != 0 && static_cast<size_t>(h.authLength) + 8u + kHeaderSize > h.fragLength) {
    return std::nullopt;
  }
  return h;
}

void WriteHeader(uint8_t* out, uint8_t type, uint8_t flags, uint16_t fragLength, uint32_t callId) {
  out[0] = 5;
  out[1] = 0;
  out[2] = type;
  out[3] = flags;
  // Marks the integers as little-endian, as Put16, Put32 and NdrWriter write them.
  out[4] = 0x10;
  out[5] = 0;
  out[6] = 0;
  out[7] = 0;
  Put16(out + 8, fragLength);
  // No authentication trailer is written by the builders here, so its length is zero.
  Put16(out + 10, 0);
  Put32(out + 12, callId);
}

std::optional<Bind> ParseBind(std::span<const uint8_t> pdu, const Header& h) {
  try {
    NdrReader r(Body(pdu, h), kRpcProtocolError);
    // Skips the header already parsed; reading from the start of the PDU keeps positions, and so
    // alignment, relative to the PDU.
    r.Raw(kHeaderSize);
    Bind b;
    b.concurrentCalls = (h.flags & kConcurrentCalls) != 0;
    b.maxXmitFrag = r.U16();
    b.maxRecvFrag = r.U16();
    b.assocGroup = r.U32();
    const uint8_t n = r.U8();
    r.U8();
    r.U16();
    // The counts come from the peer, but each element must be backed by bytes: a count larger than
    // the data makes a read throw, and the whole bind is refused.
    for (uint8_t i = 0; i < n; ++i) {
      ContextElement e;
      e.contextId = r.U16();
      const uint8_t nt = r.U8();
      r.U8();
      e.abstractSyntax = r.Syntax();
      for (uint8_t t = 0; t < nt; ++t) e.transferSyntaxes.push_back(r.Syntax());
      b.contexts.push_back(std::move(e));
    }
    return b;
  } catch (const RpcException&) {
    return std::nullopt;
  }
}

std::optional<BindAck> ParseBindAck(std::span<const uint8_t> pdu, const Header& h) {
  try {
    NdrReader r(Body(pdu, h), kRpcProtocolError);
    r.Raw(kHeaderSize);
    BindAck a;
    a.concurrentCalls = (h.flags & kConcurrentCalls) != 0;
    a.maxXmitFrag = r.U16();
    a.maxRecvFrag = r.U16();
    a.assocGroup = r.U32();
    const uint16_t len = r.U16();
    auto addr = r.Raw(len);
    a.secondaryAddress.assign(addr.begin(), addr.end());
    // The length on the wire includes a NUL, so "135" arrives as 4 bytes and is kept as 3
    // characters. An address without a NUL is taken as it is.
    if (!a.secondaryAddress.empty() && a.secondaryAddress.back() == '\0') {
      a.secondaryAddress.pop_back();
    }
    // The address has any length, so the result list is realigned: a 4-byte address ends at offset
    // 30 and the list starts at 32.
    r.Align(4);
    const uint8_t n = r.U8();
    r.U8();
    r.U16();
    for (uint8_t i = 0; i < n; ++i) {
      ContextResult c;
      c.result = r.U16();
      c.reason = r.U16();
      c.transferSyntax = r.Syntax();
      a.results.push_back(c);
    }
    return a;
  } catch (const RpcException&) {
    return std::nullopt;
  }
}

std::optional<uint16_t> ParseBindNak(std::span<const uint8_t> pdu, const Header& h) {
  auto body = Body(pdu, h);
  // This parser indexes the body directly, so it needs its own check that the two reason bytes
  // after the header are there.
  if (body.size() < kHeaderSize + 2) return std::nullopt;
  return static_cast<uint16_t>(body[16] | (body[17] << 8));
}

std::optional<Request> ParseRequest(std::span<const uint8_t> pdu, const Header& h) {
  try {
    auto body = Body(pdu, h);
    NdrReader r(body, kRpcProtocolError);
    r.Raw(kHeaderSize);
    Request q;
    q.allocHint = r.U32();
    q.contextId = r.U16();
    q.opnum = r.U16();
    // The object UUID is present only with this flag and moves the start of the stub from offset
    // 24 to 40.
    if ((h.flags & kObjectUuid) != 0) q.object = r.WireUuid();
    // The stub is a view into pdu, not a copy, so the caller must keep those bytes while the
    // request is in use.
    q.stub = body.subspan(r.Position());
    return q;
  } catch (const RpcException&) {
    return std::nullopt;
  }
}

std::optional<Response> ParseResponse(std::span<const uint8_t> pdu, const Header& h) {
  try {
    auto body = Body(pdu, h);
    NdrReader r(body, kRpcProtocolError);
    r.Raw(kHeaderSize);
    Response s;
    s.allocHint = r.U32();
    s.contextId = r.U16();
    r.U8();  // cancel count
    r.U8();
    // A fault has a status where a response has its stub. The four bytes after the status are
    // skipped when present, and a fault that ends without them is still accepted.
    if (h.type == kFault) {
      s.status = r.U32();
      if (r.Remaining() >= 4) r.U32();
    }
    s.stub = body.subspan(r.Position());
    return s;
  } catch (const RpcException&) {
    return std::nullopt;
  }
}

std::vector<uint8_t> BuildBind(uint8_t type, uint32_t callId, const Bind& bind) {
  NdrWriter w;
  // Space for the header, filled in by Finish; it also makes offsets in the writer equal offsets
  // in the PDU.
  w.Buffer().resize(kHeaderSize);
  w.U16(bind.maxXmitFrag);
  w.U16(bind.maxRecvFrag);
  w.U32(bind.assocGroup);
  // Both counts are single bytes on the wire, so a bind can carry at most 255 contexts, each with
  // at most 255 transfer syntaxes.
  w.U8(static_cast<uint8_t>(bind.contexts.size()));
  w.U8(0);
  w.U16(0);
  for (const auto& e : bind.contexts) {
    w.U16(e.contextId);
    w.U8(static_cast<uint8_t>(e.transferSyntaxes.size()));
    w.U8(0);
    w.Syntax(e.abstractSyntax);
    for (const auto& t : e.transferSyntaxes) w.Syntax(t);
  }
  // A bind is built as one fragment, hence both the first and the last flag.
  const auto flags =
      static_cast<uint8_t>(kFirstFrag | kLastFrag | (bind.concurrentCalls ? kConcurrentCalls : 0));
  return Finish(w, type, flags, callId);
}

std::vector<uint8_t> BuildBindAck(uint8_t type, uint32_t callId, const BindAck& ack) {
  NdrWriter w;
  w.Buffer().resize(kHeaderSize);
  w.U16(ack.maxXmitFrag);
  w.U16(ack.maxRecvFrag);
  w.U32(ack.assocGroup);
  // An empty address is sent as length zero with no NUL, otherwise the length counts the NUL;
  // ParseBindAck reads either form back to the same text.
  if (ack.secondaryAddress.empty()) {
    w.U16(0);
  } else {
    w.U16(static_cast<uint16_t>(ack.secondaryAddress.size() + 1));
    w.Raw(ack.secondaryAddress.data(), ack.secondaryAddress.size());
    w.U8(0);
  }
  // Must match the Align(4) in ParseBindAck, or the result count is read from the wrong offset.
  w.Align(4);
  w.U8(static_cast<uint8_t>(ack.results.size()));
  w.U8(0);
  w.U16(0);
  for (const auto& c : ack.results) {
    w.U16(c.result);
    w.U16(c.reason);
    w.Syntax(c.transferSyntax);
  }
  const auto flags =
      static_cast<uint8_t>(kFirstFrag | kLastFrag | (ack.concurrentCalls ? kConcurrentCalls : 0));
  return Finish(w, type, flags, callId);
}

std::vector<uint8_t> BuildBindNak(uint32_t callId, uint16_t reason) {
  NdrWriter w;
  w.Buffer().resize(kHeaderSize);
  w.U16(reason);
  w.U8(1);  // one supported protocol version: 5.0
  w.U8(5);
  w.U8(0);
  // Header, reason and version list end at offset 21, so three zeros bring the PDU to 24 bytes.
  w.Align(4);
  return Finish(w, kBindNak, kFirstFrag | kLastFrag, callId);
}

std::vector<uint8_t> BuildFault(uint32_t callId, uint16_t contextId, uint32_t status,
                                bool didNotExecute) {
  NdrWriter w;
  w.Buffer().resize(kHeaderSize);
  w.U32(0);  // alloc hint
  w.U16(contextId);
  w.U8(0);  // cancel count
  w.U8(0);
  w.U32(status);
  // The four bytes after the status that ParseResponse skips.
  w.U32(0);
  return Finish(w, kFault, kFirstFrag | kLastFrag | (didNotExecute ? kDidNotExecute : 0), callId);
}

size_t WriteRequestHeader(uint8_t* out, uint8_t flags, uint32_t callId, uint32_t allocHint,
                          uint16_t contextId, uint16_t opnum, uint16_t fragLength,
                          const Uuid* object) {
  // The flag is set from the same pointer that decides whether the UUID is written, so the two
  // agree. out needs room for 24 bytes, or 40 with an object, and the return value is where the
  // stub begins.
  WriteHeader(out, kRequest, object != nullptr ? (flags | kObjectUuid) : flags, fragLength, callId);
  Put32(out + 16, allocHint);
  Put16(out + 20, contextId);
  Put16(out + 22, opnum);
  if (object == nullptr) return kRequestHeaderSize;
  // A temporary writer puts the UUID in wire byte order.
  NdrWriter w;
  w.WireUuid(*object);
  std::memcpy(out + 24, w.Buffer().data(), 16);
  return kRequestHeaderSize + 16;
}

void WriteResponseHeader(uint8_t* out, uint8_t flags, uint32_t callId, uint32_t allocHint,
                         uint16_t contextId, uint16_t fragLength) {
  // Fills 24 bytes of out, with the stub to follow. fragLength is written as given, so it must
  // already count this header as well as the stub.
  WriteHeader(out, kResponse, flags, fragLength, callId);
  Put32(out + 16, allocHint);
  Put16(out + 20, contextId);
  out[22] = 0;
  out[23] = 0;
}

}  // namespace QUARLO::Veldra::Platform::Rpc::Pdu
