// Fuzz target: the PDU parsers and the NDR unmarshalling of requests and answers, driven by the
// test interface (every parameter kind). A request that decodes must encode and decode again to
// the same values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/tests/rpc_test_interface.h"

namespace {

using namespace QUARLO::Veldra::Platform::Rpc;

// Small bounds keep every input quick; the checks are the same at any size.
RpcLimits FuzzLimits() {
  RpcLimits limits;
  limits.maxStubBytes = 1u << 20;
  limits.maxStringBytes = 1u << 16;
  limits.maxArrayBytes = 1u << 16;
  return limits;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool SameValues(const ProcedureSpec& proc, const std::vector<RpcValue>& a,
                const std::vector<RpcValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < proc.params.size(); ++i) {
    switch (proc.params[i].kind) {
      case ParamKind::kInString:
      case ParamKind::kInOutString:
        if (a[i].text != b[i].text) return false;
        break;
      case ParamKind::kInDouble:
      case ParamKind::kInOutDouble:
        // Compared as bits: a NaN travels as itself.
        if (std::memcmp(&a[i].real, &b[i].real, sizeof(double)) != 0) return false;
        break;
      case ParamKind::kInBytes:
      case ParamKind::kOutBytes:
        if (a[i].bytes != b[i].bytes) return false;
        break;
      default:
        if (a[i].number != b[i].number) return false;
        break;
    }
  }
  return true;
}

void Request(const ProcedureSpec& proc, std::span<const uint8_t> stub) {
  const RpcLimits limits = FuzzLimits();
  std::vector<RpcValue> params;
  try {
    params = Stub::UnmarshalRequest(proc, stub, limits);
  } catch (const RpcException&) {
    return;  // refused: what a hostile request should get
  }
  // What decoded encodes again and decodes to the same values.
  std::vector<uint8_t> again = Stub::MarshalRequest(proc, params);
  std::vector<RpcValue> second = Stub::UnmarshalRequest(proc, again, limits);
  Check(SameValues(proc, params, second));
  // The answer to it marshals within the storage that arrived.
  RpcValue result;
  result.number = 1;
  const std::vector<uint8_t> answer = Stub::MarshalResponse(proc, params, result);
  Check(answer.size() <= limits.maxStubBytes + (size_t{1} << 18));
}

void Answer(const ProcedureSpec& proc, std::span<const uint8_t> stub, uint8_t room) {
  std::vector<RpcValue> params(proc.params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    params[i].text.assign(room, 'x');
    params[i].number = room;
  }
  const std::vector<RpcValue> asked = params;
  // The same answer received in pieces, its out arrays offered storage of the caller's.
  std::vector<RpcValue> taken = params;
  std::vector<std::vector<uint8_t>> storage(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    if (proc.params[i].kind != ParamKind::kOutBytes) continue;
    storage[i].assign(room, 0);
    taken[i].into = storage[i];
  }
  RpcValue result;
  std::optional<Stub::AnswerReceiver::Layout> layout;  // where the pieces placed the array
  bool whole = true;
  try {
    Stub::UnmarshalResponse(proc, stub, params, result, FuzzLimits());
  } catch (const RpcException&) {
    whole = false;
  }
  RpcValue pieceResult;
  bool pieces = true;
  try {
    Stub::AnswerReceiver answer(proc, taken, FuzzLimits(), stub.size());
    const size_t piece = 1 + room % 61;
    size_t at = 0;
    while (at < stub.size()) {
      const auto spans = answer.Next(std::min(piece, stub.size() - at));
      for (const auto& span : spans) {
        std::memcpy(span.data(), stub.data() + at, span.size());
        at += span.size();
      }
      answer.Arrived();
    }
    layout = answer.Placement();
    answer.Unmarshal(pieceResult);
  } catch (const RpcException&) {
    pieces = false;
  }
  // The same answer again, given at once and presumed laid out as it was placed, or otherwise
  // (a count one short, or as room says when it was not placed): when the bytes before the array
  // confirm the layout, it must give what the whole stub gives; its own layout is always
  // confirmed.
  std::vector<RpcValue> presumed = asked;
  std::vector<std::vector<uint8_t>> presumedStorage(params.size());
  size_t firstArray = SIZE_MAX;
  for (size_t i = 0; i < params.size(); ++i) {
    if (proc.params[i].kind != ParamKind::kOutBytes) continue;
    presumedStorage[i].assign(room, 0);
    presumed[i].into = presumedStorage[i];
    if (room > 0 && firstArray == SIZE_MAX) firstArray = i;
  }
  bool confirmed = false;
  bool presumedGood = true;
  RpcValue presumedResult;
  if (firstArray != SIZE_MAX) {
    try {
      Stub::AnswerReceiver answer(proc, presumed, FuzzLimits(), stub.size());
      const bool own = layout && room % 4 != 0;
      Stub::AnswerReceiver::Layout tried{firstArray, 4u + room % 29u, room / 2u};
      if (layout) {
        tried = *layout;
        if (!own && tried.count > 0) --tried.count;
        if (!own && tried.count == layout->count) tried.at += 4;
      }
      if (answer.Presume(tried)) {
        size_t at = 0;
        for (const auto& span : answer.Next(stub.size())) {
          std::memcpy(span.data(), stub.data() + at, span.size());
          at += span.size();
        }
        confirmed = answer.Confirm();
        if (confirmed) {
          answer.Arrived();
          answer.Unmarshal(presumedResult);
        }
      }
      Check(!own || confirmed);
    } catch (const RpcException&) {
      presumedGood = false;
    }
  }
  if (confirmed) Check(presumedGood == whole);
  // Both ways take and refuse the same answers, with the same values.
  Check(whole == pieces);
  if (!whole) return;
  Check(result.number == pieceResult.number);
  for (size_t i = 0; i < params.size(); ++i) {
    if (proc.params[i].kind == ParamKind::kInOutString) Check(params[i].text.size() <= room);
    Check(params[i].text == taken[i].text && params[i].number == taken[i].number);
    if (proc.params[i].kind == ParamKind::kOutBytes) {
      const std::vector<uint8_t>& a = params[i].bytes;
      const bool inStorage = taken[i].bytes.empty() && a.size() <= storage[i].size();
      Check(inStorage ? std::equal(a.begin(), a.end(), storage[i].begin()) : a == taken[i].bytes);
    }
  }
  if (!confirmed) return;
  Check(result.number == presumedResult.number);
  for (size_t i = 0; i < params.size(); ++i) {
    Check(params[i].text == presumed[i].text && params[i].number == presumed[i].number);
    if (proc.params[i].kind == ParamKind::kOutBytes) {
      const std::vector<uint8_t>& a = params[i].bytes;
      const bool inStorage = presumed[i].bytes.empty() && a.size() <= presumedStorage[i].size();
      Check(inStorage ? std::equal(a.begin(), a.end(), presumedStorage[i].begin())
                      : a == presumed[i].bytes);
    }
  }
}

void Pdus(std::span<const uint8_t> bytes) {
  // Fragments one after another, as a connection delivers them.
  while (!bytes.empty()) {
    const auto header = Pdu::ParseHeader(bytes);
    if (!header || header->fragLength > bytes.size()) return;
    const std::span<const uint8_t> pdu = bytes.first(header->fragLength);
    if (auto bind = Pdu::ParseBind(pdu, *header)) {
      // A bind that parses builds again.
      (void)Pdu::BuildBind(Pdu::kBind, header->callId, *bind);
    }
    (void)Pdu::ParseBindAck(pdu, *header);
    (void)Pdu::ParseBindNak(pdu, *header);
    if (auto request = Pdu::ParseRequest(pdu, *header)) {
      Check(request->stub.data() >= pdu.data() &&
            request->stub.data() + request->stub.size() <= pdu.data() + pdu.size());
      const ProcedureSpec* proc = Testing::TestSpec().Find(request->opnum);
      if (proc != nullptr) Request(*proc, request->stub);
    }
    if (auto response = Pdu::ParseResponse(pdu, *header)) {
      Check(response->stub.data() >= pdu.data() &&
            response->stub.data() + response->stub.size() <= pdu.data() + pdu.size());
    }
    bytes = bytes.subspan(header->fragLength);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> input(data, size);
  // The first byte chooses the procedure and the storage of the caller's in/out strings; the
  // rest is read as a stub of both directions and as a run of PDUs.
  const auto& spec = Testing::TestSpec();
  const auto opnum = static_cast<uint16_t>(data[0] % spec.ProcedureCount());
  const ProcedureSpec* proc = spec.Find(opnum);
  const std::span<const uint8_t> rest = input.subspan(1);
  if (proc != nullptr) {
    Request(*proc, rest);
    Answer(*proc, rest, data[0]);
  }
  Pdus(rest);
  return 0;
}
