// Hostile and malformed PDUs sent straight to a server: each is answered with a fault, a bind_nak
// or a closed connection, and the server keeps serving others. Also built with the sanitizers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/rpc/ndr.h"
#include "platform/rpc/pdu.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/tests/rpc_test_interface.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using namespace Testing;
using Bytes = std::vector<uint8_t>;

// Offers one presentation context, number 0, with a single transfer syntax. The same fragment size
// goes in for both directions, so a case can make both absurd with one argument, as
// BindWithTinyFragments does with 16.
Bytes BindPdu(uint32_t callId, const SyntaxId& iface, const SyntaxId& transfer,
              uint16_t maxFrag = 4280) {
  Pdu::Bind b;
  b.maxXmitFrag = maxFrag;
  b.maxRecvFrag = maxFrag;
  b.contexts.push_back({0, iface, {transfer}});
  return Pdu::BuildBind(Pdu::kBind, callId, b);
}

// Uses call id 1 and binds context 0; the requests in the table carry on from there with call id 2
// and, unless the context itself is under test, context 0.
Bytes GoodBind() { return BindPdu(1, TestSpec().Syntax(), NdrTransferSyntax()); }

// Header and stub go into one fragment. The total length is narrowed to 16 bits, so header plus
// stub must stay below 65536 bytes. The default flags mark a call complete in one fragment; cases
// on reassembly pass their own.
Bytes RequestPdu(uint32_t callId, uint16_t ctx, uint16_t opnum, const Bytes& stub,
                 uint8_t flags = Pdu::kFirstFrag | Pdu::kLastFrag) {
  Bytes pdu(Pdu::kRequestHeaderSize + stub.size());
  Pdu::WriteRequestHeader(pdu.data(), flags, callId, static_cast<uint32_t>(stub.size()), ctx, opnum,
                          static_cast<uint16_t>(pdu.size()), nullptr);
  std::copy(stub.begin(), stub.end(), pdu.begin() + Pdu::kRequestHeaderSize);
  return pdu;
}

// Runs the writer callback at once and returns the bytes, so a callback may capture the caller's
// locals by reference.
Bytes Stub(const std::function<void(NdrWriter&)>& fill) {
  NdrWriter w;
  fill(w);
  return w.Buffer();
}

// A string as NDR sends it, with every count chosen by the test.
void RawString(NdrWriter& w, uint32_t max, uint32_t offset, uint32_t actual, std::string chars) {
  // The three counts are written as given and never compared with chars. No NUL is added either: a
  // caller that wants one passes an explicit length, as in std::string("a\0", 2), because the
  // plain constructor would stop at the NUL.
  w.Align(4);
  w.U32(max);
  w.U32(offset);
  w.U32(actual);
  w.Raw(chars.data(), chars.size());
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the server must answer.
enum class Expect { kFault, kBindNak, kBindRejected, kClosed };

// One row of the table. For a fault or a bind_nak the status is compared even when the row leaves
// it at 0. With kClosed neither status nor connectionReusable is looked at.
struct Case {
  const char* name;
  std::vector<Bytes> send;  // sent in order (each after reading the answer of a bind)
  Expect expect;
  uint32_t status = 0;  // fault status, bind_nak reason or rejection reason
  bool connectionReusable = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a parameter
// would be shown as a dump of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A bare loopback socket in place of the runtime's client, so that bytes the client would never
// produce reach the server unchanged. It owns the descriptor and closes it at the end of its
// scope.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawConnection() { ::close(fd_); }
  // The server may already have closed its end. MSG_NOSIGNAL turns that into an error instead of a
  // SIGPIPE that would kill the test program, and the error is ignored because the verdict comes
  // from what is read afterwards.
  void Send(const Bytes& b) { (void)::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  // Ends only the sending direction; answers can still be read.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  // One whole PDU, or an empty vector once the server has closed the connection.
  Bytes Read() {
    Bytes head = ReadN(16);
    if (head.size() < 16) return {};
    // The fragment length is at offset 8, low byte first, and counts the 16 header bytes: 0x2C
    // 0x01 gives 300, so 284 more bytes are read. A length below 16 would make the subtraction
    // below wrap, hence the check.
    const uint16_t len = static_cast<uint16_t>(head[8] | (head[9] << 8));
    if (len < 16) return {};
    Bytes rest = ReadN(len - 16u);
    return Concat(head, rest);
  }
  // A server may send a fault or a bind_nak before it hangs up, so those are read and skipped. A
  // PDU of another type means the input was accepted, and eight PDUs without an end count as not
  // closed.
  bool ClosedAfterFaults() {
    for (int i = 0; i < 8; ++i) {
      Bytes p = Read();
      if (p.empty()) return true;
      if (p[2] != Pdu::kFault && p[2] != Pdu::kBindNak) return false;
    }
    return false;
  }

 private:
  Bytes ReadN(size_t n) {
    Bytes out;
    while (out.size() < n) {
      // A guard against a server that never answers, not a speed limit.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return out;
      uint8_t buf[65536];
      // TCP may deliver a PDU in pieces, hence the loop. Asking for no more than is still missing
      // leaves the bytes of a following PDU in the socket for the next Read.
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return out;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  int fd_ = -1;
};

// The status follows the 24 bytes of headers, low byte first. A PDU too short to hold one gives 0.
uint32_t FaultStatus(const Bytes& p) {
  return p.size() >= 28
             ? static_cast<uint32_t>(p[24] | (p[25] << 8) | (p[26] << 16) | (p[27] << 24))
             : 0;
}

// Most rows start from a valid PDU and spoil one field, so that the check under test is the one
// that refuses it. The offsets used are those of the common header: 0 version, 2 type, 4 data
// representation, 8 fragment length, 10 authentication length.
std::vector<Case> Cases() {
  const SyntaxId test = TestSpec().Syntax();
  const SyntaxId ndr = NdrTransferSyntax();
  SyntaxId ndr64{*Uuid::Parse("71710533-beba-4937-8319-b5dbef9ccc36"), 1, 0};
  SyntaxId unknown{*Uuid::Parse("11111111-2222-3333-4444-555555555555"), 1, 0};
  const Bytes ping = RequestPdu(2, 0, kPing, {});
  const Bytes goodAdd = Stub([](NdrWriter& w) {
    w.I32(1);
    w.I32(2);
  });

  Bytes bigEndianBind = GoodBind();
  bigEndianBind[4] = 0x00;  // integers big-endian
  // The length is swapped along with the flag so that the PDU is still framed correctly. A 24-byte
  // request left as 0x18 0x00 would read as 6144 in big-endian order and fail for its length
  // instead.
  std::swap(bigEndianBind[8], bigEndianBind[9]);
  Bytes bigEndianRequest = RequestPdu(2, 0, kPing, {});
  bigEndianRequest[4] = 0x00;
  std::swap(bigEndianRequest[8], bigEndianRequest[9]);
  Bytes ebcdic = RequestPdu(2, 0, kPing, {});
  // The high half still says little-endian, so the length needs no swap; only the character set in
  // the low half changes.
  ebcdic[4] = 0x11;
  Bytes shortFrag = GoodBind();
  shortFrag[8] = 8;
  shortFrag[9] = 0;
  Bytes hugeFrag = GoodBind();
  hugeFrag[8] = 0xFF;
  hugeFrag[9] = 0xFF;
  Bytes badVersion = GoodBind();
  badVersion[0] = 4;
  Bytes authTooLong = GoodBind();
  // A verifier of 240 bytes cannot fit in this bind, which is far shorter.
  authTooLong[10] = 0xF0;
  Bytes authBind = GoodBind();
  authBind[10] = 8;  // claims an 8-byte verifier inside the PDU
  Bytes truncatedContexts = GoodBind();
  truncatedContexts[24] = 5;  // five contexts announced, one present
  Pdu::Bind empty;
  empty.maxXmitFrag = empty.maxRecvFrag = 4280;
  const Bytes noContexts = Pdu::BuildBind(Pdu::kBind, 1, empty);
  Bytes shortRequest = RequestPdu(2, 0, kPing, {});
  // Twenty bytes hold the common header but not the whole request header. The length field is set
  // to match, so the PDU arrives complete and fails on its content, not on framing.
  shortRequest.resize(20);
  shortRequest[8] = 20;
  Bytes response = RequestPdu(2, 0, kPing, {});
  response[2] = Pdu::kResponse;
  Bytes garbage(300);
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  // The framing fields are made plausible: version 5.0, little-endian, length 44 + 256 = 300 as
  // sent, no authentication. The random type and body thus get past the first header checks.
  garbage[0] = 5;
  garbage[1] = 0;
  garbage[4] = 0x10;
  garbage[8] = 44;
  garbage[9] = 1;
  garbage[10] = 0;
  garbage[11] = 0;

  auto request = [&](uint16_t opnum, const Bytes& stub) {
    return std::vector<Bytes>{GoodBind(), RequestPdu(2, 0, opnum, stub)};
  };
  // Only the first string is malformed; the second is correct, so the fault must come from the
  // first. For example str(2, 0, 3, "ab" with its NUL) claims three characters in a maximum of
  // two.
  auto str = [](uint32_t max, uint32_t off, uint32_t actual, std::string chars) {
    return Stub([=](NdrWriter& w) {
      RawString(w, max, off, actual, chars);
      w.String("b");
    });
  };
  const uint32_t bad = static_cast<uint32_t>(kRpcBadStubData);

  return {
      {"TruncatedHeader", {Bytes{5, 0, 11, 3, 0x10, 0, 0}}, Expect::kClosed},
      {"FragmentShorterThanHeader", {shortFrag}, Expect::kClosed},
      {"FragmentLongerThanAllowed", {hugeFrag}, Expect::kClosed},
      {"WrongVersion", {badVersion}, Expect::kClosed},
      {"AuthLengthBeyondFragment", {authTooLong}, Expect::kClosed},
      {"BindWithAuthentication",
       {authBind},
       Expect::kBindNak,
       Pdu::kNakAuthenticationTypeNotRecognized},
      {"BindWithTruncatedContextList", {truncatedContexts}, Expect::kBindNak},
      {"BindWithoutContexts", {noContexts}, Expect::kBindNak},
      {"BindWithTinyFragments", {BindPdu(1, test, ndr, 16)}, Expect::kBindNak},
      {"BindBigEndian", {bigEndianBind}, Expect::kBindNak},
      {"BindUnknownInterface",
       {BindPdu(1, unknown, ndr)},
       Expect::kBindRejected,
       Pdu::kAbstractSyntaxNotSupported},
      {"BindOtherTransferSyntax",
       {BindPdu(1, test, ndr64)},
       Expect::kBindRejected,
       Pdu::kTransferSyntaxesNotSupported},
      {"RequestBeforeBind", {ping}, Expect::kFault, kNcaProtoError},
      {"RequestBigEndian", {GoodBind(), bigEndianRequest}, Expect::kFault, kNcaUnsupportedType},
      {"RequestEbcdic", {GoodBind(), ebcdic}, Expect::kFault, kNcaUnsupportedType},
      {"RequestHeaderTruncated", {GoodBind(), shortRequest}, Expect::kFault, kNcaProtoError},
      {"ResponseSentToServer", {GoodBind(), response}, Expect::kFault, kNcaProtoError},
      {"AlterContextBeforeBind",
       {Pdu::BuildBind(Pdu::kAlterContext, 1, Pdu::Bind{})},
       Expect::kFault,
       kNcaProtoError},
      {"UnknownOpnum", request(77, {}), Expect::kFault, kNcaOpRangeError, true},
      {"UnboundContext",
       {GoodBind(), RequestPdu(2, 9, kPing, {})},
       Expect::kFault,
       kNcaInvalidPresContextId,
       true},
      {"StubTruncated", request(kAddLong, Bytes{1, 0}), Expect::kFault, bad, true},
      {"StringAbsurdMaximum", request(kConcat, str(0xFFFFFFF0u, 0, 2, std::string("a\0", 2))),
       Expect::kFault, bad, true},
      {"StringActualAboveMaximum", request(kConcat, str(2, 0, 3, std::string("ab\0", 3))),
       Expect::kFault, bad, true},
      {"StringActualBeyondData", request(kConcat, str(4000, 0, 4000, std::string("ab\0", 3))),
       Expect::kFault, bad, true},
      {"StringOffsetNotZero", request(kConcat, str(3, 1, 2, std::string("a\0", 2))), Expect::kFault,
       bad, true},
      {"StringWithoutNul", request(kConcat, str(3, 0, 3, "abc")), Expect::kFault, bad, true},
      {"StringZeroCount", request(kConcat, str(0, 0, 0, "")), Expect::kFault, bad, true},
      {"ArrayAbsurdCount", request(kSendDoc, Stub([](NdrWriter& w) {
                                     // Size and count agree, so comparing them finds nothing
                                     // wrong; the refusal has to come from the four bytes actually
                                     // present or from a limit.
                                     w.I32(0x7FFFFFFF);
                                     w.U32(0x7FFFFFFF);
                                     w.Raw("abcd", 4);
                                     w.String("s");
                                   })),
       Expect::kFault, bad, true},
      {"ArrayCountNotItsSize", request(kSendDoc, Stub([](NdrWriter& w) {
                                         // All four bytes are there and the count is true to them;
                                         // only the size parameter, 3, disagrees.
                                         w.I32(3);
                                         w.U32(4);
                                         w.Raw("abcd", 4);
                                         w.String("s");
                                       })),
       Expect::kFault, bad, true},
      {"OutArrayAbsurdSize", request(kGetText, Stub([](NdrWriter& w) {
                                       w.String("x");
                                       w.Align(4);
                                       // A request of a few bytes asks for an answer of 2147483647
                                       // bytes. The stub itself is well formed, so the expected
                                       // fault is about memory, not bad data.
                                       w.I32(0x7FFFFFFF);
                                       w.String("s");
                                     })),
       Expect::kFault, kNcaRemoteNoMemory, true},
      {"MiddleFragmentWithoutFirst",
       {GoodBind(), RequestPdu(2, 0, kAddLong, goodAdd, Pdu::kLastFrag)},
       Expect::kFault,
       kNcaProtoError},
      {"FragmentOfAnotherCall",
       {GoodBind(), RequestPdu(2, 0, kAddLong, goodAdd, Pdu::kFirstFrag),
        RequestPdu(3, 0, kAddLong, goodAdd, Pdu::kLastFrag)},
       Expect::kFault,
       kNcaProtoError},
      {"RequestAboveTheSizeLimit",
       {GoodBind(), RequestPdu(2, 0, kSendDoc, Bytes(4000, 'x'), Pdu::kFirstFrag),
        RequestPdu(2, 0, kSendDoc, Bytes(4000, 'x'), 0),
        RequestPdu(2, 0, kSendDoc, Bytes(4000, 'x'), 0)},
       Expect::kFault,
       kNcaRemoteNoMemory},
      {"Garbage", {GoodBind(), garbage}, Expect::kClosed},
  };
}

// All rows share one server, so lasting damage done by one row also shows in the rows after it.
class MalformedPdu : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    RpcServerOptions o;
    o.tcpBindAddress = "127.0.0.1";
    // RequestAboveTheSizeLimit sends fragments of 4000 bytes: two make 8000 and fit, the third
    // makes 12000 and does not.
    o.limits.maxStubBytes = 10000;  // small, so that "above the limit" is cheap to reach
    server_ = new RpcServer(o);
    // Port "0" lets the system pick a free port, which the tests then ask for with TcpPort().
    ASSERT_EQ(server_->UseProtseqEp("ncacn_ip_tcp", 10, "0"), kRpcOk);
    ASSERT_EQ(server_->RegisterIfEx(MakeTestServer(), kRpcIfAutolisten, 10), kRpcOk);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static RpcServer* server_;
};

RpcServer* MalformedPdu::server_ = nullptr;

TEST_P(MalformedPdu, AnsweredWithoutHarm) {
  const Case& c = GetParam();
  {
    RawConnection conn(server_->TcpPort());
    Bytes answer;
    for (size_t i = 0; i < c.send.size(); ++i) {
      conn.Send(c.send[i]);
      // The size is checked first because a row may send fewer bytes than a header holds.
      const bool isBind = c.send[i].size() > 2 && c.send[i][2] == Pdu::kBind;
      // The answer to a bind is taken here only when more is to be sent. When the bind comes last,
      // its answer is the one to judge and must stay unread for the checks below.
      if (isBind && i + 1 < c.send.size()) {
        Bytes ack = conn.Read();
        ASSERT_FALSE(ack.empty());
        ASSERT_EQ(ack[2], Pdu::kBindAck);
      }
    }
    if (c.expect == Expect::kClosed) {
      // Some of these rows announce more bytes than they send. Ending the sending side tells the
      // server that the rest will not come, so it need not wait for it.
      conn.CloseWrite();
      EXPECT_TRUE(conn.ClosedAfterFaults());
    } else {
      answer = conn.Read();
      ASSERT_FALSE(answer.empty()) << "no answer";
      switch (c.expect) {
        case Expect::kFault:
          EXPECT_EQ(answer[2], Pdu::kFault);
          EXPECT_EQ(FaultStatus(answer), c.status) << std::hex << FaultStatus(answer);
          break;
        case Expect::kBindNak:
          EXPECT_EQ(answer[2], Pdu::kBindNak);
          EXPECT_EQ(answer[16] | (answer[17] << 8), static_cast<int>(c.status));
          break;
        // Refusing an interface or a transfer syntax is not a bind_nak: the bind is acknowledged
        // and the refusal stands in the result of the context. One context was offered, so there
        // must be exactly one result.
        case Expect::kBindRejected: {
          ASSERT_EQ(answer[2], Pdu::kBindAck);
          auto h = Pdu::ParseHeader(answer);
          ASSERT_TRUE(h);
          auto ack = Pdu::ParseBindAck(answer, *h);
          ASSERT_TRUE(ack && ack->results.size() == 1);
          EXPECT_EQ(ack->results[0].result, Pdu::kProviderRejection);
          EXPECT_EQ(ack->results[0].reason, c.status);
          break;
        }
        case Expect::kClosed:
          break;
      }
      // In these rows the fault concerns one call only. The Ping goes over the same connection and
      // context 0, which shows that both the framing and the binding survived.
      if (c.connectionReusable) {
        conn.Send(RequestPdu(50, 0, kPing, {}));
        Bytes pong = conn.Read();
        // A response header of 24 bytes plus the one-byte result, which is 1 for TRUE.
        ASSERT_GE(pong.size(), 25u);
        EXPECT_EQ(pong[2], Pdu::kResponse);
        EXPECT_EQ(pong[24], 1);
      }
    }
  }
  // The server still serves a well-behaved client.
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server_->TcpPort()) + "]", &b),
            kRpcOk);
  std::vector<RpcValue> args = {RpcValue::Long(20), RpcValue::Long(22)};
  // The return value and the sum differ on purpose of the check: 20 + 22 = 42 comes back in the
  // second argument, while the call itself returns 40.
  EXPECT_EQ(RpcCall(b, TestSpec(), kAddLong, args).number, 40);
  EXPECT_EQ(args[1].number, 42);
}

// The sanitized build of this test names its cases apart, so both programs can share one CTest run.
#ifdef VELDRA_RPC_SANITIZED
#define VELDRA_RPC_TABLE Sanitized
#define VELDRA_RPC_STUB_SUITE SanitizedMalformedStub
#else
#define VELDRA_RPC_TABLE Table
#define VELDRA_RPC_STUB_SUITE MalformedStub
#endif
// The extra macro is needed because INSTANTIATE_TEST_SUITE_P pastes its prefix into identifiers,
// and a pasted argument is not expanded. Passing through here first turns VELDRA_RPC_TABLE into
// its value. The row names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
#define VELDRA_RPC_INSTANTIATE(prefix)                                         \
  INSTANTIATE_TEST_SUITE_P(prefix, MalformedPdu, ::testing::ValuesIn(Cases()), \
                           [](const auto& info) { return std::string(info.param.name); })
VELDRA_RPC_INSTANTIATE(VELDRA_RPC_TABLE);

// Malformed answers to our client: the client reports an error and never reads past the data.
TEST(VELDRA_RPC_STUB_SUITE, ClientRejectsAnswersThatDoNotFit) {
  const ProcedureSpec& stream = *TestSpec().Find(kStream);
  // What the caller passed in sets the bounds for the answer: a string of three characters and an
  // array size of 4.
  std::vector<RpcValue> sent = {RpcValue::Text("abc"), RpcValue::Long(4), {},
                                RpcValue::Long(0),     RpcValue::Long(4), RpcValue::Text("s")};
  struct Answer {
    const char* name;
    Bytes stub;
  };
  const Answer answers[] = {
      {"Empty", {}},
      {"StringLongerThanSent", Stub([](NdrWriter& w) { w.String("abcdef"); })},
      {"ArrayAboveSize", Stub([](NdrWriter& w) {
         w.String("abc");
         w.I32(4);
         // Five bytes are announced and really present, but the caller's size was 4, so a check
         // against the data alone would let them through.
         w.U32(5);
         w.Raw("abcde", 5);
         w.String("s");
         w.U8(1);
       })},
      {"ArrayCountBeyondData", Stub([](NdrWriter& w) {
         w.String("abc");
         w.I32(4);
         // The reverse case: a count of 4 agrees with the size, but only two bytes follow.
         w.U32(4);
         w.Raw("ab", 2);
       })},
      {"MissingResult", Stub([](NdrWriter& w) {
         w.String("abc");
         w.I32(4);
         w.U32(4);
         w.Raw("abcd", 4);
         // Everything up to the last parameter is valid; only the result byte that should follow
         // is absent.
         w.String("s");
       })},
  };
  for (const auto& a : answers) {
    // Each answer works on a fresh copy, so what one leaves behind cannot affect the next.
    auto params = sent;
    RpcValue result;
    try {
      // Before :: only namespaces and types are looked up, so this Stub is not the helper function
      // of the same name above. No connection is involved; the bytes go straight to the decoder.
      Stub::UnmarshalResponse(stream, a.stub, params, result, RpcLimits{});
      ADD_FAILURE() << a.name << ": accepted";
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), kRpcBadStubData) << a.name;
    }
    // An output must not be stored before it has been checked: "abcdef" in StringLongerThanSent
    // must not reach the caller's string even though the call fails.
    EXPECT_EQ(params[0].text, "abc") << a.name << ": caller's string changed by a bad answer";
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
