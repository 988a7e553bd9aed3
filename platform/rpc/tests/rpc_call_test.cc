// End-to-end calls between this runtime's client and server over TCP and named pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/memory/mapped_file.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/tests/rpc_test_interface.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using namespace Testing;

// Owns one server whose default options bind it to the loopback address. Construction opens no
// endpoint and registers nothing, so each test decides what the server offers and in which order.
struct ServerFixture {
  explicit ServerFixture(RpcServerOptions options = LoopbackOptions()) : server(options) {}
  static RpcServerOptions LoopbackOptions() {
    RpcServerOptions o;
    o.tcpBindAddress = "127.0.0.1";
    return o;
  }
  // Builds the binding the long way round, composing the text and then parsing it, so both
  // functions run in the tests that use it. The TCP endpoint must already be open, because the
  // port is read from the server. The EXPECT macros don't stop the function, so a failure here
  // also shows up later as an unusable handle.
  RpcBindingHandle TcpBinding() {
    RpcBindingHandle b;
    std::string s;
    EXPECT_EQ(RpcStringBindingCompose("", "ncacn_ip_tcp", "127.0.0.1",
                                      std::to_string(server.TcpPort()), "", &s),
              kRpcOk);
    EXPECT_EQ(RpcBindingFromStringBinding(s, &b), kRpcOk);
    return b;
  }
  RpcServer server;
};

// Returns a server that is ready for calls. Endpoint "0" lets the system choose a free port, which
// TcpBinding reads back. The endpoint has to come before Listen, which otherwise answers
// kRpcNoProtseqsRegistered. The last argument of Listen makes it return at once instead of
// blocking until a stop. The caller owns the server, and resetting the pointer takes it down.
std::unique_ptr<ServerFixture> StartTcp(
    RpcServerOptions options = ServerFixture::LoopbackOptions()) {
  auto f = std::make_unique<ServerFixture>(options);
  EXPECT_EQ(f->server.UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0"), kRpcOk);
  EXPECT_EQ(f->server.RegisterIfEx(MakeTestServer(), kRpcIfAutolisten, kRpcListenMaxCallsDefault),
            kRpcOk);
  EXPECT_EQ(f->server.Listen(1, kRpcListenMaxCallsDefault, true), kRpcOk);
  return f;
}

// An inner {} becomes a default RpcValue, which the tests use as the slot for an out array. The
// result has to be kept in a variable, since a call writes its out values back into the same list.
std::vector<RpcValue> Args(std::initializer_list<RpcValue> values) { return values; }

// Every parameter kind, over both transports and with both fragment sizes.
struct Transport {
  const char* name;
  bool pipe;
  // Given to the server and to the client alike, so requests and answers are split at the same
  // limit.
  uint16_t fragment;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// reported as the raw bytes of the struct.
void PrintTo(const Transport& t, std::ostream* os) { *os << t.name; }

// GoogleTest builds a new object for each test and transport, so every run has its own server,
// binding and rendezvous counter. SetUp never calls Listen: the interface is registered with
// kRpcIfAutolisten, which is enough for it to be served.
class CallTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    TestSupport::UsePrivateRuntimeFolder();  // the named pipes' sockets
    RpcServerOptions o = ServerFixture::LoopbackOptions();
    o.maxFragment = GetParam().fragment;
    fixture_ = std::make_unique<ServerFixture>(o);
    if (GetParam().pipe) {
      // The process id keeps the names of test processes running side by side apart. The C++
      // literal stands for single backslashes, as in \pipe\RpcTest123.
      pipe_ = "\\pipe\\RpcTest" + std::to_string(::getpid());
      ASSERT_EQ(fixture_->server.UseProtseqEp("ncacn_np", 10, pipe_), kRpcOk);
      ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:[" + pipe_ + "]", &binding_), kRpcOk);
    } else {
      ASSERT_EQ(fixture_->server.UseProtseqEp("ncacn_ip_tcp", 10, "0"), kRpcOk);
      // The port exists only after the line above has opened the endpoint.
      binding_ = fixture_->TcpBinding();
    }
    RpcClientOptions co;
    co.maxFragment = GetParam().fragment;
    binding_->SetOptions(co);
    ASSERT_EQ(fixture_->server.RegisterIfEx(MakeTestServer(), kRpcIfAutolisten, 16), kRpcOk);
  }
  // Declared before the binding, so it is destroyed after it: the client side goes first, then the
  // server.
  std::unique_ptr<ServerFixture> fixture_;
  RpcBindingHandle binding_;
  // Stays empty in the TCP runs.
  std::string pipe_;
};

TEST_P(CallTest, StringsLongsDoublesEnumsBooleans) {
  auto ping = Args({});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kPing, ping).number, 1);

  auto concat = Args({RpcValue::Text("abc"), RpcValue::Text(std::string(9, 'x'))});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kConcat, concat).number, 0);  // 12 chars, room for 9
  // An in/out string can't grow past the length that was sent, so "abc" and six of the nine x's
  // come back and the routine reports 0 for a text that did not fit.
  EXPECT_EQ(concat[1].text, "abcxxxxxx");

  // The routine adds x to y and returns twice x: 100 - 7 = 93 comes back in the list, and 2 * -7 =
  // -14 as the result.
  auto add = Args({RpcValue::Long(-7), RpcValue::Long(100)});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kAddLong, add).number, -14);
  EXPECT_EQ(add[1].number, 93);

  // The in/out double becomes d * a + n, here -1.25 * 2.5 + 10 = 6.875, and the result is the enum
  // plus 1000 for the set flag, 3 + 1000. These doubles are exact in binary, so no rounding
  // enters.
  auto mix = Args({RpcValue::Double(2.5), RpcValue::Long(3), RpcValue::Bool(true),
                   RpcValue::Double(-1.25), RpcValue::Long(10)});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kMix, mix).number, 1003);
  EXPECT_DOUBLE_EQ(mix[3].real, 6.875);
}

TEST_P(CallTest, OutArraysFollowTheBufferProtocol) {
  // The routine repeats the pattern three times and needs room for a closing zero: 9 + 1 = 10
  // bytes. With room for 9 it returns the size it needs instead of an error.
  auto small = Args({RpcValue::Text("xyz"), RpcValue::Long(9), {}, RpcValue::Text("ok")});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kGetText, small).number, 10);
  EXPECT_EQ(small[2].bytes, std::vector<uint8_t>(9, 0));  // nothing copied, zeros come back

  // Exactly the size asked for. The copy fills nine bytes and the tenth keeps its zero, which is
  // why the expected string is built with an explicit length of 10; without it the text would end
  // before the zero.
  auto exact = Args({RpcValue::Text("xyz"), RpcValue::Long(10), {}, RpcValue::Text("ok")});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kGetText, exact).number, 0);
  EXPECT_EQ(std::string(exact[2].bytes.begin(), exact[2].bytes.end()),
            std::string("xyzxyzxyz\0", 10));

  // A negative size counts as no room: the array comes back empty, and the routine still runs and
  // returns the size it needs.
  auto negative = Args({RpcValue::Text("xyz"), RpcValue::Long(-5), {}, RpcValue::Text("ok")});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kGetText, negative).number, 10);
  EXPECT_TRUE(negative[2].bytes.empty());

  // The 99 fillers are the room for the message. It is 30 characters long, and a status sent as
  // "ok" would have cut it to two.
  auto failed =
      Args({RpcValue::Text(""), RpcValue::Long(10), {}, RpcValue::Text(std::string(99, 'A'))});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kGetText, failed).number, -1);
  EXPECT_EQ(failed[3].text, "<Status>empty pattern</Status>");
}

TEST_P(CallTest, LargeArraysAndStringsCrossInManyFragments) {
  // The odd 5 bytes keep the size off round boundaries. At 1432 bytes a fragment the array alone
  // needs at least 2197 fragments, and at 65528 at least 49.
  const int32_t size = 3 * 1024 * 1024 + 5;
  // The id is 4 + 95 = 99 characters long. The routine puts "S-" in front, which makes 101, so the
  // last two characters are lost on the way back.
  auto stream = Args({RpcValue::Text("id-1" + std::string(95, 'A')),
                      RpcValue::Long(size),
                      {},
                      RpcValue::Long(7),
                      RpcValue::Long(size),
                      RpcValue::Text("st")});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kStream, stream).number, 1);
  EXPECT_EQ(stream[1].number, size);
  ASSERT_EQ(stream[2].bytes.size(), static_cast<size_t>(size));
  // Checks a sample, about 770 bytes, to stay quick. The step is 3 modulo 256, so neighbouring
  // samples expect different values and a shifted or repeated fragment is likely to show. ASSERT
  // stops at the first mismatch instead of reporting hundreds.
  for (int32_t i = 0; i < size; i += 4099) {
    ASSERT_EQ(stream[2].bytes[static_cast<size_t>(i)], static_cast<uint8_t>((7 + i) & 0xFF)) << i;
  }
  EXPECT_EQ(stream[0].text, "S-id-1" + std::string(93, 'A'));  // cut to the 99 characters sent

  std::vector<uint8_t> doc(200000);
  // The sum is 21899928, well below 2^31, so the routine's mask to 31 bits leaves it unchanged and
  // the two sums can be compared directly.
  int64_t sum = 0;
  for (size_t i = 0; i < doc.size(); ++i) {
    doc[i] = static_cast<uint8_t>('a' + i % 26);
    sum += doc[i];
  }
  auto send = Args({RpcValue::Long(static_cast<int32_t>(doc.size())), RpcValue::Bytes(doc),
                    RpcValue::Text(std::string(20, 'A'))});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kSendDoc, send).number, sum);
  // The routine copies the first ten bytes of the document into the status, which was sent with
  // room for 20, so the text shrinks to ten characters.
  EXPECT_EQ(send[2].text, "abcdefghij");
}

// A routine that gives its out array itself: what it wrote or handed over travels, the rest of
// the count as zeros (never what lay in the storage); the client takes the array into its own
// storage when that is given and large enough.
TEST_P(CallTest, OutArraysGivenByTheRoutineAndTakenIntoTheCallersStorage) {
  const int32_t size = 300000;
  // The position picks what the routine does: 0 writes a pattern into storage it asks for, 1 hands
  // over GivenBytes in one span, 3 hands over the same bytes in pieces of five, and 2 gives
  // nothing. The list is returned so that each check can look at the out array.
  auto call = [&](int32_t position, int32_t length, std::span<uint8_t> into) {
    auto p = Args({RpcValue::Text("id"), RpcValue::Long(size), {}, RpcValue::Long(position),
                   RpcValue::Long(length), RpcValue::Text("st")});
    // An empty span means the caller offers no storage and the array arrives in bytes. A real one
    // must stay alive until the call returns.
    p[2].into = into;
    EXPECT_EQ(RpcCall(binding_, TestSpec(), kStreamGiven, p).number, 1);
    return p;
  };
  // Written in part: the pattern, then zeros.
  std::vector<uint8_t> expected(size, 0);
  for (int32_t i = 0; i < 1000; ++i) expected[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_EQ(call(0, 1000, {})[2].bytes, expected);
  // Ten bytes longer than the array and filled with 0xEE, so a write past the end, or a part never
  // written, can be told from the zeros that belong to the answer.
  std::vector<uint8_t> mine(size + 10, 0xEE);
  const auto taken = call(0, 1000, mine);
  // An array taken into the caller's storage leaves bytes empty, and capacity then tells its
  // length. Code that reads the result has to check which of the two places was used.
  EXPECT_TRUE(taken[2].bytes.empty());
  EXPECT_EQ(taken[2].capacity, static_cast<uint32_t>(size));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mine.begin()));
  EXPECT_EQ(mine[size], 0xEE);  // nothing past the array
  // Handed over from where the bytes lie, across many fragments, at most the count.
  const auto given = GivenBytes();
  // Offers 3145733 bytes against a count of 300000, so the answer must stop at the count.
  const auto sent = call(1, static_cast<int32_t>(given->size()), {});
  ASSERT_EQ(sent[2].bytes.size(), static_cast<size_t>(size));
  EXPECT_TRUE(std::equal(sent[2].bytes.begin(), sent[2].bytes.end(), given->begin()));
  // Handed over in more pieces than one write takes: in order, cut to the count.
  for (const int32_t length : {size, 4000, 3}) {
    const auto pieces = call(3, length, {});
    ASSERT_EQ(pieces[2].bytes.size(), static_cast<size_t>(size));
    EXPECT_TRUE(std::equal(pieces[2].bytes.begin(), pieces[2].bytes.begin() + length,
                           given->begin()));
    // Everything after the handed-over bytes must be zero. For the full length the range is empty
    // and the count is 0.
    EXPECT_EQ(std::count(pieces[2].bytes.begin() + length, pieces[2].bytes.end(), 0),
              size - length);
  }
  // Nothing given: zeros; storage too small for the array: it arrives in bytes instead.
  EXPECT_EQ(call(2, size, {})[2].bytes, std::vector<uint8_t>(size, 0));
  std::vector<uint8_t> small(100, 0xEE);
  const auto fallback = call(1, size, small);
  EXPECT_EQ(fallback[2].bytes.size(), static_cast<size_t>(size));
  // Storage that is too small must stay untouched, not be filled with the first 100 bytes.
  EXPECT_EQ(small, std::vector<uint8_t>(100, 0xEE));
}

// Calls made together on one connection: the requests go out before the earlier answers come (a
// rendezvous of three calls meets only when all three run at once), each list gets its own
// answer, the results keep the calls' order, and a call that fails throws its status.
TEST_P(CallTest, CallsMadeTogetherRunAtOnceOnOneConnection) {
  auto meet = Args({RpcValue::Long(3)});
  // Each of the three calls waits inside the routine until three are there. Sent one after
  // another, the first would wait out the routine's 20 seconds and return 0. The counter behind
  // this never goes down, so the check relies on the new interface object that SetUp makes for
  // this test.
  std::vector<std::vector<RpcValue>> rendezvous(3, meet);
  for (const RpcValue& r : binding_->CallEach(TestSpec(), kRendezvous, rendezvous, 3)) {
    EXPECT_EQ(r.number, 1);
  }
  std::vector<std::vector<RpcValue>> adds;
  // Every list has its own x, so a swapped answer is noticed: call 7 must return 14 and leave 107
  // in its second value.
  for (int32_t i = 0; i < 20; ++i) adds.push_back(Args({RpcValue::Long(i), RpcValue::Long(100)}));
  const std::vector<RpcValue> sums = binding_->CallEach(TestSpec(), kAddLong, adds, 4);
  ASSERT_EQ(sums.size(), adds.size());
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(sums[static_cast<size_t>(i)].number, 2 * i);
    EXPECT_EQ(adds[static_cast<size_t>(i)][1].number, 100 + i);
  }
  // Out arrays land in each call's own storage.
  const auto given = GivenBytes();
  // One buffer for three blocks of 100000 bytes. Each call is given its own third, and the buffer
  // must neither move nor be resized while the calls run.
  std::vector<uint8_t> image(3 * 100000, 0xEE);
  std::vector<std::vector<RpcValue>> blocks;
  for (int32_t b = 0; b < 3; ++b) {
    blocks.push_back(Args({RpcValue::Text("id"), RpcValue::Long(100000), {}, RpcValue::Long(1),
                           RpcValue::Long(100000), RpcValue::Text("st")}));
    blocks.back()[2].into = std::span<uint8_t>(image.data() + b * 100000, 100000);
  }
  for (const RpcValue& r : binding_->CallEach(TestSpec(), kStreamGiven, blocks, 2)) {
    EXPECT_EQ(r.number, 1);
  }
  for (int32_t b = 0; b < 3; ++b) {
    // Position 1 sends from the start of GivenBytes each time, so all three blocks hold the same
    // bytes; a block that was missed would still show 0xEE.
    EXPECT_TRUE(std::equal(given->begin(), given->begin() + 100000, image.begin() + b * 100000));
  }
  // Both calls fail, with different codes. Either status is accepted, so the test doesn't depend
  // on which failure is reported.
  std::vector<std::vector<RpcValue>> failing = {Args({RpcValue::Long(5)}), Args({RpcValue::Long(6)})};
  try {
    (void)binding_->CallEach(TestSpec(), kFail, failing, 2);
    ADD_FAILURE() << "no exception";
  } catch (const RpcException& e) {
    EXPECT_TRUE(e.Status() == 5 || e.Status() == 6) << e.Status();
  }
  auto ping = Args({});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kPing, ping).number, 1);  // the binding goes on
}

TEST_P(CallTest, FaultsReachTheCallerAsExceptions) {
  struct Case {
    uint16_t opnum;
    std::vector<RpcValue> args;
    RpcStatus want;
  };
  // A raised code of 5 arrives unchanged, while a plain C++ exception becomes kRpcCallFailed. In
  // the last row the routine itself would accept the size of 0x7FFFFFFF, so the fault has to come
  // from providing the array, not from the routine's own checks.
  std::vector<Case> cases = {
      {kFail, Args({RpcValue::Long(5)}), 5},
      {kFail, Args({RpcValue::Long(0x1C010002)}), kRpcProcnumOutOfRange},
      {kThrow, {}, kRpcCallFailed},
      {kGetText, Args({RpcValue::Text("x"), RpcValue::Long(0x7FFFFFFF), {}, RpcValue::Text("s")}),
       kRpcServerOutOfMemory},
  };
  // Taken by non-const reference because the call may write into the argument list.
  for (auto& c : cases) {
    try {
      (void)RpcCall(binding_, TestSpec(), c.opnum, c.args);
      ADD_FAILURE() << "no exception for procedure " << c.opnum;
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), c.want) << "procedure " << c.opnum;
    }
  }
  auto ping = Args({});
  EXPECT_EQ(RpcCall(binding_, TestSpec(), kPing, ping).number, 1);  // the binding still works
}

INSTANTIATE_TEST_SUITE_P(Transports, CallTest,
                         ::testing::Values(Transport{"TcpLargeFragments", false, 65528},
                                           Transport{"TcpSmallFragments", false, 1432},
                                           Transport{"PipeSmallFragments", true, 1432}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcClient, UndeclaredAndUnknownProceduresAndInterfaces) {
  auto f = StartTcp();
  auto b = f->TcpBinding();
  // A copy, so the extra procedure is known to this client alone. The call passes the client's own
  // check and is turned down by the server, whose interface has no procedure 40.
  InterfaceSpec wider = TestSpec();
  wider.Add(40, "Missing", {}, ResultKind::kBoolean);
  auto none = Args({});
  try {
    (void)RpcCall(b, wider, 40, none);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    EXPECT_EQ(e.Status(), kRpcProcnumOutOfRange);
  }
  // The same procedure name and number under another UUID: interfaces are told apart by UUID, so
  // the server doesn't know this one.
  InterfaceSpec other("Other", "0b0c2d1e-aaaa-4bbb-8ccc-1234567890ab", 1, 0);
  other.Add(0, "Ping", {}, ResultKind::kBoolean);
  try {
    (void)RpcCall(b, other, 0, none);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    EXPECT_EQ(e.Status(), kRpcUnknownIf);
  }
  // The right UUID and major version, but minor version 1 where the server has 0. A client may not
  // ask for a newer minor version than the server offers, even for a procedure that both have.
  InterfaceSpec newerMinor("RpcTest", "3f6a8b2c-5d41-4e07-9a1b-7c2d9e0f1a23", 1, 1);
  newerMinor.Add(0, "Ping", {}, ResultKind::kBoolean);
  EXPECT_THROW((void)RpcCall(b, newerMinor, 0, none), RpcException);
  // The same binding is used after three refusals, which shows that a refused call or interface
  // doesn't spoil it.
  EXPECT_EQ(RpcCall(b, TestSpec(), kPing, none).number, 1);
}

TEST(RpcClient, BindingErrors) {
  RpcBindingHandle b;
  auto none = Args({});
  try {
    (void)RpcCall(b, TestSpec(), kPing, none);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    EXPECT_EQ(e.Status(), kRpcInvalidBinding);
  }
  // Freeing an empty handle is reported as an error, not ignored.
  EXPECT_EQ(RpcBindingFree(&b), kRpcInvalidBinding);

  // A port nobody listens on: bind one, close it, call there.
  int port;
  {
    // The server lives only in this block. When the block ends the port is closed, and its number
    // is kept for the call below.
    auto f = StartTcp();
    port = f->server.TcpPort();
  }
  // Making a binding only parses the text, so it succeeds with nobody listening. The connection is
  // tried at the first call, and that is where the error appears.
  ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[" + std::to_string(port) + "]", &b),
            kRpcOk);
  try {
    (void)RpcCall(b, TestSpec(), kPing, none);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    EXPECT_EQ(e.Status(), kRpcServerUnavailable);
  }
  EXPECT_EQ(RpcBindingFree(&b), kRpcOk);
  // Freeing also clears the caller's handle, so it can be filled again below.
  EXPECT_EQ(b, nullptr);

  TestSupport::UsePrivateRuntimeFolder();  // the named pipes' sockets
  ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:[\\pipe\\NobodyHere]", &b), kRpcOk);
  EXPECT_THROW((void)RpcCall(b, TestSpec(), kPing, none), RpcException);
  // The text is valid, so the binding is made, but a pipe on another host can't be reached and the
  // call reports the server as unavailable.
  ASSERT_EQ(RpcBindingFromStringBinding("ncacn_np:farhost.example[\\pipe\\X]", &b), kRpcOk);
  try {
    (void)RpcCall(b, TestSpec(), kPing, none);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    EXPECT_EQ(e.Status(), kRpcServerUnavailable);
  }
}

TEST(RpcClient, StringBindings) {
  std::string s;
  EXPECT_EQ(RpcStringBindingCompose("", "ncacn_ip_tcp", "host1", "5000", "", &s), kRpcOk);
  EXPECT_EQ(s, "ncacn_ip_tcp:host1[5000]");
  // Without an endpoint the brackets are left out, and the colon stays even when the address is
  // empty too.
  EXPECT_EQ(RpcStringBindingCompose("", "ncacn_np", "", "", "", &s), kRpcOk);
  EXPECT_EQ(s, "ncacn_np:");
  EXPECT_EQ(RpcStringFree(&s), kRpcOk);
  EXPECT_TRUE(s.empty());

  struct Case {
    const char* text;
    RpcStatus want;
    const char* protseq;
    const char* address;
    const char* endpoint;
  };
  // Covers the accepted spellings first, then one row for each kind of error. Backslashes may be
  // doubled inside the brackets and come out single, the endpoint may be given as a named option
  // among others, and a leading object UUID must be well formed. 99999 fails because a port ends
  // at 65535.
  const Case cases[] = {
      {"ncacn_ip_tcp:host1[5000]", kRpcOk, "ncacn_ip_tcp", "host1", "5000"},
      {"ncacn_np:srv[\\pipe\\Central]", kRpcOk, "ncacn_np", "srv", "\\pipe\\Central"},
      {"ncacn_np:[\\\\pipe\\\\Central]", kRpcOk, "ncacn_np", "", "\\pipe\\Central"},
      {"ncacn_np:srv", kRpcOk, "ncacn_np", "srv", ""},
      {"ncacn_ip_tcp:h[endpoint=99,timeout=5]", kRpcOk, "ncacn_ip_tcp", "h", "99"},
      {"3f6a8b2c-5d41-4e07-9a1b-7c2d9e0f1a23@ncacn_ip_tcp:h[1]", kRpcOk, "ncacn_ip_tcp", "h", "1"},
      {"not-a-uuid@ncacn_ip_tcp:h[1]", kRpcInvalidStringUuid, "", "", ""},
      {"ncacn_ip_tcp", kRpcInvalidStringBinding, "", "", ""},
      {"ncacn_ip_tcp:h[1", kRpcInvalidStringBinding, "", "", ""},
      {"ncacn_ip_tcp:h[99999]", kRpcInvalidEndpointFormat, "", "", ""},
      {"ncacn_ip_tcp:h[port]", kRpcInvalidEndpointFormat, "", "", ""},
      {"ncacn_np:h[pipeless]", kRpcInvalidEndpointFormat, "", "", ""},
      {"ncadg_ip_udp:h[1]", kRpcProtseqNotSupported, "", "", ""},
  };
  for (const auto& c : cases) {
    RpcBindingHandle b;
    ASSERT_EQ(RpcBindingFromStringBinding(c.text, &b), c.want) << c.text;
    if (c.want != kRpcOk) {
      // The handle is new for each row, so null here means that a failed parse assigned nothing.
      EXPECT_EQ(b, nullptr);
      continue;
    }
    EXPECT_EQ(b->Protseq(), c.protseq) << c.text;
    EXPECT_EQ(b->NetworkAddress(), c.address) << c.text;
    EXPECT_EQ(b->Endpoint(), c.endpoint) << c.text;
  }
}

TEST(RpcServerOps, StatusValuesOfTheServerOperations) {
  TestSupport::UsePrivateRuntimeFolder();  // the named pipes' sockets
  RpcServer a(ServerFixture::LoopbackOptions());
  // Listening needs an endpoint first, and stopping needs a server that listens; both mistakes are
  // answered with a status, not an exception.
  EXPECT_EQ(a.Listen(1, 10, true), kRpcNoProtseqsRegistered);
  EXPECT_EQ(a.StopListening(), kRpcNotListening);
  EXPECT_EQ(a.UseProtseqEp("ncacn_ip_tcp", 10, "0"), kRpcOk);
  // The number the system chose for "0", kept to ask for the same endpoint again here, from a
  // second server, and after the stop.
  const std::string port = std::to_string(a.TcpPort());
  EXPECT_EQ(a.UseProtseqEp("ncacn_ip_tcp", 10, port), kRpcOk);  // same endpoint again
  EXPECT_EQ(a.UseProtseqEp("ncacn_ip_tcp", 10, "http"), kRpcInvalidEndpointFormat);
  EXPECT_EQ(a.UseProtseqEp("ncacn_ip_tcp", 10, "70000"), kRpcInvalidEndpointFormat);
  EXPECT_EQ(a.UseProtseqEp("ncacn_np", 10, "NoPipePrefix"), kRpcInvalidEndpointFormat);
  EXPECT_EQ(a.UseProtseqEp("ncalrpc", 10, "x"), kRpcProtseqNotSupported);
  const std::string pipe = "\\pipe\\Dup" + std::to_string(::getpid());
  EXPECT_EQ(a.UseProtseqEp("ncacn_np", 10, pipe), kRpcOk);

  RpcServer b(ServerFixture::LoopbackOptions());
  // Asking twice for an endpoint is fine on the server that holds it, but another server gets
  // kRpcDuplicateEndpoint, for ports and pipes alike, even within one process.
  EXPECT_EQ(b.UseProtseqEp("ncacn_ip_tcp", 10, port), kRpcDuplicateEndpoint);
  EXPECT_EQ(b.UseProtseqEp("ncacn_np", 10, pipe), kRpcDuplicateEndpoint);

  auto iface = MakeTestServer();
  // Flags of 0 leave out autolisten, which the calls before and after Listen depend on.
  EXPECT_EQ(a.RegisterIfEx(iface, 0, 10), kRpcOk);
  EXPECT_EQ(a.RegisterIfEx(iface, 0, 10), kRpcTypeAlreadyRegistered);

  // Without autolisten the interface is served only while listening.
  RpcBindingHandle bind;
  ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[" + port + "]", &bind), kRpcOk);
  auto none = Args({});
  EXPECT_THROW((void)RpcCall(bind, TestSpec(), kPing, none), RpcException);
  EXPECT_EQ(a.Listen(1, 10, true), kRpcOk);
  EXPECT_EQ(a.Listen(1, 10, true), kRpcAlreadyListening);
  EXPECT_EQ(RpcCall(bind, TestSpec(), kPing, none).number, 1);
  EXPECT_EQ(a.StopListening(), kRpcOk);
  EXPECT_THROW((void)RpcCall(bind, TestSpec(), kPing, none), RpcException);
  EXPECT_EQ(a.UnregisterIf(&TestSpec(), false), kRpcOk);
  EXPECT_EQ(a.UnregisterIf(&TestSpec(), false), kRpcUnknownIf);
  // A null interface stands for whatever is registered, and it succeeds even when nothing is left.
  EXPECT_EQ(a.UnregisterIf(nullptr, true), kRpcOk);

  // A stop followed by a fresh start on the same endpoint, as a restarting service does; an
  // autolisten interface is served whether or not the server listens.
  EXPECT_EQ(a.UseProtseqEp("ncacn_ip_tcp", 10, port), kRpcOk);
  EXPECT_EQ(a.RegisterIfEx(iface, kRpcIfAutolisten, 10), kRpcOk);
  EXPECT_EQ(RpcCall(bind, TestSpec(), kPing, none).number, 1);
  // Listen has not been called since the stop, so there is nothing to stop, and the autolisten
  // interface goes on answering.
  EXPECT_EQ(a.StopListening(), kRpcNotListening);
  EXPECT_EQ(RpcCall(bind, TestSpec(), kPing, none).number, 1);
}

TEST(RpcClient, AServerThatWentAwayIsUnavailable) {
  auto f = StartTcp();
  auto b = f->TcpBinding();
  auto none = Args({});
  EXPECT_EQ(RpcCall(b, TestSpec(), kPing, none).number, 1);  // leaves an idle connection
  // Destroys the server while the binding still keeps its connection. The next call must notice
  // that the connection is dead and that no new one can be made, and report it as unavailable.
  f.reset();
  try {
    (void)RpcCall(b, TestSpec(), kPing, none);
    ADD_FAILURE();
  } catch (const RpcException& e) {
    EXPECT_EQ(e.Status(), kRpcServerUnavailable);
  }
}

// After an answer the server's worker waits a few milliseconds on the connection for the client's
// next request before watching it with the others: a client that calls again at once, after a
// moment, or long after is served on its connection, and a server stopped while a worker waits
// so stops.
TEST(RpcServerOps, ACallerThatPausesBetweenCallsIsServedAgain) {
  struct Case {
    const char* what;
    std::chrono::milliseconds pause;
  } cases[] = {{"at once", std::chrono::milliseconds(0)},
               {"within the wait", std::chrono::milliseconds(1)},
               {"after the wait", std::chrono::milliseconds(30)}};
  auto f = StartTcp();
  auto b = f->TcpBinding();
  auto none = Args({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RpcCall(b, TestSpec(), kPing, none).number, 1);
    std::this_thread::sleep_for(c.pause);
    EXPECT_EQ(RpcCall(b, TestSpec(), kPing, none).number, 1);
  }
  EXPECT_EQ(RpcCall(b, TestSpec(), kPing, none).number, 1);
  f.reset();  // a worker waits for the connection's next request
}

TEST(RpcServerOps, ListenWithoutDontWaitReturnsAfterStop) {
  RpcServer s(ServerFixture::LoopbackOptions());
  ASSERT_EQ(s.UseProtseqEp("ncacn_ip_tcp", 10, "0"), kRpcOk);
  // The stop may come before Listen has started and is then refused with kRpcNotListening, so the
  // thread tries again until one succeeds. With a single try an early stop would be lost and
  // Listen below would block forever.
  std::thread stopper([&] {
    while (s.StopListening() != kRpcOk) std::this_thread::yield();
  });
  EXPECT_EQ(s.Listen(1, 10, false), kRpcOk);
  stopper.join();
}

TEST(RpcServerOps, CallsRunInParallelAcrossConnections) {
  auto f = StartTcp();
  constexpr int kCalls = 6;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The -1 marks a call that never finished.
  std::vector<int32_t> results(kCalls, -1);
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      // One binding per thread gives each caller its own connection. All six calls have to be
      // inside the routine together, so a server that served connections one by one would time out
      // and return 0.
      auto b = f->TcpBinding();
      auto args = Args({RpcValue::Long(kCalls)});
      results[static_cast<size_t>(i)] = RpcCall(b, TestSpec(), kRendezvous, args).number;
    });
  }
  for (auto& t : threads) t.join();
  for (int32_t r : results) EXPECT_EQ(r, 1);
}

TEST(RpcServerOps, OneBindingServesConcurrentCallers) {
  auto f = StartTcp();
  auto b = f->TcpBinding();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The values differ by thread and round, so an answer given to the wrong caller is caught:
        // thread 2 in round 7 must get 14 back and find 2007 in its list. Four threads of 50
        // rounds make the 200 expected below.
        auto args = Args({RpcValue::Long(i), RpcValue::Long(t * 1000)});
        if (RpcCall(b, TestSpec(), kAddLong, args).number == 2 * i &&
            args[1].number == t * 1000 + i) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 200);
}

// An answer whose bytes cannot be read when it goes out (they lie in a file mapped into memory
// and cut short since) ends the connection: the call fails, never with other bytes in their place,
// and the server serves the next one.
TEST(RpcServerOps, AnAnswerThatCannotBeReadEndsItsConnection) {
  const TestSupport::TempFolder folder("veldra-rpc-cut");
  const std::string path = folder.File("bytes.bin");
  const std::string bytes(300000, 'x');
  // Static, so the specification outlives the interface and the server that use it.
  static const InterfaceSpec spec = [] {
    InterfaceSpec s("RpcCut", "5b0c1e0a-2f3d-4c6b-8a7e-9d1f2e3c4b5a", 1, 0);
    // in cut (1: the file is cut short before the answer goes), in size, out[size] the file
    s.Add(0, "SendFile", {InLong(), InLong(), OutBytesSizedByParam(1)}, ResultKind::kBoolean);
    return s;
  }();
  auto iface = std::make_shared<RpcServerInterface>(spec);
  iface->Handle(
      0,
      [&path](std::vector<RpcValue>& p, RpcValue& r) {
        std::string error;
        std::shared_ptr<const Platform::MappedFile> file = Platform::MappedFile::Open(path, &error);
        if (!file) throw RpcException(kRpcCallFailed, error);
        // The bytes are sent after the routine has returned, so the mapping is handed over with
        // them as their owner to keep it in place until then.
        p[2].SendOut(file->Bytes(), file);
        // The file is cut after it was mapped: the mapping keeps its address range, but its pages
        // no longer have a file behind them. Cutting it first would only map an empty file.
        if (p[0].number == 1 && ::truncate(path.c_str(), 0) != 0) {
          throw RpcException(kRpcCallFailed, "not cut");
        }
        // The routine reports success even when it cut the file, so the failure the caller sees
        // can only come from sending the answer.
        r.number = 1;
      },
      OutArrays::kRoutineWrites);
  RpcServer server(ServerFixture::LoopbackOptions());
  ASSERT_EQ(server.UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0"), kRpcOk);
  ASSERT_EQ(server.RegisterIfEx(iface, kRpcIfAutolisten, kRpcListenMaxCallsDefault), kRpcOk);
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.TcpPort()) + "]", &b),
            kRpcOk);
  const auto call = [&](int32_t cut) {
    // Written anew for each call, since a call with cut set leaves the file empty and the last
    // call needs its contents back.
    TestSupport::WriteText(path, bytes);
    auto args = Args({RpcValue::Long(cut), RpcValue::Long(static_cast<int32_t>(bytes.size())), {}});
    (void)RpcCall(b, spec, 0, args);
    return std::string(args[2].bytes.begin(), args[2].bytes.end());
  };
  EXPECT_EQ(call(0), bytes);
  try {
    (void)call(1);
    ADD_FAILURE() << "an answer went out without its bytes";
  } catch (const RpcException& e) {
    // The status must be the one for a failed call, not the one for an unreachable server, because
    // the server is still running.
    EXPECT_EQ(e.Status(), kRpcCallFailed) << e.what();
  }
  EXPECT_EQ(call(0), bytes);
}

TEST(RpcServerOps, ProcessServerFreeFunctions) {
  // The process-wide server is kept to the loopback address and a free port here.
  const TestSupport::EnvironmentScope loopback("VELDRA_RPC_BIND_ADDRESS", "127.0.0.1");
  EXPECT_EQ(RpcMgmtStopServerListening(), kRpcNotListening);
  ASSERT_EQ(RpcServerUseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0"), kRpcOk);
  ASSERT_EQ(RpcServerRegisterIfEx(MakeTestServer(), kRpcIfAutolisten, kRpcListenMaxCallsDefault),
            kRpcOk);
  ASSERT_EQ(RpcServerListen(1, kRpcListenMaxCallsDefault, true), kRpcOk);
  RpcBindingHandle b;
  // The free functions don't return the port, so it is read from the process-wide server behind
  // them.
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(ProcessRpcServer().TcpPort()) + "]", &b),
            kRpcOk);
  auto none = Args({});
  EXPECT_EQ(RpcCall(b, TestSpec(), kPing, none).number, 1);
  // This server is shared by the whole process and outlives the test, so listening is stopped and
  // the interface removed before the test ends.
  EXPECT_EQ(RpcMgmtStopServerListening(), kRpcOk);
  EXPECT_EQ(RpcServerUnregisterIf(&TestSpec(), false), kRpcOk);
  EXPECT_EQ(RpcServerUnregisterIf(&TestSpec(), false), kRpcUnknownIf);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
