// The client takes an answer however a server cuts it into fragments (equal or not, with or
// without size hints, with authentication trailers, sent in any pieces), its out array straight
// into the caller's storage, and refuses or reports what is wrong in the middle of one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/tests/rpc_test_interface.h"
#include "platform/rpc/transport.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using Testing::kStream;
using Testing::TestSpec;

constexpr int32_t kCount = 150000;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 41 + 11);
  return b;
}

// The stub of a Stream answer: id, *size, the array, status, true.
std::vector<uint8_t> AnswerStub(int32_t count = kCount, const std::string& id = "id") {
  std::vector<RpcValue> p(6);
  p[0].text = id;
  p[0].capacity = static_cast<uint32_t>(id.size() + 1);
  p[1].number = count;
  p[2].capacity = static_cast<uint32_t>(count);
  p[2].bytes = Pattern(static_cast<size_t>(count));
  p[5].text = "ok";
  p[5].capacity = 3;
  RpcValue result;
  result.number = 1;
  return Stub::MarshalResponse(*TestSpec().Find(kStream), p, result);
}

// How the server cuts and sends the answer.
struct Cut {
  const char* name;
  std::vector<size_t> stubs;    // stub bytes per fragment, the last one repeated to the end
  int hint = 0;                 // added to each fragment's size hint; kNoHint: hints of 0
  size_t trailerAt = SIZE_MAX;  // fragment given an authentication trailer
  size_t faultAt = SIZE_MAX;    // fragment replaced by a fault
  size_t wrongCallAt = SIZE_MAX;
  size_t closeAt = SIZE_MAX;  // the server stops before this fragment
  size_t piece = SIZE_MAX;    // bytes per send
  int32_t count = kCount;     // the array's length
  const char* id = "id";      // the answer's first string
};
constexpr int kNoHint = -1000000;

std::vector<uint8_t> Fragments(const Cut& cut, uint32_t callId, const std::vector<uint8_t>& stub) {
  std::vector<uint8_t> out;
  size_t offset = 0;
  for (size_t f = 0; offset < stub.size(); ++f) {
    if (f == cut.closeAt) break;
    const size_t len =
        std::min(f < cut.stubs.size() ? cut.stubs[f] : cut.stubs.back(), stub.size() - offset);
    if (f == cut.faultAt) {
      const auto fault = Pdu::BuildFault(callId, 0, kNcaServerTooBusy, false);
      out.insert(out.end(), fault.begin(), fault.end());
      break;
    }
    uint8_t flags = 0;
    if (offset == 0) flags |= Pdu::kFirstFrag;
    if (offset + len == stub.size()) flags |= Pdu::kLastFrag;
    const size_t trailer = f == cut.trailerAt ? 8 + 16 : 0;
    std::vector<uint8_t> frag(Pdu::kResponseHeaderSize + len + trailer, 0xA5);
    const int64_t hint =
        cut.hint == kNoHint
            ? 0
            : std::max<int64_t>(0, static_cast<int64_t>(stub.size() - offset) + cut.hint);
    Pdu::WriteResponseHeader(frag.data(), flags, f == cut.wrongCallAt ? callId + 9 : callId,
                             static_cast<uint32_t>(hint), 0, static_cast<uint16_t>(frag.size()));
    if (trailer != 0) frag[10] = 16;  // auth length
    std::copy(stub.begin() + static_cast<ptrdiff_t>(offset),
              stub.begin() + static_cast<ptrdiff_t>(offset + len),
              frag.begin() + Pdu::kResponseHeaderSize);
    out.insert(out.end(), frag.begin(), frag.end());
    offset += len;
  }
  return out;
}

// A server of calls on one connection: binds, then reads each request and sends the answer as
// the next cut says.
class CuttingServer {
 public:
  explicit CuttingServer(Cut cut) : CuttingServer(std::vector<Cut>{std::move(cut)}) {}
  explicit CuttingServer(std::vector<Cut> cuts) : cuts_(std::move(cuts)) {
    EXPECT_EQ(Net::ListenTcp("127.0.0.1", 0, &listener_, &port_), kRpcOk);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CuttingServer() {
    ::shutdown(listener_.Get(), SHUT_RDWR);
    thread_.join();
  }
  [[nodiscard]] uint16_t Port() const { return port_; }

 private:
  void Serve() {
    Net::Fd c(::accept(listener_.Get(), nullptr, nullptr));
    if (!c.Valid()) return;
    Net::PduReader reader(c.Get());
    std::span<const uint8_t> pdu;
    Pdu::Header h;
    if (reader.Read(pdu, h, 65535) != Net::PduReader::Result::kOk) return;
    Pdu::BindAck ack;
    ack.maxXmitFrag = ack.maxRecvFrag = 65528;
    ack.assocGroup = 1;
    ack.results.push_back({Pdu::kAccept, 0, NdrTransferSyntax()});
    if (!Net::SendAll(c.Get(), Pdu::BuildBindAck(Pdu::kBindAck, h.callId, ack))) return;
    for (const Cut& cut : cuts_) {
      do {
        if (reader.Read(pdu, h, 65535) != Net::PduReader::Result::kOk) return;
      } while ((h.flags & Pdu::kLastFrag) == 0);
      const auto bytes = Fragments(cut, h.callId, AnswerStub(cut.count, cut.id));
      for (size_t at = 0; at < bytes.size(); at += std::min(cut.piece, bytes.size() - at)) {
        const size_t n = std::min(cut.piece, bytes.size() - at);
        if (::send(c.Get(), bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
      }
      if (cut.closeAt != SIZE_MAX) return;  // hangs up in the middle of the answer
    }
    // Waits for the client to hang up first, so that nothing but the answer reaches it.
    uint8_t byte;
    while (::recv(c.Get(), &byte, 1, 0) > 0) {
    }
  }

  std::vector<Cut> cuts_;
  Net::Fd listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A server that does not say it runs a connection's calls at once gets calls made together one
// after the other, each answer read as any other.
TEST(ClientAnswer, CallsMadeTogetherGoOneByOneToAServerOfOneCallAtATime) {
  CuttingServer server(std::vector<Cut>(3, Cut{.name = "equal fragments", .stubs = {16000}}));
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.Port()) + "]", &b),
            kRpcOk);
  std::vector<std::vector<RpcValue>> calls(
      3, {RpcValue::Text("id"), RpcValue::Long(kCount), {}, RpcValue::Long(0), RpcValue::Long(0),
          RpcValue::Text("st")});
  for (const RpcValue& r : b->CallEach(TestSpec(), kStream, calls, 3)) EXPECT_EQ(r.number, 1);
  for (const std::vector<RpcValue>& p : calls) EXPECT_EQ(p[2].bytes, Pattern(kCount));
}

TEST(ClientAnswer, TakesAnswersHoweverTheyAreCut) {
  const std::vector<Cut> cuts = {
      {.name = "equal fragments", .stubs = {16000}},
      {.name = "equal fragments, sent in small pieces", .stubs = {16000}, .piece = 7},
      {.name = "equal fragments, sent in odd pieces", .stubs = {16000}, .piece = 4093},
      {.name = "a short first fragment", .stubs = {100, 16000}},
      {.name = "no size hints", .stubs = {16000}, .hint = kNoHint},
      {.name = "hints too large", .stubs = {16000}, .hint = 40000},
      {.name = "hints too small", .stubs = {16000}, .hint = -40000},
      {.name = "fragments of every length", .stubs = {16000, 3000, 16000, 50, 65000, 1432, 7}},
      {.name = "a trailer in the middle", .stubs = {16000}, .trailerAt = 3},
      {.name = "a trailer on the first", .stubs = {16000}, .trailerAt = 0},
      {.name = "small fragments", .stubs = {1000}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    CuttingServer server(cut);
    RpcBindingHandle b;
    ASSERT_EQ(RpcBindingFromStringBinding(
                  "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.Port()) + "]", &b),
              kRpcOk);
    std::vector<uint8_t> mine(kCount + 5, 0xEE);
    std::vector<RpcValue> p = {RpcValue::Text("id"), RpcValue::Long(kCount), {},
                               RpcValue::Long(0),    RpcValue::Long(0),      RpcValue::Text("st")};
    p[2].into = mine;
    EXPECT_EQ(RpcCall(b, TestSpec(), kStream, p).number, 1);
    EXPECT_TRUE(p[2].bytes.empty());
    EXPECT_EQ(p[2].capacity, static_cast<uint32_t>(kCount));
    const auto expected = Pattern(kCount);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mine.begin()));
    EXPECT_EQ(mine[kCount], 0xEE);
    EXPECT_EQ(p[0].text, "id");
    EXPECT_EQ(p[5].text, "ok");
  }
}

TEST(ClientAnswer, ReportsWhatGoesWrongInTheMiddle) {
  struct Bad {
    Cut cut;
    int32_t status;
  };
  const std::vector<Bad> bads = {
      {{.name = "a fault after two fragments", .stubs = {16000}, .faultAt = 2}, kRpcServerTooBusy},
      {{.name = "another call's fragment", .stubs = {16000}, .wrongCallAt = 4}, kRpcProtocolError},
      {{.name = "the server hangs up", .stubs = {16000}, .closeAt = 5}, kRpcCallFailed},
      {{.name = "the server hangs up, no hints", .stubs = {16000}, .hint = kNoHint, .closeAt = 5},
       kRpcCallFailed},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.cut.name);
    CuttingServer server(bad.cut);
    RpcBindingHandle b;
    ASSERT_EQ(RpcBindingFromStringBinding(
                  "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.Port()) + "]", &b),
              kRpcOk);
    std::vector<uint8_t> mine(kCount);
    std::vector<RpcValue> p = {RpcValue::Text("id"), RpcValue::Long(kCount), {},
                               RpcValue::Long(0),    RpcValue::Long(0),      RpcValue::Text("st")};
    p[2].into = mine;
    try {
      (void)RpcCall(b, TestSpec(), kStream, p);
      ADD_FAILURE() << "accepted";
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), bad.status);
    }
    EXPECT_EQ(p[0].text, "id");  // the caller's values stay as they were
    EXPECT_EQ(p[5].text, "st");
  }
}

// A connection reads an answer at once where its last answer to the same procedure lay. Answers
// laid out otherwise (a shorter array, in one fragment or in fragments as long as before, a longer
// string before the array, faults, fragments of other lengths, trailers, storage too small, no
// size hints) are read as any other, every byte in its place, nothing written past the caller's
// storage, and the connection serves the next call.
TEST(ClientAnswer, TakesAnswersLaidOutOtherwiseThanTheLastOne) {
  struct Step {
    Cut cut;
    int32_t status = kRpcOk;
    int32_t short_of_room = 0;  // the caller's storage is this much shorter than the array
  };
  const Cut same = {.name = "as the last one", .stubs = {16000}};
  const std::vector<Step> steps = {
      {same},
      {{.name = "as the last one, sent in small pieces", .stubs = {16000}, .piece = 7}},
      {same},
      {{.name = "a short array in one fragment", .stubs = {16000}, .count = 5000}},
      {same},
      {same},
      {{.name = "fragments as long, a shorter array", .stubs = {16000}, .count = kCount - 9}},
      {same},
      {{.name = "a longer string before the array", .stubs = {16000}, .id = "idxyz"}},
      {{.name = "the longer string again", .stubs = {16000}, .id = "idxyz"}},
      {{.name = "a fault", .stubs = {16000}, .faultAt = 0}, kRpcServerTooBusy},
      {same},
      {same},
      {{.name = "a fault after two fragments", .stubs = {16000}, .faultAt = 2}, kRpcServerTooBusy},
      {same},
      {same},
      {{.name = "fragments of every length", .stubs = {16000, 3000, 16000, 50, 65000, 1432, 7}}},
      {same},
      {same},
      {{.name = "a trailer on the first", .stubs = {16000}, .trailerAt = 0}},
      {same},
      {same},
      {{.name = "a trailer in the middle", .stubs = {16000}, .trailerAt = 3}},
      {same},
      {same},
      {{.name = "storage too small", .stubs = {16000}}, kRpcOk, 1},
      {same},
      {{.name = "longer fragments", .stubs = {30000}}},
      {{.name = "a longer array", .stubs = {30000}, .count = kCount + 3}},
      {{.name = "no size hints", .stubs = {16000}, .hint = kNoHint}},
      {{.name = "sent in odd pieces", .stubs = {16000}, .piece = 4093}},
      {same},
  };
  std::vector<Cut> cuts;
  for (const Step& step : steps) cuts.push_back(step.cut);
  CuttingServer server(cuts);
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.Port()) + "]", &b),
            kRpcOk);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + step.cut.name);
    // The caller asks for the longest array, and gives storage for it (or too little for this
    // one).
    const int32_t most = kCount + 3;
    const int32_t count = step.cut.count;
    const size_t room =
        static_cast<size_t>(step.short_of_room == 0 ? most : count - step.short_of_room);
    std::vector<uint8_t> storage(static_cast<size_t>(most) + 64, 0xEE);
    std::vector<RpcValue> p = {RpcValue::Text("idxyz"), RpcValue::Long(most), {},
                               RpcValue::Long(0),       RpcValue::Long(0),    RpcValue::Text("st")};
    p[2].into = std::span<uint8_t>(storage).first(room);
    const auto expected = Pattern(static_cast<size_t>(count));
    try {
      EXPECT_EQ(RpcCall(b, TestSpec(), kStream, p).number, 1);
      EXPECT_EQ(step.status, kRpcOk);
      if (step.short_of_room == 0) {
        EXPECT_TRUE(p[2].bytes.empty());
        EXPECT_EQ(p[2].capacity, static_cast<uint32_t>(count));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), storage.begin()));
      } else {
        EXPECT_EQ(p[2].bytes, expected);
      }
      EXPECT_EQ(p[0].text, step.cut.id);
      EXPECT_EQ(p[5].text, "ok");
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), step.status);
      EXPECT_EQ(p[0].text, "idxyz");  // the caller's values stay as they were
      EXPECT_EQ(p[5].text, "st");
    }
    EXPECT_TRUE(std::all_of(storage.begin() + static_cast<ptrdiff_t>(room), storage.end(),
                            [](uint8_t v) { return v == 0xEE; }));
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
