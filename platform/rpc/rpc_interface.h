// An RPC interface declared once (UUID, version, procedures' parameters) for both sides.
// Thread-safe once built: specs are immutable and shareable; RpcValues belong to one call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/ndr.h"

namespace QUARLO::Veldra::Platform::Rpc {

// How one parameter travels (after the explicit binding handle, which is not listed).
enum class ParamKind : uint8_t {
  kInString,     // [in, string] char*
  kInOutString,  // [in, out, string] char*: the answer never exceeds the size that arrived
  kInLong,       // [in] long
  kInOutLong,    // [in, out] long*
  kInDouble,     // [in] double
  kInOutDouble,  // [in, out] double*
  kInEnum,       // [in] v1_enum (32 bits)
  kInBool,       // [in] boolean (one octet)
  kInBytes,      // [in, size_is(n)] char/byte*: n is the [in] long parameter sizeParam
  kOutBytes,     // [out, size_is(n)] char/byte*: n is the [in] long or the value of the
                 // [in, out] long* parameter sizeParam
};

// The procedure's result: none, boolean (one octet, 1 true, 0 false) or long.
enum class ResultKind : uint8_t { kNone, kBoolean, kLong };

struct ParamSpec {
  ParamKind kind = ParamKind::kInLong;
  int sizeParam = -1;  // for kInBytes and kOutBytes: index of the parameter giving the count
};

inline constexpr ParamSpec InString() { return {ParamKind::kInString, -1}; }
inline constexpr ParamSpec InOutString() { return {ParamKind::kInOutString, -1}; }
inline constexpr ParamSpec InLong() { return {ParamKind::kInLong, -1}; }
inline constexpr ParamSpec InOutLong() { return {ParamKind::kInOutLong, -1}; }
inline constexpr ParamSpec InDouble() { return {ParamKind::kInDouble, -1}; }
inline constexpr ParamSpec InOutDouble() { return {ParamKind::kInOutDouble, -1}; }
inline constexpr ParamSpec InEnum() { return {ParamKind::kInEnum, -1}; }
inline constexpr ParamSpec InBool() { return {ParamKind::kInBool, -1}; }
// [in, size_is(param i)] array; param i must be an InLong.
inline constexpr ParamSpec InBytesSizedBy(int i) { return {ParamKind::kInBytes, i}; }
// [out, size_is(param i)] array; param i must be an InLong.
inline constexpr ParamSpec OutBytesSizedByParam(int i) { return {ParamKind::kOutBytes, i}; }
// [out, size_is(*param i)] array; param i must be an InOutLong.
inline constexpr ParamSpec OutBytesSizedByInOutLong(int i) { return {ParamKind::kOutBytes, i}; }

struct ProcedureSpec {
  std::string name;
  std::vector<ParamSpec> params;
  ResultKind result = ResultKind::kNone;
};

// One argument or result. Which member counts depends on the parameter's kind:
//   strings: text (without its NUL); on the server, capacity is the maximum count that arrived
//            with an in/out string (its storage in bytes, NUL included);
//   InLong, InOutLong, InEnum, InBool (0/1), boolean and long results: number;
//   InDouble, InOutDouble: real;   byte arrays: bytes (see below for out arrays).
// Out arrays on the server: capacity is the count the answer carries. A routine handled with
// OutArrays::kCleared finds bytes sized to it and cleared; one handled with
// OutArrays::kRoutineWrites finds nothing allocated and answers through WriteOut or SendOut (or by
// filling bytes itself); whatever part of the count it did not give goes out as zeros.
// Out arrays on the client: the array lands in bytes, or straight in `into` when that is set and
// can hold it (bytes then stays empty and capacity gives the count that arrived); when the call
// fails, `into` may hold part of an answer. A connection reads an answer at once where its last
// answer to the same procedure lay: when the answer is laid out otherwise (say, a shorter array),
// `into` past the count that arrived may hold bytes of it (never past into's own end).
struct RpcValue {
  std::string text;
  uint32_t capacity = 0;
  int32_t number = 0;
  double real = 0.0;
  std::vector<uint8_t> bytes;
  std::span<uint8_t> into;               // client side: the caller's storage for an out array
  std::span<const uint8_t> out;          // server side: what WriteOut or SendOut gave
  // Server side: what SendOut gave in pieces (out is then empty); their storage is kept from call
  // to call.
  std::vector<std::span<const uint8_t>> outPieces;
  std::shared_ptr<const void> outOwner;  // keeps `out` or `outPieces` alive until the answer has gone

  [[nodiscard]] static RpcValue Text(std::string s);
  [[nodiscard]] static RpcValue Long(int32_t v);
  [[nodiscard]] static RpcValue Double(double v);
  [[nodiscard]] static RpcValue Bool(bool v);
  [[nodiscard]] static RpcValue Bytes(std::vector<uint8_t> b);

  // Server side, in/out strings: puts the answer in place when it fits the storage that arrived
  // (capacity - 1 characters); otherwise stores the part that fits and returns false.
  [[nodiscard]] bool SetText(std::string_view answer);

  // Server side, out arrays: storage for the first `written` bytes of the array (at most its
  // capacity), not cleared, for the routine to write every one of them; null for none.
  [[nodiscard]] uint8_t* WriteOut(uint32_t written);
  // Server side, out arrays: answers with bytes the routine holds (at most the capacity of them),
  // sent from where they lie; `owner` keeps them alive until the answer has gone.
  void SendOut(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner);
  // The same with the bytes in pieces, sent one after the other as one array, each from where it
  // lies (at most the capacity of them in all).
  void SendOut(std::span<const std::span<const uint8_t>> pieces, std::shared_ptr<const void> owner);
};

// Whether the runtime clears an out array before the routine runs (see RpcValue).
enum class OutArrays : uint8_t { kCleared, kRoutineWrites };

// An interface: name (for messages), identity and its procedures by number.
class InterfaceSpec {
 public:
  // Throws std::invalid_argument on a malformed UUID.
  InterfaceSpec(std::string name, std::string_view uuid, uint16_t major, uint16_t minor);

  // Declares procedure opnum. Throws std::invalid_argument for a number declared twice, or an
  // array whose size parameter is missing or of the wrong kind.
  InterfaceSpec& Add(uint16_t opnum, std::string name, std::vector<ParamSpec> params,
                     ResultKind result);

  [[nodiscard]] const ProcedureSpec* Find(uint16_t opnum) const;
  [[nodiscard]] const SyntaxId& Syntax() const { return syntax_; }
  [[nodiscard]] const std::string& Name() const { return name_; }
  // One more than the highest declared procedure number.
  [[nodiscard]] size_t ProcedureCount() const { return procedures_.size(); }

 private:
  std::string name_;
  SyntaxId syntax_;
  std::vector<std::optional<ProcedureSpec>> procedures_;  // by opnum; empty = not declared
};

// A manager routine: receives the typed parameters (outs already sized, in/outs holding what
// arrived) and sets the result. Throwing RpcException(status) faults the call with that status;
// any other exception faults it as a failed call. Called on the runtime's worker threads.
using RpcProcedure = std::function<void(std::vector<RpcValue>& params, RpcValue& result)>;

// The server side of an interface: its spec and a manager routine per served procedure.
class RpcServerInterface {
 public:
  explicit RpcServerInterface(InterfaceSpec spec) : spec_(std::move(spec)) {}
  // Throws std::invalid_argument when opnum is not declared in the interface.
  RpcServerInterface& Handle(uint16_t opnum, RpcProcedure routine,
                             OutArrays outArrays = OutArrays::kCleared);
  [[nodiscard]] const InterfaceSpec& Spec() const { return spec_; }
  [[nodiscard]] const RpcProcedure* Routine(uint16_t opnum) const;
  [[nodiscard]] OutArrays OutArraysOf(uint16_t opnum) const;

 private:
  InterfaceSpec spec_;
  std::vector<RpcProcedure> routines_;
  std::vector<OutArrays> outArrays_;
};

// Limits applied to what a peer sends, before anything is allocated for it.
struct RpcLimits {
  uint32_t maxStubBytes = 256u << 20;   // one reassembled request or response
  uint32_t maxStringBytes = 16u << 20;  // one string's maximum count
  uint32_t maxArrayBytes = 64u << 20;   // one conformant array, in or out
};

// Marshalling of one procedure's parameters, driven by its spec (the stub of both sides).
// Failures throw RpcException: kRpcBadStubData for malformed data, kRpcServerOutOfMemory for an
// out array above the limit, kRpcInvalidBound for a client array that does not match its size.
namespace Stub {
std::vector<uint8_t> MarshalRequest(const ProcedureSpec& proc, const std::vector<RpcValue>& params);
std::vector<RpcValue> UnmarshalRequest(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                                       const RpcLimits& limits);
// The same in two steps, so that a server allocates the out arrays only once every check has
// passed and it has room for them: the parameters with out arrays not yet allocated (their
// capacity holds the count), the bytes they will take, and the zero-filled arrays.
std::vector<RpcValue> UnmarshalInParams(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                                        const RpcLimits& limits);
// The same into `params` (sized to the procedure, every value reset: nothing of an earlier call
// stays in them), using storage again: arrays keep theirs, the texts' storage goes to
// `spareTexts` and each string that arrives takes the smallest one there that holds it.
void UnmarshalInParams(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                       const RpcLimits& limits, std::vector<RpcValue>& params,
                       std::vector<std::string>& spareTexts);
[[nodiscard]] uint64_t OutArrayBytes(const ProcedureSpec& proc,
                                     const std::vector<RpcValue>& params);
void AllocateOutArrays(const ProcedureSpec& proc, std::vector<RpcValue>& params);
std::vector<uint8_t> MarshalResponse(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                                     const RpcValue& result);
// The same answer in pieces: small parts are owned here, large out arrays are referenced in place
// in params (which must outlive it), so an image block is sent from where the routine put it.
struct GatherStub {
  // Moving a buffer keeps its bytes where they are, so the spans in `pieces` stay valid.
  std::vector<std::vector<uint8_t>> owned;
  std::vector<std::span<const uint8_t>> pieces;
  size_t size = 0;
};
GatherStub MarshalResponseGather(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                                 const RpcValue& result);
// The same into `into`, whose first owned buffer is used again for the stub's own bytes.
void MarshalResponseGather(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                           const RpcValue& result, GatherStub* into);
// Puts the answer into the caller's in/out and out parameters and the result.
void UnmarshalResponse(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                       std::vector<RpcValue>& params, RpcValue& result, const RpcLimits& limits);

// An answer's stub as it arrives, fragment by fragment. The first out array for which the caller
// gave storage (`into`) able to hold it is received straight into that storage once the bytes
// before it (the first fragment's) have said where it lies and how long it is; every other byte
// is kept here. Unmarshal then checks the whole answer as UnmarshalResponse does; when it throws,
// `into` may hold part of the array. One owner; params must outlive it.
class AnswerReceiver {
 public:
  // reserve: the most memory worth setting aside for the kept bytes (the answer's size hint).
  AnswerReceiver(const ProcedureSpec& proc, std::vector<RpcValue>& params, const RpcLimits& limits,
                 size_t reserve);
  // Where the next stub bytes go, in order: at most n of them (fewer while the array is sought).
  // The spans stay valid until Arrived.
  std::span<const std::span<uint8_t>> Next(size_t n);
  // The first n bytes of the last Next are there (all of them unless n says fewer); Next goes on
  // from the first one missing.
  void Arrived(size_t n = SIZE_MAX);
  [[nodiscard]] size_t Received() const { return received_; }
  // True while the array's place is still being found (Next may then give fewer bytes).
  [[nodiscard]] bool Seeking() const { return state_ == State::kSeeking; }
  static constexpr size_t kProbe = 256;  // first bytes read to find the array
  // Where the array was received in place: which parameter, its first byte as a stub offset, its
  // count.
  struct Layout {
    size_t param = 0;
    size_t at = 0;
    uint32_t count = 0;
  };
  // Where the array was placed; nothing when it was not.
  [[nodiscard]] std::optional<Layout> Placement() const;
  // Takes the array to lie as in layout before any byte has come (an earlier answer's layout), so
  // that Next places the whole answer from its first byte on; false (nothing changed) when it
  // cannot (another parameter, storage too small, bytes already come). Once Next's places of the
  // bytes before the array hold them, Confirm says whether they place the array so.
  [[nodiscard]] bool Presume(const Layout& layout);
  [[nodiscard]] bool Confirm() const;
  // Puts the whole answer into the parameters and the result (throws as UnmarshalResponse).
  void Unmarshal(RpcValue& result);

 private:
  static constexpr size_t kNone = SIZE_MAX;
  enum class State : uint8_t { kSeeking, kPlaced, kAllKept };
  void Seek();
  void GiveUp();

  const ProcedureSpec& proc_;
  std::vector<RpcValue>& params_;
  RpcLimits limits_;
  size_t reserve_;
  std::vector<uint32_t> room_;
  size_t param_ = kNone;  // the array received in place
  State state_ = State::kSeeking;
  std::vector<uint8_t> kept_;  // the stub but the placed array (see PlacedArray in the source)
  size_t received_ = 0;        // stub bytes arrived, the array's included
  size_t pending_ = 0;         // bytes given places by the last Next
  size_t pendingKept_ = 0;     // the part of them kept here (the last part)
  size_t at_ = 0;              // the array's first byte, as a stub offset
  uint32_t count_ = 0;
  std::vector<std::span<uint8_t>> spans_;
};
}  // namespace Stub

}  // namespace QUARLO::Veldra::Platform::Rpc
