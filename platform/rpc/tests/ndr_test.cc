// NDR encoding, interface declarations and the stub marshalling that both sides share.
#include "platform/rpc/ndr.h"

#include <gtest/gtest.h>

#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/tests/rpc_test_interface.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the first three UUID groups are byte-swapped on the wire: 8a885d04 goes out as 04 5d 88 8a,
// while the last eight bytes keep their text order. The syntax version follows as a 32-bit
// little-endian 2. Parsing takes upper-case digits, and ToString gives lower case.
TEST(Uuid, ParsesFormatsAndUsesTheDceWireOrder) {
  auto u = Uuid::Parse("8A885D04-1CEB-11C9-9FE8-08002B104860");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ToString(), "8a885d04-1ceb-11c9-9fe8-08002b104860");
  NdrWriter w;
  w.Syntax(NdrTransferSyntax());
  const Bytes want = {0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8,
                      0x08, 0x00, 0x2b, 0x10, 0x48, 0x60, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(w.Buffer(), want);
  NdrReader r(w.Buffer());
  EXPECT_EQ(r.Syntax(), NdrTransferSyntax());
  // Each string breaks one rule: no text at all, a last group of 11 digits instead of 12, a
  // separator that is not a dash, and a final character that is not hex.
  for (const char* bad :
       {"", "8a885d04-1ceb-11c9-9fe8-08002b10486", "8a885d04x1ceb-11c9-9fe8-08002b104860",
        "8a885d04-1ceb-11c9-9fe8-08002b10486g"}) {
    EXPECT_FALSE(Uuid::Parse(bad)) << bad;
  }
}

TEST(Ndr, PrimitivesAreLittleEndianAndAligned) {
  NdrWriter w;
  w.U8(1);
  // Padding is counted from the start of the buffer. After one byte, Align(4) adds three zeros;
  // the long then ends at offset 8, so Align(8) adds nothing. The reader has to make the same
  // Align calls to stay in step.
  w.Align(4);
  w.I32(-2);
  w.Align(8);
  w.F64(1.5);
  w.String("hi");
  const Bytes want = {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0,   0,   0xf8, 0x3f,
                      3, 0, 0, 0, 0,    0,    0,    0,    3, 0, 0, 0, 'h', 'i', 0};
  EXPECT_EQ(w.Buffer(), want);
  NdrReader r(w.Buffer());
  EXPECT_EQ(r.U8(), 1);
  r.Align(4);
  EXPECT_EQ(r.I32(), -2);
  r.Align(8);
  EXPECT_EQ(r.F64(), 1.5);
  uint32_t max = 0;
  // The cap of 100 limits what the reader accepts, and max receives the count found on the wire.
  // That count includes the terminator, so "hi" gives 3.
  EXPECT_EQ(r.String(100, &max), "hi");
  EXPECT_EQ(max, 3u);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_THROW(r.U8(), RpcException);
}

// The three counts are written by hand so that they can contradict each other or the bytes that
// follow. AboveCap fails on its maximum of 200 although only 2 characters are sent. ZeroActual
// fails because even an empty string carries its terminator. BeyondData has counts that agree, but
// only 2 of its 40 bytes are there.
TEST(Ndr, StringsAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    uint32_t max, offset, actual;
    std::string chars;
    uint32_t cap;
  };
  const Case cases[] = {
      {"AboveCap", 200, 0, 2, std::string("a\0", 2), 100},
      {"OffsetNotZero", 4, 1, 2, std::string("a\0", 2), 100},
      {"ActualAboveMax", 1, 0, 2, std::string("a\0", 2), 100},
      {"ZeroActual", 4, 0, 0, "", 100},
      {"BeyondData", 40, 0, 40, std::string("a\0", 2), 100},
      {"NoTerminator", 2, 0, 2, "ab", 100},
      {"InnerNul", 4, 0, 4, std::string("a\0b\0", 4), 100},
  };
  for (const auto& c : cases) {
    NdrWriter w;
    w.U32(c.max);
    w.U32(c.offset);
    w.U32(c.actual);
    w.Raw(c.chars.data(), c.chars.size());
    NdrReader r(w.Buffer());
    try {
      (void)r.String(c.cap);
      // Reached only when a malformed string was accepted. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), kRpcBadStubData) << c.name;
    }
  }
}

TEST(InterfaceSpec, RejectsInconsistentDeclarations) {
  InterfaceSpec s("S", "3f6a8b2c-5d41-4e07-9a1b-7c2d9e0f1a23", 1, 0);
  // Declaring only number 3 gives a count of 4, the highest number plus one. Numbers 0 to 2 are
  // gaps, for which Find returns null, so callers must check for null even below the count.
  s.Add(3, "Ok", {InLong(), OutBytesSizedByParam(0)}, ResultKind::kLong);
  EXPECT_EQ(s.ProcedureCount(), 4u);
  EXPECT_EQ(s.Find(0), nullptr);
  EXPECT_EQ(s.Find(3)->name, "Ok");
  EXPECT_THROW(s.Add(3, "Again", {}, ResultKind::kNone), std::invalid_argument);
  // The size index 1 points past the only parameter, which has index 0.
  EXPECT_THROW(s.Add(4, "NoSize", {OutBytesSizedByParam(1)}, ResultKind::kNone),
               std::invalid_argument);
  // Index 0 exists here but is a string, and a string cannot give an array's length.
  EXPECT_THROW(s.Add(5, "StringSize", {InString(), OutBytesSizedByParam(0)}, ResultKind::kNone),
               std::invalid_argument);
  // An in array may not take its length from a long that is both in and out.
  EXPECT_THROW(s.Add(6, "InOutForIn", {InOutLong(), InBytesSizedBy(0)}, ResultKind::kNone),
               std::invalid_argument);
  EXPECT_THROW(InterfaceSpec("Bad", "not-a-uuid", 1, 0), std::invalid_argument);
  RpcServerInterface server(s);
  // Procedure 0 lies below the count of 4 but was never declared, so no handler can be attached to
  // it.
  EXPECT_THROW(server.Handle(0, [](auto&, auto&) {}), std::invalid_argument);
}

TEST(RpcValue, SetTextNeverExceedsTheStorageThatArrived) {
  RpcValue v;
  // Capacity counts the terminator: "abcd" needs exactly 5, while "abcde" needs 6 and is refused
  // with the old text left untouched.
  v.capacity = 5;
  EXPECT_TRUE(v.SetText("abcd"));
  EXPECT_EQ(v.text, "abcd");
  EXPECT_FALSE(v.SetText("abcde"));
  EXPECT_EQ(v.text, "abcd");
}

TEST(Stub, RequestAndResponseRoundTrip) {
  using namespace Testing;
  const ProcedureSpec& proc = *TestSpec().Find(kStream);
  // The empty third value holds the place of the out array. The request carries no bytes for it;
  // its length comes from the long before it.
  std::vector<RpcValue> client = {RpcValue::Text("AAAA"), RpcValue::Long(6), {},
                                  RpcValue::Long(3),      RpcValue::Long(6), RpcValue::Text("BB")};
  const Bytes request = Stub::MarshalRequest(proc, client);
  auto server = Stub::UnmarshalRequest(proc, request, RpcLimits{});
  EXPECT_EQ(server[0].text, "AAAA");
  // Four characters plus the terminator: this is the room the answer's text must fit in.
  EXPECT_EQ(server[0].capacity, 5u);
  EXPECT_EQ(server[1].number, 6);
  // The out array is ready before the routine runs, zero-filled to the 6 bytes the client asked
  // for.
  EXPECT_EQ(server[2].bytes, Bytes(6, 0));
  EXPECT_EQ(server[3].number, 3);
  // The routine writes too much text and shrinks the count; the stub keeps both within bounds.
  server[0].text = "much longer than four";
  server[1].number = 4;
  // Seven bytes are left behind a count lowered to 4, so the response carries only the first four.
  server[2].bytes = {1, 2, 3, 4, 5, 6, 7};
  RpcValue result = RpcValue::Long(1);
  const Bytes response = Stub::MarshalResponse(proc, server, result);
  RpcValue got;
  // The client's argument vector is passed again and updated in place, so the answers replace the
  // values that were sent.
  Stub::UnmarshalResponse(proc, response, client, got, RpcLimits{});
  EXPECT_EQ(client[0].text, "much");
  EXPECT_EQ(client[1].number, 4);
  EXPECT_EQ(client[2].bytes, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(client[5].text, "BB");
  EXPECT_EQ(got.number, 1);
}

TEST(Stub, AnswerWithALargeArrayIsTheExactNdrStub) {
  using namespace Testing;
  const ProcedureSpec& proc = *TestSpec().Find(kStream);
  std::vector<RpcValue> client = {RpcValue::Text("AAAA"), RpcValue::Long(3000), {},
                                  RpcValue::Long(3),      RpcValue::Long(6),    RpcValue::Text("BB")};
  auto server = Stub::UnmarshalRequest(proc, Stub::MarshalRequest(proc, client), RpcLimits{});
  server[0].text = "xy";
  server[2].bytes.assign(2000, 7);  // less than the count: zeros follow
  const RpcValue result = RpcValue::Long(1);
  const Stub::GatherStub g = Stub::MarshalResponseGather(proc, server, result);

  // The expected bytes are built without NdrWriter, so an encoding error there cannot hide by
  // appearing on both sides.
  Bytes expected;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const std::string& t) {
    while (expected.size() % 4 != 0) expected.push_back(0);
    // The order is maximum count, offset, actual count, and both counts include the terminator.
    // "xy" therefore takes 12 + 3 = 15 bytes.
    u32(static_cast<uint32_t>(t.size() + 1));
    u32(0);
    u32(static_cast<uint32_t>(t.size() + 1));
    expected.insert(expected.end(), t.begin(), t.end());
    expected.push_back(0);
  };
  text("xy");
  expected.push_back(0);  // alignment of the long
  // The first 3000 is the long parameter itself, the second is the array's own element count,
  // written ahead of its bytes.
  u32(3000);
  u32(3000);
  expected.insert(expected.end(), 2000, 7);
  expected.insert(expected.end(), 1000, 0);
  text("BB");
  expected.push_back(1);  // the boolean result

  ASSERT_EQ(g.size, expected.size());
  Bytes flat;
  for (const auto& piece : g.pieces) flat.insert(flat.end(), piece.begin(), piece.end());
  EXPECT_EQ(flat, expected);
  // The array's given bytes are sent from where the routine left them.
  ASSERT_EQ(g.pieces.size(), 3u);
  // Comparing addresses proves the array was not copied. The pieces point into the server values,
  // so those must stay alive and unchanged until the pieces have been sent.
  EXPECT_EQ(g.pieces[1].data(), server[2].bytes.data());
  EXPECT_EQ(Stub::MarshalResponse(proc, server, result), expected);
}

TEST(Stub, ValuesUsedAgainHoldOnlyWhatTheNewRequestCarries) {
  using namespace Testing;
  struct Request {
    uint16_t opnum;
    std::vector<RpcValue> args;
  };
  const std::string status(3000, 'S');
  // Neighbouring requests differ in parameter count and kinds, so a slot that held text is next
  // read as a long or a double. kPing has no parameters at all, yet the long status storage must
  // survive it and be found again by kGetText.
  const std::vector<Request> requests = {
      {kStream, {RpcValue::Text(std::string(40, 'i')), RpcValue::Long(9), {}, RpcValue::Long(3),
                 RpcValue::Long(6), RpcValue::Text(status)}},
      {kSendDoc, {RpcValue::Long(3), RpcValue::Bytes({1, 2, 3}), RpcValue::Text("s")}},
      {kMix, {RpcValue::Double(1.5), RpcValue::Long(2), RpcValue::Bool(true), RpcValue::Double(-2),
              RpcValue::Long(7)}},
      {kConcat, {RpcValue::Text(std::string(100, 'c')), RpcValue::Text("")}},
      {kPing, {}},
      {kGetText, {RpcValue::Text("t"), RpcValue::Long(5), {}, RpcValue::Text(status)}},
      {kStream, {RpcValue::Text("j"), RpcValue::Long(4), {}, RpcValue::Long(0), RpcValue::Long(0),
                 RpcValue::Text(status)}},
  };
  std::vector<RpcValue> used;
  std::vector<std::string> spareTexts;
  const char* statusStorage = nullptr;
  for (const Request& q : requests) {
    const ProcedureSpec& proc = *TestSpec().Find(q.opnum);
    SCOPED_TRACE(proc.name);
    const Bytes stub = Stub::MarshalRequest(proc, q.args);
    // The in parameters must be read first, because AllocateOutArrays takes the array lengths from
    // the longs just read. Together the two steps must equal UnmarshalRequest, which starts from
    // nothing.
    Stub::UnmarshalInParams(proc, stub, RpcLimits{}, used, spareTexts);
    Stub::AllocateOutArrays(proc, used);
    const std::vector<RpcValue> fresh = Stub::UnmarshalRequest(proc, stub, RpcLimits{});
    ASSERT_EQ(used.size(), fresh.size());
    for (size_t i = 0; i < used.size(); ++i) {
      // All these fields are compared whatever the parameter's kind, so a number left in a slot
      // that now holds text is noticed.
      EXPECT_EQ(used[i].text, fresh[i].text) << i;
      EXPECT_EQ(used[i].capacity, fresh[i].capacity) << i;
      EXPECT_EQ(used[i].number, fresh[i].number) << i;
      EXPECT_EQ(used[i].real, fresh[i].real) << i;
      EXPECT_EQ(used[i].bytes, fresh[i].bytes) << i;
      EXPECT_TRUE(used[i].out.empty() && used[i].outOwner == nullptr && used[i].into.empty());
    }
    // A long status comes back into the storage the last one was left in.
    const bool longStatus = !used.empty() && used.back().text == status;
    if (longStatus && statusStorage != nullptr) {
      EXPECT_EQ(used.back().text.data(), statusStorage);
    }
    // What a routine leaves behind: answers in the texts, out arrays written or lent.
    for (size_t i = 0; i < used.size(); ++i) {
      used[i].text.append("left");
      used[i].bytes.assign(used[i].bytes.size(), 0xEE);
      if (proc.params[i].kind == ParamKind::kOutBytes && used[i].capacity > 0) {
        used[i].SendOut(std::span<const uint8_t>(used[i].bytes), std::make_shared<int>(1));
      }
    }
    // Taken after the append above, which may have moved the text to a larger block. An address
    // read earlier could be out of date.
    if (longStatus) statusStorage = used.back().text.data();
  }
}

TEST(Stub, ClientChecksItsOwnArrays) {
  using namespace Testing;
  const ProcedureSpec& proc = *TestSpec().Find(kSendDoc);
  std::vector<RpcValue> shortDoc = {RpcValue::Long(10), RpcValue::Bytes({1, 2, 3}),
                                    RpcValue::Text("s")};
  try {
    (void)Stub::MarshalRequest(proc, shortDoc);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    // A caller's own mistake, 10 bytes promised and 3 given, has a different status from malformed
    // data that arrived, which is reported as kRpcBadStubData.
    EXPECT_EQ(e.Status(), kRpcInvalidBound);
  }
  std::vector<RpcValue> wrongArity = {RpcValue::Long(1)};
  EXPECT_THROW((void)Stub::MarshalRequest(proc, wrongArity), RpcException);
}

TEST(Status, FaultCodesBecomeWindowsStatusValues) {
  EXPECT_EQ(StatusFromFault(kNcaOpRangeError), kRpcProcnumOutOfRange);
  EXPECT_EQ(StatusFromFault(kNcaUnknownIf), kRpcUnknownIf);
  EXPECT_EQ(StatusFromFault(kNcaFaultUnspec), kRpcCallFailed);
  // A code with no mapping passes through unchanged.
  EXPECT_EQ(StatusFromFault(5), 5);
  EXPECT_EQ(RpcStatusMessage(kRpcServerUnavailable), "The RPC server is unavailable.");
  EXPECT_EQ(RpcStatusMessage(kRpcDuplicateEndpoint), "The endpoint is a duplicate.");
  RpcException e(kRpcServerUnavailable);
  EXPECT_EQ(e.Status(), 1722);
}

TEST(Pdu, HeadersAndBindAcknowledgementsRoundTrip) {
  Pdu::BindAck ack;
  ack.maxXmitFrag = 4280;
  ack.maxRecvFrag = 4280;
  ack.assocGroup = 77;
  ack.secondaryAddress = "135";
  ack.results.push_back({Pdu::kAccept, 0, NdrTransferSyntax()});
  ack.concurrentCalls = true;
  const Bytes pdu = Pdu::BuildBindAck(Pdu::kBindAck, 9, ack);
  EXPECT_EQ(pdu.size() % 4, 0u);
  auto h = Pdu::ParseHeader(pdu);
  ASSERT_TRUE(h);
  // Concurrent calls are announced by a bit in the header flags, so the parsed header must go to
  // ParseBindAck along with the bytes.
  EXPECT_EQ(h->flags, Pdu::kFirstFrag | Pdu::kLastFrag | Pdu::kConcurrentCalls);
  EXPECT_EQ(h->fragLength, pdu.size());
  EXPECT_EQ(h->callId, 9u);
  auto back = Pdu::ParseBindAck(pdu, *h);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->secondaryAddress, "135");
  EXPECT_EQ(back->assocGroup, 77u);
  EXPECT_TRUE(back->concurrentCalls);
  ASSERT_EQ(back->results.size(), 1u);
  EXPECT_EQ(back->results[0].transferSyntax, NdrTransferSyntax());
  // Every truncation of it is refused, never read past.
  for (size_t n = 16; n < pdu.size(); ++n) {
    Bytes cut(pdu.begin(), pdu.begin() + static_cast<ptrdiff_t>(n));
    Pdu::Header ch = *h;
    // The header is made to agree with the shortened buffer. Otherwise a plain length mismatch
    // could cause the refusal, and the checks on the fields inside would go untested.
    ch.fragLength = static_cast<uint16_t>(n);
    EXPECT_FALSE(Pdu::ParseBindAck(cut, ch)) << n;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
