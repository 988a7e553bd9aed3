/*
 * Declares the procedures of an interface and turns their parameters into NDR stub bytes and back,
 * for requests and answers alike. An InterfaceSpec holds the parameter lists that drive the Stub
 * functions, and Add checks the links between arrays and size parameters that those functions then
 * index without checking. A request goes through MarshalRequest and UnmarshalInParams, which
 * records in capacity how much each answer may hold; the routine fills its values within that
 * bound, and MarshalResponseGather lists the answer as pieces, large arrays left where they lie.
 * The answer is decoded completely before any parameter is updated. AnswerReceiver can steer one
 * out array straight into the caller's storage while the answer is still arriving, by alternating
 * Next and Arrived and ending with Unmarshal.
 */
#include "platform/rpc/rpc_interface.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc {

RpcValue RpcValue::Text(std::string s) {
  RpcValue v;
  v.text = std::move(s);
  return v;
}

RpcValue RpcValue::Long(int32_t n) {
  RpcValue v;
  v.number = n;
  return v;
}

RpcValue RpcValue::Double(double d) {
  RpcValue v;
  v.real = d;
  return v;
}

RpcValue RpcValue::Bool(bool b) { return Long(b ? 1 : 0); }

RpcValue RpcValue::Bytes(std::vector<uint8_t> b) {
  RpcValue v;
  v.bytes = std::move(b);
  return v;
}

// Gives the routine storage for an out array, clipped to capacity: with capacity 100,
// WriteOut(150) yields 100 bytes, so the caller must bound its own writing by capacity too. The
// storage is not initialised and its whole length is sent as given, so every byte of it has to be
// written. Zero bytes yield null.
uint8_t* RpcValue::WriteOut(uint32_t written) {
  written = std::min(written, capacity);
  if (written == 0) {
    out = {};
    outOwner.reset();
    return nullptr;
  }
  std::shared_ptr<uint8_t[]> storage = std::make_shared_for_overwrite<uint8_t[]>(written);
  out = std::span<const uint8_t>(storage.get(), written);
  uint8_t* where = storage.get();
  outOwner = std::move(storage);
  return where;
}

// Sends bytes from where they are, without a copy: only the view is kept, clipped to capacity, and
// owner is what keeps the memory alive until the answer has gone out.
void RpcValue::SendOut(std::span<const uint8_t> given, std::shared_ptr<const void> owner) {
  out = given.first(std::min<size_t>(given.size(), capacity));
  outOwner = std::move(owner);
}

void RpcValue::SendOut(std::span<const std::span<const uint8_t>> pieces,
                       std::shared_ptr<const void> owner) {
  // The single view is emptied because the pieces now describe the whole array.
  out = {};
  outPieces.clear();
  size_t room = capacity;
  for (std::span<const uint8_t> piece : pieces) {
    if (room == 0) break;
    // Room shrinks with each piece, so the total stays within capacity: with capacity 10, pieces
    // of 6 and 8 bytes are kept as 6 and 4.
    piece = piece.first(std::min(room, piece.size()));
    if (!piece.empty()) outPieces.push_back(piece);
    room -= piece.size();
  }
  outOwner = std::move(owner);
}

// Capacity counts the terminating NUL, so one character less fits: with capacity 5, "hello" is
// stored as "hell" and false reports the cut. Text after an embedded NUL is dropped first and does
// not count as a cut. With capacity 0 only an empty answer fits.
bool RpcValue::SetText(std::string_view answer) {
  const size_t nul = answer.find('\0');
  if (nul != std::string_view::npos) answer = answer.substr(0, nul);
  const size_t room = capacity == 0 ? 0 : capacity - 1;
  if (answer.size() <= room) {
    text.assign(answer);
    return true;
  }
  text.assign(answer.substr(0, room));
  return false;
}

InterfaceSpec::InterfaceSpec(std::string name, std::string_view uuid, uint16_t major,
                             uint16_t minor)
    : name_(std::move(name)) {
  auto parsed = Uuid::Parse(uuid);
  // A spec without a valid UUID is never constructed; the exception leaves the constructor.
  if (!parsed) throw std::invalid_argument("malformed interface UUID: " + std::string(uuid));
  syntax_ = SyntaxId{*parsed, major, minor};
}

// Declares one procedure. All checks come before the table is touched, so a refused declaration
// leaves the spec as it was. The marshalling code relies on them: it uses sizeParam as an index
// with no further test.
InterfaceSpec& InterfaceSpec::Add(uint16_t opnum, std::string name, std::vector<ParamSpec> params,
                                  ResultKind result) {
  if (Find(opnum) != nullptr) {
    throw std::invalid_argument(name_ + ": procedure " + std::to_string(opnum) + " declared twice");
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const ParamSpec& p = params[i];
    if (p.kind != ParamKind::kInBytes && p.kind != ParamKind::kOutBytes) continue;
    // The size parameter must be another parameter of the same procedure; a negative or too large
    // index and a reference to itself are all refused.
    const bool inRange = p.sizeParam >= 0 && static_cast<size_t>(p.sizeParam) < params.size() &&
                         static_cast<size_t>(p.sizeParam) != i;
    // An index out of range is given the kind kInBytes, which neither test below accepts, so it
    // ends in the same error as a parameter of the wrong kind.
    const ParamKind sk =
        inRange ? params[static_cast<size_t>(p.sizeParam)].kind : ParamKind::kInBytes;
    // An in array needs a size that is only sent. An out array may also use an in/out long, whose
    // returned value then shortens the array in the answer.
    const bool ok = p.kind == ParamKind::kInBytes
                        ? sk == ParamKind::kInLong
                        : (sk == ParamKind::kInLong || sk == ParamKind::kInOutLong);
    if (!ok) {
      throw std::invalid_argument(name_ + "." + name + ": parameter " + std::to_string(i) +
                                  " has no usable size parameter");
    }
  }
  // The table is indexed by opnum; numbers skipped between declarations stay empty, and Find
  // returns null for them.
  if (procedures_.size() <= opnum) procedures_.resize(opnum + 1u);
  procedures_[opnum] = ProcedureSpec{std::move(name), std::move(params), result};
  return *this;
}

const ProcedureSpec* InterfaceSpec::Find(uint16_t opnum) const {
  if (opnum >= procedures_.size() || !procedures_[opnum]) return nullptr;
  return &*procedures_[opnum];
}

// Attaches a routine to a declared procedure; a second call for the same opnum replaces the first.
// Both tables grow together so that one index serves them, and skipped entries get no routine and
// kCleared.
RpcServerInterface& RpcServerInterface::Handle(uint16_t opnum, RpcProcedure routine,
                                               OutArrays outArrays) {
  if (spec_.Find(opnum) == nullptr) {
    throw std::invalid_argument(spec_.Name() + ": procedure " + std::to_string(opnum) +
                                " is not declared");
  }
  if (routines_.size() <= opnum) {
    routines_.resize(opnum + 1u);
    outArrays_.resize(opnum + 1u, OutArrays::kCleared);
  }
  routines_[opnum] = std::move(routine);
  outArrays_[opnum] = outArrays;
  return *this;
}

OutArrays RpcServerInterface::OutArraysOf(uint16_t opnum) const {
  return opnum < outArrays_.size() ? outArrays_[opnum] : OutArrays::kCleared;
}

// Null both for a number beyond the table and for a declared procedure that was given no routine.
const RpcProcedure* RpcServerInterface::Routine(uint16_t opnum) const {
  if (opnum >= routines_.size() || !routines_[opnum]) return nullptr;
  return &routines_[opnum];
}

namespace Stub {

namespace {

// The loops of the marshalling functions index the values by the positions of the declared
// parameters, so a list of another length has to be stopped here.
void CheckArity(const ProcedureSpec& proc, const std::vector<RpcValue>& params) {
  if (params.size() != proc.params.size()) {
    throw RpcException(kRpcInvalidParameter, proc.name + ": wrong number of parameters");
  }
}

// The storage of a text of `size` characters: the smallest spare one large enough, when any.
void TextStorage(std::string& text, size_t size, std::vector<std::string>& spare) {
  // The value spare.size() stands for "none found"; the text then keeps its own storage and the
  // later assignment allocates.
  size_t best = spare.size();
  for (size_t j = 0; j < spare.size(); ++j) {
    if (spare[j].capacity() >= size &&
        (best == spare.size() || spare[j].capacity() < spare[best].capacity())) {
      best = j;
    }
  }
  if (best == spare.size()) return;
  // The text takes the spare's storage together with its old characters, so the caller must assign
  // afterwards. The used entry is swapped to the end and popped, which avoids shifting the others.
  text.swap(spare[best]);
  spare[best].swap(spare.back());
  spare.pop_back();
}

// The element count an array may hold given the size parameter's (in) value.
uint32_t CountFromSize(int32_t size) { return size < 0 ? 0u : static_cast<uint32_t>(size); }

// A boolean is one byte, 0 or 1 whatever non-zero number the routine returned; a long is aligned
// to 4 first.
void WriteResult(NdrWriter& w, ResultKind kind, const RpcValue& result) {
  switch (kind) {
    case ResultKind::kNone:
      break;
    case ResultKind::kBoolean:
      w.U8(result.number != 0 ? 1 : 0);
      break;
    case ResultKind::kLong:
      w.Align(4);
      w.I32(result.number);
      break;
  }
}

}  // namespace

// Writes the in and in/out parameters in declaration order, the order in which UnmarshalInParams
// reads them. The reservation is only an estimate that saves reallocations.
std::vector<uint8_t> MarshalRequest(const ProcedureSpec& proc,
                                    const std::vector<RpcValue>& params) {
  CheckArity(proc, params);
  NdrWriter w;
  size_t bytes = 8;  // every parameter's text or array, counts and alignment: one allocation
  for (size_t i = 0; i < proc.params.size(); ++i) {
    bytes += params[i].text.size() + 16;
    if (proc.params[i].kind == ParamKind::kInBytes) bytes += params[i].bytes.size();
  }
  w.Buffer().reserve(bytes);
  for (size_t i = 0; i < proc.params.size(); ++i) {
    const ParamSpec& p = proc.params[i];
    const RpcValue& v = params[i];
    switch (p.kind) {
      case ParamKind::kInString:
      case ParamKind::kInOutString:
        w.String(v.text);
        break;
      case ParamKind::kInLong:
      case ParamKind::kInOutLong:
      case ParamKind::kInEnum:
        w.Align(4);
        w.I32(v.number);
        break;
      case ParamKind::kInDouble:
      case ParamKind::kInOutDouble:
        w.Align(8);
        w.F64(v.real);
        break;
      case ParamKind::kInBool:
        w.U8(v.number != 0 ? 1 : 0);
        break;
      case ParamKind::kInBytes: {
        const int32_t n = params[static_cast<size_t>(p.sizeParam)].number;
        // The size parameter decides how much is sent: a vector of 10 bytes with size 4 sends the
        // first 4. A negative size, or one beyond the vector, would read outside it and is
        // refused.
        if (n < 0 || static_cast<size_t>(n) > v.bytes.size()) {
          throw RpcException(kRpcInvalidBound, proc.name + ": array shorter than its size");
        }
        w.ByteArray(std::span<const uint8_t>(v.bytes.data(), static_cast<size_t>(n)));
        break;
      }
      // Nothing is sent for an out array; the receiver derives its length from the size parameter.
      case ParamKind::kOutBytes:
        break;
    }
  }
  return std::move(w.Buffer());
}

// Does both steps at once. A caller that wants to weigh the memory first can call
// UnmarshalInParams, ask OutArrayBytes and only then AllocateOutArrays.
std::vector<RpcValue> UnmarshalRequest(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                                       const RpcLimits& limits) {
  std::vector<RpcValue> params = UnmarshalInParams(proc, stub, limits);
  AllocateOutArrays(proc, params);
  return params;
}

// Summed in 64 bits, since several capacities of up to 32 bits each could wrap a smaller total.
uint64_t OutArrayBytes(const ProcedureSpec& proc, const std::vector<RpcValue>& params) {
  uint64_t total = 0;
  for (size_t i = 0; i < proc.params.size() && i < params.size(); ++i) {
    if (proc.params[i].kind == ParamKind::kOutBytes) total += params[i].capacity;
  }
  return total;
}

// The storage starts as zeros, so whatever a routine leaves unwritten is sent as zeros.
void AllocateOutArrays(const ProcedureSpec& proc, std::vector<RpcValue>& params) {
  for (size_t i = 0; i < proc.params.size() && i < params.size(); ++i) {
    if (proc.params[i].kind == ParamKind::kOutBytes) params[i].bytes.assign(params[i].capacity, 0);
  }
}

std::vector<RpcValue> UnmarshalInParams(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                                        const RpcLimits& limits) {
  std::vector<RpcValue> params;
  std::vector<std::string> spareTexts;
  UnmarshalInParams(proc, stub, limits, params, spareTexts);
  return params;
}

// Decodes a request into a list that may still hold the previous call's values, reusing its
// storage. It resets outOwner, which may release the bytes of the previous answer, so that answer
// must have been sent before the list comes back here.
void UnmarshalInParams(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                       const RpcLimits& limits, std::vector<RpcValue>& params,
                       std::vector<std::string>& spareTexts) {
  NdrReader r(stub);
  static const size_t kInline = std::string().capacity();  // a text that holds no storage
  // Text storage is collected before the resize, which would otherwise free that of surplus
  // entries when the new procedure has fewer parameters.
  for (RpcValue& v : params) {
    if (v.text.capacity() > kInline) spareTexts.push_back(std::move(v.text));
  }
  params.resize(proc.params.size());
  // Each field is reset because only those belonging to a parameter's kind are filled below; a
  // leftover capacity or out view would otherwise carry over into this call's answer.
  for (RpcValue& v : params) {
    v.text.clear();
    v.capacity = 0;
    v.number = 0;
    v.real = 0.0;
    v.bytes.clear();
    v.into = {};
    v.out = {};
    v.outPieces.clear();
    v.outOwner.reset();
  }
  for (size_t i = 0; i < proc.params.size(); ++i) {
    RpcValue& v = params[i];
    switch (proc.params[i].kind) {
      case ParamKind::kInString:
      case ParamKind::kInOutString: {
        // The capacity filled in here is the room for the answer, which SetText and
        // MarshalResponseGather respect. The text itself is a view into the stub and is copied,
        // with spare storage sought only when it would not fit inline.
        const std::string_view text = r.StringView(limits.maxStringBytes, &v.capacity);
        if (text.size() > kInline) TextStorage(v.text, text.size(), spareTexts);
        v.text.assign(text);
        break;
      }
      case ParamKind::kInLong:
      case ParamKind::kInOutLong:
      case ParamKind::kInEnum:
        r.Align(4);
        v.number = r.I32();
        break;
      case ParamKind::kInDouble:
      case ParamKind::kInOutDouble:
        r.Align(8);
        v.real = r.F64();
        break;
      case ParamKind::kInBool:
        v.number = r.U8() != 0 ? 1 : 0;
        break;
      case ParamKind::kInBytes: {
        const std::span<const uint8_t> bytes = r.ByteSpan(limits.maxArrayBytes);
        v.bytes.assign(bytes.begin(), bytes.end());
        break;
      }
      case ParamKind::kOutBytes:
        break;
    }
  }
  // Array sizes are checked once every parameter is known; out arrays are only sized here.
  for (size_t i = 0; i < proc.params.size(); ++i) {
    const ParamSpec& p = proc.params[i];
    if (p.kind == ParamKind::kInBytes) {
      // The size parameter may be declared after its array, hence a second pass. The two must
      // agree exactly: a size of 5 with 4 bytes received is an error.
      const int32_t n = params[static_cast<size_t>(p.sizeParam)].number;
      if (n < 0 || static_cast<uint32_t>(n) != params[i].bytes.size()) {
        r.Fail("array count does not match its size parameter");
      }
    } else if (p.kind == ParamKind::kOutBytes) {
      // A negative size counts as an empty array. One above the limit is refused before any
      // storage is requested for it.
      const uint32_t n = CountFromSize(params[static_cast<size_t>(p.sizeParam)].number);
      if (n > limits.maxArrayBytes) {
        throw RpcException(kRpcServerOutOfMemory, proc.name + ": out array above the limit");
      }
      params[i].capacity = n;
    }
  }
}

namespace {

// The bytes a routine gave for an out array (WriteOut, SendOut).
size_t GivenBytes(const RpcValue& v) {
  size_t n = v.out.size();
  for (const std::span<const uint8_t>& piece : v.outPieces) n += piece.size();
  return n;
}

// Cuts the pieces to their first count bytes; the bytes left.
size_t KeepFirst(size_t count, std::span<std::span<const uint8_t>>* pieces) {
  // Works in place: with pieces of 6, 8 and 5 bytes and count 10, the first stays, the second is
  // cut to 4 and the third is dropped. The result is below count when the pieces hold less.
  size_t kept = 0, bytes = 0;
  for (; kept < pieces->size() && bytes < count; ++kept) {
    std::span<const uint8_t>& piece = (*pieces)[kept];
    piece = piece.first(std::min(piece.size(), count - bytes));
    bytes += piece.size();
  }
  *pieces = pieces->first(kept);
  return bytes;
}

}  // namespace

// The pieces point into the owned buffers and also into params' arrays, so params must stay alive
// and unchanged until the answer has been sent.
GatherStub MarshalResponseGather(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                                 const RpcValue& result) {
  GatherStub g;
  MarshalResponseGather(proc, params, result, &g);
  return g;
}

void MarshalResponseGather(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                           const RpcValue& result, GatherStub* into) {
  constexpr size_t kInPlace = 1024;  // arrays at least this long are sent from where they are
  CheckArity(proc, params);
  GatherStub& g = *into;
  std::vector<uint8_t> storage;  // the first owned buffer, written again
  if (!g.owned.empty()) storage = std::move(g.owned.front());
  g.owned.clear();
  g.pieces.clear();
  g.size = 0;
  // The stub's own bytes are written once into storage reserved for all of them: strings, small
  // arrays and the zeros after an array's given bytes, plus every count, alignment and the result.
  auto ownBytes = [&](size_t from) {
    // Estimates the bytes still to be written from parameter `from` on. An out array of capacity
    // 5000 with 4000 bytes given adds only its 1000 zeros and 8 more, because the rest is sent in
    // place; with 300 given it adds all 5000 and 8. A low estimate only costs a reallocation.
    size_t n = 16;
    for (size_t i = from; i < proc.params.size(); ++i) {
      const RpcValue& v = params[i];
      if (proc.params[i].kind == ParamKind::kInOutString) n += v.text.size() + 16;
      if (proc.params[i].kind == ParamKind::kOutBytes) {
        const size_t given = std::max(GivenBytes(v), v.bytes.size());
        n += (given < kInPlace ? v.capacity : v.capacity - std::min<size_t>(v.capacity, given)) + 8;
      }
      n += 8;
    }
    return n;
  };
  // Two buffers cover an answer with one large array, one before it and one after. Should more be
  // needed, moving the vectors leaves their bytes where they are, so pieces already listed stay
  // valid.
  g.owned.reserve(2);
  NdrWriter w(0, std::move(storage));
  w.Buffer().reserve(ownBytes(0));
  // Ends the stub's own bytes so far, followed by bytes sent from where they lie.
  auto cut = [&](std::span<const std::span<const uint8_t>> external, size_t next) {
    g.size += w.Size();
    g.owned.push_back(std::move(w.Buffer()));
    // The piece is taken only after the buffer has moved into owned and is complete; a view of a
    // buffer still being written could dangle when it grows.
    g.pieces.push_back(g.owned.back());
    for (const std::span<const uint8_t>& piece : external) {
      g.size += piece.size();
      if (!piece.empty()) g.pieces.push_back(piece);
    }
    // The next writer starts at the offset reached in the whole stub, so that alignment continues
    // across pieces: at offset 2005, Align(4) has to add 3 bytes.
    w = NdrWriter(g.size);
    // The final call passes a number beyond the parameter count, since nothing is written after
    // it.
    if (next <= proc.params.size()) w.Buffer().reserve(ownBytes(next));
  };
  for (size_t i = 0; i < proc.params.size(); ++i) {
    const ParamSpec& p = proc.params[i];
    RpcValue& v = params[i];
    switch (p.kind) {
      case ParamKind::kInOutString: {
        // Never more than the storage that arrived, whatever the routine left in the text.
        const size_t room = v.capacity == 0 ? 0 : v.capacity - 1;
        w.String(std::string_view(v.text).substr(0, std::min(room, v.text.size())));
        break;
      }
      case ParamKind::kInOutLong:
        w.Align(4);
        w.I32(v.number);
        break;
      case ParamKind::kInOutDouble:
        w.Align(8);
        w.F64(v.real);
        break;
      case ParamKind::kOutBytes: {
        const ParamSpec& sp = proc.params[static_cast<size_t>(p.sizeParam)];
        // The returned size can shorten the array but not lengthen it: with capacity 100, a size
        // of 40 sends 40 bytes, 500 sends 100 and -1 sends none.
        uint32_t count = v.capacity;
        if (sp.kind == ParamKind::kInOutLong) {
          count = std::min(count, CountFromSize(params[static_cast<size_t>(p.sizeParam)].number));
        }
        // What the routine gave (WriteOut, SendOut), else its vector, then zeros up to the count:
        // exactly the storage allocated for the call, and nothing of memory it did not write.
        std::span<const uint8_t> one = v.out;
        if (v.outOwner == nullptr && one.empty()) {
          one = std::span<const uint8_t>(v.bytes.data(), v.bytes.size());
        }
        std::span<std::span<const uint8_t>> given(&one, 1);
        // Pieces take precedence over the single view and the vector. KeepFirst then trims
        // whichever source was chosen, for outPieces in the parameter itself.
        if (!v.outPieces.empty()) given = v.outPieces;
        const size_t sent = KeepFirst(count, &given);
        w.Align(4);
        w.U32(count);
        // Short data is copied into the stub's own buffer, which spares a separate piece; longer
        // data ends that buffer and is listed in place.
        if (sent < kInPlace) {
          for (const std::span<const uint8_t>& piece : given) {
            if (!piece.empty()) w.Raw(piece.data(), piece.size());
          }
        } else {
          cut(given, i + 1);
        }
        // The count already written promises this many bytes, so the shortfall is filled up. After
        // a cut the zeros go into the new buffer, behind the array.
        if (sent < count) w.Zeros(count - sent);
        break;
      }
      default:
        break;
    }
  }
  WriteResult(w, proc.result, result);
  // Closes the last buffer, which holds the result and whatever followed the last large array;
  // without this those bytes would be missing from the pieces.
  cut({}, proc.params.size() + 1);
}

// Joins the pieces into one contiguous buffer, at the price of copying the large arrays as well.
std::vector<uint8_t> MarshalResponse(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                                     const RpcValue& result) {
  const GatherStub g = MarshalResponseGather(proc, params, result);
  std::vector<uint8_t> flat;
  flat.reserve(g.size);
  for (const auto& piece : g.pieces) flat.insert(flat.end(), piece.begin(), piece.end());
  return flat;
}

namespace {

// What the caller's storage can take, from the parameters as they were sent.
std::vector<uint32_t> AnswerRoom(const ProcedureSpec& proc, const std::vector<RpcValue>& params,
                                 const RpcLimits& limits) {
  std::vector<uint32_t> room(params.size(), 0);
  for (size_t i = 0; i < proc.params.size(); ++i) {
    const ParamSpec& p = proc.params[i];
    if (p.kind == ParamKind::kInOutString) {
      // The text sent is the room offered, plus its terminator: "abc" gives 4, so a caller
      // expecting a longer answer must send a longer text. The clamp keeps the narrowing from
      // wrapping.
      room[i] = static_cast<uint32_t>(std::min<size_t>(params[i].text.size() + 1, UINT32_MAX));
    } else if (p.kind == ParamKind::kOutBytes) {
      room[i] = std::min(CountFromSize(params[static_cast<size_t>(p.sizeParam)].number),
                         limits.maxArrayBytes);
    }
  }
  return room;
}

// An out array received into the caller's storage: in the kept stub it is its count at stub
// offset at - 4, then count mod 8 filler bytes (so what follows keeps its alignment).
struct PlacedArray {
  size_t param = 0;
  size_t at = 0;
  // For count 13 the filler is 5 bytes. What follows then sits at at + 5 instead of at + 13,
  // exactly 8 less, so Align(4) and Align(8) pad as they would in the full stub.
  uint32_t count = 0;
};

// Reads the answer's parameters before parameter `end` (out arrays left where they lie).
void ReadAnswerParams(NdrReader& r, const ProcedureSpec& proc, const std::vector<uint32_t>& room,
                      const RpcLimits& limits, size_t end, const PlacedArray* placed,
                      std::vector<RpcValue>& answer,
                      std::vector<std::span<const uint8_t>>& arrays) {
  // Parameters that are only sent do not occur in the answer and fall to the default case without
  // moving the reader.
  for (size_t i = 0; i < end; ++i) {
    RpcValue& v = answer[i];
    switch (proc.params[i].kind) {
      case ParamKind::kInOutString: {
        uint32_t max = 0;
        // The maximum count may be the server's own; the text itself must fit what was sent.
        v.text = r.String(std::max(room[i], limits.maxStringBytes), &max);
        // The terminator counts: after sending "abc" the room is 4, and an answer "abcd" needs 5
        // and fails.
        if (v.text.size() + 1 > room[i]) r.Fail("answer longer than the string sent");
        break;
      }
      case ParamKind::kInOutLong:
        r.Align(4);
        v.number = r.I32();
        break;
      case ParamKind::kInOutDouble:
        r.Align(8);
        v.real = r.F64();
        break;
      case ParamKind::kOutBytes:
        if (placed != nullptr && placed->param == i) {
          r.Align(4);
          const uint32_t count = r.U32();
          // The array was stored according to a layout found or presumed earlier. If the count or
          // the position read now differs, its bytes went to the wrong place and the answer is
          // refused.
          if (count != placed->count || r.Position() != placed->at) r.Fail("array moved");
          r.Raw(count & 7u);
        } else {
          arrays[i] = r.ByteSpan(room[i]);
        }
        break;
      default:
        break;
    }
  }
}

// Decodes in two passes, first everything into local values, then into params, so a failure in the
// first leaves params and result as they were. The stub has to stay in place until the end, since
// out arrays are only viewed before being copied.
void Unmarshal(const ProcedureSpec& proc, std::span<const uint8_t> stub,
               std::vector<RpcValue>& params, RpcValue& result, const RpcLimits& limits,
               const PlacedArray* placed) {
  CheckArity(proc, params);
  // Taken before anything is updated, because the room depends on the texts and sizes as they were
  // sent.
  const std::vector<uint32_t> room = AnswerRoom(proc, params, limits);
  NdrReader r(stub);
  std::vector<RpcValue> answer(params.size());
  std::vector<std::span<const uint8_t>> arrays(params.size());  // out arrays, within the stub
  ReadAnswerParams(r, proc, room, limits, proc.params.size(), placed, answer, arrays);
  RpcValue res;
  switch (proc.result) {
    case ResultKind::kNone:
      break;
    case ResultKind::kBoolean:
      res.number = r.U8() != 0 ? 1 : 0;
      break;
    case ResultKind::kLong:
      r.Align(4);
      res.number = r.I32();
      break;
  }
  // Only a complete, valid answer reaches the caller's parameters.
  for (size_t i = 0; i < proc.params.size(); ++i) {
    switch (proc.params[i].kind) {
      case ParamKind::kInOutString:
        params[i].text = std::move(answer[i].text);
        break;
      case ParamKind::kInOutLong:
        params[i].number = answer[i].number;
        break;
      case ParamKind::kInOutDouble:
        params[i].real = answer[i].real;
        break;
      case ParamKind::kOutBytes: {
        RpcValue& v = params[i];
        // The bytes are already in the caller's storage, so only the length is recorded, in
        // capacity.
        if (placed != nullptr && placed->param == i) {
          v.bytes.clear();
          v.capacity = placed->count;
          break;
        }
        const std::span<const uint8_t> a = arrays[i];
        // Storage that is large enough receives the data, with its length in capacity and bytes
        // emptied; otherwise the data goes into bytes.
        if (!v.into.empty() && a.size() <= v.into.size()) {
          if (!a.empty()) std::memcpy(v.into.data(), a.data(), a.size());
          v.bytes.clear();
          v.capacity = static_cast<uint32_t>(a.size());
        } else {
          v.bytes.assign(a.begin(), a.end());
        }
        break;
      }
      default:
        break;
    }
  }
  result = res;
}

}  // namespace

void UnmarshalResponse(const ProcedureSpec& proc, std::span<const uint8_t> stub,
                       std::vector<RpcValue>& params, RpcValue& result, const RpcLimits& limits) {
  Unmarshal(proc, stub, params, result, limits, nullptr);
}

// Picks the first out array for which the caller supplied storage; other arrays pass through the
// kept stub. Without one, the whole answer is kept. The storage behind `into` must remain valid
// while the answer arrives.
AnswerReceiver::AnswerReceiver(const ProcedureSpec& proc, std::vector<RpcValue>& params,
                               const RpcLimits& limits, size_t reserve)
    : proc_(proc), params_(params), limits_(limits), reserve_(reserve) {
  CheckArity(proc, params);
  for (size_t i = 0; i < proc.params.size(); ++i) {
    if (proc.params[i].kind == ParamKind::kOutBytes && !params[i].into.empty()) {
      param_ = i;
      break;
    }
  }
  if (param_ == kNone) {
    GiveUp();
  } else {
    // The room is worked out now, while the parameters still hold what was sent.
    room_ = AnswerRoom(proc, params, limits);
    kept_.reserve(kProbe);
  }
}

// Falls back to keeping the complete stub. What has arrived so far stays and later bytes are
// appended, so Unmarshal can read it like any other answer.
void AnswerReceiver::GiveUp() {
  state_ = State::kAllKept;
  kept_.reserve(reserve_);
}

// Returns where the next n bytes belong, as up to three spans to be filled in order; Arrived must
// then report how many came. It may ask for fewer than n, and the spans hold only until the next
// call.
std::span<const std::span<uint8_t>> AnswerReceiver::Next(size_t n) {
  spans_.clear();
  pending_ = pendingKept_ = 0;
  // Until the array is located, everything lands in kept_. A small first read limits how much of
  // the array has to be copied out again.
  if (state_ == State::kSeeking && received_ == 0) n = std::min(n, kProbe);
  if (n == 0) return spans_;
  pending_ = n;
  const size_t from = received_;
  // A presumed layout: the bytes before the array, kept in place; then the array; then the rest.
  size_t before = 0, array = 0;
  if (state_ == State::kPlaced) {
    // With the array at 8, count 100 and nothing received, n = 120 splits into 8 bytes before, 100
    // of the array and 12 after. With 58 received, the array part continues at offset 50 of the
    // caller's storage.
    if (from < at_) before = std::min(n, at_ - from);
    if (from + before < at_ + count_) array = std::min(n - before, at_ + count_ - from - before);
  }
  const size_t after = n - before - array;
  const size_t old = kept_.size();
  if (after > 0) kept_.resize(old + after);  // before the spans, which it may move
  if (before > 0) spans_.emplace_back(kept_.data() + from, before);
  if (array > 0) {
    spans_.emplace_back(params_[param_].into.data() + (from + before - at_), array);
  }
  if (after > 0) {
    spans_.emplace_back(kept_.data() + old, after);
    pendingKept_ = after;
  }
  return spans_;
}

void AnswerReceiver::Arrived(size_t n) {
  const size_t got = std::min(n, pending_);
  const size_t missing = pending_ - got;
  // Next enlarged kept_ only for the bytes after the array, and spans fill in order, so a
  // shortfall is taken from that part first. If 105 of those 120 bytes arrive, 15 are missing: the
  // 12 are removed, and the 3 of the array are requested again by the next call.
  if (missing > 0) kept_.resize(kept_.size() - std::min(missing, pendingKept_));
  received_ += got;
  pending_ = pendingKept_ = 0;
  if (state_ == State::kSeeking) Seek();
}

// Tries to locate the array by decoding all that precedes it, from the start after each arrival.
// Once its count is readable, the bytes are sorted into the caller's storage and kept_, and the
// state becomes kPlaced.
void AnswerReceiver::Seek() {
  // The bytes before the array tell where it lies; while they are short, wait for more.
  uint32_t count = 0;
  size_t at = 0;
  try {
    NdrReader r(kept_);
    std::vector<RpcValue> answer(params_.size());
    std::vector<std::span<const uint8_t>> arrays(params_.size());
    ReadAnswerParams(r, proc_, room_, limits_, param_, nullptr, answer, arrays);
    r.Align(4);
    count = r.U32();
    at = r.Position();
  } catch (const RpcException&) {
    // Running out of data looks the same as a malformed answer here. Both are retried until more
    // than kProbe bytes have come; after that the stub is kept whole, and Unmarshal reports any
    // real error.
    if (received_ > kProbe) GiveUp();  // not within the first fragment: kept whole
    return;
  }
  if (count > room_[param_] || count > params_[param_].into.size()) {
    GiveUp();  // refused or taken into bytes by Unmarshal, as without a receiver
    return;
  }
  // What already arrived of the array goes to the caller's storage; what arrived after it stays,
  // behind the filler that keeps its alignment.
  uint8_t* into = params_[param_].into.data();
  // The array bytes must be copied out before the move below overwrites them. With at 8, count 13
  // and 30 bytes received, 13 go to the caller, the filler is 5, and the 9 bytes after the array
  // move from 21 to 13, leaving 22 kept.
  const size_t arrived = std::min<size_t>(received_ - at, count);
  if (arrived > 0) std::memcpy(into, kept_.data() + at, arrived);
  const size_t filler = count & 7u;
  const size_t after = received_ > at + count ? received_ - at - count : 0;
  if (after > 0) std::memmove(kept_.data() + at + filler, kept_.data() + at + count, after);
  if (filler > 0) std::memset(kept_.data() + at, 0, std::min(filler, received_ - at));
  kept_.resize(at + filler + after);
  at_ = at;
  count_ = count;
  state_ = State::kPlaced;
  // Reserves for the rest of the expected answer without the array, plus the filler; the
  // comparison keeps the unsigned subtraction from wrapping.
  kept_.reserve(std::max(kept_.size(), (reserve_ > count ? reserve_ - count : 0) + 8));
}

// Adopts a layout, such as Placement gave for an earlier answer, so that even the first read can
// go straight to the caller's storage. It has to come before any data; false leaves the receiver
// seeking as usual. An offset below 4 is impossible because the array's count precedes it.
bool AnswerReceiver::Presume(const Layout& layout) {
  if (state_ != State::kSeeking || received_ != 0 || layout.param != param_ || layout.at < 4 ||
      layout.count > room_[param_] || layout.count > params_[param_].into.size()) {
    return false;
  }
  kept_.assign(layout.at + (layout.count & 7u), 0);  // the bytes before the array, its filler
  at_ = layout.at;
  count_ = layout.count;
  state_ = State::kPlaced;
  kept_.reserve(std::max(kept_.size(), (reserve_ > count_ ? reserve_ - count_ : 0) + 8));
  return true;
}

// Compares the layout with the count and position actually received. It reads the first at_ bytes
// of kept_, which hold zeros after Presume, so the answer means something only once those bytes
// have arrived.
bool AnswerReceiver::Confirm() const {
  if (state_ != State::kPlaced) return false;
  try {
    NdrReader r(std::span<const uint8_t>(kept_.data(), at_));
    std::vector<RpcValue> answer(params_.size());
    std::vector<std::span<const uint8_t>> arrays(params_.size());
    ReadAnswerParams(r, proc_, room_, limits_, param_, nullptr, answer, arrays);
    r.Align(4);
    return r.U32() == count_ && r.Position() == at_;
  } catch (const RpcException&) {
    return false;
  }
}

// Empty while the array is not located and when the stub was kept whole.
std::optional<AnswerReceiver::Layout> AnswerReceiver::Placement() const {
  if (state_ != State::kPlaced) return std::nullopt;
  return Layout{param_, at_, count_};
}

void AnswerReceiver::Unmarshal(RpcValue& result) {
  // An answer that ended while still seeking is also complete in kept_, so it is decoded the
  // ordinary way.
  if (state_ != State::kPlaced) {
    Stub::Unmarshal(proc_, kept_, params_, result, limits_, nullptr);
    return;
  }
  // The array's bytes are not in kept_, so the reader could not notice that some are missing; the
  // total received has to be checked here.
  if (received_ < at_ + count_) {
    throw RpcException(kRpcBadStubData, "array longer than the data");
  }
  const PlacedArray placed{param_, at_, count_};
  Stub::Unmarshal(proc_, kept_, params_, result, limits_, &placed);
}

}  // namespace Stub

}  // namespace QUARLO::Veldra::Platform::Rpc
