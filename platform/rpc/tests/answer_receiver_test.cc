// An answer received piece by piece, its out array straight into the caller's storage, gives
// exactly what unmarshalling the whole stub gives: the same values, the same refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/ndr.h"
#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/tests/rpc_test_interface.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using Testing::kGetText;
using Testing::kStream;
using Testing::TestSpec;

// Multiplying by the odd number 29 makes the pattern repeat only after 256 bytes, so a byte
// shifted by less than that shows up as a mismatch. With seed 3 it starts 3, 32, 61.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 29 + static_cast<size_t>(seed));
  return b;
}

// A Stream answer as the server marshals it: id, *size, the array, status, the result.
std::vector<uint8_t> StreamAnswer(const std::string& id, uint32_t count, const std::string& st) {
  // Entries 3 and 4 keep their defaults. Each string's capacity counts its terminating null, so
  // "id" gets 3.
  std::vector<RpcValue> p(6);
  p[0].text = id;
  p[0].capacity = static_cast<uint32_t>(id.size() + 1);
  p[1].number = static_cast<int32_t>(count);
  p[2].capacity = count;
  p[2].bytes = Pattern(count, 3);
  p[5].text = st;
  p[5].capacity = static_cast<uint32_t>(st.size() + 1);
  RpcValue result;
  result.number = 1;
  return Stub::MarshalResponse(*TestSpec().Find(kStream), p, result);
}

// The array parameter's into is a view of storage's own buffer. Moving an Outcome keeps that
// buffer and the view stays good, but a copy's view would still point into the original.
struct Outcome {
  std::optional<int32_t> failure;  // the status thrown
  std::vector<RpcValue> params;
  RpcValue result;
  std::vector<uint8_t> storage;  // the caller's storage afterwards
};

std::vector<RpcValue> StreamCall(const std::string& id, int32_t size, const std::string& st) {
  std::vector<RpcValue> p(6);
  p[0].text = id;
  p[1].number = size;
  p[5].text = st;
  return p;
}

// Unmarshals the whole stub at once.
Outcome Whole(const ProcedureSpec& proc, std::vector<RpcValue> params, size_t storage,
              std::span<const uint8_t> stub) {
  Outcome o;
  // Both ways of receiving start from the same fill, so comparing the whole storage afterwards
  // also compares the bytes that neither should have written.
  o.storage.assign(storage, 0xEE);
  o.params = std::move(params);
  for (size_t i = 0; i < proc.params.size(); ++i) {
    // With storage of 0 the view stays empty, and the array then has to come back in the
    // parameter's bytes.
    o.params[i].into = {};
    if (proc.params[i].kind == ParamKind::kOutBytes && storage > 0) o.params[i].into = o.storage;
  }
  try {
    Stub::UnmarshalResponse(proc, stub, o.params, o.result, RpcLimits{});
  } catch (const RpcException& e) {
    // A refusal is kept as a value, so it can be compared with the other way's refusal. Exceptions
    // of other types pass through and fail the test.
    o.failure = e.Status();
  }
  return o;
}

// Receives the stub in pieces of `piece` bytes, as fragments would bring it.
Outcome Pieces(const ProcedureSpec& proc, std::vector<RpcValue> params, size_t storage,
               std::span<const uint8_t> stub, size_t piece) {
  Outcome o;
  o.storage.assign(storage, 0xEE);
  o.params = std::move(params);
  for (size_t i = 0; i < proc.params.size(); ++i) {
    o.params[i].into = {};
    if (proc.params[i].kind == ParamKind::kOutBytes && storage > 0) o.params[i].into = o.storage;
  }
  try {
    Stub::AnswerReceiver answer(proc, o.params, RpcLimits{}, stub.size());
    size_t at = 0;
    while (at < stub.size()) {
      // The last piece takes what remains: a stub of 20 bytes in pieces of 7 comes as 7, 7 and 6.
      size_t left = std::min(piece, stub.size() - at);
      while (left > 0) {
        // Next may give room for less than was asked, so the inner loop asks again for the rest of
        // the piece. The spans are filled in the order given, since together they stand for
        // consecutive bytes of the stub.
        const auto spans = answer.Next(left);
        for (const auto& s : spans) {
          std::memcpy(s.data(), stub.data() + at, s.size());
          at += s.size();
          left -= s.size();
        }
        // One Arrived answers one Next, and only once all its spans are filled; only then is the
        // following Next asked for.
        answer.Arrived();
      }
    }
    // An empty stub skips the loop and gets here with nothing received, which leaves Unmarshal to
    // refuse it.
    EXPECT_EQ(answer.Received(), stub.size());
    answer.Unmarshal(o.result);
  } catch (const RpcException& e) {
    o.failure = e.Status();
  }
  return o;
}

void ExpectSame(const ProcedureSpec& proc, const Outcome& whole, const Outcome& pieces,
                const std::string& what) {
  // Two successes compare equal because both optionals are empty; a success against a refusal, or
  // two different statuses, ends the comparison here.
  ASSERT_EQ(whole.failure, pieces.failure) << what;
  // After a refusal parameters and storage are not compared: receiving by pieces may have put part
  // of the array into the storage before the fault was found.
  if (whole.failure) return;
  EXPECT_EQ(whole.result.number, pieces.result.number) << what;
  for (size_t i = 0; i < proc.params.size(); ++i) {
    EXPECT_EQ(whole.params[i].text, pieces.params[i].text) << what << " param " << i;
    EXPECT_EQ(whole.params[i].number, pieces.params[i].number) << what << " param " << i;
    EXPECT_EQ(whole.params[i].bytes, pieces.params[i].bytes) << what << " param " << i;
    EXPECT_EQ(whole.params[i].capacity, pieces.params[i].capacity) << what << " param " << i;
  }
  EXPECT_EQ(whole.storage, pieces.storage) << what;
}

struct Case {
  const char* name;
  // Looked up in TestSpec, except for the case named "double after", which the test recognises by
  // its name and takes from DoubleAfterArray.
  uint16_t opnum;
  std::vector<RpcValue> params;  // as the caller sent them
  size_t storage;                // the caller's storage for the out array (0: none)
  std::vector<uint8_t> stub;
};

// Works on its own copy, so one answer can serve several cases. The drop must not exceed the
// length, or the unsigned subtraction wraps round.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Nothing precedes the array here, and its length is bounded by a long that the caller sent rather
// than by one in the answer. Without the result the stub ends right after the string, with no
// padding either.
std::vector<uint8_t> GetTextAnswer(uint32_t count, const std::string& st, bool withResult) {
  NdrWriter w;
  const auto bytes = Pattern(count, 9);
  w.ByteArray(bytes);
  w.String(st);
  if (withResult) {
    w.Align(4);
    w.I32(7);
  }
  return w.Buffer();
}

// [in] long n; [out, size_is(n)] byte a[]; [in, out] double* d: what follows the array is
// 8-aligned.
const InterfaceSpec& DoubleAfterArray() {
  // Built once and kept for the whole run, so the procedure reference the test takes from it stays
  // valid.
  static const InterfaceSpec spec = [] {
    InterfaceSpec s("DoubleAfterArray", "0b7c1d2e-3f40-4a51-8b62-7c83d94ea5f6", 1, 0);
    s.Add(0, "Fill", {InLong(), OutBytesSizedByParam(0), InOutDouble()}, ResultKind::kLong);
    return s;
  }();
  return spec;
}

std::vector<uint8_t> DoubleAnswer(uint32_t count) {
  NdrWriter w;
  w.ByteArray(Pattern(count, 5));
  // The padding depends on the count. NDR puts a 4-byte count before the array, so 4 bytes of data
  // end at 8 and need none, while 5 end at 9 and need 7.
  w.Align(8);
  // This value and the result both follow from the count, so reading either from a wrong offset
  // gives a wrong number.
  w.F64(2.5 + count);
  w.Align(4);
  w.I32(static_cast<int32_t>(count) * 3);
  return w.Buffer();
}

TEST(AnswerReceiver, GivesWhatTheWholeStubGives) {
  const std::string longId(700, 'i');  // the array lies past the first bytes read to find it
  std::vector<Case> cases;
  // Every array length modulo 8, so what follows the array keeps its alignment.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 13u, 1000u, 70001u}) {
    // The three spare bytes of storage must come out untouched, and the status that comes back is
    // shorter than the one sent.
    cases.push_back({"short id", kStream, StreamCall("id", static_cast<int32_t>(n), "status"),
                     n + 3, StreamAnswer("id", n, "sta")});
    cases.push_back({"double after",
                     0,
                     {RpcValue::Long(static_cast<int32_t>(n)), {}, {}},
                     n + 1,
                     DoubleAnswer(n)});
    // The storage fits the array exactly. For n of 0 that means no storage at all, so the empty
    // array is also tried without a view.
    cases.push_back({"long id", kStream, StreamCall(longId, static_cast<int32_t>(n), "status"), n,
                     StreamAnswer(longId, n, "s")});
  }
  const auto big = StreamAnswer("id", 5000, "st");
  // These cases name no expected status. The test asks only that both ways agree, so a change that
  // altered both alike would go unnoticed here.
  cases.insert(
      cases.end(),
      {
          {"no storage", kStream, StreamCall("id", 5000, "st"), 0, big},
          {"storage too small: bytes", kStream, StreamCall("id", 5000, "st"), 4999, big},
          {"array above the size sent", kStream, StreamCall("id", 4999, "st"), 6000, big},
          {"cut in the array", kStream, StreamCall("id", 5000, "st"), 5000, Cut(big, 3000)},
          {"cut before the array", kStream, StreamCall("id", 5000, "st"), 5000,
           std::vector<uint8_t>(big.begin(), big.begin() + 10)},
          {"no result", kStream, StreamCall("id", 5000, "st"), 5000, Cut(big, 1)},
          {"string longer than sent", kStream, StreamCall("i", 5000, "st"), 5000, big},
          {"empty", kStream, StreamCall("id", 5000, "st"), 5000, {}},
          {"sized by an in long",
           kGetText,
           {RpcValue::Text("p"), RpcValue::Long(3001), {}, RpcValue::Text("status")},
           3001,
           GetTextAnswer(3001, "ok", true)},
          {"sized by an in long, no result",
           kGetText,
           {RpcValue::Text("p"), RpcValue::Long(3001), {}, RpcValue::Text("status")},
           3001,
           GetTextAnswer(3001, "ok", false)},
      });
  for (const Case& c : cases) {
    const ProcedureSpec& proc = std::string(c.name) == "double after" ? *DoubleAfterArray().Find(0)
                                                                      : *TestSpec().Find(c.opnum);
    // Computed once per case, as the reference for every piece size.
    const Outcome whole = Whole(proc, c.params, c.storage, c.stub);
    // One byte at a time splits every multi-byte field, and the last size brings the stub in one
    // piece. The max keeps the size above 0 for the empty stub.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{256}, size_t{1432 - 24}, size_t{65504},
                         std::max<size_t>(c.stub.size(), 1)}) {
      const Outcome pieces = Pieces(proc, c.params, c.storage, c.stub, piece);
      // The index in the label comes from the element's address and tells apart cases that share a
      // name, such as "short id" with different lengths.
      ExpectSame(proc, whole, pieces,
                 std::string(c.name) + " case " + std::to_string(&c - cases.data()) + " piece " +
                     std::to_string(piece));
    }
  }
}

// The array really lands in the caller's storage, and nothing past it is touched.
TEST(AnswerReceiver, PlacesTheArrayInTheCallersStorage) {
  const ProcedureSpec& proc = *TestSpec().Find(kStream);
  const auto stub = StreamAnswer("id", 200000, "st");
  // The stub is a little over 200000 bytes, so pieces of 65504 make four and the array crosses
  // three boundaries. The storage has 10 bytes to spare.
  const Outcome o = Pieces(proc, StreamCall("id", 200000, "st"), 200010, stub, 65504);
  ASSERT_FALSE(o.failure);
  // An array placed in the caller's storage leaves bytes empty, and capacity alone tells how many
  // elements came.
  EXPECT_TRUE(o.params[2].bytes.empty());
  EXPECT_EQ(o.params[2].capacity, 200000u);
  const auto expected = Pattern(200000, 3);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), o.storage.begin()));
  EXPECT_EQ(o.storage[200000], 0xEE);
  EXPECT_EQ(o.params[5].text, "st");
  EXPECT_EQ(o.result.number, 1);
}

// A layout learnt from one answer, presumed for the next: the whole stub goes at once where Next
// puts it, and the bytes before the array confirm the layout (the answer then gives what the
// whole stub gives) or not (another count, a longer string before the array).
TEST(AnswerReceiver, PresumesTheLayoutOfAnEarlierAnswer) {
  const ProcedureSpec& proc = *TestSpec().Find(kStream);
  constexpr uint32_t kCount = 200000;
  // The caller sends the longer "idxyz" although the first answer holds "id". A later answer with
  // "idxyz" then still fits what was sent, and differs only in where its array lies.
  std::vector<RpcValue> first = StreamCall("idxyz", kCount, "st");
  std::vector<uint8_t> firstStorage(kCount);
  first[2].into = firstStorage;
  Stub::AnswerReceiver learn(proc, first, RpcLimits{}, 0);
  const auto firstStub = StreamAnswer("id", kCount, "st");
  // Arrived stands in the loop's step, so it runs after the spans of one Next are filled and
  // before the next one is asked for.
  for (size_t at = 0; at < firstStub.size(); learn.Arrived()) {
    for (const auto& span : learn.Next(firstStub.size() - at)) {
      std::memcpy(span.data(), firstStub.data() + at, span.size());
      at += span.size();
    }
  }
  const auto layout = learn.Placement();
  // The layout is dereferenced for each later answer, so the test cannot go on without it.
  ASSERT_TRUE(layout);

  struct Next {
    const char* name;
    std::vector<uint8_t> stub;
    bool confirmed;
  };
  const std::vector<Next> nexts = {
      {"the same layout", StreamAnswer("id", kCount, "ok"), true},
      {"a shorter array", StreamAnswer("id", kCount - 7, "st"), false},
      {"a longer string before the array", StreamAnswer("idxyz", kCount, "st"), false},
  };
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.name);
    Outcome o;
    o.storage.assign(kCount + 8, 0xEE);
    o.params = StreamCall("idxyz", kCount, "st");
    o.params[2].into = o.storage;
    Stub::AnswerReceiver answer(proc, o.params, RpcLimits{}, next.stub.size());
    // Presume comes before the first Next, because it decides where that Next puts the bytes.
    ASSERT_TRUE(answer.Presume(*layout));
    size_t at = 0;
    // Next is called once, without a loop: under a presumed layout its spans must cover the whole
    // stub, which the check of at proves even for answers that turn out to lie otherwise.
    for (const auto& span : answer.Next(next.stub.size())) {
      std::memcpy(span.data(), next.stub.data() + at, span.size());
      at += span.size();
    }
    EXPECT_EQ(at, next.stub.size());
    // Confirm is asked once the bytes are in place but before Arrived. When it says no, the bytes
    // lie where the wrong layout put them, so this receiver is not used to unmarshal.
    ASSERT_EQ(answer.Confirm(), next.confirmed);
    if (!next.confirmed) continue;
    answer.Arrived();
    answer.Unmarshal(o.result);
    // The reference gets storage of the same size, because the comparison covers the 8 spare bytes
    // as well.
    ExpectSame(proc, Whole(proc, StreamCall("idxyz", kCount, "st"), kCount + 8, next.stub), o,
               next.name);
  }

  // Refused: storage too small, room too small, another array's layout, bytes already come.
  std::vector<RpcValue> p = StreamCall("idxyz", kCount, "st");
  std::vector<uint8_t> small(kCount - 1);
  p[2].into = small;
  EXPECT_FALSE(Stub::AnswerReceiver(proc, p, RpcLimits{}, 0).Presume(*layout));
  // From here on the storage is just large enough, so the refusals that follow have other causes.
  std::vector<uint8_t> storage(kCount);
  p[2].into = storage;
  // The size sent now allows 199999 elements, one fewer than the layout's array holds.
  p[1].number = kCount - 1;
  EXPECT_FALSE(Stub::AnswerReceiver(proc, p, RpcLimits{}, 0).Presume(*layout));
  p[1].number = kCount;
  Stub::AnswerReceiver::Layout other = *layout;
  // The array is parameter 2, and the size sent is restored above, so the parameter index is all
  // that is wrong.
  other.param = 1;
  EXPECT_FALSE(Stub::AnswerReceiver(proc, p, RpcLimits{}, 0).Presume(other));
  Stub::AnswerReceiver started(proc, p, RpcLimits{}, 0);
  (void)started.Next(4);
  // The 4 bytes count as come although nothing was copied into the spans. That alone must rule out
  // a layout that is otherwise right.
  started.Arrived();
  EXPECT_FALSE(started.Presume(*layout));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
