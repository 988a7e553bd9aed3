// Connection-oriented DCE/RPC 5.0 PDUs: bind, bind_ack/nak, alter_context, request, fault.
// Thread-safe: pure functions over plain values; parsers never read past the bytes given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rpc/ndr.h"

namespace QUARLO::Veldra::Platform::Rpc::Pdu {

enum Type : uint8_t {
  kRequest = 0,
  kResponse = 2,
  kFault = 3,
  kBind = 11,
  kBindAck = 12,
  kBindNak = 13,
  kAlterContext = 14,
  kAlterContextResp = 15,
  kAuth3 = 16,
  kShutdown = 17,
  kCoCancel = 18,
  kOrphaned = 19,
};

inline constexpr uint8_t kFirstFrag = 0x01;
inline constexpr uint8_t kLastFrag = 0x02;
// In a bind: the client may send a call's request before the answers to its earlier calls have
// come; in its acknowledgement: the server runs a connection's calls at once and answers each,
// whole, by call id.
inline constexpr uint8_t kConcurrentCalls = 0x10;
inline constexpr uint8_t kDidNotExecute = 0x20;
inline constexpr uint8_t kObjectUuid = 0x80;

inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kRequestHeaderSize = 24;  // common header, alloc_hint, context, opnum
inline constexpr size_t kResponseHeaderSize = 24;
inline constexpr size_t kFaultHeaderSize = 32;
// The smallest fragment every implementation must accept.
inline constexpr uint16_t kMinFragment = 1432;

// Results and reasons of a presentation context in bind_ack / alter_context_resp.
inline constexpr uint16_t kAccept = 0;
inline constexpr uint16_t kProviderRejection = 2;
inline constexpr uint16_t kAbstractSyntaxNotSupported = 1;
inline constexpr uint16_t kTransferSyntaxesNotSupported = 2;
// bind_nak reasons.
inline constexpr uint16_t kNakNotSpecified = 0;
inline constexpr uint16_t kNakProtocolVersionNotSupported = 4;
inline constexpr uint16_t kNakAuthenticationTypeNotRecognized = 8;

struct Header {
  uint8_t versionMajor = 5;
  uint8_t versionMinor = 0;
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t drep[4] = {0x10, 0, 0, 0};
  uint16_t fragLength = 0;
  uint16_t authLength = 0;
  uint32_t callId = 0;

  // Little-endian integers, ASCII characters, IEEE floating point: the only representation served.
  [[nodiscard]] bool IsNdrLittleEndian() const {
    return (drep[0] & 0xF0) == 0x10 && (drep[0] & 0x0F) == 0 && drep[1] == 0;
  }
};

// Reads the 16-byte common header (its integers in the byte order its drep names). Checks the
// version (5.0 or 5.1) and that the fragment and auth lengths are consistent; nullopt otherwise.
[[nodiscard]] std::optional<Header> ParseHeader(std::span<const uint8_t> bytes);
// Writes a common header (little-endian) into out[0..16).
void WriteHeader(uint8_t* out, uint8_t type, uint8_t flags, uint16_t fragLength, uint32_t callId);

struct ContextElement {
  uint16_t contextId = 0;
  SyntaxId abstractSyntax;
  std::vector<SyntaxId> transferSyntaxes;
};

struct Bind {  // bind and alter_context bodies
  uint16_t maxXmitFrag = 0;
  uint16_t maxRecvFrag = 0;
  uint32_t assocGroup = 0;
  bool concurrentCalls = false;  // kConcurrentCalls in the header
  std::vector<ContextElement> contexts;
};

struct ContextResult {
  uint16_t result = kAccept;
  uint16_t reason = 0;
  SyntaxId transferSyntax;
};

struct BindAck {  // bind_ack and alter_context_resp bodies
  uint16_t maxXmitFrag = 0;
  uint16_t maxRecvFrag = 0;
  uint32_t assocGroup = 0;
  bool concurrentCalls = false;  // kConcurrentCalls in the header
  std::string secondaryAddress;
  std::vector<ContextResult> results;
};

struct Request {
  uint32_t allocHint = 0;
  uint16_t contextId = 0;
  uint16_t opnum = 0;
  std::optional<Uuid> object;
  std::span<const uint8_t> stub;
};

struct Response {  // response and fault
  uint32_t allocHint = 0;
  uint16_t contextId = 0;
  uint32_t status = 0;  // fault only
  std::span<const uint8_t> stub;
};

// The PDU body parsers take the whole fragment (header included, fragLength bytes) and a parsed
// header; they ignore any authentication trailer and return nullopt for malformed input.
[[nodiscard]] std::optional<Bind> ParseBind(std::span<const uint8_t> pdu, const Header& h);
[[nodiscard]] std::optional<BindAck> ParseBindAck(std::span<const uint8_t> pdu, const Header& h);
[[nodiscard]] std::optional<uint16_t> ParseBindNak(std::span<const uint8_t> pdu, const Header& h);
[[nodiscard]] std::optional<Request> ParseRequest(std::span<const uint8_t> pdu, const Header& h);
[[nodiscard]] std::optional<Response> ParseResponse(std::span<const uint8_t> pdu, const Header& h);

// Whole single-fragment PDUs.
[[nodiscard]] std::vector<uint8_t> BuildBind(uint8_t type, uint32_t callId, const Bind& bind);
[[nodiscard]] std::vector<uint8_t> BuildBindAck(uint8_t type, uint32_t callId, const BindAck& ack);
[[nodiscard]] std::vector<uint8_t> BuildBindNak(uint32_t callId, uint16_t reason);
[[nodiscard]] std::vector<uint8_t> BuildFault(uint32_t callId, uint16_t contextId, uint32_t status,
                                              bool didNotExecute);

// The header of one request fragment: 24 bytes, or 40 with an object UUID (flag set here).
// Returns the number of bytes written.
size_t WriteRequestHeader(uint8_t* out, uint8_t flags, uint32_t callId, uint32_t allocHint,
                          uint16_t contextId, uint16_t opnum, uint16_t fragLength,
                          const Uuid* object);
// The 24-byte header of one response fragment.
void WriteResponseHeader(uint8_t* out, uint8_t flags, uint32_t callId, uint32_t allocHint,
                         uint16_t contextId, uint16_t fragLength);

}  // namespace QUARLO::Veldra::Platform::Rpc::Pdu
